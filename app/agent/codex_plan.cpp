#include "agent/codex_plan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include <asio/post.hpp>

#include "core/launch.h"
#include "core/threads.h"
#include "platform/env.h"
#include "platform/process.h"

extern char** environ;

namespace tovel::codex_plan {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_query_running{false};

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::optional<fs::path> absolute_var(const char* name) {
    auto value = platform::env_var(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path p(*value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

bool is_batch(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".cmd";
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A child that went away must not end this program through SIGPIPE: the
// signal is held back for the write and any that came is taken off again.
bool write_all(int fd, std::string_view bytes) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    bool ok = true;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (!ok) {
        timespec none{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

std::vector<std::string> child_environment(const fs::path& program) {
    std::vector<std::string> env;
    std::optional<std::string> path;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("PATH=")) {
            path = std::string(entry.substr(5));
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back("PATH=" + child_path(program.parent_path(), path));
    return env;
}

core::Json reply_of(const core::Json& answer) {
    core::Json reply = core::Json::object();
    reply["rateLimits"] = answer.contains("rateLimits") ? answer["rateLimits"] : core::Json(nullptr);
    reply["rateLimitResetCredits"] =
        answer.contains("rateLimitResetCredits") ? answer["rateLimitResetCredits"] : core::Json(nullptr);
    return reply;
}

core::Json run_query(const QueryOptions& options) {
    auto program = find_program();
    if (!program) return nullptr;

    platform::process::Spec spec;
    if (is_batch(*program)) {
        // A batch file runs through the command interpreter.
        spec.program = "/bin/sh";
        spec.args = {program->string(), "app-server"};
    } else {
        spec.program = *program;
        spec.args = {"app-server"};
    }
    spec.environment = child_environment(*program);
    auto child = platform::process::spawn_for_exchange(spec);
    if (!child) return nullptr;
    int in = child->take_stdin();
    int out = child->take_stdout();

    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        close_fd(in);
        close_fd(out);
        return nullptr;
    }
    auto answer = std::make_shared<std::promise<std::optional<core::Json>>>();
    auto future = answer->get_future();
    // The reader owns the output; without the thread its promise goes with
    // the lambda, and the wait below ends at once.
    auto reader = core::start_named_thread("codex-plan", [answer, out, stop_read = stop[0]]() mutable {
        auto found = read_codex_replies(out, stop_read);
        try {
            answer->set_value(std::move(found));
        } catch (const std::future_error&) {
        }
        answer.reset();
        ::close(out);
    });
    answer.reset();
    if (!reader) close_fd(out);

    std::optional<core::Json> result;
    if (write_all(in, kRequest) &&
        future.wait_for(options.wait) == std::future_status::ready) {
        try {
            result = future.get();
        } catch (const std::future_error&) {
        }
    }
    close_fd(in);
    // The whole group goes (what the npm launcher started with it), then the program is reaped.
    child->terminate();
    (void)write_all(stop[1], "x");
    if (reader && reader->joinable()) reader->join();
    ::close(stop[0]);
    ::close(stop[1]);
    return result ? reply_of(*result) : core::Json(nullptr);
}

}  // namespace

std::vector<fs::path> candidate_programs() {
    std::vector<fs::path> out;
    if (auto found = launch::find_on_path("codex")) out.push_back(*found);
    if (auto appdata = absolute_var("APPDATA")) out.push_back(*appdata / "npm" / "codex.cmd");
    if (auto local = absolute_var("LOCALAPPDATA")) out.push_back(*local / "Volta" / "bin" / "codex");
    if (auto local = absolute_var("LOCALAPPDATA")) out.push_back(*local / "pnpm" / "codex.cmd");
    if (auto home = absolute_var("USERPROFILE")) {
        out.push_back(*home / ".bun" / "bin" / "codex");
        out.push_back(*home / ".local" / "bin" / "codex");
    }
    return out;
}

std::optional<fs::path> find_program() {
    for (auto& candidate : candidate_programs())
        if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    return std::nullopt;
}

std::string child_path(const fs::path& folder, const std::optional<std::string>& path) {
    std::string out = folder.string();
    if (path && !path->empty()) out += ":" + *path;
    return out;
}

std::optional<core::Json> read_codex_replies(int fd, int stop) {
    std::string line;
    std::size_t total = 0;
    char buffer[kReadPiece];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // the end, or a broken pipe
        std::string_view piece(buffer, static_cast<size_t>(n));
        while (!piece.empty()) {
            const auto feed = piece.find('\n');
            const auto take = feed == std::string_view::npos ? piece.size() : feed + 1;
            line.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (line.size() > kMaxLine || total + line.size() > kMaxOutput) return std::nullopt;
            if (feed == std::string_view::npos) break;
            total += line.size();
            // Through the depth-limited reader: a deeply nested line from the
            // child would otherwise overflow the stack when the value is copied.
            auto value = core::parse_json(line);
            line.clear();
            if (!value || !value->is_object()) continue;
            auto id = value->find("id");
            if (id == value->end() || !id->is_number_integer() || id->get<long long>() != 2) continue;
            auto result = value->find("result");
            if (result == value->end() || !result->is_object()) return std::nullopt;
            return std::move(*result);
        }
    }
}

core::Json query_plan_usage(const std::atomic<bool>& paused, QueryOptions options) {
    if (paused.load()) return nullptr;
    if (g_query_running.exchange(true)) return nullptr;
    core::Json reply;
    try {
        reply = run_query(options);
    } catch (...) {
        reply = nullptr;
    }
    g_query_running.store(false, std::memory_order_release);
    return reply;
}

std::vector<core::CommandSpec> command_rows(const std::atomic<bool>& paused,
                                            asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"codex_plan_usage", core::Runs::task,
                    [&paused, &blocking](const core::Invocation&, core::Responder respond) {
                        asio::post(blocking, [&paused, respond = std::move(respond)] {
                            respond(query_plan_usage(paused));
                        });
                    }});
    return rows;
}

}  // namespace tovel::codex_plan
