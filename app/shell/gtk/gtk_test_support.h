#pragma once
// Test support: GTK shells for tests, each run on the one thread WebKit allows.
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include "shell/gtk/gtk_shell.h"

namespace tovel::shell::test {

inline constexpr auto kWait = std::chrono::seconds(20);

// A page's init script that collects what would show as a problem in its
// console into window.__problems.
inline constexpr const char* kProblemWatch =
    "window.__problems = [];"
    "addEventListener('error', e => __problems.push('error ' + e.message));"
    "addEventListener('unhandledrejection', e => __problems.push('rejection ' + e.reason));"
    "document.addEventListener('securitypolicyviolation', e => "
    "__problems.push('policy ' + e.effectiveDirective + ' ' + e.blockedURI));"
    "const origError = console.error;"
    "console.error = (...a) => { __problems.push('console ' + a.join(' ')); origError(...a); };";

// WebKit keeps to the first thread that used it and checks, when the process
// ends, that it ends there. So the process's main thread serves every shell of
// a test binary, and the tests run beside it (see run_beside_gtk).
class GtkThread {
public:
    static GtkThread& get() {
        static GtkThread t;
        return t;
    }
    // Runs `job` on the GTK thread (not waiting for it).
    void start(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        cv_.notify_all();
    }
    // Serves jobs on the calling thread until stop().
    void serve() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.erase(jobs_.begin());
            }
            job();
        }
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> jobs_;
    bool stopped_ = false;
};

// Runs `body` (the tests, the benchmarks) on a second thread while this one
// serves the shells; answers the body's result.
inline int run_beside_gtk(std::function<int()> body) {
    int code = 1;
    std::thread runner([&] {
        code = body();
        GtkThread::get().stop();
    });
    GtkThread::get().serve();
    runner.join();
    return code;
}

inline const char* kTestPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>test</title></head>
<body style="margin:0;background:#204080"><div id="page">test page</div></body></html>)";

// A GTK shell running on the GTK thread, with a page server for the test pages.
class RunningGtk {
public:
    explicit RunningGtk(PageServer pages = {}) {
        if (!pages)
            pages = [](std::string_view) { return PageResponse{200, "text/html; charset=utf-8", {}, kTestPage}; };
        std::promise<std::string> made;
        auto ready = made.get_future();
        GtkThread::get().start([this, pages, &made] {
            auto s = GtkShell::create({"shell_gtk_test"}, pages);
            if (!s) {
                made.set_value(s.error());
                return;
            }
            shell = std::move(*s);
            shell->on_page_loaded([this](std::string_view label, std::string_view) {
                std::lock_guard lock(mutex);
                ++loads[std::string(label)];
                cv.notify_all();
            });
            made.set_value("");
            int code = shell->run({});
            shell.reset();
            ended.set_value(code);
        });
        error = ready.get();
    }
    ~RunningGtk() {
        if (!error.empty()) return;
        shell->exit(0);
        ended_future.wait_for(kWait);
    }
    template <class F>
    auto call(F f) -> decltype(f()) {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto result = task->get_future();
        if (!shell->run_on_main([task] { (*task)(); })) throw std::runtime_error("loop ended");
        if (result.wait_for(kWait) != std::future_status::ready) throw std::runtime_error("main thread stuck");
        return result.get();
    }
    int load_count(const std::string& label) {
        std::lock_guard lock(mutex);
        return loads[label];
    }
    bool wait_loads(const std::string& label, int count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kWait, [&] { return loads[label] >= count; });
    }
    // Runs `body` in the page and answers its JSON result.
    std::expected<std::string, std::string> script(const std::string& label, const std::string& body) {
        auto p = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
        auto f = p->get_future();
        call([&] { shell->run_script(label, body, [p](auto r) { p->set_value(std::move(r)); }); });
        if (f.wait_for(kWait) != std::future_status::ready) return std::unexpected(std::string("script timed out"));
        return f.get();
    }

    std::unique_ptr<GtkShell> shell;
    std::string error;
    std::promise<int> ended;
    std::future<int> ended_future = ended.get_future();
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, int> loads;
};

}  // namespace tovel::shell::test
