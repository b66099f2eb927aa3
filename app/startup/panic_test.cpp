#include "startup/panic.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "support/temp_env.h"

namespace tovel::startup {
namespace {

std::string log_text() { return test::read_file(core::local_dir() / "tovel.log"); }

TEST(PanicLine, HasTheStandardShape) {
    EXPECT_EQ(panic_line("src/lib.cpp:12:5", "boom"), "panic: panicked at src/lib.cpp:12:5:\nboom");
    EXPECT_EQ(panic_line("src/lib.cpp:12:5", ""), "panic: panicked at src/lib.cpp:12:5");
}

// The death tests fork without starting the binary again, so the child
// writes into this test's log folder.
class PanicHook : public ::testing::Test {
protected:
    test::TempEnv env;
};

TEST_F(PanicHook, PanicIsLoggedPrintedAndEndsWithCode101) {
    EXPECT_EXIT(
        {
            install_panic_hook();
            panic("unable to go on");
        },
        testing::ExitedWithCode(101), "panicked at .*panic_test\\.cpp:[0-9]+:[0-9]+:\nunable to go on");
    const std::string log = log_text();
    EXPECT_NE(log.find(" panic: panicked at "), std::string::npos) << log;
    EXPECT_NE(log.find("panic_test.cpp:"), std::string::npos) << log;
    // The message's line break is escaped in the log, which keeps one line an entry.
    EXPECT_TRUE(log.ends_with(":\\nunable to go on\n")) << log;
}

TEST_F(PanicHook, UncaughtExceptionIsLoggedOnceThenTerminates) {
    EXPECT_DEATH(
        {
            install_panic_hook();
            std::thread([] { throw std::runtime_error("no way out"); }).join();
        },
        "no way out");
    const std::string log = log_text();
    EXPECT_NE(log.find("panic: panicked at unknown location:\\nno way out\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("fatal signal"), std::string::npos) << log;  // the abort that follows is not logged again
}

TEST_F(PanicHook, FatalSignalIsLoggedAndHandedToTheHandlerBefore) {
    EXPECT_DEATH(
        {
            install_panic_hook();
            ::raise(SIGBUS);
        },
        "");
    const std::string log = log_text();
    EXPECT_NE(log.find("panic: panicked at unknown location:\nfatal signal 7 (SIGBUS)\n"), std::string::npos) << log;
    // The time stamp has the log's shape.
    ASSERT_GE(log.size(), 20u);
    EXPECT_EQ(log[4], '-');
    EXPECT_EQ(log[10], ' ');
    EXPECT_EQ(log[13], ':');
    EXPECT_EQ(log[19], ' ');
}

TEST(ContextThread, HasAnEightMebibyteStack) {
    std::size_t size = 0;
    run_on_big_stack([&size] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attr, &size), 0);
        pthread_attr_destroy(&attr);
    });
    EXPECT_GE(size, kContextStackBytes);
    EXPECT_EQ(kContextStackBytes, 8'388'608u);
}

TEST(ContextThread, FailuresEndTheProcessWithCode101) {
    test::TempEnv env;
    EXPECT_EXIT(run_on_big_stack([] { throw std::runtime_error("bad table"); }), testing::ExitedWithCode(101),
                "the generated context panicked during its creation: bad table");
    EXPECT_EXIT(run_on_big_stack([] {}, std::size_t{1} << 46), testing::ExitedWithCode(101),
                "unable to create thread with 8MiB stack");
}

}  // namespace
}  // namespace tovel::startup
