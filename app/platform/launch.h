#pragma once
// Handing a path to the desktop: what the features open for the user.
#include <filesystem>
#include <memory>
#include <string>

namespace tovel::platform {

class Launcher {
  public:
    virtual ~Launcher() = default;
    // Shows the folder (or file) in the desktop's file manager without
    // waiting for it; a failure to start it is ignored.
    virtual void open_with_explorer(const std::filesystem::path& path) = 0;
    // Opens an http or https address in the user's browser without waiting
    // for it; any other address is left alone, a failure to start is ignored.
    virtual void open_url(const std::string& url) = 0;
};

// The desktop's own opener (xdg-open).
std::unique_ptr<Launcher> system_launcher();

}  // namespace tovel::platform
