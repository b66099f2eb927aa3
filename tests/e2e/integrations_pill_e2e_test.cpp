// The island half of a developer-service announcement in the real tovel under
// X: the Vercel token in a real keyring, a loopback Vercel whose newest
// deployment turns ready, and a sound server of the test's own. Once the
// poll announces it, the opened island's Vercel pill carries the green
// "finished" badge and the "finish" sound reaches the speakers; the badge
// stays for 60 s and is gone after.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/secrets.h"
#include "e2e/program.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "support/keyring_session.h"
#include "support/loopback_server.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

// After the rest: Xlib's macros (None, Bool) would spoil the other headers.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace tovel {
namespace {

using namespace e2e;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

core::Json fixture(const std::string& name) {
    auto all =
        core::parse_json(test::read_file(fs::path(TOVEL_API_FIXTURES) / "vercel-deployments.json"));
    return all ? (*all)[name] : core::Json();
}

std::vector<core::Json> vercel_entries(World& w) {
    std::vector<core::Json> out;
    for (const auto& e : w.events())
        if (e["event"] == "integration" && e["payload"].value("id", "") == "integration_vercel")
            out.push_back(e);
    return out;
}

// What the sound server's speakers play, recorded from their monitor as 16 kHz mono samples.
class Speakers {
  public:
    explicit Speakers(const fs::path& dir) : file_(dir / "speakers.raw") {
        auto out = platform::process::OutputFile::create(file_);
        if (!out) return;
        platform::process::Spec spec;
        spec.program = "/usr/bin/parec";
        spec.args = {"-d",           "out.monitor",      "--raw", "--format=s16le", "--rate=16000",
                     "--channels=1", "--latency-msec=20"};
        if (auto child = platform::process::spawn_to_file(spec, *out))
            recorder_.emplace(std::move(*child));
    }
    bool recording() const { return recorder_.has_value(); }
    size_t count() const { return fs::exists(file_) ? fs::file_size(file_) / 2 : 0; }
    // Samples louder than the faintest hiss from sample `from` on.
    size_t loud_since(size_t from) const {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from * 2));
        size_t loud = 0;
        std::int16_t s;
        while (in.read(reinterpret_cast<char*>(&s), 2)) loud += std::abs(s) > 64;
        return loud;
    }

  private:
    fs::path file_;
    std::optional<platform::process::Child> recorder_;
};

// The root window's pixels of the badge's green (#22C55E) in a rectangle.
int green_pixels(int x, int y, int w, int h) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    int found = 0;
    if (XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap)) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const unsigned long p = XGetPixel(img, i, j);
                const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                found +=
                    std::abs(r - 0x22) <= 6 && std::abs(g - 0xC5) <= 6 && std::abs(b - 0x5E) <= 6;
            }
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return found;
}

// Where the opened island shows its pills: the top right of the only screen.
struct Area {
    int x, y, w, h;
};
constexpr Area kPills{1300, 0, 620, 80};

bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The island is open: its card's pale panel shows at the screen's top.
bool opened() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool open = false;
    if (XImage* img = XGetImage(d, DefaultRootWindow(d), 1200, 40, 1, 1, AllPlanes, ZPixmap)) {
        const unsigned long p = XGetPixel(img, 0, 0);
        open = ((p >> 16) & 0xff) > 200;  // the island's orange or its card, not the grey desktop
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return open;
}

TEST(IntegrationPillOnTheIsland, ANewReadyDeploymentShowsTheFinishedBadgeWithItsSoundFor60Seconds) {
    if (const char* d = std::getenv("DISPLAY"); !d || !*d) GTEST_SKIP() << "no display";
    test::KeyringSession keyring;
    World w;
    const fs::path sound_dir = w.local_root().parent_path() / "sound";
    fs::create_directories(sound_dir);
    test::SoundServer sound(sound_dir);
    ASSERT_TRUE(sound.ok()) << sound.log();
    test::ScopedEnv speakers_at("PULSE_SERVER", sound.address());
    Speakers speakers(sound_dir);
    ASSERT_TRUE(speakers.recording());

    test::LoopbackServer vercel;
    std::atomic<bool> ready{false};
    vercel.route("GET", "/v6/deployments", [&](const test::HttpRequest&) {
        return test::HttpAnswer::json(200, fixture(ready ? "ready" : "building"));
    });
    test::ScopedEnv hosts("TOVEL_TEST_INTEGRATIONS_URL", vercel.base());
    test::ScopedEnv no_greeting("TOVEL_TEST_SKIP_GREETING", "1");
    settings::Settings s = settings::default_settings();
    s.activeIntegrations = {"integration_vercel"};  // the only pill beside Claude Code's
    test::write_file(w.data_dir() / "settings.json", settings::settings_file_text(s));
    ASSERT_TRUE(keyring.secret_tool({"store", "--label=vercel-token", "service",
                                     std::string(secrets::kService), "username", "vercel-token"},
                                    "vt_e2e"));
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    // The first poll, 5 s after the start, lists the finished ones silently.
    ASSERT_TRUE(wait_for([&] { return !vercel_entries(w).empty(); }, 40s));
    ASSERT_TRUE(vercel_entries(w)[0]["payload"]["event"].is_null());

    // The island opened by a click on its compact form at the screen's top
    // right: Claude Code's card and the Vercel pill beside it, no badge yet.
    auto badge = [] { return green_pixels(kPills.x, kPills.y, kPills.w, kPills.h); };
    ASSERT_TRUE(sh("xdotool mousemove 1872 22"));
    ASSERT_TRUE(wait_for(
        [&] {
            sh("xdotool click 1");
            return wait_for(opened, 2s);
        },
        20s));
    EXPECT_EQ(badge(), 0);

    // Ready now: the next tick (30 s later) announces it; the badge and the sound come.
    const size_t quiet = speakers.count();
    ready = true;
    const size_t before = vercel_entries(w).size();
    ASSERT_TRUE(wait_for([&] { return vercel_entries(w).size() > before; }, 45s));
    const auto announced = Clock::now();
    ASSERT_EQ(vercel_entries(w).back()["payload"]["event"],
              (core::Json{{"success", true}, {"label", "shop"}, {"detail", nullptr}}));
    EXPECT_TRUE(wait_for([&] { return badge() > 20; }, 10s)) << badge();
    // A tenth of a second of sound at least, at 16 kHz.
    EXPECT_TRUE(wait_for([&] { return speakers.loud_since(quiet) > 1600; }, 10s))
        << speakers.loud_since(quiet);

    // It stays for 60 s: still there 55 s after the announcement, gone by 75 s.
    bool stayed = true;
    while (Clock::now() < announced + 55s && stayed) {
        stayed = badge() > 20;
        std::this_thread::sleep_for(500ms);  // a look every half second until then
    }
    EXPECT_TRUE(stayed)
        << "gone after "
        << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - announced).count()
        << " s";
    EXPECT_TRUE(wait_for(
        [&] { return badge() == 0; },
        std::chrono::duration_cast<std::chrono::milliseconds>(announced + 75s - Clock::now())));
    EXPECT_GE(Clock::now() - announced, 55s);
    EXPECT_EQ(w.quit(), 0);
    EXPECT_TRUE(w.sanitizer_reports().empty()) << testing::PrintToString(w.sanitizer_reports());
}

}  // namespace
}  // namespace tovel
