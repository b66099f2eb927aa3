// The sign-in window as the set-up step builds it, on the headless shell: its
// description, the helpers' requests, and a close request while a sign-in waits.
#include "startup/signin_window.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/text.h"
#include "feeds/github.h"
#include "startup/testing.h"
#include "support/commands.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace tovel::startup {
namespace {

using namespace std::chrono_literals;
using startup_test::Program;

TEST(SigninWindow, MadeOnFirstUseHiddenWithItsAttributes) {
    for (bool english : {false, true}) {
        core::set_english_ui(english);
        Program program;
        ASSERT_TRUE(program.start());
        EXPECT_FALSE(program.shell().has_window("signin")) << "nothing before a sign-in needs it";
        ASSERT_TRUE(program.app().signin->navigate_webview("signin", "https://accounts.example.test/"));
        program.shell().call([] {});
        core::set_english_ui(false);
        auto spec = program.shell().window_spec("signin");
        ASSERT_TRUE(spec);
        EXPECT_EQ(spec->title, english ? "Sign in — Tovel" : "Entrar — Tovel");
        EXPECT_EQ(spec->url, "about:blank");
        EXPECT_EQ(std::pair(spec->width, spec->height), std::pair(500, 700));
        EXPECT_EQ(spec->min_size, std::optional(std::pair(380, 520)));
        struct Attribute {
            const char* name;
            bool value, expected;
        } attributes[] = {
            {"shown", spec->visible, false},
            {"framed", spec->decorations, true},
            {"shadow", spec->shadow, true},
            {"transparent", spec->transparent, false},
            {"resizable", spec->resizable, true},
            {"buttons", spec->buttons, true},
            {"on top", spec->always_on_top, false},
            {"takes focus", spec->focus, true},
            {"activatable", spec->focusable, true},
            {"no taskbar button", spec->skip_taskbar, false},
            {"centred", spec->center, true},
            {"every desktop", spec->all_workspaces, false},
            {"clear page", spec->transparent_page, false},
            {"view focus", spec->webview_focus, true},
            {"own drops", spec->drag_drop, true},
        };
        for (const auto& a : attributes) EXPECT_EQ(a.value, a.expected) << a.name;
        auto& shell = program.shell();
        EXPECT_FALSE(shell.call([&] { return shell.window_info("signin")->visible; }));
        EXPECT_TRUE(spec->on_event);
    }
}

TEST(SigninWindow, IsARemoteWindowThatReachesNothingOfTheProgram) {
    Program program;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    ASSERT_TRUE(program.app().signin->navigate_webview("signin", "about:blank"));
    shell.call([] {});
    EXPECT_FALSE(shell.has_window("signin")) << "blanking a window not made yet makes none";
    ASSERT_TRUE(program.app().signin->open_signin_window("https://accounts.example.test/"));
    program.app().signin->close_signin_window();
    shell.call([] {});
    EXPECT_EQ(shell.window_spec("signin")->kind, shell::WindowKind::remote);
    // A page in it has no command channel.
    EXPECT_FALSE(shell.invoke("signin", "secret_present", {{"key", "github-token"}}).get());
    // Asked to show one of the program's own pages, it stays blank.
    for (std::string_view url :
         {"tovel://localhost/index.html", "TOVEL://localhost/settings.html"}) {
        EXPECT_TRUE(program.app().signin->open_signin_window(url));
        EXPECT_EQ(shell.call([&] { return shell.window_info("signin")->url; }), "about:blank")
            << url;
    }
}

TEST(SigninWindow, OpenedCentredAndClosedRequestCancelsAWaitingSignIn) {
    Program program;
    program.shell().set_monitors({{"screen", 0, 0, 1920, 1080, 0, 40, 1920, 1040, 1, true}});
    ASSERT_TRUE(program.start());
    auto& windows = *program.app().signin;
    auto& shell = program.shell();
    const std::string authorize = "https://accounts.example.test/authorize?state=s";

    // A sign-in waits on a real loopback listener.
    core::Runtime runtime;
    std::vector<asio::ip::tcp::acceptor> listeners;
    listeners.emplace_back(runtime.io(),
                           asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto waiting = asio::co_spawn(
        runtime.io(),
        signin::await_callback(std::move(listeners),
                               {"s", signin::Service::spotify, "/callback", false},
                               std::chrono::steady_clock::now() + 60s, signin::signin_closed()),
        asio::use_future);

    ASSERT_TRUE(windows.open_signin_window(authorize));
    auto info = shell.call([&] { return shell.window_info("signin"); });
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->visible);
    EXPECT_TRUE(info->focused);
    EXPECT_EQ(info->url, authorize);
    EXPECT_EQ(std::pair(info->x, info->y), std::pair((1920 - 500) / 2, 40 + (1040 - 700) / 2))
        << "centred on the work area";
    ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);

    // The user closes the window.
    shell.call(
        [&] { shell.window_spec("signin")->on_event({shell::WindowEventKind::close_requested}); });
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::unexpected(signin::WaitEnd::cancelled));
    info = shell.call([&] { return shell.window_info("signin"); });
    ASSERT_TRUE(info) << "the window stays";
    EXPECT_FALSE(info->visible);
    EXPECT_EQ(info->url, "about:blank");

    // The next sign-in opens it again; closing it after the flow hides and blanks it.
    ASSERT_TRUE(windows.open_signin_window(authorize));
    EXPECT_TRUE(shell.call([&] { return shell.window_info("signin")->visible; }));
    windows.close_signin_window();
    info = shell.call([&] { return shell.window_info("signin"); });
    EXPECT_FALSE(info->visible);
    EXPECT_EQ(info->url, "about:blank");
}

TEST(SigninWindow, WithoutTheWindowTheFlowsUseTheBrowser) {
    Program program;
    // Another window holds the label, so the set-up step cannot build it.
    ASSERT_TRUE(program.start([](shell::Shell& s) {
        (void)s.create_window(
            shell::page_window("signin", "about:blank", shell::WindowKind::remote));
    }));
    EXPECT_FALSE(program.app().signin->open_signin_window("https://accounts.example.test/"));
    auto lines = test::log_lines();
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.starts_with("sign-in window failed: "); }),
        lines.end());
}

TEST(WhatsappWindow, ACloseRequestLeavesItOpen) {
    shell::HeadlessShell shell;
    shell.start();
    auto spec = shell::page_window("whatsapp", "about:blank", shell::WindowKind::remote);
    spec.on_event = on_whatsapp_window_event;
    ASSERT_TRUE(shell.call([&] { return shell.create_window(spec); }));
    shell.call([&] {
        shell.window_spec("whatsapp")->on_event({shell::WindowEventKind::close_requested});
    });
    EXPECT_TRUE(shell.call(
        [&] { return shell.has_window("whatsapp") && shell.window_info("whatsapp")->visible; }));
}

TEST(SecretsAndLaunching, TheirCommandsRunThroughTheDispatcher) {
    Program program;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    auto set =
        shell.invoke("island", "secret_set", {{"key", "vercel-token"}, {"value", "tok"}}).get();
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(shell.invoke("island", "secret_present", {{"key", "vercel-token"}}).get(),
              core::Json(true));
    EXPECT_EQ(shell.invoke("island", "secret_set", {{"key", "tovel-lock"}, {"value", "x"}}).get(),
              std::unexpected(std::string("use lock_set")));
    EXPECT_EQ(shell.invoke("island", "open_url", {{"url", "https://example.test/"}}).get(),
              core::Json(nullptr));
    EXPECT_EQ(program.launcher().launches().back().args,
              std::vector<std::string>{"https://example.test/"});
    EXPECT_EQ(shell.invoke("island", "open_agent_app", {{"agent", "codex"}}).get(),
              core::Json(false));
}

// The running program's GitHub tasks ask a loopback GitHub: a new token
// empties the record and both the pulse and the activity ask again at once.
TEST(SecretsAndLaunching, ANewGithubTokenEmptiesTheGithubRecordAndBothTasksAsk) {
    test::LoopbackServer github;
    github.route("POST", "/graphql", [](const test::HttpRequest&) {
        return test::HttpAnswer::json(200, core::Json{{"data", core::Json::object()}});
    });
    for (const char* path : {"/user", "/user/repos"})
        github.route("GET", path, [](const test::HttpRequest&) {
            return test::HttpAnswer::json(200, core::Json::array());
        });
    test::ScopedEnv hosts("TOVEL_TEST_INTEGRATIONS_URL", github.base());
    Program program;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    feeds::GithubState& state = feeds::github_state();
    {
        std::lock_guard lock(state.m);
        state.pulse = feeds::GithubPulse{};
        state.activity = feeds::GithubActivity{};
    }
    const std::uint64_t before = state.generation.load();
    auto set = [&] {
        return shell.invoke("island", "secret_set", {{"key", "github-token"}, {"value", "ghp_a"}}).get();
    };
    ASSERT_TRUE(set());
    EXPECT_EQ(state.generation.load(), before + 1);
    {
        std::lock_guard lock(state.m);
        EXPECT_FALSE(state.pulse || state.activity);
    }
    // Long before their first waits of 10 s and 15 s end.
    auto asked = [&] {
        std::size_t n = 0;
        for (const auto& r : github.requests_to("/graphql"))
            n += r.header("Authorization") == "Bearer ghp_a";
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (asked() < 2 && std::chrono::steady_clock::now() < until)
        (void)github.wait_for_requests(github.requests().size() + 1,
                                       std::chrono::milliseconds(500));
    EXPECT_EQ(asked(), 2u);
    // The same token again changes nothing.
    ASSERT_TRUE(set());
    EXPECT_EQ(state.generation.load(), before + 1);
}

}  // namespace
}  // namespace tovel::startup
