#include "pc/input_watch.h"

#include <gtest/gtest.h>

#include "pc/input_testing.h"
#include "pc/mouse.h"

namespace tovel::pc {
namespace {

using platform::fake::FakeDesktop;
constexpr std::uint32_t kOwn = FakeDesktop::kOwnPid;
constexpr std::uint32_t kTop = 0xFFFFFFFFu;

TEST(InputWatch, MarkFrontKeepsOnlyAnotherProgramsWindow) {
    testing::FakeInputDesk fake;
    fake.windows.set_windows({{1, kOwn, "Tovel"}, {2, 10, "Editor"}});
    fake.windows.put_in_front(1);
    pc_mark_front(fake.desk);
    EXPECT_FALSE(fake.state.marked_front_window());
    fake.windows.put_in_front(2);
    pc_mark_front(fake.desk);
    fake.windows.put_in_front(1);
    pc_mark_front(fake.desk);
    EXPECT_EQ(fake.state.marked_front_window(), 2u);
}

TEST(InputWatch, UserInputAfterTheMarkAndOutsideTheProgramsOwn) {
    for (std::uint32_t start : {10'000u, kTop - 100}) {  // far from the wrap, and just below it
        testing::FakeInputDesk fake;
        fake.clock.set(start, start - 5000);
        pc_input_mark(fake.desk);
        EXPECT_EQ(fake.state.input_mark_tick(), start);
        EXPECT_FALSE(pc_user_input(fake.desk)) << start;
        fake.clock.advance(10);
        pc_click(fake.desk, {5, 5}, "left", false);  // the program's click after the mark
        fake.clock.user_input();                     // the system counts it as input
        EXPECT_FALSE(pc_user_input(fake.desk)) << start;
        fake.clock.advance(300);
        fake.clock.user_input();  // still within 400 ms of the click
        EXPECT_FALSE(pc_user_input(fake.desk)) << start;
        fake.clock.advance(200);
        fake.clock.user_input();  // a real key press 500 ms after the click
        EXPECT_TRUE(pc_user_input(fake.desk)) << start;
    }
    testing::FakeInputDesk none;
    none.clock.set_last_input(std::nullopt);
    EXPECT_FALSE(pc_user_input(none.desk));
}

TEST(InputWatch, IdleCountsFromTheUsersInputNotTheProgramsOwn) {
    const struct {
        const char* name;
        std::uint32_t own, now;
        std::optional<std::uint32_t> last;
        std::uint32_t want;
    } cases[] = {
        {"no input of ours", 0, 5000, 1000, 4000},
        {"the last input was ours", 3000, 5000, 3100, 2000},
        {"the user's, 400 ms after ours", 3000, 5000, 3400, 1600},
        {"across the wrap", kTop - 99, 200, 100, 300},
        {"cannot tell", 0, 5000, std::nullopt, kTop},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk fake;
        fake.state.set_own_input_tick(c.own);
        fake.clock.set(c.now, c.last);
        EXPECT_EQ(pc_idle_ms(fake.desk), c.want) << c.name;
    }
}

TEST(InputWatch, PlacesReadAndWrite) {
    testing::FakeInputDesk fake;
    fake.windows.set_windows({{1, kOwn, "Tovel"}, {2, 10, "Editor"}});
    fake.windows.put_in_front(2);
    fake.desktop.set_cursor(platform::Point{640.4, -20.6});
    fake.clock.set(kTop, 0);
    const Place place = pc_place(fake.desk);
    EXPECT_EQ(place, (Place{2, 640, -21, kTop}));
    EXPECT_EQ(place_json(place).dump(), R"({"window":2,"x":640,"y":-21,"at":4294967295})");
    fake.windows.put_in_front(1);
    fake.desktop.set_cursor(std::nullopt);
    EXPECT_EQ(pc_place(fake.desk), (Place{std::nullopt, 0, 0, kTop}));

    const struct {
        const char* json;
        bool reads;
    } cases[] = {
        {R"({"window":2,"x":1,"y":2,"at":3})", true},
        {R"({"x":1,"y":2,"at":3,"other":true})", true},
        {R"({"window":null,"x":-1,"y":2,"at":4294967295})", true},
        {R"({"x":1})", false},
        {R"({"x":1,"y":2})", false},
        {R"({"x":1,"at":2})", false},
        {R"({"x":1.5,"y":2,"at":3})", false},
        {R"({"x":1,"y":2,"at":-1})", false},
        {R"({"x":2147483648,"y":2,"at":3})", false},
        {R"({"window":"2","x":1,"y":2,"at":3})", false},
        {R"([1,2,3])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_place(core::Json::parse(c.json)).has_value(), c.reads) << c.json;
}

// The user was in the editor (2) with the cursor at (10, 20) when the place
// was taken; the assistant then worked in the browser (3).
struct RestoreDesk {
    RestoreDesk() {
        fake.windows.set_windows(
            {{1, kOwn, "Tovel"}, {2, 10, "Editor"}, {3, 11, "Browser"}, {4, 12, "Mail"}});
        fake.clock.set(10'000, 9'000);
        fake.state.mark_front_window(3);
    }
    testing::FakeInputDesk fake;
    Place place{2, 10, 20, 10'000};
};

TEST(Restore, PutsTheWindowAndTheCursorBack) {
    const struct {
        const char* name;
        WindowHandle front;
        bool user_moved, window_gone;
        WindowHandle front_after;
        bool cursor_back;
    } cases[] = {
        {"from the marked window", 3, false, false, 2, true},
        {"from the island", 1, false, false, 2, true},
        {"already in front", 2, false, false, 2, true},
        {"the user went to a third program", 4, true, false, 4, false},
        {"a third program, no input since", 4, false, false, 4, true},
        {"the window was closed", 3, false, true, 3, true},
        {"the user moved the mouse", 3, true, false, 2, false},
    };
    for (const auto& c : cases) {
        RestoreDesk r;
        r.fake.windows.put_in_front(c.front);
        if (c.window_gone) r.fake.windows.remove(2), r.fake.windows.put_in_front(c.front);
        r.fake.clock.advance(1000);
        if (c.user_moved) r.fake.clock.user_input();
        pc_restore_place(r.fake.desk, r.place);
        EXPECT_EQ(r.fake.windows.foreground(), c.front_after) << c.name;
        const bool moved = !r.fake.sender.cursor_sets().empty();
        EXPECT_EQ(moved, c.cursor_back) << c.name;
        if (moved) {
            EXPECT_EQ(r.fake.sender.cursor_sets().back(), (platform::Point{10, 20})) << c.name;
        }
        EXPECT_EQ(r.fake.state.own_input_tick() != 0, c.cursor_back) << c.name;
    }
}

TEST(Restore, APlaceWithoutAWindowOnlyMovesTheCursor) {
    RestoreDesk r;
    r.fake.windows.put_in_front(3);
    pc_restore_place(r.fake.desk, {std::nullopt, 10, 20, 10'000});
    EXPECT_TRUE(r.fake.windows.activations().empty());
    EXPECT_EQ(r.fake.sender.cursor_sets().size(), 1u);
}

}  // namespace
}  // namespace tovel::pc
