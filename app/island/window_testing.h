#pragma once
// Test fixture for the island window's native parts: a headless shell with
// its windows, a fake desktop, a settings store and the island's state.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <span>
#include <vector>

#include "core/shared.h"
#include "island/cursor_watch.h"
#include "island/window_state.h"
#include "platform/fake/desktop.h"
#include "platform/fake/session.h"
#include "settings/store.h"
#include "shell/headless/headless_shell.h"
#include "support/temp_env.h"

namespace tovel::island::test {

// A pacer that never waits: it records each period asked for and stops after
// `budget` waits, or earlier when a test says so.
class RecordingPacer : public Pacer {
  public:
    explicit RecordingPacer(int budget = 1 << 30) : budget_(budget) {}
    bool sleep_for(std::chrono::milliseconds period) override {
        periods.push_back(period);
        if (on_sleep) on_sleep(static_cast<int>(periods.size()));
        return static_cast<int>(periods.size()) <= budget_ && !stopped_;
    }
    bool stopping() const override { return stopped_; }
    // Waits that a descriptor could have cut short count as `readable_waits` too; they end with their period.
    Woken sleep_until_readable(std::chrono::milliseconds period, std::span<const int>) override {
        ++readable_waits;
        return sleep_for(period) ? Woken::period : Woken::stopped;
    }
    void stop() { stopped_ = true; }

    std::vector<std::chrono::milliseconds> periods;
    int readable_waits = 0;
    std::function<void(int wait)> on_sleep;  // runs at each wait, before it answers

  private:
    int budget_;
    bool stopped_ = false;
};

class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        shell.start();
        click_seen() = false;
    }
    void TearDown() override { island_drag_active() = false; }

    // Opens a window with one of the program's pages; answers its handle.
    platform::WindowHandle open(const std::string& label, bool visible = true) {
        auto spec = shell::page_window(label, "index.html");
        spec.visible = visible;
        auto made = shell.call([&] { return shell.create_window(spec); });
        EXPECT_TRUE(made) << made.error();
        platform::fake::FakeWindow w =
            platform::fake::FakeWindow{}.owned_by(platform::fake::FakeDesktop::kOwnPid);
        desktop.set_window(info(label).native_handle, visible ? w : w.hidden());
        return info(label).native_handle;
    }
    shell::WindowInfo info(const std::string& label) {
        auto i = shell.call([&] { return shell.window_info(label); });
        EXPECT_TRUE(i.has_value()) << label;
        return i.value_or(shell::WindowInfo{});
    }
    // Waits until everything queued for the main thread so far has run.
    void drain() {
        shell.call([] {});
    }
    // The events of one name the page of `label` received, after a drain.
    std::vector<shell::ReceivedEvent> received(const std::string& label, const std::string& event) {
        drain();
        std::vector<shell::ReceivedEvent> out;
        for (auto& e : shell.received(label))
            if (e.event == event) out.push_back(e);
        return out;
    }
    void listen(const std::string& label, std::initializer_list<const char*> events) {
        for (const char* e : events) shell.listen(label, e);
    }
    void set_rect(core::IslandRect r) { set_island_rect(*state, r); }

    tovel::test::TempEnv env;
    shell::HeadlessShell shell;
    platform::fake::FakeDesktop desktop;
    platform::fake::FakeSession session;
    settings::SettingsStore store{settings::default_settings()};
    std::shared_ptr<core::IslandState> state = std::make_shared<core::IslandState>();
    WindowApp app{shell, desktop, &store};
};

// A monitor in physical pixels whose work area is the whole monitor.
inline platform::Monitor monitor(std::string name, int x, int y, int w, int h, double scale = 1,
                                 bool primary = false) {
    return platform::Monitor{std::move(name), x, y, w, h, x, y, w, h, scale, primary};
}
// The same with a work area of its own (x, y, width, height).
inline platform::Monitor monitor_with_work(std::string name, int x, int y, int w, int h,
                                           double scale, std::array<int, 4> work) {
    return platform::Monitor{std::move(name), x,       y,       w,     h,   work[0],
                             work[1],         work[2], work[3], scale, true};
}

}  // namespace tovel::island::test
