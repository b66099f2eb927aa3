#include "island/drop_target.h"

#include <gtest/gtest.h>

#include "island/window_testing.h"

namespace tovel::island {
namespace {

using shell::DropEffect;
using Paths = std::vector<std::string>;

class DropTargetTest : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        open("island");
        listen("island", {"island-drag"});
        webview = sites("island").at(0);
        extra = *shell.add_drop_site("island", "GtkBox");
    }
    std::vector<std::uint64_t> sites(const std::string& label) {
        std::vector<std::uint64_t> out;
        for (const auto& s : shell.call([&] { return shell.drop_sites(label); }))
            out.push_back(s.id);
        return out;
    }
    void refresh() {
        shell.call([&] { drops.refresh(); });
    }
    // The island-drag events so far, as (type, paths).
    std::vector<std::pair<std::string, Paths>> drags() {
        std::vector<std::pair<std::string, Paths>> out;
        for (const auto& e : received("island", "island-drag"))
            out.emplace_back(e.payload.at("type").get<std::string>(),
                             e.payload.at("paths").get<Paths>());
        return out;
    }

    IslandDropRegistration drops{shell, shell};
    std::uint64_t webview = 0, extra = 0;
};

TEST_F(DropTargetTest, FilesDraggedOverTheIslandReachItsPage) {
    ASSERT_TRUE(shell.webview_takes_drops(webview));
    refresh();
    EXPECT_FALSE(shell.webview_takes_drops(webview));
    const Paths files{"/home/u/a.txt", "/home/u/b c.pdf"};

    EXPECT_EQ(shell.drag_enter(webview, files), DropEffect::copy);
    EXPECT_EQ(shell.drag_over(webview), DropEffect::copy);
    EXPECT_EQ(shell.drop(webview, files), DropEffect::copy);
    // Over and away, on the other widget.
    EXPECT_EQ(shell.drag_enter(extra, Paths{"/x"}), DropEffect::copy);
    shell.drag_leave(extra);
    // Text carries no files: nothing is told and nothing can be dropped, not even a stray leave.
    EXPECT_EQ(shell.drag_enter(webview, std::nullopt), DropEffect::none);
    EXPECT_EQ(shell.drag_over(webview), DropEffect::none);
    shell.drag_leave(webview);
    EXPECT_EQ(shell.drag_enter(webview, std::nullopt), DropEffect::none);
    EXPECT_EQ(shell.drop(webview, std::nullopt), DropEffect::none);

    const std::vector<std::pair<std::string, Paths>> want{
        {"enter", files}, {"drop", files}, {"enter", {"/x"}}, {"leave", {}}};
    EXPECT_EQ(drags(), want);
}

TEST_F(DropTargetTest, ARefreshTouchesOnlyTheWidgetsThatLostTheTarget) {
    refresh();
    auto before = shell.drop_calls();
    EXPECT_EQ(before.registers, 2);
    EXPECT_EQ(drops.table().size(), 2u);

    refresh();  // all in place: no revoke, no register
    EXPECT_EQ(shell.drop_calls().registers, before.registers);
    EXPECT_EQ(shell.drop_calls().revokes, before.revokes);

    shell.take_drop_back(webview);  // the web view registers its own again
    EXPECT_TRUE(shell.webview_takes_drops(webview));
    refresh();
    EXPECT_EQ(shell.drop_calls().registers, before.registers + 1);
    EXPECT_EQ(shell.drop_calls().revokes, before.revokes + 1);
    EXPECT_FALSE(shell.webview_takes_drops(webview));
    EXPECT_EQ(shell.drag_enter(webview, Paths{"/y"}), DropEffect::copy);

    // A widget that went away leaves the table; a new one gets the target.
    shell.remove_drop_site(extra);
    const auto added = *shell.add_drop_site("island", "GtkOverlay");
    refresh();
    ASSERT_EQ(drops.table().size(), 2u);
    EXPECT_EQ(drops.table()[0].first, webview);
    EXPECT_EQ(drops.table()[1].first, added);
    EXPECT_EQ(shell.drag_enter(added, Paths{"/z"}), DropEffect::copy);
}

TEST_F(DropTargetTest, TheSettingsWebViewTakesNoFilesAndHearsNoDrags) {
    open("settings");
    shell.listen("settings", "island-drag", "settings");
    const auto settings_view = sites("settings").at(0);
    const auto settings_box = *shell.add_drop_site("settings", "GtkBox");
    shell.take_drop_back(settings_box);  // some other handler, not the web view's

    refresh();
    EXPECT_FALSE(shell.webview_takes_drops(settings_view));
    EXPECT_EQ(shell.drag_enter(settings_view, Paths{"/a"}), std::nullopt);
    EXPECT_TRUE(shell.webview_takes_drops(settings_box));  // only the web view's own is taken away

    // At every refresh, also when it registered again.
    shell.take_drop_back(settings_view);
    refresh();
    EXPECT_FALSE(shell.webview_takes_drops(settings_view));

    ASSERT_EQ(shell.drag_enter(webview, Paths{"/a"}), DropEffect::copy);
    EXPECT_EQ(drags().size(), 1u);
    EXPECT_TRUE(received("settings", "island-drag").empty());
}

TEST_F(DropTargetTest, WithoutTheIslandWindowTheSettingsWindowIsStillCleared) {
    shell::HeadlessShell bare;
    bare.start();
    auto spec = shell::page_window("settings", "settings.html");
    ASSERT_TRUE(bare.call([&] { return bare.create_window(spec); }));
    const auto view = bare.call([&] { return bare.drop_sites("settings"); }).at(0).id;
    IslandDropRegistration lone{bare, bare};
    bare.call([&] { lone.refresh(); });
    EXPECT_FALSE(bare.webview_takes_drops(view));
    EXPECT_TRUE(lone.table().empty());
}

}  // namespace
}  // namespace tovel::island
