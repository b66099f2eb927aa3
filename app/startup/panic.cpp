#include "startup/panic.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "core/log.h"

namespace tovel::startup {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::string_view kUnknownLocation = "unknown location";

std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[std::size(kFatalSignals)];
// Set once a panic is logged, so the abort that follows it is not logged again.
std::atomic<bool> g_logged{false};

// What the signal handler needs, prepared while that is still safe.
char g_log_dir[4096];
char g_log_path[4096];
long g_utc_offset = 0;  // seconds east of UTC when the hook was installed

// --- async-signal-safe formatting ------------------------------------------------

struct Buffer {
    char data[512];
    std::size_t size = 0;
    void put(std::string_view s) {
        for (char c : s)
            if (size < sizeof data) data[size++] = c;
    }
    void put_number(long v, int width) {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0 && n < 24);
        if (negative) put("-");
        for (int i = n; i < width; ++i) put("0");
        while (n > 0) {
            char c = digits[--n];
            put(std::string_view(&c, 1));
        }
    }
};

// The log's time stamp from the clock and the offset taken at install time.
void put_stamp(Buffer& b) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long secs = static_cast<long>(ts.tv_sec) + g_utc_offset;
    long days = secs / 86400, rem = secs % 86400;
    if (rem < 0) rem += 86400, --days;
    // Civil date from days since 1970-01-01.
    long z = days + 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long day = doy - (153 * mp + 2) / 5 + 1;
    long month = mp < 10 ? mp + 3 : mp - 9;
    long year = yoe + era * 400 + (month <= 2);
    b.put_number(year, 4), b.put("-"), b.put_number(month, 2), b.put("-"), b.put_number(day, 2);
    b.put(" ");
    b.put_number(rem / 3600, 2), b.put(":"), b.put_number(rem / 60 % 60, 2), b.put(":");
    b.put_number(rem % 60, 2), b.put(" ");
}

std::string_view signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if (!g_logged.exchange(true) && g_log_path[0] != '\0') {
        Buffer b;
        put_stamp(b);
        b.put("panic: panicked at ");
        b.put(kUnknownLocation);
        b.put(":\nfatal signal ");
        b.put_number(sig, 1);
        b.put(" (");
        b.put(signal_name(sig));
        b.put(")\n");
        ::mkdir(g_log_dir, 0755);  // the log's folder may not exist yet
        int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, b.data, b.size);
            ::close(fd);
        }
    }
    // Hand over to the handler that was there before: a fault raised by an
    // instruction comes again when this returns; a sent signal is sent again.
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] == sig) sigaction(sig, &g_previous_actions[i], nullptr);
    }
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
    errno = saved_errno;
}

void on_terminate() {
    std::string message = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "an exception of unknown type";
        }
    }
    if (!g_logged.exchange(true)) core::write_log(panic_line(kUnknownLocation, message));
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

std::string thread_name() {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
    return name;
}

}  // namespace

std::string panic_line(std::string_view where, std::string_view message) {
    std::string line = "panic: panicked at ";
    line += where;
    if (!message.empty()) {
        line += ":\n";
        line += message;
    }
    return line;
}

std::string panic_location(const std::source_location& at) {
    return std::string(at.file_name()) + ":" + std::to_string(at.line()) + ":" + std::to_string(at.column());
}

void install_panic_hook() {
    const std::string dir = core::local_dir().string();
    const std::string path = (core::local_dir() / "tovel.log").string();
    if (path.size() < sizeof g_log_path) {
        std::memcpy(g_log_dir, dir.c_str(), dir.size() + 1);
        std::memcpy(g_log_path, path.c_str(), path.size() + 1);
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) g_utc_offset = local.tm_gmtoff;

    g_previous_terminate = std::set_terminate(on_terminate);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
    }
}

void panic(std::string_view message, std::source_location at) {
    const std::string where = panic_location(at);
    g_logged = true;
    core::write_log(panic_line(where, message));
    std::fprintf(stderr, "\nthread '%s' panicked at %s:\n%.*s\n", thread_name().c_str(), where.c_str(),
                 static_cast<int>(message.size()), message.data());
    std::fflush(nullptr);
    std::_Exit(101);
}

void run_on_big_stack(const std::function<void()>& body, std::size_t stack_bytes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    int made = pthread_attr_setstacksize(&attr, stack_bytes);
    auto start = [](void* p) -> void* {
        try {
            (*static_cast<const std::function<void()>*>(p))();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the generated context panicked during its creation: %s\n", e.what());
            std::fflush(nullptr);
            std::_Exit(101);
        } catch (...) {
            std::fprintf(stderr, "the generated context panicked during its creation\n");
            std::fflush(nullptr);
            std::_Exit(101);
        }
        return nullptr;
    };
    if (made == 0) made = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (made != 0) panic("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
}

}  // namespace tovel::startup
