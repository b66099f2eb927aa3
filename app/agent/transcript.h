#pragma once
// The agent's latest words: after a plain hook event of Claude Code, the end of
// the session's transcript (JSON lines under the home folder) is read, the
// newest assistant text is cleaned into one short line and sent to the island
// as `claude-message`, once per distinct text.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/pipe.h"
#include "core/host.h"
#include "core/json.h"

namespace tovel::transcript {

// At most this much of a transcript's end is read.
inline constexpr std::size_t kTailBytes = 524'288;
// Longer texts are cut to this many characters and "…".
inline constexpr std::size_t kMaxTextChars = 400;

// The transcript folder's name for a working folder: every character that is
// not an ASCII letter or digit becomes "-".
std::string hook_session_folder(std::string_view cwd);

// Only "-", ASCII letters and digits, at least one.
bool valid_session_id(std::string_view session_id);

// The one-line form of an assistant message's text blocks; empty when nothing is left.
std::string clean_agent_text(const core::Json& content);

// The newest assistant text of a transcript's end, or nothing when the newest
// turn is the user's or no assistant line has text.
std::optional<std::string> newest_agent_text(std::string_view tail);

class Reader {
  public:
    explicit Reader(core::Host& host);

    // One event's look at the transcript; emits at most one `claude-message`.
    // Never fails; callable from several threads at once. The pipe server
    // pauses before it calls this, without holding a thread.
    void read_agent_transcript(const std::string& session_id, const std::string& cwd);

  private:
    std::optional<std::filesystem::path> find_transcript(const std::string& session_id,
                                                         const std::string& cwd);

    core::Host& host_;

    std::mutex paths_mutex_;
    std::unordered_map<std::string, std::filesystem::path> transcript_paths_;

    std::mutex texts_mutex_;
    std::unordered_map<std::string, std::string> last_agent_texts_;
};

// The pipe server's transcript seam, served by `reader` for the rest of the run.
pipe::TranscriptReader transcript_reader(std::shared_ptr<Reader> reader);

}  // namespace tovel::transcript
