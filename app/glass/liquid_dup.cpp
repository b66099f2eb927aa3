#include "glass/liquid_dup.h"

#include <cstring>

#include "core/threads.h"

namespace tovel::liquid {

namespace {

using namespace std::chrono_literals;
using platform::CardBox;

constexpr auto kRest = 2s;
constexpr auto kIdleOut = 3s;
constexpr auto kIdleTick = 500ms;

void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Whether the rectangle lies inside the box, in 64 bits so no edge wraps.
bool inside(const CardBox& m, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return x >= m.left && y >= m.top && x + w <= m.right && y + h <= m.bottom;
}

}  // namespace

CardSession::CardSession(CardSessionParts parts) : parts_(std::move(parts)) {}

CardSession::~CardSession() {
    {
        std::lock_guard lock(idle_mutex_);
        stopping_ = true;
    }
    idle_wake_.notify_all();
    if (idle_.joinable()) idle_.join();
    std::lock_guard lock(session_mutex_);
    session_.reset();
}

void CardSession::end_rest() {
    std::lock_guard lock(rest_mutex_);
    rest_until_.reset();
}

bool CardSession::session_open() {
    std::lock_guard lock(session_mutex_);
    return session_.has_value();
}

std::unexpected<std::string> CardSession::rest_capture(std::string error) {
    std::lock_guard lock(rest_mutex_);
    rest_until_ = parts_.now() + kRest;
    return std::unexpected(std::move(error));
}

void CardSession::wake_capture_waiters() {
    ++capture_wakes_;
    std::lock_guard lock(frame_signal_lock_);
    ++frame_signal_;
    frame_signal_.notify_all();
    frame_arrived_.notify_all();
}

bool CardSession::wait_for_frame(std::uint64_t noted, std::chrono::milliseconds most) {
    std::unique_lock lock(frame_signal_lock_);
    return frame_arrived_.wait_for(lock, most, [&] { return capture_wakes_.load() > noted; });
}

void CardSession::start_idle_watch() {
    if (!parts_.idle_thread || idle_started_.exchange(true)) return;
    // It logs a failure itself; the flag stays set, so it is not tried again.
    auto thread = core::start_named_thread("liquid-idle", [this] {
        std::unique_lock lock(idle_mutex_);
        while (!idle_wake_.wait_for(lock, kIdleTick, [this] { return stopping_; })) {
            lock.unlock();
            idle_tick();
            lock.lock();
        }
    });
    if (thread) idle_ = std::move(*thread);
}

void CardSession::idle_tick() {
    bool none = false;
    {
        std::lock_guard lock(session_mutex_);
        // Exactly 3 s still counts as in use.
        if (session_ && parts_.now() - session_->last_used > kIdleOut) session_.reset();
        none = !session_;
    }
    // The desktop is probed only while the glass is in use or marked locked.
    if (none && !desktop_locked_) return;
    const bool locked = parts_.locked ? parts_.locked() : false;
    if (locked == desktop_locked_) return;
    desktop_locked_ = locked;
    {
        std::lock_guard lock(session_mutex_);
        session_.reset();
    }
    if (!locked) {
        end_rest();
        ++capture_restarts_;
        if (parts_.log) parts_.log("liquid glass: workstation unlocked, capture started again");
    }
    wake_capture_waiters();
}

CardReply CardSession::capture_card_frame(std::string_view label, std::int32_t x, std::int32_t y,
                                          std::uint32_t w, std::uint32_t h, bool fresh) {
    {
        std::lock_guard lock(rest_mutex_);
        if (rest_until_ && parts_.now() < *rest_until_)
            return std::unexpected(std::string("capture resting"));
    }
    start_idle_watch();
    std::lock_guard lock(session_mutex_);
    return request(label, x, y, w, h, fresh);
}

CardReply CardSession::request(std::string_view label, std::int32_t x, std::int32_t y,
                               std::uint32_t w, std::uint32_t h, bool fresh) {
    if (desktop_locked_) {
        session_.reset();
        return std::nullopt;
    }
    if (item_closed_.exchange(false))
        session_.reset();
    else if (session_ && !inside(session_->monitor, x, y, w, h))
        session_.reset();

    if (!session_) {
        // The monitor at the centre, halves by signed integer division.
        const auto cx = static_cast<std::int32_t>(x + static_cast<std::int64_t>(w) / 2);
        const auto cy = static_cast<std::int32_t>(y + static_cast<std::int64_t>(h) / 2);
        const std::optional<CardBox> monitor = parts_.source.monitor_at(cx, cy);
        if (!monitor) return std::nullopt;  // no monitor there: nothing new, no rest
        auto feed = parts_.source.open(
            *monitor, [this] { wake_capture_waiters(); }, [this] { item_closed_ = true; });
        if (!feed) return rest_capture(std::move(feed.error()));
        item_closed_ = false;
        if (!inside(*monitor, x, y, w, h))
            return std::unexpected(std::string("the rect spans two monitors"));
        Open open;
        open.monitor = *monitor;
        open.pool_w = (*feed)->width(), open.pool_h = (*feed)->height();
        open.dirty_regions_on = (*feed)->dirty_regions_on();
        open.feed = std::move(*feed);
        session_ = std::move(open);
    }
    Open& s = *session_;
    s.last_used = parts_.now();

    const CardBox whole = s.monitor;
    for (platform::CardFrame& frame : s.feed->drain()) {
        ++frames_taken_;
        if (frame.width != s.pool_w || frame.height != s.pool_h) {
            s.pool_w = frame.width, s.pool_h = frame.height;
            s.latest = false;
            if (auto made = s.feed->recreate(frame.width, frame.height); !made) {
                session_.reset();
                return rest_capture(std::move(made.error()));
            }
            continue;
        }
        if (frame.error) {
            std::string error = std::move(*frame.error);
            session_.reset();
            return rest_capture(std::move(error));
        }
        std::vector<CardBox> list;
        if (s.dirty_regions_on && frame.dirty) {
            for (const auto& d : *frame.dirty)
                list.push_back({whole.left + d.x, whole.top + d.y, whole.left + d.x + d.width,
                                whole.top + d.y + d.height});
        } else {
            list.push_back(whole);
        }
        if (!s.latest) {
            s.latest = true;
            list.assign(1, whole);
        }
        for (auto& [_, rects] : s.dirty) rects.insert(rects.end(), list.begin(), list.end());
    }
    if (!s.latest) return std::unexpected(std::string(kNoFrameYet));

    const std::array<std::int64_t, 4> rect{x, y, w, h};
    bool changed = true;
    if (auto it = s.last_rect.find(label);
        it != s.last_rect.end() && it->second[0] == x && it->second[1] == y && it->second[2] == w)
        changed = fresh || it->second[3] != h;
    auto list = s.dirty.find(label);
    if (list == s.dirty.end())
        list = s.dirty.emplace(std::string(label), std::vector<CardBox>{}).first;
    const std::int64_t right = std::int64_t{x} + w, bottom = std::int64_t{y} + h;
    const bool overlaps = std::ranges::any_of(list->second, [&](const CardBox& r) {
        return r.left < right && x < r.right && r.top < bottom && y < r.bottom;
    });
    if (!overlaps && !changed) return std::nullopt;
    list->second.clear();
    if (auto it = s.last_rect.find(label); it != s.last_rect.end())
        it->second = rect;
    else
        s.last_rect.emplace(std::string(label), rect);

    const CardBox box{x - s.monitor.left, y - s.monitor.top,
                      static_cast<std::int32_t>(x - s.monitor.left + std::int64_t{w}),
                      static_cast<std::int32_t>(y + std::int64_t{h} - s.monitor.top)};
    auto thumb = s.feed->thumbnail(box);
    if (!thumb) {
        session_.reset();
        return rest_capture(std::move(thumb.error()));
    }
    auto stored = s.thumbs.find(label);
    const bool changed2 = changed || stored == s.thumbs.end() || stored->second != *thumb;
    if (stored == s.thumbs.end())
        s.thumbs.emplace(std::string(label), std::move(*thumb));
    else
        stored->second = std::move(*thumb);
    if (!changed2) return std::nullopt;

    // The caller capped w × h at the screen's area.
    std::vector<std::uint8_t> frame(20 + static_cast<std::size_t>(w) * h * 4);
    put32(frame.data(), w);
    put32(frame.data() + 4, h);
    put32(frame.data() + 8, static_cast<std::uint32_t>(x));
    put32(frame.data() + 12, static_cast<std::uint32_t>(y));
    put32(frame.data() + 16, 1);
    if (auto read = s.feed->read(box, std::span(frame).subspan(20)); !read) {
        session_.reset();
        return rest_capture(std::move(read.error()));
    }
    return frame;
}

}  // namespace tovel::liquid
