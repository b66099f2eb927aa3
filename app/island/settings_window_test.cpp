#include "island/settings_window.h"

#include <gtest/gtest.h>

#include <map>

#include "core/log.h"
#include "island/glass.h"
#include "platform/fake/backdrop.h"
#include "platform/fake/window_look.h"
#include "settings/store.h"
#include "shell/headless/headless_shell.h"
#include "support/temp_env.h"

namespace tovel::island {
namespace {

using namespace std::chrono_literals;
using platform::WindowAttribute;

// The delayed steps on a clock the test moves; due steps run on the main thread.
class ManualDelays : public Delays {
  public:
    explicit ManualDelays(shell::HeadlessShell& shell) : shell_(shell) {}
    void after(std::chrono::milliseconds delay, std::function<void()> step) override {
        std::lock_guard lock(mutex_);
        steps_.emplace(now_ + delay, std::move(step));
    }
    void advance(std::chrono::milliseconds by) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            now_ += by;
            while (!steps_.empty() && steps_.begin()->first <= now_) {
                due.push_back(std::move(steps_.begin()->second));
                steps_.erase(steps_.begin());
            }
        }
        for (auto& step : due) shell_.call(step);
    }

  private:
    shell::HeadlessShell& shell_;
    std::mutex mutex_;
    std::chrono::milliseconds now_{0};
    std::multimap<std::chrono::milliseconds, std::function<void()>> steps_;
};

// The island shown at (0, 0) on a 1920 × 1080 monitor, the settings window
// hidden, a page listening to the four events in the island window.
struct World {
    static constexpr const char* kEvents[] = {"settings-enter", "settings-visibility", "settings-opened",
                                              "settings-closed"};
    // `on_use`: the window is made by the first opening, not here.
    explicit World(std::string style = "neumorphism", bool on_use = false) {
        settings::Settings s = settings::default_settings();
        s.uiStyle = std::move(style);
        store = std::make_unique<settings::SettingsStore>(s);
        window = std::make_unique<SettingsWindow>(SettingsWindow::Parts{
            shell, shell, *store, glass, look, delays, [this] { return locked; }, [this] { return fallback; },
            [this] { return placed; }, on_use, [this] { ++made; }});
        shell.start();
        auto island = shell::page_window("island", "index.html");
        island.width = 1920, island.height = 1040;
        EXPECT_TRUE(shell.call([&] { return shell.create_window(island); }));
        if (!on_use) {
            EXPECT_TRUE(shell.call([&] { return shell.create_window(window->window_spec(true)); }));
        }
        for (const char* e : kEvents) shell.listen("island", e);
    }
    ~World() { shell.exit(0); }

    template <class F>
    auto run(F f) {
        return shell.call(f);
    }
    shell::WindowInfo info(std::string_view label) { return run([&] { return *shell.window_info(label); }); }
    bool shown(std::string_view label) { return info(label).visible; }
    std::vector<shell::ReceivedEvent> events(std::string_view name) {
        shell.call([] {});  // deliveries queued before this have run
        std::vector<shell::ReceivedEvent> out;
        for (auto& e : shell.received("island"))
            if (e.event == name) out.push_back(e);
        return out;
    }
    void open(const core::Json& from) {
        run([&] { window->open_settings_window(*read_island_box(from)); });
    }
    std::string log() { return tovel::test::read_file(core::local_dir() / "tovel.log"); }

    tovel::test::TempEnv env;
    shell::HeadlessShell shell;
    ManualDelays delays{shell};
    platform::fake::FakeBackdrops backdrops;
    Glass glass{backdrops};
    platform::fake::FakeWindowLook look;
    std::unique_ptr<settings::SettingsStore> store;
    bool locked = false, fallback = false;
    std::optional<std::pair<int, int>> placed;  // where the island's window was last placed
    int made = 0;
    std::unique_ptr<SettingsWindow> window;
};

const core::Json kBox = {{"x", 100}, {"y", 0}, {"w", 932}, {"h", 400}, {"glass", nullptr}, {"clear", true}};

TEST(SettingsWindowHandshake, TheCasesOfOpeningAndClosing) {
    struct Case {
        const char* what;
        std::function<void(World&)> check;
        std::string style = "neumorphism";
    };
    const Case cases[] = {
        {"opening while locked moves nothing and says so",
         [](World& w) {
             w.locked = true;
             const auto before = w.info("settings");
             w.open(kBox);
             EXPECT_EQ(w.info("settings").x, before.x);
             EXPECT_EQ(w.info("settings").width, before.width);
             EXPECT_TRUE(w.events("settings-enter").empty());
             EXPECT_NE(w.log().find("settings refused: Tovel is locked"), std::string::npos);
         }},
        {"no box: centred on the island's monitor, 8 px below its top, 920 x 660",
         [](World& w) {
             w.open(nullptr);
             auto s = w.info("settings");
             EXPECT_EQ(std::tie(s.x, s.y, s.width, s.height), std::make_tuple(500, 8, 920, 660));
             EXPECT_TRUE(s.always_on_top);
             EXPECT_TRUE(w.shell.switches("settings")->skip_taskbar);
             EXPECT_FALSE(s.visible) << "placed, still hidden";
         }},
        {"no box on a small screen: at most its width less 32 and its height less 64",
         [](World& w) {
             w.shell.set_monitors({shell::Monitor{"SMALL", 0, 0, 800, 600, 0, 0, 800, 560, 1, true}});
             w.open(nullptr);
             auto s = w.info("settings");
             EXPECT_EQ(std::tie(s.x, s.y, s.width, s.height), std::make_tuple(16, 8, 768, 536));
         }},
        {"the box is measured from where the island's window was last placed, before it has moved there",
         [](World& w) {
             w.placed = std::pair{800, 0};
             w.open(kBox);
             auto s = w.info("settings");
             EXPECT_EQ(std::tie(s.x, s.y, s.width, s.height), std::make_tuple(900, 0, 932, 400));
         }},
        {"a box whose glass is null and clear true: settings-enter says clear false",
         [](World& w) {
             w.open(kBox);
             auto s = w.info("settings");
             EXPECT_EQ(std::tie(s.x, s.y, s.width, s.height), std::make_tuple(100, 0, 932, 400));
             auto enter = w.events("settings-enter");
             ASSERT_EQ(enter.size(), 1u);
             EXPECT_EQ(enter[0].payload, (core::Json{{"x", 0.0}, {"y", 0.0}, {"w", 932.0}, {"h", 400.0}, {"clear", false}}));
             core::Json with_glass = kBox;
             with_glass["glass"] = {{"x", 0}, {"y", 0}, {"w", 932}, {"h", 400}, {"radii", {0, 0, 24, 24}}};
             w.run([&] { w.shell.set_position("settings", 0, 0); });
             w.open(with_glass);
             EXPECT_EQ(w.events("settings-enter").back().payload["clear"], true);
         }},
        {"a maximized window keeps its size and place, and its glass has square corners",
         [](World& w) {
             w.run([&] { (void)w.shell.toggle_maximize("settings"); });
             const auto before = w.info("settings");
             w.open(kBox);
             EXPECT_EQ(w.info("settings").x, before.x);
             EXPECT_EQ(w.info("settings").width, before.width);
             w.run([&] { w.window->show_settings_window(); });
             ASSERT_TRUE(w.backdrops.wait_idle(kSettingsGlassSlot, 5s));
             auto r = w.backdrops.record(kSettingsGlassSlot);
             ASSERT_TRUE(r);
             ASSERT_EQ(r->visuals.size(), 1u);
             EXPECT_EQ(r->visuals[0].clip_radius, 0.f);
         },
         "glass"},
        {"settings_show then settings_painted: unseen until painted, the island hides once, "
         "the 700 ms step does nothing",
         [](World& w) {
             w.open(kBox);
             w.run([&] { w.window->show_settings_window(); });
             EXPECT_TRUE(w.shown("settings"));
             EXPECT_TRUE(w.info("settings").veiled) << "no empty frame before the page has drawn";
             EXPECT_TRUE(w.shown("island"));
             EXPECT_EQ(w.events("settings-visibility").front().payload, true);
             EXPECT_EQ(w.events("settings-opened").size(), 1u);
             w.delays.advance(300ms);
             w.run([&] { w.window->settings_painted(); });
             EXPECT_FALSE(w.info("settings").veiled);
             EXPECT_FALSE(w.shown("island"));
             w.run([&] { (void)w.shell.show("island"); });
             w.delays.advance(700ms);
             EXPECT_TRUE(w.shown("island")) << "the painted step cancelled the fallback";
             EXPECT_EQ(w.log().find("didn't ask to be shown"), std::string::npos);
         }},
        {"opening within 700 ms of a close only brings the window forward; the close's hide still comes",
         [](World& w) {
             w.open(kBox);
             w.run([&] { w.window->show_settings_window(); });
             w.run([&] { w.window->settings_painted(); });
             w.run([&] { (void)w.shell.minimize("settings"); });
             w.run([&] { w.window->close_settings(); });
             EXPECT_TRUE(w.shown("island"));
             w.delays.advance(300ms);
             const auto enters = w.events("settings-enter").size();
             w.open(kBox);
             EXPECT_EQ(w.events("settings-enter").size(), enters) << "no new opening";
             EXPECT_FALSE(w.info("settings").minimized);
             EXPECT_TRUE(w.info("settings").focused);
             w.delays.advance(400ms);
             EXPECT_FALSE(w.shown("settings"));
             EXPECT_EQ(w.events("settings-visibility").back().payload, false);
         }},
        {"settings_back while hidden: the island shows, settings-closed is false, the window hides at once",
         [](World& w) {
             w.run([&] { (void)w.shell.hide("island"); });
             w.run([&] { w.window->close_settings(); });
             EXPECT_TRUE(w.shown("island"));
             EXPECT_EQ(w.events("settings-closed").back().payload, false);
             EXPECT_FALSE(w.shown("settings"));
             EXPECT_EQ(w.events("settings-visibility").back().payload, false);
         }},
        {"settings_glass false removes the backdrop; moving and resizing leave it off until true",
         [](World& w) {
             w.open(kBox);
             w.run([&] { w.window->show_settings_window(); });
             ASSERT_TRUE(w.backdrops.wait_idle(kSettingsGlassSlot, 5s));
             ASSERT_TRUE(w.backdrops.record(kSettingsGlassSlot)->shown);
             w.run([&] { w.window->settings_glass(false); });
             ASSERT_TRUE(w.backdrops.wait_idle(kSettingsGlassSlot, 5s));
             EXPECT_FALSE(w.backdrops.record(kSettingsGlassSlot)->shown);
             w.run([&] { w.window->on_window_event({shell::WindowEventKind::moved, 10, 10, 932, 400}); });
             w.run([&] { w.window->on_window_event({shell::WindowEventKind::resized, 10, 10, 900, 400}); });
             ASSERT_TRUE(w.backdrops.wait_idle(kSettingsGlassSlot, 5s));
             EXPECT_FALSE(w.backdrops.record(kSettingsGlassSlot)->shown);
             w.run([&] { w.window->settings_glass(true); });
             ASSERT_TRUE(w.backdrops.wait_idle(kSettingsGlassSlot, 5s));
             EXPECT_TRUE(w.backdrops.record(kSettingsGlassSlot)->shown);
             w.run([&] { (void)w.shell.set_position("settings", 40, 40); });
             w.run([&] { w.window->on_window_event({shell::WindowEventKind::moved, 40, 40, 932, 400}); });
             ASSERT_TRUE(w.backdrops.wait_idle(kSettingsGlassSlot, 5s));
             EXPECT_EQ(w.backdrops.record(kSettingsGlassSlot)->x, 40) << "the backdrop follows the window";
         },
         "glass"},
        {"settings_back before the page asked to be shown leaves the window hidden",
         [](World& w) {
             w.open(kBox);
             w.run([&] { w.window->close_settings(); });
             w.delays.advance(700ms);
             EXPECT_FALSE(w.shown("settings"));
             EXPECT_TRUE(w.events("settings-opened").empty());
         }},
        {"a page that never asks to be shown: the window shows after 700 ms and the log says so",
         [](World& w) {
             w.open(kBox);
             w.delays.advance(699ms);
             EXPECT_FALSE(w.shown("settings"));
             w.delays.advance(1ms);
             EXPECT_TRUE(w.shown("settings"));
             EXPECT_NE(w.log().find("settings: the page didn't ask to be shown; showing it"), std::string::npos);
             w.delays.advance(700ms);
             EXPECT_FALSE(w.shown("island")) << "and the island hides 700 ms after that";
             EXPECT_FALSE(w.info("settings").veiled) << "the window is seen then, drawn or not";
         }},
        {"a close request (Alt+F4) keeps the window and closes the settings, putting the island's glass back",
         [](World& w) {
             core::Json with_glass = kBox;
             with_glass["glass"] = {{"x", 100}, {"y", 0}, {"w", 932}, {"h", 400}, {"radii", {0, 0, 24, 24}}};
             w.open(with_glass);
             w.run([&] { w.window->show_settings_window(); });
             w.run([&] { w.window->settings_painted(); });
             w.run([&] { w.window->on_window_event({shell::WindowEventKind::close_requested}); });
             EXPECT_TRUE(w.shell.has_window("settings"));
             EXPECT_TRUE(w.shown("island"));
             EXPECT_EQ(w.events("settings-closed").back().payload, true);
             ASSERT_TRUE(w.backdrops.wait_idle(kIslandGlassSlot, 5s));
             auto island_glass = w.backdrops.record(kIslandGlassSlot);
             ASSERT_TRUE(island_glass);
             EXPECT_TRUE(island_glass->shown);
             EXPECT_EQ(island_glass->visuals[0].transform[12], 100.f);
             w.run([&] { w.window->settings_hide(); });
             EXPECT_FALSE(w.shown("settings"));
             w.delays.advance(700ms);
             EXPECT_FALSE(w.shown("settings"));
         },
         "glass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w(c.style);
        c.check(w);
    }
}

TEST(SettingsWindowMadeOnUse, NoWindowUntilTheFirstOpeningWhichMakesItOnceAndOpensAsUsual) {
    World w("neumorphism", true);
    EXPECT_FALSE(w.shell.has_window("settings"));
    w.run([&] { w.window->close_settings(); });  // going back first makes nothing
    w.run([&] { w.window->settings_glass(true); });
    EXPECT_FALSE(w.shell.has_window("settings"));
    w.locked = true;
    w.open(kBox);
    EXPECT_FALSE(w.shell.has_window("settings")) << "a refused opening makes nothing";
    w.locked = false;
    w.open(kBox);
    ASSERT_TRUE(w.shell.has_window("settings"));
    EXPECT_EQ(w.made, 1);
    const auto s = w.info("settings");
    EXPECT_EQ(std::tie(s.x, s.y, s.width, s.height), std::make_tuple(100, 0, 932, 400));
    EXPECT_EQ(w.shell.window_spec("settings")->title, "Configura\u00e7\u00f5es \u2014 Tovel");
    EXPECT_TRUE(w.events("settings-enter").empty()) << "loaded is not listening yet: the opening waits for its boot";
    w.run([&] { w.window->page_booted(); });
    ASSERT_EQ(w.events("settings-enter").size(), 1u) << "its page listens, so it hears the opening";
    w.run([&] { w.window->show_settings_window(); });
    w.run([&] { w.window->settings_painted(); });
    EXPECT_FALSE(w.shown("island"));
    w.run([&] { w.window->close_settings(); });
    w.run([&] { w.window->settings_hide(); });
    w.open(nullptr);
    EXPECT_EQ(w.made, 1) << "made once";
    EXPECT_EQ(w.events("settings-enter").size(), 2u);
}

TEST(SettingsWindowMadeOnUse, APageThatNeverBootsIsOpenedWithoutItAfterTheLoadBound) {
    World w("neumorphism", true);
    w.open(kBox);
    ASSERT_TRUE(w.shell.has_window("settings"));
    w.delays.advance(4900ms);
    EXPECT_TRUE(w.events("settings-enter").empty());
    w.delays.advance(100ms);
    EXPECT_EQ(w.events("settings-enter").size(), 1u);
    w.run([&] { w.window->page_booted(); });
    EXPECT_EQ(w.events("settings-enter").size(), 1u) << "a late boot says nothing again";
    w.delays.advance(700ms);
    EXPECT_TRUE(w.shown("settings")) << "the page did not ask, so it is shown for it";
}

TEST(SettingsWindowLook, ColoursFollowTheTheme) {
    struct Case {
        const char* theme;
        const char* base;
        SettingsLook look;
    };
    const Case cases[] = {
        {"light", "#000000", {0xF5F3F2, 0x1B1716, false}},
        {"dark", "#FFFFFF", {0x151515, 0xF2F2F2, true}},
        {"claude", "#FFFFFF", {0xFFFFFF, 0x0B132A, false}},    // luminance 255
        {"claude", " #102030 ", {0x302010, 0x0B132A, true}},   // luminance about 30
        {"claude", "blue", {0x5075E7, 0x0B132A, false}},       // the fallback, luminance about 139
        {"claude", "#12345", {0x5075E7, 0x0B132A, false}},
        {"claude", "#a0B0c0", {0xC0B0A0, 0x0B132A, false}},
    };
    for (const Case& c : cases) {
        settings::Settings s = settings::default_settings();
        s.theme = c.theme;
        s.customTheme.base = c.base;
        EXPECT_EQ(settings_look(s), c.look) << c.theme << " " << c.base;
    }
    EXPECT_FALSE(parse_hex_colour("#1234567"));
    EXPECT_FALSE(parse_hex_colour("102030"));
}

TEST(SettingsWindowLook, TheFrameIsStyledAndEndsWithoutABorderLine) {
    World w("glass");
    w.run([&] { w.window->style_settings_window(w.store->snapshot()); });
    const platform::WindowHandle handle = w.info("settings").native_handle;
    using platform::LookCall;
    auto attr = [&](WindowAttribute a, std::uint32_t v) { return LookCall{handle, std::uint32_t(a), v, {}}; };
    const std::vector<LookCall> expected = {
        attr(WindowAttribute::dark_mode, 0),          attr(WindowAttribute::caption_colour, 0x5075E7),
        attr(WindowAttribute::text_colour, 0x0B132A), attr(WindowAttribute::border_colour, 0x5075E7),
        attr(WindowAttribute::corner_preference, 2),  attr(WindowAttribute::border_colour, 0xFFFFFFFE),
    };
    EXPECT_EQ(w.look.calls(), expected) << "hidden: no accent and no glass";
    EXPECT_FALSE(w.shell.switches("settings")->shadow);
    EXPECT_FALSE(w.backdrops.record(kSettingsGlassSlot));

    w.look.clear();
    w.run([&] { (void)w.shell.show("settings"); });
    w.run([&] { w.window->style_settings_window(w.store->snapshot()); });
    auto calls = w.look.calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls.back().attribute, platform::kAccentPolicyAttribute);
    EXPECT_EQ(calls.back().accent, (platform::AccentPolicy{0, 0, 0x01000000, 0}));
    ASSERT_TRUE(w.backdrops.wait_idle(kSettingsGlassSlot, 5s));
    auto r = w.backdrops.record(kSettingsGlassSlot);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->visuals[0].clip_radius, 14.f);
    EXPECT_EQ(r->visuals[0].transform[13], -14.f) << "dock at the top: square top corners push the box up";
}

TEST(SettingsWindowLook, TheLiquidStyleGetsTheNativeGlassOnlyInFallback) {
    World w("liquid");
    w.run([&] { (void)w.shell.show("settings"); });
    w.run([&] { w.window->style_settings_window(w.store->snapshot()); });
    EXPECT_FALSE(w.backdrops.record(kSettingsGlassSlot).has_value() &&
                 w.backdrops.record(kSettingsGlassSlot)->shown);
    w.fallback = true;
    w.run([&] { w.window->style_settings_window(w.store->snapshot()); });
    ASSERT_TRUE(w.backdrops.wait_idle(kSettingsGlassSlot, 5s));
    EXPECT_TRUE(w.backdrops.record(kSettingsGlassSlot)->shown);
}

TEST(SettingsWindowCommands, ArgumentsAreReadOrRefusedWithTheChannelsError) {
    World w;
    auto rows = command_rows(*w.window);
    auto call = [&](std::string_view name, core::Json args) {
        core::Invocation inv;
        inv.command = std::string(name);
        inv.args = std::move(args);
        for (auto& row : rows)
            if (row.name == name)
                return w.run([&] {
                    core::Reply reply;
                    row.handler(inv, [&](core::Reply r) { reply = std::move(r); });
                    return reply;
                });
        return core::Reply(std::unexpected(std::string("no row")));
    };
    EXPECT_EQ(rows.size(), 6u);
    auto bad = call("open_settings_window", {{"from", {{"x", 1}, {"y", 2}, {"w", 3}}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid args `from` for command `open_settings_window`: missing field `h`");
    EXPECT_FALSE(call("settings_glass", core::Json::object()));
    EXPECT_EQ(*call("open_settings_window", {{"from", {100, 0, 932, 400}}}), nullptr);
    EXPECT_EQ(w.info("settings").x, 100);
    EXPECT_EQ(*call("settings_back", core::Json::object()), nullptr);
    const auto box = read_island_box(core::Json::array({1, 2, 3, 4, core::Json::array({0, 0, 3, 4, {1, 1, 1, 1}}), true}));
    ASSERT_TRUE(box && *box);
    EXPECT_TRUE((*box)->clear);
    EXPECT_TRUE((*box)->glass);
    EXPECT_FALSE(read_island_box(core::Json::array({1, 2, 3})));
}

}  // namespace
}  // namespace tovel::island
