// The now-playing watcher and the media volume:
// - a player's change to the island's event over a real session bus: a small
//   MPRIS player of the benchmark's own changes its title, and the time runs
//   until the watcher has read the snapshot and sent "media" (the 150 ms a
//   burst is let settle included);
// - the same pass over the platform's doubles, without the settle: what the
//   watcher's own work costs;
// - the idle watcher: how often its thread wakes in a minute with a player
//   there that changes nothing (it never polls, so none);
// - `media_volume` walking 50 streams of a sound server of the benchmark's
//   own, all of the playing program, reading and setting each.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/media.h"
#include "messaging/media_commands.h"
#include "platform/audio_sessions.h"
#include "platform/fake/media.h"
#include "platform/fake/top_windows.h"
#include "platform/media.h"
#include "platform/top_windows.h"
#include "support/sound_server.h"

extern char** environ;

namespace {

using namespace tovel;
using namespace std::chrono_literals;
namespace fake = platform::fake;

// One player on the bus: each line on its standard input renames its track.
constexpr char kPlayer[] = R"(import sys
from gi.repository import Gio, GLib
XML = '''<node><interface name="org.mpris.MediaPlayer2"><property name="DesktopEntry" type="s" access="read"/></interface>
<interface name="org.mpris.MediaPlayer2.Player"><method name="PlayPause"/>
<property name="PlaybackStatus" type="s" access="read"/><property name="Metadata" type="a{sv}" access="read"/>
<property name="Position" type="x" access="read"/><property name="CanPlay" type="b" access="read"/>
<property name="CanPause" type="b" access="read"/></interface></node>'''
title = ['Track 0']
def meta():
    return {'mpris:trackid': GLib.Variant('o', '/t/1'), 'xesam:title': GLib.Variant('s', title[0]),
            'xesam:artist': GLib.Variant('as', ['Artist']), 'mpris:length': GLib.Variant('x', 200000000)}
def get(c, s, p, i, name):
    return {'DesktopEntry': GLib.Variant('s', 'benchplayer'), 'PlaybackStatus': GLib.Variant('s', 'Playing'),
            'Metadata': GLib.Variant('a{sv}', meta()), 'Position': GLib.Variant('x', 1000000)}.get(name, GLib.Variant('b', True))
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
for i in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
    bus.register_object('/org/mpris/MediaPlayer2', i, lambda *a: a[-1].return_value(None), get, None)
def line(ch, cond):
    text = sys.stdin.readline()
    if not text:
        GLib.MainLoop().quit(); sys.exit(0)
    title[0] = text.strip()
    bus.emit_signal(None, '/org/mpris/MediaPlayer2', 'org.freedesktop.DBus.Properties', 'PropertiesChanged',
        GLib.Variant('(sa{sv}as)', ('org.mpris.MediaPlayer2.Player', {'Metadata': GLib.Variant('a{sv}', meta())}, [])))
    return True
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN, line)
Gio.bus_own_name_on_connection(bus, 'org.mpris.MediaPlayer2.bench', 0, None, None)
print('ready', flush=True)
GLib.MainLoop().run()
)";

pid_t start(const std::vector<std::string>& args, int in = -1, int out = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    ::posix_spawn_file_actions_init(&io);
    if (in >= 0) ::posix_spawn_file_actions_adddup2(&io, in, 0);
    if (out >= 0) ::posix_spawn_file_actions_adddup2(&io, out, 1);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &io, nullptr, argv.data(), environ) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&io);
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A session bus and the player for the whole run.
struct Bus {
    pid_t bus = -1;
    pid_t player = -1;
    FILE* to_player = nullptr;
    bool ready = false;

    Bus() {
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!out) return;
        char address[512] = {}, pid[32] = {};
        const bool read =
            std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
        ::pclose(out);
        if (!read) return;
        std::string a = address;
        a.erase(a.find_last_not_of('\n') + 1);
        bus = std::atoi(pid);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
        int in[2], back[2];
        if (::pipe(in) != 0 || ::pipe(back) != 0) return;
        player = start({"/usr/bin/python3", "-c", kPlayer}, in[0], back[1]);
        ::close(in[0]);
        ::close(back[1]);
        to_player = ::fdopen(in[1], "w");
        FILE* said = ::fdopen(back[0], "r");
        char line[32] = {};
        ready = player > 0 && said && std::fgets(line, sizeof line, said) &&
                std::string_view(line).starts_with("ready");
        if (said) std::fclose(said);
    }
    ~Bus() {
        if (to_player) std::fclose(to_player);
        end(player);
        end(bus);
    }
    void rename(const std::string& title) {
        std::fprintf(to_player, "%s\n", title.c_str());
        std::fflush(to_player);
    }
};

// Made on first use and ended by main in order: the watcher, then the bus.
Bus* the_bus = nullptr;
Bus& bus() {
    if (!the_bus) the_bus = new Bus();
    return *the_bus;
}

// Waits for the watcher's events, in order.
struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> titles;

    void add(const core::Json& payload) {
        {
            std::lock_guard lock(mutex);
            titles.push_back(payload.is_object() ? payload.value("title", "") : "");
        }
        cv.notify_all();
    }
    bool wait_for(const std::string& title, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, bound, [&] { return !titles.empty() && titles.back() == title; });
    }
};

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The watcher on a thread of its own over the real bus, the player's process
// counted as another program's.
struct RealWatch {
    messaging::MediaSlots slots;
    Events events;
    std::atomic<bool> stop{false};
    std::atomic<long> tid{0};
    // The manager outlives the watch, which removes its callbacks from it.
    std::unique_ptr<platform::MediaSessionManager> manager;
    std::unique_ptr<messaging::MediaWatch> watch;
    std::thread thread;
    bool ready = false;

    RealWatch() {
        auto made = platform::mpris_media_manager_skipping([](std::uint32_t) { return false; });
        if (!made) return;
        manager = std::move(*made);
        messaging::WatchHooks hooks{
            [] { return static_cast<double>(now_ms()); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            [this](const core::Json& p) { events.add(p); }, [](std::string_view) {}};
        watch = std::make_unique<messaging::MediaWatch>(*manager, slots, std::move(hooks));
        if (!watch->set_up()) return;
        thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "media");
            tid = static_cast<long>(::syscall(SYS_gettid));
            while (watch->step([this] { return stop.load(); })) {
            }
        });
        ready = true;
    }
    ~RealWatch() {
        stop = true;
        if (watch) watch->channel().poke();
        if (thread.joinable()) thread.join();
    }
    // The thread's voluntary switches: each time it slept and was woken.
    long wakes() const {
        std::ifstream in("/proc/self/task/" + std::to_string(tid.load()) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("voluntary_ctxt_switches:")) return std::atol(line.c_str() + 24);
        return -1;
    }
};

RealWatch* the_watch = nullptr;
RealWatch& real_watch() {
    if (!the_watch) the_watch = new RealWatch();
    return *the_watch;
}

void BM_PlayerChangeToEvent(benchmark::State& state) {
    Bus& b = bus();
    if (!b.ready) return state.SkipWithError("no bus or player");
    RealWatch& w = real_watch();
    if (!w.ready || !w.events.wait_for("Track 0", 10s))
        return state.SkipWithError("the watcher did not follow the player");
    int n = 0;
    for (auto _ : state) {
        const std::string title = "Track " + std::to_string(++n);
        b.rename(title);
        if (!w.events.wait_for(title, 5s)) return state.SkipWithError("no event");
    }
    state.SetLabel("150 ms of settling included");
}
BENCHMARK(BM_PlayerChangeToEvent)->Unit(benchmark::kMillisecond)->Iterations(20);

// The idle watcher over 10 s, scaled to a minute: a player is there and changes nothing.
void BM_IdleWakeupsPerMinute(benchmark::State& state) {
    Bus& b = bus();
    if (!b.ready) return state.SkipWithError("no bus or player");
    RealWatch& w = real_watch();
    if (!w.ready) return state.SkipWithError("no watcher");
    std::this_thread::sleep_for(500ms);  // the last change of an earlier benchmark settles
    for (auto _ : state) {
        const long before = w.wakes();
        std::this_thread::sleep_for(10s);
        const long after = w.wakes();
        state.counters["wakeups_per_minute"] = static_cast<double>(after - before) * 6;
    }
}
BENCHMARK(BM_IdleWakeupsPerMinute)->Unit(benchmark::kSecond)->Iterations(1);

// One pass of the watcher over the platform's doubles: a callback, then the
// snapshot read, compared and sent; without the 150 ms settle.
void BM_PassOverDoubles(benchmark::State& state) {
    auto session = std::make_shared<fake::FakeMediaSession>();
    session->info = platform::MediaPlaybackInfo{
        4, platform::MediaControls{true, true, true, true, true, true, true, true}, false, 2};
    session->line =
        platform::MediaTimeline{0, 2'000'000'000, 300'000'000, static_cast<double>(now_ms())};
    const std::string cover(150'000, 'x');
    fake::FakeMediaManager manager;
    manager.current = session;
    messaging::MediaSlots slots;
    std::size_t sent = 0;
    messaging::WatchHooks hooks{[] { return static_cast<double>(now_ms()); },
                                [](std::chrono::milliseconds) {},
                                [&sent](const core::Json&) { ++sent; }, [](std::string_view) {}};
    messaging::MediaWatch watch(manager, slots, std::move(hooks));
    if (!watch.set_up()) return state.SkipWithError("set-up");
    watch.step();
    int n = 0;
    for (auto _ : state) {
        session->props = platform::MediaProperties{
            "Track " + std::to_string(++n), "Artist", "Album", platform::ImageSource([&cover] {
                return std::expected<platform::ImageStream, std::string>(platform::ImageStream{
                    cover.size(), std::string("image/jpeg"), [&cover](std::uint64_t) {
                        return std::expected<std::string, std::string>(cover);
                    }});
            })};
        session->fire();
        watch.step();
    }
    if (sent < static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a pass sent nothing");
    state.SetLabel("a new 150 KB cover each pass");
}
BENCHMARK(BM_PassOverDoubles)->Unit(benchmark::kMicrosecond);

// Process image names as the program reads them.
class ProcessImages : public fake::FakeTopWindows {
  public:
    std::optional<std::string> process_image_name(std::uint32_t pid) override {
        return platform::process_image_name(pid);
    }
};

void BM_VolumeWalkOver50Streams(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tovel-bench-media-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        test::SoundServer server{dir};
        if (!server.ok()) return state.SkipWithError("no sound server");
        auto audio = platform::pulse_audio_sessions(server.address());
        auto count = [&] {
            auto listed = audio->streams();
            return listed ? listed->size() : 0;
        };
        // One player at a time: fifty connecting at once overflow the server's backlog.
        std::vector<pid_t> players;
        std::size_t streams = 0;
        for (int i = 0; i < 50; ++i) {
            players.push_back(
                start({"pacat", "--server=" + server.address(), "--raw", "/dev/zero"}));
            const auto until = std::chrono::steady_clock::now() + 5s;
            while ((streams = count()) < players.size() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);  // bounded above: the player connecting
        }
        messaging::MediaSlots slots;
        auto session = std::make_shared<fake::FakeMediaSession>();
        session->app = std::string("pacat");
        slots.session = session;
        ProcessImages windows;
        if (streams != 50) {
            state.SkipWithError("the 50 streams did not all come");
        } else {
            double level = 0.2;
            for (auto _ : state) {
                level = level > 0.8 ? 0.2 : level + 0.1;
                auto set = messaging::media_volume(slots, *audio, windows, level);
                if (!set) {
                    state.SkipWithError("no stream matched");
                    break;
                }
                benchmark::DoNotOptimize(set);
            }
            state.SetLabel("each of the 50 set and read back");
        }
        for (pid_t p : players) end(p);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VolumeWalkOver50Streams)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete the_watch;
    delete the_bus;
    return 0;
}
