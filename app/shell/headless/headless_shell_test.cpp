#include "shell/headless/headless_shell.h"

#include <gtest/gtest.h>

#include "shell/channel_suite.h"

namespace tovel::shell {
namespace {

using namespace std::chrono_literals;

}  // namespace
class HeadlessHarness : public test::ChannelHarness {
public:
    HeadlessHarness() { shell_.start(); }
    Shell& shell() override { return shell_; }
    void on_main(std::function<void()> f) override { shell_.call(std::move(f)); }
    void open_page(const std::string& label) override {
        auto r = shell_.call([&] { return shell_.create_window(page_window(label, "index.html")); });
        ASSERT_TRUE(r) << r.error();
    }
    void open_foreign_page(const std::string& label) override {
        auto r = shell_.call([&] {
            return shell_.create_window(page_window(label, "https://web.whatsapp.com/", WindowKind::remote));
        });
        ASSERT_TRUE(r) << r.error();
    }
    void reload(const std::string& label, std::function<void()> same_turn) override {
        shell_.call([&] {
            if (same_turn) same_turn();
            (void)shell_.reload(label);
        });
    }
    std::vector<core::Reply> invoke_all(const std::string& label,
                                        const std::vector<std::pair<std::string, core::Json>>& calls) override {
        std::vector<std::future<core::Reply>> futures;
        for (const auto& [cmd, args] : calls) futures.push_back(shell_.invoke(label, cmd, args));
        std::vector<core::Reply> out;
        for (auto& f : futures) out.push_back(settle(f));
        return out;
    }
    core::Reply invoke_raw(const std::string& label, const std::string& command, const std::string& body,
                           const std::vector<std::pair<std::string, std::string>>& headers) override {
        HeadlessShell::CallOptions options;
        options.body = body;
        options.headers = headers;
        auto f = shell_.invoke(label, command, core::Json::object(), options);
        return settle(f);
    }
    core::Reply invoke_with_key(const std::string& label, const std::string& command, const std::string& key) override {
        HeadlessShell::CallOptions options;
        options.key = key;
        auto f = shell_.invoke(label, command, core::Json::object(), options);
        return settle(f);
    }
    void listen(const std::string& label, const std::string& event, std::optional<std::string> target) override {
        shell_.listen(label, event, std::move(target));
    }
    std::vector<test::PageEvent> events(const std::string& label, size_t count) override {
        shell_.wait_received(label, count, 5s);
        shell_.call([] {});  // let deliveries already queued land
        std::vector<test::PageEvent> out;
        for (const auto& e : shell_.received(label)) out.push_back({e.event, e.payload});
        return out;
    }

    std::string remote_origin() override { return "https://remote.test"; }
    std::string remote_page() override { return "https://remote.test/page.html"; }
    std::string unreachable_page() override {
        shell_.set_unreachable("https://down.test/");
        return "https://down.test/page.html";
    }
    void open_remote(WindowSpec spec) override {
        auto r = shell_.call([&] { return shell_.create_window(std::move(spec)); });
        ASSERT_TRUE(r) << r.error();
    }
    void go(const std::string& label, const std::string& url) override {
        auto r = shell_.call([&] { return shell_.navigate(label, url); });
        ASSERT_TRUE(r) << r.error();
    }
    // Only a text reaches the channel; the relay drops any other detail.
    void post_from_page(const std::string& label, const core::Json& detail) override {
        if (detail.is_string()) (void)shell_.post_remote_message(label, detail.get<std::string>());
    }

    HeadlessShell shell_;

private:
    static core::Reply settle(std::future<core::Reply>& f) {
        if (f.wait_for(5s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
        try {
            return f.get();
        } catch (const std::future_error&) {
            return std::unexpected(std::string("no answer"));
        }
    }
};
namespace {


TEST(HeadlessShell, RecordsWindowsWithTheirAttributes) {
    HeadlessShell shell;
    shell.start();
    WindowSpec spec = page_window("settings", "settings.html");
    spec.title = "Configurações — Tovel";
    spec.width = 920;
    spec.height = 660;
    spec.visible = false;
    spec.center = true;
    ASSERT_TRUE(shell.call([&] { return shell.create_window(spec); }));
    auto again = shell.call([&] { return shell.create_window(spec); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "shell: a window labelled settings already exists");
    EXPECT_EQ(shell.create_window(spec).error(), kNotOnMain);

    auto info = shell.call([&] { return shell.window_info("settings"); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url, "tovel://localhost/settings.html");
    EXPECT_FALSE(info->visible);
    EXPECT_EQ(info->x, (1920 - 920) / 2);
    EXPECT_EQ(shell.window_spec("settings")->title, "Configurações — Tovel");

    ASSERT_TRUE(shell.call([&] { return shell.show("settings"); }));
    ASSERT_TRUE(shell.call([&] { return shell.set_ignore_cursor_events("settings", true); }));
    info = shell.call([&] { return shell.window_info("settings"); });
    EXPECT_TRUE(info->visible);
    EXPECT_TRUE(info->ignore_cursor_events);
    EXPECT_EQ(shell.call([&] { return shell.hide("nowhere"); }).error(), "shell: no window labelled nowhere");
    ASSERT_TRUE(shell.call([&] { return shell.close("settings"); }));
    EXPECT_FALSE(shell.has_window("settings"));
}

// Only the program's own pages share a web process, and only in the shared place.
TEST(HeadlessShell, OnlyOwnWindowsShareAnOwnWindowsWebProcess) {
    HeadlessShell shell;
    shell.start();
    WindowSpec apart = page_window("apart", "settings.html");
    apart.data_dir = "/tmp/apart";
    WindowSpec island = page_window("island", "index.html");
    island.veiled = true;
    for (WindowSpec host :
         {island, page_window("signin", "about:blank", WindowKind::remote), apart})
        ASSERT_TRUE(shell.call([&] { return shell.create_window(host); }));
    struct Case {
        const char* label;
        WindowKind kind;
        const char* host;
        const char* data_dir;
        bool made;
    } cases[] = {
        {"tovel", WindowKind::own, "island", "", true},
        {"a", WindowKind::own, "", "", true},
        {"b", WindowKind::remote, "island", "", false},
        {"c", WindowKind::own, "signin", "", false},
        {"d", WindowKind::own, "nowhere", "", false},
        {"e", WindowKind::own, "apart", "", false},
        {"f", WindowKind::own, "island", "/tmp/f", false},
    };
    for (const Case& c : cases) {
        WindowSpec spec = page_window(
            c.label, c.kind == WindowKind::own ? "tovel.html" : "https://example.com/", c.kind);
        spec.share_process_with = c.host;
        spec.data_dir = c.data_dir;
        auto made = shell.call([&] { return shell.create_window(spec); });
        EXPECT_EQ(made.has_value(), c.made) << c.label;
        if (!c.made) {
            EXPECT_EQ(made.error(), "shell: the window " + std::string(c.label) +
                                        " cannot share the web process of " + c.host);
        }
        EXPECT_EQ(shell.has_window(c.label), c.made) << c.label;
    }
    // A page in the island's process waits until the island is seen.
    auto url = [&](const char* label) {
        return shell.call([&] { return shell.window_info(label); })->url;
    };
    EXPECT_EQ(url("tovel"), "");
    EXPECT_EQ(url("a"), "tovel://localhost/tovel.html");
    ASSERT_TRUE(shell.call([&] { return shell.unveil("island"); }));
    EXPECT_EQ(url("tovel"), "tovel://localhost/tovel.html");
}

TEST(HeadlessShell, EventsToAWindowMadeOnUseWaitForItsPagesFirstCallInOrderAndBounded) {
    HeadlessShell shell;
    shell.start();
    shell.hold_events_for("settings");
    ASSERT_TRUE(shell.emit_to("settings", "settings-focus", "chat"));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(shell.emit_to("settings", "n", i));
    ASSERT_TRUE(shell.emit("to-all", true));  // only what is sent to the window waits
    bool loaded = false;
    WindowSpec spec = page_window("settings", "settings.html");
    spec.on_event = [&](const WindowEvent& e) { loaded = loaded || e.kind == WindowEventKind::loaded; };
    ASSERT_TRUE(shell.call([&] {
        auto made = shell.create_window(spec);
        for (const char* e : {"settings-focus", "n", "to-all"}) shell.listen("settings", e);
        return made;
    }));
    EXPECT_TRUE(loaded);
    shell.call([] {});
    EXPECT_TRUE(shell.received("settings").empty());  // loaded, but not known to listen
    (void)shell.invoke("settings", "boot").get();
    ASSERT_TRUE(shell.wait_received("settings", HeadlessShell::kHeldEvents, 5s));
    shell.call([] {});
    const auto got = shell.received("settings");
    ASSERT_EQ(got.size(), HeadlessShell::kHeldEvents);
    EXPECT_EQ(got.front().event, "settings-focus");
    EXPECT_EQ(got.front().payload, "chat");
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].payload, static_cast<int>(i - 1));
    // Once it has called, events go straight through.
    ASSERT_TRUE(shell.emit_to("settings", "n", 99));
    ASSERT_TRUE(shell.wait_received("settings", HeadlessShell::kHeldEvents + 1, 5s));
    EXPECT_EQ(shell.received("settings").back().payload, 99);
}

TEST(HeadlessShell, AnEventSentBetweenThePagesLoadAndItsSubscriptionReachesIt) {
    struct Case {
        const char* name;
        std::chrono::milliseconds bound;
        bool calls;  // the page calls once it listens
    };
    const Case cases[] = {
        {"held until the page's first call", HeadlessShell::kHeldEventsBound, true},
        {"a page that never calls hears it with the next event past the bound", 0ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessShell shell;
        shell.start();
        shell.hold_events_for("settings", c.bound);
        ASSERT_TRUE(shell.emit_to("settings", "early", 1));
        ASSERT_TRUE(shell.call([&] { return shell.create_window(page_window("settings", "settings.html")); }));
        // The load has ended; the page's script subscribes a moment later.
        if (c.calls) {
            ASSERT_TRUE(shell.emit_to("settings", "settings-enter", 2));
        }
        shell.call([&] {
            for (const char* e : {"early", "settings-enter"}) shell.listen("settings", e);
        });
        if (c.calls) {
            (void)shell.invoke("settings", "boot").get();
        } else {
            ASSERT_TRUE(shell.emit_to("settings", "settings-enter", 2));
        }
        ASSERT_TRUE(shell.wait_received("settings", 2, 5s));
        const auto got = shell.received("settings");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].event, "early");
        EXPECT_EQ(got[1].event, "settings-enter");
        EXPECT_EQ(got[1].payload, 2);
    }
}

TEST(HeadlessShell, RunOnMainFailsOnceTheLoopHasEnded) {
    HeadlessShell shell;
    std::vector<RunEvent> seen;
    shell.on_run_event([&](RunEvent e) { seen.push_back(e); });
    shell.start();
    EXPECT_TRUE(shell.run_on_main([] {}));
    shell.exit(3);
    EXPECT_EQ(shell.wait_exit(5s), 3);
    EXPECT_FALSE(shell.run_on_main([] {}));
    EXPECT_EQ(seen, (std::vector<RunEvent>{RunEvent::exit_requested, RunEvent::exit}));
}

TEST(HeadlessShell, SetupFailureEndsTheLoopWithCodeOne) {
    HeadlessShell shell;
    shell.start([](Shell&) -> std::expected<void, std::string> { return std::unexpected(std::string("tray failed")); });
    EXPECT_EQ(shell.wait_exit(5s), 1);
}

TEST(HeadlessShell, TrayMenusAreRecordedAndItemsReachTheHandler) {
    HeadlessShell shell;
    shell.start();
    std::vector<std::string> chosen;
    TraySpec tray{"tovel", "Tovel", {{"open", "Open Tovel"}, {"", ""}, {"quit", "Quit"}},
                  [&](const std::string& id) { chosen.push_back(id); }};
    ASSERT_TRUE(shell.call([&] { return shell.create_tray(tray); }));
    EXPECT_FALSE(shell.call([&] { return shell.create_tray(tray); }));
    ASSERT_TRUE(shell.call([&] { return shell.set_tray_menu("tovel", {{"unlock", "Unlock"}, {"quit", "Quit"}}); }));
    EXPECT_EQ(shell.tray_menu("tovel")->front().id, "unlock");
    EXPECT_TRUE(shell.call([&] { return shell.activate_tray_item("tovel", "unlock"); }));
    EXPECT_FALSE(shell.call([&] { return shell.activate_tray_item("tovel", "open"); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"unlock"});
}

TEST(HeadlessShell, HotkeysReportOnePressAndOneReleasePerHold) {
    HeadlessShell shell;
    shell.start();
    std::vector<std::pair<std::uint32_t, KeyState>> seen;
    shell.on_hotkey([&](const Hotkey& k, KeyState s) { seen.emplace_back(k.id(), s); });
    Hotkey chat = *parse_hotkey("Ctrl+Alt+Space");
    Hotkey taken = *parse_hotkey("Ctrl+Alt+T");
    shell.refuse_hotkey(taken);
    ASSERT_TRUE(shell.call([&] { return shell.register_hotkey(chat); }));
    EXPECT_EQ(shell.call([&] { return shell.register_hotkey(chat); }).error(), "shortcut already registered");
    EXPECT_EQ(shell.call([&] { return shell.register_hotkey(taken); }).error(),
              "the key combination is taken by another program");
    for (auto s : {KeyState::pressed, KeyState::pressed, KeyState::pressed, KeyState::released}) shell.press_hotkey(chat, s);
    shell.press_hotkey(taken, KeyState::pressed);
    shell.call([] {});
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, KeyState>>{{chat.id(), KeyState::pressed},
                                                                     {chat.id(), KeyState::released}}));
    ASSERT_TRUE(shell.call([&] { return shell.unregister_all_hotkeys(); }));
    EXPECT_TRUE(shell.registered_hotkeys().empty());
}

TEST(HeadlessShell, RestartReleasesFirstThenLaunchesTheSameCommandLine) {
    HeadlessShell shell({"tovel", "--flag"});
    shell.start();
    std::vector<std::string> order;
    shell.before_restart([&] { order.push_back("released"); });
    shell.call([&] { shell.restart(); });
    EXPECT_EQ(shell.wait_exit(5s), 0);
    EXPECT_EQ(order, std::vector<std::string>{"released"});
    EXPECT_EQ(shell.launches(), (std::vector<std::vector<std::string>>{{"tovel", "--flag"}}));
}

TEST(HeadlessShell, ManagedStatesKeepTheFirstOfEachType) {
    HeadlessShell shell;
    struct Registry {
        int n;
    };
    EXPECT_EQ(shell.state<Registry>(), nullptr);
    EXPECT_TRUE(shell.manage(std::make_shared<Registry>(Registry{1})));
    EXPECT_FALSE(shell.manage(std::make_shared<Registry>(Registry{2})));
    EXPECT_EQ(shell.state<Registry>()->n, 1);
}

TEST(HeadlessShell, LateAnswerAfterTheShellIsGoneIsDropped) {
    core::Responder kept;
    {
        HeadlessShell shell;
        shell.start();
        shell.set_dispatcher([&](core::Invocation, core::Responder r) { kept = std::move(r); });
        ASSERT_TRUE(shell.call([&] { return shell.create_window(page_window("island", "index.html")); }));
        auto f = shell.invoke("island", "slow");
        shell.call([] {});
    }
    kept(core::Json(1));  // must not touch the destroyed shell
}

}  // namespace
}  // namespace tovel::shell

namespace tovel::shell::test {
INSTANTIATE_TEST_SUITE_P(Headless, ChannelSuite,
                         ::testing::Values(HarnessFactory([] { return std::make_unique<HeadlessHarness>(); })));
}  // namespace tovel::shell::test
