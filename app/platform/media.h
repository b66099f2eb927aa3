#pragma once
// The desktop's media sessions: the programs that publish what they play
// (over MPRIS on this machine). Every call answers at once or with the
// reason it failed; a call that talks to a player waits a bounded time.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovel::platform {

// A cover image behind a media session, opened on demand.
struct ImageStream {
    std::uint64_t size = 0;
    std::string content_type;
    // Reads up to `count` bytes from the start.
    std::function<std::expected<std::string, std::string>(std::uint64_t count)> read;
};
using ImageSource = std::function<std::expected<ImageStream, std::string>()>;

struct MediaProperties {
    std::expected<std::string, std::string> title = std::string();
    std::expected<std::string, std::string> artist = std::string();
    std::expected<std::string, std::string> album = std::string();
    std::optional<ImageSource> thumbnail;
};

// The player's statuses: closed 0, opened 1, changing 2, stopped 3, playing 4, paused 5.
enum class MediaStatus : int {
    closed = 0,
    opened = 1,
    changing = 2,
    stopped = 3,
    playing = 4,
    paused = 5
};
// Repeat modes: none 0, track 1, list 2.
enum class RepeatMode : int { none = 0, track = 1, list = 2 };

// What the player lets the user do; an empty answer could not be read.
struct MediaControls {
    std::optional<bool> play_pause_toggle;
    std::optional<bool> play;
    std::optional<bool> pause;
    std::optional<bool> previous;
    std::optional<bool> next;
    std::optional<bool> seek;
    std::optional<bool> shuffle;
    std::optional<bool> repeat;
};

struct MediaPlaybackInfo {
    std::optional<int> status;  // a MediaStatus value, or another the player sent
    std::optional<MediaControls> controls;
    std::optional<bool> shuffle_active;
    std::optional<int> repeat_mode;  // a RepeatMode value, or another
};

// Times in 100-nanosecond ticks.
struct MediaTimeline {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    std::optional<std::int64_t> position;
    // When the position was read, in milliseconds since 1970-01-01 UTC.
    std::optional<double> last_updated_ms;
};

enum class SessionChange { properties, playback, timeline };
enum class ManagerChange { current_session, sessions };

using Token = std::uint64_t;

// One player. Its callbacks may run on any thread, also after the
// subscription is removed.
class MediaSession {
  public:
    virtual ~MediaSession() = default;
    virtual std::expected<std::string, std::string> app_id() = 0;
    virtual std::expected<MediaProperties, std::string> properties() = 0;
    virtual std::expected<MediaPlaybackInfo, std::string> playback_info() = 0;
    virtual std::expected<MediaTimeline, std::string> timeline() = 0;
    // Requests: whether the player accepted them.
    virtual bool try_toggle_play_pause() = 0;
    virtual bool try_skip_next() = 0;
    virtual bool try_skip_previous() = 0;
    virtual bool try_change_shuffle(bool active) = 0;
    virtual bool try_change_repeat(int mode) = 0;
    virtual bool try_change_position(std::int64_t ticks) = 0;
    virtual std::expected<Token, std::string> subscribe(SessionChange change,
                                                        std::function<void()> callback) = 0;
    virtual void unsubscribe(Token token) = 0;
};

class MediaSessionManager {
  public:
    virtual ~MediaSessionManager() = default;
    // Null when no player has a session. The same player answers the same object.
    virtual std::expected<std::shared_ptr<MediaSession>, std::string> current_session() = 0;
    virtual std::expected<Token, std::string> subscribe(ManagerChange change,
                                                        std::function<void()> callback) = 0;
    virtual void unsubscribe(Token token) = 0;
};

// Over MPRIS2 on the session bus; the bus's error when it cannot be reached.
// Players of this process and of the processes it started are left out: the
// web views publish the sounds of the program's own pages as players.
std::expected<std::unique_ptr<MediaSessionManager>, std::string> mpris_media_manager();
// The same, leaving out the players whose process `skip` names instead.
std::expected<std::unique_ptr<MediaSessionManager>, std::string> mpris_media_manager_skipping(
    std::function<bool(std::uint32_t pid)> skip);
// This process or one it started, as far as /proc tells.
bool own_or_started_process(std::uint32_t pid);

}  // namespace tovel::platform
