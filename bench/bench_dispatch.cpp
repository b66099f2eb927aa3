// The command channel's own cost per command on the main thread: the name
// lookup over the full table, a whole main-thread dispatch, the stall
// watchdog's hook in front of it, and the hand-over of a task command.
#include <benchmark/benchmark.h>

#include "core/dispatch.h"
#include "core/runtime.h"
#include "core/stall.h"

namespace {

using namespace tovel::core;

std::vector<CommandSpec> full_table() {
    std::vector<CommandSpec> rows;
    for (const auto& e : command_catalog()) {
        rows.push_back({std::string(e.name), e.runs,
                        [](const Invocation&, Responder answer) { answer(nullptr); }});
    }
    return rows;
}

void BM_FindName(benchmark::State& state) {
    Runtime runtime(1, 1);
    Dispatcher d(full_table(), runtime);
    const std::string_view names[] = {"boot", "desktop_tovel_carry_end", "set_paused", "pc_uia_act",
                                      "Boot"};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.find(names[i++ % 5]));
    }
}
BENCHMARK(BM_FindName);

Invocation call(const char* name) {
    Invocation inv;
    inv.command = name;
    return inv;
}

// A main command runs its (empty) handler inside the call; a task command is
// only handed over to the runtime: the main thread's share of it.
void BM_Dispatch(benchmark::State& state, const char* name) {
    Runtime runtime(1, 1);
    Dispatcher d(full_table(), runtime);
    for (auto _ : state) {
        d.dispatch_command(call(name), [](Reply r) { benchmark::DoNotOptimize(r); });
    }
}
BENCHMARK_CAPTURE(BM_Dispatch, main, "set_paused");
BENCHMARK_CAPTURE(BM_Dispatch, task, "desktop_tovel_carry_end");

void BM_RecordAndDispatchMain(benchmark::State& state) {
    Runtime runtime(1, 1);
    Dispatcher d(full_table(), runtime);
    StallState stall;
    for (auto _ : state) {
        record_command(stall, d, call("pomodoro_history_save"),
                       [](Reply r) { benchmark::DoNotOptimize(r); });
    }
}
BENCHMARK(BM_RecordAndDispatchMain);

}  // namespace

BENCHMARK_MAIN();
