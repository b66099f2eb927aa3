#include "core/stall.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "core/dispatch.h"
#include "core/host.h"
#include "core/log.h"
#include "core/threads.h"

namespace tovel::core {

namespace {

std::uint64_t since(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

std::string seconds(std::uint64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms) / 1000.0);
    return buf;
}

}  // namespace

std::uint64_t now_ms() {
    static const auto start = std::chrono::steady_clock::now();
    const auto d = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

StallClock StallClock::system() {
    return {[] { return core::now_ms(); },
            [](std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

void CommandRing::record(std::string_view name, std::uint64_t at) {
    std::lock_guard lock(mutex_);
    std::size_t slot;
    if (count_ < kSize) {
        slot = (first_ + count_++) % kSize;
    } else {
        slot = first_;
        first_ = (first_ + 1) % kSize;
    }
    entries_[slot].name.assign(name);
    entries_[slot].at = at;
}

std::string CommandRing::describe(const std::function<std::uint64_t()>& now) const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (std::size_t i = 0; i < count_; ++i) {
        const Entry& e = entries_[(first_ + i) % kSize];
        if (i > 0) out += ", ";
        out += e.name + " " + seconds(since(now(), e.at)) + " s ago";
    }
    return out;
}

bool record_command(StallState& state, const Dispatcher& dispatcher, Invocation inv,
                    Responder respond) {
    state.recent_commands.record(inv.command, state.clock.now_ms());
    return dispatcher.dispatch_command(std::move(inv), std::move(respond));
}

void run_stall_watch(Host& host, StallState& state) {
    const StallClock& clock = state.clock;
    auto pending = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t probe_time = clock.now_ms();
    bool reported = false;
    // A probe is first looked at when the next one is due: one answered by then
    // (nearly always) needs no look in between, so the thread wakes once a
    // probe; one still waiting is looked at every check from then on.
    std::uint64_t wait = kStallProbeMs;
    for (;;) {
        clock.sleep_ms(wait);
        if (state.stopping.load()) return;
        // A probe that the loop dropped unrun has let go of the cell: the loop
        // is gone and nothing will answer.
        if (pending->load() && pending.use_count() == 1 && pending->load()) return;
        if (pending->load()) {
            const std::uint64_t waited = since(clock.now_ms(), probe_time);
            if (!reported && waited >= kStallReportMs) {
                write_log("main thread: held up for " + seconds(waited) +
                          " s; last commands: " + state.recent_commands.describe(clock.now_ms));
                reported = true;
            }
            wait = kStallCheckMs;
            continue;
        }
        if (reported) {
            write_log("main thread: answering again after " +
                      seconds(since(state.last_answer_ms.load(), probe_time)) + " s");
            reported = false;
        }
        probe_time = clock.now_ms();
        pending->exchange(true);
        const bool posted = host.run_on_main([pending, &state] {
            state.last_answer_ms.exchange(state.clock.now_ms());
            pending->exchange(false);
        });
        if (!posted) return;
        wait = kStallProbeMs;
    }
}

std::expected<std::thread, std::string> start_stall_watch(Host& host, StallState& state) {
    state.last_answer_ms.exchange(state.clock.now_ms());
    return start_named_thread("stall-watch", [&host, &state] { run_stall_watch(host, state); });
}

}  // namespace tovel::core
