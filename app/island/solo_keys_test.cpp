#include "island/solo_keys.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "platform/fake/input.h"
#include "support/temp_env.h"

namespace tovel::island {
namespace {

using namespace std::chrono_literals;
using namespace tovel::platform;
using platform::fake::FakeInput;

// One event as the callback saw it, with the watch's virtual time then.
struct Got {
    std::string action;
    SoloEvent event;
    long at_ms;
    bool operator==(const Got&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << g.action << " " << static_cast<int>(g.event) << " @" << g.at_ms;
}

class Recorder {
  public:
    explicit Recorder(FakeInput& input) : input_(input) {}
    SoloCallback callback() {
        return [this](const std::string& action, SoloEvent event) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(mutex_);
            got_.push_back({action, event, static_cast<long>(input_.now().count())});
            threads_.emplace_back(name);
            cv_.notify_all();
        };
    }
    bool wait_count(size_t n, std::chrono::milliseconds deadline = 2s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, deadline, [&] { return got_.size() >= n; });
    }
    std::vector<Got> got() const {
        std::lock_guard lock(mutex_);
        return got_;
    }
    std::vector<std::string> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    FakeInput& input_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Got> got_;
    std::vector<std::string> threads_;
};

// One step of a script: a key, a mouse message or time passing.
struct Step {
    enum Kind { down, up, mouse, wait } kind;
    std::uint32_t code = 0;  // the virtual key, the mouse message or the milliseconds
    bool injected = false;
    std::uint32_t scan = 0;
    bool sys = false;
};
Step Down(std::uint32_t vk) { return {Step::down, vk}; }
Step Up(std::uint32_t vk) { return {Step::up, vk}; }
Step Wait(std::uint32_t ms) { return {Step::wait, ms}; }
Step Mouse(std::uint32_t message) { return {Step::mouse, message}; }
Step Injected(Step s) { s.injected = true; return s; }
Step Scan(Step s, std::uint32_t scan) { s.scan = scan; return s; }
Step Sys(Step s) { s.sys = true; return s; }

const SoloKeyList kList = {{VK_RSHIFT, "voiceCommand"}, {VK_RMENU, "openChat"}, {VK_LMENU, "pcTask"}};

struct Played {
    std::vector<Got> got;
    std::vector<KeyInput> sent;
    std::vector<std::string> threads;
};

// Plays the script on a fresh hook, moving the clock one millisecond at a time
// and waiting after each step for the events due by then, so each event's
// recorded time is the moment the hook sent it. The hook's end delivers
// whatever else was queued.
Played play(const std::vector<Step>& steps, const std::vector<Got>& expected, bool mouse = true) {
    FakeInput input;
    input.without_mouse(!mouse);
    Recorder recorder(input);
    {
        SoloHook hook(input);
        EXPECT_TRUE(hook.start(kList, recorder.callback()));
        long now = 0;
        bool on_time = true;  // once an event is missing, waiting for the later ones is pointless
        // Begin and Press come from the timers, Cancel and Release from keys and
        // buttons: after a tick only the timers' events of that moment are due.
        auto catch_up = [&](bool tick) {
            EXPECT_TRUE(input.settle());
            const auto due = std::ranges::count_if(expected, [&](const Got& g) {
                const bool timed = g.event == SoloEvent::Begin || g.event == SoloEvent::Press;
                return g.at_ms < now || (g.at_ms == now && (timed || !tick));
            });
            if (on_time) on_time = recorder.wait_count(static_cast<size_t>(due));
        };
        for (const Step& s : steps) {
            switch (s.kind) {
                case Step::down: input.key(s.code, false, s.injected, s.scan, s.sys); break;
                case Step::up: input.key(s.code, true, s.injected, s.scan, s.sys); break;
                case Step::mouse: input.mouse(s.code); break;
                case Step::wait:
                    for (std::uint32_t i = 0; i < s.code; ++i) {
                        input.advance(1ms);
                        ++now;
                        catch_up(true);
                    }
                    continue;
            }
            catch_up(false);
        }
    }
    return {recorder.got(), input.sent(), recorder.threads()};
}

constexpr auto B = SoloEvent::Begin, C = SoloEvent::Cancel, P = SoloEvent::Press, R = SoloEvent::Release;

TEST(SoloKeys, TapsHoldsAndCancelsGiveTheirEvents) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Got> want;
    } cases[] = {
        {"tapped within 100 ms", {Down(VK_RSHIFT), Wait(100), Up(VK_RSHIFT)}, {}},
        {"let go at 200 ms", {Down(VK_RSHIFT), Wait(200), Up(VK_RSHIFT)},
         {{"voiceCommand", B, 110}, {"voiceCommand", C, 200}}},
        {"held for one second",
         {Down(VK_RSHIFT), Wait(1000), Up(VK_RSHIFT)},
         {{"voiceCommand", B, 110}, {"voiceCommand", P, 300}, {"voiceCommand", R, 1000}}},
        {"typing after 300 ms does not cancel",
         {Down(VK_RSHIFT), Wait(400), Down('A'), Up('A'), Wait(100), Up(VK_RSHIFT)},
         {{"voiceCommand", B, 110}, {"voiceCommand", P, 300}, {"voiceCommand", R, 500}}},
        {"another key before 110 ms cancels without a word",
         {Down(VK_RSHIFT), Wait(50), Down('A'), Wait(500), Up(VK_RSHIFT)}, {}},
        {"another key at 150 ms", {Down(VK_RSHIFT), Wait(150), Down('A'), Wait(500), Up(VK_RSHIFT)},
         {{"voiceCommand", B, 110}, {"voiceCommand", C, 150}}},
        {"a mouse button at 200 ms", {Down(VK_RSHIFT), Wait(200), Mouse(WM_LBUTTONDOWN), Wait(500), Up(VK_RSHIFT)},
         {{"voiceCommand", B, 110}, {"voiceCommand", C, 200}}},
        {"the wheel at 200 ms", {Down(VK_RSHIFT), Wait(200), Mouse(WM_MOUSEHWHEEL), Wait(500), Up(VK_RSHIFT)},
         {{"voiceCommand", B, 110}, {"voiceCommand", C, 200}}},
        {"a mouse button after 300 ms", {Down(VK_RSHIFT), Wait(400), Mouse(WM_RBUTTONDOWN), Up(VK_RSHIFT)},
         {{"voiceCommand", B, 110}, {"voiceCommand", P, 300}, {"voiceCommand", R, 400}}},
        {"the key repeating its press", {Down(VK_RSHIFT), Wait(200), Down(VK_RSHIFT), Wait(200), Up(VK_RSHIFT)},
         {{"voiceCommand", B, 110}, {"voiceCommand", P, 300}, {"voiceCommand", R, 400}}},
        {"held while the left Ctrl is down",
         {Down(VK_LCONTROL), Down(VK_RSHIFT), Wait(1000), Up(VK_RSHIFT), Up(VK_LCONTROL)}, {}},
        {"a key of no binding", {Down(VK_LSHIFT), Wait(1000), Up(VK_LSHIFT)}, {}},
        {"AltGr's own left Ctrl neither blocks nor cancels",
         {Scan(Down(VK_LCONTROL), kAltGrControlScan), Down(VK_RMENU), Wait(150),
          Scan(Down(VK_LCONTROL), kAltGrControlScan), Wait(250), Up(VK_RMENU), Scan(Up(VK_LCONTROL), kAltGrControlScan)},
         {{"openChat", B, 110}, {"openChat", P, 300}, {"openChat", R, 400}}},
        {"injected presses never start, cancel or end one",
         {Injected(Down(VK_RSHIFT)), Wait(500), Injected(Up(VK_RSHIFT)), Down(VK_RSHIFT), Wait(150),
          Injected(Down('A')), Wait(200), Injected(Up(VK_RSHIFT)), Wait(100), Up(VK_RSHIFT)},
         {{"voiceCommand", B, 610}, {"voiceCommand", P, 800}, {"voiceCommand", R, 950}}},
        {"an Alt held in system key messages", {Sys(Down(VK_LMENU)), Wait(300), Sys(Up(VK_LMENU))},
         {{"pcTask", B, 110}, {"pcTask", P, 300}, {"pcTask", R, 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played run = play(c.steps, c.want);
        EXPECT_EQ(run.got, c.want);
        for (const std::string& t : run.threads) EXPECT_EQ(t, "tovel-solo-send");
    }
}

TEST(SoloKeys, AnAltHeldSendsTheUnassignedKeyPairAndItsReturnChangesNothing) {
    for (std::uint32_t alt : {VK_LMENU, VK_RMENU}) {
        const std::string action = alt == VK_LMENU ? "pcTask" : "openChat";
        const std::vector<Got> want = {{action, B, 110}, {action, P, 300}, {action, R, 500}};
        const Played run = play({Down(alt), Wait(500), Up(alt)}, want);
        EXPECT_EQ(run.got, want);
        ASSERT_EQ(run.sent.size(), 2u);
        EXPECT_EQ(run.sent[0].vk, VK_UNASSIGNED_E8);
        EXPECT_FALSE(run.sent[0].up);
        EXPECT_EQ(run.sent[1].vk, VK_UNASSIGNED_E8);
        EXPECT_TRUE(run.sent[1].up);
    }
    // Shift and Ctrl send nothing.
    EXPECT_TRUE(play({Down(VK_RSHIFT), Wait(400), Up(VK_RSHIFT)}, {}).sent.empty());
}

TEST(SoloKeys, WithoutAMouseWatchButtonsCancelNothing) {
    const Played run = play({Down(VK_RSHIFT), Wait(200), Mouse(WM_LBUTTONDOWN), Wait(200), Up(VK_RSHIFT)},
                         {{"voiceCommand", B, 110}, {"voiceCommand", P, 300}, {"voiceCommand", R, 400}},
                         /*mouse=*/false);
    EXPECT_EQ(run.got, (std::vector<Got>{{"voiceCommand", B, 110}, {"voiceCommand", P, 300}, {"voiceCommand", R, 400}}));
}

TEST(SoloKeys, StartingStoppingAndChangingTheList) {
    FakeInput input;
    Recorder recorder(input);
    SoloHook hook(input);
    // An empty list starts nothing.
    EXPECT_TRUE(hook.start({}, recorder.callback()));
    EXPECT_EQ(input.watches_made(), 0);
    EXPECT_FALSE(hook.running());

    ASSERT_TRUE(hook.start(kList, recorder.callback()));
    EXPECT_TRUE(hook.running());
    // A new list while it runs: no second watch, the next press reads it.
    ASSERT_TRUE(hook.start({{VK_RCONTROL, "dictate"}}, recorder.callback()));
    EXPECT_EQ(input.watches_made(), 1);
    input.key(VK_RSHIFT, false);
    input.advance(400ms);
    input.key(VK_RSHIFT, true);
    input.key(VK_RCONTROL, false);
    input.advance(400ms);
    input.key(VK_RCONTROL, true);
    ASSERT_TRUE(input.settle());
    ASSERT_TRUE(recorder.wait_count(3));

    // Stopping ends the watch; what it sent before is still delivered.
    EXPECT_TRUE(hook.start({}, recorder.callback()));
    EXPECT_FALSE(hook.running());
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (input.watch_alive() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_FALSE(input.watch_alive());
    std::vector<std::pair<std::string, SoloEvent>> got;
    for (const Got& g : recorder.got()) got.emplace_back(g.action, g.event);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, SoloEvent>>{{"dictate", B}, {"dictate", P}, {"dictate", R}}));

    // And it starts again.
    EXPECT_TRUE(hook.start(kList, recorder.callback()));
    EXPECT_EQ(input.watches_made(), 2);
}

TEST(SoloKeys, AKeyboardThatCannotBeWatchedFailsTheStart) {
    test::TempEnv env;
    FakeInput input;
    input.fail_watch("no keyboard");
    SoloHook hook(input);
    EXPECT_FALSE(hook.start(kList, {}));
    EXPECT_FALSE(hook.running());
    input.fail_watch(std::nullopt);
    EXPECT_TRUE(hook.start(kList, {}));
}

TEST(SoloKeys, AWatchThatReportsTooLateCountsAsFailed) {
    FakeInput input;
    input.delay_watch(kSoloReportBound + 500ms);
    SoloHook hook(input);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hook.start(kList, {}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kSoloReportBound + 400ms);
    EXPECT_FALSE(hook.running());
}

}  // namespace
}  // namespace tovel::island
