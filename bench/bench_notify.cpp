// The notification listener: one read (one turn of its loop) over 1,000
// notifications of 30 apps held by the session-bus monitor, against a bus and
// a notification server of the benchmark's own; and what the listener costs
// while nothing arrives (the same 1,000 stored): the process's CPU time over
// 12 s of its 3 s reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "messaging/notify.h"

extern char** environ;

namespace {

using namespace tovel;
using namespace std::chrono_literals;

constexpr int kApps = 30;
constexpr int kNotifications = 1000;

// A session bus and dbusmock's notification server for the whole run.
struct Server {
    pid_t bus = -1;
    pid_t server = -1;
    bool ready = false;

    Server() {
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
        const char* argv[] = {"/usr/bin/python3",    "-m",   "dbusmock", "--template",
                              "notification_daemon", nullptr};
        // The server logs every call on its standard output: kept out of the figures.
        posix_spawn_file_actions_t quiet;
        ::posix_spawn_file_actions_init(&quiet);
        ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        const int spawned =
            ::posix_spawn(&server, argv[0], &quiet, nullptr, const_cast<char**>(argv), environ);
        ::posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) return;
        ready = std::system("gdbus wait --session --timeout 10 org.freedesktop.Notifications") == 0;
    }
    ~Server() {
        for (pid_t p : {server, bus}) {
            if (p <= 0) continue;
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
    }

    // 1,000 notifications of 30 apps (a third of them messaging apps), from one client.
    bool fill() {
        const std::string script =
            "import dbus\n"
            "n = dbus.Interface(dbus.SessionBus().get_object('org.freedesktop.Notifications',"
            " '/org/freedesktop/Notifications'), 'org.freedesktop.Notifications')\n"
            "for i in range(" +
            std::to_string(kNotifications) +
            "):\n"
            "    a = i % " +
            std::to_string(kApps) +
            "\n"
            "    app = ('Chat Messenger %d' % a) if a % 3 == 0 else ('App %d' % a)\n"
            "    n.Notify(app, 0, '', 'Sender %d' % (i % 11), 'Message number %d with a body' % i, "
            "[], {}, -1)\n";
        const std::string command = "/usr/bin/python3 -c \"" + script + "\"";
        return std::system(command.c_str()) == 0;
    }
};

Server& server() {
    static Server s;
    return s;
}

messaging::NotifyHooks quiet_hooks() {
    return {[](std::string_view, const core::Json&) {}, [](std::string_view) {},
            [](const platform::Toast&, const std::string&, const std::string&)
                -> std::optional<std::string> { return "data:image/png;base64,AA=="; }};
}

double cpu_seconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void BM_NotifyReadOverThousand(benchmark::State& state) {
    Server& s = server();
    if (!s.ready) return state.SkipWithError("no notification server");
    static messaging::NotifySwitches switches;
    switches.on = true;
    // Held for the idle benchmark too, which then reads the same 1,000.
    static auto listener = platform::session_bus_notifications().value();
    if (listener->access() != platform::NotificationAccess::allowed)
        return state.SkipWithError("no monitor");
    static bool filled = false;
    if (!filled && !(filled = s.fill())) return state.SkipWithError("the senders failed");
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (listener->toasts().value().size() < static_cast<size_t>(kApps * 33) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    messaging::NotifyWatch watch(listener, platform::session_bus_notifications, switches,
                                 quiet_hooks());
    watch.step();  // the baseline
    for (auto _ : state) watch.step();
    state.counters["stored"] = static_cast<double>(listener->toasts().value().size());
}
BENCHMARK(BM_NotifyReadOverThousand)->Unit(benchmark::kMicrosecond);

// The real thread body with its 3 s reads, nothing arriving, for 12 s.
void BM_NotifyIdleListener(benchmark::State& state) {
    Server& s = server();
    if (!s.ready) return state.SkipWithError("no notification server");
    for (auto _ : state) {
        static messaging::NotifySwitches switches;
        switches.on = true;
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable wake;
        const double before = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        std::thread listener([&] {
            messaging::notification_listener(
                platform::session_bus_notifications, switches, quiet_hooks(),
                [&](std::chrono::milliseconds pause) {
                    std::unique_lock lock(mutex);
                    wake.wait_for(lock, pause, [&] { return stop.load(); });
                },
                [&] { return stop.load(); });
        });
        std::this_thread::sleep_for(12s);
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        listener.join();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - before) / wall;
    }
}
BENCHMARK(BM_NotifyIdleListener)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
