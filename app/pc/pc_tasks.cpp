#include "pc/pc_tasks.h"

#include <utility>

#include "core/dispatch.h"
#include "core/host.h"
#include "core/log.h"
#include "core/store.h"
#include "core/threads.h"
#include "pc/pc.h"

namespace tovel::pc {

bool DoublePress::feed(bool down, Clock::time_point now) {
    const bool press = down && !was_down_;
    was_down_ = down;
    if (!press) return false;
    if (pressed_ && now - first_ < kDoublePress) {
        pressed_ = false;
        return true;
    }
    pressed_ = true;
    first_ = now;
    return false;
}

EscapeWatch::EscapeWatch(EscapeWatchParts parts) : parts_(std::move(parts)) {}

EscapeWatch::~EscapeWatch() {
    std::thread last;
    {
        std::lock_guard lock(mutex_);
        watching_ = false;
        ++generation_;
        last = std::move(thread_);
    }
    wake_.notify_all();
    if (last.joinable()) last.join();
}

void EscapeWatch::set(bool on) {
    std::thread old;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (watching_ == on) return;
        watching_ = on;
        if (!on) {
            wake_.notify_all();
            return;
        }
        generation = ++generation_;
        old = std::move(thread_);
    }
    // A thread told to end a moment ago sees the new generation and leaves.
    wake_.notify_all();
    if (old.joinable()) old.join();
    auto started = core::start_named_thread("pc-watch", [this, generation] { body(generation); });
    std::lock_guard lock(mutex_);
    if (!started) return;
    thread_ = std::move(*started);
    ++started_;
}

void EscapeWatch::body(std::uint64_t generation) {
    DoublePress presses;
    std::unique_lock lock(mutex_);
    running_ = true;
    const auto live = [&] { return watching_ && generation_ == generation; };
    while (live()) {
        lock.unlock();
        const bool down = parts_.esc_down && parts_.esc_down();
        if (presses.feed(down, parts_.now()) && parts_.stop) parts_.stop();
        lock.lock();
        wake_.wait_for(lock, parts_.poll, [&] { return !live(); });
    }
    running_ = false;
    wake_.notify_all();
}

bool EscapeWatch::watching() const {
    std::lock_guard lock(mutex_);
    return watching_;
}

int EscapeWatch::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool EscapeWatch::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool EscapeWatch::wait_ended(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, within, [&] { return !running_; });
}

std::filesystem::path pc_history_path() { return core::data_dir() / "pc-history.json"; }

core::Json pc_history_load() {
    if (auto stored = core::read_json_file(pc_history_path())) return std::move(*stored);
    return core::Json::array();
}

std::optional<std::string> pc_history_save(const core::Json& list) {
    return core::write_json_file(pc_history_path(), core::json_text(list));
}

std::vector<core::CommandSpec> task_command_rows(std::shared_ptr<EscapeWatch> watch) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(command_row("pc_watch_escape",
                               [watch](const core::Invocation& inv, core::Responder respond) {
                                   auto on = core::arg<bool>(inv, "on");
                                   if (!on) return respond(std::unexpected(on.error()));
                                   watch->set(*on);
                                   respond(nullptr);
                               }));
    rows.push_back(command_row(
        "pc_history_load",
        [](const core::Invocation&, core::Responder respond) { respond(pc_history_load()); }));
    rows.push_back(
        command_row("pc_history_save", [](const core::Invocation& inv, core::Responder respond) {
            auto list = core::arg<core::Json>(inv, "list");
            if (!list) return respond(std::unexpected(list.error()));
            if (auto error = pc_history_save(*list)) return respond(std::unexpected(*error));
            respond(nullptr);
        }));
    return rows;
}

std::shared_ptr<EscapeWatch> escape_watch(std::function<bool()> esc_down, core::Host& host) {
    return std::make_shared<EscapeWatch>(
        EscapeWatchParts{std::move(esc_down), [&host] { (void)host.emit("pc-stop", nullptr); }});
}

}  // namespace tovel::pc
