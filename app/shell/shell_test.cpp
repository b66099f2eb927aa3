#include "shell/shell.h"

#include <gtest/gtest.h>

namespace tovel::shell {
namespace {

TEST(ShellUrls, OwnOriginIsExactSchemeHostAndPort) {
    struct Case {
        const char* url;
        bool own;
    } cases[] = {
        {"tovel://localhost/index.html", true}, {"tovel://localhost", true},
        {"tovel://localhost?x=1", true},        {"tovel://localhost:1420/index.html", false},
        {"tovel://localhost.evil/", false},     {"tovel://localhostx/", false},
        {"https://localhost/", false},          {"tovel://other/", false},
        {"", false},                            {"https://web.whatsapp.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_url(c.url), c.own) << c.url;
}

TEST(ShellUrls, PagesBecomeOwnAddressesAndAddressesStay) {
    EXPECT_EQ(resolve_url("index.html"), "tovel://localhost/index.html");
    EXPECT_EQ(resolve_url("/banner.html?base=%23000000"), "tovel://localhost/banner.html?base=%23000000");
    EXPECT_EQ(resolve_url("about:blank"), "about:blank");
    EXPECT_EQ(resolve_url("https://web.whatsapp.com/"), "https://web.whatsapp.com/");
    EXPECT_EQ(resolve_url("dev/liquid-preview.html"), "tovel://localhost/dev/liquid-preview.html");
}

TEST(ShellNavigation, OwnWindowsKeepToTheirOriginRemoteOnesNeverReachTheProgram) {
    using enum Navigation;
    struct Case {
        WindowKind kind;
        const char* url;
        bool new_window, link;
        Navigation verdict;
        bool gesture = true;  // the user clicked
    } cases[] = {
        {WindowKind::own, "tovel://localhost/settings.html", false, true, allow},
        {WindowKind::own, "about:srcdoc", false, false, allow},
        {WindowKind::own, "blob:tovel://localhost/6c1e", false, false, allow},
        {WindowKind::own, "blob:https://example.invalid/6c1e", false, false, refuse},
        {WindowKind::own, "tovel://localhost/settings.html", true, true, refuse},  // windows are made natively
        {WindowKind::own, "https://example.invalid/", false, true, open_outside},
        {WindowKind::own, "HTTP://example.invalid/", true, false, open_outside},
        {WindowKind::own, "https://example.invalid/", false, false, refuse},  // a script or a frame
        // A script's own click() on a link, or window.open() without a click: no browser.
        {WindowKind::own, "https://example.invalid/", false, true, refuse, false},
        {WindowKind::own, "https://example.invalid/", true, false, refuse, false},
        {WindowKind::own, "https://example.invalid/", true, true, refuse, false},
        {WindowKind::own, "data:text/html,<p>x", false, true, refuse},
        {WindowKind::own, "file:///etc/passwd", false, true, refuse},
        {WindowKind::own, "tovel://localhost:1420/", false, true, refuse},
        {WindowKind::remote, "https://web.whatsapp.com/", false, true, allow},
        {WindowKind::remote, "about:blank", false, false, allow},
        {WindowKind::remote, "tovel://localhost/index.html", false, false, refuse},
        {WindowKind::remote, "TOVEL://localhost/index.html", false, true, refuse},
        {WindowKind::remote, "blob:tovel://localhost/6c1e", false, false, refuse},
        {WindowKind::remote, "https://web.whatsapp.com/", true, true, refuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(navigation_for(c.kind, {c.url, c.new_window, c.link, c.gesture}), c.verdict)
            << (c.kind == WindowKind::own ? "own " : "remote ") << c.url << (c.new_window ? " (new window)" : "")
            << (c.gesture ? "" : " (no gesture)");
}

TEST(ShellEvents, DeliveryScriptCarriesNameTargetAndPayloadAsJson) {
    EXPECT_EQ(delivery_script("tray", std::string("island"), "open"),
              "window.__TOVEL_INTERNALS__&&window.__TOVEL_INTERNALS__.__deliver(\"tray\",\"island\",\"open\");");
    core::Json payload = core::Json::object();
    payload["z"] = 1;
    payload["a"] = "line\nbreak \"quoted\" \\ ünï";
    EXPECT_EQ(delivery_script("x", std::nullopt, payload),
              "window.__TOVEL_INTERNALS__&&window.__TOVEL_INTERNALS__.__deliver(\"x\",null,"
              "{\"z\":1,\"a\":\"line\\nbreak \\\"quoted\\\" \\\\ ünï\"});");
    // Bytes that are not UTF-8 never break the script.
    EXPECT_NO_THROW(delivery_script("x", std::nullopt, std::string("\xff\xfe")));
}

TEST(ShellEvents, ListenerRule) {
    using T = std::optional<std::string>;
    EXPECT_TRUE(listener_selected(T{}, T{"island"}));
    EXPECT_TRUE(listener_selected(T{"island"}, T{"island"}));
    EXPECT_FALSE(listener_selected(T{"settings"}, T{"island"}));
    EXPECT_TRUE(listener_selected(T{"settings"}, T{}));
}

TEST(Hotkeys, AcceptedFormsParseToOneIdentifier) {
    struct Case {
        const char* text;
        std::uint32_t mods, vk;
    } cases[] = {
        {"Ctrl+Alt+N", Hotkey::kCtrl | Hotkey::kAlt, 'N'},
        {" control + option + space ", Hotkey::kCtrl | Hotkey::kAlt, 0x20},
        {"CmdOrCtrl+Shift+F24", Hotkey::kCtrl | Hotkey::kShift, 0x87},
        {"Super+K", Hotkey::kSuper, 'K'},
        {"Meta+Command+7", Hotkey::kSuper, '7'},
        {"Ctrl+Alt+ArrowRight", Hotkey::kCtrl | Hotkey::kAlt, 0x27},
        {"Ctrl+Alt+Esc", Hotkey::kCtrl | Hotkey::kAlt, 0x1B},
        {"Ctrl+Alt+Backquote", Hotkey::kCtrl | Hotkey::kAlt, 0xC0},
        {"Ctrl+Alt+PageDown", Hotkey::kCtrl | Hotkey::kAlt, 0x22},
        {"a", 0, 'A'},
    };
    for (const auto& c : cases) {
        auto k = parse_hotkey(c.text);
        ASSERT_TRUE(k) << c.text << ": " << k.error();
        EXPECT_EQ(k->modifiers, c.mods) << c.text;
        EXPECT_EQ(k->vk, c.vk) << c.text;
    }
    EXPECT_EQ(parse_hotkey("ctrl+alt+n")->id(), parse_hotkey("Alt+Ctrl+N")->id());
    for (const char* bad : {"", "Ctrl+", "Ctrl++A", "Hyper+A", "Ctrl+Alt+F25", "Ctrl+Alt+AB", "RightShift+A"})
        EXPECT_FALSE(parse_hotkey(bad)) << bad;
}

}  // namespace
}  // namespace tovel::shell
