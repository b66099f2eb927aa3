#include "pc/volume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "pc/testing.h"
#include "platform/fake/volume.h"
#include "support/commands.h"

namespace tovel::pc {
namespace {

using platform::fake::FakeVolume;
using platform::fake::VolumeCall;
using testing::error_of;

struct Case {
    const char* name;
    float level;
    bool muted;
    std::optional<double> set, change;
    std::optional<bool> mute;
    long long reply;
    bool muted_after;
};

TEST(PcVolume, SetsChangesAndMutesTheDefaultOutput) {
    const std::optional<double> none;
    const Case cases[] = {
        {"nothing given", 0.333f, false, none, none, std::nullopt, 33, false},
        {"nothing given, muted", 0.34f, true, none, none, std::nullopt, 34, true},
        {"set above the top", 0.2f, false, 150, none, std::nullopt, 100, false},
        {"set below the bottom", 0.2f, false, -5, none, std::nullopt, 0, false},
        {"lowered", 0.35f, false, none, -10, std::nullopt, 25, false},
        {"raised past the top", 0.95f, false, none, 10, std::nullopt, 100, false},
        {"set wins over change", 0.7f, false, 30, 10, std::nullopt, 30, false},
        {"a level unmutes", 0.2f, true, 50, none, std::nullopt, 50, false},
        {"unless muting is asked", 0.2f, true, 50, none, true, 50, true},
        {"mute alone", 0.42f, false, none, none, true, 42, true},
        {"unmute alone", 0.42f, true, none, none, false, 42, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVolume volume;
        volume.set({c.level, c.level / 2}, c.muted);
        EXPECT_EQ(pc_volume(volume, c.set, c.change, c.mute), c.reply);
        EXPECT_EQ(volume.state().muted, c.muted_after);
        if (!c.set && !c.change) {
            EXPECT_FLOAT_EQ(volume.state().channels[0], c.level);
        }
    }
}

TEST(PcVolume, TheBalanceStays) {
    FakeVolume volume;
    volume.set({0.2f, 0.4f}, false);
    EXPECT_EQ(pc_volume(volume, 80, std::nullopt, std::nullopt), 80);
    EXPECT_FLOAT_EQ(volume.state().channels[0], 0.4f);
    EXPECT_FLOAT_EQ(volume.state().channels[1], 0.8f);
}

TEST(PcVolume, AFailingCallEndsItWithItsText) {
    const VolumeCall every[] = {VolumeCall::connect, VolumeCall::level, VolumeCall::set_level,
                                VolumeCall::set_mute};
    for (VolumeCall failing : every) {
        SCOPED_TRACE(static_cast<int>(failing));
        FakeVolume volume;
        volume.set({0.5f, 0.5f}, true);
        volume.fail(failing, "Connection refused (6)");
        EXPECT_EQ(error_of(pc_volume(volume, 20, std::nullopt, true)), "Connection refused (6)");
        const auto state = volume.state();
        EXPECT_EQ(state.calls.back(), failing) << "nothing after the failing call";
        EXPECT_TRUE(state.muted);
    }
    // The level set stays set when the mute fails after it.
    FakeVolume volume;
    volume.fail(VolumeCall::set_mute, "Access denied (1)");
    EXPECT_EQ(error_of(pc_volume(volume, 20, std::nullopt, false)), "Access denied (1)");
    EXPECT_FLOAT_EQ(volume.state().channels[0], 0.2f);
    // The unmute that follows a level change may fail unseen.
    EXPECT_EQ(pc_volume(volume, 30, std::nullopt, std::nullopt), 30);
}

TEST(PcVolume, TheCommandPassesItsGateAndReadsItsArguments) {
    testing::PcWorld world;
    FakeVolume volume;
    asio::thread_pool pool{1};
    auto rows = volume_command_rows(volume, world.services, pool);
    auto answer = [&](core::Json args) {
        std::promise<core::Reply> answered;
        rows[0].handler(test::call("pc_volume", std::move(args)),
                        [&](core::Reply r) { answered.set_value(std::move(r)); });
        auto future = answered.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    };
    EXPECT_EQ(error_of(answer({{"set", 10}})), "Ligue antes as Ações no PC nas Configurações.");
    world.set([](settings::Settings& s) { s.pcActions = true; });
    EXPECT_EQ(error_of(answer({{"mute", "yes"}})),
              "invalid args `mute` for command `pc_volume`: invalid type: string \"yes\", "
              "expected a boolean");
    EXPECT_FALSE(answer({{"set", "10"}}));
    EXPECT_TRUE(volume.state().calls.empty());
    EXPECT_EQ(*answer({{"set", 12.4}, {"change", nullptr}, {"mute", nullptr}}), core::Json(12));
    pool.join();
}

}  // namespace
}  // namespace tovel::pc
