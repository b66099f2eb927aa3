#include "shell/shared_buffers.h"

#include <algorithm>

namespace tovel::shell {

namespace {

void tell(std::vector<SharedBufferDone>& dones, const std::string& why) {
    for (auto& done : dones)
        if (done) done(std::unexpected(why));
}

}  // namespace

std::expected<std::uint64_t, std::string> SharedBuffers::add(std::string_view label,
                                                             std::vector<std::uint8_t> bytes,
                                                             SharedBufferDone done,
                                                             Clock::time_point now) {
    if (held(label) >= kSharedBuffersPerWindow)
        return std::unexpected("shell: the window " + std::string(label) + " has " +
                               std::to_string(kSharedBuffersPerWindow) +
                               " buffers waiting for its page");
    const std::uint64_t id = next_++;
    pending_.emplace(id, Pending{std::string(label), std::move(bytes), std::move(done),
                                 now + kSharedBufferFetchBound});
    return id;
}

std::expected<SharedBuffers::Taken, std::string> SharedBuffers::take(std::string_view label,
                                                                     std::uint64_t id) {
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.label != label)
        return std::unexpected(std::string("shell: no such shared buffer"));
    Taken out{std::move(it->second.bytes), std::move(it->second.done)};
    pending_.erase(it);
    return out;
}

void SharedBuffers::drop_window(std::string_view label, const std::string& why) {
    std::vector<SharedBufferDone> dones;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.label == label) {
            dones.push_back(std::move(it->second.done));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    // Told once the store is settled: a `done` may post the next buffer.
    tell(dones, why);
}

std::optional<SharedBuffers::Clock::time_point> SharedBuffers::expire(Clock::time_point now) {
    std::vector<std::pair<std::string, SharedBufferDone>> dones;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.due <= now) {
            dones.emplace_back(std::move(it->second.label), std::move(it->second.done));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [label, done] : dones)
        if (done)
            done(std::unexpected("shell: the page of " + label +
                                 " did not fetch the buffer within " +
                                 std::to_string(kSharedBufferFetchBound.count()) + " ms"));
    std::optional<Clock::time_point> next;
    for (const auto& [id, p] : pending_) next = next ? std::min(*next, p.due) : p.due;
    return next;
}

std::size_t SharedBuffers::held(std::string_view label) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        pending_, [&](const auto& entry) { return entry.second.label == label; }));
}

}  // namespace tovel::shell
