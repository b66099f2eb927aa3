#pragma once
// A sound server of a test's own: a private pulseaudio on a socket in the
// given folder, whose default source is a pipe the test writes 48 kHz stereo
// 16-bit audio into at the pace of real time. Header-only, so that the
// benchmarks (built without the test support library) use it too.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tovel::test {

class SoundServer {
  public:
    explicit SoundServer(const std::filesystem::path& dir)
        : dir_(dir), fifo_(dir / "mic.fifo"), socket_(dir / "native") {
        using namespace std::chrono_literals;
        std::ofstream(dir / "server.pa")
            << "load-module module-native-protocol-unix socket=" << socket_.string()
            << " auth-anonymous=1\n"
            << "load-module module-null-sink sink_name=out\n"
            << "load-module module-pipe-source source_name=mic file=" << fifo_.string()
            << " format=s16le rate=48000 channels=2\n"
            << "set-default-source mic\n";
        const std::string conf = (dir / "server.pa").string();
        std::vector<std::string> args{"pulseaudio",
                                      "-n",
                                      "-F",
                                      conf,
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "--disable-shm=yes",
                                      "--log-target=stderr",
                                      "--log-level=error"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env{"PULSE_RUNTIME_PATH=" + (dir / "runtime").string(),
                                     "PULSE_STATE_PATH=" + (dir / "state").string(),
                                     "HOME=" + dir.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "server.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ok_ = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (ok_ && !(std::filesystem::exists(socket_) && std::filesystem::exists(fifo_))) {
            if (std::chrono::steady_clock::now() > until) {
                ok_ = false;
                break;
            }
            std::this_thread::sleep_for(20ms);  // polls the server's start, bounded above
        }
    }
    ~SoundServer() { stop(); }
    // Ends the server and waits for it.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ok() const { return ok_; }
    std::string address() const { return "unix:" + socket_.string(); }
    std::string log() const {
        std::ifstream in(dir_ / "server.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Writes 48 kHz stereo 16-bit frames into the source at the pace of real
    // time, in 20 ms pieces; returns the bytes the pipe took.
    std::size_t play(const std::vector<std::int16_t>& frames) {
        using namespace std::chrono_literals;
        // Read and write: opening never waits for the server's end of the
        // pipe; and a source nobody records from stops reading, so what it
        // does not take is dropped rather than waited for.
        const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) return 0;
        const std::size_t piece = 48000 / 50 * 2;
        std::size_t written = 0;
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < frames.size(); at += piece) {
            const std::size_t n = std::min(piece, frames.size() - at);
            const auto w = ::write(fd, frames.data() + at, n * 2);
            if (w > 0) written += static_cast<std::size_t>(w);
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
        return written;
    }

  private:
    std::filesystem::path dir_, fifo_, socket_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

}  // namespace tovel::test
