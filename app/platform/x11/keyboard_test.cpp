// The X server's layouts as the keyboard seam reads them: one per group, keys
// found where each layout puts them, and Ctrl+Alt typing as X clients type.
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include "platform/input.h"
#include "platform/x11/testing.h"

namespace tovel::platform {
namespace {

std::u16string typed(Keyboard& k, std::uint32_t vk, KeyboardLayout layout, std::initializer_list<std::uint32_t> held) {
    KeyStates states{};
    for (auto h : held) states[h] = 0x80;
    char16_t out[8];
    const int n = k.to_unicode(vk, k.scan_code(vk, layout), states, out, layout);
    return n > 0 ? std::u16string(out, static_cast<size_t>(n)) : std::u16string();
}

TEST(Keyboard, EachGroupIsALayoutTypedAsXTypesIt) {
    ASSERT_TRUE(test::sh("setxkbmap -layout us,de"));
    auto keyboard = system_keyboard();
    auto layouts = keyboard->layouts(32);
    ASSERT_EQ(layouts.size(), 2u);
    EXPECT_EQ(keyboard->layouts(1).size(), 1u);
    const KeyboardLayout us = layouts[0], de = layouts[1];

    // German swaps Y and Z.
    EXPECT_EQ(keyboard->scan_code('Z', us), keyboard->scan_code('Y', de));
    EXPECT_EQ(keyboard->scan_code('Q', us), 16u);
    struct Case {
        std::uint32_t vk;
        KeyboardLayout layout;
        std::initializer_list<std::uint32_t> held;
        std::u16string want;
    } cases[] = {
        {'Z', de, {}, u"z"},
        {'Z', de, {VK_SHIFT}, u"Z"},
        {VK_OEM_MINUS, us, {}, u"-"},
        // Ctrl+Alt is no AltGr on X: no key types with it, German Q included.
        {'Q', de, {VK_CONTROL, VK_MENU}, u""},
        {'1', us, {VK_CONTROL, VK_MENU}, u""},
        {VK_OEM_COMMA, de, {VK_CONTROL, VK_MENU, VK_SHIFT}, u""},
        {VK_SPACE, us, {VK_CONTROL}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vk << " on " << c.layout);
        EXPECT_EQ(typed(*keyboard, c.vk, c.layout, c.held), c.want);
    }
    ASSERT_TRUE(test::sh("setxkbmap -layout us"));
    EXPECT_EQ(keyboard->layouts(32).size(), 1u);  // read afresh
}

TEST(Keyboard, NoServerHasNoLayouts) {
    auto keyboard = system_keyboard(":999");
    EXPECT_TRUE(keyboard->layouts(32).empty());
    char16_t out[8];
    EXPECT_EQ(keyboard->to_unicode('Q', 16, KeyStates{}, out, 0), 0);
}

}  // namespace
}  // namespace tovel::platform
