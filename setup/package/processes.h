#pragma once
// Other programs of the machine that the package ends: read from /proc.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace tovel::package {

struct Running {
    pid_t pid = 0;
    std::filesystem::path program;  // its executable; a replaced one still counts
};

// Every process whose executable can be read, this one left out.
std::vector<Running> running_programs();

// The processes that `match` picks, sent `sig`. The pids that got it.
std::vector<pid_t> signal_programs(const std::function<bool(const std::filesystem::path&)>& match,
                                   int sig);

// Waits up to `bound` for all of them to end; true when they have.
bool wait_ended(const std::vector<pid_t>& pids, std::chrono::milliseconds bound);

// Ends the processes running `program`: SIGTERM, then SIGKILL for those
// still there after `grace`. True when none runs any more.
bool end_program(const std::filesystem::path& program, std::chrono::milliseconds grace);

}  // namespace tovel::package
