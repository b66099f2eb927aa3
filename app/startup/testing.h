#pragma once
// A program on the headless shell for start-up tests: temporary data, config
// and runtime folders, fake power and start at login, and the island window.
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/fake/app_icons.h"
#include "platform/fake/autostart.h"
#include "platform/fake/backdrop.h"
#include "platform/fake/credentials.h"
#include "platform/fake/desktop.h"
#include "platform/fake/input.h"
#include "platform/fake/keyboard.h"
#include "platform/fake/idle.h"
#include "platform/fake/launch.h"
#include "platform/fake/machine.h"
#include "platform/fake/network.h"
#include "platform/fake/power.h"
#include "platform/fake/session.h"
#include "platform/fake/window_look.h"
#include "platform/fake/top_windows.h"
#include "settings/settings.h"
#include "shell/headless/headless_shell.h"
#include "startup/app.h"
#include "startup/setup.h"
#include "support/temp_env.h"

namespace tovel::startup_test {

class Program {
public:
    // `autostart` stands in for start at login (a plain fake when none is given).
    explicit Program(settings::Settings loaded = settings::default_settings(), bool installer_applied = false,
                     std::unique_ptr<platform::fake::FakeAutostart> autostart = nullptr)
        : config_("XDG_CONFIG_HOME", (env_.root() / "config").string()),
          runtime_dir_("XDG_RUNTIME_DIR", make_dir(env_.root() / "run")) {
        if (!autostart) autostart = std::make_unique<platform::fake::FakeAutostart>();
        autostart_ = autostart.get();
        auto desktop = std::make_unique<platform::fake::FakeDesktop>();
        desktop_ = desktop.get();
        auto launcher = std::make_unique<platform::fake::RecordingLauncher>();
        launcher_ = launcher.get();
        auto input = std::make_unique<platform::fake::FakeInput>();
        input_watch_ = input.get();
        app_ = std::make_unique<startup::App>(
            loaded, startup::Platform{std::make_unique<platform::fake::FakePower>(), std::move(autostart),
                                      std::move(launcher), std::make_unique<platform::fake::FakeSession>(),
                                      std::move(desktop), std::make_unique<platform::fake::FakeMachine>(16ull << 30, 8),
                                      std::make_unique<platform::fake::FakeBackdrops>(),
                                      std::make_unique<platform::fake::FakeWindowLook>(),
                                      std::make_unique<platform::fake::FakeCredentials>(),
                                      std::make_unique<platform::fake::FakeTopWindows>(),
                                      std::move(input), std::make_unique<platform::fake::FakeKeyboard>(),
                                      std::make_unique<platform::fake::FakeNetwork>(),
                                      std::make_unique<platform::fake::FakeIdle>(), nullptr,
                                      std::make_unique<platform::fake::FakeAppIcons>()});
        input_ = app_->setup_input(std::move(loaded), installer_applied);
        app_->attach(shell_);
    }
    ~Program() {
        if (started_) {
            shell_.exit(0);
            (void)shell_.wait_exit(std::chrono::seconds(10));
        }
        app_->detach();
        app_.reset();
    }

    // Starts the loop: the island window (hidden until set-up shows it), then
    // `before` (for a test's own preparations), then the set-up step.
    std::expected<void, std::string> start(std::function<void(shell::Shell&)> before = {}) {
        started_ = true;
        auto outcome = std::make_shared<std::promise<std::expected<void, std::string>>>();
        shell_.start([this, before, outcome](shell::Shell& s) -> std::expected<void, std::string> {
            auto island = shell::page_window("island", "index.html");
            island.visible = false;
            (void)s.create_window(std::move(island));
            if (before) before(s);
            auto done = startup::app_setup(std::move(input_), s, *app_);
            outcome->set_value(done);
            return done;
        });
        return outcome->get_future().get();
    }

    shell::HeadlessShell& shell() { return shell_; }
    startup::App& app() { return *app_; }
    platform::fake::FakeAutostart& autostart() { return *autostart_; }
    platform::fake::FakeDesktop& desktop() { return *desktop_; }
    platform::fake::FakeInput& input() { return *input_watch_; }
    platform::fake::RecordingLauncher& launcher() { return *launcher_; }
    const test::TempEnv& env() const { return env_; }

private:
    static std::string make_dir(const std::filesystem::path& p) {
        std::filesystem::create_directories(p);
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p.string();
    }

    test::TempEnv env_;
    test::ScopedEnv config_;
    test::ScopedEnv runtime_dir_;
    shell::HeadlessShell shell_;
    platform::fake::FakeAutostart* autostart_ = nullptr;
    platform::fake::FakeDesktop* desktop_ = nullptr;
    platform::fake::FakeInput* input_watch_ = nullptr;
    platform::fake::RecordingLauncher* launcher_ = nullptr;
    std::unique_ptr<startup::App> app_;
    startup::SetupInput input_;
    bool started_ = false;
};

}  // namespace tovel::startup_test
