#include "startup/test_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "core/json.h"
#include "core/stall.h"
#include "core/threads.h"
#include "platform/env.h"
#include "platform/files.h"

namespace tovel::startup {

namespace {
constexpr int kPollMs = 200;
}

std::unique_ptr<TestHook> TestHook::from_env(App& app) {
    auto dir = platform::raw_env_var("TOVEL_TEST_HOOK");
    if (!dir || dir->empty()) return nullptr;
    return std::unique_ptr<TestHook>(new TestHook(app, *dir));
}

TestHook::TestHook(App& app, std::filesystem::path dir) : app_(app), dir_(std::move(dir)) {
    app_.host.record_events_to(dir_ / "events.jsonl");
    app_.host.record_calls_to(dir_ / "calls.jsonl");
    const std::string fifo = (dir_ / "commands").string();
    struct stat st {};
    if (::stat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    // Opened for writing too, so the FIFO never reports an end while the test
    // has no writer open.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (auto t = core::start_named_thread("test-hook", [this, fd] { read_commands(fd); })) {
        reader_ = std::move(*t);
    } else {
        ::close(fd);
    }
}

TestHook::~TestHook() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
}

void TestHook::read_commands(int fd) {
    std::string pending;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            dispatch_line(std::string_view(pending).substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    ::close(fd);
}

void TestHook::dispatch_line(std::string_view line) {
    auto request = core::parse_json(line);
    if (request && request->is_object() && request->contains("tray") && (*request)["tray"].is_string()) {
        App& app = app_;
        (void)app.host.run_on_main([&app, id = (*request)["tray"].get<std::string>()] {
            (void)app.window_app->shell.activate_tray_item(island::kTrayId, id);
        });
        return;
    }
    if (request && request->is_object() && request->contains("emit") &&
        (*request)["emit"].is_string()) {
        App& app = app_;
        (void)app.host.run_on_main([&app, event = (*request)["emit"].get<std::string>(),
                                    payload = request->value("payload", core::Json())] {
            (void)app.host.emit(event, payload);
        });
        return;
    }
    if (!request || !request->is_object() || !request->contains("command") || !(*request)["command"].is_string()) {
        return;
    }
    core::Invocation inv;
    inv.command = (*request)["command"].get<std::string>();
    inv.args = request->value("args", core::Json::object());
    // As the island's page calls it, unless the line names another window.
    inv.window_label = "island";
    if (auto w = request->find("window"); w != request->end() && w->is_string()) inv.window_label = w->get<std::string>();
    auto answers = std::make_shared<std::filesystem::path>(dir_ / "answers.jsonl");
    core::Responder respond = [answers, name = inv.command](core::Reply reply) {
        static std::mutex write_mutex;
        core::Json out = {{"command", name}};
        if (reply) out["ok"] = *reply;
        else out["error"] = reply.error();
        std::lock_guard lock(write_mutex);
        (void)platform::files::append(*answers, out.dump(-1, ' ', false, core::Json::error_handler_t::replace) + "\n");
    };
    App& app = app_;
    (void)app.host.run_on_main([&app, inv = std::move(inv), respond = std::move(respond)]() mutable {
        core::Responder answer = respond;
        const std::string name = inv.command;
        if (!core::record_command(app.shared->stall, *app.dispatcher, std::move(inv), std::move(respond))) {
            answer(std::unexpected("command " + name + " not found"));
        }
    });
}

}  // namespace tovel::startup
