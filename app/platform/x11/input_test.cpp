// The raw key watch on a real X display, driven through the X test extension
// (so its keys are the injected ones).
#include "platform/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/x11/testing.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovel::platform {
namespace {

using namespace std::chrono_literals;

// A watch run on a thread of its own, recording what it delivers.
class Watched {
  public:
    // `before_run` runs on the watch's thread, where timers belong, before its loop.
    explicit Watched(InputOptions options = {}, std::function<void(InputWatch&, TimerId)> on_timer = {},
                     std::function<void(InputWatch&)> before_run = {}) {
        auto input = system_input(std::move(options));
        std::promise<bool> ready;
        auto made = ready.get_future();
        thread_ = std::thread([this, &input, &ready, on_timer, before_run] {
            auto w = input->watch({[this](const KeyEvent& e) { add([&](auto& r) { r.keys.push_back(e); }); },
                                   [this](const MouseEvent& e) { add([&](auto& r) { r.mice.push_back(e); }); },
                                   [this, on_timer](TimerId id) {
                                       add([&](auto& r) { r.timers.push_back(id); });
                                       if (on_timer) on_timer(*watch_, id);
                                   }});
            if (!w) {
                ready.set_value(false);
                return;
            }
            watch_ = std::move(*w);
            if (before_run) before_run(*watch_);
            ready.set_value(true);
            watch_->run();
        });
        ok_ = made.get();
    }
    ~Watched() {
        if (watch_) watch_->quit();
        thread_.join();
    }
    bool ok() const { return ok_; }
    InputWatch& watch() { return *watch_; }
    struct Record {
        std::vector<KeyEvent> keys;
        std::vector<MouseEvent> mice;
        std::vector<TimerId> timers;
    };
    template <class F>
    bool wait(F done, std::chrono::milliseconds deadline = 5s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, deadline, [&] { return done(record_); });
    }
    Record record() {
        std::lock_guard lock(mutex_);
        return record_;
    }

  private:
    template <class F>
    void add(F f) {
        std::lock_guard lock(mutex_);
        f(record_);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    Record record_;
    std::unique_ptr<InputWatch> watch_;
    std::thread thread_;
    bool ok_ = false;
};

bool xdotool(const std::string& args) { return test::sh("xdotool " + args); }

// Presses or lets go of exactly the key of that symbol (xdotool adds modifiers of its own).
class XTestKeys {
  public:
    XTestKeys() : d_(XOpenDisplay(nullptr)) {}
    ~XTestKeys() {
        if (d_) XCloseDisplay(d_);
    }
    bool key(KeySym sym, bool down) {
        if (!d_) return false;
        const KeyCode code = XKeysymToKeycode(d_, sym);
        if (!code) return false;
        XTestFakeKeyEvent(d_, code, down ? True : False, CurrentTime);
        XFlush(d_);
        return true;
    }
    bool tap(KeySym sym) { return key(sym, true) && key(sym, false); }

  private:
    Display* d_;
};

// The events of one key, without what other keys did.
std::vector<KeyEvent> of_key(const std::vector<KeyEvent>& keys, std::uint32_t vk) {
    std::vector<KeyEvent> out;
    for (const auto& k : keys)
        if (k.vk == vk) out.push_back(k);
    return out;
}

TEST(InputWatch, KeysOfTheTestExtensionAreInjectedUnlessTakenAsTyped) {
    for (bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "taken as typed" : "injected");
        Watched w({{}, typed});
        ASSERT_TRUE(w.ok());
        XTestKeys keys_of_test;
        ASSERT_TRUE(keys_of_test.tap(XK_Shift_R) && keys_of_test.tap(XK_Control_L) && keys_of_test.tap(XK_a));
        ASSERT_TRUE(w.wait([](auto& r) { return r.keys.size() >= 6; }));
        const auto keys = w.record().keys;
        EXPECT_EQ(keys.size(), 6u);
        struct Want {
            std::uint32_t vk;
            std::vector<std::uint32_t> messages;
        } wants[] = {{VK_RSHIFT, {WM_KEYDOWN, WM_KEYUP}}, {VK_LCONTROL, {WM_KEYDOWN, WM_KEYUP}},
                     {'A', {WM_KEYDOWN, WM_KEYUP}}};
        for (const Want& want : wants) {
            auto got = of_key(keys, want.vk);
            ASSERT_EQ(got.size(), want.messages.size()) << want.vk;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].message, want.messages[i]);
                EXPECT_EQ(got[i].injected, !typed);
                EXPECT_GT(got[i].scan, 0u);
            }
        }
    }
}

TEST(InputWatch, KeyStateMouseButtonsAndTheWheelAreSeen) {
    Watched w;
    ASSERT_TRUE(w.ok());
    XTestKeys keys;
    ASSERT_TRUE(keys.key(XK_Control_L, true));
    ASSERT_TRUE(w.wait([](auto& r) { return !r.keys.empty(); }));
    EXPECT_TRUE(w.watch().key_down(VK_LCONTROL));
    EXPECT_TRUE(w.watch().key_down(VK_CONTROL));
    EXPECT_FALSE(w.watch().key_down(VK_RSHIFT));
    ASSERT_TRUE(keys.key(XK_Control_L, false));
    ASSERT_TRUE(w.wait([](auto& r) { return r.keys.size() >= 2; }));
    EXPECT_FALSE(w.watch().key_down(VK_LCONTROL));

    ASSERT_TRUE(xdotool("click 1 click 3 click 4"));
    ASSERT_TRUE(w.wait([](auto& r) { return r.mice.size() >= 3; }));
    auto mice = w.record().mice;
    EXPECT_EQ(mice[0].message, WM_LBUTTONDOWN);
    EXPECT_EQ(mice[1].message, WM_RBUTTONDOWN);
    EXPECT_EQ(mice[2].message, WM_MOUSEWHEEL);
    EXPECT_TRUE(mice[0].injected);
}

TEST(InputWatch, TimersFireInTheLoopUntilKilledAndSentKeysComeBackInjected) {
    std::vector<TimerId> ids;
    std::mutex m;
    // The first timer kills itself and sends the unassigned key; the second one runs on.
    Watched w({}, [&](InputWatch& watch, TimerId id) {
        std::lock_guard lock(m);
        if (id == ids.at(0)) {
            watch.kill_timer(id);
            const KeyInput pair[] = {{VK_UNASSIGNED_E8, false}, {VK_UNASSIGNED_E8, true}};
            EXPECT_TRUE(watch.send_keys(pair));
        }
    }, [&](InputWatch& watch) {
        std::lock_guard lock(m);
        ids.push_back(watch.set_timer(30ms));
        ids.push_back(watch.set_timer(50ms));
    });
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w.wait([&](auto& r) { return std::ranges::count(r.timers, ids[1]) >= 3; }));
    ASSERT_TRUE(w.wait([](auto& r) { return r.keys.size() >= 2; }));
    const auto rec = w.record();
    EXPECT_EQ(std::ranges::count(rec.timers, ids[0]), 1);
    EXPECT_EQ(rec.keys[0].message, WM_KEYDOWN);
    EXPECT_EQ(rec.keys[1].message, WM_KEYUP);
    EXPECT_TRUE(rec.keys[0].injected);
    EXPECT_EQ(rec.keys[0].vk, 0xFFu);  // a key without a symbol has no virtual key
}

TEST(InputWatch, QuitBeforeRunReturnsAtOnce) {
    auto input = system_input();
    auto watch = input->watch({});
    ASSERT_TRUE(watch);
    (*watch)->quit();
    const auto start = std::chrono::steady_clock::now();
    (*watch)->run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(InputWatch, NoDisplayIsAnError) {
    auto watch = system_input({":999"})->watch({});
    ASSERT_FALSE(watch);
    EXPECT_EQ(watch.error(), "input: cannot open the display");
}

}  // namespace
}  // namespace tovel::platform
