#include "pc/apps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "core/text.h"
#include "pc/input_testing.h"
#include "pc/testing.h"
#include "platform/fake/app_icons.h"
#include "platform/fake/launch.h"
#include "support/commands.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
using core::Json;
using platform::fake::FakeTopWindow;
using platform::fake::Launch;
using platform::fake::StackCall;
using testing::error_of;

constexpr WindowHandle kUsers = 2;  // the user's own window, in front
constexpr WindowHandle kOpened = 7;

struct PcOpeningApps : ::testing::Test {
    PcOpeningApps() {
        core::set_english_ui(true);
        for (auto [id, name] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"paint.desktop", "Paint"},
                 {"ms-paint-tool.desktop", "Microsoft Paint Tool"},
                 {"paint3d.desktop", "Paint 3D"},
                 {"security.desktop", "Segurança do Windows"},
                 {"Microsoft.Windows.SecurityHealthUI.desktop", "Health Center"},
                 {"nameless.desktop", nullptr}})
            icons.add({id, name ? std::optional<std::string>(name) : std::nullopt}, std::nullopt);
        users_window_only();
        fake.windows.put_in_front(kUsers);
        world.set([](settings::Settings& s) { s.pcActions = true; });
    }
    ~PcOpeningApps() override {
        pool.join();
        core::set_english_ui(false);
    }
    void users_window_only() { fake.windows.set_windows({{kUsers, 10, "Notes - Editor"}}); }
    // The started app's window comes and takes the front, as a new window does.
    void launch_opens(const char* title) {
        launcher.on_launch([this, title] {
            fake.windows.set_windows({{kOpened, 30, title}, {kUsers, 10, "Notes - Editor"}});
            fake.windows.put_in_front(kOpened);
        });
    }
    core::Reply answer(const std::string& command, Json args) {
        std::promise<core::Reply> answered;
        for (const auto& row : rows)
            if (row.name == command)
                row.handler(test::call(command, std::move(args)),
                            [&](core::Reply r) { answered.set_value(std::move(r)); });
        auto future = answered.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }
    std::vector<int> sum_of(const std::vector<int>& waits, int step) {
        int total = 0;
        for (int ms : waits)
            if (ms == step) total += ms;
        return {total};
    }

    testing::PcWorld world;
    testing::FakeInputDesk fake;
    platform::fake::FakeAppIcons icons;
    platform::fake::RecordingLauncher launcher;
    std::chrono::steady_clock::time_point now{};
    std::shared_ptr<AppCache> cache = std::make_shared<AppCache>([this] { return now; });
    AppDesk desk{fake.desk, icons, launcher, cache};
    asio::thread_pool pool{1};
    std::vector<core::CommandSpec> rows = app_command_rows(
        std::shared_ptr<AppDesk>(std::shared_ptr<void>(), &desk), world.services, pool);
};

TEST_F(PcOpeningApps, ChoosesTheSameNameThenTheShortestStartThenTheShortestHolder) {
    const std::vector<StartApp> apps = {
        {"Microsoft Paint Tool", "a"}, {"Paint 3D", "b"}, {"Paint", "c"}, {"Pintura", "d"}};
    const std::pair<const char*, const char*> cases[] = {
        {"paint", "Paint"}, {"pain", "Paint"},
        {"3d", "Paint 3D"}, {"paint tool", "Microsoft Paint Tool"},
        {"p", "Paint"},     {"int", "Paint"},
        {"word", nullptr},  {"", nullptr}};
    for (auto [request, chosen] : cases) {
        auto app = choose_app(apps, request);
        EXPECT_EQ(app ? app->name : "", chosen ? chosen : "") << request;
    }
    // The earlier of two names of one length.
    EXPECT_EQ(choose_app({{"Paint B", "1"}, {"Paint A", "2"}}, "pa")->id, "1");
    EXPECT_FALSE(choose_app({}, "paint"));
}

TEST_F(PcOpeningApps, OpensTheAppByItsFoldedNameAndRefusesTheSecurityTools) {
    EXPECT_EQ(error_of(pc_open_app(desk, "Word", true)), "No app called \"Word\" was found.");
    EXPECT_EQ(error_of(pc_open_app(desk, "segurança do windows", true)),
              "Tovel doesn't open the system's security settings.");
    EXPECT_EQ(error_of(pc_open_app(desk, "health center", true)),
              "Tovel doesn't open the system's security settings.");
    core::set_english_ui(false);
    EXPECT_EQ(error_of(pc_open_app(desk, "Word", true)),
              "Nenhum app chamado \"Word\" foi encontrado.");
    EXPECT_EQ(error_of(pc_open_app(desk, "Health Center", true)),
              "O Tovel não abre as configurações de segurança do sistema.");
    EXPECT_TRUE(launcher.launches().empty());

    launch_opens("Untitled - Paint 3D");
    EXPECT_EQ(pc_open_app(desk, "3D", true), "Paint 3D");
    EXPECT_EQ(launcher.launches(), (std::vector<Launch>{{"gio", {"launch", "paint3d.desktop"}}}));
    EXPECT_EQ(fake.waits(), std::vector<int>{1200});
    EXPECT_EQ(fake.windows.foreground(), kOpened);
    EXPECT_EQ(fake.state.marked_front_window(), kOpened);
}

TEST_F(PcOpeningApps, AnAppThatRunsIsOnlyMarkedWhenOpenedBehind) {
    fake.windows.set_windows({{kUsers, 10, "Notes - Editor"}, {kOpened, 30, "Untitled - Paint"}});
    EXPECT_EQ(pc_open_app(desk, "paint", false), "Paint");
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_TRUE(fake.windows.activations().empty());
    EXPECT_EQ(fake.windows.foreground(), kUsers);
    EXPECT_EQ(fake.state.marked_front_window(), kOpened);

    EXPECT_EQ(pc_open_app(desk, "paint", true), "Paint");
    EXPECT_EQ(fake.windows.foreground(), kOpened);
    EXPECT_TRUE(launcher.launches().empty());
}

TEST_F(PcOpeningApps, AnAppOpenedBehindStaysBehindTheUsersWindowForItsFirstSeconds) {
    launch_opens("Untitled - Paint");
    // Once, halfway, the app takes the front again.
    bool stole = false;
    fake.on_sleep = [&] {
        if (!stole && fake.sleeps.size() > 10) {
            stole = true;
            fake.windows.put_in_front(kOpened);
        }
    };
    EXPECT_EQ(pc_open_app(desk, "paint", false), "Paint");
    EXPECT_TRUE(stole);
    EXPECT_EQ(fake.windows.foreground(), kUsers);
    EXPECT_EQ(fake.desktop.stack_calls(),
              (std::vector<StackCall>{{kOpened, kUsers}, {kOpened, kUsers}}));
    EXPECT_EQ(sum_of(fake.waits(), 100), std::vector<int>{2700});
    EXPECT_EQ(fake.state.marked_front_window(), kOpened);
}

TEST_F(PcOpeningApps, AWindowThatDoesNotComeWithinEightSecondsStillAnswersTheName) {
    fake.state.mark_front_window(kUsers);
    const std::uint32_t start = fake.clock.tick_count();
    EXPECT_EQ(pc_open_app(desk, "paint", false), "Paint");
    const std::uint32_t waited = fake.clock.tick_count() - start;
    EXPECT_GT(waited, 7000u);
    EXPECT_LE(waited, 8150u);
    for (int ms : fake.waits()) EXPECT_EQ(ms, 150);
    EXPECT_EQ(fake.state.marked_front_window(), kUsers);

    launcher.refuse_starts(true);
    EXPECT_EQ(error_of(pc_open_app(desk, "paint", true)), "No such file or directory");
}

TEST_F(PcOpeningApps, TheAppListIsServedFromTheCacheFor600Seconds) {
    auto first = installed_apps(icons, *cache);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 5u) << "the app without a name is left out";
    EXPECT_EQ(first->front(), (StartApp{"Paint", "paint.desktop"}));
    icons.add({"new.desktop", "New"}, std::nullopt);
    now += std::chrono::seconds(599);
    EXPECT_EQ(installed_apps(icons, *cache), first);
    EXPECT_EQ(icons.calls().apps, 1);

    now += std::chrono::seconds(1);
    icons.fail_listing(true);
    EXPECT_EQ(error_of(installed_apps(icons, *cache)), "api: the installed apps couldn't be read");
    icons.fail_listing(false);
    EXPECT_EQ(installed_apps(icons, *cache)->size(), 6u);
    EXPECT_EQ(icons.calls().apps, 3);

    EXPECT_EQ((*answer("pc_apps", {}))[0], Json::parse(R"({"name":"Paint","id":"paint.desktop"})"));
}

TEST_F(PcOpeningApps, WebAddressesAreReadAsABrowserReadsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP://EXAMPLE.COM", "http://example.com/"},
        {"  https://example.com/a b?q=1#x \t", "https://example.com/a%20b?q=1#x"},
        {"https://EXAMPLE.com:443/", "https://example.com/"},
        {"example.com", nullptr},
        {"ftp://example.com/file", nullptr},
        {"javascript:alert(1)", nullptr},
        {"http://", nullptr}};
    for (auto [text, address] : cases) {
        auto got = web_address(text);
        EXPECT_EQ(got ? *got : got.error(), address ? address : "That isn't a web address.")
            << text;
    }
}

TEST_F(PcOpeningApps, WebAndPathOpensInFrontOrBehindTheUsersWindow) {
    EXPECT_TRUE(pc_open_web(desk, "HTTP://EXAMPLE.COM", true));
    EXPECT_EQ(launcher.launches(), (std::vector<Launch>{{"xdg-open", {"http://example.com/"}}}));
    EXPECT_TRUE(fake.waits().empty());

    // Behind: a window the open made is pushed below the user's for 5 s.
    launch_opens("Example Domain - Browser");
    EXPECT_TRUE(pc_open_web(desk, "https://example.com/a", false));
    EXPECT_EQ(launcher.launches().back(), (Launch{"quiet", {"https://example.com/a"}}));
    EXPECT_EQ(fake.windows.foreground(), kUsers);
    EXPECT_EQ(sum_of(fake.waits(), 100), std::vector<int>{5000});
    EXPECT_EQ(fake.state.marked_front_window(), std::nullopt);

    const fs::path home = fs::canonical(world.env->root() / "home");
    fs::create_directories(home / "Projetos");
    fake.sleeps.clear();
    users_window_only();
    fake.windows.put_in_front(kUsers);
    EXPECT_TRUE(pc_open_path(desk, "~/Projetos", false, {}));
    EXPECT_EQ(launcher.launches().back(), (Launch{"quiet", {(home / "Projetos").string()}}));
    EXPECT_EQ(fake.windows.foreground(), kUsers);
    EXPECT_EQ(sum_of(fake.waits(), 100), std::vector<int>{4000});

    launcher.refuse_quiet(true);
    EXPECT_TRUE(pc_open_path(desk, "~/Projetos", false, {}));
    EXPECT_EQ(launcher.launches().back(), (Launch{"xdg-open", {(home / "Projetos").string()}}));
    EXPECT_TRUE(pc_open_path(desk, "~/Projetos", true, {}));
    EXPECT_EQ(launcher.launches().back(), (Launch{"xdg-open", {(home / "Projetos").string()}}));

    const auto before = launcher.launches().size();
    EXPECT_EQ(error_of(pc_open_path(desk, "~/Nada", true, {})),
              (home / "Nada").string() + " doesn't exist.");
    EXPECT_EQ(error_of(pc_open_web(desk, "example.com", false)), "That isn't a web address.");
    EXPECT_EQ(launcher.launches().size(), before);
}

TEST_F(PcOpeningApps, TheCommandsPassTheirGateAndReadTheirArguments) {
    EXPECT_EQ(error_of(answer("pc_open_app", {{"name", "paint"}, {"front", "yes"}})),
              "invalid args `front` for command `pc_open_app`: invalid type: string \"yes\", "
              "expected a boolean");
    EXPECT_FALSE(answer("pc_open_web", {{"url", "https://example.com/"}}));
    EXPECT_FALSE(answer("pc_open_path", {{"path", 3}, {"front", true}}));
    EXPECT_TRUE(launcher.launches().empty());

    EXPECT_EQ(*answer("pc_open_web", {{"url", "https://example.com/"}, {"front", true}}),
              Json(nullptr));
    world.set([](settings::Settings& s) { s.pcActions = false; });
    for (const char* command : {"pc_open_app", "pc_open_path", "pc_open_web"})
        EXPECT_EQ(error_of(answer(
                      command, {{"name", "paint"}, {"path", "~"}, {"url", "x"}, {"front", true}})),
                  "Turn on Ações no PC in Settings first.")
            << command;
    EXPECT_EQ(launcher.launches().size(), 1u);
    EXPECT_TRUE(answer("pc_apps", {}));
}

}  // namespace
}  // namespace tovel::pc
