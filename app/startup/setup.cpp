#include "startup/setup.h"

#include <algorithm>
#include <asio/post.hpp>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "agent/deploy.h"
#include "agent/pipe.h"
#include "agent/transcript.h"
#include "ai/local_ai.h"
#include "core/autostart.h"
#include "core/log.h"
#include "core/stall.h"
#include "core/text.h"
#include "island/assets.h"
#include "island/config.h"
#include "core/updater.h"
#include "glass/lock.h"
#include "island/cursor_watch.h"
#include "island/placement.h"
#include "island/shortcuts.h"
#include "island/topmost.h"
#include "island/tray.h"
#include "island/watchers.h"
#include "island/webview.h"
#include "mail/inbox.h"
#include "messaging/whatsapp.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/pipe.h"
#include "startup/lifecycle.h"
#include "startup/signin_window.h"

namespace tovel::startup {

namespace files = platform::files;

namespace {

// The former product's entry is read as the registry value was: at most
// 2,048 bytes, anything longer is left alone.
constexpr std::uintmax_t kFormerEntryLimit = 2048;
// A page that loads and draws takes well under this, even on a fresh profile.
constexpr std::chrono::seconds kIslandVeilDeadline{10};
// Past the start's own work (the greeting, the views built ahead) even on a loaded machine.
constexpr std::chrono::seconds kStartPagesKeptFor{30};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The program an Exec value starts, without quotes or folders.
std::string exec_program_name(std::string_view exec) {
    while (!exec.empty() && exec.front() == ' ') exec.remove_prefix(1);
    std::string program;
    if (!exec.empty() && exec.front() == '"') {
        exec.remove_prefix(1);
        program = exec.substr(0, exec.find('"'));
    } else {
        program = exec.substr(0, exec.find(' '));
    }
    const auto slash = program.find_last_of('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

// The Exec value of the entry's main group: the registry's Run value, which
// this entry stands in for, held only the command. Keys are case-sensitive;
// blanks around "=" are allowed; comments and other keys do not count.
std::optional<std::string_view> main_exec_value(std::string_view text) {
    bool in_main = false;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('[')) {
            in_main = line == "[Desktop Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_main || eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (key.ends_with(' ')) key.remove_suffix(1);
        if (key != "Exec") continue;
        std::string_view value = line.substr(eq + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        return value;
    }
    return std::nullopt;
}

bool starts_former_program(std::string_view entry_text) {
    const auto exec = main_exec_value(entry_text);
    if (!exec) return false;
    const std::string command = ascii_lower(*exec);
    return command.find("bramel.exe") != std::string::npos || exec_program_name(command) == "bramel";
}

// Start at login: the user's wish when it is on; the setup program's fresh
// choice when it is off; otherwise the system is left as it is.
void apply_login_start(const SetupInput& input, core::Shared& shared) {
    if (input.settings.autostart) {
        remove_former_login_entry();
        core::apply_autostart(shared, true);
    } else if (input.installer_applied) {
        core::apply_autostart(shared, false);
    }
}

// The island: a tool window with the microphone for its own pages, placed
// expanded and shown before the topmost keeper watches the desktop.
void show_island(shell::Shell& shell, App& app, const settings::Settings& settings) {
    if (!shell.has_window("island")) return;
    platform::Desktop& desktop = *app.platform.desktop;
    island::make_tool_window(shell, desktop, "island");
    island::allow_own_microphone(shell);
    island::paint_island_for(shell, settings);
    // As small as the bar until the page says what it draws where: a window
    // the size of the work area, resized, can flash a frame of its own.
    island::place_island(*app.window_app, settings, true);
    (void)shell.show("island");
    // The page unveils its window once it has drawn; one that never says so is shown anyway.
    app.settings_delays->after(kIslandVeilDeadline, [&shell] {
        auto info = shell.window_info("island");
        if (!info || !info->veiled) return;
        core::write_log("island: the page did not say it had drawn; showing its window");
        (void)shell.unveil("island");
    });
    // Most of the program's own code and constants are touched by the start
    // alone and would stay resident for good; what runs after reads its pages again.
    app.settings_delays->after(kStartPagesKeptFor, [] { island::release_program_pages(); });
    if (auto keeper = island::install_topmost_keeper(shell, desktop)) {
        app.topmost_keeper = std::move(*keeper);
    } else {
        core::write_log("topmost keeper: " + keeper.error());
    }
}

// The hidden window the OAuth sign-ins show the provider's page in, made
// when a sign-in first shows it; a sign-in that finds none opens the browser
// instead.
void build_signin_window(shell::Shell& shell, App& app) {
    shell::WindowSpec spec = island::signin_window();
    if (shell.has_window(spec.label)) {
        core::write_log("sign-in window failed: shell: a window labelled " + spec.label + " already exists");
        return;
    }
    // The driver keeps the description, so the handler must not keep the helpers alive.
    spec.on_event = [signin = std::weak_ptr(app.signin)](const shell::WindowEvent& e) {
        if (auto windows = signin.lock()) on_signin_window_event(*windows, e);
    };
    app.signin->attach(shell_window_driver(shell, std::move(spec)));
    app.signin->window_built(signin::kSigninLabel);
}

}  // namespace

// Hidden for good: WhatsApp Web, which the page's bridge script reads. Its pairing
// lives in its own storage under the local data folder. Made only once WhatsApp is
// switched on: its web process costs tens of megabytes for a user who never uses it.
void ensure_whatsapp_window(shell::Shell& shell, App& app) {
    if (shell.has_window(whatsapp::kLabel)) return;
    shell::WindowSpec spec = whatsapp::window_spec(island::window_builder(whatsapp::kLabel, whatsapp::kBlankUrl),
                                                   app.whatsapp, std::string(whatsapp::bridge_script()),
                                                   (core::local_dir() / "whatsapp").string());
    spec.on_event = on_whatsapp_window_event;
#ifdef TOVEL_TEST_BUILD
    // The end-to-end tests' stand-in of WhatsApp Web, served under its real
    // address through their own proxy and certificate.
    auto proxy = platform::raw_env_var("TOVEL_TEST_WA_PROXY");
    auto certificate = platform::raw_env_var("TOVEL_TEST_WA_CERT");
    if (proxy && certificate)
        spec.test_route =
            shell::WindowSpec::TestRoute{*proxy, *certificate, std::string(whatsapp::kWebHost)};
#endif
    if (auto made = shell.create_window(std::move(spec)); !made)
        core::write_log("whatsapp window failed: " + made.error());
}

namespace {

void keep(App& app, std::expected<std::unique_ptr<island::WindowThread>, std::string> started) {
    // A thread that cannot start is logged by its starter.
    if (started) app.window_threads.push_back(std::move(*started));
}

void watch_webviews(shell::Shell& shell, App& app) {
    // A lost island page takes its glass away with it.
    island::WebviewHooks hooks{[&app] { app.glass->hide_glass_windows(); }};
    for (std::string_view label : {"island", "settings", "whatsapp", "tovel"}) {
        if (shell.has_window(label)) island::watch_webview_process(shell, label, hooks);
    }
}

// The companion's window, its mode and its poll thread. A window that cannot
// be built leaves the companion off for the run.
void start_companion(shell::Shell& shell, App& app) {
    companion::DesktopMode mode = companion::DesktopMode::off;
    if (auto made = shell.create_window(companion::window_spec()); made) {
        island::make_tool_window(shell, *app.platform.desktop, island::kCompanionLabel);
        // Parked again once made: a window manager puts a new window that
        // would lie off every screen onto one.
        app.companion->move(companion::kParked, companion::kParked);
        mode = companion::DesktopMode::poll;
    } else {
        core::write_log("desktop Tovel window failed: " + made.error());
    }
    core::write_log("desktop Tovel: " + std::string(companion::mode_text(mode)));
    app.companion->set_mode(mode);
    app.companion->place();
    if (mode == companion::DesktopMode::poll)
        keep(app, island::WindowThread::start(
                      "desktop-poll", [companion = app.companion](island::Pacer& pacer) { companion->run_poll(pacer); }));
}

// Made by its first opening, hidden, styled once; from then on it is shown
// and hidden. What the island says to it before then waits for its page.
void prepare_settings_window(shell::Shell& shell) {
    shell.hold_events_for(island::kSettingsLabel);
}

}  // namespace

void remove_former_login_entry() {
    auto path = platform::autostart_entry_path("Bramel");
    if (!path) return;
    std::error_code ec;
    auto size = files::size(*path, ec);
    if (!size || *size > kFormerEntryLimit) return;
    auto text = files::read_all(*path, ec);
    if (text && starts_former_program(*text)) (void)files::remove(*path);
}

std::expected<void, std::string> app_setup(SetupInput input, shell::Shell& shell, App& app) {
    core::Shared& shared = *app.shared;

    // Windows replaces a hung window by a ghost; nothing to turn off here.
    if (auto watch = core::start_stall_watch(app.host, shared.stall)) app.threads.push_back(std::move(*watch));

    shell::TraySpec tray;
    tray.id = std::string(island::kTrayId);
    tray.tooltip = "Tovel";
    tray.menu = island::build_tray_menu(*app.tray);
    tray.on_item = [&app, &shell](const std::string& id) {
        island::on_tray_menu_event({app.host, [&shell](int code) { shell.exit(code); },
                                    [&app](std::function<void()> task) { asio::post(app.runtime->io(), std::move(task)); },
                                    app.check_for_update},
                                   id);
    };
    if (auto made = shell.create_tray(std::move(tray)); !made) return made;

    // The background update check; never cancelled, it ends with the runtime.
    asio::co_spawn(app.runtime->executor(), core::updater::update_loop(app.updates), asio::detached);
    prepare_settings_window(shell);
    build_signin_window(shell, app);
    if (input.settings.whatsapp) ensure_whatsapp_window(shell, app);
    app.whatsapp->apply_whatsapp_setting(input.settings.whatsapp);
    start_companion(shell, app);
    if (input.settings.mediaPlayer) start_media_watch(app);
    if (app.mail)
        mail::start_mail_refresher(
            *app.mail,
            [session = app.platform.session.get()] {
                return session && liquid::workstation_locked(*session);
            },
            [shared = app.shared] { return shared->background_paused.load(); });

    apply_login_start(input, shared);

    app.appliers->apply_banner_hiding(input.settings.notifications, input.settings.notificationApps);
    show_island(shell, app, input.settings);
    watch_webviews(shell, app);

    input.island->collapsed = false;
    island::set_poll_gate(input.island->gate, true);
    // After every press the island's drop target is put back where the web view took it.
    island::CursorWatchHooks cursor_hooks;
    if (auto drops = app.drop_target) cursor_hooks.refresh_drop_target = [drops] { drops->refresh(); };
    keep(app, island::start_cursor_poll(*app.window_app, input.island, std::move(cursor_hooks)));

    core::write_log(kStartedLine);

    deploy::deploy_hook_program();
    (void)platform::pipe::raise_descriptor_limit();  // every hook client holds a descriptor
    pipe::ServerContext hook_server{*app.agent_events,
                                    *app.runtime,
                                    *app.pending,
                                    *app.plan,
                                    transcript::transcript_reader(app.transcripts),
                                    app.hook_timing,
                                    {}};
    hook_server.agent_process = [processes = app.agent_processes](const std::string& session,
                                                                  std::vector<std::uint32_t> lineage) {
        processes->note(session, std::move(lineage));
    };
    hook_server.page_paths = app.shared->page_paths;
    pipe::spawn_hook_pipe_server(std::move(hook_server));
    // The developer services' pollers, with GitHub's pulse and activity tasks after its poller.
    if (app.integrations) feeds::start_integration_pollers(app.integrations, app.runtime->executor());
    keep(app, island::start_fullscreen_watch(*app.window_app, *app.platform.session));
    keep(app, island::start_session_lock_watch(shell, *app.platform.session));

    // For code without a handle of its own: the local model's background start.
    local_ai::store_global_app_handle(app.local_ai);
    // Last: the combinations, their statuses and the solo-key hook.
    island::register_shortcuts(*app.shortcut_context, input.settings.shortcuts);
    return {};
}

}  // namespace tovel::startup
