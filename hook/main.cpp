// tovel-hook: run by the coding agent for each hook event and for its status
// line. Forwards the event to tovel over the hook pipe and prints the decision
// or the status text. Never fails visibly: the exit code is always 0.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hook/client.h"
#include "hook/message.h"

namespace {

std::string read_stdin() {
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0)
            bytes.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0)
            return {};  // unreadable: no input
        else
            return bytes;
    }
}

void print(const std::string& line) {
    std::string out = line + "\n";
    std::string_view rest = out;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // errors while printing are ignored
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

// The exchange bounds its own waits; this bounds what it cannot (a user database
// or a home folder that hangs). Past its limit the program has nothing left to
// print, so it ends as it would with no answer.
void end_after(std::chrono::seconds limit) {
    struct sigaction action {};
    action.sa_handler = [](int) { ::_exit(0); };
    ::sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(limit.count());
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that has gone away must not turn the exit code into a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        const auto send = [](const std::string& line, bool want_reply, std::chrono::seconds limit) {
            end_after(limit + std::chrono::seconds(1));
            return tovel::hook::send_request(line, want_reply, limit);
        };
        tovel::hook::run(tovel::hook::parse_args(args), read_stdin(), send, print);
    } catch (...) {
        // Whatever went wrong, the agent carries on as without the hook.
    }
    return 0;
}
