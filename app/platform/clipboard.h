#pragma once
// The desktop's clipboard as the PC actions use it: put a text on it, and
// read what it holds now (a text, something that has no text form such as a
// picture or files, or nothing). Calls may come from any thread.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tovel::platform {

// The owner of the clipboard did not answer in time (10 tries, 20 ms apart).
inline constexpr std::string_view kClipboardBusy = "clipboard busy";

struct ClipboardContent {
    enum class Kind { empty, text, other };
    Kind kind = Kind::empty;
    std::string text;  // UTF-8, for a text
    bool operator==(const ClipboardContent&) const = default;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // The text (UTF-8) becomes the clipboard's content, held for the rest of
    // the run or until another program takes the clipboard; kClipboardBusy or
    // the system's error text when it cannot be put there.
    virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
    // The same for a secret: clipboard managers that honour the hint
    // (x-kde-passwordManagerHint "secret") keep it out of their history.
    virtual std::expected<void, std::string> set_secret_text(std::string_view text) {
        return set_text(text);
    }
    // What the clipboard holds now; kClipboardBusy when its owner does not answer.
    virtual std::expected<ClipboardContent, std::string> read() = 0;
};

// The CLIPBOARD selection of the X display named by DISPLAY (or `display`),
// served by a thread "tovel-clipboard" on a connection of its own while this
// program holds it; an error when the display cannot be opened.
std::expected<std::unique_ptr<Clipboard>, std::string> system_clipboard(std::string display = {});

}  // namespace tovel::platform
