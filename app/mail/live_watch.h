#pragma once
// The live watch: one IMAP connection per Gmail account kept in IDLE, so
// that new mail wakes the refresher at once instead of at its next pass. It
// reads no messages; it reconnects with a growing delay while the server
// cannot be reached, and ends when its account is removed.
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tovel::mail {

struct MailServices;

inline constexpr std::chrono::milliseconds kIdleCycle{540'000};
inline constexpr std::chrono::milliseconds kFirstWatchDelay{15'000};
inline constexpr std::chrono::milliseconds kLongestWatchDelay{300'000};

struct LiveWatchOptions {
    // How long one IDLE lasts before DONE, and the first delay after a failure.
    std::chrono::milliseconds cycle = kIdleCycle;
    std::chrono::milliseconds first_delay = kFirstWatchDelay;
    // The wait between connections; a timer unless a test says otherwise.
    std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

// The delay after this one: twice as long, at most 300 s.
std::chrono::milliseconds next_watch_delay(std::chrono::milliseconds delay);

// An untagged line announcing a new message count ("* 5 EXISTS").
bool announces_arrival(std::string_view line);

// The watch of one account; ends only when the account is no longer
// configured, taking its id out of the watched accounts.
asio::awaitable<void> gmail_live_watch(MailServices& services, std::string account,
                                       LiveWatchOptions options = {});

// Spawns the watch on a strand of the services' executor.
void start_live_watch(MailServices& services, std::string account);

}  // namespace tovel::mail
