#pragma once
// What the benchmarks of the shell's pages share: timing a page to its first
// painted frame, and running the benchmarks beside GTK's thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <expected>
#include <string>

#include "shell/gtk/gtk_test_support.h"

namespace tovel::bench {

// Creates the window of `spec` (labelled "island") and waits until its page has
// loaded and painted twice: the time then, or why it did not get there.
inline std::expected<std::chrono::steady_clock::time_point, std::string> open_until_painted(
    shell::test::RunningGtk& gtk, const shell::WindowSpec& spec, const std::string& not_loaded) {
    if (!gtk.call([&] { return gtk.shell->create_window(spec); }) || !gtk.wait_loads("island", 1))
        return std::unexpected(not_loaded);
    auto painted = gtk.script("island", "await new Promise(r => requestAnimationFrame(() => "
                                        "requestAnimationFrame(r))); return true;");
    auto end = std::chrono::steady_clock::now();
    if (!painted) return std::unexpected(painted.error());
    return end;
}

// The main of a benchmark binary that drives GTK shells.
inline int run_benchmarks_beside_gtk(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    return shell::test::run_beside_gtk([] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    });
}

}  // namespace tovel::bench
