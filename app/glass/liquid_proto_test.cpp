#include "glass/liquid_proto.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "core/text.h"
#include "glass/liquid_shot.h"
#include "island/glass.h"
#include "platform/fake/backdrop.h"
#include "platform/fake/capture.h"
#include "platform/fake/desktop.h"
#include "platform/fake/input.h"
#include "platform/fake/top_windows.h"
#include "shell/headless/headless_shell.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::liquid {
namespace {

using namespace std::chrono_literals;
using platform::WDA_EXCLUDEFROMCAPTURE;
using platform::WDA_NONE;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(DevCapture, BoxDownscaleAndItsHeader) {
    platform::Frame big{1920, 1080, std::vector<std::uint8_t>(1920u * 1080 * 4, 9)};
    auto third = dev_capture_image(big, 3);
    EXPECT_EQ(third.size(), 921'608u);
    EXPECT_EQ(le32(third, 0), 640u);
    EXPECT_EQ(le32(third, 4), 360u);
    for (std::uint32_t scale : {0u, 1u})
        EXPECT_EQ(dev_capture_image(big, scale).size(), 8 + 1920u * 1080 * 4);

    // 5 × 2 at scale 2: one row of two blocks, the fifth column left out;
    // each byte the integer mean of its block.
    platform::Frame small{5, 2, {}};
    for (int i = 0; i < 5 * 2; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        small.rgba.insert(small.rgba.end(), {v, static_cast<std::uint8_t>(v * 10), 255,
                                             static_cast<std::uint8_t>(i % 2)});
    }
    auto two = dev_capture_image(small, 2);
    // Block 0 holds pixels 0, 1, 5, 6; block 1 pixels 2, 3, 7, 8.
    EXPECT_EQ(two, (std::vector<std::uint8_t>{2, 0, 0, 0, 1, 0, 0, 0,  //
                                              3, 30, 255, 0, 5, 50, 255, 0}));
    // Smaller than the block: a zero dimension and no pixels.
    auto none = dev_capture_image(small, 3);
    EXPECT_EQ(none, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DevCapture, WordsAndTheCompactStrip) {
    EXPECT_EQ(affinity_word(WDA_NONE), "in captures");
    EXPECT_EQ(affinity_word(WDA_EXCLUDEFROMCAPTURE), "out of captures");
    EXPECT_EQ(affinity_word(1), "other");
    shell::Monitor m{"", 0, 0, 2560, 1440, 0, 0, 2560, 1400, 1.5, true};
    EXPECT_EQ(proto_place(m, true), (Place{2020, 0, 540, 1440}));
    EXPECT_EQ(proto_place(m, false), (Place{0, 0, 2560, 1440}));
    m.x = -1920, m.width = 1920, m.scale = 1.25;  // 450 px
    EXPECT_EQ(proto_place(m, true), (Place{-450, 0, 450, 1440}));
}

// A card path whose replies the test lists; the last one repeats.
class ScriptedCard : public CardCapture {
  public:
    explicit ScriptedCard(std::vector<CardReply> replies) : replies_(std::move(replies)) {}
    CardReply capture_card_frame(std::string_view, std::int32_t x, std::int32_t y, std::uint32_t w,
                                 std::uint32_t h, bool fresh) override {
        asked.push_back({x, y, w, h, fresh});
        return replies_.at(std::min(asked.size() - 1, replies_.size() - 1));
    }
    std::uint64_t frames_taken() const override { return 0; }
    void end_rest() override { ++rests_ended; }
    struct Ask {
        std::int32_t x, y;
        std::uint32_t w, h;
        bool fresh;
    };
    std::vector<Ask> asked;
    int rests_ended = 0;

  private:
    std::vector<CardReply> replies_;
};

struct Probes : testing::Test {
    test::TempEnv env;
    shell::HeadlessShell shell;
    platform::fake::FakeBackdrops backdrops;
    island::Glass glass{backdrops};
    platform::fake::FakeInput input;
    platform::fake::FakeDesktop desktop;
    platform::fake::FakeTopWindows windows;
    platform::fake::FakeCapture screen{{0, 0, 4480, 1440}};
    std::atomic<bool> under_way{false}, assistant{false};
    CaptureFlags flags{.screenshot_under_way = under_way, .assistant_capture_hidden = assistant};
    ScriptedCard card{{std::unexpected(std::string("no card capture session"))}};
    std::unique_ptr<ScreenshotWatch> shots;
    std::shared_ptr<ProbeParts> parts;
    std::vector<core::CommandSpec> rows;
    bool page_there = true;
    std::vector<std::chrono::milliseconds> naps;
    std::function<void(std::chrono::milliseconds)> on_nap;
    std::atomic<long long> virtual_ms{0};
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool gate_open = true;
    void gate(bool open) {
        std::lock_guard lock(gate_mutex);
        gate_open = open;
        gate_cv.notify_all();
    }

    void SetUp() override {
        shell.start();
        std::vector<shell::Monitor> monitors(2);
        monitors[0] = {"", 0, 0, 1920, 1080, 0, 0, 1920, 1040, 1, true};
        monitors[1] = {"", 1920, 0, 2560, 1440, 1920, 0, 2560, 1400, 1.5, false};
        shell.set_monitors(monitors);
        ShotParts sp{shell, glass, backdrops, input, desktop, windows, flags};
        // Virtual time for the end watcher, held while the gate is shut.
        sp.wait_clock.now = [this] {
            return std::chrono::steady_clock::time_point{} +
                   std::chrono::milliseconds(virtual_ms.load());
        };
        sp.wait_clock.sleep = [this](std::chrono::milliseconds d) {
            std::unique_lock lock(gate_mutex);
            gate_cv.wait_for(lock, 10s, [&] { return gate_open; });
            virtual_ms += d.count();
        };
        shots = std::make_unique<ScreenshotWatch>(std::move(sp));
        parts = std::make_shared<ProbeParts>(ProbeParts{
            shell, screen, card, *shots, backdrops, glass, [](std::function<void()> f) { f(); },
            [this](std::string_view page) { return page_there && page == kProtoPage; },
            [this](std::chrono::milliseconds d) {
                naps.push_back(d);
                if (on_nap) on_nap(d);
            }});
        rows = probe_command_rows(parts);
    }
    void TearDown() override {
        gate(true);
        rows.clear();
        parts.reset();
        shots.reset();
        shell.call([] {});  // nothing posted is left for the main thread
        shell.exit(0);
    }
    core::Reply run(const std::string& command, core::Json args = core::Json::object(),
                    std::string label = "island") {
        for (const auto& row : rows) {
            if (row.name != command) continue;
            auto answered = std::make_shared<std::promise<core::Reply>>();
            auto inv = test::call(command, std::move(args));
            inv.window_label = std::move(label);
            row.handler(inv, [answered](core::Reply r) { answered->set_value(std::move(r)); });
            auto f = answered->get_future();
            if (f.wait_for(10s) != std::future_status::ready)
                return std::unexpected(std::string("no answer"));
            auto reply = f.get();
            shell.call([] {});  // what the command left for the main thread has run
            return reply;
        }
        return std::unexpected("no row " + command);
    }
    platform::WindowHandle open_island(int x = 100, int y = 0) {
        shell.call([&] {
            auto spec = shell::page_window("island", "index.html");
            spec.x = x, spec.y = y, spec.width = 240, spec.height = 40;
            EXPECT_TRUE(shell.create_window(spec));
        });
        return shell.call([&] { return shell.window_info("island")->native_handle; });
    }
    std::optional<shell::WindowInfo> proto() {
        return shell.call([&] { return shell.window_info(kProtoLabel); });
    }
    bool proto_built() {
        for (int i = 0; i < 500; ++i) {
            if (flags.prototype_open.load() && proto() && proto()->visible) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(Probes, TheCaptureReadsTheMonitorOfThePrototypeOrTheIsland) {
    auto none = run("liquid_capture", {{"scale", 3}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), core::tr(kNoScreen));
    open_island();
    struct Case {
        core::Json args;
        std::size_t bytes;
        std::uint32_t w, h;
    } cases[] = {
        {{{"scale", 3}}, 921'608, 640, 360},
        {{{"scale", 0}}, 8 + 1920u * 1080 * 4, 1920, 1080},
        {core::Json::object(), 8 + 1920u * 1080 * 4, 1920, 1080},
        {{{"scale", nullptr}}, 8 + 1920u * 1080 * 4, 1920, 1080},
    };
    for (const Case& c : cases) {
        auto reply = run("liquid_capture", c.args);
        ASSERT_TRUE(reply && reply->is_binary()) << c.args.dump();
        const auto& bytes = reply->get_binary();
        ASSERT_EQ(bytes.size(), c.bytes);
        EXPECT_EQ(le32(bytes, 0), c.w);
        EXPECT_EQ(le32(bytes, 4), c.h);
    }
    for (core::Json bad : {core::Json(-1), core::Json(4294967296LL), core::Json("3")})
        EXPECT_FALSE(run("liquid_capture", {{"scale", bad}})) << bad.dump();
    screen.fail_grabs(1);
    auto failed = run("liquid_capture", core::Json::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), core::tr(platform::kScreenUnreadable));
    // The prototype window's monitor comes first.
    shell.call([&] {
        auto spec = shell::page_window(std::string(kProtoLabel), std::string(kProtoPage));
        spec.x = 2000, spec.y = 10;
        EXPECT_TRUE(shell.create_window(spec));
    });
    auto on_proto = run("liquid_capture", {{"scale", 4}});
    ASSERT_TRUE(on_proto && on_proto->is_binary());
    EXPECT_EQ(le32(on_proto->get_binary(), 0), 640u);
    EXPECT_EQ(le32(on_proto->get_binary(), 4), 360u);
}

TEST_F(Probes, TheDupProbeTriesTenTimesAndSaysWhatTheCardDid) {
    open_island(300, 20);
    card = ScriptedCard{{std::unexpected(std::string("device lost")),
                         std::unexpected(std::string("capture resting"))}};
    auto resting = run("liquid_dup_probe");
    ASSERT_TRUE(resting);
    EXPECT_EQ(*resting, "card failed: capture resting");
    EXPECT_EQ(card.rests_ended, 1);
    ASSERT_EQ(card.asked.size(), 10u);
    EXPECT_EQ(card.asked[0].x, 310);
    EXPECT_EQ(card.asked[0].y, 30);
    EXPECT_EQ(card.asked[0].w, 64u);
    EXPECT_TRUE(card.asked[0].fresh);
    EXPECT_EQ(naps, std::vector<std::chrono::milliseconds>(9, 50ms));

    naps.clear();
    card = ScriptedCard{{std::unexpected(std::string(kNoFrameYet)),
                         std::optional(std::vector<std::uint8_t>(36, 1))}};
    EXPECT_EQ(run("liquid_dup_probe"), core::Reply("card ok: 36 bytes"));
    EXPECT_EQ(naps.size(), 1u);
    card = ScriptedCard{{std::optional<std::vector<std::uint8_t>>()}};
    EXPECT_EQ(run("liquid_dup_probe"), core::Reply("card ok: same"));
}

TEST_F(Probes, TheShotProbeReadsTheIslandBeforeDuringAndAfter) {
    EXPECT_EQ(run("liquid_shot_probe"), core::Reply("no island"));
    open_island();
    shots->set_active(true);
    shell.call([] {});
    // The screenshot stays under way until the probe's second look is due.
    gate(false);
    on_nap = [&](std::chrono::milliseconds d) {
        if (d != 3500ms) return;
        gate(true);
        EXPECT_TRUE(shots->wait_screenshots(5s));
        shell.call([] {});
    };
    auto reply = run("liquid_shot_probe");
    ASSERT_TRUE(reply);
    EXPECT_EQ(naps, (std::vector<std::chrono::milliseconds>{300ms, 3500ms}));
    EXPECT_EQ(*reply,
              "before: out of captures; during the screenshot: in captures; after: out of captures")
        << reply->dump();
}

TEST_F(Probes, ThePrototypeWindowNeedsItsPageAndKeepsTheIslandOut) {
    const auto island = open_island();
    page_there = false;
    ASSERT_EQ(run("liquid_proto_open"), core::Reply(nullptr));
    EXPECT_FALSE(proto());
    EXPECT_EQ(test::log_lines(),
              (std::vector<std::string>{
                  "liquid prototype window failed: the page dev/liquid-preview.html is "
                  "not among the assets"}));
    page_there = true;
    ASSERT_EQ(run("liquid_proto_open"), core::Reply(nullptr));
    ASSERT_TRUE(proto_built());
    auto p = proto();
    EXPECT_EQ(std::tuple(p->x, p->y, p->width, p->height), std::tuple(0, 0, 1920, 1080));
    EXPECT_EQ(p->url, shell::page_url(kProtoPage));
    shell.call([] {});
    EXPECT_EQ(backdrops.display_affinity(island), WDA_EXCLUDEFROMCAPTURE);
    EXPECT_EQ(backdrops.display_affinity(p->native_handle), WDA_EXCLUDEFROMCAPTURE);
    // Opening again builds nothing.
    ASSERT_EQ(run("liquid_proto_open"), core::Reply(nullptr));
    EXPECT_EQ(shell.call([&] { return shell.window_labels().size(); }), 2u);

    ASSERT_EQ(run("liquid_proto_close"), core::Reply(nullptr));
    EXPECT_FALSE(proto());
    EXPECT_FALSE(flags.prototype_open.load());
    shell.call([] {});
    EXPECT_EQ(backdrops.display_affinity(island), WDA_NONE);
}

TEST_F(Probes, CompactIsAStripAlongTheRightEdge) {
    open_island(2100, 0);  // on the 150 % monitor 2560 wide
    ASSERT_EQ(run("liquid_proto_open"), core::Reply(nullptr));
    ASSERT_TRUE(proto_built());
    ASSERT_EQ(run("liquid_proto_compact", {{"on", true}}), core::Reply(nullptr));
    auto p = proto();
    EXPECT_EQ(std::tuple(p->x, p->y, p->width, p->height), std::tuple(1920 + 2020, 0, 540, 1440));
    ASSERT_EQ(run("liquid_proto_compact", {{"on", false}}), core::Reply(nullptr));
    p = proto();
    EXPECT_EQ(std::tuple(p->x, p->y, p->width, p->height), std::tuple(1920, 0, 2560, 1440));
    EXPECT_FALSE(run("liquid_proto_compact", core::Json::object()));
}

}  // namespace
}  // namespace tovel::liquid
