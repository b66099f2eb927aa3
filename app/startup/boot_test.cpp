#include "startup/boot.h"

#include <gtest/gtest.h>

#include "agent/hook_install.h"
#include "core/log.h"
#include "settings/file.h"
#include "shell/shell.h"
#include "startup/testing.h"

namespace tovel::startup {
namespace {

std::vector<std::string> keys(const core::Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

TEST(Boot, AnswersItsFiveMembersInOrderThroughTheDispatcher) {
    settings::Settings s = settings::default_settings();
    s.otherKeys["zLater"] = 1;
    s.glassLift = 1.0;  // a float with nothing after the point
    // Floats whose text the JSON library would write otherwise (1e-05, 1e+15).
    s.soundVolume = 0.00001;
    s.idleDelay = 1e15;
    startup_test::Program program(s);
    ASSERT_TRUE(program.start());
    auto reply = program.shell().invoke("island", "boot").get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(keys(*reply), (std::vector<std::string>{"settings", "screen", "version", "hookPath", "cursorPoll"}));
    std::string written;  // the settings-changed form, byte for byte
    settings::settings_to_json(s, written);
    // The reply travels as the shell writes it.
    EXPECT_TRUE(core::json_text(*reply).starts_with("{\"settings\":" + written + ",\"screen\":"))
        << core::json_text(*reply);
    EXPECT_EQ((*reply)["screen"].dump(), R"({"x":0.0,"y":0.0,"width":1920.0,"height":1080.0,"scale":1.0})");
    EXPECT_EQ((*reply)["version"], "1.0.33");
    EXPECT_EQ((*reply)["hookPath"], (core::local_dir() / "bin" / "tovel-hook").string());
    EXPECT_EQ((*reply)["cursorPoll"], true);
    // Names are matched exactly.
    for (const char* other : {"Boot", "boo", "boots"})
        EXPECT_FALSE(program.shell().invoke("island", other).get()) << other;
}

// settings-changed reaches a page as its delivery script carries it.
TEST(Boot, SettingsChangedCarriesTheSettingsForm) {
    settings::Settings s = settings::default_settings();
    s.soundVolume = 0.00001;
    s.otherKeys["big"] = 1e15;
    std::string written;
    settings::settings_to_json(s, written);
    EXPECT_EQ(shell::delivery_script("settings-changed", std::nullopt, settings::settings_to_value(s)),
              "window.__TOVEL_INTERNALS__&&window.__TOVEL_INTERNALS__.__deliver(\"settings-changed\",null," +
                  written + ");");
}

TEST(Boot, HookStatusComesFromTheAgentSettingsAndIsNotStored) {
    startup_test::Program program;  // stored hooksInstalled: false
    ASSERT_TRUE(program.start());
    auto installed = [&] {
        auto reply = program.shell().invoke("island", "boot").get();
        return reply ? (*reply)["settings"]["hooksInstalled"] : core::Json("failed: " + reply.error());
    };
    EXPECT_EQ(installed(), false);
    test::write_file(hook_install::agent_settings_path(),
                     hook_install::pretty_text(hook_install::install_hooks(core::Json::object())));
    EXPECT_EQ(installed(), true);
    EXPECT_FALSE(program.app().settings->snapshot().hooksInstalled);
    EXPECT_FALSE(std::filesystem::exists(core::settings_path()));
}

TEST(Boot, HookPathWithABadByteIsReplaced) {
    test::TempEnv env;
    test::ScopedEnv local("LOCALAPPDATA", (env.root() / "caf\xe9").string());
    settings::SettingsStore store(settings::default_settings());
    const std::string path = boot_reply({store, {}, {}})["hookPath"];
    EXPECT_NE(path.find("caf\xef\xbf\xbd/br.haldenvoss.tovel/bin/tovel-hook"), std::string::npos) << path;
}

TEST(Boot, TheTestSwitchSkipsTheGreeting) {
    settings::SettingsStore store(settings::default_settings());
    {
        test::ScopedEnv unset("TOVEL_TEST_SKIP_GREETING", std::nullopt);
        EXPECT_FALSE(boot_reply({store, {}, {}}).contains("skipGreeting"));
    }
    test::ScopedEnv skip("TOVEL_TEST_SKIP_GREETING", "1");
    EXPECT_EQ(boot_reply({store, {}, {}})["skipGreeting"], true);
}

}  // namespace
}  // namespace tovel::startup
