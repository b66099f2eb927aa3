// The X clipboard against the programs users copy and paste with: what this
// program holds read back by xclip and xsel, what they hold read here, a
// picture, an owner that never answers, large texts in chunks both ways.
#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/x11/testing.h"
#include "support/programs.h"

namespace tovel::platform {
namespace {

using Kind = ClipboardContent::Kind;
using namespace std::chrono_literals;

std::optional<std::string> run(const std::vector<std::string>& argv,
                               const std::string& input = {}) {
    return tovel::test::run_program(argv, {}, input, 10s);
}

// A program holding the clipboard until the test ends it.
struct Holder {
    explicit Holder(std::vector<std::string> argv, const std::string& input) {
        auto s = tovel::test::spawn(argv, {}, true, false);
        pid = s.pid;
        tovel::test::write_all(s.in, input);
        ::close(s.in);
    }
    ~Holder() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        tovel::test::wait_child(pid, 5s);
    }
    pid_t pid = -1;
};

// What the clipboard holds once it settles on `want`; the last read otherwise.
std::expected<ClipboardContent, std::string> read_until(Clipboard& c,
                                                        const ClipboardContent& want) {
    std::expected<ClipboardContent, std::string> last;
    platform::test::eventually([&] {
        last = c.read();
        return last && *last == want;
    });
    return last;
}

struct X11Clipboard : ::testing::Test {
    void SetUp() override {
        auto made = system_clipboard();
        ASSERT_TRUE(made) << made.error();
        clipboard = std::move(*made);
    }
    std::unique_ptr<Clipboard> clipboard;
};

TEST_F(X11Clipboard, OtherProgramsReadWhatIsSet) {
    const std::string text = "olá, mundo\nsegunda linha";
    ASSERT_TRUE(clipboard->set_text(text));
    EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard"}), text);
    EXPECT_EQ(run({"xsel", "--clipboard", "--output"}), text);
    // The Latin-1 form for old readers, and the forms offered.
    EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "STRING"}),
              "ol\xE1, mundo\nsegunda linha");
    auto targets = run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
    ASSERT_TRUE(targets);
    for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"})
        EXPECT_NE(targets->find(t), std::string::npos) << t;
    // Read here without asking anyone.
    EXPECT_EQ(clipboard->read(), (ClipboardContent{Kind::text, text}));

    // An empty text is a text too.
    ASSERT_TRUE(clipboard->set_text(""));
    EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard"}), "");
}

// A secret is pasted as any text, and offered with the hint that clipboard
// managers honour by keeping it out of their history; a later plain text is not.
TEST_F(X11Clipboard, ASecretCarriesThePasswordManagerHint) {
    ASSERT_TRUE(clipboard->set_secret_text("const KEY = \"k\";"));
    EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard"}), "const KEY = \"k\";");
    auto targets = run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
    ASSERT_TRUE(targets);
    EXPECT_NE(targets->find("x-kde-passwordManagerHint"), std::string::npos) << *targets;
    EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"}),
              "secret");
    ASSERT_TRUE(clipboard->set_text("plain"));
    targets = run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
    ASSERT_TRUE(targets);
    EXPECT_EQ(targets->find("x-kde-passwordManagerHint"), std::string::npos) << *targets;
}

TEST_F(X11Clipboard, ReadsWhatOtherProgramsHold) {
    {
        Holder xclip({"xclip", "-selection", "clipboard", "-quiet"}, "from xclip ✓");
        EXPECT_EQ(read_until(*clipboard, {Kind::text, "from xclip ✓"}),
                  (ClipboardContent{Kind::text, "from xclip ✓"}));
    }
    {
        Holder xsel({"xsel", "--clipboard", "--input", "--nodetach"}, "from xsel");
        EXPECT_EQ(read_until(*clipboard, {Kind::text, "from xsel"}),
                  (ClipboardContent{Kind::text, "from xsel"}));
        // This program's own text takes over, and the other one lets go.
        ASSERT_TRUE(clipboard->set_text("mine"));
        EXPECT_TRUE(tovel::test::wait_child(xsel.pid, 5s));
        xsel.pid = -1;
        EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard"}), "mine");
    }
}

TEST_F(X11Clipboard, APictureIsNoText) {
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    Holder xclip({"xclip", "-selection", "clipboard", "-t", "image/png", "-quiet"}, png);
    EXPECT_EQ(read_until(*clipboard, {Kind::other, {}}), (ClipboardContent{Kind::other, {}}));
}

TEST_F(X11Clipboard, LargeTextsGoInChunksBothWays) {
    std::string big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += "linha " + std::to_string(i) + " ção\n";
    ASSERT_TRUE(clipboard->set_text(big));
    auto out = run({"xclip", "-o", "-selection", "clipboard"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), big.size());
    EXPECT_TRUE(*out == big);

    Holder xclip({"xclip", "-selection", "clipboard", "-quiet"}, big + "x");
    auto read = read_until(*clipboard, {Kind::text, big + "x"});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->text.size(), big.size() + 1);
}

// A connection of the test's own that takes the clipboard and reads nothing.
struct Silent {
    Silent() : d(XOpenDisplay(nullptr)) {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
        XSync(d, False);
    }
    ~Silent() { XCloseDisplay(d); }
    Display* d;
    Window w;
};

// A browser's copy: formatted text beside its plain form, served by a
// connection of the test's own until it is stopped.
struct FormattedOwner {
    FormattedOwner() : d(XOpenDisplay(nullptr)) {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
        XSync(d, False);
        thread = std::thread([this] {
            const Atom targets = XInternAtom(d, "TARGETS", False);
            const Atom html = XInternAtom(d, "text/html", False);
            const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!stop && std::chrono::steady_clock::now() < until) {
                if (XPending(d) == 0) {
                    pollfd fd{ConnectionNumber(d), POLLIN, 0};
                    ::poll(&fd, 1, 50);
                    continue;
                }
                XEvent e;
                XNextEvent(d, &e);
                if (e.type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = r.requestor;
                reply.selection = r.selection;
                reply.target = r.target;
                reply.time = r.time;
                reply.property = r.property;
                if (r.target == targets) {
                    const Atom list[] = {targets, html, utf8};
                    XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list), 3);
                } else {
                    const std::string text = r.target == html ? "<b>negrito</b>" : "negrito";
                    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
                }
                XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
                XFlush(d);
            }
        });
    }
    ~FormattedOwner() {
        stop = true;
        thread.join();
        XCloseDisplay(d);
    }
    Display* d;
    Window w;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(X11Clipboard, FormattedTextIsReadAsItsPlainForm) {
    FormattedOwner owner;
    EXPECT_EQ(read_until(*clipboard, {Kind::text, "negrito"}),
              (ClipboardContent{Kind::text, "negrito"}));
}

TEST_F(X11Clipboard, AnOwnerThatNeverAnswersIsBusyAndNoOwnerIsEmpty) {
    {
        Silent silent;
        auto read = clipboard->read();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), "clipboard busy");
    }
    // Its connection gone, nobody holds the clipboard.
    EXPECT_EQ(read_until(*clipboard, {}), ClipboardContent{});
}

}  // namespace
}  // namespace tovel::platform
