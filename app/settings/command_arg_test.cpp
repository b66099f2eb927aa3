#include "settings/command_arg.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace tovel::settings {
namespace {

const std::filesystem::path kTestdata = TOVEL_SETTINGS_TESTDATA;

core::Invocation call_with(core::Json args) {
    core::Invocation call;
    call.command = "save_settings";
    call.args = std::move(args);
    return call;
}

TEST(SettingsCommandArg, MissingArgumentIsTheShellsError) {
    for (core::Json args :
         {core::Json::object(), core::Json{{"Settings", core::Json::object()}}, core::Json()}) {
        auto r = settings_from_command_arg(call_with(args));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "command save_settings missing required key settings");
    }
}

// What boot and settings-changed send comes back as the same record.
TEST(SettingsCommandArg, TheRecordThePagesHoldReadsBackEqual) {
    auto stored = settings_from_text(test::read_file(kTestdata / "full.json"));
    ASSERT_TRUE(stored) << stored.error();
    auto r = settings_from_command_arg(call_with({{"settings", settings_to_value(*stored)}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *stored);
    EXPECT_EQ(r->otherKeys.begin().key(), "recipes");
}

}  // namespace
}  // namespace tovel::settings
