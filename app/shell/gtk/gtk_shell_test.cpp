#include "shell/gtk/gtk_shell.h"

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>


#include "shell/channel_suite.h"
#include "support/loopback_server.h"
#include "shell/gtk/gtk_test_support.h"

namespace tovel::shell {
namespace {

using namespace std::chrono_literals;
using test::RunningGtk;

core::Reply outcome(const core::Json& j) {
    if (j.contains("err")) return std::unexpected(j["err"].get<std::string>());
    return j.value("ok", core::Json());
}

class GtkHarness : public test::ChannelHarness {
public:
    Shell& shell() override { return *gtk.shell; }
    void on_main(std::function<void()> f) override { gtk.call(std::move(f)); }
    void open(const std::string& label, const std::string& url, WindowKind kind) {
        int before = gtk.load_count(label);
        WindowSpec spec;
        spec.label = label;
        spec.kind = kind;
        spec.url = url;
        spec.width = 200;
        spec.height = 100;
        auto r = gtk.call([&] { return gtk.shell->create_window(spec); });
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(gtk.wait_loads(label, before + 1));
    }
    void open_page(const std::string& label) override { open(label, "test.html", WindowKind::own); }
    void open_foreign_page(const std::string& label) override {
        open(label, "data:text/html,<title>elsewhere</title><p>another origin</p>", WindowKind::remote);
        auto has = gtk.script(label, "return typeof window.__TOVEL_INTERNALS__;");
        ASSERT_TRUE(has);
        EXPECT_EQ(*has, "\"undefined\"");
    }
    void reload(const std::string& label, std::function<void()> same_turn) override {
        int before = gtk.load_count(label);
        gtk.call([&] {
            if (same_turn) same_turn();
            (void)gtk.shell->reload(label);
        });
        ASSERT_TRUE(gtk.wait_loads(label, before + 1));
    }
    std::vector<core::Reply> invoke_all(const std::string& label,
                                        const std::vector<std::pair<std::string, core::Json>>& calls) override {
        core::Json list = core::Json::array();
        for (const auto& [c, a] : calls) list.push_back({c, a});
        auto r = gtk.script(label, "const calls = " + list.dump() +
                                       ";\nreturn await Promise.all(calls.map(([c, a]) => "
                                       "window.__TOVEL_INTERNALS__.invoke(c, a).then(v => ({ok: v}), "
                                       "e => ({err: String(e && e.message)}))));");
        std::vector<core::Reply> out;
        if (!r) {
            for (size_t i = 0; i < calls.size(); ++i) out.push_back(std::unexpected(r.error()));
            return out;
        }
        for (const auto& j : core::Json::parse(*r)) out.push_back(outcome(j));
        return out;
    }
    core::Reply invoke_raw(const std::string& label, const std::string& command, const std::string& body,
                           const std::vector<std::pair<std::string, std::string>>& headers) override {
        core::Json bytes = core::Json::array();
        for (unsigned char c : body) bytes.push_back(c);
        core::Json h = core::Json::object();
        for (const auto& [k, v] : headers) h[k] = v;
        auto r = gtk.script(label, "try { return {ok: await window.__TOVEL_INTERNALS__.invokeRaw(" +
                                       core::Json(command).dump() + ", new Uint8Array(" + bytes.dump() + "), " +
                                       h.dump() + ")}; } catch (e) { return {err: String(e.message)}; }");
        if (!r) return std::unexpected(r.error());
        return outcome(core::Json::parse(*r));
    }
    core::Reply invoke_with_key(const std::string& label, const std::string& command, const std::string& key) override {
        auto r = gtk.script(label, "const channel = window.webkit && window.webkit.messageHandlers.tovel;\n"
                                   "if (!channel) return {err: 'no command channel in this window'};\n"
                                   "try { return {ok: await channel.postMessage({key: " +
                                       core::Json(key).dump() + ", cmd: " + core::Json(command).dump() +
                                       ", args: {}})}; } catch (e) { return {err: String(e.message)}; }");
        if (!r) return std::unexpected(r.error());
        return outcome(core::Json::parse(*r));
    }
    void listen(const std::string& label, const std::string& event, std::optional<std::string> target) override {
        auto r = gtk.script(label, "window.__seen = window.__seen || [];\nwindow.__TOVEL_INTERNALS__.listen(" +
                                       core::Json(event).dump() + ", p => window.__seen.push({event: " +
                                       core::Json(event).dump() + ", payload: p}), " +
                                       (target ? core::Json(*target).dump() : std::string("undefined")) +
                                       ");\nreturn true;");
        ASSERT_TRUE(r) << r.error();
    }
    std::vector<test::PageEvent> events(const std::string& label, size_t count) override {
        core::Json seen = core::Json::array();
        for (int i = 0; i < 400; ++i) {
            auto r = gtk.script(label, "return window.__seen || [];");
            if (r) seen = core::Json::parse(*r);
            if (seen.size() >= count) break;
            std::this_thread::sleep_for(25ms);
        }
        std::vector<test::PageEvent> out;
        for (const auto& e : seen) out.push_back({e["event"].get<std::string>(), e.contains("payload") ? e["payload"] : core::Json()});
        return out;
    }

    std::string remote_origin() override { return site.base(); }
    std::string remote_page() override { return site.url("/page.html"); }
    std::string unreachable_page() override { return closed.url("/page.html"); }
    void open_remote(WindowSpec spec) override {
        const std::string label = spec.label;
        int before = gtk.load_count(label);
        auto r = gtk.call([&] { return gtk.shell->create_window(std::move(spec)); });
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(gtk.wait_loads(label, before + 1));
    }
    void go(const std::string& label, const std::string& url) override {
        int before = gtk.load_count(label);
        auto r = gtk.call([&] { return gtk.shell->navigate(label, url); });
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(gtk.wait_loads(label, before + 1));
    }
    void post_from_page(const std::string& label, const core::Json& detail) override {
        auto r = gtk.script(label, "document.dispatchEvent(new CustomEvent(" +
                                       core::Json(std::string(kRemoteMessageEvent)).dump() + ", {detail: " +
                                       detail.dump() + "}));\nreturn true;");
        ASSERT_TRUE(r) << r.error();
    }

    RunningGtk gtk;
    tovel::test::LoopbackServer site;
    tovel::test::LoopbackSocket closed{-1};  // bound, never listening: loads are refused

    GtkHarness() {
        for (const char* path : {"/page.html", "/other.html"})
            site.route("GET", path, [](const tovel::test::HttpRequest&) {
                return tovel::test::HttpAnswer::text(200, "<!doctype html><title>remote</title><p>remote page</p>",
                                                     "text/html; charset=utf-8");
            });
    }
};

bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

std::unique_ptr<test::ChannelHarness> make_gtk() {
    if (!have_display()) return nullptr;
    auto h = std::make_unique<GtkHarness>();
    if (!h->gtk.error.empty()) throw std::runtime_error(h->gtk.error);
    return h;
}


class GtkShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no display (run under scripts/with-display)";
        gtk = std::make_unique<RunningGtk>();
        ASSERT_EQ(gtk->error, "");
    }
    std::unique_ptr<RunningGtk> gtk;
};

TEST_F(GtkShellTest, WindowsTakeTheirAttributesAndMoves) {
    WindowSpec spec;
    spec.label = "island";
    spec.kind = WindowKind::own;
    spec.url = "index.html";
    spec.width = 240;
    spec.height = 6;
    spec.decorations = false;
    spec.resizable = false;
    spec.always_on_top = true;
    spec.transparent = true;
    spec.transparent_page = true;
    spec.focus = false;
    spec.skip_taskbar = true;
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    ASSERT_TRUE(gtk->wait_loads("island", 1));
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->set_position("island", 300, 40); }));
    WindowInfo info;
    for (int i = 0; i < 100; ++i) {
        info = *gtk->call([&] { return gtk->shell->window_info("island"); });
        if (info.x == 300 && info.y == 40) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(info.x, 300);
    EXPECT_EQ(info.y, 40);
    EXPECT_EQ(info.width, 240);
    EXPECT_EQ(info.height, 6);
    EXPECT_TRUE(info.visible);
    EXPECT_TRUE(info.always_on_top);
    EXPECT_FALSE(info.focused);
    EXPECT_NE(info.native_handle, 0u);
    EXPECT_EQ(info.url, "tovel://localhost/index.html");
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->set_ignore_cursor_events("island", true); }));
    EXPECT_TRUE(gtk->call([&] { return gtk->shell->window_info("island"); })->ignore_cursor_events);
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->hide("island"); }));
    EXPECT_FALSE(gtk->call([&] { return gtk->shell->window_info("island"); })->visible);
    EXPECT_FALSE(gtk->call([&] { return gtk->shell->monitors(); }).empty());
    EXPECT_EQ(gtk->shell->show("island").error(), kNotOnMain);
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->close("island"); }));
    EXPECT_FALSE(gtk->shell->has_window("island"));
}

// The window's veil as the compositing manager reads it, and whether the X
// server has mapped it; main thread.
struct XLook {
    bool veiled = false;
    bool viewable = false;
    int width = 0, height = 0;
};
XLook x_look(Shell& shell, const std::string& label) {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const auto xid = static_cast<::Window>(shell.window_info(label)->native_handle);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, xid, XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    if (data) XFree(data);
    XWindowAttributes a{};
    XGetWindowAttributes(d, xid, &a);
    return {type != None, a.map_state == IsViewable, a.width, a.height};
}

TEST_F(GtkShellTest, AVeiledWindowIsUnveiledOnlyOnceTheServerHasMappedIt) {
    WindowSpec spec;
    spec.label = "settings";
    spec.kind = WindowKind::own;
    spec.url = "index.html";
    spec.visible = false;
    spec.veiled = true;
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    ASSERT_TRUE(gtk->wait_loads("settings", 1));
    // Shown and unveiled in one turn of the loop: the map has not been seen yet.
    const XLook asked = gtk->call([&] {
        (void)gtk->shell->show("settings");
        EXPECT_TRUE(gtk->shell->unveil("settings"));
        return x_look(*gtk->shell, "settings");
    });
    EXPECT_TRUE(asked.veiled);
    XLook now;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        now = gtk->call([&] { return x_look(*gtk->shell, "settings"); });
        if (!now.veiled) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(now.veiled);
    EXPECT_TRUE(now.viewable);
    EXPECT_FALSE(gtk->call([&] { return gtk->shell->window_info("settings"); })->veiled);
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->close("settings"); }));
}

// A window grown on the server shows its new part unpainted until it paints at
// that size: a window made bigger and unveiled at once is seen only at its new size.
TEST_F(GtkShellTest, AWindowGrownAndUnveiledAtOnceIsSeenOnlyAtItsNewSize) {
    WindowSpec spec;
    spec.label = "island";
    spec.kind = WindowKind::own;
    spec.url = "index.html";
    spec.width = 240;
    spec.height = 6;
    spec.resizable = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.veiled = true;
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    ASSERT_TRUE(gtk->wait_loads("island", 1));
    auto look = [&] { return gtk->call([&] { return x_look(*gtk->shell, "island"); }); };
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!look().viewable && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(look().viewable);
    const XLook asked = gtk->call([&] {
        EXPECT_TRUE(gtk->shell->set_size("island", 700, 200));
        EXPECT_TRUE(gtk->shell->unveil("island"));
        return x_look(*gtk->shell, "island");
    });
    EXPECT_TRUE(asked.veiled) << "unveiled before the server had the new size";
    XLook now;
    until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        now = look();
        if (!now.veiled) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(now.veiled);
    EXPECT_EQ(std::pair(now.width, now.height), std::pair(700, 200)) << "seen before it had grown";
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->close("island"); }));
}

// The screen's pixel at (x, y) as the compositing manager shows it, 0xRRGGBB;
// main thread.
unsigned long screen_pixel(int x, int y) {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
}

bool compositing() {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

// A page that turns see-through under its glass (the settings window's, the
// island's in the glass styles): what it painted there before must not stay on
// the screen, with or without a GPU, whether the window was made composited or
// switched to it while shown.
TEST_F(GtkShellTest, ACompositedTransparentPageThatTurnsSeeThroughShowsWhatIsBehind) {
    if (!gtk->call([] { return compositing(); })) GTEST_SKIP() << "no compositing manager";
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "switched while shown" : "made composited");
        WindowSpec spec;
        spec.label = "settings";
        spec.kind = WindowKind::own;
        spec.url = "test.html";
        spec.x = 300;
        spec.y = 300;
        spec.width = 200;
        spec.height = 100;
        spec.decorations = false;
        spec.transparent = true;
        spec.transparent_page = true;
        spec.composited_page = !switched;
        ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
        ASSERT_TRUE(gtk->wait_loads("settings", 1));
        const auto shows = [&](auto wanted) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < until) {
                const auto [x, y] = gtk->call([&] {
                    auto r = gtk->shell->inner_rect("settings");
                    return r ? std::pair{r->x + 100, r->y + 70} : std::pair{0, 0};
                });
                if (wanted(gtk->call([&] { return screen_pixel(x, y); }))) return true;
                std::this_thread::sleep_for(20ms);
            }
            return false;
        };
        ASSERT_TRUE(shows([](unsigned long p) { return p == 0x204080; })) << "the page never painted";
        if (switched) gtk->call([&] { gtk->shell->set_composited_page("settings", true); });
        ASSERT_TRUE(
            gtk->script("settings", "document.body.style.background = 'transparent'; return true;"));
        EXPECT_TRUE(shows([](unsigned long p) { return p != 0x204080; })) << "the old fill stayed";
        ASSERT_TRUE(gtk->call([&] { return gtk->shell->close("settings"); }));
        const auto gone_by = std::chrono::steady_clock::now() + 10s;
        while (gtk->call([&] { return gtk->shell->has_window("settings"); }) &&
               std::chrono::steady_clock::now() < gone_by)
            std::this_thread::sleep_for(20ms);
    }
}

TEST_F(GtkShellTest, GlobalShortcutsArriveAsPressAndRelease) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::uint32_t, KeyState>> seen;
    gtk->shell->on_hotkey([&](const Hotkey& k, KeyState s) {
        std::lock_guard lock(m);
        seen.emplace_back(k.id(), s);
        cv.notify_all();
    });
    Hotkey key = *parse_hotkey("Ctrl+Alt+K");
    auto r = gtk->call([&] { return gtk->shell->register_hotkey(key); });
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(std::system("xdotool key ctrl+alt+k"), 0);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, KeyState>>{{key.id(), KeyState::pressed},
                                                                     {key.id(), KeyState::released}}));
    lock.unlock();
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->unregister_all_hotkeys(); }));
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->register_hotkey(key); }));  // free again
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->unregister_all_hotkeys(); }));
}

TEST_F(GtkShellTest, AShortcutHeldByAnotherProgramIsRefused) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode code = XKeysymToKeycode(other, XK_j);
    XGrabKey(other, code, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    auto r = gtk->call([&] { return gtk->shell->register_hotkey(*parse_hotkey("Ctrl+Alt+J")); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the key combination is taken by another program");
    EXPECT_TRUE(gtk->shell->registered_hotkeys().empty());
    XCloseDisplay(other);
}

TEST_F(GtkShellTest, TrayMenusAreBuiltAndTheirItemsReachTheHandler) {
    std::vector<std::string> chosen;
    TraySpec tray{"tovel", "Tovel", {{"open", "Open Tovel"}, {"", ""}, {"quit", "Quit"}},
                  [&](const std::string& id) { chosen.push_back(id); }};
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_tray(tray); }));
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->set_tray_menu("tovel", {{"unlock", "Unlock"}, {"quit", "Quit"}}); }));
    EXPECT_TRUE(gtk->call([&] { return gtk->shell->activate_tray_item("tovel", "quit"); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

TEST_F(GtkShellTest, RunOnMainFailsOnceTheLoopHasEnded) {
    std::vector<RunEvent> events;
    gtk->call([&] { gtk->shell->on_run_event([&](RunEvent e) { events.push_back(e); }); });
    gtk->shell->exit(0);
    ASSERT_EQ(gtk->ended_future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::exit_requested, RunEvent::exit}));
    gtk->error = "ended";  // nothing left to stop
}

// A task queued while the loop ends leaves a wake-up behind; it must go with
// its shell, or the next shell's loop runs it on the freed one.
TEST_F(GtkShellTest, AWakeUpLeftAsTheLoopEndsGoesWithItsShell) {
    gtk->call([&] {
        gtk->shell->exit(0);
        // Runs after the quit, in the loop's last turn, and queues once more.
        (void)gtk->shell->run_on_main([&shell = *gtk->shell] { (void)shell.run_on_main([] {}); });
    });
    ASSERT_EQ(gtk->ended_future.wait_for(20s), std::future_status::ready);
    gtk->error = "ended";
    gtk.reset();
    RunningGtk second;
    ASSERT_EQ(second.error, "");
    EXPECT_TRUE(second.call([] { return true; }));
}

GtkWidget* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = find_web_view(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

// Presses and lets go of a key in the web view of the window `xid`, on the GTK
// thread, as the window would get it from the display. Not through the
// display: other tests on it take the focus, and a key sent there is theirs.
bool press_key_in(std::uint64_t xid, guint keyval) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* window = gdk_x11_window_lookup_for_display(display, static_cast<Window>(xid));
    if (!window) return false;
    gpointer owner = nullptr;
    gdk_window_get_user_data(window, &owner);
    GtkWidget* web = owner ? find_web_view(GTK_WIDGET(owner)) : nullptr;
    if (!web) return false;
    gtk_widget_grab_focus(web);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n))
        return false;
    const guint16 code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = code;
        gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return true;
}

// A page stuck in a loop: the engine notices it about 3 s after a key press
// the page does not answer; the handler's reload must then bring back a page
// that answers commands, although the stuck process never answers a reload.
TEST_F(GtkShellTest, AHungPageIsEndedAndLoadedAgain) {
    gtk->shell->set_dispatcher([](core::Invocation inv, core::Responder respond) { respond(inv.args); });
    WindowSpec spec;
    spec.label = "stuck";
    spec.url = "test.html";
    spec.kind = WindowKind::own;
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    ASSERT_TRUE(gtk->wait_loads("stuck", 1));
    std::mutex m;
    std::condition_variable cv;
    std::vector<ProcessFailure> failures;
    gtk->call([&] {
        return gtk->shell->watch_process_failures("stuck", [&](std::string_view label, ProcessFailure kind) {
            (void)gtk->shell->reload(label);
            std::lock_guard lock(m);
            failures.push_back(kind);
            cv.notify_all();
        });
    });
    auto info = gtk->call([&] { return gtk->shell->window_info("stuck"); });
    ASSERT_TRUE(info && info->native_handle);
    // The loop is queued to the page before the key, so the page never answers the key.
    gtk->call([&] { gtk->shell->run_script("stuck", "for (;;) {}", [](auto) {}); });
    ASSERT_TRUE(gtk->call([&] { return press_key_in(info->native_handle, GDK_KEY_a); }));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 15s, [&] { return !failures.empty(); })) << "the engine never noticed";
    }
    ASSERT_TRUE(gtk->wait_loads("stuck", 2));
    auto answer = gtk->script("stuck", "return await window.__TOVEL_INTERNALS__.invoke('echo', {back: 1});");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"back":1})");
    std::lock_guard lock(m);
    // The process the shell ended itself is not reported as a second failure.
    EXPECT_EQ(failures, std::vector<ProcessFailure>{ProcessFailure::render_unresponsive});
}

TEST_F(GtkShellTest, ABinaryAnswerReachesThePageAsAnArrayBuffer) {
    // Bytes 0 to 255 (a NUL, invalid UTF-8), the arguments read from the JSON body.
    gtk->shell->set_dispatcher([](core::Invocation inv, core::Responder respond) {
        if (inv.raw) return respond(std::unexpected(std::string("arguments came as a raw body")));
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(inv.args.value("n", 0)));
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        respond(core::Json::binary(std::move(bytes)));
    });
    WindowSpec spec;
    spec.label = "island";
    spec.url = "test.html";
    spec.kind = WindowKind::own;
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    ASSERT_TRUE(gtk->wait_loads("island", 1));
    auto ask = [&](std::string args) {
        return gtk->script(
            "island",
            "const a = await window.__TOVEL_INTERNALS__.invokeRaw('bytes', "
            "new TextEncoder().encode(" +
                core::Json(args).dump() +
                "), {'tovel-args': 'json'});\n"
                "return a instanceof ArrayBuffer ? Array.from(new Uint8Array(a)) : 'not bytes';");
    };
    auto frame = ask(R"({"n":256})");
    ASSERT_TRUE(frame) << frame.error();
    core::Json want = core::Json::array();
    for (int i = 0; i < 256; ++i) want.push_back(i);
    EXPECT_EQ(core::Json::parse(*frame), want);
    auto empty = ask(R"({"n":0})");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, "[]");
    auto bad = ask("[1]");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("not a JSON object"), std::string::npos) << bad.error();
}

// A site for remote windows: a top page with a frame of another origin
// (localhost beside 127.0.0.1) that tries every way to post on the channel.
struct RemoteSiteFixture {
    tovel::test::LoopbackServer site;
    RemoteSiteFixture() {
        const std::string frame_at =
            "http://localhost:" + site.base().substr(site.base().rfind(':') + 1) + "/frame.html";
        const std::string event = core::Json(std::string(kRemoteMessageEvent)).dump();
        const std::string top =
            "<!doctype html><p>top</p><script>addEventListener('message', e => {"
            " if (e.data === 'frame-done') window.__frameDone = true; });</script>"
            "<iframe src='" +
            frame_at + "'></iframe>";
        const std::string frame =
            "<!doctype html><script>"
            "document.dispatchEvent(new CustomEvent(" +
            event +
            ", {detail: 'from the frame'}));"
            "try { parent.document.dispatchEvent(new CustomEvent(" +
            event +
            ", {detail: 'through the parent'})); } catch (e) {}"
            "try { window.webkit.messageHandlers.tovelRemote.postMessage('straight'); } catch (e) "
            "{}"
            "parent.postMessage('frame-done', '*');</script>";
        auto page = [](std::string body) {
            return [body](const tovel::test::HttpRequest&) {
                return tovel::test::HttpAnswer::text(200, body, "text/html; charset=utf-8");
            };
        };
        site.route("GET", "/top.html", page(top));
        site.route("GET", "/frame.html", page(frame));
        site.route("GET", "/other.html", page("<!doctype html><p>other</p>"));
    }
};

TEST_F(GtkShellTest, ARemoteChannelIsOutOfReachOfPageScriptsAndOtherFrames) {
    RemoteSiteFixture fixture;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> texts;
    WindowSpec spec;
    spec.label = "whatsapp";
    spec.url = fixture.site.url("/top.html");
    spec.visible = false;
    spec.init_script = "window.__bridge = location.pathname;";
    spec.init_script_pages = {"http://127.0.0.1/top.html"};
    spec.channel = RemoteChannel{fixture.site.base(), [&](std::string_view, std::string_view text) {
                                     std::lock_guard lock(m);
                                     texts.emplace_back(text);
                                     cv.notify_all();
                                 }};
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    ASSERT_TRUE(gtk->wait_loads("whatsapp", 1));
    std::string done;
    for (int i = 0; i < 400 && done != "true"; ++i) {
        auto r = gtk->script("whatsapp", "return window.__frameDone === true;");
        done = r ? *r : "";
        if (done != "true") std::this_thread::sleep_for(25ms);
    }
    ASSERT_EQ(done, "true") << "the frame never loaded";
    auto reach = gtk->script("whatsapp",
                             "return [typeof (window.webkit && window.webkit.messageHandlers &&"
                             " window.webkit.messageHandlers.tovelRemote), window.__bridge];");
    ASSERT_TRUE(reach);
    EXPECT_EQ(*reach, R"(["undefined","/top.html"])");
    // evaluate() runs in the page's own world, like the page's scripts.
    ASSERT_TRUE(
        gtk->shell->evaluate("whatsapp", "document.dispatchEvent(new CustomEvent(" +
                                             core::Json(std::string(kRemoteMessageEvent)).dump() +
                                             ", {detail: 'from native ' + window.__bridge}));"));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return !texts.empty(); }));
        EXPECT_EQ(texts, std::vector<std::string>{"from native /top.html"});
    }
    // The init script runs only on the pages it names.
    ASSERT_TRUE(gtk->call(
        [&] { return gtk->shell->navigate("whatsapp", fixture.site.url("/other.html")); }));
    ASSERT_TRUE(gtk->wait_loads("whatsapp", 2));
    EXPECT_EQ(gtk->script("whatsapp", "return typeof window.__bridge;").value_or(""),
              "\"undefined\"");
}

TEST_F(GtkShellTest, ARemoteWindowKeepsItsStorageInItsOwnFolder) {
    RemoteSiteFixture fixture;
    const auto dir =
        std::filesystem::temp_directory_path() / ("tovel-webdata-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto open = [&](const std::string& label, const std::string& data_dir, int loads) {
        WindowSpec spec;
        spec.label = label;
        spec.url = fixture.site.url("/other.html");
        spec.visible = false;
        spec.data_dir = data_dir;
        ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
        ASSERT_TRUE(gtk->wait_loads(label, loads));
    };
    open("whatsapp", dir.string(), 1);
    ASSERT_TRUE(gtk->script("whatsapp", "localStorage.setItem('paired', 'yes'); return true;"));
    // The engine writes storage out a moment later, into the window's folder.
    bool written = false;
    for (int i = 0; i < 200 && !written; ++i) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
             !ec && it != std::filesystem::end(it); it.increment(ec))
            if (it->is_regular_file() &&
                it->path().string().find("localstorage") != std::string::npos &&
                it->file_size() > 0)
                written = true;
        if (!written) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(written);
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->close("whatsapp"); }));
    // Made again, as after a restart: the page finds what it stored.
    open("whatsapp", dir.string(), 2);
    EXPECT_EQ(gtk->script("whatsapp", "return localStorage.getItem('paired');").value_or(""),
              "\"yes\"");
    open("elsewhere", "", 1);
    EXPECT_EQ(gtk->script("elsewhere", "return localStorage.getItem('paired');").value_or(""),
              "null");
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->close("whatsapp"); }));
    std::filesystem::remove_all(dir);
}

// A program of its own keeps its page's profile apart and still serves and answers it.
TEST_F(GtkShellTest, AnOwnWindowWithItsOwnFolderServesTheProgramsPagesAndCommands) {
    gtk->shell->set_dispatcher([](core::Invocation inv, core::Responder respond) { respond(inv.args); });
    const auto dir = std::filesystem::temp_directory_path() / ("tovel-owndata-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    WindowSpec spec;
    spec.label = "apart";
    spec.url = "test.html";
    spec.kind = WindowKind::own;
    spec.visible = false;
    spec.data_dir = dir.string();
    // The language the environment names, which this machine has no locale for.
    const char* before = std::getenv("LANGUAGE");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("LANGUAGE", "pt_BR:pt", 1);
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    if (saved)
        ::setenv("LANGUAGE", saved->c_str(), 1);
    else
        ::unsetenv("LANGUAGE");
    ASSERT_TRUE(gtk->wait_loads("apart", 1));
    EXPECT_EQ(gtk->script("apart", "return navigator.language;").value_or(""), "\"pt-BR\"");
    EXPECT_EQ(gtk->script("apart", "return await window.__TOVEL_INTERNALS__.invoke('echo', {back: 1});")
                  .value_or(""),
              "{\"back\":1}");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->close("apart"); }));
    std::filesystem::remove_all(dir);
}

// What each posted buffer's `done` said: "served" or the drop's text.
struct BufferOutcomes {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> heard;
    SharedBufferDone done() {
        return [this](std::expected<void, std::string> r) {
            std::lock_guard lock(m);
            heard.push_back(r ? "served" : r.error());
            cv.notify_all();
        };
    }
    // Waits (bounded) until `n` have been told; answers what they heard.
    std::vector<std::string> wait(std::size_t n) {
        std::unique_lock lock(m);
        cv.wait_for(lock, test::kWait, [&] { return heard.size() >= n; });
        return heard;
    }
};

TEST_F(GtkShellTest, ASharedBufferIsAnnouncedThenFetchedOnceByItsOwnPage) {
    WindowSpec spec;
    spec.label = "island";
    spec.url = "test.html";
    spec.kind = WindowKind::own;
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    ASSERT_TRUE(gtk->wait_loads("island", 1));
    // A receiver that fetches each buffer it hears of, then tries once more.
    ASSERT_TRUE(gtk->script("island", R"(
        const t = window.__TOVEL_INTERNALS__;
        window.__got = [];
        t.listen("tovel:shared-buffer", async (p) => {
          const b = await t.sharedBuffer(p.id);
          const again = await t.sharedBuffer(p.id).then(() => "served twice", (e) => e.message);
          window.__got.push({ data: p.additionalData, bytes: Array.from(new Uint8Array(b)), again });
        });
        return true;)"));
    std::vector<std::uint8_t> bytes(20 + 16 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    BufferOutcomes outcome;
    auto posted = gtk->call([&] {
        return gtk->shell->post_shared_buffer("island", bytes, R"({"liquid":1,"x":1.5})",
                                              outcome.done());
    });
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(outcome.wait(1), std::vector<std::string>{"served"});
    EXPECT_EQ(gtk->call([&] { return gtk->shell->held_shared_buffers("island"); }), 0u);
    core::Json want_bytes = core::Json::array();
    for (auto b : bytes) want_bytes.push_back(b);
    core::Json got;
    const auto until = std::chrono::steady_clock::now() + test::kWait;
    while (std::chrono::steady_clock::now() < until) {
        got = core::Json::parse(gtk->script("island", "return window.__got;").value_or("[]"));
        if (!got.empty()) break;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["data"], R"({"liquid":1,"x":1.5})");
    EXPECT_EQ(got[0]["bytes"], want_bytes);
    EXPECT_EQ(got[0]["again"], "shell: no such shared buffer");
    // An id never given, and one that is no number.
    for (const char* id : {"98765", "'x'"})
        EXPECT_EQ(gtk->script("island",
                              std::string("return await window.__TOVEL_INTERNALS__.sharedBuffer(") +
                                  id + ").then(() => 'served', (e) => e.message);")
                      .value_or(""),
                  "\"shell: no such shared buffer\"")
            << id;
}

TEST_F(GtkShellTest, BuffersAPageDoesNotFetchAreBoundedAndDropped) {
    for (const char* label : {"quiet", "reloads"}) {
        WindowSpec spec;
        spec.label = label;
        spec.url = "test.html";
        spec.kind = WindowKind::own;
        spec.visible = false;
        ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
        ASSERT_TRUE(gtk->wait_loads(label, 1));
    }
    BufferOutcomes outcome;
    auto post = [&](const char* label) {
        return gtk->call([&] {
            return gtk->shell->post_shared_buffer(label, {1, 2, 3}, "{}", outcome.done());
        });
    };
    // Two wait for the page at most; a third is refused and its done never runs.
    ASSERT_TRUE(post("quiet"));
    ASSERT_TRUE(post("quiet"));
    auto third = post("quiet");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "shell: the window quiet has 2 buffers waiting for its page");
    EXPECT_EQ(gtk->call([&] { return gtk->shell->held_shared_buffers("quiet"); }), 2u);
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->close("quiet"); }));
    EXPECT_EQ(outcome.wait(2), (std::vector<std::string>{"shell: the window quiet closed",
                                                         "shell: the window quiet closed"}));

    // A new page in the window: what the old one was told of goes.
    ASSERT_TRUE(post("reloads"));
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->reload("reloads"); }));
    EXPECT_EQ(outcome.wait(3).back(), "shell: the page of reloads was reloaded");
    ASSERT_TRUE(gtk->wait_loads("reloads", 2));

    // Not fetched in time.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(post("reloads"));
    EXPECT_EQ(outcome.wait(4).back(),
              "shell: the page of reloads did not fetch the buffer within 2000 ms");
    EXPECT_GE(std::chrono::steady_clock::now() - start, kSharedBufferFetchBound);
    EXPECT_EQ(gtk->call([&] { return gtk->shell->held_shared_buffers("reloads"); }), 0u);

    // Only the program's own pages take buffers.
    EXPECT_EQ(post("nowhere").error(), "shell: no window labelled nowhere");
    WindowSpec remote;
    remote.label = "remote";
    remote.url = "data:text/html,<p>remote</p>";
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(remote); }));
    ASSERT_TRUE(gtk->wait_loads("remote", 1));
    EXPECT_EQ(post("remote").error(), "shell: the window remote shows none of the program's pages");
}

TEST_F(GtkShellTest, TheProbeFindsTheReceiverOnlyWhereAPageInstalledIt) {
    WindowSpec spec;
    spec.label = "island";
    spec.url = "test.html";
    spec.kind = WindowKind::own;
    spec.visible = false;
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    ASSERT_TRUE(gtk->wait_loads("island", 1));
    auto probe = [&](const char* label) {
        auto p = std::make_shared<std::promise<bool>>();
        auto f = p->get_future();
        gtk->call(
            [&] { gtk->shell->probe_shared_buffers(label, [p](bool ok) { p->set_value(ok); }); });
        return f.wait_for(test::kWait) == std::future_status::ready && f.get();
    };
    EXPECT_FALSE(probe("island"));
    EXPECT_FALSE(probe("nowhere"));
    ASSERT_TRUE(gtk->script(
        "island", "window.chrome = { webview: { tovelSharedBuffers: true } }; return true;"));
    EXPECT_TRUE(probe("island"));
}

using ScriptAnswer = std::future<std::expected<std::string, std::string>>;

// Sends `body` to the page (main thread).
ScriptAnswer send_script_here(RunningGtk& gtk, const std::string& label, const std::string& body) {
    auto p = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto f = p->get_future();
    gtk.shell->run_script(label, body, [p](auto r) { p->set_value(std::move(r)); });
    return f;
}

// Sends `body` to the page on the main thread after `before` ran there, in the same turn.
ScriptAnswer send_script(RunningGtk& gtk, const std::string& label, const std::string& body,
                         const std::function<void()>& before = {}) {
    return gtk.call([&] {
        if (before) before();
        return send_script_here(gtk, label, body);
    });
}

// Every script is answered once: by its page, or with the shell's error when
// the page it went to is gone before it answered.
TEST_F(GtkShellTest, AScriptIsAnsweredWhenItsPageGoesAwayFirst) {
    RemoteSiteFixture fixture;
    WindowSpec window;
    window.label = "whatsapp";
    window.url = fixture.site.url("/page.html");
    window.visible = false;
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(window); }));
    ASSERT_TRUE(gtk->wait_loads("whatsapp", 1));
    const std::string never = "await new Promise(() => {}); return 1;";
    const std::string changed = "shell: the page of whatsapp changed before the script answered";
    auto answer_of = [](ScriptAnswer& f) -> std::expected<std::string, std::string> {
        if (f.wait_for(test::kWait) != std::future_status::ready) return std::unexpected("no answer");
        return f.get();
    };
    auto error_of = [&](ScriptAnswer& f) {
        auto r = answer_of(f);
        return r ? "answered " + *r : r.error();
    };

    // Waiting in a page that another page replaces.
    auto waiting = send_script(*gtk, "whatsapp", never);
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->navigate("whatsapp", fixture.site.url("/other.html")); }));
    EXPECT_EQ(error_of(waiting), changed);
    ASSERT_TRUE(gtk->wait_loads("whatsapp", 2));

    // Sent in the turn that asks for another page: the engine drops some of
    // those that reach the page as about:blank replaces it.
    int loads = 2;
    for (int i = 0; i < 24; ++i) {
        const bool blank = i % 2 == 0;
        const std::string from = blank ? fixture.site.url(i % 4 ? "/page.html" : "/other.html") : "about:blank";
        const std::string to = blank ? "about:blank" : fixture.site.url(i % 4 == 1 ? "/page.html" : "/other.html");
        ScriptAnswer first;
        auto racing = send_script(*gtk, "whatsapp", "return location.href;", [&] {
            first = send_script_here(*gtk, "whatsapp", "return location.href;");
            (void)gtk->shell->navigate("whatsapp", to);
        });
        // One sent before the change is answered by the page it reached.
        EXPECT_EQ(answer_of(first), core::Json(from).dump()) << i;
        auto r = answer_of(racing);
        if (r)
            EXPECT_TRUE(*r == core::Json(from).dump() || *r == core::Json(to).dump()) << i << ": " << *r;
        else
            EXPECT_EQ(r.error(), changed) << i;
        ASSERT_TRUE(gtk->wait_loads("whatsapp", ++loads));
    }

    // Waiting in a window that closes.
    waiting = send_script(*gtk, "whatsapp", never);
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->close("whatsapp"); }));
    EXPECT_EQ(error_of(waiting), "shell: the window whatsapp closed before the script answered");
}

// The engine's web processes this test process has started, by process id.
std::set<int> web_processes() {
    std::set<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size())
            continue;
        int parent = 0;
        std::istringstream(text.substr(close + 4)) >> parent;
        if (parent == ::getpid() &&
            text.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
            out.insert(std::stoi(text.substr(0, open)));
    }
    return out;
}

// A page that shares another own window's web process still is a window of
// its own: its label, its channel, its events; it adds no process, and it
// loads only once that window, veiled until its page has drawn, is seen.
TEST_F(GtkShellTest, AnOwnWindowCanRunInAnotherOwnWindowsWebProcess) {
    gtk->shell->set_dispatcher([](core::Invocation inv, core::Responder respond) {
        respond(core::Json{{"label", inv.window_label}, {"args", inv.args}});
    });
    const std::set<int> before = web_processes();
    auto open = [&](const std::string& label, const std::string& host, bool veiled) {
        WindowSpec spec;
        spec.label = label;
        spec.kind = WindowKind::own;
        spec.url = "test.html";
        spec.width = 200;
        spec.height = 100;
        spec.veiled = veiled;
        spec.share_process_with = host;
        ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
    };
    open("host", "", true);
    ASSERT_TRUE(gtk->wait_loads("host", 1));
    open("guest", "host", false);
    open("apart", "", false);
    ASSERT_TRUE(gtk->wait_loads("apart", 1));
    EXPECT_EQ(gtk->load_count("guest"), 0) << "loaded while its host was veiled";
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->unveil("host"); }));
    ASSERT_TRUE(gtk->wait_loads("guest", 1));
    std::set<int> started;
    std::ranges::set_difference(web_processes(), before, std::inserter(started, started.end()));
    EXPECT_EQ(started.size(), 2u) << "host and guest share one, apart has its own";
    for (const std::string label : {"host", "guest"}) {
        EXPECT_EQ(gtk->script(label, "return window.__TOVEL_INTERNALS__.label;").value_or(""),
                  "\"" + label + "\"");
        auto answer =
            gtk->script(label, "return await window.__TOVEL_INTERNALS__.invoke('echo', {n: 1});");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(core::Json::parse(*answer), (core::Json{{"label", label}, {"args", {{"n", 1}}}}));
    }
    ASSERT_TRUE(
        gtk->script("guest",
                    "window.__heard = [];\n"
                    "window.__TOVEL_INTERNALS__.listen('ping', p => __heard.push(p), 'guest');\n"
                    "return 1;"));
    ASSERT_TRUE(gtk->shell->emit_to("host", "ping", core::Json(1)));
    ASSERT_TRUE(gtk->shell->emit_to("guest", "ping", core::Json(2)));
    std::string heard;
    for (int i = 0; i < 200 && heard != "[2]"; ++i) {
        heard = gtk->script("guest", "return window.__heard;").value_or("");
        if (heard != "[2]") std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(heard, "[2]");
    for (const char* label : {"guest", "host", "apart"})
        ASSERT_TRUE(gtk->call([&] { return gtk->shell->close(label); }));
}

}  // namespace
}  // namespace tovel::shell

namespace tovel::shell::test {
INSTANTIATE_TEST_SUITE_P(Gtk, ChannelSuite, ::testing::Values(HarnessFactory([] { return make_gtk(); })));
}  // namespace tovel::shell::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
