#include "startup/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/migrate.h"
#include "core/store.h"
#include "core/text.h"
#include "island/assets.h"
#include "island/config.h"
#include "platform/app_icons.h"
#include "platform/audio.h"
#include "platform/autostart.h"
#include "platform/backdrop.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "platform/fake/desktop.h"
#include "platform/input.h"
#include "platform/keyboard.h"
#include "platform/fake/top_windows.h"
#include "platform/idle.h"
#include "platform/launch.h"
#include "platform/machine.h"
#include "platform/network.h"
#include "platform/power.h"
#include "platform/session.h"
#include "platform/speaker.h"
#include "platform/speech.h"
#include "platform/window_look.h"
#include "platform/top_windows.h"
#include "platform/audio_sessions.h"
#include "platform/media.h"
#include "platform/notifications.h"
#include "platform/registry.h"
#include "settings/file.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/single_instance.h"
#include "startup/app.h"
#include "startup/installer.h"
#include "startup/lifecycle.h"
#include "startup/panic.h"
#include "startup/setup.h"
#include "startup/signals.h"
#ifdef TOVEL_TEST_HOOK_BUILT
#include "startup/test_hook.h"
#endif

namespace tovel::startup {

namespace {

// The solo keys ignore what the X test extension types; process tests of the
// test build may have it count as typed (TOVEL_TEST_XTEST_TYPED=1).
platform::InputOptions input_options() {
    platform::InputOptions options;
#ifdef TOVEL_TEST_SWITCHES
    options.xtest_keys_typed = platform::raw_env_var("TOVEL_TEST_XTEST_TYPED") == "1";
#endif
    return options;
}

// The machine's own: the power-supply folder, the XDG autostart entry "Tovel",
// the desktop's opener, the login session, the Secret Service, the key watch,
// the layouts, the network manager, the display's idle time, the sound
// server's default source and output and the offline phrase recogniser. The desktop
// and the window list need the display and join once the shell is made; the
// key watch and the layouts open connections of their own when they are used.
Platform system_platform() {
    platform::AutostartEntry entry{"Tovel", platform::current_executable(), {}};
    auto write = [](const std::filesystem::path& p, std::string_view bytes) { return core::write_atomic(p, bytes); };
    // The registry stand-in's folder is made with its first value.
    auto write_in_folder = [](const std::filesystem::path& p, std::string_view bytes) {
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        return core::write_atomic(p, bytes);
    };
    return {platform::with_power_profile(platform::system_power()), platform::login_autostart(std::move(entry), write), platform::system_launcher(),
            platform::system_session(), nullptr, platform::system_machine(), nullptr, nullptr,
            platform::secret_service_credentials(), nullptr, platform::system_input(input_options()),
            platform::system_keyboard(), platform::system_network(), platform::system_idle(), nullptr, nullptr,
            platform::pulse_microphone(), platform::pocketsphinx_recogniser(platform::default_speech_model_folders()),
            platform::system_audio_clock(), platform::espeak_speaker(), nullptr, nullptr, nullptr,
            platform::pulse_volume(), platform::pulse_audio_sessions(), platform::mpris_media_manager,
            platform::session_bus_notifications,
            platform::file_registry(core::local_app_data() / "windows-registry" / "hkcu.json", write_in_folder)};
}

// The updater gets the build's deployment values and the shell's restart. A
// test build may point it at a test's own server and key.
void register_updater(shell::Shell& shell, App& app, const island::UpdaterConfig& built) {
    core::updater::UpdaterConfig config{built.endpoints, built.pubkey, built.install_mode,
                                        std::string(island::kVersion), {}};
#ifdef TOVEL_TEST_BUILD
    if (auto endpoints = platform::raw_env_var("TOVEL_TEST_UPDATER_ENDPOINTS")) {
        config.endpoints.clear();
        for (std::string_view rest = *endpoints; !rest.empty();) {
            const size_t end = std::min(rest.find(';'), rest.size());
            if (end > 0) config.endpoints.emplace_back(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    if (auto key = platform::raw_env_var("TOVEL_TEST_UPDATER_PUBKEY")) config.pubkey = *key;
#endif
    app.updates->set_config(std::move(config));
    app.updates->set_restart([&shell] { shell.restart(); });
}

[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

Prepared prepare_process() {
    install_panic_hook();
    core::copy_former_folders(std::cerr);
    if (const std::size_t changed = core::make_data_private())
        core::write_log("data folders: " + std::to_string(changed) + " entries made private to the user");
    Prepared p{settings::load_settings_with_recovery(), false};
    p.installer_applied = consume_installer_file(p.settings);
    core::set_english_ui(p.settings.language == "en");
    return p;
}

void run(int argc, char** argv) {
    // The web engine's memory-pressure watch reads the whole memory map of each
    // page's process (/proc/self/smaps) every 30 s: most of what an island at
    // rest costs. It acts on a page only far above the program's pages' size and
    // asks them to drop caches when the system runs short, of which they hold
    // little. Set before any thread starts (setenv is unsafe beside one); a value
    // the user set is kept.
    ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
    Prepared prepared = prepare_process();
    const std::vector<std::string> args(argv, argv + argc);

    App app(prepared.settings, system_platform());  // with the weekly recap store
    app.page_in_assets = [](std::string_view page) {
        // Appended, not summed: GCC 12 at -O3 takes "/" + std::string(page) for an overlapping copy.
        std::string path = "/";
        path += page;
        return island::find_record(island::embedded_assets(), path) != nullptr;
    };
    SetupInput input = app.setup_input(std::move(prepared.settings), prepared.installer_applied);

    std::optional<island::AppContext> context;
    run_on_big_stack([&context] { context = island::build_app_context(island::embedded_assets()); });

    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    std::unique_ptr<shell::SingleInstance> instance;
    if (auto claim = shell::SingleInstance::claim(shell::SingleInstance::default_dir(), args, cwd); !claim) {
        // Nothing tells whether another copy runs; this one runs by itself.
        core::write_log("single instance: " + claim.error());
    } else if (claim->outcome == shell::SingleInstance::Outcome::handed_over) {
        end_process(0);  // the running copy has our command line
    } else if (claim->outcome == shell::SingleInstance::Outcome::unanswered) {
        core::write_log("single instance: a copy is already running but did not answer within " +
                        std::to_string(shell::SingleInstance::kHandOverBound.count()) + " s; this launch ends");
        end_process(1);
    } else {
        instance = std::move(claim->instance);
    }

    // The class the menu entries' StartupWMClass names.
    auto made = shell::GtkShell::create(args, context->page_server(), "br.haldenvoss.tovel");
    if (!made) panic("error while running Tovel: " + made.error());
    shell::GtkShell& gtk = **made;
    gtk.set_plugin_policy([&context](std::string_view label, std::string_view ns, std::string_view cmd) {
        return context->allows(label, ns, cmd);
    });
    gtk.set_page_event_policy([&context](std::string_view from, std::string_view to, std::string_view event) {
        return context->allows_page_event(from, to, event);
    });
    // An own page's link to the outside opens in the user's browser.
    gtk.set_link_opener([&app](const std::string& url) { app.platform.launcher->open_url(url); });
    register_updater(gtk, app, context->updater);
    if (auto desktop = platform::system_desktop()) {
        app.platform.desktop = std::move(*desktop);
    } else {
        // The island then runs unplaced, over a desktop that knows nothing.
        core::write_log("desktop: " + desktop.error());
        app.platform.desktop = std::make_unique<platform::fake::FakeDesktop>();
    }
    // The windows the glass marks as kept out of captures are left out by the screen reader.
    auto excluded = std::make_shared<platform::CaptureExclusions>();
    // The picture under a glass window is taken again at most at its monitor's rate.
    auto refresh_at = [desktop = app.platform.desktop.get()](int x, int y) -> double {
        auto monitors = desktop->monitors();
        if (!monitors) return 0;
        auto monitor = platform::monitor_overlapping(*monitors, {x, y, x + 1, y + 1});
        return monitor ? monitor->refresh : 0;
    };
    app.platform.backdrops = platform::system_backdrops(
        {}, excluded, refresh_at, [](const std::string& line) { core::write_log(line); });
    app.platform.capture =
        platform::system_capture({}, excluded, [](const std::string& line) { core::write_log(line); });
    app.platform.card_source = platform::system_card_source({}, *app.platform.capture);
    if (auto clipboard = platform::system_clipboard()) {
        app.platform.clipboard = std::move(*clipboard);
    } else {
        // Copying and pasting then fail with this text.
        core::write_log(clipboard.error());
    }
    app.platform.accessibility = platform::system_accessibility();
    app.platform.window_look = platform::system_window_look();
    if (auto windows = platform::system_top_windows()) {
        app.platform.top_windows = std::move(*windows);
    } else {
        // No app can then be brought to the front.
        app.platform.top_windows = std::make_unique<platform::fake::FakeTopWindows>();
    }
    if (auto keys = platform::system_key_sender()) {
        app.platform.key_sender = std::move(*keys);
    } else {
        // Typing into another app then fails as "typing".
        core::write_log(keys.error());
    }
    app.platform.app_icons = platform::system_app_icons(
        [&gtk](std::function<void()> task) { return gtk.run_on_main(std::move(task)); }, island::kAppIconDrawBound);
    app.attach(gtk);
    if (instance) {
        shell::SingleInstance& single = *instance;
        single.listen(app.host, [&app](std::vector<std::string> argv2, std::string) {
            on_second_launch(app.host, argv2);
        });
        gtk.before_restart([&single] { single.release(); });
    }
#ifdef TOVEL_TEST_HOOK_BUILT
    auto test_hook = TestHook::from_env(app);
#endif
    // Logout, shutdown and Ctrl+C end the run as quit_app does. Kept to the
    // end: a signal after the loop finds it gone and changes nothing.
    auto signals = EndingSignals::watch([&gtk](int) { gtk.exit(0); });
    if (!signals) core::write_log("ending signals: " + signals.error());

    const int code = gtk.run([&](shell::Shell& shell) -> std::expected<void, std::string> {
        for (shell::WindowSpec spec : context->windows) {
            spec.url = context->page_address(spec.url);
            if (auto window = shell.create_window(std::move(spec)); !window)
                panic("error while running Tovel: " + window.error());
        }
        if (auto ready = app_setup(std::move(input), shell, app); !ready)
            panic("error while running Tovel: " + ready.error());
        return {};
    });

    if (instance) instance->release();
    app.detach();
    end_process(code);
}

}  // namespace tovel::startup
