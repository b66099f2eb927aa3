#pragma once
// WhatsApp through a hidden window that shows WhatsApp Web: the window's life
// and navigation filter, the connection state the island and the settings
// page show, the router of what the page's script posts, and the commands.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/host.h"
#include "core/json.h"
#include "shell/shell.h"

namespace tovel::whatsapp {

inline constexpr std::string_view kLabel = "whatsapp";
inline constexpr std::string_view kBlankUrl = "about:blank";
inline constexpr std::string_view kWebUrl = "https://web.whatsapp.com/";
inline constexpr std::string_view kWebHost = "web.whatsapp.com";
inline constexpr std::string_view kWebOrigin = "https://web.whatsapp.com";
// The domain of WhatsApp's profile-picture servers.
inline constexpr std::string_view kMediaDomain = "whatsapp.net";
inline constexpr std::string_view kMessagePrefix = "tovelWa:";
inline constexpr std::chrono::seconds kRetryDelay{60};

// The window's navigation filter: about:blank, and https pages of the
// WhatsApp Web host (any port and path). Anything else is cancelled.
bool wa_navigation_allowed(std::string_view url);

// The checks the router applies to page data.
bool qr_rows_ok(const core::Json& rows);
bool emoji_base_ok(const core::Json& base);
bool emoji_cats_ok(const core::Json& cats);
bool mime_ok(const core::Json& mime);
bool is_base64_text(std::string_view text);
// Every "pic" in the value that is not an https address on the media domain
// (or a subdomain of it) becomes "".
void keep_wa_avatars(core::Json& value);
// Thumbs of "msgs", "media" and "starred" entries that are no inline JPEG go.
void keep_jpeg_thumbs(core::Json& message);

// The hidden window as the feature reaches it. navigate and evaluate may be
// called from any thread.
struct Window {
    std::function<bool()> exists;
    std::function<std::expected<void, std::string>(std::string_view url)> navigate;
    std::function<std::expected<void, std::string>(std::string script)> evaluate;
};

class WhatsApp {
  public:
    struct Parts {
        core::Host& host;  // the events
        Window window;
        // Runs a step later (the retry); the program's runs it on the main thread.
        std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
        // Files and big media, sent in pieces by their own task; its outcome
        // comes as wa-sent or wa-failed.
        std::function<void(core::Json command)> send_file;
    };
    explicit WhatsApp(Parts parts) : p_(std::move(parts)) {}
    WhatsApp(const WhatsApp&) = delete;
    WhatsApp& operator=(const WhatsApp&) = delete;

    // Switches the feature; repeated calls with the same value do nothing.
    void apply_whatsapp_setting(bool on);
    core::Json wa_state_payload() const;
    void emit_wa_state();
    // The window's finished loads (main thread).
    void on_wa_navigation_completed(bool ok, std::string_view url);
    void mark_wa_offline();
    // What the page's script posted; `source` is the window's address (main thread).
    void route_wa_message(std::string_view source, std::string_view text);

    core::Reply wa_action(std::string_view what);
    core::Reply wa_ask(const core::Json& cmd);
    core::Json wa_chats() const;
    core::Json wa_emoji() const;
    // Whether the feature is on (the window is, or is being, loaded with the page).
    bool enabled() const;

  private:
    void route_state(const std::string& kind, const core::Json& message);
    void route_chats(const core::Json& message);
    void route_emoji(const core::Json& message);
    void route_stickers(const core::Json& message);
    void forward(const std::string& kind, const core::Json& payload);
    std::expected<void, std::string> eval(std::string script);

    Parts p_;
    mutable std::mutex enabled_mutex_;
    bool enabled_ = false;
    std::atomic<bool> logout_by_user_{false};
    mutable std::mutex state_mutex_;
    std::optional<core::Json> last_state_;
    mutable std::mutex chats_mutex_;
    std::optional<core::Json> chats_;
    mutable std::mutex emoji_mutex_;
    std::optional<core::Json> emoji_;
};

// The page bridge's script (whatsapp_bridge.js), run at the start of every
// document of the host's pages in the window's top frame.
std::string_view bridge_script();

// The hidden window built on `base` (its label and kind): 1200 × 860, never
// shown, "about:blank" first, its storage in `data_dir`, the bridge script
// (when there is one) on the host's pages only, the navigation filter, and the
// narrow channel and load reports wired to the feature.
shell::WindowSpec window_spec(shell::WindowSpec base, const std::shared_ptr<WhatsApp>& whatsapp,
                              std::string bridge_script, std::string data_dir);

// The rows of wa_state, wa_action, wa_ask, wa_chats and wa_emoji.
std::vector<core::CommandSpec> command_rows(std::shared_ptr<WhatsApp> whatsapp);

}  // namespace tovel::whatsapp
