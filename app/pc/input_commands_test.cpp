#include "pc/input_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "pc/input_testing.h"
#include "pc/testing.h"
#include "support/commands.h"

namespace tovel::pc {
namespace {

using testing::error_of;
using testing::PcWorld;

struct Rig {
    Rig() { fake.windows.set_windows({{2, 10, "Editor"}}); }
    // The answer of a row that may answer later, from the pool.
    core::Reply answer(const std::string& command, core::Json args) {
        std::promise<core::Reply> answered;
        for (const auto& row : rows)
            if (row.name == command)
                row.handler(test::call(command, std::move(args)),
                            [&](core::Reply r) { answered.set_value(std::move(r)); });
        auto future = answered.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }
    PcWorld world;
    testing::FakeInputDesk fake;
    asio::thread_pool pool{1};
    std::vector<core::CommandSpec> rows = input_command_rows(
        std::shared_ptr<InputDesk>(std::shared_ptr<void>(), &fake.desk), world.services, pool);
};

TEST(PcInputCommands, GatesArgumentsAndAnswers) {
    Rig rig;
    EXPECT_EQ(error_of(rig.answer("pc_keys", {{"combo", "ctrl+c"}})),
              "Ligue antes as Ações no PC nas Configurações.");
    EXPECT_TRUE(rig.fake.calls().empty());
    rig.world.set([](settings::Settings& s) { s.pcActions = true; });

    // An online AI without leave for captures may still press keys; the mouse may not.
    rig.world.set([](settings::Settings& s) { s.chatProvider = "claude"; });
    EXPECT_TRUE(rig.answer("pc_keys", {{"combo", "ctrl+end"}}).has_value());
    EXPECT_FALSE(rig.answer("pc_click", {{"x", 1}, {"y", 1}, {"sx", 0}, {"sy", 0}, {"scale", 1}}));

    EXPECT_EQ(error_of(rig.answer("pc_keys", {{"combo", "ctrl+"}})), "unknown keys: ctrl+");
    EXPECT_EQ(*rig.answer("pc_type", {{"text", "ab"}, {"id", nullptr}, {"name", "editor"}}),
              core::Json(nullptr));
    EXPECT_EQ(rig.fake.windows.foreground(), 2u);
    EXPECT_EQ(error_of(rig.answer("pc_ctrl", {{"letter", "a"}})), "only Ctrl+V and Ctrl+C");
    EXPECT_EQ(error_of(rig.answer("pc_scroll", {{"x", 1}, {"y", 1}, {"sx", 1LL << 40}})),
              "invalid args `sx` for command `pc_scroll`: out of range");

    EXPECT_TRUE(rig.answer("pc_idle_ms", {})->is_number_unsigned());
    EXPECT_EQ(*rig.answer("pc_mark_front", {}), core::Json(nullptr));
    EXPECT_EQ(rig.fake.state.marked_front_window(), 2u);
    EXPECT_EQ((*rig.answer("pc_place", {}))["window"], 2);
    EXPECT_EQ(error_of(rig.answer("pc_restore_place", {{"place", {{"x", 1}}}})),
              "invalid args `place` for command `pc_restore_place`: missing y");
    EXPECT_EQ(*rig.answer("pc_restore_place", {{"place", {{"x", 1}, {"y", 2}, {"at", 3}}}}),
              core::Json(nullptr));
    rig.pool.join();
}

}  // namespace
}  // namespace tovel::pc
