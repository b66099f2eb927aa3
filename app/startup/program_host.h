#pragma once
// The host the program's parts are built with. Start-up builds them before the
// shell exists, so this host stands in front of it: until the shell is
// attached nothing runs on the main thread and no event is sent. A process
// test can have every event, and every command a page calls, written to a file as well.
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/command.h"
#include "core/host.h"
#include "shell/shell.h"

namespace tovel::startup {

class ProgramHost : public core::Host {
  public:
    // Attaches the shell (nothing: detaches it; calls in flight finish first).
    void attach(shell::Shell* shell);
    // Appends each event sent from now on as one JSON line {target, event, payload}
    // (target null for an event to every window).
    void record_events_to(std::filesystem::path file);
    // Appends each command a page calls from now on as one JSON line
    // {at (ms since the epoch), window, command, args}.
    void record_calls_to(std::filesystem::path file);
    void record_call(const core::Invocation& inv);
    // Hands a password prompt to the shell's main thread. False without a
    // shell, and on the main thread itself: whoever waits for the answer there
    // would hold the loop that shows the prompt.
    bool show_password_prompt(shell::PasswordPromptSpec spec, shell::PasswordDone done);

    bool run_on_main(std::function<void()> task) override;
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const core::Json& payload) override;
    std::expected<void, std::string> emit(std::string_view event, const core::Json& payload) override;

  private:
    void record(const core::Json& target, std::string_view event, const core::Json& payload);

    std::mutex mutex_;
    shell::Shell* shell_ = nullptr;
    std::optional<std::filesystem::path> record_;
    std::optional<std::filesystem::path> calls_;
};

}  // namespace tovel::startup
