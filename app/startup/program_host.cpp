#include "startup/program_host.h"

#include <chrono>

#include "core/log.h"
#include "platform/files.h"
#include "shell/shell.h"

namespace tovel::startup {

namespace {
const std::string kNoShell = "shell: not running yet";
}

void ProgramHost::attach(shell::Shell* shell) {
    std::lock_guard lock(mutex_);
    shell_ = shell;
}

void ProgramHost::record_events_to(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    record_ = std::move(file);
}

void ProgramHost::record_calls_to(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    calls_ = std::move(file);
}

void ProgramHost::record_call(const core::Invocation& inv) {
    std::lock_guard lock(mutex_);
    if (!calls_) return;
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    core::Json line = {{"at", at}, {"window", inv.window_label}, {"command", inv.command}, {"args", inv.args}};
    (void)platform::files::append(*calls_, line.dump(-1, ' ', false, core::Json::error_handler_t::replace) + "\n");
}

bool ProgramHost::show_password_prompt(shell::PasswordPromptSpec spec, shell::PasswordDone done) {
    std::lock_guard lock(mutex_);
    if (shell_ == nullptr || shell_->on_main_thread()) return false;
    shell::Shell* shell = shell_;
    return shell->run_on_main([shell, spec = std::move(spec), done = std::move(done)]() mutable {
        // A prompt that cannot be shown drops its callback, which answers that.
        if (auto shown = shell->show_password_prompt(std::move(spec), std::move(done)); !shown)
            core::write_log("password prompt: " + shown.error());
    });
}

bool ProgramHost::run_on_main(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    return shell_ != nullptr && shell_->run_on_main(std::move(task));
}

std::expected<void, std::string> ProgramHost::emit_to(std::string_view label, std::string_view event,
                                                      const core::Json& payload) {
    std::lock_guard lock(mutex_);
    if (shell_ == nullptr) return std::unexpected(kNoShell);
    auto sent = shell_->emit_to(label, event, payload);
    if (sent) record(std::string(label), event, payload);
    return sent;
}

std::expected<void, std::string> ProgramHost::emit(std::string_view event, const core::Json& payload) {
    std::lock_guard lock(mutex_);
    if (shell_ == nullptr) return std::unexpected(kNoShell);
    auto sent = shell_->emit(event, payload);
    if (sent) record(nullptr, event, payload);
    return sent;
}

void ProgramHost::record(const core::Json& target, std::string_view event, const core::Json& payload) {
    if (!record_) return;
    core::Json line = {{"target", target}, {"event", event}, {"payload", payload}};
    (void)platform::files::append(*record_, core::json_text(line) + "\n");
}

}  // namespace tovel::startup
