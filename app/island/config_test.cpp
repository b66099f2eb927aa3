#include "island/config.h"

#include <gtest/gtest.h>

#include "island/webview.h"
#include "shell/headless/headless_shell.h"

namespace tovel::island {
const AssetTable& test_assets();

namespace {

TEST(AppContext, DeclaresExactlyTheIslandWindow) {
    auto c = build_app_context(test_assets());
    EXPECT_EQ(c.product_name, "Tovel");
    EXPECT_EQ(c.version, (SemVer{1, 0, 33}));
    EXPECT_EQ(c.identifier, "br.haldenvoss.tovel");
    EXPECT_EQ(c.package.description, "Tovel for Windows and Linux \u2014 Tovel lives at the top of your screen");
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "island");
    EXPECT_EQ(w.title, "Tovel");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 240);
    EXPECT_EQ(w.height, 6);
    EXPECT_TRUE(w.visible && w.transparent && w.transparent_page && w.always_on_top && w.skip_taskbar && w.focusable &&
                w.drag_drop);
    EXPECT_FALSE(w.focus || w.decorations || w.resizable || w.buttons || w.shadow || w.center || w.all_workspaces);
    EXPECT_FALSE(w.x || w.y || w.min_size);
    EXPECT_EQ(w.browser_args.size(), 105u);
    EXPECT_EQ(w.browser_args, kBrowserArgs);
}

TEST(AppContext, PoliciesHaveTheirExactTexts) {
    EXPECT_EQ(kCsp.size(), 200u);
    EXPECT_EQ(kDevCsp.size(), 242u);
    EXPECT_EQ(build_app_context(test_assets()).csp, kCsp);
    auto dev = build_app_context(test_assets(), Build::development);
    EXPECT_EQ(dev.csp, kDevCsp);
    EXPECT_EQ(dev.page_address("settings.html"), "http://localhost:1420/settings.html");
    EXPECT_EQ(build_app_context(test_assets()).page_address("settings.html"), "tovel://localhost/settings.html");
    EXPECT_EQ(dev.page_address("about:blank"), "about:blank");
}

TEST(AppContext, PermissionTableByWindowLabel) {
    auto c = build_app_context(test_assets());
    size_t total = 0;
    for (const auto& g : c.grants) total += g.commands.size();
    EXPECT_EQ(total, 99u);
    ASSERT_EQ(c.grants.size(), 2u);
    EXPECT_EQ(c.grants[0].commands.size(), 95u);
    for (const char* label : {"island", "settings", "tovel", "liquidproto"}) {
        EXPECT_TRUE(c.allows(label, "event", "emit_to")) << label;
        EXPECT_TRUE(c.allows(label, "window", "outer_position")) << label;
        EXPECT_TRUE(c.allows(label, "autostart", "is_enabled")) << label;
    }
    for (const char* label : {"signin", "whatsapp", "pcbanner", "islandx", ""}) {
        EXPECT_FALSE(c.allows(label, "event", "emit")) << label;
        EXPECT_FALSE(c.allows(label, "window", "close")) << label;
    }
    for (const char* cmd : {"close", "minimize", "start_dragging", "toggle_maximize"}) {
        EXPECT_TRUE(c.allows("settings", "window", cmd)) << cmd;
        EXPECT_FALSE(c.allows("island", "window", cmd)) << cmd;
    }
    // Of events between pages only the island's page choice for the settings window,
    // the teach page's test and redo of a recipe with the island's answer, and the
    // companion's ready and home for the island.
    EXPECT_TRUE(c.allows_page_event("island", "settings", "settings-focus"));
    EXPECT_TRUE(c.allows_page_event("tovel", "island", "desktop-tovel-ready"));
    EXPECT_TRUE(c.allows_page_event("tovel", "island", "desktop-tovel-home"));
    EXPECT_FALSE(c.allows_page_event("tovel", "", "desktop-tovel-ready"));
    EXPECT_FALSE(c.allows_page_event("island", "tovel", "desktop-tovel-home"));
    EXPECT_FALSE(c.allows_page_event("tovel", "island", "settings-focus"));
    EXPECT_TRUE(c.allows_page_event("settings", "island", "teach-test"));
    EXPECT_TRUE(c.allows_page_event("settings", "island", "teach-redo"));
    EXPECT_TRUE(c.allows_page_event("island", "settings", "teach-redo-done"));
    EXPECT_FALSE(c.allows_page_event("island", "settings", "teach-test"));
    EXPECT_FALSE(c.allows_page_event("settings", "island", "teach-redo-done"));
    EXPECT_FALSE(c.allows_page_event("settings", "", "teach-test"));
    EXPECT_FALSE(c.allows_page_event("settings", "island", "settings-focus"));
    EXPECT_FALSE(c.allows_page_event("island", "settings", "settings-enter"));
    EXPECT_FALSE(c.allows_page_event("island", "", "settings-focus"));
    EXPECT_FALSE(c.allows_page_event("settings", "island", "hook"));
    EXPECT_FALSE(c.allows("island", "global-shortcut", "register"));
    EXPECT_FALSE(c.allows("island", "updater", "check"));
}

TEST(AppContext, OnlyTheSettingsWindowClosesItselfThroughTheShell) {
    auto c = build_app_context(test_assets());
    shell::HeadlessShell shell;
    shell.set_plugin_policy([&](std::string_view label, std::string_view ns, std::string_view cmd) {
        return c.allows(label, ns, cmd);
    });
    shell.set_page_event_policy([&](std::string_view from, std::string_view to, std::string_view event) {
        return c.allows_page_event(from, to, event);
    });
    shell.start();
    for (const char* label : {"island", "settings"})
        ASSERT_TRUE(shell.call([&] { return shell.create_window(shell::page_window(label, "index.html")); }));
    ASSERT_TRUE(shell.call([&] { return shell.create_window(window_builder("whatsapp", "about:blank")); }));
    auto from = [&](const char* label) { return shell.invoke(label, "plugin:window|close").get(); };
    EXPECT_EQ(from("island").error(), "window.close not allowed on window island");
    EXPECT_EQ(from("whatsapp").error(), "shell: commands are accepted only from the program's own pages");
    EXPECT_TRUE(shell.has_window("island"));
    auto closing = shell.invoke("settings", "plugin:window|close");  // its page goes with it, unanswered
    shell.call([] {});
    EXPECT_FALSE(shell.has_window("settings"));
    // A page sends no event of its own choosing to the others.
    auto emitted = shell.invoke("island", "plugin:event|emit", {{"event", "x"}, {"payload", 1}}).get();
    ASSERT_FALSE(emitted);
    EXPECT_EQ(emitted.error(), "event x from window island to every window not allowed");
}

TEST(AppContext, LabelGlobs) {
    EXPECT_TRUE(label_matches("glass-*", "glass-0"));
    EXPECT_TRUE(label_matches("*", ""));
    EXPECT_TRUE(label_matches("i?land", "island"));
    EXPECT_FALSE(label_matches("island", "island2"));
    EXPECT_FALSE(label_matches("?", ""));
}

TEST(AppContext, PageServerAnswersFromTheTable) {
    auto c = build_app_context(test_assets());
    auto r = c.page_server()("/settings");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("settings-window"), std::string::npos);
    EXPECT_EQ(r.headers.at(0).second, kCsp);
}

TEST(AppContext, SemanticVersions) {
    EXPECT_EQ(parse_semver("10.20.30"), (SemVer{10, 20, 30}));
    for (const char* bad : {"1.0", "1.0.33.1", "1.0.x", "", "v1.0.0", "1..0"}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace tovel::island
