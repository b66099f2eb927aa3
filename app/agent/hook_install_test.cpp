#include "agent/hook_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <tuple>

#include "core/text.h"
#include "hook/child_process.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::hook_install {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr const char* kConsent =
    "mcp__computer-use__request_access|mcp__computer-use__request_teach_access";

class EnglishScope {
  public:
    explicit EnglishScope(bool english) : old_(core::english_ui()) {
        core::set_english_ui(english);
    }
    ~EnglishScope() { core::set_english_ui(old_); }

  private:
    bool old_;
};

class HookInstaller : public ::testing::Test {
  protected:
    test::TempEnv env;
    test::FixedClock clock{{2026, 3, 7, 9, 5, 2}};
    EnglishScope english{true};
    test::FakeHost host;
    settings::SettingsStore store{settings::default_settings()};
    std::vector<core::CommandSpec> rows = command_rows(store, host);

    fs::path file() const { return agent_settings_path(); }
    void put(const std::string& bytes) const { test::write_file(file(), bytes); }
    Json on_disk() const { return Json::parse(test::read_file(file())); }

    core::Reply call(const std::string& name, Json args = Json::object()) {
        return test::invoke(rows, name, std::move(args));
    }
    core::Reply preview(bool install) { return call("hooks_preview", {{"install", install}}); }
    // A preview and the apply that follows it.
    core::Reply apply(bool install) {
        auto p = preview(install);
        if (!p) return p;
        return call("hooks_apply", {{"install", install}, {"fingerprint", (*p)["fingerprint"]}});
    }
    Json status() { return *call("hooks_status"); }
};

Json group(const char* command, const char* matcher = nullptr) {
    Json g = Json::object();
    if (matcher) g["matcher"] = matcher;
    g["hooks"] = Json::array({{{"type", "command"}, {"command", command}}});
    return g;
}

TEST_F(HookInstaller, InstallAndUninstallCases) {
    const Json foreign = group("my-guard --strict", "Bash");
    const Json foreign_line = {{"type", "command"}, {"command", "my-status-line"}};
    struct Case {
        const char* name;
        Json before;
        bool install;
        std::function<void(const Json& after)> check;
    } cases[] = {
        {"foreign groups stay first",
         {{"hooks", {{"PreToolUse", {foreign, group("other")}}}}},
         true,
         [&](const Json& after) {
             const Json& list = after["hooks"]["PreToolUse"];
             ASSERT_EQ(list.size(), 5u);
             EXPECT_EQ(list[0], foreign);
             EXPECT_EQ(list[1], group("other"));
             EXPECT_FALSE(list[2].contains("matcher"));
             EXPECT_EQ(list[2]["hooks"][0]["command"], hook_command("PreToolUse"));
             EXPECT_EQ(list[3]["matcher"], "AskUserQuestion");
             EXPECT_EQ(list[3]["hooks"][0]["command"], hook_command("--ask PreToolUse"));
             EXPECT_EQ(list[3]["hooks"][0]["timeout"], 130);
             EXPECT_EQ(list[4]["matcher"], kConsent);
             EXPECT_EQ(list[4]["hooks"][0]["timeout"], 120);
         }},
        {"the former product's groups count as own",
         {{"hooks",
           {{"Stop", {group("\"C:/Users/me/AppData/bramel-hook.exe\" Stop")}},
            {"Custom", {group("/opt/bramel-hook Custom"), foreign}}}},
          {"statusLine", {{"type", "command"}, {"command", "bramel-hook --statusline"}}}},
         true,
         [&](const Json& after) {
             ASSERT_EQ(after["hooks"]["Stop"].size(), 1u);
             EXPECT_EQ(after["hooks"]["Stop"][0]["hooks"][0]["command"], hook_command("Stop"));
             // Events an install does not write keep their groups.
             EXPECT_EQ(after["hooks"]["Custom"].size(), 2u);
             EXPECT_EQ(after["statusLine"]["command"], hook_command("--statusline"));
         }},
        {"uninstalling the former product's groups, also under other events",
         {{"hooks", {{"Custom", {group("/opt/bramel-hook Custom"), foreign}}}}},
         false,
         [&](const Json& after) {
             EXPECT_EQ(after, Json({{"hooks", {{"Custom", {foreign}}}}}));
         }},
        {"a foreign status line is not replaced",
         {{"statusLine", foreign_line}},
         true,
         [&](const Json& after) { EXPECT_EQ(after["statusLine"], foreign_line); }},
        {"a foreign status line is not removed",
         {{"statusLine", foreign_line}, {"hooks", {{"Stop", {group("x/tovel-hook Stop")}}}}},
         false,
         [&](const Json& after) {
             EXPECT_EQ(after, Json({{"statusLine", foreign_line}}));
         }},
        {"an event given as an object gets a list of the own groups",
         {{"hooks", {{"Stop", {{"not", "a list"}}}}}},
         true,
         [&](const Json& after) {
             ASSERT_TRUE(after["hooks"]["Stop"].is_array());
             EXPECT_EQ(after["hooks"]["Stop"].size(), 1u);
         }},
        {"hooks of another kind are replaced in place",
         {{"model", "m"}, {"hooks", "none"}, {"theme", "dark"}},
         true,
         [&](const Json& after) {
             auto it = after.begin();
             EXPECT_EQ((it++).key(), "model");
             EXPECT_EQ((it++).key(), "hooks");
             EXPECT_EQ((it++).key(), "theme");
             EXPECT_EQ((it++).key(), "statusLine");
             EXPECT_EQ(after["hooks"].size(), 12u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.before.dump(2));
        auto done = apply(c.install);
        ASSERT_TRUE(done) << done.error();
        c.check(on_disk());
    }
}

// The whole written table: the events in their order, each entry's members in
// theirs, the timeouts the agent gives the hook before it ends it (a
// permission request waits for the user), and the status-line entry.
TEST_F(HookInstaller, TheInstalledTableIsTheAgentsWholeHookSetup) {
    const std::pair<const char*, int> events[] = {
        {"SessionStart", 10},       {"SessionEnd", 10},   {"UserPromptSubmit", 10},
        {"PreToolUse", 10},         {"PostToolUse", 10},  {"PostToolUseFailure", 10},
        {"PermissionRequest", 120}, {"Notification", 10}, {"Stop", 10},
        {"StopFailure", 10},        {"SubagentStart", 10}, {"SubagentStop", 10},
    };
    auto entry = [](const std::string& args, int timeout) {
        Json e = Json::object();
        e["type"] = "command";
        e["command"] = hook_command(args);
        e["timeout"] = timeout;
        return e;
    };
    Json hooks = Json::object();
    for (const auto& [name, timeout] : events) {
        hooks[name] = Json::array({{{"hooks", Json::array({entry(name, timeout)})}}});
    }
    for (const auto& [matcher, args, timeout] :
         {std::tuple{"AskUserQuestion", "--ask PreToolUse", 130},
          std::tuple{kConsent, "--consent PreToolUse", 120}}) {
        Json g = Json::object();
        g["matcher"] = matcher;
        g["hooks"] = Json::array({entry(args, timeout)});
        hooks["PreToolUse"].push_back(g);
    }
    Json line = Json::object();
    line["type"] = "command";
    line["command"] = hook_command("--statusline");
    line["padding"] = 0;
    Json expected = Json::object();
    expected["hooks"] = hooks;
    expected["statusLine"] = line;

    ASSERT_TRUE(apply(true));
    EXPECT_EQ(test::read_file(file()), pretty_text(expected) + "\n");
    EXPECT_EQ(on_disk().dump(), expected.dump());
}

TEST_F(HookInstaller, ASecondInstallChangesNothingAndAReinstallMovesOwnGroupsLast) {
    put(R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"}]}]}})");
    ASSERT_TRUE(apply(true));
    EXPECT_EQ((*preview(true))["diff"], "No change.");

    Json after = on_disk();
    after["hooks"]["Stop"].push_back(group("later"));  // a foreign group after the own one
    put(after.dump());
    ASSERT_TRUE(apply(true));
    const Json again = on_disk();
    const Json& stop = again["hooks"]["Stop"];
    ASSERT_EQ(stop.size(), 3u);
    EXPECT_EQ(stop[1], group("later"));
    EXPECT_EQ(stop[2]["hooks"][0]["command"], hook_command("Stop"));
}

TEST_F(HookInstaller, StatusFollowsTheFile) {
    Json s = status();
    EXPECT_EQ(s.dump(), Json({{"installed", false},
                              {"askInstalled", false},
                              {"statusLineInstalled", false},
                              {"statusLineForeign", false},
                              {"settingsPath", file().string()},
                              {"hookPath", hook_exe_path().string()},
                              {"hookReady", false}})
                            .dump());
    ASSERT_TRUE(apply(true));
    test::write_file(hook_exe_path(), "program");
    s = status();
    for (const char* key : {"installed", "askInstalled", "statusLineInstalled", "hookReady"})
        EXPECT_TRUE(s[key].get<bool>()) << key;
    EXPECT_FALSE(s["statusLineForeign"].get<bool>());

    // Hooks of an older version: the plain groups only, and someone else's status line.
    Json older = on_disk();
    older["hooks"]["PreToolUse"].erase(older["hooks"]["PreToolUse"].size() - 1);
    older["statusLine"] = nullptr;
    put(older.dump());
    s = status();
    EXPECT_TRUE(s["installed"].get<bool>());
    EXPECT_FALSE(s["askInstalled"].get<bool>());
    EXPECT_FALSE(s["statusLineInstalled"].get<bool>());
    EXPECT_TRUE(s["statusLineForeign"].get<bool>());

    put("{ damaged");
    EXPECT_FALSE(status()["installed"].get<bool>());
}

TEST_F(HookInstaller, AnUninstallThatEmptiesHooksMovesTheLastMemberIntoItsPlace) {
    put(R"({"model":"m","hooks":{"Stop":[{"hooks":[{"type":"command","command":"/x/tovel-hook Stop"}]}]},"env":{"A":1},"theme":"dark"})");
    ASSERT_TRUE(apply(false));
    EXPECT_EQ(
        test::read_file(file()),
        "{\n  \"model\": \"m\",\n  \"theme\": \"dark\",\n  \"env\": {\n    \"A\": 1\n  }\n}\n");
}

TEST_F(HookInstaller, WritesTwoSpacesWithoutAByteOrderMarkAndKeepsValues) {
    put("\xEF\xBB\xBF{\n    \"a\": [],\n    \"b\": {},\n    \"n\": 1.5,\n    \"big\": "
        "18446744073709551615,\n    \"s\": \"\\u00e9\\n\"\n}");
    auto p = preview(true);
    ASSERT_TRUE(p) << p.error();
    // The diff compares pretty texts: the old indentation does not show, only
    // the last member that gets a comma.
    const std::string diff = (*p)["diff"];
    EXPECT_TRUE(
        diff.starts_with("  \u2026\n    \"b\": {},\n    \"n\": 1.5,\n"
                         "    \"big\": 18446744073709551615,\n"
                         "-   \"s\": \"é\\n\"\n+   \"s\": \"é\\n\",\n+   \"hooks\": {\n"))
        << diff;
    ASSERT_TRUE(call("hooks_apply", {{"install", true}, {"fingerprint", (*p)["fingerprint"]}}));
    const std::string text = test::read_file(file());
    EXPECT_TRUE(
        text.starts_with("{\n  \"a\": [],\n  \"b\": {},\n  \"n\": 1.5,\n  \"big\": "
                         "18446744073709551615,\n  \"s\": \"é\\n\",\n  \"hooks\": {\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\"padding\": 0\n  }\n}\n"));
}

TEST_F(HookInstaller, RefusedFiles) {
    struct Case {
        const char* bytes;
        std::string starts, ends;
    } cases[] = {
        {"{ \"hooks\": ", file().string() + " isn't valid JSON (",
         "). Fix or move it, then try again — Tovel won't overwrite it."},
        {"[1, 2]", file().string() + " isn't a JSON object — Tovel won't touch it.", ""},
        {"\"text\"", file().string() + " isn't a JSON object — Tovel won't touch it.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        put(c.bytes);
        for (bool install : {true, false}) {
            auto p = preview(install);
            ASSERT_FALSE(p);
            EXPECT_TRUE(p.error().starts_with(c.starts)) << p.error();
            EXPECT_TRUE(p.error().ends_with(c.ends)) << p.error();
            auto a = call("hooks_apply",
                          {{"install", install}, {"fingerprint", file_fingerprint(file())}});
            ASSERT_FALSE(a);
            EXPECT_EQ(a.error(), p.error());
        }
        EXPECT_EQ(test::read_file(file()), c.bytes);
        EXPECT_EQ(test::list_dir(file().parent_path()), std::vector<std::string>{"settings.json"});
    }
    EXPECT_TRUE(host.events().empty());
}

TEST_F(HookInstaller, AnUnreadableFileIsRefusedButReadsAsEmptyForTheStatus) {
    namespace files = platform::files;
    put(R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"/x/tovel-hook Stop"}]}]}})");
    files::inject_fault_for_test(
        {files::Op::read, "settings.json", std::make_error_code(std::errc::permission_denied)});
    auto p = preview(true);
    EXPECT_FALSE(status()["installed"].get<bool>());
    {
        EnglishScope portuguese(false);
        EXPECT_EQ(preview(false).error(),
                  "Não foi possível ler " + file().string() + ": Permission denied (os error 13)");
    }
    files::clear_faults_for_test();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "Can't read " + file().string() + ": Permission denied (os error 13)");
}

TEST_F(HookInstaller, MessagesFollowTheInterfaceLanguage) {
    EnglishScope portuguese(false);
    put("{");
    auto p = preview(true);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().ends_with(
        "). Corrija ou mova o arquivo e tente de novo — o Tovel não vai sobrescrevê-lo."));
    put("{}");
    auto a = call("hooks_apply", {{"install", true}, {"fingerprint", "0000000000000000"}});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(),
              file().string() + " mudou desde a prévia. Nada foi gravado — revise o novo diff.");
    put(R"({"hooks":{}})");
    ASSERT_TRUE(apply(true));
    EXPECT_EQ((*preview(true))["diff"], "Nenhuma mudança.");
}

TEST_F(HookInstaller, AFileChangedSincePreviewIsRefused) {
    put(R"({"model":"a"})");
    auto p = preview(true);
    put(R"({"model":"b"})");
    auto a = call("hooks_apply", {{"install", true}, {"fingerprint", (*p)["fingerprint"]}});
    ASSERT_FALSE(a);
    EXPECT_EQ(
        a.error(),
        file().string() + " changed since the preview. Nothing was written — review the new diff.");
    EXPECT_EQ(test::read_file(file()), R"({"model":"b"})");
    EXPECT_EQ(test::list_dir(file().parent_path()), std::vector<std::string>{"settings.json"});
    EXPECT_FALSE(store.snapshot().hooksInstalled);
}

TEST_F(HookInstaller, AMissingFileHashesLikeAnEmptyOne) {
    EXPECT_EQ(fingerprint(""), "cbf29ce484222325");
    EXPECT_EQ(fingerprint("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(file_fingerprint(file()), "cbf29ce484222325");
    auto p = preview(true);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["fingerprint"], "cbf29ce484222325");
    // The whole new file shows as added.
    EXPECT_TRUE((*p)["diff"].get<std::string>().starts_with("- {}\n+ {\n+   \"hooks\": {\n"));
    put("");
    auto a = call("hooks_apply", {{"install", true}, {"fingerprint", (*p)["fingerprint"]}});
    ASSERT_TRUE(a) << a.error();
    fs::remove(file());
    put(" ");
    EXPECT_FALSE(call("hooks_apply", {{"install", true}, {"fingerprint", (*p)["fingerprint"]}}));
}

TEST_F(HookInstaller, ApplyBacksUpRecordsTheChoiceAndAnnouncesIt) {
    // No file: the folder and the file are made, nothing is backed up.
    auto first = apply(true);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "");
    EXPECT_EQ(test::list_dir(file().parent_path()), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(store.snapshot().hooksInstalled);
    auto saved = settings::settings_from_text(test::read_file(core::settings_path()));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->hooksInstalled);
    ASSERT_EQ(host.events().size(), 1u);
    EXPECT_EQ(host.events()[0].event, "settings-changed");
    EXPECT_EQ(host.events()[0].payload["hooksInstalled"], true);

    const std::string before = test::read_file(file());
    auto p = preview(false);
    const fs::path backup = file().parent_path() / "settings.json.bak-20260307-090502";
    EXPECT_EQ((*p)["backup"], backup.string());
    EXPECT_EQ((*p)["settingsPath"], file().string());
    auto second = call("hooks_apply", {{"install", false}, {"fingerprint", (*p)["fingerprint"]}});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, backup.string());
    EXPECT_EQ(test::read_file(backup), before);
    EXPECT_EQ(test::read_file(file()), "{}\n");
    EXPECT_FALSE(store.snapshot().hooksInstalled);
}

TEST_F(HookInstaller, FailedBackupOrWriteLeavesTheFile) {
    namespace files = platform::files;
    put(R"({"model":"a"})");
    files::inject_fault_for_test(
        {files::Op::copy, "settings.json", std::make_error_code(std::errc::no_space_on_device), 1});
    auto a = apply(true);
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().starts_with("backup failed: No space left on device")) << a.error();
    EXPECT_EQ(test::read_file(file()), R"({"model":"a"})");

    files::inject_fault_for_test(
        {files::Op::rename, ".tovel-", std::make_error_code(std::errc::permission_denied), 1});
    a = apply(true);
    files::clear_faults_for_test();
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().starts_with("write failed: Permission denied")) << a.error();
    EXPECT_EQ(test::read_file(file()), R"({"model":"a"})");
    // The backup stays, the temporary file is gone.
    EXPECT_EQ(test::list_dir(file().parent_path()),
              (std::vector<std::string>{"settings.json", "settings.json.bak-20260307-090502"}));
    EXPECT_FALSE(store.snapshot().hooksInstalled);
    EXPECT_TRUE(host.events().empty());

    const fs::path blocked = env.root() / "blocked";
    test::write_file(blocked, "a file where the folder would be");
    test::ScopedEnv home("USERPROFILE", blocked.string());
    a = call("hooks_apply", {{"install", true}, {"fingerprint", fingerprint("")}});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Not a directory (os error 20)");
}

unsigned mode_of(const fs::path& p) {
    struct ::stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return static_cast<unsigned>(st.st_mode & 07777);
}

// The agent's settings often hold keys in `env`: a private file stays
// private, its backup too, and a file kept elsewhere behind a link stays
// behind its link.
TEST_F(HookInstaller, APrivateOrLinkedSettingsFileStaysSo) {
    const std::string before = R"({"env":{"API_KEY":"secret"}})";
    put(before);
    ::chmod(file().c_str(), 0600);
    ASSERT_TRUE(apply(true));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_TRUE(on_disk().contains("hooks"));
    const fs::path backup = file().parent_path() / "settings.json.bak-20260307-090502";
    EXPECT_EQ(mode_of(backup), 0600u);
    EXPECT_EQ(test::read_file(backup), before);

    clock.set({2026, 3, 7, 9, 6, 0});
    const fs::path kept = env.root() / "dotfiles" / "claude.json";
    test::write_file(kept, before);
    ::chmod(kept.c_str(), 0600);
    fs::remove(file());
    fs::create_symlink(kept, file());
    ASSERT_TRUE(apply(true));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), kept);
    EXPECT_TRUE(Json::parse(test::read_file(kept)).contains("hooks"));
    EXPECT_EQ(mode_of(kept), 0600u);
    EXPECT_EQ(test::read_file(file().parent_path() / "settings.json.bak-20260307-090600"), before);
    EXPECT_EQ(test::list_dir(file().parent_path()),
              (std::vector<std::string>{"settings.json", "settings.json.bak-20260307-090502",
                                        "settings.json.bak-20260307-090600"}));
    EXPECT_EQ(test::list_dir(kept.parent_path()), std::vector<std::string>{"claude.json"});
}

// The temporary file beside the agent's file is its name, ".tovel-" and the
// process id: seen here when neither the move nor the clean-up works.
TEST_F(HookInstaller, TheTemporaryFileIsNamedForTheAgentsFile) {
    namespace files = platform::files;
    put(R"({"model":"a"})");
    files::inject_fault_for_test(
        {files::Op::rename, ".tovel-", std::make_error_code(std::errc::permission_denied), 1});
    files::inject_fault_for_test(
        {files::Op::remove, ".tovel-", std::make_error_code(std::errc::permission_denied), 1});
    auto a = apply(true);
    files::clear_faults_for_test();
    ASSERT_FALSE(a);
    const std::string temp = "settings.json.tovel-" + std::to_string(::getpid());
    EXPECT_EQ(test::list_dir(file().parent_path()),
              (std::vector<std::string>{"settings.json", "settings.json.bak-20260307-090502", temp}));
    // The next write takes the same name and leaves nothing behind.
    ASSERT_TRUE(apply(true));
    EXPECT_EQ(test::list_dir(file().parent_path()),
              (std::vector<std::string>{"settings.json", "settings.json.bak-20260307-090502"}));
}

TEST_F(HookInstaller, ArgumentErrorsComeBeforeAnyFile) {
    put("{ damaged");
    EXPECT_EQ(call("hooks_preview").error(), "command hooks_preview missing required key install");
    EXPECT_EQ(call("hooks_apply", {{"install", true}}).error(),
              "command hooks_apply missing required key fingerprint");
    EXPECT_FALSE(call("hooks_apply", {{"install", "yes"}, {"fingerprint", "x"}}));
}

TEST(HookCommandLine, RunsTheDeployedProgramThroughTheShell) {
    test::TempEnv env;
    // Every character a shell could read inside double quotes.
    const fs::path local = env.root() / "odd \"name\" $HOME `id` \\ it's";
    test::ScopedEnv at("LOCALAPPDATA", local.string());
    const fs::path program = hook_exe_path();
    test::write_file(program, "#!/bin/sh\necho \"ran $0 with $*\"\n");
    ::chmod(program.c_str(), 0755);
    for (const char* args : {"Stop", "--ask PreToolUse", "--statusline"}) {
        auto r = hook::run_child("/bin/sh", {"-c", hook_command(args)}, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "ran " + program.string() + " with " + args + "\n");
    }
}

TEST(SettingsDiff, ContextAndOmittedRuns) {
    EnglishScope english(true);
    auto lines = [](int from, int to, const std::string& changed_at = "",
                    const std::string& as = "") {
        std::string t;
        for (int i = from; i <= to; ++i) {
            if (!t.empty()) t += "\n";
            t += std::to_string(i) == changed_at ? as : std::to_string(i);
        }
        return t;
    };
    struct Case {
        std::string old_text, new_text, diff;
    } cases[] = {
        {"a\nb", "a\nb", "No change."},
        // On a tie the removal comes first.
        {"x", "y", "- x\n+ y\n"},
        {"a\nb\nc", "a\nc", "  a\n- b\n  c\n"},
        {"a", "a\nb", "  a\n+ b\n"},
        {lines(1, 20), lines(1, 20, "10", "ten"),
         "  \u2026\n  7\n  8\n  9\n- 10\n+ ten\n  11\n  12\n  13\n  \u2026\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_diff(c.old_text, c.new_text), c.diff) << c.old_text;

    // Changes near both ends: no omitted run before the first or after the last.
    EXPECT_EQ(settings_diff(lines(1, 9), lines(1, 9, "1", "one") + "\n10"),
              "- 1\n+ one\n  2\n  3\n  4\n  \u2026\n  7\n  8\n  9\n+ 10\n");
    // The walk from the front decides which of two equal lines stays.
    EXPECT_EQ(settings_diff("a\nb\nb", "b"), "- a\n  b\n- b\n");
}

// Up to the table's bound the diff is exact; past it the rest of both texts
// is one removed and one added block.
TEST(SettingsDiff, PastTheBoundTheRestIsOneBlock) {
    EnglishScope english(true);
    auto text = [](const char* first, int rest) {
        std::string t = first;
        for (int i = 1; i <= rest; ++i) t += "\n" + std::to_string(i);
        return t;
    };
    // 2,048 by 2,048 cells (the lines and the end of each side) is the bound.
    EXPECT_EQ(settings_diff(text("x", 2046), text("y", 2046)),
              "- x\n+ y\n  1\n  2\n  3\n  \u2026\n");
    const std::string block = settings_diff(text("x", 2047), text("y", 2047));
    EXPECT_TRUE(block.starts_with("- x\n- 1\n- 2\n")) << block.substr(0, 40);
    EXPECT_NE(block.find("- 2047\n+ y\n+ 1\n"), std::string::npos);
    EXPECT_TRUE(block.ends_with("+ 2047\n"));
    EXPECT_EQ(std::ranges::count(block, '\n'), 2 * 2048);
}

TEST(SettingsDiff, PrettyTextForms) {
    Json v = Json::parse(R"({"a":{},"b":[],"c":[1,{"d":null}],"e":0.1,"f":-3,"g":true})");
    EXPECT_EQ(
        pretty_text(v),
        "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ],\n"
        "  \"e\": 0.1,\n  \"f\": -3,\n  \"g\": true\n}");
}

}  // namespace
}  // namespace tovel::hook_install
