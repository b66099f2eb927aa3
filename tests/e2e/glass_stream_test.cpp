// The capture stream into a WebKitGTK page on a display of its own (Xvfb with
// openbox and xcompmgr): the test page asks liquid_stream for a region, a test
// pattern window moves through it, and the page's chrome.webview receives a
// GlassFrame with the region's header and additional data after each move and
// nothing while the pattern rests; a stop ends the stream's thread. Then many
// frames through the same port, one at a time: after each release neither the
// shell nor the page holds a frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "glass/liquid.h"
#include "glass/liquid_dup.h"
#include "glass/liquid_stream.h"
#include "island/assets.h"
#include "island/config.h"
#include "island/webview.h"
#include "platform/capture.h"
#include "platform/card_capture.h"
#include "platform/x11/testing.h"
#include "shell/gtk/gtk_test_support.h"
#include "support/temp_env.h"

namespace tovel::island {
const AssetTable& test_build_assets();
}

namespace tovel::liquid {
namespace {

using namespace std::chrono_literals;
using platform::test::eventually;
using shell::test::RunningGtk;

bool compositing(Display* d) {
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

// A window of one colour, above everything, that the test moves.
struct Pattern {
    Display* d;
    Window w;
    Pattern(Display* display, int x, int y) : d(display) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 40, 30, 0, 0, 0xd02040);
        XChangeWindowAttributes(d, w, CWOverrideRedirect, &a);
        XMapRaised(d, w);
        XSync(d, False);
    }
    ~Pattern() {
        XDestroyWindow(d, w);
        XSync(d, False);
    }
    void move(int x, int y) {
        XMoveWindow(d, w, x, y);
        XSync(d, False);
    }
};

// Runs the command rows' tasks off the main thread, as the runtime does.
class Tasks {
  public:
    ~Tasks() {
        for (auto& t : threads_) t.join();
    }
    void run(std::function<void()> f) {
        std::lock_guard lock(m_);
        threads_.emplace_back(std::move(f));
    }

  private:
    std::mutex m_;
    std::deque<std::thread> threads_;
};

// What the page's receiver has recorded so far.
constexpr const char* kFrames = "return window.__frames.length;";

class GlassStream : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
        ASSERT_NE(probe.display(), nullptr);
        ASSERT_TRUE(eventually([&] { return compositing(probe.display()); }))
            << "no compositing manager";
        screen = platform::system_capture();
        source = platform::system_card_source({}, *screen);
        card = std::make_unique<CardSession>(CardSessionParts{*source, [] { return false; }, {}});
        grab = std::make_unique<FrameGrab>(FrameGrabParts{*screen, *card, {}});
        context.emplace(island::build_app_context(island::test_build_assets()));
        gtk = std::make_unique<RunningGtk>(context->page_server());
        ASSERT_EQ(gtk->error, "");
        stream = std::make_unique<CaptureStream>(
            StreamParts{*grab,
                        *card,
                        shell_stream_port(*gtk->shell, [this](std::string_view l) { log(l); }),
                        {},
                        {}});
        rows = stream_command_rows(*stream, *gtk->shell);
        gtk->shell->set_dispatcher([this](core::Invocation inv, core::Responder answer) {
            if (inv.command != "liquid_stream") return answer(core::Json());
            tasks.run([this, inv = std::move(inv), answer = std::move(answer)] {
                rows[0].handler(inv, answer);
            });
        });
        auto spec = island::window_builder("island", "test-page.html");
        spec.x = 0, spec.y = 0, spec.width = 300, spec.height = 200;
        ASSERT_TRUE(gtk->call([&] { return gtk->shell->create_window(spec); }));
        ASSERT_TRUE(gtk->wait_loads("island", 1));
        // The receiver records each frame's header and data and releases it at once.
        // A load is reported finished before the page's module scripts have run.
        auto ready = script(R"(
            if (document.readyState !== "complete")
              await new Promise((loaded) => addEventListener("load", loaded, { once: true }));
            const wv = window.engine.install_webview(window);
            window.__frames = [];
            wv.addEventListener("sharedbufferreceived", (e) => {
              const b = e.getBuffer(), v = new DataView(b);
              // A pixel as R, G, B, A, whichever order the frame's flags say.
              const px = (x, y) => {
                const p = Array.from(new Uint8Array(b, 20 + (y * v.getUint32(0, true) + x) * 4, 4));
                return v.getUint32(16, true) & 1 ? [p[2], p[1], p[0], p[3]] : p;
              };
              const f = { size: b.byteLength, w: v.getUint32(0, true), h: v.getUint32(4, true),
                          x: v.getInt32(8, true), y: v.getInt32(12, true), flags: v.getUint32(16, true),
                          data: e.additionalData, at: window.__at ? px(window.__at[0], window.__at[1]) : null };
              wv.releaseBuffer(b);
              f.held = wv.held;
              window.__frames.push(f);
            });
            return true;)");
        ASSERT_EQ(ready, true);
    }
    void TearDown() override {
        stream.reset();
        gtk.reset();
        grab.reset();
        card.reset();
    }
    core::Json script(const std::string& body) {
        auto r = gtk->script("island", body);
        EXPECT_TRUE(r) << r.error();
        return r ? core::Json::parse(*r) : core::Json();
    }
    std::size_t frames() { return script(kFrames).get<std::size_t>(); }
    void log(std::string_view line) {
        std::lock_guard lock(log_mutex);
        logged.emplace_back(line);
    }

    test::TempEnv env;
    platform::test::XProbe probe;
    std::unique_ptr<platform::ScreenCapture> screen;
    std::unique_ptr<platform::CardSource> source;
    std::unique_ptr<CardSession> card;
    std::unique_ptr<FrameGrab> grab;
    std::optional<island::AppContext> context;
    std::unique_ptr<RunningGtk> gtk;
    std::unique_ptr<CaptureStream> stream;
    std::vector<core::CommandSpec> rows;
    Tasks tasks;
    std::mutex log_mutex;
    std::vector<std::string> logged;
};

TEST_F(GlassStream, FramesComeWhileThePatternMovesAndNoneWhileItRests) {
    // The region in the page's CSS pixels, to the right of its window.
    ASSERT_EQ(script("return await window.engine.NativeApi.liquidStream({ x: 400.5, y: 100, w: "
                     "200, h: 150 }, 0, true);"),
              true);
    // The fresh first picture tells where the region lies on the screen.
    ASSERT_TRUE(eventually([&] { return frames() >= 1; }, 10s));
    const core::Json first = script("return window.__frames[0];");
    const int rx = first["x"], ry = first["y"];
    const std::uint32_t rw = first["w"], rh = first["h"];
    EXPECT_GE(rw, 200u);
    EXPECT_GE(rh, 150u);
    EXPECT_EQ(first["size"], 20 + rw * rh * 4);
    EXPECT_EQ(first["data"],
              (core::Json{{"liquid", 1}, {"x", 400.5}, {"y", 100}, {"w", 200}, {"h", 150}}));

    // Each move brings a frame showing the pattern where it went.
    Pattern pattern(probe.display(), rx + 10, ry + 10);
    for (int step = 0; step < 8; ++step) {
        const int px = 10 + step * 15, py = 10 + step * 10;
        const std::size_t before = frames();
        script("window.__at = [" + std::to_string(px + 20) + ", " + std::to_string(py + 15) +
               "]; return true;");
        pattern.move(rx + px, ry + py);
        ASSERT_TRUE(eventually(
            [&] {
                const core::Json last =
                    script("return window.__frames[window.__frames.length - 1];");
                return frames() > before && last["at"] == core::Json{0xd0, 0x20, 0x40, 0xff};
            },
            10s))
            << "step " << step;
    }
    const core::Json all = script("return window.__frames;");
    // The first picture of a session is read directly; then the card path's, B, G, R, A.
    EXPECT_EQ(all.back()["flags"], 1);
    for (const core::Json& f : all) {
        EXPECT_EQ(f["x"], rx);
        EXPECT_EQ(f["y"], ry);
        EXPECT_EQ(f["data"], first["data"]);
        EXPECT_EQ(f["held"], 0);
    }

    // At rest: once the last move's frames are in (300 ms without one), nothing more comes.
    std::size_t settled = frames();
    auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually(
        [&] {
            if (const std::size_t n = frames(); n != settled)
                settled = n, changed = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - changed >= 300ms;
        },
        10s));
    EXPECT_FALSE(eventually([&] { return frames() > settled; }, 1500ms));

    // A stop ends the window's thread.
    ASSERT_EQ(script("return await window.engine.NativeApi.liquidStream(null, 0, false);"), true);
    EXPECT_TRUE(eventually([&] { return stream->threads_running() == 0; }, 5s));
    EXPECT_EQ(stream->entry("island")->state, StreamState::stopped);
    EXPECT_EQ(stream->entry("island")->in_flight, 0u);
    std::lock_guard lock(log_mutex);
    EXPECT_EQ(logged, std::vector<std::string>{});
}

TEST_F(GlassStream, AfterEachReleaseNoFrameIsHeld) {
    ASSERT_TRUE(stream->shared_buffers_supported("island"));
    StreamPort port = shell_stream_port(*gtk->shell, [this](std::string_view l) { log(l); });
    // Shaped like the island's 932 x 400 picture at a quarter of its side.
    const std::uint32_t w = 233, h = 100;
    std::vector<std::uint8_t> bytes(20 + std::size_t{w} * h * 4, 0x55);
    std::memcpy(bytes.data(), &w, 4);
    std::memcpy(bytes.data() + 4, &h, 4);
    const int count = 1000;
    for (int i = 0; i < count; ++i) {
        auto flight = std::make_shared<InFlight>();
        flight->count = 1;
        StreamFrame frame{bytes, stream_additional_data(i, 0, w, h),
                          std::shared_ptr<void>(nullptr, [flight](void*) {
                              {
                                  std::lock_guard lock(flight->mutex);
                                  flight->count = 0;
                              }
                              flight->fell.notify_all();
                          })};
        ASSERT_TRUE(port.post("island", std::move(frame)));
        // The posting ends once the page has the bytes; the shell keeps none of them then.
        std::unique_lock lock(flight->mutex);
        ASSERT_TRUE(flight->fell.wait_for(lock, 10s, [&] { return flight->count == 0; }))
            << "frame " << i;
        lock.unlock();
        ASSERT_EQ(gtk->call([&] { return gtk->shell->held_shared_buffers("island"); }), 0u)
            << "frame " << i;
    }
    ASSERT_TRUE(eventually([&] { return frames() == count; }, 20s)) << frames();
    const core::Json summary = script(R"(
        return { held: window.__frames.filter((f) => f.held !== 0).length,
                 order: window.__frames.every((f, i) => f.data.x === i),
                 sizes: window.__frames.every((f) => f.size === 20 + 233 * 100 * 4) };)");
    EXPECT_EQ(summary, (core::Json{{"held", 0}, {"order", true}, {"sizes", true}}));
    std::lock_guard lock(log_mutex);
    EXPECT_EQ(logged, std::vector<std::string>{});
}

}  // namespace
}  // namespace tovel::liquid

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
