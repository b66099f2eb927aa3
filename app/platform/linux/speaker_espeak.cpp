// The system's speech through the espeak-ng program: its voice list, and a
// text said by a child that reads it from its standard input, so that no text
// is ever taken for one of its options.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <sstream>

#include "platform/process.h"
#include "platform/speaker.h"

namespace tovel::platform {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProgram = "/usr/bin/espeak-ng";
constexpr auto kListBound = 5s;
// How soon a stop is seen while a text is said.
constexpr auto kStopStep = 50ms;
// espeak-ng's own pace, in words per minute.
constexpr double kWordsPerMinute = 175;

// "pt-br" as a language tag: "pt-BR".
std::string tag_of(std::string lang) {
    const auto dash = lang.find('-');
    if (dash != std::string::npos)
        for (std::size_t i = dash + 1; i < lang.size(); ++i)
            lang[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(lang[i])));
    return lang;
}

int remaining_ms(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, kStopStep.count()));
}

// Hands the text to the child, waiting in short steps so that a stop or the
// deadline ends the wait. A child that went away must not end this program
// through SIGPIPE: the signal is held back and taken off again.
bool hand_over(int fd, std::string_view text, Clock::time_point until,
               const std::stop_token& stop) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool ok = true;
    while (!text.empty()) {
        if (stop.stop_requested() || Clock::now() >= until) {
            ok = false;
            break;
        }
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, remaining_ms(until));
            continue;
        }
        ok = false;
        break;
    }
    ::close(fd);
    timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

class Espeak : public Speaker {
  public:
    std::vector<SystemVoice> voices() override {
        process::Spec spec;
        spec.program = std::string(kProgram);
        spec.args = {"--voices"};
        auto got = process::run_captured(spec, kListBound);
        std::vector<SystemVoice> out;
        if (!got || got->exit_code != 0) return out;
        // "Pty Language Age/Gender VoiceName File Other Languages", a voice a line.
        std::istringstream lines(got->out);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream cols(line);
            std::string pty, lang, age, name, file;
            if (!(cols >> pty >> lang >> age >> name >> file)) continue;
            // Voices of the mbrola synthesiser need it installed apart.
            if (file.starts_with("mb/")) continue;
            std::replace(name.begin(), name.end(), '_', ' ');
            out.push_back({lang, name, tag_of(lang)});
        }
        return out;
    }

    std::expected<Said, std::string> say(std::string_view text, const SystemVoice& voice,
                                         double rate, std::chrono::milliseconds bound,
                                         std::stop_token stop) override {
        if (stop.stop_requested()) return Said::stopped;
        const auto until = Clock::now() + bound;
        const long wpm = std::lround(kWordsPerMinute * (rate > 0 ? rate : 1));
        process::Spec spec;
        spec.program = std::string(kProgram);
        // UTF-8 text, read whole from standard input.
        spec.args = {"-b", "1", "-v", voice.id, "-s", std::to_string(wpm), "--stdin"};
        spec.end_with_program = true;
        auto child = process::spawn_for_exchange(spec);
        if (!child) return std::unexpected("speech: " + child.error().text);
        hand_over(child->take_stdin(), text, until, stop);
        bool ended = false;
        while (!ended && !stop.stop_requested() && Clock::now() < until)
            ended = child->wait_for(std::chrono::milliseconds(remaining_ms(until)));
        if (ended) {
            const int code = child->exit_code().value_or(-1);
            if (code != 0 && !stop.stop_requested())
                return std::unexpected("speech: espeak-ng ended with " + std::to_string(code));
            return stop.stop_requested() ? Said::stopped : Said::whole;
        }
        child->terminate();
        if (stop.stop_requested()) return Said::stopped;
        return std::unexpected(std::string("speech: took too long"));
    }
};

}  // namespace

std::unique_ptr<Speaker> espeak_speaker() { return std::make_unique<Espeak>(); }

}  // namespace tovel::platform
