#include "glass/liquid.h"

#include <gtest/gtest.h>

#include "island/glass.h"
#include "island/settings_window.h"
#include "platform/fake/backdrop.h"
#include "platform/fake/window_look.h"
#include "settings/store.h"
#include "shell/headless/headless_shell.h"
#include "support/temp_env.h"

namespace tovel::liquid {
namespace {

using namespace std::chrono_literals;

class NoDelays : public island::Delays {
  public:
    void after(std::chrono::milliseconds, std::function<void()>) override {}
};

TEST(LiquidSettingsFallback, StoresTheFlagAndPutsTheNativeGlassUnderTheLiquidSettings) {
    test::TempEnv env;
    settings::Settings s = settings::default_settings();
    s.uiStyle = "liquid";
    settings::SettingsStore store(s);
    shell::HeadlessShell shell;
    platform::fake::FakeBackdrops backdrops;
    island::Glass glass(backdrops);
    platform::fake::FakeWindowLook look;
    NoDelays delays;
    island::SettingsWindow window({shell, shell, store, glass, look, delays, [] { return false; },
                                   [] { return settings_glass_fallback().load(); }});
    shell.start();
    ASSERT_TRUE(shell.call([&] { return shell.create_window(window.window_spec(false)); }));
    EXPECT_EQ(shell.window_spec("settings")->title, "Configura\u00e7\u00f5es \u2014 Tovel");
    ASSERT_TRUE(shell.call([&] { return shell.show("settings"); }));

    auto rows = command_rows(window, store);
    ASSERT_EQ(rows.size(), 1u);
    auto call = [&](core::Json args) {
        return shell.call([&] {
            core::Reply reply;
            core::Invocation inv;
            inv.command = "liquid_settings_fallback";
            inv.args = std::move(args);
            rows[0].handler(inv, [&](core::Reply r) { reply = std::move(r); });
            return reply;
        });
    };
    EXPECT_FALSE(settings_glass_fallback().load());
    EXPECT_EQ(*call({{"on", true}}), nullptr);
    EXPECT_TRUE(settings_glass_fallback().load());
    ASSERT_TRUE(backdrops.wait_idle(island::kSettingsGlassSlot, 5s));
    EXPECT_TRUE(backdrops.record(island::kSettingsGlassSlot)->shown);

    EXPECT_EQ(*call({{"on", false}}), nullptr);
    ASSERT_TRUE(backdrops.wait_idle(island::kSettingsGlassSlot, 5s));
    EXPECT_FALSE(backdrops.record(island::kSettingsGlassSlot)->shown);

    auto refused = call({{"on", "yes"}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("`on`"), std::string::npos) << refused.error();
    EXPECT_FALSE(call(core::Json::object()));
    shell.exit(0);
}

}  // namespace
}  // namespace tovel::liquid
