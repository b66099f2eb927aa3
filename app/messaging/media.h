#pragma once
// The now-playing watcher: one thread, `media`, follows the desktop's
// current media session, keeps its last snapshot and sends each new one to
// the island as the event "media". It sleeps until a player reports a change.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/media.h"

namespace tovel::messaging {

struct NowPlaying {
    std::string app;
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> art;
    std::string status = "other";
    double position_ms = 0;
    double duration_ms = 0;
    double updated_at = 0;
    bool can_prev = false;
    bool can_next = false;
    bool can_toggle = false;
    bool can_seek = false;
    std::optional<bool> shuffle;
    std::optional<std::string> repeat;

    bool operator==(const NowPlaying&) const = default;
};

core::Json now_playing_json(const NowPlaying& now);

// The process-wide slots: the last snapshot and the session the commands act
// on, each behind its own lock.
struct MediaSlots {
    std::mutex state_mutex;
    std::optional<NowPlaying> state;
    std::mutex session_mutex;
    std::shared_ptr<platform::MediaSession> session;

    std::shared_ptr<platform::MediaSession> take_session();
    std::optional<NowPlaying> snapshot();
};
MediaSlots& media_slots();

// The trimmed text, or "" when the call failed.
std::string text_or_empty(const std::expected<std::string, std::string>& text);
std::string_view sniff_image_type(std::string_view bytes);
inline constexpr std::uint64_t kMaxThumbnailBytes = 2'000'000;
std::optional<std::string> thumbnail_data_url(const platform::ImageSource& source);

// Empty messages from any thread; the receiver waits for one.
class WakeChannel {
  public:
    void send();
    // Waits until a message is there or `give_up` says so; takes one.
    bool wait(const std::function<bool()>& give_up = {});
    // Takes every message there is without waiting; how many.
    std::size_t drain();
    std::size_t pending();
    // Wakes a waiter so that it checks `give_up` (for ending a test).
    void poke();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t count_ = 0;
    bool poked_ = false;
};

struct WatchHooks {
    // The platform's current time in milliseconds since 1970.
    std::function<double()> now_ms;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(const core::Json& payload)> emit;
    std::function<void(std::string_view line)> log;
};

// The watcher's state between passes, driven by the thread or by a test.
class MediaWatch {
  public:
    MediaWatch(platform::MediaSessionManager& manager, MediaSlots& slots, WatchHooks hooks);
    ~MediaWatch();
    MediaWatch(const MediaWatch&) = delete;
    MediaWatch& operator=(const MediaWatch&) = delete;

    // Registers the two manager callbacks and asks for the first pass.
    std::expected<void, std::string> set_up();
    // Waits for a wake-up, lets a burst settle for 150 ms, then reads and
    // publishes; false when `give_up` ended the wait.
    bool step(const std::function<bool()>& give_up = {});
    // One pass without waiting.
    void pass();
    WakeChannel& channel() { return *channel_; }

  private:
    void drop_followed();
    std::optional<NowPlaying> read_snapshot(platform::MediaSession& session);

    platform::MediaSessionManager& manager_;
    MediaSlots& slots_;
    WatchHooks hooks_;
    std::shared_ptr<WakeChannel> channel_ = std::make_shared<WakeChannel>();
    platform::Token manager_tokens_[2] = {0, 0};
    int manager_registered_ = 0;
    std::shared_ptr<platform::MediaSession> followed_;
    platform::Token followed_tokens_[3] = {0, 0, 0};
    std::string art_key_;
    std::optional<std::string> art_;
};

// The program's hold on a running watcher at exit: once asked to stop it
// sends nothing more, and the program waits a bounded time for it to end,
// so that it never reaches into what the program takes down after it.
class WatchStop {
  public:
    // Asks the watcher to end, then waits for it at most `bound`; true when it
    // has ended (or never ran). Nothing is emitted once this returns.
    bool stop(std::chrono::milliseconds bound);
    bool asked();
    // Runs `send` unless the stop was asked; a stop waits for a send under way.
    void send_unless_stopped(const std::function<void()>& send);

  private:
    friend void media_watch(
        std::function<std::expected<std::unique_ptr<platform::MediaSessionManager>, std::string>()>,
        MediaSlots&, WatchHooks, WatchStop*);
    // The watcher's channel while it waits on it; null before and after.
    void watching(WakeChannel* channel);
    void ended();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::mutex send_mutex_;
    WakeChannel* channel_ = nullptr;
    bool asked_ = false;
    bool running_ = false;
};

// Runs the watcher until its set-up fails, which it logs as "media: " and
// the platform's error, or until `stop` is asked.
void media_watch(
    std::function<std::expected<std::unique_ptr<platform::MediaSessionManager>, std::string>()>
        request,
    MediaSlots& slots, WatchHooks hooks, WatchStop* stop = nullptr);

// The first call with a flag starts `body` on a thread named "media"; later
// calls do nothing. A thread that cannot start is not tried again.
void start_once(std::atomic<bool>& started, std::function<void()> body);

}  // namespace tovel::messaging
