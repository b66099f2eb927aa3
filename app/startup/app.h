#pragma once
// Everything the running program holds for its whole life: the runtime, the
// shared state and the managed states, the command table, and the host that
// stands in front of the shell.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "agent/held_events.h"
#include "agent/hooks.h"
#include "agent/plan.h"
#include "agent/recap.h"
#include "agent/transcript.h"
#include "agent/typing.h"
#include "ai/downloads.h"
#include "ai/local_ai.h"
#include "chat/chat.h"
#include "chat/openai_compat.h"
#include "companion/desktop.h"
#include "core/dispatch.h"
#include "core/runtime.h"
#include "core/secrets.h"
#include "core/shared.h"
#include "core/signin.h"
#include "core/updater.h"
#include "feeds/pollers.h"
#include "island/app_icon.h"
#include "island/drag.h"
#include "island/drop_target.h"
#include "glass/liquid.h"
#include "glass/liquid_proto.h"
#include "glass/liquid_shot.h"
#include "glass/liquid_stream.h"
#include "island/glass.h"
#include "island/inbox.h"
#include "island/lock.h"
#include "island/settings_window.h"
#include "island/shortcuts.h"
#include "island/solo_keys.h"
#include "island/topmost.h"
#include "island/tray.h"
#include "island/voice_keys.h"
#include "island/window_state.h"
#include "platform/app_icons.h"
#include "platform/autostart.h"
#include "platform/backdrop.h"
#include "platform/capture.h"
#include "platform/card_capture.h"
#include "platform/clipboard.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "pc/input_state.h"
#include "platform/idle.h"
#include "platform/input.h"
#include "platform/keyboard.h"
#include "platform/launch.h"
#include "platform/machine.h"
#include "platform/network.h"
#include "platform/power.h"
#include "platform/session.h"
#include "platform/top_windows.h"
#include "platform/uia.h"
#include "platform/media.h"
#include "platform/notifications.h"
#include "platform/registry.h"
#include "platform/audio_sessions.h"
#include "platform/volume.h"
#include "platform/window_look.h"
#include "mail/gmail_connect.h"
#include "messaging/whatsapp.h"
#include "messaging/whatsapp_files.h"
#include "settings/store.h"
#include "startup/appliers.h"
#include "startup/boot.h"
#include "startup/program_host.h"
#include "voice/read_aloud.h"
#include "voice/voice.h"

namespace tovel::startup {

struct Platform {
    std::unique_ptr<platform::Power> power;
    std::unique_ptr<platform::Autostart> autostart;
    std::unique_ptr<platform::Launcher> launcher;
    std::unique_ptr<platform::Session> session;
    // The desktop around the windows; it needs the display, so it joins once
    // the shell is made (before attach).
    std::unique_ptr<platform::Desktop> desktop;
    std::unique_ptr<platform::Machine> machine;  // the machine's own when none is given
    // The glass backdrop windows and the settings window's look; recorders
    // when none joined by attach.
    std::unique_ptr<platform::Backdrops> backdrops;
    std::unique_ptr<platform::WindowLook> window_look;
    std::unique_ptr<platform::Credentials> credentials;
    // Other programs' windows; joins with the desktop.
    std::unique_ptr<platform::TopWindows> top_windows;
    // The keyboard and mouse watch of the solo keys, and the installed layouts.
    std::unique_ptr<platform::Input> input;
    std::unique_ptr<platform::Keyboard> keyboard;
    // The connection's cost and the time since the last input; when none is
    // given, not metered and never idle.
    std::unique_ptr<platform::Network> network;
    std::unique_ptr<platform::Idle> idle;
    // The keys typed into another program's window; joins with the desktop
    // (one that takes no key when none joined by attach).
    std::unique_ptr<platform::KeySender> key_sender = nullptr;
    // The installed applications and their icons; none listed when none joined by attach.
    std::unique_ptr<platform::AppIcons> app_icons = nullptr;
    // The microphone and the offline phrase recogniser; without them every
    // capture fails ("mic") and the recogniser is unavailable.
    std::shared_ptr<platform::Microphone> microphone = nullptr;
    std::shared_ptr<platform::SpeechRecogniser> recogniser = nullptr;
    std::shared_ptr<platform::AudioClock> audio_clock = nullptr;
    // The system's own voices for reading aloud; without it there are none.
    std::shared_ptr<platform::Speaker> speaker = nullptr;
    // The screen the PC actions capture; every capture fails when none joined.
    std::unique_ptr<platform::ScreenCapture> capture = nullptr;
    // The desktop's clipboard; joins with the desktop (one that fails every
    // call when none joined by attach).
    std::shared_ptr<platform::Clipboard> clipboard = nullptr;
    // Other programs' accessibility trees; none reachable when none joined by attach.
    std::shared_ptr<platform::Accessibility> accessibility = nullptr;
    // The system volume; no sound server answers when none joined.
    std::unique_ptr<platform::Volume> volume = nullptr;
    // Each program's output streams; none listed when none joined.
    std::unique_ptr<platform::AudioSessions> audio_sessions = nullptr;
    // The media sessions the now-playing watch follows; without it the watch
    // never starts.
    std::function<std::expected<std::unique_ptr<platform::MediaSessionManager>, std::string>()>
        media_manager = nullptr;
    // Other programs' notifications; without it the listener has none to read.
    platform::ListenerRequest notifications = nullptr;
    // The current user's registry; one in memory when none joined.
    std::unique_ptr<platform::Registry> registry = nullptr;
    // The glass look's fast capture over `capture`; the grab reads the screen
    // directly when none joined.
    std::unique_ptr<platform::CardSource> card_source = nullptr;
};

// What the set-up step owns when the shell calls it.
struct SetupInput {
    settings::Settings settings;  // as loaded, with the setup program's choices applied
    std::shared_ptr<core::IslandState> island;
    bool installer_applied = false;
};

// How long the exit waits for a start-at-login change on its way.
inline constexpr std::chrono::seconds kAutostartFinishBound{2};

class App {
  public:
    // `loaded` is the record start-up loaded; the shared state gets a copy.
    // The weekly recap store is read from recap.json.
    App(const settings::Settings& loaded, Platform platform);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Builds the command table over the shell and the desktop, and hands the
    // shell the managed states, the command handler, the run-event handler and
    // the global-shortcut handler, and wires quit_app's exit.
    void attach(shell::Shell& shell);
    // Lets go of the shell once its loop has ended.
    void detach();

    SetupInput setup_input(settings::Settings loaded, bool installer_applied) const;

    ProgramHost host;
    Platform platform;
    std::unique_ptr<core::Runtime> runtime;
    std::shared_ptr<core::Shared> shared;
    std::shared_ptr<settings::SettingsStore> settings;
    // The agent's events to the island, held until the island page listens.
    std::shared_ptr<hooks::HeldEvents> agent_events;
    // Each session's agent process, as its hooks tell it, for typing into its window.
    std::shared_ptr<typing::AgentProcesses> agent_processes =
        std::make_shared<typing::AgentProcesses>();
    std::shared_ptr<hooks::Pending> pending;
    // How long the hook server waits for the island; a load test lengthens it.
    hooks::AnswerTiming hook_timing{};
    std::shared_ptr<plan::Tracker> plan;
    std::shared_ptr<transcript::Reader> transcripts;
    std::shared_ptr<recap::Store> recap_store;
    std::shared_ptr<secrets::Secrets> secrets;
    std::shared_ptr<mail::MailServices> mail;
    // The developer services' pollers and their two commands (from attach on).
    std::shared_ptr<const feeds::PollerServices> integrations;
    std::shared_ptr<whatsapp::WhatsApp> whatsapp;  // from attach on
    std::shared_ptr<whatsapp::Sender> wa_sender;   // from attach on
    std::shared_ptr<signin::SigninWindows> signin;
    std::shared_ptr<island::Registry> shortcuts;
    std::shared_ptr<island::TrayState> tray;
    std::unique_ptr<ProgramVoiceKeys> voice = std::make_unique<ProgramVoiceKeys>();
    // The tray's update check: announcing, started as a task.
    island::UpdateCheck check_for_update;
    chat::Histories chat_histories;
    std::shared_ptr<const chat::ChatDeps> chat;
    std::shared_ptr<const openai_compat::CompatServices> compat;
    std::shared_ptr<local_ai::LocalAi> local_ai;
    std::shared_ptr<local_ai::Downloads> ai_downloads;
    std::shared_ptr<voice::Voice> voice_input;
    std::shared_ptr<voice::ReadAloud> read_aloud;
    // The update check and install; its deployment values join in run.
    std::shared_ptr<core::updater::Updates> updates;
    std::unique_ptr<island::WindowApp> window_app;  // from attach on
    std::unique_ptr<island::SoloHook> solo;         // from attach on
    std::unique_ptr<island::Shortcuts> shortcut_context;  // from attach on
    std::unique_ptr<ProgramAppliers> appliers = std::make_unique<ProgramAppliers>(*this);
    std::unique_ptr<island::IslandDrags> drags = std::make_unique<island::IslandDrags>();
    std::unique_ptr<core::Dispatcher> dispatcher;   // from attach on
    std::unique_ptr<island::Glass> glass;           // from attach on
    // The pages' glass picture: the card path (none built here yet) and the direct read.
    std::unique_ptr<liquid::CardCapture> card_capture;  // from attach on
    std::unique_ptr<liquid::FrameGrab> frame_grab;      // from attach on
    std::unique_ptr<liquid::CaptureStream> capture_stream;  // from attach on; goes before the grab
    std::unique_ptr<liquid::ScreenshotWatch> screenshot_watch;  // from attach on
    std::shared_ptr<liquid::ProbeParts> probes;                 // from attach on
    // Whether the program's asset table holds a page ("dev/liquid-preview.html");
    // none until start-up says.
    std::function<bool(std::string_view)> page_in_assets = [](std::string_view) { return false; };
    std::shared_ptr<companion::Companion> companion;  // from attach on; its mode from set-up
    std::unique_ptr<island::RuntimeDelays> settings_delays;
    std::unique_ptr<island::SettingsWindow> settings_window;  // from attach on
    // How lock_forgot confirms the user.
    std::unique_ptr<island::lock::Confirmation> confirmation;
    std::unique_ptr<island::lock::Lock> lock;
    std::shared_ptr<island::Inbox> inbox = std::make_shared<island::Inbox>();
    island::AppIconCache app_icon_cache;
    // The island's file-drop target, refreshed on the main thread after every press.
    std::shared_ptr<island::IslandDropRegistration> drop_target;  // from attach on
    // Threads the set-up step starts; they end on their own once the loop is gone.
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<island::WindowThread>> window_threads;
    std::unique_ptr<island::TopmostKeeper> topmost_keeper;
    std::unique_ptr<typing::Typist> typist;  // from attach on
    // The PC actions' marked window and input ticks, and what their keyboard
    // and mouse act on (from attach on).
    pc::InputState pc_input_state;
    std::shared_ptr<pc::InputDesk> pc_desk;

  private:
    std::vector<core::CommandSpec> command_rows();
    std::shared_ptr<core::updater::Updates> make_updates();

    BootSources boot_;
};

}  // namespace tovel::startup
