// Real pages in the GTK shell, served from an asset table with the program's
// content-security policy: what the policy blocks, what a lost web process
// does, the microphone of the program's own pages, and what own and remote
// windows reach (a remote site served from 127.0.0.1).
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "island/assets.h"
#include "island/config.h"
#include "island/webview.h"
#include "settings/settings.h"
#include "shell/gtk/gtk_test_support.h"
#include "shell/shell.h"
#include "support/temp_env.h"

namespace tovel::island {
const AssetTable& test_assets();
const AssetTable& test_build_assets();
}

namespace tovel {
namespace {

using shell::test::RunningGtk;
using namespace std::chrono_literals;

// A site of another origin on 127.0.0.1: answers GET with the pages given to
// it and records every path it was asked for.
class RemoteSite {
public:
    explicit RemoteSite(std::initializer_list<std::pair<const std::string, std::string>> pages) : pages_(pages) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("remote site: cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RemoteSite() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::vector<std::string> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 100) <= 0) continue;
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            size_t sp = request.find(' '), sp2 = request.find(' ', sp + 1);
            std::string path =
                sp == std::string::npos || sp2 == std::string::npos ? "" : request.substr(sp + 1, sp2 - sp - 1);
            {
                std::lock_guard lock(mutex_);
                requested_.push_back(path);
            }
            auto it = pages_.find(path);
            std::string body = it == pages_.end() ? "not here" : it->second;
            // A ".bin" page is bytes a web view cannot show: a download, were it taken.
            const bool bytes = path.ends_with(".bin");
            std::string answer = std::string(it == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                 "\r\nContent-Type: " +
                                 (bytes ? "application/octet-stream" : "text/html; charset=utf-8") +
                                 "\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            for (size_t sent = 0; sent < answer.size();) {
                ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::close(c);
        }
    }

    std::map<std::string, std::string> pages_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requested_;
};

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d) GTEST_SKIP() << "no display (run under scripts/with-display)";
        context.emplace(island::build_app_context(assets()));
        gtk = std::make_unique<RunningGtk>([this, pages = context->page_server()](std::string_view path) {
            auto r = pages(path);
            if (without_policy) r.headers.clear();
            return r;
        });
        ASSERT_EQ(gtk->error, "");
        gtk->shell->set_plugin_policy([this](std::string_view label, std::string_view ns, std::string_view cmd) {
            return context->allows(label, ns, cmd);
        });
        gtk->shell->set_dispatcher([this](core::Invocation inv, core::Responder respond) {
            ++dispatched;
            respond(inv.args);
        });
        gtk->shell->set_link_opener([this](const std::string& url) {
            std::lock_guard lock(opened_mutex);
            opened.push_back(url);
            opened_cv.notify_all();
        });
    }
    // Opens the window as described and waits for its page.
    void open_window(shell::WindowSpec spec) {
        spec.width = 300;
        spec.height = 200;
        int before = gtk->load_count(spec.label);
        auto r = gtk->call([&] { return gtk->shell->create_window(spec); });
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(gtk->wait_loads(spec.label, before + 1));
    }
    bool wait_opened(size_t count) {
        std::unique_lock lock(opened_mutex);
        return opened_cv.wait_for(lock, 20s, [&] { return opened.size() >= count; });
    }
    // Waits until the log holds the line (after its time stamp).
    // (or `count` lines, or lines that start with it)
    bool wait_log(const std::string& line, bool prefix = false, int count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto path = core::local_dir() / "tovel.log";
            int seen = 0;
            if (std::filesystem::exists(path))
                for (const auto& l : test::read_lines(path))
                    if (l.size() > 20 && (prefix ? l.substr(20).starts_with(line) : l.substr(20) == line)) ++seen;
            if (seen >= count) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void open(const std::string& label, const std::string& page, std::string init_script = {},
              int width = 300, int height = 200) {
        auto spec = island::with_browser_args(island::window_builder(label, page));
        spec.width = width;
        spec.height = height;
        spec.init_script = std::move(init_script);
        int before = gtk->load_count(label);
        auto r = gtk->call([&] { return gtk->shell->create_window(spec); });
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(gtk->wait_loads(label, before + 1));
    }
    core::Json eval(const std::string& label, const std::string& body) {
        auto r = gtk->script(label, body);
        EXPECT_TRUE(r) << r.error();
        return r ? core::Json::parse(*r) : core::Json();
    }

    test::TempEnv env;
    test::ScopedEnv mock_devices{"TOVEL_MOCK_CAPTURE", "1"};  // a microphone without hardware
    virtual const island::AssetTable& assets() { return island::test_assets(); }

    std::optional<island::AppContext> context;
    std::atomic<bool> without_policy{false};
    std::atomic<int> dispatched{0};
    std::mutex opened_mutex;
    std::condition_variable opened_cv;
    std::vector<std::string> opened;
    std::unique_ptr<RunningGtk> gtk;
};

// The reported way in: a remote page in the "whatsapp" window sets its location
// to one of the program's pages. A remote window gets nothing of the program.
TEST_F(Pages, ARemoteWindowReachesNothingOfTheProgram) {
    RemoteSite site({{"/remote.html", "<!doctype html><title>remote</title><p>a remote page</p>"}});
    auto remote = island::window_builder("whatsapp", site.url("/remote.html"));
    remote.init_script = "window.__own = 1;";
    open_window(remote);
    // The window's web process is given its own script and nothing else: no internals, no key.
    EXPECT_EQ(gtk->call([&] { return gtk->shell->user_scripts("whatsapp"); }),
              std::vector<std::string>{"window.__own = 1;"});
    auto seen = eval("whatsapp", R"(
        const status = (p) => p.then(r => r.status, () => "refused");
        return { internals: typeof window.__TOVEL_INTERNALS__,
                 channel: typeof (window.webkit && window.webkit.messageHandlers.tovel),
                 raw: await status(fetch("tovel://localhost/__tovel__/invoke/echo", { method: "POST", body: "{}" })),
                 page: await status(fetch("tovel://localhost/index.html")) };)");
    EXPECT_EQ(seen["internals"], "undefined");
    EXPECT_EQ(seen["channel"], "undefined");
    EXPECT_EQ(seen["raw"], "refused");
    EXPECT_EQ(seen["page"], "refused");

    eval("whatsapp", R"(location = "tovel://localhost/index.html"; return true;)");
    ASSERT_TRUE(wait_log("shell: window whatsapp may not open tovel://localhost/index.html"));
    auto after = eval("whatsapp", "return { at: location.href, internals: typeof window.__TOVEL_INTERNALS__ };");
    EXPECT_EQ(after["at"], site.url("/remote.html"));
    EXPECT_EQ(after["internals"], "undefined");

    auto navigated = gtk->call([&] { return gtk->shell->navigate("whatsapp", "index.html"); });
    ASSERT_FALSE(navigated);
    EXPECT_EQ(navigated.error(), "shell: the remote window whatsapp cannot show the program's pages");
    auto made = gtk->call([&] { return gtk->shell->create_window(island::window_builder("signin", "index.html")); });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "shell: the remote window signin cannot show the program's pages");
    EXPECT_EQ(dispatched.load(), 0);
}

// No page saves a file by itself: a remote page's download links and a
// response it cannot show, an own page's blob link, all are refused and
// nothing is written where downloads go.
TEST_F(Pages, NoWindowDownloadsAFile) {
    RemoteSite site({{"/remote.html", "<!doctype html><p>remote</p>"}, {"/invoice.bin", "[Desktop Entry]\nExec=sh"}});
    auto remote = island::window_builder("signin", site.url("/remote.html"));
    open_window(remote);
    open("settings", "index.html");
    auto listing = [] {
        std::vector<std::string> out;
        for (const char* dir : {g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir()}) {
            std::error_code ec;
            if (!dir) continue;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto before = listing();
    const std::string bin = site.url("/invoice.bin");
    eval("signin", "setTimeout(() => { const a = document.createElement('a'); a.href = '/x'; a.download = 'bash_profile';"
                   " document.body.append(a); a.click(); }, 1500); return true;");
    ASSERT_TRUE(wait_log("shell: window signin may not download " + site.url("/x")));
    // A navigation to bytes is refused as the response arrives.
    eval("signin", "location = " + core::Json(bin).dump() + "; return true;");
    ASSERT_TRUE(wait_log("shell: window signin may not download " + bin));
    eval("settings", "const a = document.createElement('a');"
                     " a.href = URL.createObjectURL(new Blob(['echo owned'], {type: 'application/x-sh'}));"
                     " a.download = 'own-blob.sh'; document.body.append(a); a.click(); return a.href;");
    ASSERT_TRUE(wait_log("shell: window settings may not download blob:tovel://localhost/", true));
    auto at = eval("signin", "return location.href;");
    EXPECT_EQ(at, site.url("/remote.html"));
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(dispatched.load(), 0);
}

// An own window keeps to the program's origin: a link out that the user
// clicks goes to the user's browser, a script's way out (its own click() on a
// link among them) is refused, and the outside site sees nothing.
TEST_F(Pages, AnOwnWindowSendsLinksOutToTheBrowserAndStaysHome) {
    RemoteSite site({{"/outside.html", "<!doctype html><p>outside</p>"}});
    open("settings", "index.html");
    const std::string link = site.url("/outside.html"), tab = site.url("/tab.html"), moved = site.url("/moved.html");
    // Two links over the page: the upper half a plain one, the lower half one for a new window.
    eval("settings", "document.body.replaceChildren(); let top = 0;"
                     " for (const [href, target] of [[" + core::Json(link).dump() + ", ''], [" +
                         core::Json(tab).dump() + ", '_blank']]) {"
                         " const a = document.createElement('a'); a.href = href; a.target = target; a.textContent = target || 'link';"
                         " a.style.cssText = `position:fixed;left:0;top:${top}px;width:100vw;height:50vh;display:block`;"
                         " top = innerHeight / 2; document.body.append(a); }"
                         " return true;");
    // The page's own script clicking them, three times 1.5 s on, opens nothing.
    eval("settings", "setTimeout(() => { for (let i = 0; i < 3; i++) for (const a of document.querySelectorAll('a')) a.click(); }, 1500);"
                     " return true;");
    // (the new window's link the web view itself does not open without a click)
    ASSERT_TRUE(wait_log("shell: window settings may not open " + link, false, 3));
    {
        std::lock_guard lock(opened_mutex);
        EXPECT_TRUE(opened.empty());
    }
    // The user's own clicks do.
    auto where = gtk->call([&] { return gtk->shell->window_info("settings"); });
    ASSERT_TRUE(where);
    for (int half : {1, 3}) {
        const int x = where->x + where->width / 2, y = where->y + where->height * half / 4;
        ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str()), 0);
        ASSERT_TRUE(wait_opened(half == 1 ? 1 : 2));
    }
    eval("settings", "location = " + core::Json(moved).dump() + "; return true;");
    ASSERT_TRUE(wait_log("shell: window settings may not open " + moved));
    {
        std::lock_guard lock(opened_mutex);
        EXPECT_EQ(opened, (std::vector<std::string>{link, tab}));
    }
    auto home = eval("settings", "return { at: location.href, internals: typeof window.__TOVEL_INTERNALS__ };");
    EXPECT_EQ(home["at"], "tovel://localhost/index.html");
    EXPECT_EQ(home["internals"], "object");
    EXPECT_TRUE(site.requested().empty());
    auto navigated = gtk->call([&] { return gtk->shell->navigate("settings", site.url("/outside.html")); });
    ASSERT_FALSE(navigated);
    EXPECT_EQ(navigated.error(), "shell: the own window settings shows only the program's pages, not " + link);
}

// WebKitGTK does not say which frame sent a script message, so no frame of
// another origin may load in an own window: the pages' policy blocks it, and
// without the policy the shell's navigation rule does.
TEST_F(Pages, AFrameOfAnotherOriginNeverLoadsInAnOwnPage) {
    // What a frame of another origin would try, were it loaded.
    const std::string frame_script =
        "<script>webkit.messageHandlers.tovel.postMessage({cmd: 'echo'});"
        " parent.__TOVEL_INTERNALS__.invoke('echo');</script>";
    RemoteSite site({{"/frame.html", "<!doctype html><p>remote frame</p>" + frame_script}});
    const std::string remote = site.url("/frame.html"), data = "data:text/html,<p>opaque</p>" + frame_script;
    const std::string add_frames = "const frames = [];"
                                   " for (const src of [" + core::Json(remote).dump() + ", " + core::Json(data).dump() +
                                   "]) { const f = document.createElement('iframe'); f.src = src;"
                                   " document.body.append(f); frames.push(f); }";
    for (bool policy : {true, false}) {
        SCOPED_TRACE(policy ? "with the policy" : "without the policy");
        without_policy = !policy;
        open(policy ? "island" : "settings", "index.html",
             "document.addEventListener('securitypolicyviolation', e => "
             "(window.__blocked = window.__blocked || []).push(e.effectiveDirective + ' ' + e.blockedURI));");
        const std::string label = policy ? "island" : "settings";
        if (policy) {
            auto blocked = eval(label, add_frames + R"(
                for (let i = 0; i < 400 && (window.__blocked || []).length < 2; i++)
                  await new Promise(r => setTimeout(r, 25));
                return window.__blocked || [];)");
            ASSERT_EQ(blocked.size(), 2u) << blocked.dump();
            for (const auto& b : blocked) EXPECT_TRUE(b.get<std::string>().starts_with("frame-src ")) << b;
        } else {
            eval(label, add_frames + " window.__frames = frames; return true;");
            ASSERT_TRUE(wait_log("shell: window settings may not open " + remote));
            ASSERT_TRUE(wait_log("shell: window settings may not open " + data));
            // Both frames still hold the blank document of the page's own origin.
            auto docs = eval(label, "return window.__frames.map(f => f.contentDocument && f.contentDocument.URL);");
            EXPECT_EQ(docs, (core::Json{"about:blank", "about:blank"}));
        }
    }
    EXPECT_TRUE(site.requested().empty());
    EXPECT_EQ(dispatched.load(), 0);
}

// The window commands act on the calling page's own window, and a window that
// is not resizable is never maximized.
TEST_F(Pages, APageActsOnItsOwnWindowOnly) {
    auto island = island::window_builder("island", "index.html");
    island.resizable = false;
    open_window(island);
    open("settings", "index.html");
    auto from = [&](const std::string& label, const std::string& command, const core::Json& args) {
        auto r = eval(label, "try { return { ok: await window.__TOVEL_INTERNALS__.invoke(" +
                                 core::Json(command).dump() + ", " + args.dump() +
                                 ") }; } catch (e) { return { err: e.message }; }");
        return r.contains("err") ? r["err"].get<std::string>() : std::string("ok");
    };
    for (const char* cmd : {"close", "minimize", "start_dragging", "toggle_maximize"})
        EXPECT_EQ(from("settings", std::string("plugin:window|") + cmd, {{"label", "island"}}),
                  std::string("window.") + cmd + " on window island not allowed from window settings");
    EXPECT_EQ(from("island", "plugin:window|internal_toggle_maximize", core::Json::object()),
              "shell: the window island cannot be maximized");
    EXPECT_EQ(from("settings", "plugin:window|toggle_maximize", {{"label", "settings"}}), "ok");
    auto info = gtk->call([&] { return gtk->shell->window_info("island"); });
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->visible);
    EXPECT_FALSE(info->maximized || info->minimized);
    EXPECT_EQ(dispatched.load(), 0);
}

// Arguments travel as JSON text; a text that does not parse is answered with
// an error that names the command, and nothing is dispatched.
TEST_F(Pages, ArgumentsThatAreNotJsonAreAnsweredWithAnError) {
    open("island", "index.html");
    auto post = [&](const std::string& args) {
        return eval("island", "try { const channel = window.webkit.messageHandlers.tovel;"
                              " return { ok: JSON.parse(await channel.postMessage({key: " +
                                  core::Json(gtk->shell->invoke_key()).dump() + ", cmd: 'echo', args: " +
                                  core::Json(args).dump() + "})) }; } catch (e) { return { err: e.message }; }");
    };
    EXPECT_EQ(post("{\"a\": 1")["err"], "invalid args for command `echo`: the JSON text does not parse");
    EXPECT_EQ(post("")["err"], "invalid args for command `echo`: the JSON text does not parse");
    EXPECT_EQ(dispatched.load(), 0);
    EXPECT_EQ(post("{\"a\": 1}")["ok"], (core::Json{{"a", 1}}));
    EXPECT_EQ(dispatched.load(), 1);
}

TEST_F(Pages, ThePolicyBlocksInlineAndRemoteScriptsButNotOwnOnesOrRemoteImages) {
    open("island", "csp.html",
         "document.addEventListener('securitypolicyviolation', e => "
         "(window.__violations = window.__violations || []).push(e.effectiveDirective + ' ' + e.blockedURI));");
    auto seen = eval("island", R"(
        for (let i = 0; i < 200 && !window.ownRan; i++) await new Promise(r => setTimeout(r, 25));
        let fetched = "allowed";
        try { await fetch("https://api.example.invalid/data"); } catch (e) { fetched = "refused"; }
        await new Promise(r => setTimeout(r, 50));
        return { own: !!window.ownRan, inline: window.inlineRan === true, evalError: window.evalError || null,
                 fetched, violations: window.__violations || [] };)");
    EXPECT_EQ(seen["own"], true);
    EXPECT_EQ(seen["inline"], false);
    EXPECT_EQ(seen["evalError"], "EvalError");
    EXPECT_EQ(seen["fetched"], "refused");
    std::string all = seen["violations"].dump();
    EXPECT_NE(all.find("script-src-elem inline"), std::string::npos) << all;
    EXPECT_NE(all.find("script-src-elem https://cdn.example.invalid/remote.js"), std::string::npos) << all;
    EXPECT_NE(all.find("connect-src https://api.example.invalid/data"), std::string::npos) << all;
    EXPECT_EQ(all.find("img-src"), std::string::npos) << all;
}

TEST_F(Pages, AKilledWebProcessReloadsThePage) {
    open("island", "index.html");
    gtk->call([&] { island::watch_webview_process(*gtk->shell, "island", {}); });
    int before = gtk->load_count("island");
    auto killed = gtk->call([&] { return gtk->shell->terminate_web_process("island"); });
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_TRUE(gtk->wait_loads("island", before + 1));
    auto lines = test::read_lines(core::local_dir() / "tovel.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "webview: island lost a process (kind 1)");
    EXPECT_EQ(lines[1].substr(20), "webview: island page loaded again");
    auto alive = eval("island", "return typeof window.__TOVEL_INTERNALS__;");
    EXPECT_EQ(alive, "object");
}

TEST_F(Pages, TheIslandsOwnPagesGetTheMicrophoneWithoutAPrompt) {
    open("island", "index.html");
    open("settings", "index.html");
    gtk->call([&] { island::allow_own_microphone(*gtk->shell); });
    const std::string ask = R"(
        try {
          const s = await navigator.mediaDevices.getUserMedia({ audio: true });
          s.getTracks().forEach(t => t.stop());
          return "granted";
        } catch (e) { return e.name; })";
    EXPECT_EQ(eval("island", ask), "granted");
    EXPECT_NE(eval("settings", ask), "granted");  // no handler there: the engine's own answer
}

// The page engine's test page from the test build of the front end, in the
// engine that ships here: it must load and run without errors under the real policy.
class BuiltPages : public Pages {
protected:
    const island::AssetTable& assets() override { return island::test_build_assets(); }
};

TEST_F(BuiltPages, TheEngineTestPageRunsWithoutErrors) {
    open("island", "test-page.html", shell::test::kProblemWatch);
    auto seen = eval("island", R"(
        for (let i = 0; i < 200 && document.documentElement.dataset.ready !== "1"; i++)
          await new Promise(r => setTimeout(r, 25));
        await new Promise(r => setTimeout(r, 100));
        return { ready: document.documentElement.dataset.ready === "1", inside: !!window.__TOVEL_INTERNALS__,
                 problems: window.__problems };)");
    EXPECT_EQ(seen["ready"], true);
    EXPECT_EQ(seen["inside"], true);
    EXPECT_EQ(seen["problems"], core::Json::array()) << seen["problems"].dump();
}

// The page cases that Chromium runs through playwright (app/web/test/cases),
// here run by the test page's own runner in the engine users have: one test
// per group, each case on a fresh load of the page opened for it, in a
// window as large as the Chromium runs' viewport.
constexpr std::array kCaseGroups{"press",        "hover",       "wheel", "scroll bars", "pills", "theme marks",
                                 "island frame", "agent cards", "glass", "liquid glass", "voice", "daily",
                                 "pomodoro",     "chat markdown", "chat view"};

class WebKitCases : public BuiltPages, public ::testing::WithParamInterface<const char*> {
protected:
    // The shell reports a load as finished before the page's module scripts
    // have run; the load event comes after them.
    core::Json eval_loaded(const std::string& body) {
        return eval(
            "island",
            "if (document.readyState !== 'complete')"
            "  await new Promise((loaded) => addEventListener('load', loaded, { once: true }));" +
                body);
    }
};

TEST_P(WebKitCases, PassAsInChromium) {
    open("island", "test-page.html", {}, 900, 700);
    const core::Json groups = eval_loaded("return window.pageCases;");
    ASSERT_TRUE(groups.is_object()) << groups.dump();
    std::vector<std::string> known;
    for (const auto& [group, names] : groups.items()) known.push_back(group);
    EXPECT_EQ(known, std::vector<std::string>(kCaseGroups.begin(), kCaseGroups.end()))
        << "every group of shared cases runs here";
    const std::string group = GetParam();
    ASSERT_TRUE(groups.contains(group));
    const core::Json& names = groups[group];
    ASSERT_FALSE(names.empty());
    std::string query_group = group;
    for (size_t at; (at = query_group.find(' ')) != std::string::npos;)
        query_group.replace(at, 1, "%20");
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string url =
            shell::page_url("test-page.html?case=" + query_group + "/" + std::to_string(i));
        const int before = gtk->load_count("island");
        auto went = gtk->call([&] { return gtk->shell->navigate("island", url); });
        ASSERT_TRUE(went) << went.error();
        ASSERT_TRUE(gtk->wait_loads("island", before + 1)) << url;
        const core::Json result = eval_loaded(
            "return window.runPageCase ? await window.runPageCase()"
            " : { name: '', error: 'the page has no case runner' };");
        EXPECT_EQ(result["name"], names[i]);
        const core::Json& error = result["error"];
        EXPECT_TRUE(error.is_null())
            << names[i].get<std::string>() << "\n"
            << (error.is_string() ? error.get<std::string>() : result.dump());
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, WebKitCases, ::testing::ValuesIn(kCaseGroups),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// The island and settings pages as users get them (their test builds add only
// the checks, app/web/test/page/island-checks.ts), laid out by WebKit: nothing
// under the mascot on any edge, every custom property defined for each theme,
// the notices kept inside the work area, and Escape after a click-open.
class IslandChecks : public BuiltPages {
  protected:
    void SetUp() override {
        BuiltPages::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const core::Json screen = {
            {"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}, {"scale", 1}};
        gtk->shell->set_dispatcher([this, screen](core::Invocation inv, core::Responder respond) {
            {
                std::lock_guard lock(calls_mutex);
                calls.push_back(inv.command + " " + inv.args.dump());
            }
            if (inv.command == "boot")
                return respond(core::Json{{"settings", {{"language", "pt-BR"}}},
                                          {"screen", screen},
                                          {"version", "1.0.33"},
                                          {"hookPath", ""},
                                          {"cursorPoll", false}});
            if (inv.command == "reposition") return respond(screen);
            if (inv.command == "fullscreen_now" || inv.command == "lock_status")
                return respond(false);
            respond(nullptr);
        });
    }
    // The engine first: a page's late call would reach the dispatcher above after
    // this fixture's members, which it writes to, are gone.
    void TearDown() override { gtk.reset(); }
    // The page opened and ready (its checks end the greeting themselves).
    void open_page(const std::string& page) {
        if (!gtk->call([&] { return gtk->shell->has_window("island"); })) {
            open("island", page, {}, 1280, 720);
        } else {
            const int before = gtk->load_count("island");
            auto went =
                gtk->call([&] { return gtk->shell->navigate("island", shell::page_url(page)); });
            ASSERT_TRUE(went) << went.error();
            ASSERT_TRUE(gtk->wait_loads("island", before + 1)) << page;
        }
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        core::Json ready;
        while (ready != true && std::chrono::steady_clock::now() < deadline)
            ready = eval("island", R"(
                for (let i = 0; i < 40 && !(document.documentElement.dataset.ready === "1" && window.islandChecks); i++)
                  await new Promise(r => setTimeout(r, 50));
                return document.documentElement.dataset.ready === "1" && !!window.islandChecks;)");
        ASSERT_EQ(ready, true) << page << " did not get ready";
    }
    core::Json check(const std::string& call) {
        return eval("island", "return window.islandChecks." + call + ";");
    }
    std::vector<std::string> calls_of(const std::string& command) {
        std::lock_guard lock(calls_mutex);
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.starts_with(command + " ")) out.push_back(c);
        return out;
    }

    std::mutex calls_mutex;
    std::vector<std::string> calls;
};

TEST_F(IslandChecks, NoTextOrControlLiesUnderTheMascotOnAnyEdge) {
    open_page("island-test.html");
    for (const char* edge : {"top", "bottom", "left", "right"})
        EXPECT_EQ(check(std::string("mascotClearance(['") + edge + "'])"), core::Json::object())
            << edge;
}

TEST_F(IslandChecks, EveryCustomPropertyIsDefinedForEachTheme) {
    for (const char* page : {"island-test.html", "settings-test.html"}) {
        open_page(page);
        EXPECT_EQ(check("unresolvedProperties()"), core::Json::object()) << page;
    }
}

TEST_F(IslandChecks, NoticesAndPopUpsStayInsideTheWorkArea) {
    open_page("island-test.html");
    for (const char* edge : {"top", "bottom", "left", "right"})
        EXPECT_EQ(check(std::string("islesOutside(['") + edge + "'])"), core::Json::object())
            << edge;
    EXPECT_EQ(check("shownIsles()"), core::Json::array({"notify-isle", "wa-popups"}));
}

TEST_F(IslandChecks, AClickOpenedIslandTakesTheKeyboardAndAnswersEscape) {
    open_page("island-test.html");
    eval("island", R"(
        window.islandChecks.skipGreeting();
        window.tovelIsland.fsm.forcePetit();
        window.tovelIsland.geo.jumpGeometry();
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        return null;)");
    const size_t before = calls_of("focus_window").size();
    const core::Json opened = eval("island", R"(
        const c = window.tovelIsland;
        const r = document.getElementById("island").getBoundingClientRect();
        const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, button: 0, pointerId: 1, bubbles: true };
        document.getElementById("island").dispatchEvent(new PointerEvent("pointerdown", at));
        window.dispatchEvent(new PointerEvent("pointerup", at));
        return c.isOpen;)");
    ASSERT_EQ(opened, true);
    auto focus = calls_of("focus_window");
    ASSERT_EQ(focus.size(), before + 1);
    EXPECT_EQ(focus.back(), R"(focus_window {"focused":true})");
    const core::Json folded = eval("island", R"(
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        return window.tovelIsland.isOpen;)");
    EXPECT_EQ(folded, false);
    EXPECT_EQ(calls_of("focus_window").back(), R"(focus_window {"focused":false})");
}

// The pages' copy of the settings defaults, a JSON file of the page engine:
// the native record's defaults key by key and value by value, less the
// desktop companion's place, which only the native side keeps, plus the
// three lists that only the pages use.
TEST(PageSettingsDefaults, AreTheNativeDefaultsLessTheCompanionsPlacePlusThePagesOwnLists) {
    const char* path = TOVEL_WEB_SOURCE "/src/engine/settings_defaults.json";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const core::Json page = core::Json::parse(in, nullptr, false);
    ASSERT_TRUE(page.is_object()) << path;

    core::Json expected = settings::settings_to_value(settings::default_settings());
    ASSERT_EQ(expected.erase("desktopTovel"), 1u);
    for (const char* key : {"recipes", "facts", "priorityDismissed"})
        expected[key] = core::Json::array();

    for (const auto& [key, value] : expected.items()) {
        if (!page.contains(key)) {
            ADD_FAILURE() << "the pages lack " << key;
        } else {
            EXPECT_EQ(page[key], value) << key;
        }
    }
    for (const auto& [key, value] : page.items()) {
        EXPECT_TRUE(expected.contains(key))
            << "the pages hold " << key << ", which the record does not";
    }
    if (HasFailure())
        std::cerr << "the defaults the pages should hold:\n" << expected.dump(2) << "\n";
}

}  // namespace
}  // namespace tovel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
