#pragma once
// Handing things to other programs: an address to the user's browser, a path
// to the desktop's file manager, a program started on its own, an installed
// application by its id. Every child is started with an argument list (never
// through a shell), runs detached in a session of its own, is never waited
// for and is reaped when it ends.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::platform {

// How the shell's starter is asked: an installed app by its id, or a file,
// folder or address to open with its default program.
enum class ShellStart { app, open };

class Launcher {
  public:
    virtual ~Launcher() = default;
    // The desktop's opener with the address as its one argument; true when it
    // started (an address too long for a program's arguments starts nothing).
    virtual bool open_in_browser(std::string_view url) = 0;
    // Shows the folder (or opens the file with its program) without waiting
    // for it; a failure to start the opener is ignored.
    virtual void open_with_explorer(const std::filesystem::path& path) = 0;
    // Opens an http or https address (any letter case) in the user's browser
    // without waiting for it; any other address is left alone, a failure to
    // start is ignored. The shell sends its windows' outside links here.
    virtual void open_url(const std::string& url) = 0;
    // Starts the program with the arguments; true when it started.
    virtual bool start(const std::filesystem::path& program,
                       const std::vector<std::string>& args) = 0;
    // Starts an installed application by its id ("Family!App"): the desktop
    // entry named for the text before "!". False when there is no such entry
    // or it cannot be started.
    virtual bool start_app(std::string_view app_id) = 0;
    // Starts it without waiting: an app through GIO from its desktop entry, a
    // target through the desktop's opener with the target as its one
    // argument. The system's error text when it doesn't start.
    virtual std::expected<void, std::string> shell_launch(ShellStart how,
                                                          std::string_view target) = 0;
    // Opens the target (a path or an address) with its default program
    // without a startup notification, so its window doesn't take the focus;
    // without such a program, or when it doesn't start, as shell_launch opens it.
    virtual std::expected<void, std::string> shell_open_quiet(std::string_view target) = 0;
};

// The desktop's own: xdg-open, and gio for desktop entries.
std::unique_ptr<Launcher> system_launcher();

// The desktop entry file that stands for an application id (with or without
// its ".desktop"), looked for in the applications folders of XDG_DATA_HOME and
// XDG_DATA_DIRS; nothing when none.
std::optional<std::filesystem::path> desktop_entry_for_app(std::string_view app_id);

}  // namespace tovel::platform
