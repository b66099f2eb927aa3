#include "core/autostart.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>

#include "core/log.h"
#include "core/threads.h"
#include "platform/fake/autostart.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::core {
namespace {

using test::call;
using test::log_lines;

using namespace std::chrono_literals;

// Holds the first call until released, and notes the calling thread's name and
// whether two calls ever overlapped.
struct HeldAutostart : platform::fake::FakeAutostart {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false, overlapped = false;
    int inside = 0;
    std::string thread_name;

    void on_call(bool) override {
        std::unique_lock lock(m);
        if (++inside > 1) overlapped = true;
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        if (!entered) {
            entered = true;
            cv.notify_all();
            cv.wait_for(lock, 10s, [&] { return released; });
        }
        --inside;
    }
    bool wait_entered() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
};

TEST(ApplyAutostart, QuickCallsEndInTheStateOfTheLast) {
    test::TempEnv env;
    HeldAutostart facility;
    AutostartApplier applier(facility);
    applier.apply(true);
    ASSERT_TRUE(facility.wait_entered());
    // While the first is under way: on, off, on, off.
    applier.apply(false);
    applier.apply(true);
    applier.apply(false);
    facility.release();
    ASSERT_TRUE(applier.wait_idle(10s));
    EXPECT_EQ(facility.is_enabled().value(), false);
    // The wishes in between were overtaken; the calls never overlapped.
    EXPECT_EQ(facility.calls(), (std::vector<std::string>{"enable", "disable"}));
    EXPECT_FALSE(facility.overlapped);
    EXPECT_EQ(facility.thread_name, "tovel-autostart");
    EXPECT_FALSE(std::filesystem::exists(local_dir() / "tovel.log"));
}

TEST(ApplyAutostart, ManyCallsInARowEndLikeTheLast) {
    for (bool last : {true, false}) {
        platform::fake::FakeAutostart facility;
        {
            AutostartApplier applier(facility);
            for (int i = 0; i < 200; ++i) applier.apply(i % 2 == 0);
            applier.apply(last);
        }  // the applier lets its worker finish
        EXPECT_EQ(facility.is_enabled().value(), last);
    }
}

TEST(ApplyAutostart, FailuresAreLoggedOnce) {
    test::TempEnv env;
    platform::fake::FakeAutostart facility;
    AutostartApplier applier(facility);
    facility.fail_with("Access is denied. (os error 5)");
    applier.apply(true);
    ASSERT_TRUE(applier.wait_idle(10s));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"autostart: Access is denied. (os error 5)"});

    fail_thread_starts_for_test(std::make_error_code(std::errc::resource_unavailable_try_again));
    facility.fail_with(std::nullopt);
    applier.apply(true);
    fail_thread_starts_for_test({});
    ASSERT_EQ(log_lines().size(), 2u);
    EXPECT_EQ(
        log_lines()[1],
        "could not start the autostart thread: Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(facility.calls().size(), 1u);  // nothing ran for the refused thread

    applier.apply(true);  // the next call tries again
    ASSERT_TRUE(applier.wait_idle(10s));
    EXPECT_EQ(facility.is_enabled().value(), true);
    EXPECT_EQ(log_lines().size(), 2u);
}

}  // namespace
}  // namespace tovel::core
