#include "pc/clipboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "pc/input_testing.h"
#include "platform/fake/clipboard.h"

namespace tovel::pc {
namespace {

using platform::ClipboardContent;
using Kind = platform::ClipboardContent::Kind;

constexpr const char* kCard = "4111 1111 1111 1111";
constexpr std::uint16_t kCtrl = 0x11;

struct Clipboard : ::testing::Test {
    Clipboard() {
        core::set_english_ui(true);
        fake.windows.set_windows({{2, 10, "Editor"}, {3, 11, "Terminal"}});
        fake.windows.put_in_front(3);
        // What the clipboard held when Ctrl+V went down.
        fake.sender.on_input([this](std::span<const InputRecord> records) {
            for (const InputRecord& r : records)
                if (!r.mouse && r.key.vk == 'V' && !(r.key.flags & platform::KEYEVENTF_KEYUP))
                    at_paste.push_back(clipboard.content());
        });
    }
    ~Clipboard() override { core::set_english_ui(false); }
    testing::FakeInputDesk fake;
    platform::fake::FakeClipboard clipboard;
    std::vector<ClipboardContent> at_paste;
};

TEST_F(Clipboard, SetsTextBehindTheGuard) {
    ASSERT_TRUE(pc_clipboard(clipboard, "olá\nmundo"));
    EXPECT_EQ(clipboard.content(), (ClipboardContent{Kind::text, "olá\nmundo"}));

    clipboard.hold_text("kept");
    EXPECT_EQ(pc_clipboard(clipboard, std::string("card ") + kCard).error(),
              "Tovel doesn't type card numbers or documents.");
    EXPECT_EQ(clipboard.content().text, "kept");

    clipboard.fail_sets(std::string(platform::kClipboardBusy));
    EXPECT_EQ(pc_clipboard(clipboard, "x").error(), "clipboard busy");
}

TEST_F(Clipboard, PastesWithCrLfAndPutsTheUsersClipboardBack) {
    const struct {
        const char* name;
        ClipboardContent before;
        std::string text;
        std::string pasted;
        ClipboardContent after;
    } cases[] = {
        {"text kept", {Kind::text, "mine"}, "a\nb", "a\r\nb", {Kind::text, "mine"}},
        {"CR LF stays one break",
         {Kind::text, "mine"},
         "a\r\nb\n",
         "a\r\nb\r\n",
         {Kind::text, "mine"}},
        {"a lone CR is no break", {Kind::text, ""}, "a\rb", "a\rb", {Kind::text, ""}},
        {"empty ends as empty text", {Kind::empty, ""}, "x", "x", {Kind::text, ""}},
    };
    for (const auto& c : cases) {
        at_paste.clear();
        fake.sleeps.clear();
        clipboard.hold(c.before);
        ASSERT_TRUE(pc_paste_text(fake.desk, clipboard, c.text, "editor")) << c.name;
        ASSERT_EQ(at_paste.size(), 1u) << c.name;
        EXPECT_EQ(at_paste[0], (ClipboardContent{Kind::text, c.pasted})) << c.name;
        EXPECT_EQ(clipboard.content(), c.after) << c.name;
        EXPECT_EQ(fake.waits().back(), 400) << c.name;
    }
    EXPECT_EQ(fake.windows.foreground(), 2u);
    const auto sent = fake.events();
    EXPECT_EQ(sent.front(), key_press(kCtrl));
}

TEST_F(Clipboard, RestoresEvenWhenCtrlVFails) {
    clipboard.hold_text("mine");
    auto result = pc_paste_text(fake.desk, clipboard, "x", "no such window");
    EXPECT_EQ(result.error(), "That window wasn't found.");
    EXPECT_TRUE(at_paste.empty());
    EXPECT_EQ(fake.waits().back(), 400);
    EXPECT_EQ(clipboard.sets(), (std::vector<std::string>{"x", "mine"}));
}

TEST_F(Clipboard, RefusesOverAPictureABusyOwnerOrACardNumber) {
    const struct {
        const char* name;
        std::function<void()> setup;
        std::string text;
        std::string error;
    } cases[] = {
        {"picture or files", [&] { clipboard.hold_other(); }, "x",
         "The clipboard holds a picture or files, so Tovel didn't paste over it."},
        {"owner never answers", [&] { clipboard.set_busy(true); }, "x",
         "The clipboard holds a picture or files, so Tovel didn't paste over it."},
        {"card number", [&] { clipboard.hold_text("mine"); }, kCard,
         "Tovel doesn't type card numbers or documents."},
    };
    for (const auto& c : cases) {
        clipboard.set_busy(false);
        c.setup();
        EXPECT_EQ(pc_paste_text(fake.desk, clipboard, c.text, "editor").error(), c.error) << c.name;
        EXPECT_TRUE(clipboard.sets().empty()) << c.name;
        EXPECT_TRUE(fake.calls().empty()) << c.name;
    }
    core::set_english_ui(false);
    clipboard.set_busy(false);
    clipboard.hold_other();
    EXPECT_EQ(
        pc_paste_text(fake.desk, clipboard, "x", "editor").error(),
        "A área de transferência tem uma imagem ou arquivos, então o Tovel não colou por cima.");
}

TEST_F(Clipboard, AFailedSetPressesNothing) {
    clipboard.hold_text("mine");
    clipboard.fail_sets(std::string("clipboard memory"));
    EXPECT_EQ(pc_paste_text(fake.desk, clipboard, "x", "editor").error(), "clipboard memory");
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(fake.sleeps.empty());
}

}  // namespace
}  // namespace tovel::pc
