// The command table as the page reaches it, through the shell's channel.
#include "setup/commands.h"

#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "platform/fake/launch.h"
#include "platform/fake/registry.h"
#include "platform/fake/window_look.h"
#include "setup/startup.h"
#include "shell/headless/headless_shell.h"
#include "support/temp_env.h"

namespace tovel::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder dialog's stand-in: records each call and answers as scripted.
class ScriptedDialog : public FolderDialog {
  public:
    struct Call {
        fs::path start;
        std::string title;
        std::uint64_t owner;
    };
    void pick(const fs::path& start, const std::string& title, std::uint64_t owner,
              std::function<void(std::optional<fs::path>)> done) override {
        calls.push_back({start, title, owner});
        done(answer);
    }
    std::optional<fs::path> answer;
    std::vector<Call> calls;  // main thread only
};

class SetupCommands : public ::testing::Test {
  protected:
    void start(std::string mode = "install") {
        shell_.manage(std::make_shared<Mode>(Mode{std::move(mode)}));
        shell_.set_plugin_policy(allowed_plugin);
        shell_.set_dispatcher([this](core::Invocation inv, core::Responder respond) {
            (void)dispatcher_.dispatch_command(std::move(inv), std::move(respond));
        });
        shell_.start(
            [](shell::Shell& s) { return s.create_window(setup_window_spec(false, "/tmp/x")); });
    }
    core::Reply call(std::string_view command, core::Json args = core::Json::object()) {
        auto reply = shell_.invoke("setup", command, std::move(args));
        if (reply.wait_for(10s) != std::future_status::ready)
            return std::unexpected(std::string("no answer"));
        return reply.get();
    }

    test::TempEnv env_;
    shell::HeadlessShell shell_{{"tovel-setup"}};
    core::Runtime runtime_{1, 1};
    platform::fake::FakeRegistry registry_;
    platform::fake::FakeWindowLook look_;
    platform::fake::RecordingLauncher launcher_;
    ScriptedDialog dialog_;
    SetupMachine machine_{shell_,
                          runtime_,
                          registry_,
                          look_,
                          launcher_,
                          dialog_,
                          [] { return std::vector<std::string>{}; },
                          "",
                          {},
                          env_.root() / "tmp",
                          1};
    core::Dispatcher dispatcher_{setup_command_table(machine_), runtime_};
};

TEST_F(SetupCommands, TheTableHoldsTheEightCommandsAndNothingElse) {
    std::vector<std::string> names;
    for (const auto& row : dispatcher_.rows()) names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"install", "launch", "pick_dir", "quit", "set_theme",
                                               "setup_info", "start_app", "uninstall"}));
    start();
    EXPECT_EQ(call("quit_app").error(), "command quit_app not found");
    EXPECT_EQ(call("Setup_info").error(), "command Setup_info not found");
}

TEST_F(SetupCommands, SetupInfoReportsTheMode) {
    start("uninstall");
    auto info = call("setup_info");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["mode"], "uninstall");
    EXPECT_EQ((*info)["ready"], true);
}

TEST_F(SetupCommands, SetThemeSetsTheBorderColourThenRoundCorners) {
    start();
    const std::uint64_t window =
        shell_.call([&] { return shell_.window_info("setup")->native_handle; });
    struct Case {
        std::string theme;
        std::uint32_t colour;
    } cases[] = {{"light", kLightBorder},
                 {"dark", kDarkBorder},
                 {"Light", kDarkBorder},
                 {"claude", kDarkBorder}};
    for (const auto& c : cases) {
        look_.clear();
        EXPECT_EQ(call("set_theme", {{"theme", c.theme}}), core::Json(nullptr));
        EXPECT_EQ(look_.calls(), (std::vector<platform::LookCall>{{window, 34, c.colour, {}},
                                                                  {window, 33, 2, {}}}))
            << c.theme;
    }
    look_.clear();
    EXPECT_FALSE(call("set_theme", {{"theme", 1}}));
    EXPECT_FALSE(call("set_theme"));
    EXPECT_TRUE(look_.calls().empty());
}

TEST_F(SetupCommands, StartAppStartsTheInstalledProgramAndLaunchThenEnds) {
    (void)registry_.set_string(kUninstallKey, "InstallLocation", "\"/opt/Tovel\"");
    start();
    EXPECT_EQ(call("start_app"), core::Json(true));
    launcher_.refuse_starts(true);
    EXPECT_EQ(call("start_app"), core::Json(false));
    EXPECT_EQ(launcher_.launches(),
              (std::vector<platform::fake::Launch>{{"/opt/Tovel/tovel", {}}}));
    EXPECT_EQ(call("launch"), core::Json(false));
    EXPECT_EQ(shell_.wait_exit(5s), 0);
}

TEST_F(SetupCommands, QuitEndsTheProgram) {
    start();
    EXPECT_EQ(call("quit"), core::Json(nullptr));
    EXPECT_EQ(shell_.wait_exit(5s), 0);
}

TEST_F(SetupCommands, PickDirOpensInTheParentOverTheWindowAndAnswersTheInstallFolder) {
    start();
    const std::uint64_t window =
        shell_.call([&] { return shell_.window_info("setup")->native_handle; });
    dialog_.answer = fs::path("/x/Apps");
    EXPECT_EQ(call("pick_dir", {{"current", "/home/u/Tovel"}, {"title", "Escolha"}}),
              core::Json("/x/Apps/Tovel"));
    dialog_.answer = std::nullopt;
    EXPECT_EQ(call("pick_dir", {{"current", "/"}, {"title", "t"}}), core::Json(nullptr));
    dialog_.answer = fs::path("");
    EXPECT_EQ(call("pick_dir", {{"current", ""}, {"title", "t"}}), core::Json(nullptr));
    EXPECT_FALSE(call("pick_dir", {{"current", "/x"}}));
    const auto calls = shell_.call([&] { return dialog_.calls; });
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].start, "/home/u");
    EXPECT_EQ(calls[0].title, "Escolha");
    EXPECT_EQ(calls[0].owner, window);
    EXPECT_EQ(calls[1].start, "/");
}

TEST_F(SetupCommands, InstallNeedsAllFourArgumentsAndAnswersTheWorkersError) {
    start();
    EXPECT_EQ(call("install", {{"theme", "dark"}, {"autostart", true}, {"dir", "/x"}}).error(),
              core::missing_arg_error("install", "update"));
    EXPECT_FALSE(call("install",
                      {{"theme", "dark"}, {"autostart", "yes"}, {"dir", "/x"}, {"update", false}}));
    EXPECT_EQ(
        call("install", {{"theme", "dark"}, {"autostart", true}, {"dir", "rel"}, {"update", false}})
            .error(),
        "badDir");
    EXPECT_EQ(call("uninstall").error(), "missing");
}

TEST_F(SetupCommands, ThePageMayMinimizeAndDragItsWindowAndNothingElseOfTheShell) {
    start();
    EXPECT_TRUE(call("plugin:window|minimize"));
    EXPECT_TRUE(call("plugin:window|start_dragging"));
    for (const char* other :
         {"plugin:window|close", "plugin:window|toggle_maximize", "plugin:window|set_size",
          "plugin:event|emit", "plugin:event|listen", "plugin:app|version"})
        EXPECT_FALSE(call(other)) << other;
}

TEST(SetupWindow, IsTheUndecoratedFixedWindowTitledByTheMode) {
    for (bool uninstall : {false, true}) {
        const auto w = setup_window_spec(uninstall, "/run/x/tovel-setup-webview");
        EXPECT_EQ(w.label, "setup");
        EXPECT_EQ(w.kind, shell::WindowKind::own);
        EXPECT_EQ(w.url, "setup.html");
        EXPECT_EQ(w.title, uninstall ? "Desinstalar o Tovel" : "Instalar o Tovel");
        EXPECT_EQ(std::pair(w.width, w.height), std::pair(440, 540));
        EXPECT_FALSE(w.resizable);
        EXPECT_FALSE(w.decorations);
        EXPECT_TRUE(w.shadow && w.center && w.visible && w.focus);
        EXPECT_FALSE(w.always_on_top || w.skip_taskbar || w.transparent);
        EXPECT_EQ(w.data_dir, "/run/x/tovel-setup-webview");
    }
}

TEST(SetupMode, OnlyTheExactArgumentSelectsUninstalling) {
    struct Case {
        std::vector<std::string> args;
        bool uninstall;
    } cases[] = {
        {{"tovel-setup"}, false},
        {{"tovel-setup", "--uninstall"}, true},
        {{"tovel-setup", "x", "--uninstall", "y"}, true},
        {{"tovel-setup", "--Uninstall"}, false},
        {{"tovel-setup", "--uninstall2"}, false},
        {{"tovel-setup", "-uninstall"}, false},
        {{"--uninstall"}, false},  // the program's own name
    };
    for (const auto& c : cases)
        EXPECT_EQ(uninstall_requested(c.args), c.uninstall) << c.args.back();
}

}  // namespace
}  // namespace tovel::setup
