#include "messaging/media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "messaging/media_commands.h"
#include "platform/fake/launch.h"
#include "platform/fake/media.h"
#include "platform/fake/top_windows.h"

namespace tovel::messaging {
namespace {

using core::Json;
using platform::fake::FakeAudioSessions;
using platform::fake::FakeAudioStream;
using platform::fake::FakeMediaManager;
using platform::fake::FakeMediaSession;

platform::MediaControls all_controls() { return {true, true, true, true, true, true, true, true}; }

std::shared_ptr<FakeMediaSession> playing(std::string title = "Song") {
    auto s = std::make_shared<FakeMediaSession>();
    s->app = std::string(" mpv ");
    s->props = platform::MediaProperties{title, std::string("Artist"), std::string("Album"), {}};
    s->info = platform::MediaPlaybackInfo{4, all_controls(), true, 2};
    s->line = platform::MediaTimeline{0, 1'800'000'000, 900'000'000, 1000.0};
    return s;
}

// A watcher on a virtual clock: the 150 ms pause moves the clock and may
// let the test fire callbacks meanwhile.
struct Rig {
    FakeMediaManager manager;
    MediaSlots slots;
    double now = 10'000;
    std::vector<Json> events;
    std::vector<std::string> logs;
    std::function<void()> during_pause;
    MediaWatch watch{manager, slots,
                     WatchHooks{[this] { return now; },
                                [this](std::chrono::milliseconds ms) {
                                    if (during_pause) during_pause();
                                    now += static_cast<double>(ms.count());
                                },
                                [this](const Json& j) { events.push_back(j); },
                                [this](std::string_view line) { logs.emplace_back(line); }}};

    Rig() { EXPECT_TRUE(watch.set_up()); }
    void step() { ASSERT_TRUE(watch.step()); }
};

TEST(MediaWatch, SnapshotJsonFollowsEveryRule) {
    Rig rig;
    rig.manager.current = playing();
    rig.step();
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(
        rig.events[0].dump(),
        R"({"app":"mpv","title":"Song","artist":"Artist","album":"Album","art":null,)"
        R"("status":"playing","positionMs":90000.0,"durationMs":180000.0,"updatedAt":1000.0,)"
        R"("canPrev":true,"canNext":true,"canToggle":true,"canSeek":true,"shuffle":true,"repeat":"list"})");
    EXPECT_EQ(rig.logs, std::vector<std::string>{"media: following mpv"});
    ASSERT_TRUE(rig.slots.snapshot());
    EXPECT_EQ(rig.slots.take_session(), rig.manager.current);
    // Nothing changed: no second event.
    rig.watch.channel().send();
    rig.step();
    EXPECT_EQ(rig.events.size(), 1u);
}

TEST(MediaWatch, BlankTitleGivesOneNull) {
    Rig rig;
    auto s = playing();
    rig.manager.current = s;
    rig.step();
    s->props->title = std::string("   ");
    for (int i = 0; i < 2; ++i) {
        rig.watch.channel().send();
        rig.step();
    }
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_TRUE(rig.events[1].is_null());
    EXPECT_FALSE(rig.slots.snapshot());
}

TEST(MediaWatch, BurstOfCallbacksIsOnePass) {
    Rig rig;
    auto s = playing();
    rig.manager.current = s;
    rig.step();
    ASSERT_EQ(s->subscriptions(), 3u);
    s->line->position = 100'000'000;
    s->fire();  // the first wakes the watcher
    rig.during_pause = [&] {
        for (int i = 0; i < 4; ++i) rig.manager.fire();
    };
    rig.step();
    EXPECT_EQ(rig.watch.channel().pending(), 0u);
    EXPECT_EQ(rig.events.size(), 2u);
}

TEST(MediaWatch, FollowsSwitchesAndNothing) {
    Rig rig;
    auto a = playing();
    auto b = playing("Other");
    b->app = std::string("org.example.Player");
    rig.manager.current = a;
    rig.step();
    rig.manager.current = b;
    rig.manager.fire();
    rig.step();
    EXPECT_EQ(a->subscriptions(), 0u);
    EXPECT_EQ(b->subscriptions(), 3u);
    rig.manager.current = nullptr;
    rig.manager.fire();
    rig.step();
    EXPECT_EQ(rig.logs, (std::vector<std::string>{"media: following mpv",
                                                  "media: following org.example.Player",
                                                  "media: following nothing"}));
    ASSERT_EQ(rig.events.size(), 3u);
    EXPECT_EQ(rig.events[1]["title"], "Other");
    EXPECT_TRUE(rig.events[2].is_null());
    EXPECT_FALSE(rig.slots.take_session());
    EXPECT_EQ(b->subscriptions(), 0u);
}

TEST(MediaWatch, SessionWhoseCallbacksFailIsReadAndTriedAgain) {
    Rig rig;
    auto s = playing();
    s->refuse_subscribe = true;
    rig.manager.current = s;
    rig.step();
    EXPECT_EQ(rig.events.size(), 1u);
    s->refuse_subscribe = false;
    rig.watch.channel().send();
    rig.step();
    EXPECT_EQ(s->subscriptions(), 3u);
    EXPECT_EQ(rig.logs.size(), 2u);
}

TEST(MediaWatch, ManagerRefusingCallbacksEndsWithItsError) {
    MediaSlots slots;
    std::vector<std::string> logs;
    media_watch(
        [&]() -> std::expected<std::unique_ptr<platform::MediaSessionManager>, std::string> {
            auto manager = std::make_unique<FakeMediaManager>();
            manager->refuse_subscribe = "no bus";
            return manager;
        },
        slots,
        {[] { return 0.0; }, [](auto) {}, [](const Json&) {},
         [&](std::string_view l) { logs.emplace_back(l); }});
    EXPECT_EQ(logs, std::vector<std::string>{"media: no bus"});
}

struct TimeCase {
    const char* name;
    platform::MediaTimeline line;
    double position, duration, updated;
};

TEST(MediaWatch, TimesTable) {
    const double now = 10'000;
    const TimeCase cases[] = {
        {"90 s from 0", {0, 0, 900'000'000, now}, 90'000, 0, now},
        {"before start", {50'000, 100'000, 10'000, now}, 0, 5, now},
        {"half a second ahead", {0, 0, 0, now + 500}, 0, 0, now + 500},
        {"two seconds ahead", {0, 0, 0, now + 2'000}, 0, 0, now},
        {"no read time", {0, 0, 15, {}}, 0.0015, 0, now},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.now = now - 150;  // the pause brings it to `now`
        auto s = playing();
        s->line = c.line;
        rig.manager.current = s;
        rig.step();
        ASSERT_EQ(rig.events.size(), 1u) << c.name;
        EXPECT_EQ(rig.events[0]["positionMs"].get<double>(), c.position) << c.name;
        EXPECT_EQ(rig.events[0]["durationMs"].get<double>(), c.duration) << c.name;
        EXPECT_EQ(rig.events[0]["updatedAt"].get<double>(), c.updated) << c.name;
    }
}

TEST(MediaWatch, ControlsTable) {
    struct Case {
        const char* name;
        std::expected<platform::MediaPlaybackInfo, std::string> info;
        const char* expect;  // status canPrev canNext canToggle canSeek shuffle repeat
    };
    platform::MediaControls only_pause{};
    only_pause.pause = true;
    only_pause.shuffle = true;
    only_pause.repeat = true;
    const Case cases[] = {
        {"no controls", platform::MediaPlaybackInfo{5, std::nullopt, true, 1},
         R"(["paused",false,false,false,false,null,null])"},
        {"unreadable", std::unexpected(std::string("gone")),
         R"(["other",false,false,false,false,null,null])"},
        {"pause only, shuffle missing", platform::MediaPlaybackInfo{3, only_pause, std::nullopt, 1},
         R"(["stopped",false,false,true,false,false,"track"])"},
        {"odd values", platform::MediaPlaybackInfo{9, only_pause, false, 7},
         R"(["other",false,false,true,false,false,"off"])"},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto s = playing();
        s->info = c.info;
        rig.manager.current = s;
        rig.step();
        ASSERT_EQ(rig.events.size(), 1u) << c.name;
        const Json& e = rig.events[0];
        Json got = Json::array({e["status"], e["canPrev"], e["canNext"], e["canToggle"],
                                e["canSeek"], e["shuffle"], e["repeat"]});
        EXPECT_EQ(got.dump(), c.expect) << c.name;
    }
}

platform::ImageSource image(std::uint64_t size, std::string type, std::string bytes,
                            int* reads = nullptr) {
    return [=]() -> std::expected<platform::ImageStream, std::string> {
        if (reads) ++*reads;
        return platform::ImageStream{
            size, type, [bytes, size](std::uint64_t n) -> std::expected<std::string, std::string> {
                if (n != size) return std::unexpected(std::string("short"));
                return bytes.empty() ? std::string(size, 'x') : bytes;
            }};
    };
}

TEST(Thumbnail, SizesAndTypes) {
    const std::string png = "\x89PNG....";
    struct Case {
        const char* name;
        std::uint64_t size;
        std::string type, bytes;
        std::optional<std::string> prefix;
    };
    const Case cases[] = {
        {"empty", 0, "image/png", "", std::nullopt},
        {"largest", 2'000'000, "image/png", "", "data:image/png;base64,eHh4"},
        {"one over", 2'000'001, "image/png", "", std::nullopt},
        {"typed", png.size(), " image/gif ", png, "data:image/gif;base64,iVBO"},
        {"sniffed png", png.size(), "application/octet-stream", png, "data:image/png;base64,iVBO"},
        {"short type", 4, "image", "GIF8", "data:image/gif;base64,R0lG"},
    };
    for (const auto& c : cases) {
        auto url = thumbnail_data_url(image(c.size, c.type, c.bytes.empty() ? "" : c.bytes));
        ASSERT_EQ(url.has_value(), c.prefix.has_value()) << c.name;
        if (url) {
            EXPECT_TRUE(url->starts_with(*c.prefix)) << c.name << ": " << url->substr(0, 40);
        }
    }
    EXPECT_EQ(*thumbnail_data_url(image(2, "", "ab")), "data:image/jpeg;base64,YWI=");
}

TEST(Thumbnail, SniffTable) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"\x89PNG", "image/png"},
        {"GIF89a", "image/gif"},
        {"RIFF1234WEBP", "image/webp"},
        {"RIFF1234WEBX", "image/jpeg"},
        {"RIFF1234WEB", "image/jpeg"},
        {"GI", "image/jpeg"},
        {"", "image/jpeg"},
    };
    for (const auto& [bytes, type] : cases) EXPECT_EQ(sniff_image_type(bytes), type) << bytes;
}

TEST(MediaWatch, CoverIsReadOncePerTrackAndRetriedAfterAFailure) {
    Rig rig;
    auto s = playing();
    int reads = 0;
    bool fail = true;
    s->props->thumbnail = [&]() -> std::expected<platform::ImageStream, std::string> {
        ++reads;
        if (fail) return std::unexpected(std::string("busy"));
        return image(3, "image/png", "abc")();
    };
    rig.manager.current = s;
    rig.step();
    EXPECT_TRUE(rig.events.back()["art"].is_null());
    fail = false;
    rig.watch.channel().send();
    rig.step();
    EXPECT_EQ(rig.events.back()["art"], "data:image/png;base64,YWJj");
    s->line->position = 5;
    rig.watch.channel().send();
    rig.step();
    EXPECT_EQ(rig.events.size(), 3u);
    EXPECT_EQ(reads, 2);
}

TEST(MediaWatch, StartsOnceOnAThreadNamedMedia) {
    std::atomic<bool> started{false};
    std::mutex m;
    std::condition_variable cv;
    int runs = 0;
    std::string name;
    for (int i = 0; i < 2; ++i)
        start_once(started, [&] {
            char buf[16] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            std::lock_guard lock(m);
            ++runs;
            name = buf;
            cv.notify_all();
        });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return runs > 0; }));
    EXPECT_EQ(name, "media");
    lock.unlock();
    // A second thread would have had the time of the first.
    std::this_thread::yield();
    EXPECT_EQ(runs, 1);
}

// A session whose properties wait until the test lets them go (at most 5 s).
struct HeldSession : FakeMediaSession {
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    bool reading = false;
    std::expected<platform::MediaProperties, std::string> properties() override {
        std::unique_lock lock(m);
        reading = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return !held; });
        return FakeMediaSession::properties();
    }
    void let_go() {
        {
            std::lock_guard lock(m);
            held = false;
        }
        cv.notify_all();
    }
    bool wait_reading() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return reading; });
    }
};

// The manager the watcher owns, passing on to one the test keeps.
struct SharedManager : platform::MediaSessionManager {
    std::shared_ptr<FakeMediaManager> to;
    explicit SharedManager(std::shared_ptr<FakeMediaManager> m) : to(std::move(m)) {}
    std::expected<std::shared_ptr<platform::MediaSession>, std::string> current_session() override {
        return to->current_session();
    }
    std::expected<platform::Token, std::string> subscribe(platform::ManagerChange c,
                                                          std::function<void()> f) override {
        return to->subscribe(c, std::move(f));
    }
    void unsubscribe(platform::Token t) override { to->unsubscribe(t); }
};

// A watcher on its own thread, its events counted, with the program's stop.
struct Running {
    std::shared_ptr<FakeMediaManager> manager = std::make_shared<FakeMediaManager>();
    MediaSlots slots;
    WatchStop stop;
    std::mutex m;
    std::condition_variable cv;
    int events = 0;
    std::thread thread;

    explicit Running(std::shared_ptr<platform::MediaSession> current) {
        manager->current = std::move(current);
        thread = std::thread([this] {
            media_watch(
                [this]()
                    -> std::expected<std::unique_ptr<platform::MediaSessionManager>, std::string> {
                    return std::make_unique<SharedManager>(manager);
                },
                slots,
                {[] { return 0.0; }, [](auto) {},
                 [this](const Json&) {
                     stop.send_unless_stopped([&] {
                         std::lock_guard lock(m);
                         ++events;
                         cv.notify_all();
                     });
                 },
                 [](std::string_view) {}},
                &stop);
        });
    }
    // A watcher that did not end on its stop is woken until it does (at most 5 s).
    ~Running() {
        for (int i = 0; i < 50 && !stop.stop(std::chrono::milliseconds(100)); ++i) manager->fire();
        if (thread.joinable()) thread.join();
    }
    bool wait_events(int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return events >= n; });
    }
};

TEST(MediaWatch, StopsWithinItsBoundAndSendsNothingAfter) {
    Running w(playing());
    ASSERT_TRUE(w.wait_events(1));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(w.stop.stop(std::chrono::seconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    w.manager->fire();
    EXPECT_EQ(w.events, 1);
    // A stop of a watcher that has ended, or never ran, answers at once.
    EXPECT_TRUE(w.stop.stop(std::chrono::milliseconds(0)));
    WatchStop never;
    EXPECT_TRUE(never.stop(std::chrono::milliseconds(0)));
}

TEST(MediaWatch, AWatcherBusyInAPassIsNotWaitedForPastTheBoundAndSendsNothing) {
    auto held = std::make_shared<HeldSession>();
    held->props =
        platform::MediaProperties{std::string("Song"), std::string("A"), std::string(), {}};
    Running w(held);
    ASSERT_TRUE(held->wait_reading());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.stop.stop(std::chrono::milliseconds(100)));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(2));
    // The pass then ends without its event, and the watcher with it.
    held->let_go();
    EXPECT_TRUE(w.stop.stop(std::chrono::seconds(5)));
    EXPECT_EQ(w.events, 0);
}

// The commands.

struct CommandRig {
    MediaSlots slots;
    std::shared_ptr<FakeMediaSession> session = playing();
    CommandRig() { slots.session = session; }
};

TEST(MediaCommands, WithoutASessionAnswerEmpty) {
    MediaSlots slots;
    FakeAudioSessions audio;
    platform::fake::FakeTopWindows windows;
    platform::fake::RecordingLauncher launcher;
    EXPECT_FALSE(slots.snapshot());
    EXPECT_FALSE(media_command(slots, "toggle"));
    EXPECT_FALSE(media_seek(slots, 0));
    EXPECT_FALSE(media_volume(slots, audio, windows, 0.5));
    EXPECT_FALSE(media_open(slots, windows, launcher));
}

TEST(MediaCommands, ActionWords) {
    struct Case {
        std::string action;
        std::expected<platform::MediaPlaybackInfo, std::string> info;
        std::vector<std::string> sent;
    };
    const platform::MediaPlaybackInfo list{4, all_controls(), false, 2};
    const platform::MediaPlaybackInfo track{4, all_controls(), true, 1};
    const platform::MediaPlaybackInfo none{4, all_controls(), std::nullopt, 0};
    const platform::MediaPlaybackInfo odd{4, all_controls(), std::nullopt, 9};
    const platform::MediaPlaybackInfo unread{4, all_controls(), std::nullopt, std::nullopt};
    const Case cases[] = {
        {"toggle", list, {"toggle"}},
        {"next", list, {"next"}},
        {"prev", list, {"prev"}},
        {"Toggle", list, {}},
        {"play", list, {}},
        {"repeat", list, {"repeat 1"}},
        {"repeat", track, {"repeat 0"}},
        {"repeat", none, {"repeat 2"}},
        {"repeat", odd, {"repeat 0"}},
        {"repeat", unread, {"repeat 2"}},
        {"repeat", std::unexpected(std::string("x")), {"repeat 2"}},
        {"shuffle", list, {"shuffle on"}},
        {"shuffle", track, {"shuffle off"}},
        {"shuffle", unread, {"shuffle on"}},
    };
    for (const auto& c : cases) {
        CommandRig rig;
        rig.session->info = c.info;
        EXPECT_EQ(media_command(rig.slots, c.action), !c.sent.empty()) << c.action;
        EXPECT_EQ(rig.session->requests(), c.sent) << c.action;
    }
    CommandRig refused;
    refused.session->accept = false;
    EXPECT_FALSE(media_command(refused.slots, "next"));
}

TEST(MediaCommands, SeekArithmetic) {
    struct Case {
        double ms;
        std::optional<std::int64_t> start;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {90'000, 0, {"seek 900000000"}},
        {-1, 0, {}},
        {-0.0, 70, {"seek 70"}},
        {NAN, 0, {}},
        {INFINITY, 0, {}},
        {1.5, std::nullopt, {"seek 15000"}},
        {1e300, 5, {"seek 9223372036854775807"}},
    };
    for (const auto& c : cases) {
        CommandRig rig;
        rig.session->line->start = c.start;
        EXPECT_EQ(media_seek(rig.slots, c.ms), !c.sent.empty()) << c.ms;
        EXPECT_EQ(rig.session->requests(), c.sent) << c.ms;
    }
}

TEST(MediaCommands, AudioMatchingTable) {
    const char* path = "c:\\program files\\player\\player.exe";
    const char* packaged = "c:\\program files\\apps\\vendor.player_1.0_x64__abc123\\player.exe";
    struct Case {
        const char* id;
        const char* path;
        bool match;
    };
    const Case cases[] = {
        {"Player.exe", path, true},
        {"Player", path, true},
        {"C:\\Program Files\\Player\\Player.exe", path, false},
        {"Vendor.Player_abc123!App", packaged, true},
        {"Vendor.Player_!App", packaged, false},
        {"Vendor.Player_zzz!App", packaged, false},
        {"mpv", "/usr/bin/mpv", true},
        {"mpv", "/usr/bin/mpvx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(audio_session_matches(c.id, c.path), c.match) << c.id;
    EXPECT_EQ(exe_name_for_app_id("Player"), "player.exe");
    EXPECT_EQ(exe_name_for_app_id("a.EXE"), "a.exe");
    EXPECT_EQ(exe_name_for_app_id("A!b"), std::nullopt);
}

TEST(MediaCommands, VolumeSetsEveryStreamOfThePlayer) {
    CommandRig rig;
    rig.session->app = std::string("mpv");
    platform::fake::FakeTopWindows windows;
    windows.set_image(10, "/usr/bin/mpv");
    windows.set_image(11, "/usr/bin/mpv");
    windows.set_image(12, "/usr/bin/other");
    FakeAudioSessions audio;
    audio.list = {
        std::make_shared<FakeAudioStream>(10, 0.2f), std::make_shared<FakeAudioStream>(11, 0.4f),
        std::make_shared<FakeAudioStream>(12, 0.9f), std::make_shared<FakeAudioStream>(0, 0.9f)};
    EXPECT_EQ(media_volume(rig.slots, audio, windows, std::nullopt), std::optional<double>(0.4f));
    EXPECT_EQ(media_volume(rig.slots, audio, windows, 1.7), 1.0);
    EXPECT_EQ(audio.list[0]->value(), 1.0f);
    EXPECT_EQ(audio.list[1]->value(), 1.0f);
    EXPECT_EQ(audio.list[2]->sets(), 0);
    EXPECT_EQ(media_volume(rig.slots, audio, windows, -0.2), 0.0);
    EXPECT_EQ(media_volume(rig.slots, audio, windows, NAN), 0.0);
    rig.session->app = std::string("nobody");
    EXPECT_EQ(media_volume(rig.slots, audio, windows, 0.5), std::nullopt);
    rig.session->app = std::unexpected(std::string("gone"));
    EXPECT_EQ(media_volume(rig.slots, audio, windows, 0.5), std::nullopt);
}

TEST(MediaCommands, OpenRaisesTheWindowElseStartsTheApp) {
    platform::fake::FakeTopWindows windows;
    windows.set_windows({{7, 20, "mpv video"}});
    windows.set_image(20, "/usr/bin/mpv");
    platform::fake::RecordingLauncher launcher;
    launcher.install_app("org.example.Player");
    launcher.install_app("has space");
    CommandRig rig;
    rig.session->app = std::string("mpv");
    EXPECT_TRUE(media_open(rig.slots, windows, launcher));
    EXPECT_EQ(windows.foreground(), 7u);
    rig.session->app = std::string("org.example.Player");
    EXPECT_TRUE(media_open(rig.slots, windows, launcher));
    rig.session->app = std::string("has space");
    EXPECT_FALSE(media_open(rig.slots, windows, launcher));
    rig.session->app = std::string("  ");
    EXPECT_FALSE(media_open(rig.slots, windows, launcher));
    EXPECT_EQ(launcher.launches(),
              (std::vector<platform::fake::Launch>{{"gio", {"launch", "org.example.Player"}}}));
}

TEST(MediaCommands, PathContains) {
    platform::fake::FakeTopWindows windows;
    windows.set_image(3, "/opt/agent/bin/agent");
    EXPECT_TRUE(image_path_contains(windows, "agent/bin")(3));
    EXPECT_TRUE(image_path_contains(windows, "")(3));
    EXPECT_FALSE(image_path_contains(windows, "")(4));
    EXPECT_FALSE(image_path_contains(windows, "Agent")(3));
}

}  // namespace
}  // namespace tovel::messaging
