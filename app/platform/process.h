#pragma once
// Child programs the features start and end: output to a file or to pipes,
// below normal priority, in a process group of their own, and, when asked,
// ended together with this program (what a kill-on-close job does elsewhere).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovel::platform::process {

struct Spec {
    std::filesystem::path program;
    std::vector<std::string> args;      // after the program's own name
    std::filesystem::path working_dir;  // empty: this process's own
    bool below_normal_priority = false;  // ten steps nicer than this process
    // Ends when this program ends, however it ends: the child gets SIGKILL
    // when the thread that started it goes (the starts happen on one thread
    // that lives as long as the program), and end_program_children kills
    // what is left of its group.
    bool end_with_program = false;
    // The child's whole environment ("NAME=value" each); nothing: this process's.
    std::optional<std::vector<std::string>> environment = std::nullopt;
};

// Why a start failed: the output could not be handed on, or the program did
// not start. The text is the system's own ("message (os error N)").
struct SpawnError {
    enum class Stage { output, start };
    Stage stage = Stage::start;
    std::string text;
};

// A file that a child's standard output and error are written to: emptied
// when it exists, else made readable and writable by the user alone.
class OutputFile {
public:
    static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();
    int fd() const { return fd_; }

private:
    explicit OutputFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A started child, leader of its own process group. Dropping it ends the group.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    long pid() const { return pid_; }
    // Whether it has ended, without waiting; nothing when that cannot be told.
    std::optional<bool> has_ended();
    // Its exit code once it has ended by itself (a signal gives 128 + signal).
    std::optional<int> exit_code() const { return exit_code_; }
    // Kills its whole group and reaps it (within a few seconds at most).
    void terminate();
    // Waits up to `bound` for it to end by itself; true when it has.
    bool wait_for(std::chrono::milliseconds bound);

    // The read ends of its standard output and error (pipes starts only);
    // -1 once taken or closed. The caller owns a taken descriptor.
    int take_stdout();
    int take_stderr();
    // The write end of its standard input (spawn_for_exchange only).
    int take_stdin();

private:
    friend std::expected<Child, SpawnError> start(const Spec&, const OutputFile*, bool);
    Child(long pid, bool registered, int out, int err, int in = -1)
        : pid_(pid), registered_(registered), out_(out), err_(err), in_(in) {}
    void reaped(int status);
    void close_pipes();

    long pid_ = -1;
    bool registered_ = false;
    bool done_ = false;
    std::optional<int> exit_code_;
    int out_ = -1;
    int err_ = -1;
    int in_ = -1;
};

// Standard input reads nothing; standard output is a duplicate of the file's
// handle and standard error the file itself.
std::expected<Child, SpawnError> spawn_to_file(const Spec& spec, const OutputFile& output);
// Standard input reads nothing; standard output and error are pipes.
std::expected<Child, SpawnError> spawn_with_pipes(const Spec& spec);
// Standard input and output are pipes to this process, standard error is
// the null device: for a child that answers requests line by line.
std::expected<Child, SpawnError> spawn_for_exchange(const Spec& spec);

struct Captured {
    std::string out;
    std::string err;
    int exit_code = -1;
};
// Starts it with pipes and collects both outputs until it ends; past `bound`
// the group is killed and what it wrote so far is the answer.
std::expected<Captured, SpawnError> run_captured(const Spec& spec,
                                                 std::chrono::milliseconds bound);

// Who accepts TCP connections to 127.0.0.1 at `port`: nobody yet, only
// sockets the process `pid` holds, or someone else (another program, another
// user) for at least one of the listeners that could take them.
enum class ListenerOwner { none, process, other };
ListenerOwner loopback_listener_owner(long pid, std::uint16_t port);

// Kills the group of every end_with_program child not reaped yet. Called on
// the program's way out; also registered to run at exit.
void end_program_children();

}  // namespace tovel::platform::process
