// Files dragged from another X client onto the island, over XDND: a small GTK
// drag source driven by xdotool, the island and settings windows of the GTK
// shell, and the island's drop target put in place as after a press.
#include <gtest/gtest.h>
#include <signal.h>

#include "island/drop_target.h"
#include "shell/gtk/gtk_test_support.h"
#include "support/fake_host.h"
#include "support/programs.h"

namespace tovel {
namespace {

using namespace std::chrono_literals;
using shell::test::RunningGtk;
using Paths = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 10s;

// The drag source's window sits at (0, 0) and is 200 px wide.
constexpr int kSourceX = 100, kSourceY = 100;
constexpr int kIslandX = 700, kIslandY = 300;
constexpr int kSettingsX = 700, kSettingsY = 700;

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return test::run_program(args, {}, "", 5s).has_value();
}

// The drag source, with its report lines read one by one.
class Source {
  public:
    explicit Source(std::vector<std::string> args) {
        args.insert(args.begin(), TOVEL_DRAG_SOURCE);
        child_ = test::spawn(args, {}, false, true);
    }
    ~Source() {
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGTERM);
            test::wait_child(child_.pid, 5s);
        }
        if (child_.out >= 0) ::close(child_.out);
    }
    // The next line, or nothing at the deadline.
    std::optional<std::string> line(std::chrono::milliseconds deadline = kDeadline) {
        const auto until = Clock::now() + deadline;
        while (buffer_.find('\n') == std::string::npos) {
            auto more = test::read_until_end(child_.out, until, true);
            if (!more || more->empty()) return std::nullopt;
            buffer_ += *more;
        }
        const auto cut = buffer_.find('\n');
        std::string out = buffer_.substr(0, cut);
        buffer_.erase(0, cut + 1);
        return out;
    }
    // Waits for a line; the ones before it are kept in `seen`.
    bool wait_for(const std::string& wanted) {
        while (auto l = line()) {
            seen.push_back(*l);
            if (*l == wanted) return true;
        }
        return false;
    }
    std::vector<std::string> seen;

  private:
    test::Spawned child_;
    std::string buffer_;
};

class DropE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(gtk.error, "");
        open("island", kIslandX, kIslandY);
        open("settings", kSettingsX, kSettingsY);
        refresh();
    }
    void open(const std::string& label, int x, int y) {
        shell::WindowSpec spec;
        spec.label = label;
        spec.kind = shell::WindowKind::own;
        spec.url = "index.html";
        spec.width = 300;
        spec.height = 200;
        spec.decorations = false;
        spec.focus = false;
        ASSERT_TRUE(gtk.call([&] { return gtk.shell->create_window(spec); }));
        ASSERT_TRUE(gtk.wait_loads(label, 1));
        ASSERT_TRUE(gtk.call([&] { return gtk.shell->set_position(label, x, y); }));
        // Placed where asked before any drag aims at it.
        for (auto until = Clock::now() + kDeadline; Clock::now() < until;) {
            auto info = gtk.call([&] { return gtk.shell->window_info(label); });
            if (info && info->x == x && info->y == y) return;
            (void)host.wait_for("never", 20ms);
        }
        FAIL() << label << " was not placed";
    }
    void refresh() {
        gtk.call([&] { drops.refresh(); });
    }
    // Presses on the source and moves until its drag has begun.
    void begin_drag(Source& source) {
        ASSERT_TRUE(source.wait_for("ready"));
        ASSERT_TRUE(xdotool(
            {"mousemove", std::to_string(kSourceX), std::to_string(kSourceY), "mousedown", "1"}));
        for (int step = 1; step <= 20; ++step) {
            ASSERT_TRUE(xdotool(
                {"mousemove", std::to_string(kSourceX + 5 * step), std::to_string(kSourceY)}));
            if (auto l = source.line(200ms)) {
                source.seen.push_back(*l);
                if (*l == "begin") return;
            }
        }
        FAIL() << "the drag did not begin";
    }
    // Moves over (x, y) until an island-drag arrives there, or a few tries passed.
    std::optional<test::RecordedEvent> move_until_event(int x, int y, size_t from) {
        for (int step = 0; step < 5; ++step) {
            EXPECT_TRUE(xdotool({"mousemove", std::to_string(x + step), std::to_string(y)}));
            if (auto e = host.wait_for("island-drag", 400ms, from)) return e;
        }
        return std::nullopt;
    }
    std::vector<std::pair<std::string, Paths>> drags() {
        std::vector<std::pair<std::string, Paths>> out;
        for (const auto& e : host.events())
            if (e.event == "island-drag")
                out.emplace_back(e.payload.at("type").get<std::string>(),
                                 e.payload.at("paths").get<Paths>());
        return out;
    }
    // Lets go of the button and answers whether the source saw its drag taken.
    bool release(Source& source) {
        EXPECT_TRUE(xdotool({"mouseup", "1"}));
        if (!source.wait_for("end")) return false;
        return std::find(source.seen.begin(), source.seen.end(), "end failed") == source.seen.end();
    }

    RunningGtk gtk;
    test::FakeHost host;
    std::shared_ptr<core::PagePaths> paths = std::make_shared<core::PagePaths>();
    island::IslandDropRegistration drops{*gtk.shell, host, paths};
};

TEST_F(DropE2E, TwoFilesDroppedOnTheIsland) {
    const auto table = drops.table();
    ASSERT_FALSE(table.empty());
    refresh();  // in place everywhere: nothing changes
    EXPECT_EQ(drops.table(), table);

    const Paths files{"/tmp/tovel drop/a.txt", "/tmp/b\u2713.pdf"};
    Source source({"files", files[0], files[1]});
    begin_drag(source);
    auto enter = move_until_event(kIslandX + 150, kIslandY + 100, 0);
    ASSERT_TRUE(enter);
    EXPECT_TRUE(release(source));
    ASSERT_TRUE(host.wait_for("island-drag", kDeadline, 1));
    const std::vector<std::pair<std::string, Paths>> want{{"enter", files}, {"drop", files}};
    EXPECT_EQ(drags(), want);
    for (const auto& e : host.events()) EXPECT_EQ(e.label, "island");
    // What was dropped, and only that, is offered to the inbox, once.
    EXPECT_FALSE(paths->take_dropped("/tmp/c.txt"));
    EXPECT_TRUE(paths->take_dropped(files[1]));
    EXPECT_FALSE(paths->take_dropped(files[1]));
    EXPECT_TRUE(paths->take_dropped(files[0]));
}

TEST_F(DropE2E, OverAndAwayIsALeave) {
    Source source({"files", "/tmp/a.txt"});
    begin_drag(source);
    ASSERT_TRUE(move_until_event(kIslandX + 150, kIslandY + 100, 0));
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(kSourceX), std::to_string(kSourceY)}));
    ASSERT_TRUE(host.wait_for("island-drag", kDeadline, 1));
    EXPECT_FALSE(release(source));
    const std::vector<std::pair<std::string, Paths>> want{{"enter", {"/tmp/a.txt"}}, {"leave", {}}};
    EXPECT_EQ(drags(), want);
    EXPECT_FALSE(paths->take_dropped("/tmp/a.txt"));  // dragged over, never dropped
}

TEST_F(DropE2E, TextIsRefusedWithoutAnEvent) {
    Source source({"text", "hello"});
    begin_drag(source);
    EXPECT_FALSE(move_until_event(kIslandX + 150, kIslandY + 100, 0));
    EXPECT_FALSE(release(source));
    EXPECT_TRUE(drags().empty());
}

TEST_F(DropE2E, TheSettingsWebViewTakesNoFile) {
    Source source({"files", "/tmp/a.txt"});
    begin_drag(source);
    EXPECT_FALSE(move_until_event(kSettingsX + 150, kSettingsY + 100, 0));
    EXPECT_FALSE(release(source));
    EXPECT_TRUE(drags().empty());
}

}  // namespace
}  // namespace tovel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
