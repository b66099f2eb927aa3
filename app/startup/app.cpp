#include "startup/app.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <cstdio>
#include <thread>

#include "agent/codex_plan.h"
#include "agent/hook_install.h"
#include "core/daily.h"
#include "core/events.h"
#include "core/launch.h"
#include "ai/status.h"
#include "chat/local_chat.h"
#include "chat/openai_compat.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/pomodoro_history.h"
#include "core/system.h"
#include "feeds/github.h"
#include "feeds/news.h"
#include "settings/save.h"
#include "glass/liquid.h"
#include "glass/liquid_stream.h"
#include "glass/lock.h"
#include "island/app_icon.h"
#include "island/locked_mode.h"
#include "island/pc_banner.h"
#include "island/placement.h"
#include "island/watchers.h"
#include "island/webview.h"
#include "messaging/media_commands.h"
#include "messaging/notify.h"
#include "messaging/spotify.h"
#include "messaging/whatsapp_save.h"
#include "messaging/whatsapp_suggest.h"
#include "island/window_commands.h"
#include "organizer/calendar.h"
#include "organizer/finance.h"
#include "organizer/manual_finance.h"
#include "organizer/notes.h"
#include "pc/clipboard.h"
#include "pc/apps.h"
#include "pc/input_commands.h"
#include "pc/pc_changes.h"
#include "pc/pc_commands.h"
#include "pc/pc_documents.h"
#include "pc/pc_files.h"
#include "pc/pc_tasks.h"
#include "pc/pc_uia.h"
#include "pc/pc_web.h"
#include "pc/screen.h"
#include "pc/places.h"
#include "pc/spoken_paths.h"
#include "pc/volume.h"
#include "pc/window_commands.h"
#include "platform/fake/app_icons.h"
#include "platform/fake/registry.h"
#include "platform/fake/backdrop.h"
#include "platform/fake/idle.h"
#include "platform/fake/network.h"
#include "platform/fake/window_look.h"
#include "platform/process.h"
#include "shell/shell.h"
#include "startup/lifecycle.h"

namespace tovel::startup {

namespace {

// A change of the stored GitHub token: what came from the old one goes, the
// emptied record is published and the statistics are fetched again at once.
void reset_github_state(App& app) {
    const std::shared_ptr<const feeds::PollerServices> services = app.integrations;
    if (!services) return;
    if (!feeds::forget_github_token(services->fetch) || services->paused() ||
        !services->is_active(feeds::kGithubId))
        return;
    auto fetch = [](std::shared_ptr<const feeds::PollerServices> s) -> asio::awaitable<void> {
        co_await feeds::fetch_github_stats(s->fetch);
    };
    asio::co_spawn(app.runtime->executor(), fetch(services), [](std::exception_ptr e) {
        if (e) core::write_log("integration_github failed: " + core::exception_text(e));
    });
}

// Without a display's test extension no key reaches another program.
class NoKeySender : public platform::KeySender {
  public:
    std::size_t send(std::span<const platform::KeyRecord>) override { return 0; }
    bool key_held(std::uint32_t) override { return false; }
    std::uint16_t scan_code(std::uint32_t) override { return 0; }
};

// No screen joined: every capture fails.
class NoCapture : public platform::ScreenCapture {
  public:
    std::expected<platform::Frame, std::string> grab_screen_rect(int, int, int, int) override {
        return std::unexpected(std::string(platform::kScreenUnreadable));
    }
    std::expected<platform::Rect, std::string> virtual_screen() override {
        return std::unexpected(std::string(platform::kScreenUnreadable));
    }
};

// No display joined: nothing to put text on or read it from.
class NoClipboard : public platform::Clipboard {
  public:
    std::expected<void, std::string> set_text(std::string_view) override {
        return std::unexpected(std::string("clipboard: no display"));
    }
    std::expected<platform::ClipboardContent, std::string> read() override {
        return std::unexpected(std::string("clipboard: no display"));
    }
};

// No accessibility bus joined: no other program's controls can be read.
class NoAccessibility : public platform::Accessibility {
  public:
    std::expected<std::unique_ptr<platform::Automation>, std::string> create_automation() override {
        return std::unexpected(std::string("The accessibility bus isn't reachable."));
    }
};

// No sound server joined: the volume answers as without a server.
class NoVolume : public platform::Volume {
  public:
    std::expected<std::unique_ptr<platform::VolumeOutput>, std::string> default_output() override {
        return std::unexpected(std::string("Connection refused (6)"));
    }
};

class NoAudioSessions : public platform::AudioSessions {
  public:
    std::expected<std::vector<std::unique_ptr<platform::AudioStream>>, std::string> streams() override {
        return std::unexpected(std::string("Connection refused (6)"));
    }
};

// No sound server joined: every capture fails as a machine without a capture device does.
class NoMicrophone : public platform::Microphone {
  public:
    std::expected<std::unique_ptr<platform::CaptureDevice>, std::uint32_t> default_device() override {
        return std::unexpected(platform::kAudioNotFound);
    }
};

// No speech model joined: the recogniser is unavailable as without a speech pack.
class NoRecogniser : public platform::SpeechRecogniser {
  public:
    std::expected<std::unique_ptr<platform::SpeechSession>, std::uint32_t> start(
        std::string_view, std::span<const std::string>, platform::SpeechHandlers) override {
        return std::unexpected(platform::kSpeechUnsupportedLanguage);
    }
};

}  // namespace

App::App(const settings::Settings& loaded, Platform parts)
    : platform(std::move(parts)),
      runtime(std::make_unique<core::Runtime>()),
      shared(std::make_shared<core::Shared>(host, *runtime, *platform.power, *platform.autostart)),
      settings(std::make_shared<settings::SettingsStore>(loaded)),
      agent_events(std::make_shared<hooks::HeldEvents>(host)),
      pending(std::make_shared<hooks::Pending>()),
      plan(std::make_shared<plan::Tracker>(host)),
      transcripts(std::make_shared<transcript::Reader>(*agent_events)),
      recap_store(recap::load_recap_store()),
      secrets(std::make_shared<secrets::Secrets>(*platform.credentials)),
      signin(std::make_shared<signin::SigninWindows>(host)),
      shortcuts(std::make_shared<island::Registry>()),
      tray(std::make_shared<island::TrayState>()),
      check_for_update([this] { updates->spawn_manual_check(runtime->executor()); }),
      boot_{*settings, [] { return hook_install::read_hooks_status().value("installed", false); },
            [this](std::string_view screen) {
                return island::island_screen(*platform.desktop, screen);
            }} {
    if (!platform.machine) platform.machine = platform::system_machine();
    if (!platform.network) platform.network = std::make_unique<platform::fake::FakeNetwork>();
    if (!platform.idle) {
        auto never = std::make_unique<platform::fake::FakeIdle>();
        never->set(0, std::nullopt);
        platform.idle = std::move(never);
    }
    local_ai = local_ai::LocalAi::create({host, *runtime, *settings, *platform.machine});
    ai_downloads = local_ai::Downloads::create({local_ai, *platform.network});
    auto services = std::make_shared<chat::Services>(chat::Services{
        [this](std::string_view name) { return secrets->read_secret(name); }, chat::endpoints_from_env(),
        std::make_shared<core::http::Client>()});
    // The OpenAI-compatible providers and local servers, the built-in model among them.
    compat = std::make_shared<const openai_compat::CompatServices>(openai_compat::CompatServices{
        services->read_secret, services->http, local_ai, local_ai::steady_clock(), std::nullopt});
    // The shell's modal password prompt, shown while the reset's task waits.
    confirmation = island::lock::system_confirmation([this](const std::string& caption, const std::string& message) {
        return island::lock::prompt_signed_in_user(
            [this](shell::PasswordPromptSpec spec, shell::PasswordDone done) {
                return host.show_password_prompt(std::move(spec), std::move(done));
            },
            caption, message);
    });
    lock = std::make_unique<island::lock::Lock>(island::lock::Lock::Parts{
        *platform.credentials, [] { return std::chrono::steady_clock::now(); }, confirmation.get(),
        core::local_dir() / "lockout.json"});
    if (!platform.microphone) platform.microphone = std::make_shared<NoMicrophone>();
    if (!platform.recogniser) platform.recogniser = std::make_shared<NoRecogniser>();
    if (!platform.audio_clock) platform.audio_clock = platform::system_audio_clock();
    voice_input = voice::Voice::create({host, *runtime, voice->flags, platform.microphone, platform.recogniser,
                                        platform.audio_clock, local_ai, services,
                                        [this] {
                                            if (typist) typist->remember_front_window();
                                        }});
    voice->input = voice_input;
    read_aloud = std::make_shared<voice::ReadAloud>(platform.speaker, runtime->blocking());
    chat = std::make_shared<const chat::ChatDeps>(
        chat::ChatDeps{std::move(services), openai_compat::make_compat_chat(compat), host});
    updates = make_updates();
}

std::shared_ptr<core::updater::Updates> App::make_updates() {
    using core::updater::UpdatePrefs;
    std::weak_ptr<settings::SettingsStore> store = settings;
    core::updater::UpdatesDeps deps{
        host,
        chat->services->http,
        [store]() -> std::optional<UpdatePrefs> {
            auto s = store.lock();
            if (!s) return std::nullopt;
            return s->read([](const settings::Settings& r) { return UpdatePrefs{r.autoUpdate, r.updateSkipped}; });
        },
        [store, this](const std::string& version) {
            auto s = store.lock();
            if (!s) return false;
            // The save logs its own failure; the event goes out either way.
            (void)s->save(s->change([&version](settings::Settings& r) { r.updateSkipped = version; }), &host);
            return true;
        },
        [this](const std::filesystem::path& program, const std::vector<std::string>& args) -> std::expected<void, std::string> {
            if (!platform.launcher->start(program, args)) return std::unexpected(std::string("could not start the installer"));
            return {};
        },
        [shared = shared](int code) {
            std::fflush(nullptr);
            shared->exit_now(code);
        },
        nullptr,
        core::local_dir() / "update"};
    return std::make_shared<core::updater::Updates>(std::move(deps));
}

App::~App() {
    host.attach(nullptr);
    solo.reset();  // its threads call into the host and the voice keys
    shared->stall.stopping = true;
    for (auto& t : threads)
        if (t.joinable()) t.join();
    window_threads.clear();
    drags->stop_all();
    ai_downloads.reset();
    voice_input.reset();  // its early capture ends with it
    read_aloud->stop();  // a text being said would hold the blocking pool
    local_ai.reset();  // its server ends with it
    topmost_keeper.reset();
    island::set_glass_stack_slot(island::kIslandGlassSlot, {});
    island::set_glass_stack_slot(island::kSettingsGlassSlot, {});
    pending->clear();  // the waiting requests' timers belong to the runtime
    chat->services->http->stop();  // its completions post into the runtime
    runtime.reset();  // no delayed step of the settings window is left
    settings_window.reset();
    probes.reset();
    screenshot_watch.reset();
    glass.reset();
}

std::vector<core::CommandSpec> App::command_rows() {
    std::vector<core::CommandSpec> rows;
    auto add = [&rows](std::vector<core::CommandSpec> more) {
        for (auto& row : more) rows.push_back(std::move(row));
    };
    rows.push_back(boot_command(boot_));
    add(core::system_commands(*shared));
    add(core::daily::command_rows(*platform.session));
    add(core::pomodoro::command_rows());
    add(hooks::command_rows(*pending));
    add(hooks::held_event_rows(*agent_events));
    add(plan::command_rows(*plan));
    add(codex_plan::command_rows(shared->background_paused, runtime->blocking()));
    add(typing::command_rows(*typist, runtime->blocking()));
    add(hook_install::command_rows(*settings, host));
    add(recap::command_rows(*recap_store, host, *platform.launcher));
    add(secrets::command_rows(*secrets, [this] { reset_github_state(*this); }));
    add(island::lock::command_rows(
        *lock,
        {[this] { island::rebuild_tray_menu(window_app->shell, *tray); },
         [this] { island::unregister_shortcuts(*shortcut_context); },
         [this] {
             auto bindings = settings->read([](const settings::Settings& s) { return s.shortcuts; });
             island::register_shortcuts(*shortcut_context, bindings);
         },
         [this] { return settings_window && settings_window->shown(); },
         [this] { settings_window->close_settings(); }},
        island::lock::runtime_blocking(*runtime)));
    add(launch::command_rows(*platform.launcher, *platform.top_windows, *shared->page_paths));
    add(island::island_window_commands(*window_app, shared->island_state, *drags));
    add(island::shortcut_commands(*shortcut_context, *settings));
    add(island::tray_commands(window_app->shell, *tray));
    add(settings::save_commands({*settings, host, *shared->island_state, *appliers}));
    add(chat::command_rows(settings, chat_histories, chat, runtime->executor()));
    add(island::glass_command_rows(*glass, window_app->shell));
    add(island::banner_command_rows(
        std::make_shared<island::BannerParts>(island::BannerParts{
            window_app->shell, *platform.desktop,
            [this](platform::WindowHandle window, bool on) { platform.backdrops->set_capture_excluded(window, on); },
            [this] { screenshot_watch->apply_capture_exclusion(); }}),
        *glass, host));
    add(island::command_rows(*settings_window));
    add(liquid::command_rows(*settings_window, *settings));
    add(liquid::grab_command_rows(*frame_grab, window_app->shell, island::lock::runtime_blocking(*runtime)));
    add(liquid::stream_command_rows(*capture_stream, window_app->shell));
    add(liquid::shot_command_rows(*screenshot_watch));
    add(liquid::probe_command_rows(probes));
    add(companion::command_rows(companion));
    add(local_ai::command_rows({ai_downloads, *platform.idle, *platform.power, island::fullscreen_active()}));
    add(voice::command_rows(voice_input));
    add(voice::speech_command_rows(read_aloud));
    add(local_chat::command_rows(
        settings, compat,
        [this](std::string_view name, std::string_view value) { return secrets->write_secret(name, value); },
        runtime->executor()));
    add(core::updater::command_rows(updates, runtime->executor()));
    mail = std::make_shared<mail::MailServices>(settings, host, secrets, runtime->blocking(),
                                                runtime->executor());
    mail->http = chat->services->http;
    mail->signin = signin;
    mail->launcher = platform.launcher.get();
    add(mail::command_rows(mail));
    {
        auto services = std::make_shared<spotify::Services>(
            spotify::Services{settings, host, secrets, runtime->blocking(), runtime->executor(),
                              chat->services->http, signin.get(), platform.launcher.get()});
        services->region = spotify::locale_region;
        add(spotify::command_rows(services));
    }
    add(whatsapp::command_rows(whatsapp));
    add(whatsapp::send_command_rows(wa_sender));
    add(whatsapp::suggest_command_rows(local_ai));
    add(whatsapp::save_command_rows());
    integrations = std::make_shared<const feeds::PollerServices>(feeds::PollerServices{
        {host, [secrets = secrets](std::string_view name) { return secrets->read_secret(name); }, chat->services->http},
        [shared = shared] { return shared->background_paused.load(); },
        [store = settings](std::string_view id) { return feeds::integration_is_active(*store, id); }});
    add(feeds::command_rows(integrations, *platform.launcher, runtime->executor()));
    {
        auto news = std::make_shared<feeds::news::NewsServices>();
        news->io = runtime->executor();
        news->local_dir = core::local_dir();
        news->summaries = {local_ai, [store = settings] { return store->snapshot(); },
                           [] { return local_ai::llama_server_ready() && local_ai::default_model_present(); },
                           chat->services};
        add(feeds::news::command_rows(std::move(news)));
    }
    add(organizer::finance_command_rows(std::make_shared<organizer::FinanceServices>(
        organizer::FinanceServices{chat->services->http, secrets, settings, host, runtime->executor()})));
    add(organizer::manual_finance_command_rows(std::make_shared<organizer::ManualFinanceServices>(
        organizer::ManualFinanceServices{chat->services->http, secrets, host, runtime->executor(),
                                         std::make_shared<organizer::ManualFinance>(
                                             core::local_dir() / "finance-manual.json")})));
    add(organizer::notes_command_rows(std::make_shared<organizer::NotesServices>(organizer::NotesServices{
        chat->services->http, secrets, runtime->executor(), core::local_dir() / "notes.json"})));
    add(island::inbox_command_rows({inbox, shared->page_paths, runtime->blocking(),
                                    [this](std::string_view event, const core::Json& payload) {
                                        (void)core::emit_island(host, event, payload);
                                    }}));
    add(island::app_icon_command_rows(*platform.app_icons, app_icon_cache, *runtime));
    // The PC actions reach the services through the chat's own addresses and keys.
    add(pc::command_rows(std::make_shared<const pc::PcServices>(pc::PcServices{
                             settings, chat->services, compat, pc::youtube_origin_from_env()}),
                         runtime->executor()));
    // The stop key reads the key sender attached with the shell, when there is one.
    add(pc::task_command_rows(pc::escape_watch(
        [this] { return platform.key_sender && platform.key_sender->key_held(platform::VK_ESCAPE); }, host)));
    add(pc::input_command_rows(pc_desk,
                               std::make_shared<const pc::PcServices>(pc::PcServices{
                                   settings, chat->services, compat, pc::youtube_origin_from_env()}),
                               runtime->blocking()));
    add(pc::clipboard_command_rows(pc_desk, platform.clipboard,
                                   std::make_shared<const pc::PcServices>(pc::PcServices{
                                       settings, chat->services, compat, pc::youtube_origin_from_env()}),
                                   runtime->blocking()));
    add(pc::uia_command_rows(pc_desk, platform.accessibility,
                             std::make_shared<const pc::PcServices>(pc::PcServices{
                                 settings, chat->services, compat, pc::youtube_origin_from_env()}),
                             runtime->blocking()));
    add(pc::window_command_rows(pc_desk,
                                std::make_shared<const pc::PcServices>(pc::PcServices{
                                    settings, chat->services, compat, pc::youtube_origin_from_env()}),
                                runtime->blocking()));
    add(pc::app_command_rows(
        std::make_shared<pc::AppDesk>(pc::AppDesk{*pc_desk, *platform.app_icons, *platform.launcher}),
        std::make_shared<const pc::PcServices>(
            pc::PcServices{settings, chat->services, compat, pc::youtube_origin_from_env()}),
        runtime->blocking()));
    add(pc::volume_command_rows(*platform.volume,
                                std::make_shared<const pc::PcServices>(pc::PcServices{
                                    settings, chat->services, compat, pc::youtube_origin_from_env()}),
                                runtime->blocking()));
    add(pc::file_command_rows(std::make_shared<const pc::PcServices>(pc::PcServices{
                                  settings, chat->services, compat, pc::youtube_origin_from_env()}),
                              runtime->blocking()));
    add(pc::places_command_rows(std::make_shared<const pc::PcServices>(pc::PcServices{
        settings, chat->services, compat, pc::youtube_origin_from_env()})));
    add(pc::spoken_path_command_rows());
    add(messaging::notify_command_rows({platform.notifications, *platform.launcher, runtime->blocking()}));
    add(messaging::media_command_rows({messaging::media_slots(), *platform.audio_sessions, *platform.top_windows,
                                       *platform.launcher, runtime->blocking()}));
    {
        auto services = std::make_shared<const pc::PcServices>(
            pc::PcServices{settings, chat->services, compat, pc::youtube_origin_from_env()});
        add(pc::change_command_rows(services, runtime->blocking()));
        add(pc::document_command_rows(services, runtime->blocking()));
    }
    // The island in front: the captures follow the window the assistant works in.
    add(pc::screen_command_rows(
        std::make_shared<const pc::PcServices>(
            pc::PcServices{settings, chat->services, compat, pc::youtube_origin_from_env()}),
        [this] {
            return pc::ScreenDesk{*platform.capture, *platform.desktop,
                                  [this] { return pc_input_state.marked_front_window(); },
                                  [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
                                  [](int w, int h, std::span<const std::uint8_t> rgba)
                                      -> std::expected<std::string, std::string> {
                                      if (auto png = island::encode_png(w, h, rgba)) return std::move(*png);
                                      return std::unexpected(std::string("api: the PNG encoder failed"));
                                  }};
        },
        runtime->blocking()));
    add(organizer::calendar_command_rows(
        std::make_shared<const organizer::CalendarServices>(
            organizer::CalendarServices{chat->services->http, secrets.get(), settings.get(), &host,
                                        platform.clipboard}),
        runtime->executor()));
    return rows;
}

void App::attach(shell::Shell& shell) {
    if (!platform.key_sender) platform.key_sender = std::make_unique<NoKeySender>();
    typist = std::make_unique<typing::Typist>(
        typing::Parts{*platform.top_windows, *platform.key_sender, typing::real_timing(),
                      platform.desktop->current_process_id(), agent_processes.get()});
    window_app = std::make_unique<island::WindowApp>(island::WindowApp{shell, *platform.desktop, settings.get(), shared->island_state.get(),
                                                                    platform.top_windows.get()});
    companion = std::make_shared<companion::Companion>(companion::CompanionApp{
        shell, *platform.desktop, settings.get(), {},
        [this](std::function<void()> task) { asio::post(runtime->io(), std::move(task)); }});
    if (!platform.capture) platform.capture = std::make_unique<NoCapture>();
    if (!platform.clipboard) platform.clipboard = std::make_shared<NoClipboard>();
    if (!platform.accessibility) platform.accessibility = std::make_shared<NoAccessibility>();
    if (!platform.volume) platform.volume = std::make_unique<NoVolume>();
    if (!platform.audio_sessions) platform.audio_sessions = std::make_unique<NoAudioSessions>();
    if (!platform.backdrops) platform.backdrops = std::make_unique<platform::fake::FakeBackdrops>();
    if (!platform.window_look) platform.window_look = std::make_unique<platform::fake::FakeWindowLook>();
    if (!platform.app_icons) platform.app_icons = std::make_unique<platform::fake::FakeAppIcons>();
    if (!platform.registry) platform.registry = std::make_unique<platform::fake::FakeRegistry>();
    drop_target = std::make_shared<island::IslandDropRegistration>(shell, host, shared->page_paths);
    glass = std::make_unique<island::Glass>(*platform.backdrops);
    if (platform.card_source)
        card_capture = std::make_unique<liquid::CardSession>(liquid::CardSessionParts{
            *platform.card_source,
            [this] { return platform.session && liquid::workstation_locked(*platform.session); },
            [](std::string_view line) { core::write_log(line); }});
    else
        card_capture = std::make_unique<liquid::NoCardCapture>("no card capture session");
    frame_grab = std::make_unique<liquid::FrameGrab>(liquid::FrameGrabParts{
        *platform.capture, *card_capture, [](std::string_view line) { core::write_log(line); }});
    // Frames reach the pages as shared buffers where their receiver is installed; elsewhere
    // liquid_stream answers false and the pages ask with liquid_grab.
    capture_stream = std::make_unique<liquid::CaptureStream>(liquid::StreamParts{
        *frame_grab, *card_capture,
        liquid::shell_stream_port(shell, [](std::string_view line) { core::write_log(line); }),
        [this] { return platform.desktop->monitors(); },
        [this] { return platform.power->status(); }});
    screenshot_watch = std::make_unique<liquid::ScreenshotWatch>(liquid::ShotParts{
        shell, *glass, *platform.backdrops, *platform.input, *platform.desktop, *platform.top_windows});
    probes = std::make_shared<liquid::ProbeParts>(liquid::ProbeParts{
        shell, *platform.capture, *card_capture, *screenshot_watch, *platform.backdrops, *glass,
        island::lock::runtime_blocking(*runtime), page_in_assets});
    island::set_glass_stack_slot(island::kIslandGlassSlot, glass->stack_slot(island::kIslandGlassSlot));
    island::set_glass_stack_slot(island::kSettingsGlassSlot, glass->stack_slot(island::kSettingsGlassSlot));
    settings_delays = std::make_unique<island::RuntimeDelays>(*runtime, host);
    whatsapp = std::make_shared<whatsapp::WhatsApp>(whatsapp::WhatsApp::Parts{
        host,
        {[&shell] { return shell.has_window(whatsapp::kLabel); },
         [this, &shell](std::string_view url) -> std::expected<void, std::string> {
             if (shell.on_main_thread()) return shell.navigate(whatsapp::kLabel, url);
             if (!host.run_on_main([&shell, url = std::string(url)] { (void)shell.navigate(whatsapp::kLabel, url); }))
                 return std::unexpected(std::string("shell: the event loop has ended"));
             return {};
         },
         [&shell](std::string script) { return shell.evaluate(whatsapp::kLabel, std::move(script)); }},
        [this](std::chrono::milliseconds delay, std::function<void()> step) {
            settings_delays->after(delay, std::move(step));
        },
        [this](core::Json cmd) { wa_sender->send(std::move(cmd)); }});
    wa_sender = whatsapp::Sender::create(whatsapp::Sender::Parts{
        host,
        {[&shell] { return shell.has_window(whatsapp::kLabel); }, {},
         [&shell](std::string script) { return shell.evaluate(whatsapp::kLabel, std::move(script)); }},
        [wa = std::weak_ptr<whatsapp::WhatsApp>(whatsapp)] {
            auto on = wa.lock();
            return on && on->enabled();
        },
        runtime->executor(), runtime->blocking(), {}, {}});
    settings_window = std::make_unique<island::SettingsWindow>(island::SettingsWindow::Parts{
        shell, host, *settings, *glass, *platform.window_look, *settings_delays,
        [] { return island::locked_mode().load(); }, [] { return liquid::settings_glass_fallback().load(); },
        [state = shared->island_state]() -> std::optional<std::pair<int, int>> {
            std::lock_guard lock(state->rect_mutex);
            return state->placed_at;
        },
        // Made by the first opening; a lost page takes its glass away with it, as the island's does.
        true, [this, &shell] {
            island::watch_webview_process(shell, island::kSettingsLabel,
                                          island::WebviewHooks{[this] { glass->hide_glass_windows(); }});
        }});
    boot_.booted = [this](std::string_view window) {
        if (window == island::kSettingsLabel && settings_window) settings_window->page_booted();
    };
    solo = std::make_unique<island::SoloHook>(*platform.input);
    shortcut_context = std::make_unique<island::Shortcuts>(
        island::Shortcuts{host, &shell, shortcuts.get(), *platform.keyboard, *solo, *voice});
    pc_desk = std::make_shared<pc::InputDesk>(pc::InputDesk{
        *platform.top_windows, *platform.desktop, *platform.key_sender, *platform.idle,
        pc::real_sleep(), platform.desktop->current_process_id(), pc_input_state});
    dispatcher = std::make_unique<core::Dispatcher>(command_rows(), *runtime);
    shell.manage(shared);
    shell.manage(settings);
    shell.manage(pending);
    shell.manage(shortcuts);
    shell.manage(tray);
    shell.manage(recap_store);
    shell.manage(plan);
    shell.manage(chat_histories.claude);
    shell.manage(chat_histories.gemini);
    shell.manage(chat_histories.other);
    shell.manage(secrets);
    shell.manage(signin);
    shell.set_dispatcher([this](core::Invocation inv, core::Responder respond) {
        host.record_call(inv);
        // A name outside the table leaves the responder unanswered, and the
        // shell answers "not found".
        (void)core::record_command(shared->stall, *dispatcher, std::move(inv), std::move(respond));
    });
    shell.on_run_event([this](shell::RunEvent event) {
        // The island's watchers end and a start-at-login change on its way is
        // finished (within a bound) first, so that what they log comes before
        // the closed line.
        if (event == shell::RunEvent::exit) {
            window_threads.clear();
            drags->stop_all();
            (void)shared->autostart.wait_idle(kAutostartFinishBound);
            platform::process::end_program_children();  // the local model server
        }
        handle_run_event(event, [this] {
            if (glass) glass->hide_glass_windows();
        });
    });
    shell.on_hotkey([this](const shell::Hotkey& key, shell::KeyState state) {
        island::on_shortcut_event(*shortcut_context, key, state);
    });
    shared->request_exit = [&shell](int code) {
        return shell.run_on_main([&shell, code] { shell.exit(code); });
    };
    host.attach(&shell);
}

void App::detach() {
    stop_media_watch();
    host.attach(nullptr);
    shared->request_exit = nullptr;
}

SetupInput App::setup_input(settings::Settings loaded, bool installer_applied) const {
    return {std::move(loaded), shared->island_state, installer_applied};
}

}  // namespace tovel::startup
