#pragma once
// The signals that ask the program to end: SIGTERM (logout, shutdown), SIGINT
// (Ctrl+C in a terminal) and SIGHUP (the terminal or the session goes away).
// The program ends on them as quit_app ends it, so the exit handling runs and
// the closed line is written.
#include <csignal>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tovel::startup {

inline constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

class EndingSignals {
  public:
    // Catches the ending signals; each one runs `on_signal` with its number on
    // the thread "tovel-signals", never inside the signal handler. A signal the
    // program was started with ignored (nohup) stays ignored. One watch at a time.
    static std::expected<std::unique_ptr<EndingSignals>, std::string> watch(std::function<void(int)> on_signal);
    // The actions from before the watch again.
    ~EndingSignals();
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

  private:
    EndingSignals() = default;

    int pipe_[2] = {-1, -1};
    struct sigaction previous_[std::size(kEndingSignals)] = {};
    bool caught_[std::size(kEndingSignals)] = {};
    std::thread thread_;
};

}  // namespace tovel::startup
