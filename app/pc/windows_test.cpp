#include "pc/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "pc/input_testing.h"

namespace tovel::pc {
namespace {

using platform::Activation;
using platform::fake::ActivationCall;
using platform::fake::FakeDesktop;
using platform::fake::FakeTopWindow;
using platform::fake::StackCall;

constexpr std::uint32_t kOwn = FakeDesktop::kOwnPid;

std::vector<WindowHandle> handles(const std::vector<WindowInfo>& list) {
    std::vector<WindowHandle> out;
    for (const auto& w : list) out.push_back(w.handle);
    return out;
}

// Every kind of window the listing leaves out, around two it keeps.
struct Lookup : ::testing::Test {
    Lookup() {
        core::set_english_ui(true);
        FakeTopWindow tool{4, 11, "Palette"};
        tool.tool = true;
        FakeTopWindow minimized{9, 12, "Relatório.txt - Bloco de notas"};
        minimized.minimized = true;
        fake.windows.set_windows({
            {1, kOwn, "Tovel"},
            {2, 10, "Sem título - Bloco de notas"},
            {3, 10, "Salvar como", true, 2},
            tool,
            {5, 13, "Hidden", false},
            {6, 14, ""},
            {7, 15, "Digitação"},
            {8, 16, "Untitled"},
            minimized,
            {10, 0, "Ñandú festival"},
        });
        fake.windows.set_image(10, "c:\\windows\\system32\\notepad.exe");
        fake.windows.set_image(12, "/usr/bin/gedit");
        fake.windows.set_image(15, "c:\\windows\\systemapps\\textinputhost.exe");
        fake.windows.set_image(16, "c:\\tools\\notepad.exe.exe");
    }
    ~Lookup() override { core::set_english_ui(false); }
    testing::FakeInputDesk fake;
};

TEST_F(Lookup, ListsOnlyWindowsAUserSwitchesTo) {
    const auto listed = list_top_windows(fake.desk);
    EXPECT_EQ(handles(listed), (std::vector<WindowHandle>{2, 8, 9, 10}));
    EXPECT_EQ(listed[0], (WindowInfo{"Sem título - Bloco de notas", "notepad.exe", 2, false}));
    EXPECT_EQ(listed[2].app, "gedit");
    EXPECT_TRUE(listed[2].minimized);
    EXPECT_EQ(listed[3].app, "");  // a window that names no process
    // Left out is left out even by handle, and a handle lookup never waits.
    for (WindowHandle h : {1, 3, 4, 5, 6, 7, 99})
        EXPECT_FALSE(find_window(fake.desk, true, h, std::nullopt)) << h;
    EXPECT_EQ(find_window(fake.desk, true, 9, std::nullopt)->title,
              "Relatório.txt - Bloco de notas");
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST_F(Lookup, FindsByFoldedTitleOrProgram) {
    const struct {
        const char* name;
        WindowHandle want;
    } cases[] = {
        {"Bloco de Notas", 2},  // the first in the list's order
        {"  relatorio ", 9},    // accents and case folded, blanks trimmed
        {"notepad", 2},         // the program, whatever the title
        {"Ñandú", 10},         {"gedit", 9},
    };
    for (const auto& c : cases) {
        auto found = find_window(fake.desk, false, 0, c.name);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->handle, c.want) << c.name;
    }
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST_F(Lookup, AMissLooksTwentyFiveTimes) {
    EXPECT_FALSE(find_window(fake.desk, false, 0, "Calculadora"));
    EXPECT_EQ(fake.sleeps, std::vector<int>(25, 200));
    fake.sleeps.clear();
    EXPECT_FALSE(find_window(fake.desk, false, 0, " \t"));  // blank is no name: at once
    EXPECT_FALSE(find_window(fake.desk, false, 0, std::nullopt));
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST_F(Lookup, ByNameFallsBackToTheFrontThenTheMarkedWindow) {
    auto miss = find_window_by_name(fake.desk, "   ");
    ASSERT_FALSE(miss);
    EXPECT_EQ(miss.error(), "That window wasn't found.");
    fake.state.mark_front_window(8);
    fake.windows.put_in_front(1);  // this program's own window is in front
    EXPECT_EQ(find_window_by_name(fake.desk, std::nullopt)->handle, 8u);
    fake.windows.put_in_front(2);
    EXPECT_EQ(find_window_by_name(fake.desk, "")->handle, 2u);
    fake.windows.put_in_front(3);  // another program's, but owned: not listed
    EXPECT_FALSE(find_window_by_name(fake.desk, std::nullopt));
    core::set_english_ui(false);
    EXPECT_EQ(find_window_by_name(fake.desk, std::nullopt).error(),
              "Essa janela não foi encontrada.");
}

TEST(WindowLookup, SensitiveTitles) {
    const struct {
        const char* title;
        bool sensitive;
    } cases[] = {
        {"Entrar - Pagamento seguro", true},   {"Cartão de Crédito - Loja", true},
        {"Reset your PASSWORD", true},         {"Checkout", true},
        {"Senhas.txt - Bloco de notas", true}, {"Cartões de visita", false},
        {"Notas da reunião", false},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk fake;
        fake.windows.set_windows({{2, 10, c.title}});
        auto found = find_window_by_name(fake.desk, c.title);
        ASSERT_TRUE(found) << c.title;
        EXPECT_EQ(found->sensitive, c.sensitive) << c.title;
    }
}

TEST(WindowLookup, NameRanks) {
    const struct {
        const char* name;
        bool enabled;
        std::optional<NameMatch> want;
    } cases[] = {
        {"Salvar", true, NameMatch{0, false, 3}},
        {"  Salvar como", true, NameMatch{1, false, 3}},
        {"Não salvar", false, NameMatch{2, true, 3}},
        {"Save", true, std::nullopt},
        {"", true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_matches("salvar", 3, c.name, c.enabled), c.want) << c.name;
}

TEST(WindowFocus, FrontWindowByHandleOrEqualTitle) {
    testing::FakeInputDesk fake;
    fake.windows.set_windows({{2, 10, "Inbox - Mail"},
                              {3, 10, "Inbox - Mail"},
                              {4, 10, "Drafts"},
                              {5, kOwn, "Tovel"},
                              {6, 10, ""},
                              {7, 10, ""}});
    fake.windows.put_in_front(2);
    EXPECT_TRUE(is_front_window(fake.desk, 2));
    EXPECT_TRUE(is_front_window(fake.desk, 3));  // a second window of the same title
    EXPECT_FALSE(is_front_window(fake.desk, 4));
    fake.windows.put_in_front(6);
    EXPECT_FALSE(is_front_window(fake.desk, 7));  // empty titles are never equal
    fake.windows.put_in_front(5);
    EXPECT_FALSE(is_front_window(fake.desk, 5));  // the program's own front is no other's
}

TEST(WindowFocus, BringToFrontClimbsTheLadderOnlyAsFarAsNeeded) {
    const struct {
        const char* name;
        bool locked, refused;
        std::vector<Activation> tries;
        std::vector<int> waits;
        WindowHandle front;
    } cases[] = {
        {"free", false, false, {Activation::application}, {}, 2},
        {"locked until Alt", true, false, {Activation::application, Activation::pager}, {}, 2},
        {"refused",
         false,
         true,
         {Activation::application, Activation::pager, Activation::direct},
         {120},
         0},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk fake;
        FakeTopWindow minimized{2, 10, "Editor"};
        minimized.minimized = true;
        fake.windows.set_windows({minimized, {3, 11, "Other"}});
        fake.alt_lifts_lock();
        if (c.locked) fake.windows.lock_foreground();
        fake.windows.refuse_foreground(c.refused);
        bring_to_front(fake.desk, 2);
        std::vector<Activation> tries;
        for (const auto& a : fake.windows.activations()) tries.push_back(a.how);
        EXPECT_EQ(tries, c.tries) << c.name;
        EXPECT_EQ(fake.waits(), c.waits) << c.name;
        EXPECT_EQ(fake.windows.foreground(), c.front) << c.name;
        EXPECT_EQ(fake.windows.restored(), std::vector<WindowHandle>{2}) << c.name;
        // The Alt tap is sent only past the first rung, and is not the program's own input to
        // count.
        EXPECT_EQ(fake.calls().size(), c.tries.size() > 1 ? 1u : 0u) << c.name;
        EXPECT_EQ(fake.state.own_input_tick(), 0u) << c.name;
    }
}

TEST(WindowFocus, PutBehindFrontsTheKeptWindowFirst) {
    testing::FakeInputDesk fake;
    fake.windows.set_windows({{2, 10, "Browser"}, {3, 11, "Mail"}});
    fake.desktop.set_window(2, {});
    fake.desktop.set_window(3, {});
    fake.windows.put_in_front(2);
    put_behind(fake.desk, 2, 3);
    EXPECT_EQ(fake.windows.foreground(), 3u);
    EXPECT_EQ(fake.desktop.stack_calls(), (std::vector<StackCall>{{2, 3}}));
    put_behind(fake.desk, 2, 3);  // the kept one is in front already: only the restack
    EXPECT_EQ(fake.windows.activations().size(), 1u);
}

TEST(WindowFocus, HoldFrontLeavesTheWindowTheUserClicked) {
    testing::FakeInputDesk fake;
    fake.clock.set(1000, 900);
    fake.windows.set_windows({{2, 10, "Mail"}, {3, 11, "Old browser window"}});
    fake.windows.put_in_front(2);
    FrontHold hold{true, 2, {2, 3}, 1000};
    int step = 0;
    fake.on_sleep = [&] {
        if (fake.sleeps.back() != 100) return;
        ++step;
        if (step == 2) {  // the user clicks into the old browser window
            fake.windows.put_in_front(3);
            fake.clock.user_input();
        }
        if (step == 5) {  // the open's new window comes up in front
            fake.windows.set_windows(
                {{4, 11, "New browser window"}, {2, 10, "Mail"}, {3, 11, "Old browser window"}});
            fake.windows.put_in_front(4);
        }
    };
    hold_front(fake.desk, hold, 1000);
    EXPECT_EQ(fake.desktop.stack_calls(), (std::vector<StackCall>{{4, 2}}));
    EXPECT_EQ(fake.windows.foreground(), 2u);
    EXPECT_EQ(fake.clock.tick_count(), 2000u);  // held for the whole second

    // Without the user's click the old window goes behind too.
    testing::FakeInputDesk quiet;
    quiet.clock.set(1000, 900);
    quiet.windows.set_windows({{2, 10, "Mail"}, {3, 11, "Old browser window"}});
    quiet.windows.put_in_front(3);
    hold_front(quiet.desk, hold, 300);
    EXPECT_EQ(quiet.desktop.stack_calls().front(), (StackCall{3, 2}));
    EXPECT_EQ(quiet.windows.foreground(), 2u);

    // An inactive hold does nothing; one whose window has gone ends at once.
    hold_front(quiet.desk, {false, 2, {}, 0}, 5000);
    quiet.windows.remove(2);
    quiet.sleeps.clear();
    hold_front(quiet.desk, hold, 5000);
    EXPECT_EQ(quiet.sleeps, std::vector<int>{100});
}

TEST(WindowFocus, UserInputSinceKeepsTheRuleAcrossTheWrap) {
    const std::uint32_t top = 0xFFFFFFFFu;
    const struct {
        const char* name;
        std::uint32_t own, since;
        std::optional<std::uint32_t> last;
        bool want;
    } cases[] = {
        {"no own input: counts from the tick", 0, 1000, 1001, true},
        {"before the tick", 0, 1000, 999, false},
        {"no input tick", 0, 1000, std::nullopt, false},
        {"own click 200 ms on", 5000, 4000, 5200, false},
        {"a key 500 ms on", 5000, 4000, 5500, true},
        {"own input just below the wrap, ours", top - 99, top - 200, 100, false},
        {"own input just below the wrap, the user's", top - 99, top - 200, 350, true},
        {"a mark just below the wrap, our click after it", top - 99, top - 50, 100, false},
        {"a later tick past the wrap", top - 99, 500, 450, false},
        {"no own input, tick just below the wrap", 0, top - 10, 5, true},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk fake;
        fake.state.set_own_input_tick(c.own);
        fake.clock.set_last_input(c.last);
        EXPECT_EQ(user_input_since(fake.desk, c.since), c.want) << c.name;
    }
}

TEST(WindowFocus, RestoreFrontGivesTheFrontBack) {
    testing::FakeInputDesk fake;
    fake.windows.set_windows({{2, 10, "Mail"}, {3, 11, "Editor"}});
    fake.windows.put_in_front(3);
    restore_front(fake.desk, true, 2, 3);
    EXPECT_EQ(fake.windows.foreground(), 2u);
    EXPECT_EQ(fake.waits(), std::vector<int>(15, 100));

    testing::FakeInputDesk same;
    restore_front(same.desk, true, 2, 2);
    restore_front(same.desk, false, 2, 3);
    EXPECT_TRUE(same.sleeps.empty());
}

}  // namespace
}  // namespace tovel::pc
