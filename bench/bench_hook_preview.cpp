// The hook installer's preview of a large agent settings file. The command
// answers on the main thread, so a file of a megabyte must preview in well
// under 100 ms: reading, the install, both pretty texts, the line diff and the
// fingerprint.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "agent/hook_install.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;

// An agent settings file of `lines` pretty lines or so: a long permission
// list and an env block, with a foreign hook group either first (the install
// changes lines near the top, so the rest of the file is past the diff's
// table) or last (the install changes the end only).
std::string agent_file(std::int64_t lines, bool hooks_first) {
    core::Json root = core::Json::object();
    const core::Json hooks = core::Json::parse(
        R"({"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"guard"}]}]})");
    if (hooks_first) root["hooks"] = hooks;
    root["env"] = core::Json::object();
    for (int i = 0; i < 20; ++i) {
        root["env"]["VAR_" + std::to_string(i)] = "value-" + std::to_string(i);
    }
    core::Json allow = core::Json::array();
    for (std::int64_t i = 0; i < lines; ++i) {
        allow.push_back("Bash(npm run build:target-" + std::to_string(i) + ")");
    }
    root["permissions"] = {{"allow", std::move(allow)}};
    if (!hooks_first) root["hooks"] = hooks;
    return hook_install::pretty_text(root) + "\n";
}

struct Home {
    Home() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        ::setenv("USERPROFILE", root.c_str(), 1);
        ::setenv("LOCALAPPDATA", root.c_str(), 1);
        ::setenv("APPDATA", root.c_str(), 1);
        fs::create_directories(hook_install::agent_settings_path().parent_path());
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// Arguments: the number of permission lines; 1 for the hook group first, 0 for last.
void BM_PreviewLargeFile(benchmark::State& state) {
    Home home;
    const std::string text = agent_file(state.range(0), state.range(1) == 1);
    std::ofstream(hook_install::agent_settings_path(), std::ios::binary) << text;
    std::size_t diff = 0;
    for (auto _ : state) {
        auto preview = hook_install::hooks_preview(true);
        if (!preview) {
            state.SkipWithError(preview.error().c_str());
            return;
        }
        diff = (*preview)["diff"].get_ref<const std::string&>().size();
        benchmark::DoNotOptimize(preview);
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
    state.counters["diff_bytes"] = static_cast<double>(diff);
}
BENCHMARK(BM_PreviewLargeFile)
    ->ArgNames({"lines", "hooks_first"})
    ->Args({25'000, 1})  // about 1 MB
    ->Args({25'000, 0})
    ->Args({32'000, 1})
    ->Args({64'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
