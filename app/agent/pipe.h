#pragma once
// The hook pipe server: one listener for the run, a task per connection that
// reads the one request line and hands it on: status lines to plan usage,
// consent prompts, questions and permission requests to the waiting requests,
// every other event to the island as `hook` (and, for most events of Claude
// Code, to the transcript reader).
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <functional>
#include <memory>
#include <string>

#include "agent/hooks.h"
#include "agent/plan.h"
#include "core/host.h"
#include "core/json.h"
#include "core/runtime.h"

namespace tovel::pipe {

// Fetches the agent's latest words for a session; runs on the blocking pool.
using TranscriptReader = std::function<void(const std::string& session_id, const std::string& cwd)>;

struct ServerContext {
    core::Host& host;
    core::Runtime& runtime;
    hooks::Pending& pending;
    plan::Tracker& plan;
    TranscriptReader read_agent_transcript;  // empty: no reader
    hooks::AnswerTiming timing{};
    std::function<void(bool listening)> on_listening;  // told once whether the pipe opened
};

// Starts the server task on the runtime; it runs for the rest of the runtime's
// life unless the pipe cannot be opened. Everything the context names must
// outlive the runtime's tasks.
void spawn_hook_pipe_server(ServerContext context);

asio::awaitable<void> run_hook_pipe_server(std::shared_ptr<const ServerContext> context);
asio::awaitable<void> serve_hook_connection(std::shared_ptr<const ServerContext> context,
                                            asio::local::stream_protocol::socket connection);

}  // namespace tovel::pipe
