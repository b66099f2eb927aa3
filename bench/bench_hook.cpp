// The hook road's cost: a permission request from the start of tovel-hook to
// its printed decision, the in-process pipe exchange alone, a status line's
// plan usage behind a burst of plain events, and, for scale, the start of a
// trivial program. The island acknowledges and answers at once. The pipe lives
// in the user's own pipe folder: no copy of tovel may be running meanwhile.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>

#include "agent/hooks.h"
#include "agent/pipe.h"
#include "agent/plan.h"
#include "agent/transcript.h"
#include "core/runtime.h"
#include "hook/child_process.h"
#include "hook/client.h"

namespace {

using namespace tovel;

const std::string kPermission =
    R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_name":"Bash","tool_input":{"command":"ls -la"}})";

// An island that takes every request at once.
class InstantIsland : public core::Host {
public:
    explicit InstantIsland(hooks::Pending& pending) : pending_(pending) {}
    bool run_on_main(std::function<void()> task) override {
        task();
        return true;
    }
    std::expected<void, std::string> emit_to(std::string_view, std::string_view event,
                                             const core::Json& payload) override {
        if (event == "plan-usage") {
            std::lock_guard lock(mutex_);
            ++plan_events_;
            cv_.notify_all();
        }
        if (event == "hook" && payload.contains("request_id")) {
            const std::string id = payload["request_id"];
            hooks::signal_request(pending_, id, {hooks::PendingSignal::Kind::acknowledged, {}},
                                  true);
            hooks::signal_request(pending_, id, {hooks::PendingSignal::Kind::answer, "allow"},
                                  false);
        }
        return {};
    }
    std::expected<void, std::string> emit(std::string_view event,
                                          const core::Json& payload) override {
        return emit_to("", event, payload);
    }

    // Waits (10 s at most) until `count` plan-usage events have come.
    bool wait_plan_events(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return plan_events_ >= count; });
    }
    std::size_t plan_events() {
        std::lock_guard lock(mutex_);
        return plan_events_;
    }

private:
    hooks::Pending& pending_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t plan_events_ = 0;
};

struct Road {
    std::filesystem::path root;
    hooks::Pending pending;
    InstantIsland island{pending};
    plan::Tracker plan{island};
    std::shared_ptr<transcript::Reader> transcripts = std::make_shared<transcript::Reader>(island);
    core::Runtime runtime;

    Road() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
        ::setenv("USERPROFILE", (root / "home").c_str(), 1);
        auto ready = std::make_shared<std::promise<bool>>();
        auto opened = ready->get_future();
        pipe::spawn_hook_pipe_server({island, runtime, pending, plan,
                                      transcript::transcript_reader(transcripts),
                                      {},
                                      [ready](bool ok) { ready->set_value(ok); }});
        if (!opened.get()) throw std::runtime_error("the hook pipe did not open");
    }
};

Road& road() {
    static Road r;
    return r;
}

void BM_HookProgramRoundTrip(benchmark::State& state) {
    road();
    for (auto _ : state) {
        auto r = hook::run_child(TOVEL_HOOK_EXE, {}, kPermission);
        if (r.out.find("\"allow\"") == std::string::npos)
            state.SkipWithError("no allow decision printed");
    }
}

void BM_InProcessExchange(benchmark::State& state) {
    road();
    const std::string line =
        R"({"cwd":"/w","hook_event_name":"PermissionRequest","session_id":"s","tool_input":{"command":"ls -la"},"tool_name":"Bash"})"
        "\n";
    for (auto _ : state) {
        if (hook::send_request(line, true, std::chrono::seconds(10)) != "allow") state.SkipWithError("no allow reply");
    }
}

// 120 plain events, each pausing before its transcript read, then one status
// line: the time from sending the status line to its plan-usage event.
void BM_StatusLineBehindPlainEvents(benchmark::State& state) {
    Road& r = road();
    const std::string status =
        R"({"hook_event_name":"StatusLine","rate_limits":{"five_hour":{"used_percentage":5,"resets_at":1700000000}},"session_id":"s","tovel_kind":"statusline"})"
        "\n";
    for (auto _ : state) {
        for (int i = 0; i < 120; ++i) {
            (void)hook::send_request(
                R"({"hook_event_name":"PostToolUse","session_id":"s)" + std::to_string(i) + "\"}\n",
                false, std::chrono::seconds(10));
        }
        const std::size_t before = r.island.plan_events();
        const auto start = std::chrono::steady_clock::now();
        (void)hook::send_request(status, false, std::chrono::seconds(10));
        if (!r.island.wait_plan_events(before + 1)) state.SkipWithError("no plan-usage event");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_StartTrivialProgram(benchmark::State& state) {
    for (auto _ : state) {
        auto r = hook::run_child("/bin/true", {}, "");
        if (r.exit_code != 0) state.SkipWithError("/bin/true failed");
    }
}

BENCHMARK(BM_HookProgramRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_InProcessExchange)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StatusLineBehindPlainEvents)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_StartTrivialProgram)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
