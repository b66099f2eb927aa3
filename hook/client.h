#pragma once
// The client end of the hook pipe: connects to tovel's pipe, makes sure the
// process behind it runs as the same user, writes one request line and, when
// asked, reads the one reply line.
#include <chrono>
#include <optional>
#include <string>

namespace tovel::hook {

// The reply (UTF-8 with invalid sequences replaced, trimmed, not empty), or
// nothing. Connecting, writing and waiting for the reply all end within `limit`.
std::optional<std::string> send_request(const std::string& line, bool want_reply,
                                        std::chrono::seconds limit);

}  // namespace tovel::hook
