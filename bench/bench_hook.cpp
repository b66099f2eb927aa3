// The hook road's cost: a permission request from the start of tovel-hook to
// its printed decision, the in-process pipe exchange alone, and, for scale, the
// start of a trivial program. The island acknowledges and answers at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <stdexcept>

#include "agent/hooks.h"
#include "agent/pipe.h"
#include "agent/plan.h"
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

private:
    hooks::Pending& pending_;
};

struct Road {
    std::filesystem::path root;
    hooks::Pending pending;
    InstantIsland island{pending};
    plan::Tracker plan{island};
    core::Runtime runtime;

    Road() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        std::filesystem::create_directories(root / "run");
        ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        auto ready = std::make_shared<std::promise<bool>>();
        auto opened = ready->get_future();
        pipe::spawn_hook_pipe_server(
            {island, runtime, pending, plan, {}, {}, [ready](bool ok) { ready->set_value(ok); }});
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
        if (hook::pipe_exchange(line, true) != "allow") state.SkipWithError("no allow reply");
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
BENCHMARK(BM_StartTrivialProgram)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
