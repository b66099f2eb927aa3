// The shipped Claude Code settings page in the WebKitGTK shell with the real
// hook installer behind it, on a temporary home: installing from the page
// backs up the agent's settings file and writes Tovel's hooks into it beside
// what the user kept there, and uninstalling takes them out again.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/hook_install.h"
#include "core/json.h"
#include "core/shared.h"
#include "island/assets.h"
#include "island/config.h"
#include "island/webview.h"
#include "settings/file.h"
#include "settings/save.h"
#include "settings/store.h"
#include "settings/testing.h"
#include "shell/gtk/gtk_test_support.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

namespace fs = std::filesystem;

using settings::NoAppliers;

// Presses the page's buttons one after the other, each once it is there and
// enabled, and answers the texts the page shows at the end.
std::string press(const char* first, const char* second) {
    return std::string(R"(
        const until = async (find) => {
          for (let i = 0; i < 400; i++) {
            const e = find();
            if (e) return e;
            await new Promise(r => setTimeout(r, 25));
          }
          return null;
        };
        const ready = (sel) => until(() => { const b = document.querySelector(sel); return b && !b.disabled ? b : null; });
        for (const sel of [")") + first + R"(", ".claude-confirm"]) {
          const b = await ready(sel);
          if (!b) return "no " + sel;
          b.click();
        }
        const done = await until(() => document.querySelector(".claude-hooks .notice"));
        const redrawn = await until(() => document.querySelector(")" + second + R"("));
        return { notice: done?.textContent ?? null, redrawn: redrawn?.textContent ?? null };)";
}

TEST(ClaudePage, InstallsAndRemovesTheHooksInTheAgentsSettingsFileOnATemporaryHome) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display (run under scripts/with-display)";
    test::TempEnv env;
    const fs::path home = env.root() / "home";
    test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    test::ScopedEnv at_home("HOME", home.string());
    const fs::path file = home / ".claude" / "settings.json";
    ASSERT_EQ(hook_install::agent_settings_path(), file);
    test::write_file(file, "{\n  \"model\": \"opus\"\n}\n");
    // The relay in its place, as start-up deploys it.
    test::write_file(hook_install::hook_exe_path(), "#!/bin/sh\n");

    island::AppContext context = island::build_app_context(island::embedded_assets());
    shell::test::RunningGtk gtk(context.page_server());
    ASSERT_EQ(gtk.error, "");
    gtk.shell->set_plugin_policy([&context](std::string_view label, std::string_view ns, std::string_view cmd) {
        return context.allows(label, ns, cmd);
    });
    settings::Settings stored = settings::default_settings();
    stored.language = "en";
    ASSERT_FALSE(settings::write_settings_file(stored));
    settings::SettingsStore store(stored);
    core::IslandState island;
    NoAppliers appliers;
    auto rows = settings::save_commands({store, *gtk.shell, island, appliers});
    for (auto& row : hook_install::command_rows(store, *gtk.shell)) rows.push_back(std::move(row));
    gtk.shell->set_dispatcher([&rows, &store](core::Invocation inv, core::Responder respond) {
        if (inv.command == "boot")
            return respond(core::Json{{"settings", settings::settings_to_value(store.snapshot())}, {"version", "1.0.33"}});
        for (const auto& row : rows)
            if (row.name == inv.command) return row.handler(inv, std::move(respond));
        respond(nullptr);
    });

    auto spec = island::with_browser_args(island::window_builder("settings", "settings.html"));
    spec.width = 920;
    spec.height = 660;
    ASSERT_TRUE(gtk.call([&] { return gtk.shell->create_window(spec).has_value(); }));
    ASSERT_TRUE(gtk.wait_loads("settings", 1));

    auto opened = gtk.script("settings", R"(
        for (let i = 0; i < 400 && document.documentElement.dataset.ready !== "1"; i++)
          await new Promise(r => setTimeout(r, 25));
        document.querySelector('.nav-item[data-page="claude"]').click();
        for (let i = 0; i < 400 && !document.querySelector(".claude-title"); i++)
          await new Promise(r => setTimeout(r, 25));
        return document.querySelector(".claude-title")?.textContent ?? null;)");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "\"Tovel isn't linked to Claude Code yet\"");

    auto installed = gtk.script("settings", press(".claude-install", ".claude-uninstall"));
    ASSERT_TRUE(installed) << installed.error();
    const auto shown = core::Json::parse(*installed);
    ASSERT_TRUE(shown.is_object()) << *installed;
    const std::string notice = shown["notice"].is_string() ? shown["notice"].get<std::string>() : "";
    EXPECT_TRUE(notice.starts_with("Done. Previous settings saved as ")) << notice;
    EXPECT_EQ(shown["redrawn"], "Uninstall hooks\u2026");

    const auto written = core::Json::parse(test::read_file(file));
    EXPECT_EQ(written["model"], "opus");
    ASSERT_TRUE(written.contains("hooks")) << written.dump();
    EXPECT_NE(written["hooks"].dump().find(hook_install::hook_exe_path().string()), std::string::npos);
    EXPECT_TRUE(hook_install::read_hooks_status()["installed"].get<bool>());
    EXPECT_TRUE(store.snapshot().hooksInstalled);
    // The backup the notice names holds the file as it was.
    const std::string prefix = "Done. Previous settings saved as ";
    const std::string rest = notice.substr(std::min(notice.size(), prefix.size()));
    const fs::path backup = rest.substr(0, rest.find(". Open a new"));
    EXPECT_EQ(test::read_file(backup), "{\n  \"model\": \"opus\"\n}\n");

    auto removed = gtk.script("settings", press(".claude-uninstall", ".claude-install"));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(core::Json::parse(*removed)["redrawn"], "Install hooks\u2026");
    EXPECT_EQ(core::Json::parse(test::read_file(file)), core::Json::parse("{\"model\": \"opus\"}"));
    EXPECT_FALSE(store.snapshot().hooksInstalled);
}

}  // namespace
}  // namespace tovel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
