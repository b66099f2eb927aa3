#include "startup/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tovel::startup {
namespace {

using namespace std::chrono_literals;

// The signals the watch passed on, and the thread they came on.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> signals;
    std::string thread;

    void add(int sig) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(m);
        signals.push_back(sig);
        thread = name;
        cv.notify_all();
    }
    bool wait_for(size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] { return signals.size() >= n; });
    }
};

sighandler_t current_handler(int sig) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST(EndingSignals, EachReachesTheWatcherThreadAndThePreviousActionComesBack) {
    for (int sig : kEndingSignals) {
        SCOPED_TRACE(::strsignal(sig));
        Seen seen;
        {
            auto watch = EndingSignals::watch([&seen](int s) { seen.add(s); });
            ASSERT_TRUE(watch) << watch.error();
            EXPECT_FALSE(EndingSignals::watch([](int) {}));  // one at a time
            ASSERT_EQ(::raise(sig), 0);  // the test process lives on
            ASSERT_TRUE(seen.wait_for(1));
            EXPECT_EQ(seen.signals, std::vector<int>{sig});
            EXPECT_EQ(seen.thread, "tovel-signals");
        }
        EXPECT_EQ(current_handler(sig), SIG_DFL);
    }
}

TEST(EndingSignals, ASignalIgnoredAtStartStaysIgnored) {
    ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
    Seen seen;
    {
        auto watch = EndingSignals::watch([&seen](int s) { seen.add(s); });
        ASSERT_TRUE(watch) << watch.error();
        EXPECT_EQ(current_handler(SIGHUP), SIG_IGN);
        ASSERT_EQ(::raise(SIGHUP), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(seen.wait_for(1));
        EXPECT_EQ(seen.signals, std::vector<int>{SIGTERM});
    }
    EXPECT_EQ(current_handler(SIGHUP), SIG_IGN);
    ::signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace tovel::startup
