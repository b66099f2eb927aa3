#pragma once
// Typing into a coding agent's desktop app the way the user would: its window
// is found by the program of the process that owns it, brought to the front,
// the text typed as synthetic keys with line breaks as Shift+Enter, Enter
// pressed, and the focus handed back. An agent that runs in a terminal is
// found through its session's process: the terminal's window is the one whose
// process has the agent among its descendants; there a text of several lines
// goes in as one paste, so that it stays one prompt.
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "platform/input.h"
#include "platform/top_windows.h"

namespace tovel::typing {

inline constexpr std::size_t kBatch = 240;
inline constexpr std::chrono::milliseconds kModifierWaitBound{3000};

// Blank runs to one space, control characters to spaces, at most one empty
// line in a row, none at the start or the end.
std::string clean_text(std::string_view text);
// The keyboard records that type a cleaned text (the final Enter not included).
std::vector<platform::KeyRecord> key_events(std::string_view cleaned, platform::KeySender& keys);
std::vector<platform::KeyRecord> enter_events(platform::KeySender& keys);
// The same for a terminal: a text of several lines as one bracketed paste
// (its line breaks as Enter inside it), a single line as it is.
std::vector<platform::KeyRecord> terminal_key_events(std::string_view cleaned,
                                                     platform::KeySender& keys);

// How far up the process tree the search for a session's window goes.
inline constexpr int kAncestorBound = 32;
inline constexpr std::size_t kSessionsKept = 64;

// The agent process of each session, as its hooks tell it (the hook's parent,
// then its ancestors as they were while the hook ran: an agent may run each hook
// through a wrapper that is gone by the time the user types); the latest
// sessions only.
class AgentProcesses {
  public:
    void note(const std::string& session_id, std::vector<std::uint32_t> lineage);
    void note(const std::string& session_id, std::uint32_t pid) { note(session_id, std::vector{pid}); }
    std::vector<std::uint32_t> of(const std::string& session_id) const;
    // The session heard of last.
    std::optional<std::string> latest() const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::pair<std::string, std::vector<std::uint32_t>>> sessions_;  // latest last
};

// The waits between the steps; tests pass a clock of their own.
struct Timing {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
};
Timing real_timing();

struct Parts {
    platform::TopWindows& windows;
    platform::KeySender& keys;
    Timing timing = real_timing();
    std::uint32_t own_pid = 0;  // this program's process, whose windows are not remembered
    AgentProcesses* sessions = nullptr;  // none: no agent is looked for by its process
};

// In batches of at most 240; false when the system took fewer than a batch held.
bool send_key_events(Parts& parts, std::span<const platform::KeyRecord> events);

// Restores and focuses the target, waits for the modifiers, types, presses
// Enter, minimizes again and hands the focus back. Errors: "focus", "typing".
// One typing at a time in the whole program, the first come first.
std::expected<void, std::string> type_into_window(Parts& parts, platform::WindowHandle target,
                                                  std::string_view text,
                                                  platform::WindowHandle back,
                                                  bool terminal = false);

class Typist {
public:
    explicit Typist(Parts parts) : parts_(std::move(parts)) {}

    // Keeps the foreground window, when it is another program's, as the one
    // typing into Claude's window hands the focus back to.
    void remember_front_window();
    // Errors: "noClaude", "focus", "typing". Without the app's window, the
    // terminal of the session heard of last.
    std::expected<void, std::string> type_to_claude(std::string_view text);
    // Errors: "unsupported", "noApp", "focus", "typing". With a session whose
    // agent process is known, the window that holds that process comes first.
    std::expected<void, std::string> type_to_agent(std::string_view agent, std::string_view text,
                                                   const std::string& session_id = {});

  private:
    // The nearest window up the session's process tree.
    std::optional<platform::WindowHandle> session_window(const std::string& session_id);

    Parts parts_;
    std::atomic<platform::WindowHandle> remembered_{0};
};

// send_to_claude, reply_to_claude and send_to_agent, working on the blocking pool.
std::vector<core::CommandSpec> command_rows(Typist& typist, asio::thread_pool& blocking);

}  // namespace tovel::typing
