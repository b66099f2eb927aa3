#pragma once
// The web-view application shell as the features use it: windows by label, the
// main-thread event loop, the command channel from pages to native handlers,
// events to pages, managed states, the tray icon, global shortcuts, restart.
//
// Two backends implement it: shell/gtk/ (GTK 3 + WebKitGTK, real windows) and
// shell/headless/ (no display; records what happens, for unit tests).
//
// Threads. run() owns the calling thread as the main thread. run_on_main, emit,
// emit_to, exit and the state registry may be called from any thread; every
// other operation belongs to the main thread and fails with kNotOnMain elsewhere.
//
// The page side. Each of the program's own pages (scheme "tovel", host
// "localhost") in an own window gets one injected script, in its top frame,
// that defines window.__TOVEL_INTERNALS__:
//   label                           this window's label
//   invoke(cmd, args?) -> Promise    resolves with the answer, rejects with an
//                                    Error whose message is the error text
//   invokeRaw(cmd, bytes, headers?) -> Promise
//                                    the same with a raw body (ArrayBuffer,
//                                    typed array or Blob) and request headers;
//                                    with the header "tovel-args: json" the
//                                    body is the JSON arguments instead. A
//                                    binary answer (a Json binary value)
//                                    resolves as an ArrayBuffer of its bytes
//   listen(event, cb, target?) -> unlisten()
//                                    cb(payload) for events of that name; a
//                                    target label selects emits to that label
//                                    only, no target (the default) takes all
//   sharedBuffer(id) -> Promise      the bytes of a shared buffer the page was
//                                    told of (kSharedBufferEvent), once, as an
//                                    ArrayBuffer; rejects with the error text
// A page without that object is not inside the shell.
//
// The boundary is the window, not the address: every window description says
// whether it is an own window or a remote one (WindowKind). Only an own
// window's top frame gets the internals script and the invoke key, and calls
// are accepted only from an own window whose page is of the program's origin,
// with that key. WebKitGTK does not say which frame sent a script message, so
// an own window lets no frame of another origin load at all (the navigation
// rule below, on top of the pages' policy "frame-src 'self' blob:").
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/command.h"
#include "core/host.h"
#include "core/json.h"
#include "shell/shared_buffers.h"

namespace tovel::shell {

inline constexpr std::string_view kScheme = "tovel";
inline constexpr std::string_view kOrigin = "tovel://localhost";
inline constexpr std::string_view kNotOnMain = "shell: not on the main thread";
// A shared buffer's announcement to its page, {id, additionalData}, and where
// the page fetches its bytes (the id follows). A page has the receiver
// (the engine's chrome.webview) when that object's tovelSharedBuffers is true.
inline constexpr std::string_view kSharedBufferEvent = "tovel:shared-buffer";
inline constexpr std::string_view kSharedBufferPath = "/__tovel__/buffer/";

// The page server's answer for one path of the program's own origin.
struct PageResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the content type
    std::string body;
};
// Takes the request path (leading "/", no query) and answers it.
using PageServer = std::function<PageResponse(std::string_view path)>;

// True when `url` is the program's own origin (scheme, host and port exact).
bool is_own_url(std::string_view url);
// Runs one task queued for the main thread. Nothing may unwind into the loop:
// a task that throws is logged and the loop goes on.
void run_main_task(const std::function<void()>& task);
// The address of one of the program's pages ("index.html", "banner.html?x=1").
std::string page_url(std::string_view page);
// A page of the program by file name, or an address with a scheme ("about:blank", "https://...").
std::string resolve_url(std::string_view page_or_address);

// What a window may reach.
//   own     the program's pages only: the internals script, the invoke key, the
//           command channel and events. Nothing in it leaves the program's
//           origin: a link to an http or https address goes to the link opener
//           (the user's browser), every other way out is refused.
//   remote  other sites' pages: no internals script, no key (not even inside
//           its own scripts), no command channel, no events, and no page or
//           request of the "tovel" scheme.
enum class WindowKind { own, remote };

// How a window treats a navigation that a page starts.
enum class Navigation { allow, refuse, open_outside };
struct NavigationRequest {
    std::string_view url;
    bool new_window = false;    // target="_blank" and the like
    bool link_clicked = false;  // a link, not a script, a form or a frame
    // It follows real input of the user (a click, a key); a script's own
    // click() or window.open() is no gesture.
    bool user_gesture = false;
};
Navigation navigation_for(WindowKind kind, const NavigationRequest& request);
// True for an address of the "tovel" scheme, also inside a blob: address.
bool is_program_scheme(std::string_view url);

// `loaded`: the window's page has loaded (its scripts have run).
enum class WindowEventKind { close_requested, focused, unfocused, moved, resized, loaded };
struct WindowEvent {
    WindowEventKind kind;
    int x = 0, y = 0, width = 0, height = 0;
};

// A remote window's one way to native code: texts, no answers. Only the top
// frame, while its document is of `origin`, can post: it dispatches on its
// document a CustomEvent named kRemoteMessageEvent whose detail is the text,
// and a relay of the shell, in a script world no page script reaches, passes
// it on. WebKit names no sending frame, so the source handed on is the view's
// committed address (which the handler checks again). A detail that is no
// text is dropped. `on_message` runs on the main thread.
inline constexpr std::string_view kRemoteMessageEvent = "tovel-remote-message";
struct RemoteChannel {
    std::string origin;  // scheme, host and port: "https://example.com"
    std::function<void(std::string_view source, std::string_view text)> on_message;
};

// How a window is built. The defaults are the shell's: a shown, framed,
// resizable window with a shadow and a taskbar button that takes the focus; a
// web view with an opaque background that handles dropped files itself.
struct WindowSpec {
    std::string label;
    WindowKind kind = WindowKind::remote;  // an own window has to say so
    std::string url;  // a page of the program ("index.html") or an address with a scheme
    std::string title;
    int width = 800, height = 600;  // logical pixels
    std::optional<int> x, y;
    std::optional<std::pair<int, int>> min_size;
    bool visible = true;
    // Shown unseen (fully transparent) until unveil, so a page that has not
    // drawn yet shows no empty frame; needs a compositing manager to hide.
    bool veiled = false;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;         // the window itself
    bool transparent_page = false;    // the web view's background
    // Painted with the engine's GL compositing even without a GPU: its plain
    // painter keeps old pixels where a transparent page turns see-through.
    bool composited_page = false;
    bool resizable = true;
    bool buttons = true;              // minimize, maximize and close
    bool always_on_top = false;
    bool focus = true;                // takes the focus when shown
    bool focusable = true;            // can be activated at all
    bool skip_taskbar = false;
    bool center = false;
    bool all_workspaces = false;
    bool webview_focus = true;
    bool drag_drop = true;            // the web view's own handling of dropped files
    std::string browser_args;         // recorded; WebKit takes no such switches
    std::string init_script;          // main frame only, before the page's scripts
    // The addresses the init script runs in, as match patterns
    // ("https://example.com/*"); empty: every page.
    std::vector<std::string> init_script_pages;
    // Refuses more of what the window's kind allows; empty adds nothing.
    std::function<bool(std::string_view url)> navigation_filter;
    std::function<void(const WindowEvent&)> on_event;
    // Each finished page load of the window, on the main thread: whether it
    // succeeded, and the address it was for. A load that another navigation
    // cut short is not reported; the newer one is.
    std::function<void(bool ok, std::string_view url)> on_load_finished;
    // A remote window keeps its pages' storage, cookies and cache in this
    // folder, apart from every other window; empty: the shared place.
    std::string data_dir;
    // An own window whose pages run in the web process of this own window (its
    // label), which must exist; both keep their data in the shared place. A
    // process costs tens of megabytes; the price is one thread for both pages,
    // so a page stuck in a loop stalls the other too, and while that window is
    // veiled this one's page waits: it loads once that window is seen. A remote
    // window never shares a process, nor does an own window share a remote
    // one's. Empty: a process of its own.
    std::string share_process_with;
    // A remote window's narrow channel (see RemoteChannel); none: it has no
    // way to reach native code at all.
    std::optional<RemoteChannel> channel;
    // Test builds only, for a window with its own data_dir: its pages reach the
    // web through this proxy ("http://127.0.0.1:port") and take exactly this
    // certificate (a PEM file) for `host`, so a stand-in on the machine can
    // serve a real host name while the window's checks stay as they are.
    struct TestRoute {
        std::string proxy;
        std::string certificate_file;
        std::string host;
    };
    std::optional<TestRoute> test_route;
};

struct WindowInfo {
    int x = 0, y = 0;           // outer position, physical pixels
    int width = 0, height = 0;  // outer size, physical pixels
    double scale = 1;
    bool visible = false;
    bool veiled = false;
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    std::uint64_t native_handle = 0;  // the X11 window id
    std::string url;
};

// A window's client area: its screen position and size, physical pixels.
struct InnerRect {
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool operator==(const InnerRect&) const = default;
};

struct Monitor {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;                      // physical pixels
    int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // physical pixels
    double scale = 1;
    bool primary = false;
};

// Process failures, numbered as the features know them.
enum class ProcessFailure : int {
    browser_exited = 0,
    render_exited = 1,
    render_unresponsive = 2,
    frame_render_exited = 3,
    gpu_exited = 6,
};
using ProcessFailureHandler = std::function<void(std::string_view label, ProcessFailure kind)>;

enum class PermissionKind { microphone = 1, camera = 2, other = 0 };
enum class PermissionAnswer { allow, default_handling };
using PermissionHandler =
    std::function<PermissionAnswer(PermissionKind kind, std::string_view page_url)>;

struct MenuItem {
    std::string id;  // empty for a separator
    std::string label;
    bool separator() const { return id.empty(); }
};
struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuItem> menu;
    std::function<void(const std::string& item_id)> on_item;
};

// A global key combination: modifiers and a Windows virtual-key code.
struct Hotkey {
    static constexpr std::uint32_t kAlt = 0x1, kCtrl = 0x2, kShift = 0x4, kSuper = 0x8;
    std::uint32_t modifiers = 0;
    std::uint32_t vk = 0;
    // Depends only on the modifiers and the key.
    std::uint32_t id() const { return (modifiers << 16) | vk; }
    bool operator==(const Hotkey&) const = default;
};
enum class KeyState { pressed, released };
// Parses "Ctrl+Alt+Space" and the other accepted forms; letter case and blanks ignored.
std::expected<Hotkey, std::string> parse_hotkey(std::string_view text);
using HotkeyHandler = std::function<void(const Hotkey&, KeyState)>;

// File drops, in the registration model the island's drop target is written
// against: every widget of a window's tree is a drop site, named by an id that
// stays its own for the widget's life, and holds at most one drop target,
// which takes every drag over it. Registering replaces what the site held (a
// web view's own handling included); revoking leaves it taking no drop. A
// site's marker stands for whoever registered there last: it changes with
// every registration and is 0 while nothing is registered.
enum class DropEffect { none, copy };
// The files a drag carries, as full paths in the order the drag gives them;
// none when the drag carries no files (text, links).
using DroppedFiles = std::optional<std::vector<std::string>>;
// Called on the main thread. The answered effect is the cursor the drag shows.
class DropTarget {
public:
    virtual ~DropTarget() = default;
    virtual DropEffect drag_enter(const DroppedFiles& files) = 0;
    virtual DropEffect drag_over() = 0;
    virtual void drag_leave() = 0;
    virtual DropEffect drop(const DroppedFiles& files) = 0;
};
struct DropSite {
    std::uint64_t id = 0;
    std::string class_name;  // the widget's type
};
// The class of a web view's own widget, in every backend.
inline constexpr std::string_view kWebViewClass = "WebKitWebView";

// A modal prompt for the signed-in user's own system password. It names the
// user (the only account it offers) and hides what is typed.
struct PasswordPromptSpec {
    std::string owner;  // the label of the window it is modal for; shown alone when that is gone
    std::string caption;
    std::string message;
    std::string user;
    std::string password_label, cancel_label, confirm_label;
};
// The typed password, or nothing when the prompt was cancelled or closed.
using PasswordAnswer = std::optional<std::string>;
using PasswordDone = std::function<void(PasswordAnswer)>;

enum class RunEvent { exit_requested, exit };

using Dispatcher = std::function<void(core::Invocation, core::Responder)>;

class Shell : public core::Host {
public:
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // --- the loop -----------------------------------------------------------
    // Runs the event loop on the calling thread, which becomes the main thread.
    // `setup` runs once when the loop is ready, before any other task; an error
    // from it ends the loop with exit code 1. Returns the exit code.
    int run(std::function<std::expected<void, std::string>(Shell&)> setup);
    // Asks the loop to end with the code. From any thread.
    void exit(int code);
    void on_run_event(std::function<void(RunEvent)> handler);
    bool on_main_thread() const;
    bool run_on_main(std::function<void()> task) override;

    // --- commands and events --------------------------------------------------
    void set_dispatcher(Dispatcher dispatcher);
    // Calls named "plugin:NAMESPACE|COMMAND" are the shell's own commands
    // (events between pages, window moves); each must be allowed for the
    // calling window's label. Without a policy every one is refused.
    using PluginPolicy = std::function<bool(std::string_view window_label, std::string_view ns,
                                            std::string_view command)>;
    void set_plugin_policy(PluginPolicy policy);
    // Which events one page may send to another through "plugin:event|emit_to"
    // (target the label) and "plugin:event|emit" (target empty: every window),
    // on top of the plugin policy. Without one no page sends any event.
    using PageEventPolicy =
        std::function<bool(std::string_view from, std::string_view target, std::string_view event)>;
    void set_page_event_policy(PageEventPolicy policy);
    // Where an own window's links to http and https addresses go: the user's
    // browser. Called on the main thread; without an opener they are refused.
    void set_link_opener(std::function<void(const std::string& url)> opener);
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const core::Json& payload) override;
    std::expected<void, std::string> emit(std::string_view event, const core::Json& payload) override;
    // The key every own page carries in its calls; new each launch.
    const std::string& invoke_key() const { return invoke_key_; }

    // --- windows (main thread) ---------------------------------------------------
    std::expected<void, std::string> create_window(WindowSpec spec);
    bool has_window(std::string_view label) const;
    // Events sent to this label (emit_to) before a window of it has a page
    // that listens are kept (at most kHeldEvents) and sent once it does: a
    // window made on first use hears what was said to it before it was made.
    // A page counts as listening at its first call (pages subscribe before
    // they call) or, for one that never calls, `bound` after it has loaded,
    // when the next event for it comes.
    void hold_events_for(std::string_view label, std::chrono::milliseconds bound = kHeldEventsBound);
    static constexpr std::size_t kHeldEvents = 32;
    static constexpr std::chrono::milliseconds kHeldEventsBound{5'000};
    std::vector<std::string> window_labels() const;  // in creation order
    std::optional<WindowInfo> window_info(std::string_view label);
    virtual std::expected<void, std::string> show(std::string_view label) = 0;
    virtual std::expected<void, std::string> hide(std::string_view label) = 0;
    // A veiled window becomes seen, once it is on the screen and has painted;
    // nothing for one that is not veiled.
    virtual std::expected<void, std::string> unveil(std::string_view label) = 0;
    // The window is kept unseen (shown or not) until unveil.
    virtual std::expected<void, std::string> veil(std::string_view label) = 0;
    virtual std::expected<void, std::string> focus(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_position(std::string_view label, int x, int y) = 0;
    virtual std::expected<void, std::string> set_size(std::string_view label, int width, int height) = 0;
    virtual std::expected<void, std::string> set_always_on_top(std::string_view label, bool on) = 0;
    virtual std::expected<void, std::string> set_ignore_cursor_events(std::string_view label, bool on) = 0;
    virtual std::expected<void, std::string> set_title(std::string_view label, std::string_view title) = 0;
    virtual std::expected<void, std::string> navigate(std::string_view label, std::string_view url) = 0;
    virtual std::expected<void, std::string> reload(std::string_view label) = 0;
    // Runs the script in the window's page, in the page's own world, and
    // forgets it: no result comes back. From any thread; an error only when
    // there is no such window or the loop has ended.
    std::expected<void, std::string> evaluate(std::string_view label, std::string script);
    std::expected<void, std::string> close(std::string_view label);
    virtual std::expected<void, std::string> minimize(std::string_view label) = 0;
    // A window that is not resizable is never maximized.
    virtual std::expected<void, std::string> toggle_maximize(std::string_view label) = 0;
    // Starts moving the window with the pointer, from a press on the page.
    virtual std::expected<void, std::string> start_dragging(std::string_view label) = 0;
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<std::pair<int, int>> cursor_position() = 0;
    // A minimised window comes back; a maximised one goes back to its size.
    virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
    virtual std::expected<void, std::string> unmaximize(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_skip_taskbar(std::string_view label, bool skip) = 0;
    // The frame's shadow, where the system draws one.
    virtual std::expected<void, std::string> set_shadow(std::string_view label, bool on) = 0;
    // Nothing when the window is gone or has no client area yet.
    virtual std::optional<InnerRect> inner_rect(std::string_view label) = 0;

    // --- web views (main thread) ---------------------------------------------------
    virtual std::expected<void, std::string> watch_process_failures(std::string_view label,
                                                                    ProcessFailureHandler handler) = 0;
    virtual std::expected<void, std::string> on_permission_request(std::string_view label,
                                                                   PermissionHandler handler) = 0;
    // Reports a failure of a kind the engine cannot produce on request (tests, drills).
    virtual void simulate_process_failure(std::string_view label, ProcessFailure kind) = 0;

    // --- shared buffers (main thread) --------------------------------------------------
    // Hands bytes to the window's page without a command for each: the page
    // hears kSharedBufferEvent and fetches them once (SharedBuffers has the
    // bounds). `done` runs once, on the main thread, when they have been
    // served or the buffer was dropped; an error here leaves it uncalled.
    // This shell's own default hands nothing to pages.
    virtual std::expected<void, std::string> post_shared_buffer(std::string_view label,
                                                                std::vector<std::uint8_t> bytes,
                                                                std::string additional_data,
                                                                SharedBufferDone done);
    // Whether the window's page has the receiver. `done` runs once on the
    // main thread, or never when the page does not answer: the caller bounds its wait.
    virtual void probe_shared_buffers(std::string_view label, std::function<void(bool)> done);
    // The buffers the window holds for its page now.
    virtual std::size_t held_shared_buffers(std::string_view label);

    // --- painting (main thread) --------------------------------------------------------
    // Turns a window's `composited_page` on or off while it is shown: a page
    // whose look turns see-through needs it where there is no GPU. This
    // shell's own default paints nothing, so there is nothing to change.
    virtual void set_composited_page(std::string_view label, bool on);

    // --- file drops (main thread) ----------------------------------------------------
    // Every widget under the window (not the window itself), in tree order;
    // empty without the window.
    virtual std::vector<DropSite> drop_sites(std::string_view label) = 0;
    // 0 for a site that is gone.
    virtual std::uint64_t drop_marker(std::uint64_t site) = 0;
    virtual std::expected<void, std::string> register_drop(std::uint64_t site,
                                                           std::shared_ptr<DropTarget> target) = 0;
    virtual std::expected<void, std::string> revoke_drop(std::uint64_t site) = 0;

    // --- password prompt (main thread) ----------------------------------------------
    // Shows the prompt and returns at once; the loop goes on meanwhile. `done`
    // runs once on the main thread with the answer; a prompt still open when
    // the loop ends answers nothing.
    virtual std::expected<void, std::string> show_password_prompt(PasswordPromptSpec spec, PasswordDone done) = 0;

    // --- tray (main thread) ----------------------------------------------------------
    std::expected<void, std::string> create_tray(TraySpec spec);
    std::expected<void, std::string> set_tray_menu(std::string_view id, std::vector<MenuItem> menu);
    std::optional<std::vector<MenuItem>> tray_menu(std::string_view id) const;
    // Runs the item's handler as a click would.
    bool activate_tray_item(std::string_view tray_id, std::string_view item_id);

    // --- global shortcuts (main thread) ------------------------------------------------
    void on_hotkey(HotkeyHandler handler);
    std::expected<void, std::string> register_hotkey(const Hotkey& key);
    std::expected<void, std::string> unregister_all_hotkeys();
    std::vector<Hotkey> registered_hotkeys() const;

    // --- restart -----------------------------------------------------------------------
    // Runs before a restart, so the single-instance lock is free for the new copy.
    void before_restart(std::function<void()> release);
    // Starts the program anew with the same command line; this copy ends.
    void restart();

    // --- managed states (any thread) ----------------------------------------------------
    // Registers a state of its type; false (and the old one kept) when one exists.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(states_mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::any(std::move(state))).second;
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(states_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second);
    }

protected:
    Shell(std::vector<std::string> argv, PageServer pages);

    // A web view that can carry a page, as the common code sees it.
    struct View {
        std::string label;
        std::atomic<std::uint64_t> generation{0};  // bumped by every page load
        std::atomic<bool> own_page{false};
        int refusals_logged = 0;  // of the current document (main thread)
        WindowSpec spec;
    };
    std::shared_ptr<View> find_view(std::string_view label) const;

    // Backend hooks.
    virtual std::expected<void, std::string> open_window(const std::shared_ptr<View>& view) = 0;
    virtual void close_window_resources(const std::shared_ptr<View>& view) = 0;
    virtual std::optional<WindowInfo> query_window(const View& view) = 0;
    virtual bool post(std::function<void()> task) = 0;  // onto the main loop
    virtual int loop() = 0;                              // runs until quit_loop
    virtual void quit_loop() = 0;
    // One event on its way to one page.
    struct Delivery {
        std::string event;
        std::optional<std::string> target;  // none: sent to every window
        core::Json payload;
        std::string script;                 // what a real page runs
    };
    virtual void deliver(View& view, const Delivery& delivery) = 0;
    virtual void evaluate_script(View& view, const std::string& script) = 0;  // main thread
    virtual void tray_changed(const TraySpec& spec) = 0;
    virtual std::expected<void, std::string> grab_hotkey(const Hotkey& key) = 0;
    virtual void ungrab_hotkey(const Hotkey& key) = 0;
    virtual void exec_self(const std::vector<std::string>& argv) = 0;

    // The backend calls these.
    // A page call arrived from `view` during load `generation`. `answer` runs on
    // the main thread, exactly once, and only while the same load is current.
    void accept_invoke(const std::shared_ptr<View>& view, std::uint64_t generation,
                       core::Invocation invocation, std::function<void(const core::Reply&)> answer);
    // Checks a call's window, origin and key; the text says why it is refused.
    std::optional<std::string> refuse_reason(const View& view, std::string_view page_url,
                                             std::string_view key) const;
    // Whether the window may show that address (its page or a native navigate).
    static std::optional<std::string> refuse_address(const WindowSpec& spec, std::string_view url);
    // A page's navigation in `view`, decided by its kind and its filter; a link
    // out of an own window is handed to the link opener here.
    Navigation decide_navigation(View& view, const NavigationRequest& request);
    // No page saves a file through the web view: remote windows never, and no
    // own page asks for it (the program writes its files itself). Logs the
    // refusal a few times a document.
    void refuse_download(View& view, std::string_view url);
    // The error of a JSON text of arguments that does not parse.
    static std::string unreadable_args_error(std::string_view command);
    void page_loaded(View& view, bool own);  // a new document committed in the view
    // The view's document has loaded: the events held for it are sent if its
    // page has called already, then its window hears `loaded`. Main thread.
    void page_finished(View& view);
    // A load of the view ended, well or not: its window's on_load_finished hears it.
    void load_finished(View& view, bool ok, std::string_view url);
    // A text the relay of a remote window's channel passed on; `source` is the view's address.
    void remote_message(View& view, std::string_view source, std::string_view text);
    void hotkey_event(std::uint32_t id, KeyState state);
    const PageServer& pages() const { return pages_; }
    void mark_loop_ended();

    std::vector<std::string> argv_;
    std::atomic<std::thread::id> main_thread_{};

private:
    std::expected<void, std::string> send(std::optional<std::string> target, std::string_view event,
                                          const core::Json& payload);
    void fire_run_event(RunEvent ev);

    PageServer pages_;
    std::string invoke_key_;
    // Outlives the shell, so a late answer from a worker thread finds it gone
    // instead of touching freed memory.
    struct Poster;
    std::shared_ptr<Poster> poster_;

    mutable std::mutex views_mutex_;
    std::vector<std::shared_ptr<View>> views_;
    struct Held {
        std::chrono::milliseconds bound{};
        bool called = false;  // its page has made a call
        std::optional<std::chrono::steady_clock::time_point> loaded_at;
        bool released = false;
        std::vector<std::pair<std::string, core::Json>> events;
    };
    // Sends what was held for the label, once; the lock is not held.
    void release_held(const std::string& label);
    std::map<std::string, Held, std::less<>> held_events_;  // guarded by views_mutex_

    std::mutex dispatcher_mutex_;
    Dispatcher dispatcher_;
    PluginPolicy plugin_policy_;
    PageEventPolicy page_event_policy_;
    std::function<void(const std::string&)> link_opener_;
    core::Reply plugin_command(const std::shared_ptr<View>& view, const core::Invocation& inv);

    std::mutex loop_mutex_;
    bool loop_running_ = false;
    bool loop_ended_ = false;
    std::atomic<int> exit_code_{0};
    std::function<void(RunEvent)> run_event_;

    mutable std::mutex tray_mutex_;
    std::vector<TraySpec> trays_;

    mutable std::mutex hotkey_mutex_;
    HotkeyHandler hotkey_handler_;
    std::vector<Hotkey> hotkeys_;
    std::map<std::uint32_t, bool> held_;

    std::vector<std::function<void()>> before_restart_;

    mutable std::mutex states_mutex_;
    std::map<std::type_index, std::any> states_;
};

// The delivery script for one event; no target for an emit to every window.
std::string delivery_script(std::string_view event, const std::optional<std::string>& target,
                            const core::Json& payload);
// The page side's listener rule: a listener without a target takes every event
// of its name; one with a target takes emits to that label and emits to all.
bool listener_selected(const std::optional<std::string>& listener_target,
                       const std::optional<std::string>& event_target);

}  // namespace tovel::shell
