#pragma once
// The buffers a window's page has been told of and not yet fetched. Each is
// served once, to a page of the window it was posted to, and its bytes are
// freed then; one the page does not fetch within kSharedBufferFetchBound, or
// whose window closes or loads another page, is dropped. A window holds at
// most kSharedBuffersPerWindow at a time, so a page that stops fetching never
// makes the shell hold more. Main thread only.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::shell {

inline constexpr std::chrono::milliseconds kSharedBufferFetchBound{2'000};
inline constexpr std::size_t kSharedBuffersPerWindow = 2;

// Runs once: served (a value) or dropped (why, as a text).
using SharedBufferDone = std::function<void(std::expected<void, std::string>)>;

class SharedBuffers {
  public:
    using Clock = std::chrono::steady_clock;
    struct Taken {
        std::vector<std::uint8_t> bytes;
        SharedBufferDone done;  // the server calls it once the bytes are on their way
    };

    // The new buffer's id; an error (and `done` let go uncalled) when the window holds its most.
    std::expected<std::uint64_t, std::string> add(std::string_view label,
                                                  std::vector<std::uint8_t> bytes,
                                                  SharedBufferDone done, Clock::time_point now);
    // The buffer, once, for a page of the window it was posted to; any other
    // id, or a second ask, is refused with the same text.
    std::expected<Taken, std::string> take(std::string_view label, std::uint64_t id);
    // Drops every buffer of the window; each one's `done` hears why.
    void drop_window(std::string_view label, const std::string& why);
    // Drops what was not fetched in time; the next time a buffer falls due, if any is left.
    std::optional<Clock::time_point> expire(Clock::time_point now);
    // Drops everything without a word (the shell is going).
    void clear() { pending_.clear(); }

    std::size_t held(std::string_view label) const;
    std::size_t held() const { return pending_.size(); }

  private:
    struct Pending {
        std::string label;
        std::vector<std::uint8_t> bytes;
        SharedBufferDone done;
        Clock::time_point due;
    };
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_ = 1;
};

}  // namespace tovel::shell
