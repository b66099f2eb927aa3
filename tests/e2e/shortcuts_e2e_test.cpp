// The real tovel under X with a window manager (a display of its own): key
// combinations typed with xdotool fire their actions, one held by another X
// client is inUse, suspending frees them for others while the statuses stay,
// a right Shift held runs its action only when the test build takes the X
// test keyboard as typed, and the tray's quit ends the run with code 0.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "e2e/program.h"
#include "settings/settings.h"

namespace tovel {
namespace {

using namespace e2e;

// Another X client: it grabs combinations and presses single keys.
class OtherClient {
  public:
    OtherClient() : d_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    // Ctrl+Alt and the key; false when another client holds it.
    bool grab(KeySym sym) {
        refused() = false;
        auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
            if (e->error_code == BadAccess) refused() = true;
            return 0;
        });
        XGrabKey(d_, XKeysymToKeycode(d_, sym), ControlMask | Mod1Mask, DefaultRootWindow(d_), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(d_, False);
        XSetErrorHandler(old);
        return !refused();
    }
    void ungrab(KeySym sym) {
        XUngrabKey(d_, XKeysymToKeycode(d_, sym), ControlMask | Mod1Mask, DefaultRootWindow(d_));
        XSync(d_, False);
    }
    // Exactly that key, through the X test extension.
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
        XSync(d_, False);
    }

  private:
    static bool& refused() {
        static bool flag = false;
        return flag;
    }
    Display* d_;
};

bool xdotool(const std::string& keys) { return std::system(("xdotool key " + keys).c_str()) == 0; }

// The events to the island since `from`, as "name payload".
Lines island_events(const World& w, size_t from) {
    Lines out;
    auto events = w.events();
    for (size_t i = from; i < events.size(); ++i)
        if (events[i]["target"] == "island" && events[i]["payload"].is_string())
            out.push_back(events[i]["event"].get<std::string>() + " " + events[i]["payload"].get<std::string>());
    return out;
}

std::string status_of(const core::Json& status, std::string_view id) {
    for (const auto& a : status["actions"])
        if (a["id"] == id) return a["status"];
    return "?";
}

TEST(ShortcutsProcess, CombinationsFireSuspendFreesThemAndTheTrayQuits) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.grab(XK_a));  // goToAlert's Ctrl+Alt+A, held before tovel starts
    World w;
    settings::Settings s = settings::default_settings();
    s.shortcuts["dictate"] = {"Ctrl+Alt+K", true};
    test::write_file(w.data_dir() / "settings.json", settings::settings_file_text(s));
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());

    auto status = w.command({{"command", "shortcuts_status"}});
    ASSERT_TRUE(status && status->contains("ok")) << (status ? status->dump() : "no answer");
    const core::Json before = (*status)["ok"];
    EXPECT_EQ(status_of(before, "goToAlert"), "inUse");
    EXPECT_EQ(status_of(before, "openChat"), "active");
    EXPECT_EQ(status_of(before, "dictate"), "active");
    EXPECT_EQ(status_of(before, "voiceCommand"), "active");
    EXPECT_EQ(std::ranges::count(w.log(), "shortcuts: goToAlert not registered: the key combination is taken by another program"), 1);
    EXPECT_TRUE(std::ranges::any_of(w.events(), [](const core::Json& e) {
        return e["event"] == "shortcuts-status" && e["target"] == nullptr;
    }));

    size_t from = w.events().size();
    ASSERT_TRUE(xdotool("ctrl+alt+space"));
    ASSERT_TRUE(wait_for([&] { return island_events(w, from).size() >= 1; }, 10s));
    ASSERT_TRUE(xdotool("ctrl+alt+k"));
    ASSERT_TRUE(wait_for([&] { return island_events(w, from).size() >= 3; }, 10s));
    EXPECT_EQ(island_events(w, from), (Lines{"shortcut openChat", "shortcut dictate", "shortcut-released dictate"}));

    // Suspended: another client can take the combination; the statuses stay.
    // The settings page's call: the command answers that window only.
    auto refused = w.command({{"command", "shortcuts_suspend"}, {"args", {{"suspended", true}}}});
    ASSERT_TRUE(refused && refused->contains("error"));
    auto suspended =
        w.command({{"command", "shortcuts_suspend"}, {"window", "settings"}, {"args", {{"suspended", true}}}});
    ASSERT_TRUE(suspended && suspended->contains("ok"));
    EXPECT_TRUE(other.grab(XK_space));
    status = w.command({{"command", "shortcuts_status"}});
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["ok"], before);
    other.ungrab(XK_space);
    ASSERT_TRUE(w.command({{"command", "shortcuts_suspend"}, {"window", "settings"}, {"args", {{"suspended", false}}}}));
    EXPECT_FALSE(other.grab(XK_space));  // tovel holds it again

    ASSERT_TRUE(w.send({{"tray", "quit"}}));
    EXPECT_EQ(w.wait_exit(), 0);
    EXPECT_EQ(w.log().back(), kClosed);
}

TEST(ShortcutsProcess, ARightShiftHeldRunsItsActionOnlyWhenTheTestKeyboardCountsAsTyped) {
    for (bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "taken as typed" : "injected");
        test::ScopedEnv as_typed("TOVEL_TEST_XTEST_TYPED", typed ? std::optional<std::string>("1") : std::nullopt);
        OtherClient keys;
        ASSERT_TRUE(keys.ok());
        World w;
        ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
        const size_t from = w.events().size();
        // A user holding the key for a second: the hold itself is what is tested.
        keys.key(XK_Shift_R, true);
        std::this_thread::sleep_for(1s);
        keys.key(XK_Shift_R, false);
        // A combination after it marks the end: what the hold gave comes before.
        ASSERT_TRUE(xdotool("ctrl+alt+space"));
        ASSERT_TRUE(wait_for([&] { return std::ranges::count(island_events(w, from), "shortcut openChat") == 1; }, 10s));
        const Lines want = typed ? Lines{"shortcut voiceCommand", "shortcut-released voiceCommand", "shortcut openChat"}
                                 : Lines{"shortcut openChat"};
        EXPECT_EQ(island_events(w, from), want);
        ASSERT_EQ(w.quit(), 0);
    }
}

}  // namespace
}  // namespace tovel
