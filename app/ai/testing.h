#pragma once
// Test helpers of the local AI code: a clock that moves only when the test
// moves it, the stand-in server installed into a temporary local AI folder,
// and running a task to its end while the clock is stepped.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include "ai/local_ai.h"
#include "core/json.h"
#include "core/log.h"
#include "core/runtime.h"
#include "platform/fake/machine.h"
#include "settings/store.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::local_ai::testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ManualClock : public Clock {
public:
    std::uint64_t now_ms() override {
        std::lock_guard lock(m_);
        return now_;
    }

    asio::awaitable<bool> sleep(std::chrono::milliseconds duration) override {
        auto initiate = [self = this, ms = static_cast<std::uint64_t>(duration.count())](auto handler) {
            std::lock_guard lock(self->m_);
            Sleeper s;
            s.since_ms = self->now_;
            s.since = std::chrono::steady_clock::now();
            s.wake = [h = std::move(handler)]() mutable {
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, [h = std::move(h)]() mutable { std::move(h)(true); });
            };
            self->sleepers_.emplace(self->now_ + ms, std::move(s));
            self->cv_.notify_all();
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(initiate,
                                                                                          asio::use_awaitable);
    }

    asio::awaitable<WaitEnd> wait(std::chrono::milliseconds duration, WakeSignal& wake) override {
        if (wake.take()) co_return WaitEnd::woken;
        auto initiate = [self = this, ms = static_cast<std::uint64_t>(duration.count()), &wake](auto handler) {
            auto once = std::make_shared<WaitOnce>([h = std::move(handler)](WaitEnd end) mutable {
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, [h = std::move(h), end]() mutable { std::move(h)(end); });
            });
            std::uint64_t sleeper = 0;
            {
                std::lock_guard lock(self->m_);
                Sleeper s;
                s.since_ms = self->now_;
                s.since = std::chrono::steady_clock::now();
                s.id = sleeper = ++self->next_id_;
                s.wake = [once] { (void)once->finish(WaitEnd::elapsed); };
                self->sleepers_.emplace(self->now_ + ms, std::move(s));
                self->cv_.notify_all();
            }
            // A woken wait leaves the sleepers at once, so that stepping never
            // lands on its time. A waiter left behind by a wait that its time
            // ended finds it taken, and the wake stays pending.
            const std::uint64_t armed = wake.arm([self, weak = std::weak_ptr(once), sleeper] {
                auto o = weak.lock();
                if (!o || !o->finish(WaitEnd::woken)) return false;
                self->drop_sleeper(sleeper);
                return true;
            });
            if (armed == 0 && once->finish(WaitEnd::woken)) self->drop_sleeper(sleeper);
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(WaitEnd)>(initiate,
                                                                                             asio::use_awaitable);
    }

    // True while someone waits until `at`.
    bool has_sleeper_at(std::uint64_t at) {
        std::lock_guard lock(m_);
        return sleepers_.count(at) > 0;
    }

    // Waits up to `real` for a sleeper due within `max_step`, moves the time
    // to it and wakes everything due; false when none came. The time runs at
    // most kPace times faster than real time here, so that the programs the
    // code under test waits for (a server starting) keep up with it.
    bool step(std::chrono::milliseconds max_step, std::chrono::milliseconds real) {
        std::unique_lock lock(m_);
        const auto due = [&] {
            return !sleepers_.empty() && sleepers_.begin()->first <= now_ + static_cast<std::uint64_t>(max_step.count());
        };
        if (!cv_.wait_for(lock, real, due)) return false;
        const auto& [wake_at, first] = *sleepers_.begin();
        const auto not_before = first.since + std::chrono::milliseconds((wake_at - first.since_ms) / kPace);
        while (std::chrono::steady_clock::now() < not_before) cv_.wait_until(lock, not_before);
        if (!due()) return false;
        now_ = std::max(now_, sleepers_.begin()->first);
        wake_due(lock);
        return true;
    }

    void advance(std::chrono::milliseconds by) {
        std::unique_lock lock(m_);
        now_ += static_cast<std::uint64_t>(by.count());
        wake_due(lock);
    }

    // Waits up to `real` until someone sleeps until exactly `at`.
    bool wait_sleeper_at(std::uint64_t at, std::chrono::milliseconds real) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, real, [&] { return sleepers_.count(at) > 0; });
    }

    // Waits up to `real` until someone starts, at the present time, a sleep
    // of exactly `duration`. Another task's longer sleep that happens to end
    // then does not count: its owner may still be reading the time.
    bool wait_new_sleeper(std::chrono::milliseconds duration, std::chrono::milliseconds real) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, real, [&] {
            const auto [first, last] = sleepers_.equal_range(now_ + static_cast<std::uint64_t>(duration.count()));
            return std::any_of(first, last, [&](const auto& s) { return s.second.since_ms == now_; });
        });
    }

    // Drops every waiting task; call it while the runtime still runs.
    void drop_sleepers() {
        std::multimap<std::uint64_t, Sleeper> gone;
        {
            std::lock_guard lock(m_);
            gone.swap(sleepers_);
        }
    }

private:
    static constexpr std::uint64_t kPace = 50;

    void drop_sleeper(std::uint64_t id) {
        std::move_only_function<void()> gone;
        std::lock_guard lock(m_);
        for (auto it = sleepers_.begin(); it != sleepers_.end(); ++it)
            if (it->second.id == id) {
                gone = std::move(it->second.wake);
                sleepers_.erase(it);
                break;
            }
    }

    struct Sleeper {
        std::uint64_t id = 0;
        std::move_only_function<void()> wake;
        std::uint64_t since_ms = 0;
        std::chrono::steady_clock::time_point since;
    };

    void wake_due(std::unique_lock<std::mutex>& lock) {
        std::vector<std::move_only_function<void()>> due;
        while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
            due.push_back(std::move(sleepers_.begin()->second.wake));
            sleepers_.erase(sleepers_.begin());
        }
        lock.unlock();
        for (auto& wake : due) wake();
        lock.lock();
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t now_ = 0;
    std::uint64_t next_id_ = 0;
    std::multimap<std::uint64_t, Sleeper> sleepers_;
};

// Starts the task on the runtime and waits for its result, stepping the
// clock (when given) past the task's own short waits.
template <class T>
T run(core::Runtime& runtime, ManualClock* clock, asio::awaitable<T> task,
      std::chrono::milliseconds bound = 60s) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    asio::co_spawn(runtime.executor(), std::move(task), [done](std::exception_ptr e, T value) {
        if (e) done->set_exception(e);
        else done->set_value(std::move(value));
    });
    const auto until = std::chrono::steady_clock::now() + bound;
    while (result.wait_for(0ms) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the task did not end in time");
        if (clock) (void)clock->step(1s, 20ms);
        else result.wait_for(20ms);
    }
    return result.get();
}

inline void run(core::Runtime& runtime, ManualClock* clock, asio::awaitable<void> task,
                std::chrono::milliseconds bound = 60s) {
    auto wrapped = [](asio::awaitable<void> t) -> asio::awaitable<bool> {
        co_await std::move(t);
        co_return true;
    };
    (void)run(runtime, clock, wrapped(std::move(task)), bound);
}

// Keeps a task's future for a test that moves the clock itself.
template <class T>
std::future<T> spawn(core::Runtime& runtime, asio::awaitable<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    asio::co_spawn(runtime.executor(), std::move(task), [done](std::exception_ptr e, T value) {
        if (e) done->set_exception(e);
        else done->set_value(std::move(value));
    });
    return result;
}

// A file of exactly `size` bytes that takes no room.
inline void sparse_file(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    fs::resize_file(path, size);
}

inline void install_model(const CatalogueModel& row, std::int64_t projector_delta = 0) {
    sparse_file(model_path(row.model_file), row.model_download.size);
    sparse_file(model_path(row.projector_file),
                static_cast<std::uint64_t>(static_cast<std::int64_t>(row.projector_download.size) + projector_delta));
}

// The stand-in server as the installed program, with the version marker.
inline void install_server(const core::Json& control = core::Json::object()) {
    fs::create_directories(llama_dir());
    fs::copy_file(TOVEL_FAKE_LLAMA_SERVER, server_program_path(), fs::copy_options::overwrite_existing);
    test::write_file(version_marker_path(), std::string(kServerBuild) + "\n");
    test::write_file(llama_dir() / "control.json", control.dump());
}

inline void set_control(const core::Json& control) { test::write_file(llama_dir() / "control.json", control.dump()); }

// What the stand-in recorded, one JSON value a line.
inline std::vector<core::Json> records(const std::string& file) {
    std::vector<core::Json> out;
    if (!fs::exists(llama_dir() / file)) return out;
    for (const std::string& line : test::read_lines(llama_dir() / file))
        if (!line.empty()) out.push_back(core::Json::parse(line));
    return out;
}

// The server starts the stand-in recorded (the device probes left out).
inline std::vector<core::Json> server_starts() {
    std::vector<core::Json> out;
    for (auto& r : records("argv.jsonl")) {
        const auto& args = r["args"];
        if (std::find(args.begin(), args.end(), "--list-devices") == args.end()) out.push_back(r);
    }
    return out;
}

inline bool process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// The log lines holding the text.
inline std::vector<std::string> log_lines_with(std::string_view text) {
    std::vector<std::string> out;
    const fs::path log = core::local_dir() / "tovel.log";
    if (!fs::exists(log)) return out;
    for (const std::string& line : test::read_lines(log))
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

using Lease = std::expected<ServerLease, std::string>;

inline const CatalogueModel& row_of(std::string_view id) { return *find_catalogue_model(id); }

// One run's local AI over the stand-in, on a clock the test moves.
struct Rig {
    explicit Rig(const core::Json& control = core::Json::object(), unsigned processors = 8)
        : machine(16ull << 30, processors) {
        install_server(control);
        install_model(default_model());
        set([](settings::Settings& s) { s.aiKeepMinutes = 0; });
        ai->set_status_listener([this] {
            std::lock_guard lock(status_mutex);
            status_times.push_back(clock->now_ms());
            ++statuses;
        });
    }
    ~Rig() {
        clock->drop_sleepers();
        ai.reset();
        // A task may hold the local AI past the handle above (a warm start
        // does); it reports into the members below until the runtime has joined.
        runtime_holder.reset();
    }

    template <class F>
    void set(F edit) {
        (void)store.change(edit);
    }

    static asio::awaitable<Lease> ensure_task(std::shared_ptr<LocalAi> ai, settings::Settings copy,
                                              const CatalogueModel* row) {
        co_return co_await ensure_local_server(*ai, copy, *row);
    }
    Lease ensure(const CatalogueModel& row = default_model()) {
        return run(runtime, clock.get(), ensure_task(ai, store.snapshot(), &row));
    }
    std::future<Lease> ensure_later(const CatalogueModel& row = default_model()) {
        return spawn(runtime, ensure_task(ai, store.snapshot(), &row));
    }
    // Steps the clock until the task is done.
    Lease finish(std::future<Lease>& later) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (later.wait_for(0ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the start did not end");
            (void)clock->step(1s, 20ms);
        }
        return later.get();
    }

    test::TempEnv env;
    test::FakeHost host;
    std::optional<core::Runtime> runtime_holder{std::in_place, 2u, 2u};
    core::Runtime& runtime = *runtime_holder;
    settings::SettingsStore store{settings::default_settings()};
    platform::fake::FakeMachine machine;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<LocalAi> ai = LocalAi::create({host, runtime, store, machine, clock});
    std::atomic<int> statuses{0};
    std::mutex status_mutex;
    std::vector<std::uint64_t> status_times;  // on the test's clock
};

}  // namespace tovel::local_ai::testkit
