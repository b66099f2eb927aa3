#pragma once
// The applications installed for the user and their icons, as the island shows
// them beside notifications and message counts. On this platform: the desktop
// entries under XDG_DATA_DIRS (the desktop-file id is the application id, with
// or without ".desktop") and GTK's icon theme.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::platform {

struct InstalledApp {
    std::string id;
    std::optional<std::string>
        name;  // the display name in the user's language; none when unreadable
};

// An icon as the system draws it: `height` rows of `width` pixels, top row
// first, 4 bytes a pixel in the order blue, green, red, alpha, the colours
// premultiplied by alpha (the layout of a 32-bit DIB). Fewer bytes than the
// size needs mean the system gave fewer rows.
struct IconBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

class AppIcons {
  public:
    virtual ~AppIcons() = default;
    // The application of that id, when one is installed.
    virtual std::optional<InstalledApp> find(std::string_view id) = 0;
    // Every application the user's menus list, in the system's order; nothing
    // when the list cannot be read.
    virtual std::optional<std::vector<InstalledApp>> apps() = 0;
    // The application's icon, `size` pixels or the theme's nearest (a bigger
    // one is fine); nothing when it has none. Blocking: never on the main thread.
    virtual std::optional<IconBitmap> icon(const InstalledApp& app, int size) = 0;
};

// The icon theme belongs to GTK's thread: `run_on_main` queues a task there
// (false when it cannot), and an icon waits for it at most `bound`.
using MainRunner = std::function<bool(std::function<void()>)>;
std::unique_ptr<AppIcons> system_app_icons(MainRunner run_on_main, std::chrono::milliseconds bound);

}  // namespace tovel::platform
