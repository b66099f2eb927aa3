#pragma once
// The hook pipe server: one listener for the run, a task per connection that
// reads the one request line (within a time limit) and hands it on: status
// lines to plan usage, consent prompts, questions and permission requests to the
// waiting requests, every other event to the island as `hook` (and, for most
// events of Claude Code, to the transcript reader). Open connections are
// bounded; a client that holds a connection without sending its line gives way.
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/hooks.h"
#include "agent/plan.h"
#include "core/host.h"
#include "core/json.h"
#include "core/page_paths.h"
#include "core/runtime.h"

namespace tovel::pipe {

// Fetches the agent's latest words for a session; runs on the blocking pool,
// after the server's pause.
using TranscriptReader = std::function<void(const std::string& session_id, const std::string& cwd)>;

// A request line arrives at once from tovel-hook; a client still short of its
// line after this long is closed.
inline constexpr auto kReadLimit = std::chrono::seconds(10);
// Claude Code writes its transcript just after the event: the reader looks a
// moment later.
inline constexpr auto kTranscriptPause = std::chrono::milliseconds(150);

// At most this many connections are open at once, and at most a quarter of the
// descriptor limit in force when the server starts: the rest of the program
// needs descriptors too.
inline constexpr std::size_t kMaxConnections = 1024;
std::size_t connection_bound(std::size_t descriptor_limit);

struct ServerContext {
    core::Host& host;
    core::Runtime& runtime;
    hooks::Pending& pending;
    plan::Tracker& plan;
    TranscriptReader read_agent_transcript;  // empty: no reader
    hooks::AnswerTiming timing{};
    std::function<void(bool listening)> on_listening;  // told once whether the pipe opened
    std::chrono::milliseconds read_limit = kReadLimit;
    std::chrono::milliseconds transcript_pause = kTranscriptPause;
    // Told the agent process behind a session's hook: the hook's parent.
    std::function<void(const std::string& session_id, std::vector<std::uint32_t> lineage)> agent_process = {};
    // Told of the files and folders each message names, before the page hears of it.
    std::shared_ptr<core::PagePaths> page_paths = {};
};

// Starts the server task on the runtime; it runs for the rest of the runtime's
// life unless the pipe cannot be opened. Everything the context names must
// outlive the runtime's tasks.
void spawn_hook_pipe_server(ServerContext context);

asio::awaitable<void> run_hook_pipe_server(std::shared_ptr<const ServerContext> context);

}  // namespace tovel::pipe
