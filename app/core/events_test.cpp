#include "core/events.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::core {
namespace {

TEST(EmitIsland, PayloadsArriveExactlyAtTheIsland) {
    test::FakeHost host;
    const std::string text = "say \"hi\" \\ back\nline two ✓ 日本語";
    ASSERT_TRUE(emit_island_text(host, "chat-delta", text));
    Json obj = Json::object();
    obj["zeta"] = 1;
    obj["alpha"] = {{"b", 2}, {"a", nullptr}};
    obj["mid"] = "x";
    ASSERT_TRUE(emit_island(host, "hook", obj));
    ASSERT_TRUE(emit_island(host, "plan-usage", Json::array({1.5, false})));

    const auto events = host.events();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e.label, "island");
    EXPECT_EQ(events[0].event, "chat-delta");
    EXPECT_EQ(events[0].payload, Json(text));
    EXPECT_EQ(events[1].payload.dump(), R"({"zeta":1,"alpha":{"b":2,"a":null},"mid":"x"})");
    EXPECT_EQ(events[2].payload.dump(), "[1.5,false]");
}

TEST(EmitIsland, ABadEventNameIsRefusedAndNothingSent) {
    test::FakeHost host;
    EXPECT_FALSE(emit_island_text(host, "wa message", "x"));
    EXPECT_FALSE(emit_island(host, "", nullptr));
    EXPECT_TRUE(host.events().empty());
}

TEST(FireShortcut, LogsTheActionBeforeSendingIt) {
    // Reads the log at the moment the event goes out.
    struct LogReadingHost : test::FakeHost {
        std::string log_at_emit;
        std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                 const Json& payload) override {
            log_at_emit = test::read_file(local_dir() / "tovel.log");
            return FakeHost::emit_to(label, event, payload);
        }
    };
    test::TempEnv env;
    LogReadingHost host;
    fire_shortcut(host, "openChat");
    EXPECT_EQ(host.log_at_emit.substr(19), " shortcut openChat\n");
    const auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "island");
    EXPECT_EQ(events[0].event, "shortcut");
    EXPECT_EQ(events[0].payload, Json("openChat"));
}

}  // namespace
}  // namespace tovel::core
