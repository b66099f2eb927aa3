#pragma once
// The shell without a display, for unit tests of the features: windows, tray
// menus, hotkeys, events and launches are recorded, and simulated pages send
// commands through the same channel as real ones.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "shell/shell.h"

namespace tovel::shell {

struct ReceivedEvent {
    std::string event;
    std::optional<std::string> target;  // none: sent to every window
    core::Json payload;
};

// A window spec with only a label, its kind and a page, for tests.
WindowSpec page_window(std::string label, std::string url, WindowKind kind = WindowKind::own);

class HeadlessShell : public Shell {
public:
    explicit HeadlessShell(std::vector<std::string> argv = {"tovel"}, PageServer pages = {});
    ~HeadlessShell() override;

    // Runs the loop on a thread of its own (the main thread) until exit() or
    // the destructor. `setup` runs there first.
    void start(std::function<std::expected<void, std::string>(Shell&)> setup = {});
    // Waits for the loop's end (up to the deadline) and answers its exit code.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline);
    // Runs `f` on the main thread and waits for it (5 s at most).
    template <class F>
    auto call(F f) -> decltype(f()) {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto result = task->get_future();
        if (!run_on_main([task] { (*task)(); })) throw std::runtime_error("shell: the loop has ended");
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            throw std::runtime_error("shell: the main thread did not answer");
        return result.get();
    }

    // --- simulated pages -------------------------------------------------------
    struct CallOptions {
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> key;  // default: the right invoke key
    };
    // A call from the page shown in `label`, as its internals script would make it;
    // one with a body or headers is a raw-body call.
    std::future<core::Reply> invoke(std::string_view label, std::string_view command,
                                    core::Json args = core::Json::object(), CallOptions options = {});
    // Registers a page-side listener (no target: any target).
    void listen(std::string_view label, std::string_view event, std::optional<std::string> target = {});
    std::vector<ReceivedEvent> received(std::string_view label) const;
    // Waits until the page of `label` has received at least `count` events.
    bool wait_received(std::string_view label, size_t count, std::chrono::milliseconds deadline) const;

    // A text the page's top frame posts on a remote window's channel, as the
    // relay would pass it on (on the main thread, waited for): nothing without
    // a channel or while the page is of another origin. True when passed on.
    bool post_remote_message(std::string_view label, std::string text);
    // Loads of addresses that start with `prefix` fail, as an unreachable site's do.
    void set_unreachable(std::string prefix, bool unreachable = true);
    // The scripts evaluate() ran in the window's pages, in order.
    std::vector<std::string> evaluated(std::string_view label) const;

    // --- records --------------------------------------------------------------------
    std::vector<std::vector<std::string>> launches() const;
    std::optional<WindowSpec> window_spec(std::string_view label) const;
    void set_monitors(std::vector<Monitor> monitors);
    void set_cursor(std::optional<std::pair<int, int>> at);
    // A hotkey press or release as the X server would report it.
    void press_hotkey(const Hotkey& key, KeyState state);
    // Makes the next grab of that key fail, as when another program holds it.
    void refuse_hotkey(const Hotkey& key);
    // How often the tray icon of that id was made or given a menu.
    int tray_updates(std::string_view id) const;

    // --- drop sites ----------------------------------------------------------------------
    // Each window starts with one site, its web view, which handles drops itself
    // (marker not 0) unless its description says otherwise.
    // A further widget in the window's tree; nothing without the window.
    std::optional<std::uint64_t> add_drop_site(std::string_view label, std::string class_name);
    void remove_drop_site(std::uint64_t site);
    // The web view registers its own handling on the site again, as WebView2 does at times.
    void take_drop_back(std::uint64_t site);
    // True while the site is the web view's own: registered, by no target of the program.
    bool webview_takes_drops(std::uint64_t site) const;
    struct DropCalls {
        int registers = 0;
        int revokes = 0;
    };
    DropCalls drop_calls() const;
    // A drag over the site, on the main thread: the effect of the site's target,
    // none when the program registered no target there.
    std::optional<DropEffect> drag_enter(std::uint64_t site, DroppedFiles files);
    std::optional<DropEffect> drag_over(std::uint64_t site);
    void drag_leave(std::uint64_t site);
    std::optional<DropEffect> drop(std::uint64_t site, DroppedFiles files);

    // --- password prompts -------------------------------------------------------------
    // Every prompt shown, in order, answered or not.
    std::vector<PasswordPromptSpec> password_prompts() const;
    // Waits until at least `count` prompts were shown.
    bool wait_password_prompts(size_t count, std::chrono::milliseconds deadline) const;
    // Answers the oldest open prompt on the main thread, as the user would;
    // false when none is open.
    bool answer_password_prompt(PasswordAnswer answer);

    // --- Shell ------------------------------------------------------------------------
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
    // What the switches above left: the shadow, the taskbar entry, and the
    // frame around the client area (none by default: the inner rectangle is the outer one).
    struct WindowSwitches {
        bool shadow = true;
        bool skip_taskbar = false;
        int frame_left = 0, frame_top = 0, frame_right = 0, frame_bottom = 0;
    };
    std::optional<WindowSwitches> switches(std::string_view label) const;
    void set_frame(std::string_view label, int left, int top, int right, int bottom);
    std::expected<void, std::string> watch_process_failures(std::string_view label,
                                                            ProcessFailureHandler handler) override;
    std::expected<void, std::string> on_permission_request(std::string_view label,
                                                           PermissionHandler handler) override;
    void simulate_process_failure(std::string_view label, ProcessFailure kind) override;
    // Asks the window's permission handler as the engine would; nothing installed: default.
    PermissionAnswer request_permission(std::string_view label, PermissionKind kind);
    std::vector<DropSite> drop_sites(std::string_view label) override;
    std::uint64_t drop_marker(std::uint64_t site) override;
    std::expected<void, std::string> register_drop(std::uint64_t site,
                                                   std::shared_ptr<DropTarget> target) override;
    std::expected<void, std::string> revoke_drop(std::uint64_t site) override;
    std::expected<void, std::string> show_password_prompt(PasswordPromptSpec spec, PasswordDone done) override;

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
    void ungrab_hotkey(const Hotkey&) override {}
    void exec_self(const std::vector<std::string>& argv) override;

private:
    struct Site {
        std::uint64_t id = 0;
        std::string class_name;
        std::uint64_t marker = 0;
        std::shared_ptr<DropTarget> target;  // the program's, when it registered one
    };
    struct Page {
        WindowInfo info;
        std::vector<std::pair<std::string, std::optional<std::string>>> listeners;
        std::vector<ReceivedEvent> received;
        ProcessFailureHandler on_failure;
        PermissionHandler on_permission;
        WindowSwitches switches;
        std::vector<Site> sites;
        std::vector<std::string> evaluated;
        bool load_waits = false;  // until the window whose process it shares is seen
    };
    Page* page(std::string_view label);
    // Runs `f` on the window's page under the lock, on the main thread.
    template <class F>
    std::expected<void, std::string> with_page(std::string_view label, F&& f);
    void load(View& view, Page& page, std::string url);
    // Loads the pages that waited for `host` to be seen.
    void load_waiting(std::string_view host);
    // The load of `url` has ended: the page's own finish, then the window's report.
    void finish_load(View& view, const std::string& url);
    std::vector<std::string> unreachable_;

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    std::map<std::string, Page, std::less<>> pages_;
    std::vector<std::vector<std::string>> launches_;
    std::vector<Monitor> monitors_;
    std::optional<std::pair<int, int>> cursor_;
    std::vector<std::uint32_t> refused_;
    std::map<std::string, int, std::less<>> tray_updates_;
    std::thread thread_;
    std::promise<int> exit_promise_;
    std::shared_future<int> exit_future_;
    std::uint64_t next_handle_ = 0x1000;
    std::uint64_t next_site_ = 1;
    std::uint64_t next_marker_ = 0x5000;
    DropCalls drop_calls_;
    std::vector<PasswordPromptSpec> prompts_;
    std::deque<PasswordDone> open_prompts_;  // main thread
    Site* site(std::uint64_t id);
    const Site* site(std::uint64_t id) const;
    // The target of the site on the main thread, outside the lock.
    template <class F>
    auto with_target(std::uint64_t id, F f) -> std::optional<decltype(f(std::declval<DropTarget&>()))>;
};

}  // namespace tovel::shell
