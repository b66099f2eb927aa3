#include "glass/liquid_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>

#include "core/threads.h"
#include "platform/fake/capture.h"
#include "shell/headless/headless_shell.h"

namespace tovel::liquid {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StreamRate, TheRequestTheMonitorAndThePowerState) {
    const platform::SystemPowerStatus ac{platform::kAcOnline, platform::kBatteryHigh, 90};
    const platform::SystemPowerStatus battery{platform::kAcOffline, platform::kBatteryHigh, 90};
    platform::SystemPowerStatus saver = ac;
    saver.system_status_flag = platform::kBatterySaverOn;
    const platform::SystemPowerStatus unknown{};
    const struct {
        std::uint32_t fps;
        std::optional<double> refresh;
        std::optional<platform::SystemPowerStatus> power;
        double want;
    } cases[] = {
        {500, 144, battery, 240},  // a request is capped, and the power rules leave it alone
        {90, std::nullopt, saver, 90},
        {0, 144, ac, 144},
        {0, 144, battery, 60},
        {0, 144, saver, 30},
        {0, 24, ac, 30},  // clamped to 30..240
        {0, 360, ac, 240},
        {0, 59.94, unknown, 59.94},
        {0, std::nullopt, ac, 60},   // unreadable
        {0, 1.5, std::nullopt, 60},  // below 2 Hz counts as unreadable
        {0, 30, battery, 30},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(stream_rate(c.fps, c.refresh, c.power), c.want)
            << c.fps << " at " << c.refresh.value_or(-1);

    // The monitor holding the centre, else the nearest one.
    std::vector<platform::Monitor> two(2);
    two[0].width = two[1].width = 1000, two[0].height = two[1].height = 800;
    two[1].x = 1000;
    two[0].refresh = 60, two[1].refresh = 144;
    EXPECT_EQ(refresh_near(two, 1500, 400), 144);
    EXPECT_EQ(refresh_near(two, 999, 400), 60);
    EXPECT_EQ(refresh_near(two, 3000, -50), 144);
    two[1].refresh = 0;
    EXPECT_EQ(refresh_near(two, 1500, 400), std::nullopt);
    EXPECT_EQ(refresh_near({}, 0, 0), std::nullopt);
}

TEST(StreamRate, IsWorkedOutAgainAfterTwoSecondsOrForAnotherFps) {
    RateCheck check;
    const auto t = Clock::time_point{} + 100s;
    EXPECT_TRUE(check.due(t, 0));
    check.done(t, 0);
    EXPECT_FALSE(check.due(t + 1s, 0));
    EXPECT_FALSE(check.due(t + 2s, 0));  // exactly 2 s is not more than 2 s
    EXPECT_TRUE(check.due(t + 2s + 1ns, 0));
    EXPECT_TRUE(check.due(t + 1s, 30));
    check.done(t + 1s, 30);
    EXPECT_FALSE(check.due(t + 2s, 30));
}

TEST(StreamAdditionalData, ShortestFormWithoutExponent) {
    EXPECT_EQ(stream_additional_data(10, -4, 932, 400),
              R"({"liquid":1,"x":10,"y":-4,"w":932,"h":400})");
    EXPECT_EQ(stream_additional_data(0.1, 12.25, 1e21, 1e-7),
              R"({"liquid":1,"x":0.1,"y":12.25,"w":1000000000000000000000,"h":0.0000001})");
    EXPECT_EQ(stream_additional_data(std::nan(""), 1.0 / 3, 0, 2.5),
              R"({"liquid":1,"x":0,"y":0.3333333333333333,"w":0,"h":2.5})");
}

// A card capture whose every grab gives a new frame while `changing` is set,
// and nothing new otherwise; wakes and restarts as the session counts them.
class ScriptedCard : public CardCapture {
  public:
    CardReply capture_card_frame(std::string_view, std::int32_t x, std::int32_t y, std::uint32_t w,
                                 std::uint32_t h, bool fresh) override {
        std::lock_guard lock(mutex_);
        grabs.push_back(fresh);
        if (!changing && !fresh) return std::optional<std::vector<std::uint8_t>>{};
        ++serial_;
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, std::uint8_t(serial_));
        return std::optional{glass_frame(w, h, x, y, kCardPixels, pixels)};
    }
    std::uint64_t frames_taken() const override { return 0; }
    void wake_capture_waiters() override {
        {
            std::lock_guard lock(mutex_);
            ++wakes_;
        }
        cv_.notify_all();
    }
    std::uint64_t capture_wakes() const override {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    std::uint64_t capture_restarts() const override { return restarts.load(); }
    bool wait_for_frame(std::uint64_t noted, std::chrono::milliseconds most) override {
        std::unique_lock lock(mutex_);
        const bool woken = cv_.wait_for(lock, most, [&] { return wakes_ > noted; });
        if (woken) ++woken_waits;
        return woken;
    }
    std::vector<bool> fresh_grabs() {
        std::lock_guard lock(mutex_);
        return grabs;
    }

    std::atomic<bool> changing{false};
    std::atomic<std::uint64_t> restarts{0};
    std::atomic<int> woken_waits{0};

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<bool> grabs;
    std::uint64_t wakes_ = 0;
    int serial_ = 0;
};

// The shell's side: frames held as a busy main thread holds them, or dropped.
struct Port {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<StreamFrame> held;
    int posted = 0, probes = 0;
    std::uint32_t most_in_flight = 0;
    bool drop = false;
    bool supported = true;
    CaptureStream* stream = nullptr;

    StreamPort port() {
        return {[this](std::string_view) {
                    std::lock_guard lock(mutex);
                    ++probes;
                    return supported;
                },
                [this](std::string_view label, StreamFrame f) {
                    std::lock_guard lock(mutex);
                    ++posted;
                    if (auto e = stream->entry(label))
                        most_in_flight = std::max(most_in_flight, e->in_flight);
                    if (!drop) held.push_back(std::move(f));
                    cv.notify_all();
                    return !drop;
                }};
    }
    bool wait_posted(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [&] { return posted >= n; });
    }
    void release_one() {
        std::lock_guard lock(mutex);
        if (!held.empty()) held.pop_front();
    }
};

template <typename F>
bool eventually(F f) {
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return f();
}

class Stream : public ::testing::Test {
  protected:
    void start(bool supported = true) {
        port.supported = supported;
        stream = std::make_unique<CaptureStream>(StreamParts{grab, card, port.port(), {}, {}});
        port.stream = stream.get();
    }
    bool ask(const char* label, std::uint32_t fps, bool fresh, std::int32_t x = 10) {
        return stream->request(label, ScreenRect{x, 20, 4, 2}, x, 20, 4, 2, fps, fresh);
    }
    void TearDown() override {
        stream.reset();
        core::fail_thread_starts_for_test({});
    }
    platform::fake::FakeCapture screen;
    ScriptedCard card;
    FrameGrab grab{FrameGrabParts{screen, card, {}}};
    Port port;
    std::unique_ptr<CaptureStream> stream;
};

TEST_F(Stream, WithoutSharedBuffersEveryCallIsFalseAndNothingIsRecorded) {
    start(false);
    EXPECT_FALSE(ask("island", 0, true));
    EXPECT_FALSE(stream->request("island", std::nullopt, 0, 0, 0, 0, 0, false));
    EXPECT_FALSE(ask("settings", 60, false));
    EXPECT_EQ(stream->entry("island"), std::nullopt);
    EXPECT_EQ(stream->threads_running(), 0u);
    EXPECT_EQ(port.probes, 1);  // asked once a run
    EXPECT_TRUE(card.fresh_grabs().empty());
}

TEST_F(Stream, AStopOfAWindowThatNeverStreamedIsAStoppedEntry) {
    start();
    EXPECT_TRUE(stream->request("island", std::nullopt, 0, 0, 0, 0, 0, false));
    auto e = stream->entry("island");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->state, StreamState::stopped);
    EXPECT_FALSE(e->thread_alive);
    EXPECT_EQ(stream->threads_running(), 0u);
}

TEST_F(Stream, FramesCarryThePageRectangleAndAStopEndsTheThread) {
    start();
    card.changing = true;
    ASSERT_TRUE(stream->request("island", ScreenRect{113, 0, 3, 2}, 10.2, 0, 2.4, 1.6, 0, false));
    ASSERT_TRUE(port.wait_posted(1));
    {
        std::lock_guard lock(port.mutex);
        const StreamFrame& f = port.held.front();
        EXPECT_EQ(f.bytes.size(), kGlassHeader + 3 * 2 * 4);
        EXPECT_EQ(f.bytes[16], kCardPixels);
        EXPECT_EQ(f.additional_data, R"({"liquid":1,"x":10.2,"y":0,"w":2.4,"h":1.6})");
    }
    EXPECT_TRUE(stream->request("island", std::nullopt, 0, 0, 0, 0, 0, false));
    EXPECT_TRUE(eventually([&] { return stream->threads_running() == 0; }));
    EXPECT_FALSE(stream->entry("island")->thread_alive);
}

TEST_F(Stream, AStopAndANewRequestLeaveExactlyOneThread) {
    start();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(ask("island", 60, false));
        ASSERT_TRUE(stream->request("island", std::nullopt, 0, 0, 0, 0, 0, false));
    }
    ASSERT_TRUE(ask("island", 60, false));
    ASSERT_TRUE(eventually([&] { return stream->threads_running() == 1; }));
    EXPECT_TRUE(stream->entry("island")->thread_alive);
    ASSERT_TRUE(ask("settings", 60, false));  // each window its own
    EXPECT_TRUE(eventually([&] { return stream->threads_running() == 2; }));
}

TEST_F(Stream, AFreshRequestIsServedBeforeTheInterval) {
    start();
    card.changing = true;
    ASSERT_TRUE(ask("island", 1, false));  // one frame a second
    ASSERT_TRUE(port.wait_posted(1));
    const auto first = Clock::now();
    card.changing = false;
    port.release_one();
    ASSERT_TRUE(ask("island", 1, true));
    ASSERT_TRUE(port.wait_posted(2));
    EXPECT_LT(Clock::now() - first, 900ms);
    auto grabs = card.fresh_grabs();
    EXPECT_EQ(std::count(grabs.begin(), grabs.end(), true), 1);
}

TEST_F(Stream, AThreadWaitingOnTheFrameSignalWakesForARequest) {
    start();
    ASSERT_TRUE(ask("island", 240, false));
    // Nothing new from the card: the thread waits on the frame signal.
    ASSERT_TRUE(eventually([&] { return !card.fresh_grabs().empty(); }));
    EXPECT_EQ(grab.way(), "card");
    const int woken = card.woken_waits;
    ASSERT_TRUE(ask("island", 240, false, 12));
    EXPECT_TRUE(eventually([&] { return card.woken_waits > woken; }));
}

TEST_F(Stream, AFreshThenAPlainRequestGiveOneFreshPicture) {
    start();
    card.changing = true;
    ASSERT_TRUE(ask("island", 240, false));
    ASSERT_TRUE(port.wait_posted(2));  // two in flight: the thread waits for the page
    ASSERT_TRUE(ask("island", 240, true));
    ASSERT_TRUE(ask("island", 240, false, 11));
    EXPECT_EQ(stream->entry("island")->state, StreamState::fresh);
    card.changing = false;
    port.release_one();
    ASSERT_TRUE(port.wait_posted(3));
    auto grabs = card.fresh_grabs();
    EXPECT_EQ(std::count(grabs.begin(), grabs.end(), true), 1);
    EXPECT_EQ(stream->entry("island")->state, StreamState::streaming);
}

TEST_F(Stream, NeverMoreThanTwoFramesInFlightAndDroppedFramesLetGo) {
    start();
    card.changing = true;
    ASSERT_TRUE(ask("island", 240, false));
    for (int n = 2; n <= 12; ++n) {
        ASSERT_TRUE(port.wait_posted(n));
        port.release_one();
    }
    {
        std::lock_guard lock(port.mutex);
        EXPECT_LE(port.held.size(), 2u);
        EXPECT_EQ(port.most_in_flight, 2u);  // the frame being handed over counts
        port.drop = true;  // the window is gone: the shell drops what it is handed
        port.held.clear();
    }
    const int posted = port.posted;
    // Were the dropped frames still counted, the stream would stop after two.
    EXPECT_TRUE(port.wait_posted(posted + 10));
}

TEST_F(Stream, AnUnlockForcesAFreshPicture) {
    start();
    ASSERT_TRUE(ask("island", 60, false));
    ASSERT_TRUE(eventually([&] { return !card.fresh_grabs().empty(); }));
    card.restarts = 1;
    card.wake_capture_waiters();
    ASSERT_TRUE(port.wait_posted(1));  // nothing changed, yet a picture comes
    auto grabs = card.fresh_grabs();
    EXPECT_EQ(std::count(grabs.begin(), grabs.end(), true), 1);
}

TEST_F(Stream, AThreadThatCannotStartIsTriedAgainByTheNextRequest) {
    start();
    core::fail_thread_starts_for_test(
        std::make_error_code(std::errc::resource_unavailable_try_again));
    EXPECT_TRUE(ask("island", 60, false));
    EXPECT_FALSE(stream->entry("island")->thread_alive);
    EXPECT_EQ(stream->threads_running(), 0u);
    core::fail_thread_starts_for_test({});
    card.changing = true;
    EXPECT_TRUE(ask("island", 60, false));
    EXPECT_TRUE(port.wait_posted(1));
}

TEST(PostStreamFrame, TheFramesShareEndsWhenThePageHasItOrItIsDroppedAndFailuresAreLogged) {
    // How the shell takes the frame, and what it later says of it.
    enum class Taken { refuses, serves, drops, forgets };
    struct Case {
        Taken shell;
        const char* logged;  // nothing: no line
    } cases[] = {
        {Taken::refuses, "liquid glass: posting a picture failed (the page is gone)"},
        {Taken::serves, nullptr},
        {Taken::drops, "liquid glass: posting a picture failed (not fetched)"},
        {Taken::forgets, nullptr},
    };
    for (const Case& c : cases) {
        auto flight = std::make_shared<InFlight>();
        flight->count = 1;
        std::vector<std::string> lines;
        StreamFrame frame{std::vector<std::uint8_t>(24, 7), R"({"liquid":1})",
                          std::shared_ptr<void>(nullptr, [flight](void*) { flight->count -= 1; })};
        std::size_t got = 0;
        FrameServed kept;
        post_stream_frame(
            std::move(frame),
            [&](std::vector<std::uint8_t>&& bytes, const std::string& data,
                FrameServed served) -> std::expected<void, std::string> {
                got = bytes.size();
                EXPECT_EQ(data, R"({"liquid":1})");
                if (c.shell == Taken::refuses)
                    return std::unexpected(std::string("the page is gone"));
                kept = std::move(served);
                return {};
            },
            [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_EQ(got, 24u);
        // Posted but not fetched yet: the frame is still in flight.
        EXPECT_EQ(flight->count, c.shell == Taken::refuses ? 0u : 1u) << int(c.shell);
        if (c.shell == Taken::serves) kept({});
        if (c.shell == Taken::drops) kept(std::unexpected(std::string("not fetched")));
        kept = nullptr;
        EXPECT_EQ(flight->count, 0u) << int(c.shell);
        EXPECT_EQ(lines, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
            << int(c.shell);
    }
}

TEST_F(Stream, TheRowTakesTheCallersRectangleInScreenPixels) {
    start();
    shell::HeadlessShell shell;
    shell.start();
    shell::WindowSpec spec = shell::page_window("island", "index.html");
    spec.x = 30, spec.y = 20;
    auto made = shell.call([&] { return shell.create_window(spec); });
    ASSERT_TRUE(made) << made.error();
    auto rows = stream_command_rows(*stream, shell);
    ASSERT_EQ(rows.size(), 1u);
    auto call = [&](std::string label, core::Json args) {
        std::promise<core::Reply> done;
        core::Invocation inv;
        inv.command = "liquid_stream";
        inv.window_label = std::move(label);
        inv.args = std::move(args);
        rows[0].handler(inv, [&](core::Reply r) { done.set_value(std::move(r)); });
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
        return f.get();
    };
    auto r =
        call("island", {{"x", 1.4}, {"y", 2}, {"w", 0}, {"h", 3}, {"fps", 500}, {"fresh", true}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, true);
    auto e = stream->entry("island");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rect, (ScreenRect{31, 22, 1, 3}));
    EXPECT_EQ(e->page_x, 1.4);
    EXPECT_EQ(e->fps, 240u);

    auto stop = call("island", {{"x", nullptr}});
    ASSERT_TRUE(stop) << stop.error();
    EXPECT_EQ(*stop, true);
    EXPECT_EQ(stream->entry("island")->state, StreamState::stopped);

    auto gone =
        call("nowhere", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"fps", 0}, {"fresh", false}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "shell: no window labelled nowhere");
    EXPECT_EQ(stream->entry("nowhere"), std::nullopt);
    auto bad =
        call("island", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"fps", -1}, {"fresh", false}});
    EXPECT_FALSE(bad);
    shell.exit(0);
}

}  // namespace
}  // namespace tovel::liquid
