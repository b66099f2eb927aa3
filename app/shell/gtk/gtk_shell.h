#pragma once
// The shell on GTK 3 and WebKitGTK: real windows under X11, the program's pages
// served from the page server through the "tovel" scheme, the command channel
// through a script message handler with reply (and a scheme POST for raw
// bodies), the tray through an app indicator, global shortcuts through X11
// key grabs.
#include <memory>

#include "shell/shell.h"

namespace tovel::shell {

class GtkShell : public Shell {
public:
    // Starts GTK on the calling thread, which must then call run(). Fails
    // without a display. One shell per process at a time. `program_class`,
    // when given, is the class of the windows' WM_CLASS, by which the desktop
    // matches them to the program's menu entry.
    static std::expected<std::unique_ptr<GtkShell>, std::string> create(std::vector<std::string> argv,
                                                                         PageServer pages,
                                                                         std::string program_class = {});
    ~GtkShell() override;

    std::expected<void, std::string> show(std::string_view label) override;
    std::expected<void, std::string> hide(std::string_view label) override;
    std::expected<void, std::string> focus(std::string_view label) override;
    std::expected<void, std::string> set_position(std::string_view label, int x, int y) override;
    std::expected<void, std::string> set_size(std::string_view label, int width, int height) override;
    std::expected<void, std::string> set_always_on_top(std::string_view label, bool on) override;
    std::expected<void, std::string> set_ignore_cursor_events(std::string_view label, bool on) override;
    std::expected<void, std::string> set_title(std::string_view label, std::string_view title) override;
    std::expected<void, std::string> navigate(std::string_view label, std::string_view url) override;
    std::expected<void, std::string> reload(std::string_view label) override;
    std::expected<void, std::string> minimize(std::string_view label) override;
    std::expected<void, std::string> toggle_maximize(std::string_view label) override;
    std::expected<void, std::string> start_dragging(std::string_view label) override;
    std::vector<Monitor> monitors() override;
    std::optional<std::pair<int, int>> cursor_position() override;
    std::expected<void, std::string> unminimize(std::string_view label) override;
    std::expected<void, std::string> unmaximize(std::string_view label) override;
    std::expected<void, std::string> set_skip_taskbar(std::string_view label, bool skip) override;
    std::expected<void, std::string> set_shadow(std::string_view label, bool on) override;
    std::expected<void, std::string> unveil(std::string_view label) override;
    std::expected<void, std::string> veil(std::string_view label) override;
    std::optional<InnerRect> inner_rect(std::string_view label) override;
    std::expected<void, std::string> watch_process_failures(std::string_view label,
                                                            ProcessFailureHandler handler) override;
    std::expected<void, std::string> on_permission_request(std::string_view label,
                                                           PermissionHandler handler) override;
    void simulate_process_failure(std::string_view label, ProcessFailure kind) override;
    std::vector<DropSite> drop_sites(std::string_view label) override;
    std::uint64_t drop_marker(std::uint64_t site) override;
    std::expected<void, std::string> register_drop(std::uint64_t site,
                                                   std::shared_ptr<DropTarget> target) override;
    std::expected<void, std::string> revoke_drop(std::uint64_t site) override;
    std::expected<void, std::string> show_password_prompt(PasswordPromptSpec spec, PasswordDone done) override;
    std::expected<void, std::string> post_shared_buffer(std::string_view label,
                                                        std::vector<std::uint8_t> bytes,
                                                        std::string additional_data,
                                                        SharedBufferDone done) override;
    void probe_shared_buffers(std::string_view label, std::function<void(bool)> done) override;
    std::size_t held_shared_buffers(std::string_view label) override;
    void set_composited_page(std::string_view label, bool on) override;

    // Runs `body` as an async function in the page of `label` (main thread) and
    // answers once: the JSON text of its result, the script's error, or the
    // shell's when the page is replaced, ends or closes before it answered.
    void run_script(std::string_view label, std::string body,
                    std::function<void(std::expected<std::string, std::string>)> done);
    // Ends the web process of the window's page, as a crash would.
    std::expected<void, std::string> terminate_web_process(std::string_view label);
    // The scripts the window's pages were given (main thread).
    std::vector<std::string> user_scripts(std::string_view label);
    // Called back on the main thread after each finished page load.
    void on_page_loaded(std::function<void(std::string_view label, std::string_view url)> handler);

    struct Impl;

protected:
    std::expected<void, std::string> open_window(const std::shared_ptr<View>& view) override;
    void close_window_resources(const std::shared_ptr<View>& view) override;
    std::optional<WindowInfo> query_window(const View& view) override;
    bool post(std::function<void()> task) override;
    int loop() override;
    void quit_loop() override;
    void deliver(View& view, const Delivery& delivery) override;
    void evaluate_script(View& view, const std::string& script) override;
    void tray_changed(const TraySpec& spec) override;
    std::expected<void, std::string> grab_hotkey(const Hotkey& key) override;
    void ungrab_hotkey(const Hotkey& key) override;
    void exec_self(const std::vector<std::string>& argv) override;

private:
    GtkShell(std::vector<std::string> argv, PageServer pages);
    std::unique_ptr<Impl> impl_;
};

// The files of a "text/uri-list" drag: each URI a local file's (as
// g_filename_from_uri reads it, ill-formed UTF-8 replaced); none when the list
// is empty or holds any other URI, as a link dragged from a browser does.
DroppedFiles files_from_uri_list(std::string_view text);

// The script that gives one of the program's pages its internals object.
std::string internals_script(std::string_view label, std::string_view invoke_key);

}  // namespace tovel::shell
