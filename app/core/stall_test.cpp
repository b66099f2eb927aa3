#include "core/stall.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <map>
#include <optional>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/threads.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::core {
namespace {

using test::call;
using test::log_lines;

using namespace std::chrono_literals;

// Virtual time for the watchdog. Each sleep moves the clock on by the time
// asked plus the millisecond a real sleep overshoots, runs the actions that
// have come due and then waits until the main thread has caught up: it has run
// everything queued, or sits in a hold that ends later.
class SimClock {
  public:
    void attach(Host* host) { host_ = host; }

    std::uint64_t now() {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleep(std::uint64_t ms) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            now_ += ms + 1;
            ++sleeps_;
            for (auto it = actions_.begin(); it != actions_.end() && it->first <= now_;) {
                due.push_back(std::move(it->second));
                it = actions_.erase(it);
            }
        }
        cv_.notify_all();
        for (auto& f : due) f();
        settle();
    }

    // Runs on the main thread: holds it until the virtual time has come.
    void hold_main_until(std::uint64_t until) {
        std::unique_lock lock(mutex_);
        held_until_ = until;
        cv_.notify_all();
        cv_.wait_for(lock, 10s, [&] { return now_ >= until; });
        held_until_.reset();
    }

    void at(std::uint64_t when, std::function<void()> action) {
        std::lock_guard lock(mutex_);
        actions_.emplace(when, std::move(action));
    }

    int sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    StallClock stall_clock() {
        return {[this] { return now(); }, [this](std::uint64_t ms) { sleep(ms); }};
    }

  private:
    void settle() {
        if (host_ == nullptr) return;
        auto ran = std::make_shared<bool>(false);
        if (!host_->run_on_main([this, ran] {
                std::lock_guard lock(mutex_);
                *ran = true;
                cv_.notify_all();
            })) {
            return;
        }
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return *ran || (held_until_ && *held_until_ > now_); });
    }

    Host* host_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t now_ = 0;
    int sleeps_ = 0;
    std::optional<std::uint64_t> held_until_;
    std::multimap<std::uint64_t, std::function<void()>> actions_;
};

// Declared in this order so that the main loop (which runs the last probes)
// ends before the state and the clock go.
struct Watch {
    test::TempEnv env;
    SimClock clock;
    StallState state{clock.stall_clock()};
    Runtime runtime{1, 1};
    Dispatcher dispatcher{
        {{"test_hold", Runs::main,
          [this](const Invocation& inv, Responder answer) {
              clock.hold_main_until(clock.now() + inv.args.at("ms").get<std::uint64_t>());
              answer(nullptr);
          }}},
        runtime};
    test::FakeHost host;

    Watch() { clock.attach(&host); }

    // Runs the watchdog until `end` virtual ms, then ends the main loop.
    bool run_until(std::uint64_t end) {
        // Ended from the main thread, behind whatever is queued there.
        clock.at(end, [this] { host.run_on_main([this] { host.end_loop(); }); });
        auto done = std::async(std::launch::async, [this] { run_stall_watch(host, state); });
        return done.wait_for(20s) == std::future_status::ready;
    }
};

TEST(StallWatch, OneLinePerStallAndNoneForShortOnes) {
    struct Case {
        std::uint64_t hold_ms;  // 0: no hold
        bool through_hook;      // the hold arrives as a command through record_command
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0, true, {}},
        {200, true, {}},
        {1400, true, {}},
        {1500, true, {}},
        {3000,
         true,
         {"main thread: held up for 1.5 s; last commands: test_hold 1.5 s ago",
          "main thread: answering again after 3.0 s"}},
        // A stall before any command names none.
        {3000,
         false,
         {"main thread: held up for 1.5 s; last commands: ",
          "main thread: answering again after 3.0 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hold_ms << (c.through_hook ? " hook" : " direct"));
        Watch w;
        if (c.hold_ms > 0) {
            // 500 ms in, right before the first probe is posted.
            w.clock.at(500, [&w, &c] {
                Invocation inv = call("test_hold", {{"ms", c.hold_ms}});
                w.host.run_on_main([&w, &c, inv] {
                    if (c.through_hook) {
                        record_command(w.state, w.dispatcher, inv, [](Reply) {});
                    } else {
                        w.dispatcher.dispatch_command(inv, [](Reply) {});
                    }
                });
            });
        }
        ASSERT_TRUE(w.run_until(60'000));
        EXPECT_EQ(log_lines(), c.lines);
    }
}

TEST(StallWatch, WakesOnceAProbeWhileTheMainThreadAnswers) {
    Watch w;
    ASSERT_TRUE(w.run_until(10'000));
    // A probe about every 500 ms, each looked at once, when the next is due.
    EXPECT_GE(w.clock.sleeps(), 18);
    EXPECT_LE(w.clock.sleeps(), 21);
    EXPECT_TRUE(log_lines().empty());
}

TEST(StallWatch, EndsWhenTheLoopDropsAProbeUnrun) {
    // A loop that takes every task and throws it away.
    struct DroppingHost : test::FakeHost {
        bool run_on_main(std::function<void()>) override { return true; }
    };
    test::TempEnv env;
    SimClock clock;
    StallState state(clock.stall_clock());
    DroppingHost host;
    auto done = std::async(std::launch::async, [&] { run_stall_watch(host, state); });
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_LT(clock.now(), 2000u);
    EXPECT_FALSE(std::filesystem::exists(local_dir() / "tovel.log"));
}

TEST(StallWatch, EndsWhenTheProgramStopsWhileALoopThatEndedHoldsItsProbe) {
    // A loop that has ended keeps what it was given, neither run nor dropped.
    struct HoldingHost : test::FakeHost {
        std::vector<std::function<void()>> kept;
        bool run_on_main(std::function<void()> task) override {
            kept.push_back(std::move(task));
            return true;
        }
    };
    test::TempEnv env;
    SimClock clock;
    StallState state(clock.stall_clock());
    HoldingHost host;
    clock.at(5'000, [&] { state.stopping = true; });
    auto done = std::async(std::launch::async, [&] { run_stall_watch(host, state); });
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the watch never ends";
    EXPECT_LT(clock.now(), 6'000u);
}

TEST(CommandRing, KeepsTheLastEightOldestFirst) {
    CommandRing ring;
    EXPECT_EQ(ring.describe([] { return 0; }), "");
    const char* names[] = {"boot", "a", "b", "c", "boot", "boot", "d", "e", "save_settings"};
    for (std::uint64_t i = 0; i < 9; ++i) ring.record(names[i], i * 100);
    EXPECT_EQ(ring.describe([] { return 1000; }),
              "a 0.9 s ago, b 0.8 s ago, c 0.7 s ago, boot 0.6 s ago, boot 0.5 s ago, d 0.4 s ago, "
              "e 0.3 s ago, save_settings 0.2 s ago");
    // A clock read earlier than an entry gives no negative age.
    EXPECT_EQ(ring.describe([] { return 0; }).substr(0, 10), "a 0.0 s ag");
}

TEST(CommandHook, RecordsEveryNameBeforeItsHandlerRuns) {
    StallState state(StallClock{[] { return std::uint64_t{4200}; }, [](std::uint64_t) {}});
    Runtime runtime(1, 1);
    std::string seen;
    Dispatcher d({{"boot", Runs::main,
                   [&](const Invocation&, Responder answer) {
                       seen = state.recent_commands.describe(state.clock.now_ms);
                       answer(nullptr);
                   }}},
                 runtime);
    EXPECT_FALSE(record_command(state, d, call("Boot"), [](Reply) {}));
    EXPECT_TRUE(record_command(state, d, call("boot"), [](Reply) {}));
    EXPECT_EQ(seen, "Boot 0.0 s ago, boot 0.0 s ago");
}

TEST(StartStallWatch, StampsTheAnswerTimeAndNamesTheThread) {
    test::TempEnv env;
    std::string name;  // as the watchdog thread sees itself
    StallState state(StallClock{[] { return std::uint64_t{777}; },
                                [&name](std::uint64_t) {
                                    char buf[16] = {};
                                    pthread_getname_np(pthread_self(), buf, sizeof buf);
                                    name = buf;
                                }});
    test::FakeHost host;
    host.end_loop();  // the watchdog ends at its first post
    auto t = start_stall_watch(host, state);
    ASSERT_TRUE(t);
    t->join();
    EXPECT_EQ(state.last_answer_ms.load(), 777u);
    EXPECT_EQ(name, "tovel-stall-wat");

    fail_thread_starts_for_test(std::make_error_code(std::errc::resource_unavailable_try_again));
    EXPECT_FALSE(start_stall_watch(host, state));
    fail_thread_starts_for_test({});
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_TRUE(
        log_lines()[0].starts_with("could not start the stall-watch thread: Resource temporarily "
                                   "unavailable (os error 11)"))
        << log_lines()[0];
}

}  // namespace
}  // namespace tovel::core
