// The hook installer's settings file as the coding agent reads it: a JSON
// document whose every command, run through a shell as the agent runs it,
// starts the deployed tovel-hook, which answers at once while no tovel runs.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "agent/deploy.h"
#include "agent/hook_install.h"
#include "hook/child_process.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;  // the agent's reader: no order, no project rules

const fs::path kHook = TOVEL_HOOK_EXE;

// The event the agent would send with each command line.
std::string event_for(const std::string& command) {
    if (command.ends_with("--statusline"))
        return R"({"session_id":"s1","model":{"display_name":"Opus"},"rate_limits":{}})";
    const std::string name = command.substr(command.rfind(' ') + 1);
    Json e = {{"hook_event_name", name}, {"session_id", "s1"}, {"cwd", "/home/me/proj"}};
    if (name == "PreToolUse") e["tool_name"] = "AskUserQuestion";
    if (name == "PermissionRequest") e["tool_name"] = "Bash";
    return e.dump();
}

TEST(BridgeEndToEnd, TheWrittenSettingsRunAsTheAgentRunsThem) {
    test::TempEnv env;
    // A local data folder whose path needs quoting in a shell.
    test::ScopedEnv local("LOCALAPPDATA", (env.root() / "Local Data \"quoted\" $HOME").string());
    // No tovel listens: the test's pipe folder is its own.

    deploy::deploy_hook_program({std::nullopt, kHook.parent_path()});
    const fs::path deployed = hook_install::hook_exe_path();
    ASSERT_TRUE(fs::exists(deployed));
    EXPECT_NE(fs::status(deployed).permissions() & fs::perms::owner_exec, fs::perms::none);

    test::FakeHost host;
    settings::SettingsStore store(settings::default_settings());
    auto rows = hook_install::command_rows(store, host);
    auto preview = test::invoke(rows, "hooks_preview", {{"install", true}});
    ASSERT_TRUE(preview) << preview.error();
    auto applied = test::invoke(rows, "hooks_apply",
                                {{"install", true}, {"fingerprint", (*preview)["fingerprint"]}});
    ASSERT_TRUE(applied) << applied.error();

    const Json settings = Json::parse(test::read_file(hook_install::agent_settings_path()));
    ASSERT_TRUE(settings.is_object());
    std::vector<std::string> commands;
    std::set<std::string> events;
    for (const auto& [event, groups] : settings.at("hooks").items()) {
        events.insert(event);
        ASSERT_TRUE(groups.is_array()) << event;
        for (const Json& group : groups) {
            for (const auto& [key, value] : group.items())
                EXPECT_TRUE(key == "matcher" || key == "hooks") << key;
            EXPECT_TRUE(!group.contains("matcher") || group["matcher"].is_string());
            ASSERT_TRUE(group.at("hooks").is_array());
            for (const Json& entry : group["hooks"]) {
                EXPECT_EQ(entry.size(), 3u);
                EXPECT_EQ(entry.at("type"), "command");
                EXPECT_TRUE(entry.at("timeout").is_number_unsigned());
                commands.push_back(entry.at("command").get<std::string>());
            }
        }
    }
    EXPECT_EQ(events.size(), 12u);
    const Json& line = settings.at("statusLine");
    EXPECT_EQ(line, (Json{{"type", "command"}, {"command", line.at("command")}, {"padding", 0}}));
    commands.push_back(line["command"].get<std::string>());
    ASSERT_EQ(commands.size(), 15u);

    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        const auto r = hook::run_child("/bin/sh", {"-c", command}, event_for(command));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        // The hook gives up on the missing pipe instead of waiting for an answer.
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

}  // namespace
}  // namespace tovel
