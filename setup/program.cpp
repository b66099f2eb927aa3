#include "setup/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/store.h"
#include "platform/appearance.h"
#include "platform/launch.h"
#include "platform/registry.h"
#include "platform/window_look.h"
#include "setup/commands.h"
#include "setup/folder_dialog.h"
#include "setup/package.h"
#include "setup/paths.h"
#include "setup/startup.h"
#include "setup/state.h"
#include "shell/gtk/gtk_shell.h"

namespace tovel::setup {

namespace fs = std::filesystem;

namespace {

// How long setup_info waits for the desktop's colour scheme.
constexpr std::chrono::milliseconds kColourSchemeBound{500};

// The registry stand-in that the desktop program and the package share.
std::unique_ptr<platform::Registry> user_registry() {
    auto write = [](const fs::path& file, std::string_view bytes) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        return core::write_atomic(file, bytes);
    };
    return platform::with_light_theme(
        platform::file_registry(core::local_app_data() / "windows-registry" / "hkcu.json", write),
        [] { return platform::desktop_light_theme(kColourSchemeBound); });
}

int failed_to_start(std::string_view error) {
    std::cerr << "installer failed to start: " << error << std::endl;
    return 1;
}

}  // namespace

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const bool uninstall = uninstall_requested(args);
    const fs::path exe = own_executable();
    const fs::path temp = temp_dir();
    const long pid = static_cast<long>(::getpid());
    // The copy in the install folder has to go: the uninstall runs from a copy.
    if (uninstall && hand_to_temp_copy(exe, temp, pid)) return 0;

    (void)make_private_dir(temp);  // the web view keeps its profile there
    const island::AssetTable& assets = island::setup_assets();
    auto made = shell::GtkShell::create(
        args, [&assets](std::string_view path) { return island::serve_asset(assets, path, kCsp); });
    if (!made) return failed_to_start(made.error());
    shell::GtkShell& gtk = **made;
    gtk.set_plugin_policy(allowed_plugin);
    gtk.set_page_event_policy(
        [](std::string_view, std::string_view, std::string_view) { return false; });

    core::Runtime runtime(2, 2);
    auto registry = user_registry();
    auto look = platform::system_window_look();
    auto launcher = platform::system_launcher();
    auto folders = gtk_folder_dialog();
    SetupMachine machine{gtk,
                         runtime,
                         *registry,
                         *look,
                         *launcher,
                         *folders,
                         system_running_images,
                         carried_package(),
                         exe,
                         temp,
                         pid};
    gtk.manage(std::make_shared<Mode>(Mode{uninstall ? "uninstall" : "install"}));
    core::Dispatcher dispatcher(setup_command_table(machine), runtime);
    // A name outside the table is left for the shell to answer.
    gtk.set_dispatcher([&dispatcher](core::Invocation inv, core::Responder respond) {
        (void)dispatcher.dispatch_command(std::move(inv), std::move(respond));
    });
    gtk.on_run_event([&exe, &temp](shell::RunEvent event) {
        if (event == shell::RunEvent::exit) (void)delete_after_exit(exe, temp);
    });

    std::string failure;
    const int code = gtk.run([&](shell::Shell& shell) -> std::expected<void, std::string> {
        shell::WindowSpec spec = setup_window_spec(uninstall, temp / kWebviewFolder);
        spec.on_event = [&shell](const shell::WindowEvent& event) {
            if (event.kind == shell::WindowEventKind::close_requested) shell.exit(0);
        };
        if (auto window = shell.create_window(std::move(spec)); !window) {
            failure = window.error();
            return window;
        }
        return {};
    });
    std::fflush(nullptr);
    // Work still on its way (an install the window was closed over) ends with the process.
    if (!failure.empty()) std::_Exit(failed_to_start(failure));
    std::_Exit(code);
}

}  // namespace tovel::setup
