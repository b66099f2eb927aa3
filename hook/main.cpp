// tovel-hook: run by the coding agent for each hook event and for its status
// line. Forwards the event to tovel over the hook pipe and prints the decision
// or the status text. Never fails visibly: the exit code is always 0.
#include <unistd.h>

#include <cerrno>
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

}  // namespace

int main(int argc, char** argv) {
    // A reader that has gone away must not turn the exit code into a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        tovel::hook::run(tovel::hook::parse_args(args), read_stdin(), tovel::hook::send_request,
                         print);
    } catch (...) {
        // Whatever went wrong, the agent carries on as without the hook.
    }
    // An exchange thread left behind at its limit is ended with the process,
    // without running destructors under it.
    std::_Exit(0);
}
