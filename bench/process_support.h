#pragma once
// What the benchmarks that start programs share: starting one with extra
// environment variables, and ending it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tovel::bench {

// Starts argv[0] (looked up in PATH) with `env` before the benchmark's own
// variables, so `env` wins; the process id, or -1.
inline int spawn(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
    std::vector<std::string> vars(env);
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) == 0 ? pid : -1;
}

// Asks the process to end, and kills it if it has not within 5 s.
inline void end(int pid) {
    using namespace std::chrono_literals;
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace tovel::bench
