// The real X desktop the PC end-to-end tests drive, and the small programs
// they start on it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pc/input_state.h"
#include "platform/desktop.h"
#include "platform/idle.h"
#include "platform/input.h"
#include "platform/top_windows.h"
#include "platform/x11/testing.h"
#include "support/programs.h"

namespace tovel::pc::e2e {

// A program started for a test, its output read line by line. Closing its
// input asks it to end; it is killed when it does not.
class Program {
  public:
    explicit Program(const std::vector<std::string>& argv) : s(test::spawn(argv, {}, true, true)) {}
    ~Program() {
        using namespace std::chrono_literals;
        if (s.in >= 0) ::close(s.in);
        if (s.pid > 0 && !test::wait_child(s.pid, 10s)) {
            ::kill(s.pid, SIGKILL);
            test::wait_child(s.pid, 5s);
        }
        if (s.out >= 0) ::close(s.out);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The next line it printed; empty when none comes within the deadline.
    std::string next(std::chrono::milliseconds within = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (pending_.find('\n') == std::string::npos) {
            auto got = test::read_until_end(s.out, until, true);
            if (!got || got->empty()) return {};
            pending_ += *got;
        }
        std::string line = pending_.substr(0, pending_.find('\n'));
        pending_.erase(0, line.size() + 1);
        return line;
    }

    // The next `count` lines as one text, or what came of them within 10 s.
    std::string lines(int count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::count(pending_.begin(), pending_.end(), '\n') < count) {
            auto got = test::read_until_end(s.out, until, true);
            if (!got || got->empty()) break;
            pending_ += *got;
        }
        std::size_t cut = 0;
        for (int k = 0; k < count && cut != std::string::npos; ++k) {
            cut = pending_.find('\n', cut);
            if (cut != std::string::npos) ++cut;
        }
        if (cut == std::string::npos) cut = pending_.size();
        std::string out = pending_.substr(0, cut);
        pending_.erase(0, cut);
        return out;
    }

    test::Spawned s;

  private:
    std::string pending_;
};

// A window's program whose first line is its window's handle.
struct WindowProgram : Program {
    explicit WindowProgram(const std::vector<std::string>& argv) : Program(argv) {
        if (s.pid > 0) window = std::strtoul(next(std::chrono::seconds(15)).c_str(), nullptr, 10);
    }
    platform::WindowHandle window = 0;
};

// The system's windows, desktop, keys and idle clock once the window manager
// is up, and the input desk over them.
struct RealDesk {
    // Skips the test without a display; the caller returns when the test
    // was skipped or failed here.
    void open_desk() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
        ASSERT_TRUE(platform::test::eventually(
            [] { return platform::test::sh("xprop -root _NET_WORKAREA | grep -q ' = '"); }));
        auto w = platform::system_top_windows();
        ASSERT_TRUE(w) << w.error();
        windows = std::move(*w);
        auto d = platform::system_desktop();
        ASSERT_TRUE(d) << d.error();
        desktop = std::move(*d);
        auto k = platform::system_key_sender();
        ASSERT_TRUE(k) << k.error();
        sender = std::move(*k);
        idle = platform::system_idle();
        ASSERT_TRUE(idle);
        input =
            std::make_unique<InputDesk>(InputDesk{*windows, *desktop, *sender, *idle, real_sleep(),
                                                  static_cast<std::uint32_t>(::getpid()), state});
    }

    std::unique_ptr<platform::TopWindows> windows;
    std::unique_ptr<platform::Desktop> desktop;
    std::unique_ptr<platform::KeySender> sender;
    std::unique_ptr<platform::Idle> idle;
    InputState state;
    std::unique_ptr<InputDesk> input;
};

}  // namespace tovel::pc::e2e
