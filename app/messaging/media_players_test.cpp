// Real players: Debian's mpv with its MPRIS plugin on a session bus of the
// test's own, playing WAV files the test writes into a private sound server,
// followed by the now-playing watcher and driven by the media commands; with a
// window, under the display's window manager, media_open raises it. gdbus and
// pactl read the player and its stream back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/media.h"
#include "messaging/media_commands.h"
#include "platform/audio_sessions.h"
#include "platform/fake/launch.h"
#include "platform/media.h"
#include "platform/top_windows.h"
#include "tests/support/programs.h"
#include "tests/support/session_bus.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_env.h"

namespace tovel::messaging {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kMpv = "/usr/bin/mpv";
constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";
constexpr const char* kPlayerName = "org.mpris.MediaPlayer2.mpv";

std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string chunk(std::string_view tag, std::string data) {
    if (data.size() % 2) data += '\0';
    return std::string(tag) + le(static_cast<std::uint32_t>(data.size()), 4) + data;
}

// A mono 8 kHz tone with its title and artist in the file's INFO list, which
// the player reads as the track's tags.
void write_wav(const fs::path& path, const std::string& title, const std::string& artist,
               int seconds) {
    constexpr std::uint32_t kRate = 8000;
    std::string samples;
    for (std::uint32_t i = 0; i < kRate * static_cast<std::uint32_t>(seconds); ++i) {
        const auto v = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440 * i / kRate));
        samples += le(static_cast<std::uint16_t>(v), 2);
    }
    const std::string format =
        le(1, 2) + le(1, 2) + le(kRate, 4) + le(kRate * 2, 4) + le(2, 2) + le(16, 2);
    const std::string info = "INFO" + chunk("INAM", title + '\0') + chunk("IART", artist + '\0');
    std::ofstream(path, std::ios::binary) << chunk(
        "RIFF", "WAVE" + chunk("fmt ", format) + chunk("LIST", info) + chunk("data", samples));
}

std::optional<std::string> gdbus(std::vector<std::string> args) {
    std::vector<std::string> argv = {"gdbus", "call", "--session"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, {}, "", 10s);
}

// One property of the player, as gdbus prints it.
std::string player_property(const std::string& name) {
    return gdbus({"--dest", kPlayerName, "--object-path", "/org/mpris/MediaPlayer2", "--method",
                  "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", name})
        .value_or("<no answer>");
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = 15s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// What the watcher sent and logged, in order.
class Recorder {
  public:
    WatchHooks hooks() {
        WatchHooks h;
        h.now_ms = [] {
            return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
        };
        h.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        h.emit = [this](const core::Json& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back(payload);
            cv_.notify_all();
        };
        h.log = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
            cv_.notify_all();
        };
        return h;
    }
    // Waits for a sent snapshot (or null) that `match` takes.
    std::optional<core::Json> wait_event(const std::function<bool(const core::Json&)>& match,
                                         std::chrono::milliseconds deadline = 15s) {
        std::unique_lock lock(mutex_);
        std::optional<core::Json> found;
        cv_.wait_for(lock, deadline, [&] {
            for (std::size_t i = seen_; i < events_.size(); ++i)
                if (match(events_[i])) {
                    found = events_[i];
                    seen_ = i + 1;
                    return true;
                }
            return false;
        });
        return found;
    }
    bool wait_line(const std::string& line, std::chrono::milliseconds deadline = 15s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, deadline,
                            [&] { return std::ranges::find(lines_, line) != lines_.end(); });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<core::Json> events_;
    std::vector<std::string> lines_;
    std::size_t seen_ = 0;
};

class Mpv {
  public:
    Mpv(const std::string& sound, std::vector<std::string> options,
        const std::vector<fs::path>& files) {
        std::vector<std::string> argv = {
            kMpv,         "--no-config", std::string("--script=") + kMprisPlugin, "--no-terminal",
            "--ao=pulse", "--volume=100"};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const auto& f : files) argv.push_back(f.string());
        child_ = test::spawn(argv, {"PULSE_SERVER=" + sound}, false, false);
    }
    ~Mpv() { quit(); }
    Mpv(const Mpv&) = delete;
    Mpv& operator=(const Mpv&) = delete;
    pid_t pid() const { return child_.pid; }
    void quit() {
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGTERM);
            test::wait_child(child_.pid, 10s);
            child_.pid = -1;
        }
    }

  private:
    test::Spawned child_;
};

// A session bus, a sound server and two tracks; the watcher on a thread of
// its own, following every player but those of this process.
class MpvPlayer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kMpv) || !fs::exists(kMprisPlugin))
            GTEST_SKIP() << "mpv or its MPRIS plugin (Debian's mpv, mpv-mpris) is not installed";
        ASSERT_TRUE(sound_.ok()) << sound_.log();
        write_wav(scratch_.root() / "a.wav", "Tone A", "Test Band", 60);
        write_wav(scratch_.root() / "b.wav", "Tone B", "Other Band", 60);
        auto windows = platform::system_top_windows();
        ASSERT_TRUE(windows) << windows.error() << " (run under scripts/with-display)";
        windows_ = std::move(*windows);
        audio_ = platform::pulse_audio_sessions(sound_.address());
        watcher_ = std::thread([this] {
            media_watch(
                [] {
                    const auto self = static_cast<std::uint32_t>(::getpid());
                    return platform::mpris_media_manager_skipping(
                        [self](std::uint32_t pid) { return pid == self; });
                },
                slots_, recorder_.hooks(), &stop_);
        });
    }
    void TearDown() override {
        player_.reset();
        if (watcher_.joinable()) {
            EXPECT_TRUE(stop_.stop(5s));
            watcher_.join();
        }
    }
    void play(std::vector<std::string> options) {
        player_ = std::make_unique<Mpv>(
            sound_.address(), std::move(options),
            std::vector<fs::path>{scratch_.root() / "a.wav", scratch_.root() / "b.wav"});
        ASSERT_GT(player_->pid(), 0);
    }
    std::optional<core::Json> snapshot_where(const std::string& key, const std::string& value) {
        return recorder_.wait_event(
            [&](const core::Json& j) { return j.is_object() && j.value(key, "") == value; });
    }

    test::TempEnv scratch_;
    test::SessionBus bus_;
    test::SoundServer sound_{scratch_.root()};
    std::unique_ptr<platform::TopWindows> windows_;
    std::unique_ptr<platform::AudioSessions> audio_;
    MediaSlots slots_;
    Recorder recorder_;
    WatchStop stop_;
    std::thread watcher_;
    std::unique_ptr<Mpv> player_;
};

TEST_F(MpvPlayer, IsFollowedAndControlledAndItsStreamSet) {
    play({"--no-video"});
    auto first = snapshot_where("title", "Tone A");
    ASSERT_TRUE(first) << testing::PrintToString(recorder_.lines());
    EXPECT_EQ((*first)["app"], "mpv");
    EXPECT_EQ((*first)["artist"], "Test Band");
    EXPECT_EQ((*first)["status"], "playing");
    EXPECT_NEAR((*first)["durationMs"].get<double>(), 60000, 50);
    EXPECT_EQ((*first)["canToggle"], true);
    EXPECT_EQ((*first)["canNext"], true);
    EXPECT_TRUE(recorder_.wait_line("media: following mpv"));

    // The toggle reaches the player both ways; the watcher sees each.
    ASSERT_TRUE(media_command(slots_, "toggle"));
    EXPECT_TRUE(snapshot_where("status", "paused"));
    EXPECT_EQ(player_property("PlaybackStatus"), "(<'Paused'>,)\n");
    ASSERT_TRUE(media_command(slots_, "toggle"));
    EXPECT_TRUE(snapshot_where("status", "playing"));
    EXPECT_EQ(player_property("PlaybackStatus"), "(<'Playing'>,)\n");

    // Next: the second file's tags.
    ASSERT_TRUE(media_command(slots_, "next"));
    auto second = snapshot_where("title", "Tone B");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["artist"], "Other Band");
    EXPECT_NE(player_property("Metadata").find("'Tone B'"), std::string::npos);

    // A seek 30 s in: the player's own position (microseconds) moves there.
    ASSERT_TRUE(media_seek(slots_, 30000));
    std::string position;
    EXPECT_TRUE(wait_until([&] {
        position = player_property("Position");
        const auto at = position.find("int64 ");
        if (at == std::string::npos) return false;
        const long long us = std::stoll(position.substr(at + 6));
        return us >= 30'000'000 && us < 40'000'000;
    })) << position;

    // The player's own stream at 0.3, read back by the sound server's tool.
    const auto set = media_volume(slots_, *audio_, *windows_, 0.3);
    ASSERT_TRUE(set);
    EXPECT_NEAR(*set, 0.3, 0.01);
    EXPECT_NEAR(media_volume(slots_, *audio_, *windows_, std::nullopt).value_or(-1), 0.3, 0.01);
    const auto inputs = test::run_program(
        {"pactl", "--server=" + sound_.address(), "list", "sink-inputs"}, {}, "", 10s);
    ASSERT_TRUE(inputs);
    EXPECT_NE(inputs->find("application.process.id = \"" + std::to_string(player_->pid()) + "\""),
              std::string::npos)
        << *inputs;
    EXPECT_NE(inputs->find("30%"), std::string::npos) << *inputs;

    // Without a window of its own it is started through its desktop entry.
    platform::fake::RecordingLauncher launcher;
    launcher.install_app("mpv");
    EXPECT_TRUE(media_open(slots_, *windows_, launcher));
    ASSERT_EQ(launcher.launches().size(), 1u);
    EXPECT_EQ(launcher.launches()[0].program, "gio");
    EXPECT_EQ(launcher.launches()[0].args, (std::vector<std::string>{"launch", "mpv"}));

    // Quitting: nothing is followed and the island hears null.
    player_->quit();
    EXPECT_TRUE(recorder_.wait_line("media: following nothing"))
        << testing::PrintToString(recorder_.lines());
    EXPECT_TRUE(recorder_.wait_event([](const core::Json& j) { return j.is_null(); }));
    EXPECT_FALSE(media_command(slots_, "toggle"));
}

// The active window as the window manager tells it, in xdotool's decimal.
std::string active_window() {
    auto out = test::run_program({"xdotool", "getactivewindow"}, {}, "", 5s);
    return out ? out->substr(0, out->find('\n')) : "";
}

TEST_F(MpvPlayer, MediaOpenRaisesItsWindow) {
    play({"--force-window=yes", "--vo=x11", "--geometry=320x240+40+40"});
    ASSERT_TRUE(snapshot_where("title", "Tone A")) << testing::PrintToString(recorder_.lines());
    // The player's windows, in xdotool's decimal.
    std::string own;
    ASSERT_TRUE(wait_until([&] {
        own = test::run_program(
                  {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(player_->pid())},
                  {}, "", 5s)
                  .value_or("");
        return !own.empty();
    })) << "mpv showed no window";
    const auto is_own = [&](const std::string& window) {
        return !window.empty() && own.find(window + "\n") != std::string::npos;
    };
    // Another program's window takes the focus.
    test::Spawned other =
        test::spawn({"xmessage", "-geometry", "+500+300", "in front"}, {}, false, false);
    ASSERT_GT(other.pid, 0);
    EXPECT_TRUE(wait_until([&] {
        const std::string now = active_window();
        return !now.empty() && !is_own(now);
    }));

    platform::fake::RecordingLauncher launcher;
    launcher.install_app("mpv");
    EXPECT_TRUE(media_open(slots_, *windows_, launcher));
    EXPECT_TRUE(wait_until([&] { return is_own(active_window()); }, 5s)) << active_window();
    EXPECT_TRUE(launcher.launches().empty());
    ::kill(other.pid, SIGTERM);
    test::wait_child(other.pid, 5s);
}

}  // namespace
}  // namespace tovel::messaging
