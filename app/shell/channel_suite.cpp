#include "shell/channel_suite.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_env.h"

namespace tovel::shell::test {

struct ChannelSuite::Held {
    std::mutex mutex;
    std::vector<core::Responder> responders;
    std::atomic<int> calls{0};
    std::vector<std::thread> workers;
    ~Held() {
        for (auto& t : workers) t.join();
    }
};

// Test commands: echo answers its arguments, fail rejects, late answers from
// a worker thread after `ms`, raw echoes its body and headers, hold keeps the
// responder; any other name is left unanswered.
void ChannelSuite::SetUp() {
    h = GetParam()();
    held = std::make_shared<Held>();
    if (!h) GTEST_SKIP() << "backend not available here (no display: run under scripts/with-display)";
    h->shell().set_dispatcher([held = held](core::Invocation inv, core::Responder respond) {
        ++held->calls;
        if (inv.command == "echo") return respond(inv.args);
        if (inv.command == "fail") return respond(std::unexpected("it failed: " + inv.args.value("why", std::string())));
        if (inv.command == "late") {
            std::lock_guard lock(held->mutex);
            held->workers.emplace_back([inv = std::move(inv), respond = std::move(respond)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(inv.args.value("ms", 0)));
                respond(inv.args.value("value", core::Json()));
            });
            return;
        }
        if (inv.command == "raw") {
            core::Json headers = core::Json::object();
            for (const auto& [k, v] : inv.headers)
                if (k == "name" || k == "tovel-wa") headers[k] = v;
            return respond(core::Json{{"size", inv.body.size()}, {"body", inv.body}, {"headers", headers}});
        }
        if (inv.command == "hold") {
            std::lock_guard lock(held->mutex);
            held->responders.push_back(std::move(respond));
            return;
        }
    });
}

void ChannelSuite::TearDown() {
    if (!held) return;
    {
        std::lock_guard lock(held->mutex);
        held->responders.clear();
    }
    h.reset();
    held.reset();
}

// Lets what the main thread already has queued run.
void on_main_wait(ChannelHarness& h) {
    h.on_main([] {});
}

TEST_P(ChannelSuite, ValueErrorAndLateAnswerReachThePage) {
    h->open_page("island");
    auto r = h->invoke_all("island", {{"echo", {{"a", 1}, {"text", "é \"q\""}}},
                                      {"fail", {{"why", "no disk"}}},
                                      {"late", {{"ms", 50}, {"value", "from a worker"}}}});
    ASSERT_EQ(r.size(), 3u);
    ASSERT_TRUE(r[0]) << r[0].error();
    EXPECT_EQ(*r[0], (core::Json{{"a", 1}, {"text", "é \"q\""}}));
    ASSERT_FALSE(r[1]);
    EXPECT_EQ(r[1].error(), "it failed: no disk");
    ASSERT_TRUE(r[2]) << r[2].error();
    EXPECT_EQ(*r[2], "from a worker");
}

TEST_P(ChannelSuite, TwentyCallsAnsweredOutOfOrderEachResolveTheirOwn) {
    h->open_page("island");
    std::vector<std::pair<std::string, core::Json>> calls;
    for (int i = 0; i < 20; ++i) calls.push_back({"late", {{"ms", (20 - i) * 8}, {"value", i}}});
    auto r = h->invoke_all("island", calls);
    ASSERT_EQ(r.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(r[i]) << r[i].error();
        EXPECT_EQ(*r[i], i);
    }
}

TEST_P(ChannelSuite, UnansweredCommandIsAnsweredByTheShell) {
    h->open_page("island");
    auto r = h->invoke_all("island", {{"no_such_command", core::Json::object()}});
    ASSERT_FALSE(r[0]);
    EXPECT_EQ(r[0].error(), "command no_such_command not found");
}

TEST_P(ChannelSuite, RawBodyArrivesWithItsHeaders) {
    h->open_page("island");
    const std::string bytes("PK\x03\x04\0 bytes", 11);
    auto r = h->invoke_raw("island", "raw", bytes, {{"name", "r%C3%A9sum%C3%A9.pdf"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["size"], 11);
    EXPECT_EQ((*r)["body"], bytes);
    EXPECT_EQ((*r)["headers"]["name"], "r%C3%A9sum%C3%A9.pdf");
    auto failed = h->invoke_raw("island", "fail", "x", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "it failed: ");
}

TEST_P(ChannelSuite, PagesOfAnotherOriginOrWithoutTheKeyAreRefused) {
    h->open_page("island");
    h->open_foreign_page("whatsapp");
    auto remote = h->invoke_with_key("whatsapp", "echo", h->shell().invoke_key());
    ASSERT_FALSE(remote);  // refused, or no channel at all
    auto guessed = h->invoke_with_key("island", "echo", "0123456789abcdef");
    ASSERT_FALSE(guessed);
    EXPECT_EQ(guessed.error(), "shell: invalid invoke key");
    EXPECT_EQ(held->calls.load(), 0);
}

TEST_P(ChannelSuite, PluginCommandsFollowThePolicy) {
    h->open_page("island");
    h->shell().set_plugin_policy([](std::string_view label, std::string_view ns, std::string_view cmd) {
        return label == "island" && ns == "event" && cmd == "emit_to";
    });
    h->shell().set_page_event_policy([](std::string_view from, std::string_view target, std::string_view event) {
        return from == "island" && target == "settings" && event == "ping";
    });
    h->open_page("settings");
    h->listen("settings", "ping", std::nullopt);
    h->listen("settings", "settings-enter", std::nullopt);
    auto r = h->invoke_all("island", {{"plugin:event|emit_to", {{"target", "settings"}, {"event", "ping"}, {"payload", 7}}},
                                      {"plugin:window|close", core::Json::object()},
                                      // Only the events the program's pages send each other.
                                      {"plugin:event|emit_to",
                                       {{"target", "settings"}, {"event", "settings-enter"}, {"payload", 1}}},
                                      {"plugin:event|emit_to", {{"target", "island"}, {"event", "ping"}}},
                                      {"plugin:event|emit", {{"event", "ping"}}}});
    ASSERT_TRUE(r[0]) << r[0].error();
    ASSERT_FALSE(r[1]);
    EXPECT_EQ(r[1].error(), "window.close not allowed on window island");
    ASSERT_FALSE(r[2]);
    EXPECT_EQ(r[2].error(), "event settings-enter from window island to window settings not allowed");
    ASSERT_FALSE(r[3]);
    ASSERT_FALSE(r[4]);
    EXPECT_EQ(r[4].error(), "event.emit not allowed on window island");
    EXPECT_EQ(h->events("settings", 1), (std::vector<PageEvent>{{"ping", 7}}));
    EXPECT_EQ(held->calls.load(), 0);
}

TEST_P(ChannelSuite, EventsFollowTheListenerRuleInOrder) {
    h->open_page("island");
    h->open_page("settings");
    h->listen("island", "tick", std::nullopt);
    h->listen("settings", "tick", std::nullopt);
    h->listen("settings", "tick", "island");
    h->listen("settings", "tick", "settings");
    ASSERT_TRUE(h->shell().emit_to("island", "tick", "to island"));
    ASSERT_TRUE(h->shell().emit("tick", core::Json{{"n", 1}}));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(h->shell().emit_to("island", "tick", i));

    auto island = h->events("island", 12);
    ASSERT_EQ(island.size(), 12u);
    EXPECT_EQ(island[0], (PageEvent{"tick", "to island"}));
    EXPECT_EQ(island[1], (PageEvent{"tick", core::Json{{"n", 1}}}));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(island[2 + i].payload, i);

    // settings: any + island-target for each island emit; all three for the emit to all.
    auto settings = h->events("settings", 2 + 3 + 20);
    ASSERT_EQ(settings.size(), 25u);
    EXPECT_EQ(settings[0].payload, "to island");
    EXPECT_EQ(settings[1].payload, "to island");
    for (int i = 2; i < 5; ++i) EXPECT_EQ(settings[i].payload, (core::Json{{"n", 1}}));
}

TEST_P(ChannelSuite, EmitToAMissingWindowStillReachesAnyTargetListeners) {
    h->open_page("settings");
    h->listen("settings", "tray", std::nullopt);
    h->listen("settings", "tray", "settings");
    ASSERT_TRUE(h->shell().emit_to("island", "tray", "open"));
    EXPECT_EQ(h->events("settings", 1), (std::vector<PageEvent>{{"tray", "open"}}));
}

TEST_P(ChannelSuite, BadEventNamesAreRefused) {
    h->open_page("island");
    for (const char* name : {"", "has space", "semi;colon", "quote\"", "dot.ted"}) {
        auto r = h->shell().emit(name, 1);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "invalid event name: only alphanumeric, '-', '/', ':' and '_' are allowed");
    }
    EXPECT_TRUE(h->shell().emit("a-b/c:d_e9", 1));
}

TEST_P(ChannelSuite, AFailingMainThreadTaskLeavesTheLoopRunning) {
    tovel::test::TempEnv env;
    ASSERT_TRUE(h->shell().run_on_main([] { throw std::runtime_error("a task's own fault"); }));
    ASSERT_TRUE(h->shell().run_on_main([] { throw 1; }));
    bool ran = false;
    h->on_main([&] { ran = true; });
    EXPECT_TRUE(ran);
    std::ifstream log(env.localappdata() / "br.haldenvoss.tovel" / "tovel.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("shell: a main-thread task failed: a task's own fault\n"), std::string::npos) << text;
}

TEST_P(ChannelSuite, AReloadedPageGetsNothingMeantForItsPreviousLoad) {
    h->open_page("island");
    auto first = h->invoke_all("island", {{"echo", 1}});
    ASSERT_TRUE(first[0]);
    // A call held over the reload, then answered.
    std::thread caller([&] { (void)h->invoke_all("island", {{"hold", core::Json::object()}}); });
    for (int i = 0; i < 500 && held->calls.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(held->calls.load(), 2);
    h->reload("island");
    {
        std::lock_guard lock(held->mutex);
        held->responders.front()(core::Json("stale"));
    }
    // An event emitted in the same main-thread turn as the reload.
    h->listen("island", "stale", std::nullopt);
    h->reload("island", [&] { (void)h->shell().emit_to("island", "stale", "old"); });
    h->listen("island", "stale", std::nullopt);
    ASSERT_TRUE(h->shell().emit_to("island", "stale", "new"));
    EXPECT_EQ(h->events("island", 1), (std::vector<PageEvent>{{"stale", "new"}}));
    auto after = h->invoke_all("island", {{"echo", 2}});
    ASSERT_TRUE(after[0]) << after[0].error();
    EXPECT_EQ(*after[0], 2);
    caller.join();
}

// What a remote window's channel and load reports give its handlers, in order.
struct RemoteSeen {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> messages;  // source, text
    std::vector<std::pair<bool, std::string>> loads;
    template <class F>
    bool wait(F ready) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), ready);
    }
};

WindowSpec remote_window(ChannelHarness& h, const std::shared_ptr<RemoteSeen>& seen) {
    WindowSpec spec;
    spec.label = "whatsapp";
    spec.kind = WindowKind::remote;
    spec.url = h.remote_page();
    spec.visible = false;
    spec.channel = RemoteChannel{h.remote_origin(), [seen](std::string_view source, std::string_view text) {
                                     std::lock_guard lock(seen->mutex);
                                     seen->messages.emplace_back(source, text);
                                     seen->cv.notify_all();
                                 }};
    spec.on_load_finished = [seen](bool ok, std::string_view url) {
        std::lock_guard lock(seen->mutex);
        seen->loads.emplace_back(ok, url);
        seen->cv.notify_all();
    };
    return spec;
}

TEST_P(ChannelSuite, ARemoteChannelPassesTextsOfItsOriginOnly) {
    auto seen = std::make_shared<RemoteSeen>();
    h->open_remote(remote_window(*h, seen));
    const std::string page = h->remote_page();
    const std::string big = "é \xF0\x9F\x99\x82 " + std::string(200'000, 'x');
    h->post_from_page("whatsapp", "tovelWa:{\"state\":\"hello\"}");
    h->post_from_page("whatsapp", 5);                                 // no text: dropped
    h->post_from_page("whatsapp", core::Json{{"text", "an object"}});  // no text: dropped
    h->post_from_page("whatsapp", big);
    ASSERT_TRUE(seen->wait([&] { return seen->messages.size() >= 2; }));
    // Another origin in the same window posts into nothing.
    h->go("whatsapp", "about:blank");
    h->post_from_page("whatsapp", "from about:blank");
    h->go("whatsapp", page);
    h->post_from_page("whatsapp", "back");
    ASSERT_TRUE(seen->wait([&] { return seen->messages.size() >= 3; }));
    h->go("whatsapp", h->unreachable_page());
    ASSERT_TRUE(seen->wait([&] { return seen->loads.size() >= 4; }));
    on_main_wait(*h);
    std::lock_guard lock(seen->mutex);
    using Message = std::pair<std::string, std::string>;
    EXPECT_EQ(seen->messages,
              (std::vector<Message>{{page, "tovelWa:{\"state\":\"hello\"}"}, {page, big}, {page, "back"}}));
    using Load = std::pair<bool, std::string>;
    EXPECT_EQ(seen->loads,
              (std::vector<Load>{{true, page}, {true, "about:blank"}, {true, page}, {false, h->unreachable_page()}}));
}

}  // namespace tovel::shell::test
