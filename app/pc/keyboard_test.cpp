#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "pc/input_testing.h"

namespace tovel::pc {
namespace {

using platform::fake::FakeTopWindow;
using Calls = std::vector<std::vector<InputRecord>>;

constexpr std::uint16_t kTab = 0x09, kEnter = 0x0D, kCtrl = 0x11, kShift = 0x10, kEsc = 0x1B;

TEST(Keyboard, KeyCodes) {
    const struct {
        const char* name;
        std::optional<std::uint16_t> vk;
    } cases[] = {
        {"f05", 0x74},
        {"F12", 0x7B},
        {"f1", 0x70},
        {"f0", std::nullopt},
        {"f13", std::nullopt},
        {"f65537", std::nullopt},
        {"f", 'F'},
        {"  Ctrl ", kCtrl},
        {"espaço", 0x20},
        {"ESPAÇO", 0x20},
        {"Espaco", 0x20},
        {"win", 0x5B},
        {"7", '7'},
        {"pageup", 0x21},
        {"page up", std::nullopt},
        {"plus", std::nullopt},
        {"insert", std::nullopt},
        {"", std::nullopt},
        {";", std::nullopt},
        {"é", std::nullopt},
        {"direita", 0x27},
    };
    for (const auto& c : cases) EXPECT_EQ(key_code(c.name), c.vk) << c.name;
}

TEST(Keyboard, KeysPressInOrderAndReleaseInReverse) {
    testing::FakeInputDesk fake;
    fake.clock.set(777, 0);
    ASSERT_TRUE(pc_keys(fake.desk, "Ctrl + Shift + Esc"));
    EXPECT_EQ(fake.calls(), (Calls{{key_press(kCtrl)},
                                   {key_press(kShift)},
                                   {key_press(kEsc), key_release(kEsc)},
                                   {key_release(kShift), key_release(kCtrl)}}));
    EXPECT_EQ(fake.state.own_input_tick(), 777u + 4 * 6);  // after the sending
    EXPECT_TRUE(fake.windows.activations().empty());  // at the focus, no window fronted

    for (const char* combo : {"ctrl+", "ctrl+plus", "f13", "ctrl++c", ""}) {
        testing::FakeInputDesk other;
        auto result = pc_keys(other.desk, combo);
        ASSERT_FALSE(result) << combo;
        EXPECT_EQ(result.error(), std::string("unknown keys: ") + combo);
        EXPECT_TRUE(other.calls().empty()) << combo;
        EXPECT_EQ(other.state.own_input_tick(), 0u) << combo;
    }
}

// An editor in front beside the program's own window; the editor's handle is 2.
struct Typing : ::testing::Test {
    Typing() {
        core::set_english_ui(true);
        fake.windows.set_windows({{2, 10, "Editor"}, {3, 11, "Terminal"}});
        fake.windows.put_in_front(3);
        fake.clock.set(5000, 0);
    }
    ~Typing() override { core::set_english_ui(false); }
    std::vector<InputRecord> typed(std::string_view text) {
        EXPECT_TRUE(pc_type(fake.desk, text, std::nullopt, std::nullopt, true));
        return fake.events();
    }
    testing::FakeInputDesk fake;
};

constexpr int kEnterKey = -1, kTabKey = -2;

// Each a press and its release: the Enter or Tab key, else a typed unit.
std::vector<InputRecord> units(std::initializer_list<int> list) {
    std::vector<InputRecord> out;
    for (int u : list) {
        if (u < 0) {
            const std::uint16_t vk = u == kEnterKey ? kEnter : kTab;
            out.push_back(key_press(vk));
            out.push_back(key_release(vk));
        } else {
            out.push_back(unit_press(static_cast<std::uint16_t>(u)));
            out.push_back(unit_release(static_cast<std::uint16_t>(u)));
        }
    }
    return out;
}

TEST_F(Typing, TextBecomesUnitsWithEnterAndTab) {
    const struct {
        const char* text;
        std::vector<InputRecord> want;
    } cases[] = {
        {"a\r\nb", units({'a', kEnterKey, 'b'})}, {"a\nb", units({'a', kEnterKey, 'b'})},
        {"a\rb", units({'a', 0x0D, 'b'})},  // a lone CR is the character itself
        {"x\ty", units({'x', kTabKey, 'y'})},     {"é😀", units({0xE9, 0xD83D, 0xDE00})},
        {"\r\n\r", units({kEnterKey, 0x0D})},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk one;
        EXPECT_TRUE(pc_type(one.desk, c.text, std::nullopt, std::nullopt, true)) << c.text;
        EXPECT_EQ(one.events(), c.want) << c.text;
        // One sending per press-and-release.
        EXPECT_EQ(one.calls().size(), c.want.size() / 2) << c.text;
    }
}

TEST_F(Typing, FocusesTheTargetFirstAndMarksIt) {
    ASSERT_TRUE(pc_type(fake.desk, "hi", std::nullopt, "editor", false));
    EXPECT_EQ(fake.windows.foreground(), 2u);
    EXPECT_EQ(fake.state.marked_front_window(), 2u);
    EXPECT_EQ(fake.waits(), std::vector<int>{700});  // the window was not in front
    EXPECT_EQ(fake.events(), units({'h', 'i'}));
    EXPECT_EQ(fake.state.own_input_tick(), 5000u + 700 + 2 * 6);

    // The marked window is the target next time; it is in front already.
    fake.sleeps.clear();
    ASSERT_TRUE(pc_type(fake.desk, "", std::nullopt, std::nullopt, false));
    EXPECT_EQ(fake.waits(), std::vector<int>{120});
}

TEST_F(Typing, EmptyTextOnlyFocusesAndMarks) {
    ASSERT_TRUE(pc_type(fake.desk, "", 2, std::nullopt, false));
    EXPECT_EQ(fake.windows.foreground(), 2u);
    EXPECT_EQ(fake.state.marked_front_window(), 2u);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Typing, HereIgnoresTheName) {
    ASSERT_TRUE(pc_type(fake.desk, "x", std::nullopt, "no such window", true));
    EXPECT_TRUE(fake.sleeps.size() == 1 && fake.waits().empty());
    EXPECT_EQ(fake.windows.foreground(), 3u);
    EXPECT_FALSE(fake.state.marked_front_window());
}

TEST_F(Typing, RefusalsAndFailuresTypeNothing) {
    const struct {
        const char* name;
        std::string text;
        std::optional<WindowHandle> id;
        std::optional<std::string> window;
        bool refuse;
        std::string error;
        std::vector<int> waits;
    } cases[] = {
        {"card number",
         "4111 1111 1111 1111",
         std::nullopt,
         std::nullopt,
         false,
         "Tovel doesn't type card numbers or documents.",
         {}},
        {"unknown handle", "x", 99, std::nullopt, false, "That window wasn't found.", {}},
        {"unknown name", "x", std::nullopt, "calc", false, "That window wasn't found.",
         std::vector<int>(25, 200)},
        {"never in front",
         "x",
         2,
         std::nullopt,
         true,
         "That window couldn't be brought to the front, so nothing was typed.",
         {120, 700, 120, 250}},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk one;
        one.windows.set_windows({{2, 10, "Editor"}, {3, 11, "Terminal"}});
        one.windows.put_in_front(3);
        one.windows.refuse_foreground(c.refuse);
        auto result = pc_type(one.desk, c.text, c.id, c.window, false);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(one.waits(), c.waits) << c.name;
        // Only the ladder's Alt taps went out; nothing was typed or marked.
        for (const auto& call : one.calls())
            EXPECT_EQ(call.front().key.vk, platform::VK_MENU) << c.name;
        EXPECT_FALSE(one.state.marked_front_window()) << c.name;
        EXPECT_EQ(one.state.own_input_tick(), 0u) << c.name;
    }
    core::set_english_ui(false);
    testing::FakeInputDesk pt;
    EXPECT_EQ(pc_type(pt.desk, "x", 5, std::nullopt, false).error(),
              "Essa janela não foi encontrada.");
}

TEST_F(Typing, AClosedMarkedWindowTypesAtTheFocus) {
    fake.state.mark_front_window(42);
    ASSERT_TRUE(pc_type(fake.desk, "x", std::nullopt, "  ", false));
    EXPECT_TRUE(fake.windows.activations().empty());
    EXPECT_EQ(fake.events(), units({'x'}));
}

TEST_F(Typing, CtrlLetters) {
    ASSERT_TRUE(pc_ctrl(fake.desk, "V", 2, std::nullopt));
    EXPECT_EQ(fake.events(), (std::vector<InputRecord>{key_press(kCtrl), key_press('V'),
                                                       key_release('V'), key_release(kCtrl)}));
    EXPECT_EQ(fake.windows.foreground(), 2u);
    for (const char* letter : {"a", "cv", ""}) {
        testing::FakeInputDesk one;
        EXPECT_EQ(pc_ctrl(one.desk, letter, std::nullopt, std::nullopt).error(),
                  "only Ctrl+V and Ctrl+C");
        EXPECT_TRUE(one.calls().empty());
    }
}

}  // namespace
}  // namespace tovel::pc
