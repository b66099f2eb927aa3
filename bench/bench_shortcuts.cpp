// The solo-key watch on X (what one desktop key event costs it, and the time
// from a key to its callback), the solo-key hook's own work per key event, and
// a full-record save_settings beside the store's write alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/host.h"
#include "core/log.h"
#include "core/shared.h"
#include "island/solo_keys.h"
#include "platform/fake/input.h"
#include "platform/input.h"
#include "settings/save.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "settings/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;
using namespace std::chrono_literals;

// A watch on the display run on its own thread, counting the keys it is given.
class CountingWatch {
  public:
    CountingWatch() {
        std::promise<bool> ready;
        auto made = ready.get_future();
        thread_ = std::thread([this, &ready] {
            auto w = input_->watch({[this](const platform::KeyEvent&) {
                                        std::lock_guard lock(mutex_);
                                        ++keys_;
                                        cv_.notify_all();
                                    },
                                    {}, {}});
            if (!w) return ready.set_value(false);
            watch_ = std::move(*w);
            ready.set_value(true);
            watch_->run();
        });
        ok_ = made.get();
    }
    ~CountingWatch() {
        if (watch_) watch_->quit();
        thread_.join();
    }
    bool ok() const { return ok_; }
    long keys() {
        std::lock_guard lock(mutex_);
        return keys_;
    }
    bool wait(long count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return keys_ >= count; });
    }

  private:
    std::unique_ptr<platform::Input> input_ = platform::system_input();
    std::unique_ptr<platform::InputWatch> watch_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    long keys_ = 0;
    bool ok_ = false;
};

// A key code without a symbol: it types nothing wherever the focus is.
KeyCode spare_code(Display* d) {
    int lo, hi;
    XDisplayKeycodes(d, &lo, &hi);
    for (int kc = hi; kc >= lo; --kc) {
        int n = 0;
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(kc), 1, &n);
        bool none = true;
        for (int i = 0; i < n; ++i) none = none && syms[i] == NoSymbol;
        XFree(syms);
        if (none) return static_cast<KeyCode>(kc);
    }
    return 0;
}

struct Sender {
    Display* d = XOpenDisplay(nullptr);
    KeyCode code = d ? spare_code(d) : 0;
    ~Sender() {
        if (d) XCloseDisplay(d);
    }
};

// From the X test extension's key to the watch's callback, one at a time.
void BM_X11KeyToCallback(benchmark::State& state) {
    Sender send;
    if (!send.d || !send.code) return state.SkipWithError("no X display (run under scripts/with-display)");
    CountingWatch watch;
    if (!watch.ok()) return state.SkipWithError("no key watch");
    long want = 0;
    bool press = true;
    for (auto _ : state) {
        XTestFakeKeyEvent(send.d, send.code, press ? True : False, CurrentTime);
        XFlush(send.d);
        press = !press;
        if (!watch.wait(++want)) return state.SkipWithError("the key did not arrive");
    }
}
BENCHMARK(BM_X11KeyToCallback)->UseRealTime();

// Many keys sent at once: the watch's time per desktop key event.
void BM_X11WatchPerKeyEvent(benchmark::State& state) {
    Sender send;
    if (!send.d || !send.code) return state.SkipWithError("no X display (run under scripts/with-display)");
    CountingWatch watch;
    if (!watch.ok()) return state.SkipWithError("no key watch");
    constexpr long kBatch = 200;
    long want = 0;
    for (auto _ : state) {
        for (long i = 0; i < kBatch; ++i) XTestFakeKeyEvent(send.d, send.code, i % 2 == 0 ? True : False, CurrentTime);
        XFlush(send.d);
        want += kBatch;
        if (!watch.wait(want)) return state.SkipWithError("the keys did not arrive");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_X11WatchPerKeyEvent)->UseRealTime();

// The hook's work per key event of a key it does not watch (every other key
// on the desktop), through the test watch that hands events to its thread.
void BM_SoloHookPerKeyEvent(benchmark::State& state) {
    platform::fake::FakeInput input;
    island::SoloHook hook(input);
    if (!hook.start({{platform::VK_RSHIFT, "voiceCommand"}}, [](const std::string&, island::SoloEvent) {}))
        return state.SkipWithError("no hook");
    constexpr int kBatch = 200;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) input.key('A', i % 2 == 1);
        if (!input.settle()) return state.SkipWithError("the hook did not keep up");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SoloHookPerKeyEvent)->UseRealTime();

// --- save_settings ---------------------------------------------------------------------

class QuietHost : public core::Host {
  public:
    bool run_on_main(std::function<void()>) override { return false; }
    std::expected<void, std::string> emit_to(std::string_view, std::string_view, const core::Json&) override {
        return {};
    }
    std::expected<void, std::string> emit(std::string_view, const core::Json&) override { return {}; }
};

using settings::NoAppliers;

struct Folder {
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        ::setenv("APPDATA", root.c_str(), 1);
        ::setenv("LOCALAPPDATA", root.c_str(), 1);
        std::ifstream in(fs::path(__FILE__).parent_path().parent_path() / "app/settings/testdata/full.json");
        std::stringstream ss;
        ss << in.rdbuf();
        auto record = settings::settings_from_text(ss.str());
        if (!record) throw std::runtime_error("full.json does not read");
        full = *record;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    settings::Settings full;
};

// The whole command for the full record: reading the argument, the merge, the
// steps (here doing nothing), the file and the event's record.
void BM_SaveSettingsFullRecord(benchmark::State& state) {
    Folder folder;
    settings::SettingsStore store(settings::default_settings());
    QuietHost host;
    core::IslandState island;
    NoAppliers appliers;
    core::Invocation call;
    call.command = "save_settings";
    call.args = {{"settings", settings::settings_to_value(folder.full)}};
    const settings::SaveSettings save{store, host, island, appliers};
    for (auto _ : state) {
        auto answer = settings::save_settings(save, call);
        if (!answer) return state.SkipWithError(answer.error().c_str());
    }
}
BENCHMARK(BM_SaveSettingsFullRecord);

// The store's part alone: the change under its lock and the file.
void BM_StoreWriteFullRecord(benchmark::State& state) {
    Folder folder;
    settings::SettingsStore store(settings::default_settings());
    for (auto _ : state) {
        const auto change = store.change([&](settings::Settings& s) { s = folder.full; });
        if (store.write(change)) return state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_StoreWriteFullRecord);

}  // namespace

BENCHMARK_MAIN();
