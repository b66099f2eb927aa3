#include "agent/held_events.h"

#include <gtest/gtest.h>

#include "agent/hooks.h"
#include "support/commands.h"
#include "support/fake_host.h"

namespace tovel::hooks {
namespace {

using core::Json;

Json hook(const std::string& name, std::string id = "") {
    Json p = {{"hook_event_name", name}};
    if (!id.empty()) p["request_id"] = id;
    return p;
}

TEST(HeldEvents, TheIslandsEventsWaitForThePageThenGoStraightThrough) {
    test::FakeHost host;
    HeldEvents held(host, 3);
    ASSERT_TRUE(held.emit_to("island", "hook", hook("SessionStart")));
    ASSERT_TRUE(held.emit_to("island", "claude-message", {{"sessionId", "s"}, {"text", "hi"}}));
    ASSERT_TRUE(held.emit_to("settings", "other", Json::object()));  // not the island's: sent
    // A request that ended before the page listened is left out with its end.
    ASSERT_TRUE(held.emit_to("island", "hook", hook("PermissionRequest", "1-0")));
    ASSERT_TRUE(held.emit_to("island", std::string(kEndedEvent),
                             {{"request_id", "1-0"}, {"reason", "timeout"}}));
    ASSERT_TRUE(held.emit_to("island", "hook", hook("UserPromptSubmit")));
    host.drain();
    ASSERT_EQ(host.events().size(), 1u);
    EXPECT_EQ(host.events()[0].event, "other");

    auto rows = held_event_rows(held);
    auto backlog = test::invoke(rows, "hook_backlog");
    ASSERT_TRUE(backlog);
    // Bounded at three: the oldest went.
    EXPECT_EQ(*backlog, Json::array({{{"event", "hook"}, {"payload", hook("UserPromptSubmit")}}}));

    ASSERT_TRUE(held.emit_to("island", "hook", hook("Stop")));
    host.drain();
    ASSERT_EQ(host.events().size(), 2u);
    EXPECT_EQ(host.events()[1].payload, hook("Stop"));
    EXPECT_EQ(*test::invoke(rows, "hook_backlog"), Json::array());
}

TEST(HeldEvents, InOrderWithinTheBound) {
    test::FakeHost host;
    HeldEvents held(host);
    for (const char* name : {"SessionStart", "UserPromptSubmit", "PreToolUse"})
        (void)held.emit_to("island", "hook", hook(name));
    Json names = Json::array();
    for (const auto& e : held.release()) names.push_back(e["payload"]["hook_event_name"]);
    EXPECT_EQ(names, Json::array({"SessionStart", "UserPromptSubmit", "PreToolUse"}));
}

}  // namespace
}  // namespace tovel::hooks
