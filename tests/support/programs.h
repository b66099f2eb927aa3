#pragma once
// Running helper programs from tests, each wait with a deadline.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tovel::test {

struct Spawned {
    pid_t pid = -1;
    int in = -1;   // the child's standard input, ours to write (when piped)
    int out = -1;  // the child's standard output, ours to read (when piped)
};
// Starts a program (looked up on PATH) with extra environment entries; the
// streams not piped are /dev/null, standard error always. `extra_out_fd`
// becomes the child's descriptor 3. pid -1 when it cannot start.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              bool pipe_in, bool pipe_out, int extra_out_fd = -1);
void write_all(int fd, const std::string& bytes);
// Reads until the end of the stream (or the first line feed) or the deadline;
// nothing at the deadline.
std::optional<std::string> read_until_end(int fd, std::chrono::steady_clock::time_point until,
                                          bool stop_at_newline = false);

// Runs a program with the arguments and extra environment, feeding `input`
// and collecting its standard output; nothing when it cannot start, fails or
// outlives the deadline (it is then killed).
std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env,
                                       const std::string& input,
                                       std::chrono::milliseconds deadline);

// Waits until the child `pid` has ended and reaps it (its wait status into
// `status` when given); false at the deadline.
bool wait_child(pid_t pid, std::chrono::milliseconds deadline, int* status = nullptr);

}  // namespace tovel::test
