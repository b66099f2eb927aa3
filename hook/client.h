#pragma once
// The client end of the hook pipe: connects to tovel's pipe, makes sure the
// process behind it runs as the same user, writes one request line and, when
// asked, reads the one reply line.
#include <chrono>
#include <optional>
#include <string>

namespace tovel::hook {

// The exchange itself, on the calling thread: the reply (UTF-8 with invalid
// sequences replaced, trimmed, not empty), or nothing.
std::optional<std::string> pipe_exchange(const std::string& line, bool want_reply);

// Runs the exchange on a thread of its own and waits for it up to `limit`; when
// the limit passes the thread is left behind and nothing is returned.
std::optional<std::string> send_request(const std::string& line, bool want_reply,
                                        std::chrono::seconds limit);

}  // namespace tovel::hook
