#include "startup/app.h"

#include "agent/hook_install.h"
#include "core/store.h"
#include "core/system.h"
#include "platform/autostart.h"
#include "platform/power.h"
#include "shell/shell.h"
#include "startup/lifecycle.h"

namespace tovel::startup {

Platform system_platform() {
    platform::AutostartEntry entry{"Tovel", platform::current_executable(), {}};
    return {platform::system_power(),
            platform::login_autostart(std::move(entry), [](const std::filesystem::path& p, std::string_view bytes) {
                return core::write_atomic(p, bytes);
            }),
            platform::system_launcher()};
}

App::App(const settings::Settings& loaded, Platform parts)
    : platform(std::move(parts)),
      runtime(std::make_unique<core::Runtime>()),
      shared(std::make_shared<core::Shared>(host, *runtime, *platform.power, *platform.autostart)),
      settings(std::make_shared<settings::SettingsStore>(loaded)),
      pending(std::make_shared<hooks::Pending>()),
      plan(std::make_shared<plan::Tracker>(host)),
      transcripts(std::make_shared<transcript::Reader>(host)),
      recap_store(recap::load_recap_store()),
      shortcuts(std::make_shared<ShortcutRegistry>()),
      boot_{*settings, [] { return hook_install::read_hooks_status().value("installed", false); },
            [this](std::string_view) {
                // The chosen monitor joins with the island's placement; until
                // then the island's screen is the primary monitor.
                return primary_island_screen(shell_ != nullptr ? shell_->monitors() : std::vector<shell::Monitor>{});
            }} {
    dispatcher = std::make_unique<core::Dispatcher>(command_rows(), *runtime);
}

App::~App() {
    host.attach(nullptr);
    for (auto& t : threads)
        if (t.joinable()) t.join();
    runtime.reset();
}

std::vector<core::CommandSpec> App::command_rows() {
    std::vector<core::CommandSpec> rows;
    auto add = [&rows](std::vector<core::CommandSpec> more) {
        for (auto& row : more) rows.push_back(std::move(row));
    };
    rows.push_back(boot_command(boot_));
    add(core::system_commands(*shared));
    add(hooks::command_rows(*pending));
    add(plan::command_rows(*plan));
    add(hook_install::command_rows(*settings, host));
    add(recap::command_rows(*recap_store, host, *platform.launcher));
    return rows;
}

void App::attach(shell::Shell& shell) {
    shell_ = &shell;
    shell.manage(shared);
    shell.manage(settings);
    shell.manage(pending);
    shell.manage(shortcuts);
    shell.manage(recap_store);
    shell.manage(plan);
    shell.set_dispatcher([this](core::Invocation inv, core::Responder respond) {
        // A name outside the table leaves the responder unanswered, and the
        // shell answers "not found".
        (void)core::record_command(shared->stall, *dispatcher, std::move(inv), std::move(respond));
    });
    shell.on_run_event([](shell::RunEvent event) { handle_run_event(event, {}); });
    shell.on_hotkey([this](const shell::Hotkey& key, shell::KeyState state) {
        on_global_shortcut(host, *shortcuts, key, state);
    });
    shared->request_exit = [&shell](int code) {
        return shell.run_on_main([&shell, code] { shell.exit(code); });
    };
    host.attach(&shell);
}

void App::detach() {
    host.attach(nullptr);
    shared->request_exit = nullptr;
    shell_ = nullptr;
}

SetupInput App::setup_input(settings::Settings loaded, bool installer_applied) const {
    return {std::move(loaded), shared->island_state, installer_applied};
}

}  // namespace tovel::startup
