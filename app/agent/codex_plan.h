#pragma once
// The second coding agent's plan usage: its command-line program runs as an
// app server for one JSON-RPC exchange over its standard input and output,
// and the two members of its rate-limits reply go to the page unchanged.
// Nothing is cached; each call asks afresh and ends the program with all it
// started.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/thread_pool.hpp>

#include "core/command.h"
#include "core/json.h"

namespace tovel::codex_plan {

// The three request lines, written in one piece.
inline constexpr std::string_view kRequest =
    "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"tovel\","
    "\"version\":\"1\"}}}\n"
    "{\"method\":\"initialized\"}\n"
    "{\"id\":2,\"method\":\"account/rateLimits/read\"}\n";

inline constexpr std::size_t kReadPiece = 8192;
inline constexpr std::size_t kMaxLine = 262'144;  // its line feed included
inline constexpr std::size_t kMaxOutput = 2'097'152;
inline constexpr std::chrono::milliseconds kAnswerWait{15'000};

// The places the program may be, in the order they are tried (those whose
// variable is unset or not absolute are left out).
std::vector<std::filesystem::path> candidate_programs();
// The first candidate that is an existing file.
std::optional<std::filesystem::path> find_program();
// The child's PATH: the program's folder first, then the current entries.
std::string child_path(const std::filesystem::path& folder, const std::optional<std::string>& path);

// Reads replies from `fd` until the one with id 2 (its `result` object), the
// end, a failure or a limit; `stop` becoming readable ends it early. Closes
// neither descriptor.
std::optional<core::Json> read_codex_replies(int fd, int stop);

struct QueryOptions {
    std::chrono::milliseconds wait = kAnswerWait;
};

// The whole query on the calling thread: null, or an object of
// `rateLimits` and `rateLimitResetCredits`. Never throws.
core::Json query_plan_usage(const std::atomic<bool>& paused, QueryOptions options = {});

// The command `codex_plan_usage`, whose query runs on the blocking pool.
std::vector<core::CommandSpec> command_rows(const std::atomic<bool>& paused,
                                            asio::thread_pool& blocking);

}  // namespace tovel::codex_plan
