#include "messaging/media.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base64.h"
#include "core/utf8.h"

namespace tovel::messaging {

using core::Json;
using platform::MediaSession;

Json now_playing_json(const NowPlaying& n) {
    Json j = Json::object();
    j["app"] = n.app;
    j["title"] = n.title;
    j["artist"] = n.artist;
    j["album"] = n.album;
    j["art"] = n.art ? Json(*n.art) : Json(nullptr);
    j["status"] = n.status;
    j["positionMs"] = n.position_ms;
    j["durationMs"] = n.duration_ms;
    j["updatedAt"] = n.updated_at;
    j["canPrev"] = n.can_prev;
    j["canNext"] = n.can_next;
    j["canToggle"] = n.can_toggle;
    j["canSeek"] = n.can_seek;
    j["shuffle"] = n.shuffle ? Json(*n.shuffle) : Json(nullptr);
    j["repeat"] = n.repeat ? Json(*n.repeat) : Json(nullptr);
    return j;
}

std::shared_ptr<MediaSession> MediaSlots::take_session() {
    std::lock_guard lock(session_mutex);
    return session;
}

std::optional<NowPlaying> MediaSlots::snapshot() {
    std::lock_guard lock(state_mutex);
    return state;
}

MediaSlots& media_slots() {
    static MediaSlots slots;
    return slots;
}

std::string text_or_empty(const std::expected<std::string, std::string>& text) {
    if (!text) return {};
    return std::string(core::trim_white_space(*text));
}

std::string_view sniff_image_type(std::string_view b) {
    if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x89 && b.substr(1, 3) == "PNG")
        return "image/png";
    if (b.size() >= 3 && b.substr(0, 3) == "GIF") return "image/gif";
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    return "image/jpeg";
}

std::optional<std::string> thumbnail_data_url(const platform::ImageSource& source) {
    if (!source) return std::nullopt;
    auto stream = source();
    if (!stream || stream->size == 0 || stream->size > kMaxThumbnailBytes || !stream->read)
        return std::nullopt;
    const std::string type = text_or_empty(stream->content_type);
    auto bytes = stream->read(stream->size);
    if (!bytes) return std::nullopt;
    std::string mime = type.size() >= 6 && type.starts_with("image/")
                           ? type
                           : std::string(sniff_image_type(*bytes));
    return "data:" + mime + ";base64," + core::encode_base64(*bytes);
}

void WakeChannel::send() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    cv_.notify_one();
}

bool WakeChannel::wait(const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    // No deadline: the watcher sleeps until a player reports a change.
    cv_.wait(lock, [&] { return count_ > 0 || (poked_ && give_up && give_up()); });
    poked_ = false;
    if (count_ == 0) return false;
    --count_;
    return true;
}

std::size_t WakeChannel::drain() {
    std::lock_guard lock(mutex_);
    return std::exchange(count_, 0);
}

std::size_t WakeChannel::pending() {
    std::lock_guard lock(mutex_);
    return count_;
}

void WakeChannel::poke() {
    {
        std::lock_guard lock(mutex_);
        poked_ = true;
    }
    cv_.notify_all();
}

MediaWatch::MediaWatch(platform::MediaSessionManager& manager, MediaSlots& slots, WatchHooks hooks)
    : manager_(manager), slots_(slots), hooks_(std::move(hooks)) {}

MediaWatch::~MediaWatch() {
    drop_followed();
    for (int i = manager_registered_; i-- > 0;) manager_.unsubscribe(manager_tokens_[i]);
}

namespace {

// The callbacks hold the channel, not the watcher: the platform may call them
// after the watcher moved on.
std::function<void()> waker(const std::shared_ptr<WakeChannel>& channel) {
    return [channel] { channel->send(); };
}

}  // namespace

std::expected<void, std::string> MediaWatch::set_up() {
    for (auto change :
         {platform::ManagerChange::current_session, platform::ManagerChange::sessions}) {
        auto token = manager_.subscribe(change, waker(channel_));
        if (!token) return std::unexpected(std::move(token.error()));
        manager_tokens_[manager_registered_++] = *token;
    }
    channel_->send();
    return {};
}

bool MediaWatch::step(const std::function<bool()>& give_up) {
    // Asked before the wait, or while a message was there: a poke taken by
    // that wait would be lost.
    if (give_up && give_up()) return false;
    if (!channel_->wait(give_up)) return false;
    hooks_.sleep(std::chrono::milliseconds(150));
    channel_->drain();
    pass();
    return true;
}

void MediaWatch::drop_followed() {
    if (!followed_) return;
    for (auto token : followed_tokens_) followed_->unsubscribe(token);
    followed_.reset();
}

void MediaWatch::pass() {
    auto found = manager_.current_session();
    std::shared_ptr<MediaSession> current = found ? *found : nullptr;
    if (!current) {
        if (followed_) {
            drop_followed();
            hooks_.log("media: following nothing");
        }
    } else if (current != followed_) {
        drop_followed();
        const platform::SessionChange changes[] = {platform::SessionChange::properties,
                                                   platform::SessionChange::playback,
                                                   platform::SessionChange::timeline};
        platform::Token tokens[3] = {0, 0, 0};
        int made = 0;
        for (auto change : changes) {
            auto token = current->subscribe(change, waker(channel_));
            if (!token) break;
            tokens[made++] = *token;
        }
        if (made == 3) {
            followed_ = current;
            std::copy(std::begin(tokens), std::end(tokens), followed_tokens_);
        } else {
            for (int i = 0; i < made; ++i) current->unsubscribe(tokens[i]);
        }
        hooks_.log("media: following " + text_or_empty(current->app_id()));
    }
    {
        std::lock_guard lock(slots_.session_mutex);
        slots_.session = current;
    }
    std::optional<NowPlaying> snap = current ? read_snapshot(*current) : std::nullopt;
    {
        std::lock_guard lock(slots_.state_mutex);
        if (snap == slots_.state) return;
        slots_.state = snap;
    }
    hooks_.emit(snap ? now_playing_json(*snap) : Json(nullptr));
}

std::optional<NowPlaying> MediaWatch::read_snapshot(MediaSession& session) {
    auto props = session.properties();
    if (!props) return std::nullopt;
    NowPlaying n;
    n.title = text_or_empty(props->title);
    if (n.title.empty()) return std::nullopt;
    n.app = text_or_empty(session.app_id());
    n.artist = text_or_empty(props->artist);
    n.album = text_or_empty(props->album);

    auto info = session.playback_info();
    if (info && info->status) {
        switch (*info->status) {
            case 3:
                n.status = "stopped";
                break;
            case 4:
                n.status = "playing";
                break;
            case 5:
                n.status = "paused";
                break;
            default:
                n.status = "other";
                break;
        }
    }
    if (info && info->controls) {
        const auto& c = *info->controls;
        n.can_toggle = c.play_pause_toggle.value_or(false) || c.play.value_or(false) ||
                       c.pause.value_or(false);
        n.can_prev = c.previous.value_or(false);
        n.can_next = c.next.value_or(false);
        n.can_seek = c.seek.value_or(false);
        if (c.shuffle.value_or(false)) n.shuffle = info->shuffle_active.value_or(false);
        if (c.repeat.value_or(false)) {
            const int mode = info->repeat_mode.value_or(0);
            n.repeat = mode == 1 ? "track" : mode == 2 ? "list" : "off";
        }
    }

    const double now = std::max(0.0, std::floor(hooks_.now_ms()));
    n.updated_at = now;
    if (auto line = session.timeline()) {
        const std::int64_t start = line->start.value_or(0);
        const std::int64_t end = line->end.value_or(0);
        const std::int64_t position = line->position.value_or(0);
        n.duration_ms = static_cast<double>(std::max<std::int64_t>(end - start, 0)) / 10'000;
        n.position_ms = static_cast<double>(std::max<std::int64_t>(position - start, 0)) / 10'000;
        // A read time more than a second ahead is not trusted.
        if (line->last_updated_ms && *line->last_updated_ms > 0 &&
            *line->last_updated_ms <= now + 1'000)
            n.updated_at = *line->last_updated_ms;
    }

    const std::string key = n.app + '\x01' + n.title + '\x01' + n.artist + '\x01' + n.album;
    if (key != art_key_ || !art_) {
        art_key_ = key;
        art_ = props->thumbnail ? thumbnail_data_url(*props->thumbnail) : std::nullopt;
    }
    n.art = art_;
    return n;
}

bool WatchStop::stop(std::chrono::milliseconds bound) {
    {
        // After this no send starts, and one under way has finished.
        std::lock_guard send(send_mutex_);
        std::lock_guard lock(mutex_);
        asked_ = true;
        if (channel_) channel_->poke();
    }
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return !running_; });
}

bool WatchStop::asked() {
    std::lock_guard lock(mutex_);
    return asked_;
}

void WatchStop::send_unless_stopped(const std::function<void()>& send) {
    std::lock_guard hold(send_mutex_);
    if (asked()) return;
    send();
}

void WatchStop::watching(WakeChannel* channel) {
    std::lock_guard lock(mutex_);
    channel_ = channel;
    running_ = true;
    if (channel && asked_) channel->poke();
}

void WatchStop::ended() {
    {
        std::lock_guard lock(mutex_);
        channel_ = nullptr;
        running_ = false;
    }
    cv_.notify_all();
}

void media_watch(
    std::function<std::expected<std::unique_ptr<platform::MediaSessionManager>, std::string>()>
        request,
    MediaSlots& slots, WatchHooks hooks, WatchStop* stop) {
    if (stop) stop->watching(nullptr);
    struct Ended {
        WatchStop* stop;
        ~Ended() {
            if (stop) stop->ended();
        }
    } ended{stop};
    auto manager = request();
    if (!manager) {
        hooks.log("media: " + manager.error());
        return;
    }
    auto log = hooks.log;
    {
        MediaWatch watch(**manager, slots, std::move(hooks));
        if (auto ready = watch.set_up(); !ready) {
            log("media: " + ready.error());
            return;
        }
        if (stop) stop->watching(&watch.channel());
        // The watcher keeps a sender of its own, so the channel never closes;
        // only a stop ends the loop.
        while (watch.step([stop] { return stop && stop->asked(); })) {
        }
    }
    // The manager goes after the watch has removed its callbacks.
    manager->reset();
}

void start_once(std::atomic<bool>& started, std::function<void()> body) {
    if (started.exchange(true)) return;
    try {
        std::thread thread([body = std::move(body)] {
            pthread_setname_np(pthread_self(), "media");
            body();
        });
        thread.detach();
    } catch (const std::system_error&) {
        // Silent, and not tried again in this run.
    }
}

}  // namespace tovel::messaging
