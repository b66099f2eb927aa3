// The glass backdrop and the settings window in the real tovel, on a display
// of its own (Xvfb with openbox and xcompmgr), in the glass style: the island's
// glass window lies directly below the island, lets presses through, never
// takes the focus and follows its owner away and back; the settings window
// opens through its handshake with the real settings page, and Alt+F4 brings
// the island back with its glass. The program's test hook takes the island
// page's calls and records the events sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/extensions/shape.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/json.h"
#include "platform/x11/testing.h"
#include "settings/file.h"
#include "settings/settings.h"
#include "support/temp_env.h"

extern char** environ;

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::eventually;
using platform::test::sh;

std::vector<core::Json> json_lines(const fs::path& p) {
    std::vector<core::Json> out;
    if (!fs::exists(p)) return out;
    for (const auto& line : test::read_lines(p))
        if (auto v = core::parse_json(line)) out.push_back(*v);
    return out;
}

class Program {
  public:
    explicit Program(std::string style = "glass")
        : run_("XDG_RUNTIME_DIR", private_dir(env_.root() / "run")),
          config_("XDG_CONFIG_HOME", (env_.root() / "config").string()),
          home_("HOME", (env_.root() / "home").string()),
          hook_("TOVEL_TEST_HOOK", (env_.root() / "hook").string()) {
        fs::create_directories(env_.root() / "hook");
        ::mkfifo((env_.root() / "hook" / "commands").c_str(), 0600);
        settings::Settings s = settings::default_settings();
        s.uiStyle = style;
        EXPECT_FALSE(settings::write_settings_file(s));
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool start() {
        char* argv[] = {const_cast<char*>(TOVEL_EXE), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int err = ::posix_spawn(&pid_, TOVEL_EXE, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        return err == 0 && eventually([&] { return log().find("started ---") != std::string::npos; }, 60s);
    }
    std::string log() const {
        const fs::path p = env_.localappdata() / "br.haldenvoss.tovel" / "tovel.log";
        return fs::exists(p) ? test::read_file(p) : "";
    }
    std::vector<core::Json> events() const { return json_lines(env_.root() / "hook" / "events.jsonl"); }
    // A page of that window has called the command.
    bool called(std::string_view window, std::string_view command) const {
        for (const auto& c : json_lines(env_.root() / "hook" / "calls.jsonl"))
            if (c.value("window", "") == window && c.value("command", "") == command) return true;
        return false;
    }
    // The arguments of each call of the command from that window's page, in order.
    std::vector<core::Json> args_of(std::string_view window, std::string_view command) const {
        std::vector<core::Json> out;
        for (const auto& c : json_lines(env_.root() / "hook" / "calls.jsonl"))
            if (c.value("window", "") == window && c.value("command", "") == command) out.push_back(c["args"]);
        return out;
    }
    // The lists of shapes the island page has sent to its backdrop.
    std::vector<core::Json> glass_lists() const {
        std::vector<core::Json> out;
        for (const auto& args : args_of("island", "set_glass_under")) out.push_back(args.value("shapes", core::Json()));
        return out;
    }
    bool heard_event(std::string_view event) const {
        for (const auto& e : events())
            if (e["event"] == event) return true;
        return false;
    }
    void tray(std::string_view id) {
        const int fd = ::open((env_.root() / "hook" / "commands").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        const std::string line = core::Json{{"tray", id}}.dump() + "\n";
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
    bool heard(std::string_view event, const core::Json& payload) const {
        for (const auto& e : events())
            if (e["event"] == event && e["payload"] == payload) return true;
        return false;
    }
    std::optional<core::Json> command(std::string name, core::Json args = core::Json::object()) {
        const fs::path answers = env_.root() / "hook" / "answers.jsonl";
        const size_t before = json_lines(answers).size();
        const int fd = ::open((env_.root() / "hook" / "commands").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const std::string line = core::Json{{"command", name}, {"args", args}}.dump() + "\n";
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (!written || !eventually([&] { return json_lines(answers).size() > before; }, 20s)) return std::nullopt;
        return json_lines(answers)[before];
    }
    pid_t pid() const { return pid_; }
    // How often the log holds the text.
    int log_count(std::string_view text) const {
        const std::string all = log();
        int n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

  private:
    static std::string private_dir(const fs::path& p) {
        fs::create_directories(p);
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }
    test::TempEnv env_;
    test::ScopedEnv run_, config_, home_, hook_;
    pid_t pid_ = -1;
};

// The program's windows as the X server sees them.
class Screen {
  public:
    // Windows come and go while the test looks at them.
    Screen() { XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
    Display* d() { return probe.display(); }
    std::string text_property(Window w, const char* name) {
        Atom actual;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d(), w, XInternAtom(d(), name, False), 0, 256, False, AnyPropertyType, &actual, &format,
                           &n, &after, &data);
        std::string out = data ? std::string(reinterpret_cast<char*>(data), n) : "";
        if (data) XFree(data);
        return out;
    }
    // The client windows under the root (one level into the frames), bottom first.
    std::vector<Window> children(Window w) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        std::vector<Window> out;
        if (XQueryTree(d(), w, &root, &parent, &kids, &n)) out.assign(kids, kids + n);
        if (kids) XFree(kids);
        return out;
    }
    Window find(const std::function<bool(Window)>& match) {
        for (Window top : children(DefaultRootWindow(d()))) {
            if (match(top)) return top;
            for (Window inner : children(top))
                if (match(inner)) return inner;
        }
        return 0;
    }
    Window named(const std::string& name) {
        return find([&](Window w) { return (text_property(w, "_NET_WM_NAME") == name || text_property(w, "WM_NAME") == name) &&
                               klass(w) != "tovel-glass";
        });
    }
    Window glass() { return find([&](Window w) { return klass(w) == "tovel-glass" && slot(w) == 0; }); }
    std::string klass(Window w) {
        XClassHint hint{};
        if (!XGetClassHint(d(), w, &hint)) return "";
        std::string out = hint.res_class ? hint.res_class : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return out;
    }
    long slot(Window w) {
        Atom actual;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d(), w, XInternAtom(d(), "_TOVEL_GLASS_SLOT", False), 0, 1, False, XA_CARDINAL, &actual,
                           &format, &n, &after, &data);
        long v = n ? *reinterpret_cast<long*>(data) : -1;
        if (data) XFree(data);
        return v;
    }
    Window top_level(Window w) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        while (XQueryTree(d(), w, &root, &parent, &kids, &n)) {
            if (kids) XFree(kids);
            if (parent == root) return w;
            w = parent;
        }
        return 0;
    }
    bool directly_below(Window glass_window, Window owner) {
        auto s = children(DefaultRootWindow(d()));
        auto g = std::find(s.begin(), s.end(), glass_window);
        auto o = std::find(s.begin(), s.end(), top_level(owner));
        return g != s.end() && o != s.end() && std::next(g) == o;
    }
    bool viewable(Window w) {
        XWindowAttributes a;
        return w && XGetWindowAttributes(d(), w, &a) && a.map_state == IsViewable;
    }
    Window focused() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(d(), &w, &revert);
        return w;
    }
    platform::test::XProbe probe;
};

const core::Json kShape = {{"x", 100}, {"y", 0}, {"w", 300}, {"h", 60}, {"radii", {0, 0, 20, 20}}};

TEST(GlassEndToEnd, TheIslandsGlassAndTheSettingsHandshakeInTheRealProgram) {
    Program program;
    Screen screen;
    ASSERT_NE(screen.d(), nullptr);
    ASSERT_TRUE(program.start()) << program.log();
    Window island = 0;
    ASSERT_TRUE(eventually([&] { return screen.viewable(island = screen.named("Tovel")); }, 30s));
    // The settings window is made by its first opening, which waits for its page.
    EXPECT_FALSE(program.called("settings", "boot"));

    // The island page lays its own glass: under the greeting's card, then,
    // once the island has folded to its compact body, none.
    ASSERT_TRUE(eventually([&] {
        const auto lists = program.glass_lists();
        const auto shown = std::find_if(lists.begin(), lists.end(), [](const core::Json& l) { return l.is_array() && !l.empty(); });
        return shown != lists.end() && lists.back() == core::Json::array();
    }, 30s)) << program.log();

    // A window of another program where the glass will lie, under the island.
    const Window below = screen.probe.window("below", 500, 300, 400, 300);
    ASSERT_TRUE(eventually([&] { return screen.viewable(below); }));
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + std::to_string(below)));

    // The island's shapes: the glass window shows directly below the island.
    core::Json big = kShape;
    big["x"] = 480, big["y"] = 280, big["w"] = 460, big["h"] = 360;
    auto answer = program.command("set_glass_under", {{"shapes", {kShape, big}}});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true) << answer->dump();
    Window glass = 0;
    ASSERT_TRUE(eventually([&] { return screen.viewable(glass = screen.glass()); }));
    EXPECT_TRUE(eventually([&] { return screen.directly_below(glass, island); }));
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(screen.d(), glass, &a));
    EXPECT_TRUE(a.override_redirect);
    int rects = -1, ordering = 0;
    if (XRectangle* r = XShapeGetRectangles(screen.d(), glass, ShapeInput, &rects, &ordering)) XFree(r);
    EXPECT_EQ(rects, 0);

    // A press over the glass, where the island lets presses through, reaches the window below.
    ASSERT_TRUE(program.command("set_island_rect", {{"x", 0}, {"y", 0}, {"width", 60}, {"height", 8}}));
    ASSERT_TRUE(eventually([&] {
        sh("xdotool mousemove 700 450 click 1");
        return screen.probe.presses(below) > 0;
    }, 15s));
    EXPECT_NE(screen.focused(), glass) << "the glass never takes the focus";

    // Minimised, the island takes its glass away; shown again, the next list brings it back.
    ASSERT_TRUE(sh("xdotool windowminimize --sync " + std::to_string(island)));
    EXPECT_TRUE(eventually([&] { return !screen.viewable(glass); }, 5s));
    ASSERT_TRUE(sh("xdotool windowmap --sync " + std::to_string(island)));
    ASSERT_TRUE(eventually([&] { return screen.viewable(island); }));
    ASSERT_TRUE(program.command("set_glass_under", {{"shapes", {kShape}}}));
    EXPECT_TRUE(eventually([&] { return screen.viewable(glass) && screen.directly_below(glass, island); }));

    // Opening the settings from the tray: the island page opens the island,
    // grows it into the window and hands over its box with its glass shape;
    // "settings-enter", the settings page asks to be shown and reports
    // painted, and the island hides.
    program.tray("settings");
    Window settings = 0;
    ASSERT_TRUE(eventually([&] { return screen.viewable(settings = screen.named("Configura\u00e7\u00f5es \u2014 Tovel")); },
                           15s));
    EXPECT_TRUE(eventually([&] { return !screen.viewable(island); }, 5s));
    const auto opened = program.args_of("island", "open_settings_window");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0]["from"]["glass"].is_object()) << opened[0].dump() << " hands over the island's glass";
    EXPECT_TRUE(program.heard_event("settings-enter"));
    EXPECT_TRUE(program.heard("settings-visibility", true));
    EXPECT_TRUE(program.heard("settings-opened", nullptr));
    // The page asks to be shown itself; made on this first opening, on a loaded
    // machine it can come after the 700 ms fallback has shown the window.
    EXPECT_TRUE(eventually([&] { return program.called("settings", "settings_show"); }, 5s)) << "the page asks to be shown";
    const Window settings_glass = screen.find([&](Window w) { return screen.klass(w) == "tovel-glass" && screen.slot(w) == 1; });
    EXPECT_TRUE(eventually([&] { return screen.viewable(settings_glass); })) << "the glass style lays glass under it";

    // Alt+F4 closes the settings, not the window: the island comes back with its glass.
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + std::to_string(settings)));
    ASSERT_TRUE(sh("xdotool key --clearmodifiers alt+F4"));
    EXPECT_TRUE(eventually([&] { return screen.viewable(island); }, 5s));
    EXPECT_TRUE(eventually([&] { return program.heard("settings-closed", true); }, 5s));
    EXPECT_TRUE(eventually([&] { return !screen.viewable(settings); }, 5s)) << "hidden by the island page, or within 700 ms without it";
    EXPECT_TRUE(program.heard("settings-visibility", false));
    // The island page hides the settings as soon as it is back, which can be before
    // the glass thread has shown the island's glass again; the page keeps it
    // and goes on sending its open island's shape, never the empty list.
    EXPECT_TRUE(eventually([&] { return program.called("island", "settings_hide"); }, 5s));
    EXPECT_TRUE(eventually([&] { return screen.viewable(glass); }));
    EXPECT_TRUE(eventually([&] {
        const auto lists = program.glass_lists();
        return !lists.empty() && lists.back().is_array() && lists.back().size() == 1;
    }, 5s)) << core::Json(program.glass_lists()).dump();
    EXPECT_TRUE(XGetWindowAttributes(screen.d(), settings, &a)) << "the window lives on";
    EXPECT_EQ(::kill(program.pid(), 0), 0) << "the program runs on";
}

// The island's glass frame grab in the real program: the first request of the
// card session has no frame yet and reads the screen directly, unlogged; then
// the card capture serves frames (B, G, R, A) and, once the screen rests, the
// one-byte reply.
TEST(GlassEndToEnd, TheGrabGoesThroughTheCardCaptureAfterItsFirstFrame) {
    Program program;
    Screen screen;
    ASSERT_NE(screen.d(), nullptr);
    ASSERT_TRUE(program.start()) << program.log();
    ASSERT_TRUE(eventually([&] { return screen.viewable(screen.named("Tovel")); }, 30s));
    auto u32 = [](const core::Json& b, std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i].get<std::uint32_t>();
        return v;
    };
    auto grab = [&](bool fresh) -> core::Json {
        auto answer = program.command("liquid_grab",
                                      {{"x", 0}, {"y", 0}, {"w", 3}, {"h", 2}, {"fresh", fresh}});
        EXPECT_TRUE(answer && answer->contains("ok"))
            << (answer ? answer->dump() : "no answer") << program.log();
        return answer && answer->contains("ok") ? (*answer)["ok"]["bytes"] : core::Json::array();
    };
    std::vector<std::uint32_t> flags;
    ASSERT_TRUE(eventually([&] {
        const core::Json bytes = grab(true);
        if (bytes.size() < 20u) return false;
        const std::uint32_t w = u32(bytes, 0), h = u32(bytes, 4);
        EXPECT_GE(w, 3u);
        EXPECT_GE(h, 2u);
        EXPECT_EQ(bytes.size(), 20u + std::size_t{w} * h * 4);
        for (std::size_t i = 23; i < bytes.size(); i += 4) EXPECT_EQ(bytes[i], 255) << i;
        flags.push_back(u32(bytes, 16));
        return flags.back() == 1u;
    }, 10s)) << program.log();
    // Nothing was logged for the first request's direct read.
    EXPECT_EQ(program.log().find("BitBlt instead of the graphics card"), std::string::npos)
        << program.log();
    // A still screen: the one-byte reply.
    EXPECT_TRUE(eventually([&] { return grab(false).size() == 1u; }, 10s));
    auto way = program.command("liquid_capture_way");
    ASSERT_TRUE(way && way->contains("ok")) << (way ? way->dump() : "no answer");
    EXPECT_EQ((*way)["ok"][0], "card");
    EXPECT_EQ((*way)["ok"][1], "");
    EXPECT_GT((*way)["ok"][2].get<double>(), 0);
    EXPECT_GE((*way)["ok"][3].get<std::uint64_t>(), 1u);
}

// The liquid look in the real program: the island's page has the shared-buffer
// receiver, so its glass takes the capture stream and never polls.
TEST(GlassEndToEnd, TheLiquidIslandTakesItsPicturesFromTheStream) {
    Program program("liquid");
    Screen screen;
    ASSERT_NE(screen.d(), nullptr);
    ASSERT_TRUE(program.start()) << program.log();
    ASSERT_TRUE(eventually([&] { return screen.viewable(screen.named("Tovel")); }, 30s));
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& args : program.args_of("island", "liquid_stream"))
                if (args.value("x", core::Json()).is_number()) return true;
            return false;
        },
        30s))
        << program.log();
    // Polling would have begun at once after a refusal; the page keeps to the stream.
    EXPECT_FALSE(eventually([&] { return program.called("island", "liquid_grab"); }, 3s));
    EXPECT_EQ(program.log().find("liquid glass: posting a picture failed"), std::string::npos)
        << program.log();
}

// The screenshot watch of the liquid glass in the real program: the keys and
// a snipping tool coming to the front bring the windows back into captures
// (the grab then answers one byte), and the end watcher takes them out again.
TEST(GlassEndToEnd, ScreenshotsBringTheWindowsBackIntoCaptures) {
    Program program("liquid");
    Screen screen;
    ASSERT_NE(screen.d(), nullptr);
    ASSERT_TRUE(program.start()) << program.log();
    ASSERT_TRUE(eventually([&] { return screen.viewable(screen.named("Tovel")); }, 30s));
    ASSERT_TRUE(eventually(
        [&] {
            const auto calls = program.args_of("island", "liquid_set_active");
            return !calls.empty() && calls.back() == core::Json{{"on", true}};
        },
        30s))
        << "the liquid style switches the glass on";

    auto text = [&](std::string command) -> std::string {
        auto answer = program.command(std::move(command));
        return answer && answer->contains("ok") && (*answer)["ok"].is_string()
                   ? (*answer)["ok"].get<std::string>()
                   : (answer ? answer->dump() : "no answer");
    };
    auto grab_size = [&]() -> std::size_t {
        auto answer = program.command("liquid_grab",
                                      {{"x", 0}, {"y", 0}, {"w", 3}, {"h", 2}, {"fresh", true}});
        return answer && answer->contains("ok") ? (*answer)["ok"]["bytes"].size() : 0;
    };
    const std::string rest =
        "before: out of captures; during the screenshot: in captures; after: out of captures";
    const std::string over = "screenshot over after ";
    EXPECT_EQ(text("liquid_shot_probe"), rest);
    ASSERT_TRUE(eventually([&] { return program.log_count(over) == 1; }, 10s)) << program.log();
    EXPECT_GT(grab_size(), 20u);

    struct Case {
        const char* keys;
        const char* reason;
        bool instant;
    } cases[] = {{"Print", "the key", false},
                 {"super+Print", "Win+PrintScreen", true},
                 {"super+shift+s", "the key", false}};
    int episodes = 1;
    for (const Case& c : cases) {
        const std::string coming =
            std::string("screenshot coming (") + c.reason + "), Tovel in captures";
        const int before = program.log_count(coming);
        ASSERT_TRUE(sh(std::string("xdotool key ") + c.keys));
        ASSERT_TRUE(eventually([&] { return program.log_count(coming) == before + 1; }, 10s))
            << c.keys << program.log();
        if (!c.instant) {
            // Meanwhile the grab takes no pictures and the island is in captures.
            EXPECT_EQ(grab_size(), 1u) << c.keys;
            if (episodes == 1) {
                // The probe's own trigger does nothing: it reads this screenshot.
                EXPECT_EQ(
                    text("liquid_shot_probe"),
                    "before: in captures; during the screenshot: in captures; after: in captures");
            }
            ASSERT_TRUE(sh("xdotool key Escape"));
        }
        ++episodes;
        ASSERT_TRUE(eventually([&] { return program.log_count(over) == episodes; }, 10s))
            << c.keys << program.log();
        EXPECT_GT(grab_size(), 20u) << c.keys;
    }
    EXPECT_EQ(program.log_count("Esc during a screenshot (injected true)"), 2) << program.log();
    // Super+S alone starts nothing.
    ASSERT_TRUE(sh("xdotool key super+s"));
    EXPECT_FALSE(eventually([&] { return program.log_count("screenshot coming") > episodes; }, 1s));

    // A snipping tool: another program whose executable is called flameshot
    // opens a window over the whole monitor.
    const fs::path tool = fs::path(TOVEL_EXE).parent_path() / "shot-e2e" / "flameshot";
    fs::create_directories(tool.parent_path());
    fs::copy_file(TITLED_WINDOW_EXE, tool, fs::copy_options::overwrite_existing);
    FILE* out =
        ::popen(("sh -c 'echo $$; exec " + tool.string() + " capture </dev/null'").c_str(), "r");
    ASSERT_NE(out, nullptr);
    long tool_pid = 0;
    unsigned long tool_window = 0;
    ASSERT_EQ(std::fscanf(out, "%ld %lu", &tool_pid, &tool_window), 2);
    const std::string id = std::to_string(tool_window);
    ASSERT_TRUE(sh("xdotool windowsize --sync " + id + " 100% 100% windowmove --sync " + id +
                   " 0 0 windowactivate --sync " + id));
    const std::string seen = "screenshot coming (the tool seen on screen), Tovel in captures";
    EXPECT_TRUE(eventually([&] { return program.log_count(seen) == 1; }, 10s)) << program.log();
    EXPECT_EQ(grab_size(), 1u);
    // It lasts while the tool is in front; gone, Esc ends it.
    ::kill(static_cast<pid_t>(tool_pid), SIGTERM);
    ::pclose(out);
    ASSERT_TRUE(
        eventually([&] { return !screen.viewable(static_cast<Window>(tool_window)); }, 10s));
    ASSERT_TRUE(sh("xdotool key Escape"));
    EXPECT_TRUE(eventually([&] { return program.log_count(over) == episodes + 1; }, 10s))
        << program.log();
    EXPECT_EQ(text("liquid_shot_probe"), rest);

    // The developers' other probes: the card path (a 64 × 64 frame), the
    // prototype window whose page the shipped pages do not hold, and the
    // island's monitor at a twelfth of its size.
    EXPECT_EQ(text("liquid_dup_probe"), "card ok: 16404 bytes");
    ASSERT_TRUE(program.command("liquid_proto_open"));
    EXPECT_TRUE(eventually(
        [&] {
            return program.log_count(
                       "liquid prototype window failed: the page dev/liquid-preview.html is not "
                       "among the assets") == 1;
        },
        5s))
        << program.log();
    EXPECT_EQ(screen.named("Tovel \u2014 Vidro L\u00edquido"), 0u);
    // A small scale: the hook's file of answers holds the bytes as JSON numbers.
    auto capture = program.command("liquid_capture", {{"scale", 12}});
    ASSERT_TRUE(capture && capture->contains("ok")) << (capture ? capture->dump() : "no answer");
    EXPECT_EQ((*capture)["ok"]["bytes"].size(), 8u + 160 * 90 * 4);
    EXPECT_EQ(::kill(program.pid(), 0), 0) << "the program runs on";
    std::error_code ec;
    fs::remove_all(tool.parent_path(), ec);
}

}  // namespace
}  // namespace tovel
