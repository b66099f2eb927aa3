// The island page's start: the boot reply and the start-up state asked first,
// the events held from then on, the controller built while the answers travel,
// then the settings, the handlers of every native event the island listens to,
// what was held handed to them in order, and last the launch (or the pause a
// reload kept).
import {
  apply_hover_settings,
  apply_icon_style,
  apply_theme,
  apply_ui_style,
  install_hover_effects,
  install_press_feedback,
  install_scroll_bars,
  install_selection_pills,
  install_smooth_wheel,
  insideShell,
  NativeApi,
  SOUND_IDS,
} from "../engine";
import { setAppLanguage, translate } from "../engine/i18n";
import { lookUpMascotFonts, lookUpMascotFontsLater } from "../mascot";
import { setIdlePace } from "../mascot/drivers";
import { viewport } from "../engine/viewport";
import { localStorageOf } from "../engine/web_storage";
import { installKeys, onShortcut, onShortcutReleased, onTray } from "./actions";
import { IslandController } from "./controller";
import { HeldEvents } from "./held_events";
import { followOwnPointer, installPointer } from "./pointer";
import { WA_EVENTS } from "./whatsapp";

export const HOVER_SELECTOR =
  "button:not(.notes-row, .switch, .seg-opt), .rail-btn, .icon-btn, .btn, .mail-btn, .send-btn, .picker-btn, .cal-today-btn, .media-btn, .voice-chip, .recap-chip, .inbox-folder, .inbox-account, #collapse-btn";
export const HOVER_GROUPS = ".mail-field, .inbox-account-pick, .notes-move-pick, .chat-ai";
export const GEL_AREAS = "#island, #media-isle, #notify-isle, #pomodoro-pill, #voice-pill";
const TEACH_WAIT_MS = 6000;
const TEACH_POLL_MS = 200;
const TEACH_DELAY_MS = 300;
// The sounds load by then even when the island was never reported drawn.
const SOUNDS_LATEST_MS = 10000;

interface BootReply {
  settings?: unknown;
  screen?: { width?: unknown; height?: unknown };
  cursorPoll?: unknown;
  idleSpeed?: unknown;
  // A test build's switch for the tests that are not about the launch greeting.
  skipGreeting?: unknown;
}

const isRecord = (v: unknown): v is Record<string, any> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

// Handlers never throw into the shell: a fault is reported to the page-error forwarder and the page goes on.
function guarded<T>(handler: (payload: T) => void): (payload: T) => void {
  return (payload) => {
    try {
      handler(payload);
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  };
}

// Language, theme, style, hover and icon look, from the store's settings.
export function applyLook(c: IslandController): void {
  const s = c.store.settings;
  if (setAppLanguage(s.language)) c.relabel();
  apply_theme(s.theme, s.customTheme, c.doc);
  apply_ui_style(s.uiStyle, s.glassLevel, s.glassLift, c.doc);
  apply_hover_settings(s, c.doc);
  apply_icon_style(s.iconStyle);
}

function onSettingsChanged(c: IslandController, payload: unknown): void {
  if (!isRecord(payload)) return;
  const before = c.store.settings.chatProvider;
  c.store.settings = { ...c.store.settings, ...payload };
  if (JSON.stringify(before) !== JSON.stringify(c.store.settings.chatProvider)) c.chat.resync();
  applyLook(c);
  c.applySettings();
  c.store.loadIntegrationTasks();
  c.integrations.refreshConfigured();
}

function isWhatsApp(n: { app: string; appId: string }): boolean {
  return /whatsapp/i.test(n.app) || /whatsapp/i.test(n.appId);
}

export function onNotification(c: IslandController, payload: unknown): void {
  if (!isRecord(payload)) return;
  const { store } = c;
  if (store.settings.notifications === false) return;
  const n = { id: payload.id, app: text(payload.app), appId: text(payload.appId), sender: text(payload.sender), text: text(payload.text), icon: payload.icon };
  if (store.suspended) {
    c.awayNotices++;
    c.savePause();
    return;
  }
  if (isWhatsApp(n) && c.whatsapp.ready()) return;
  if (store.focusing) {
    c.pomodoro.hold(n.app);
    return;
  }
  c.isles.notification(n);
  if (store.mode === "hidden") return;
  void c.sounds.chime();
  if (!c.drivers.idle.active && !c.drivers.work.active && !c.geo.dragged) c.emote("surprised", 1.2);
}

export function onServiceConnected(c: IslandController, payload: unknown): void {
  if (!isRecord(payload) || c.store.suspended) return;
  const service = text(payload.service);
  const who = text(payload.who);
  c.isles.notice({
    app: service,
    title: translate("{service} connected", { service }),
    text: who ? translate("Done! Connected as {who}.", { who }) : translate("Done! It's connected."),
    seconds: 5,
  });
  c.sounds.play("finish");
  if (!c.drivers.idle.active && !c.drivers.work.active && !c.geo.dragged) c.emote("happy", 1.6);
}

// The phrase is tried once the settings window has closed (or 6 s have passed).
function teachTest(c: IslandController, phrase: unknown): void {
  if (typeof phrase !== "string") return;
  const start = performance.now();
  const poll = () => {
    if (c.settingsOpen && performance.now() - start < TEACH_WAIT_MS) {
      setTimeout(poll, TEACH_POLL_MS);
      return;
    }
    setTimeout(() => c.pc.teachTest(phrase), TEACH_DELAY_MS);
  };
  poll();
}

function point(payload: unknown): { x: number; y: number } | null {
  if (!isRecord(payload)) return null;
  const { x, y } = payload;
  return typeof x === "number" && typeof y === "number" && Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

function startupSnapshot(snapshot: unknown): unknown {
  return isRecord(snapshot) ? { ...snapshot, fresh: [] } : snapshot;
}

// Every native event the island listens to, in the order it subscribes.
export const ISLAND_EVENTS = [
  "cursor",
  "shortcut",
  "shortcut-released",
  "tray",
  "screen-changed",
  "drag-move",
  "drag-end",
  "plan-usage",
  "media",
  "mail-inbox",
  ...WA_EVENTS,
  "wa-sound-test",
  "mail-folder",
  "notification",
  "message-counts",
  "service-connected",
  "click-outside",
  "settings-changed",
  "hook",
  "claude-message",
  "hook-ended",
  "integration",
  "github-alerts",
  "settings-enter",
  "settings-opened",
  "settings-closed",
  "session-locked",
  "fullscreen",
  "teach-test",
  "teach-redo",
  "pc-stop",
  "notes-sync-now",
  "ai-status",
  "island-drag",
  "ingest-progress",
] as const;

// The page's questions at its start, asked before the island is built so
// their answers travel meanwhile, and the events heard from then on.
export interface Start {
  boot: Promise<unknown>;
  held: HeldEvents;
  // Settles once each start-up answer is held in its place among the events.
  state: Promise<unknown>;
  // The island the held answers and events go to, once it is built.
  island: IslandController | null;
}

// What the native side already holds, applied in its place among the events
// held since the page's start (all asked at once: one round trip after another
// held the first frame back by as many). The island is built by then.
function askStartupState(start: Omit<Start, "state">): Promise<unknown> {
  const apply = <T>(asked: Promise<T>, use: (c: IslandController, value: T) => void) =>
    start.held.answer(asked, guarded((value: T) => start.island && use(start.island, value)));
  const wa = (event: string) => (c: IslandController, answer: unknown) => {
    if (answer !== null) guarded((p: unknown) => c.notices.wa(event, p))(answer);
  };
  return Promise.all([
    apply(NativeApi.planUsage(), (c, usage) => {
      if (usage === null) return;
      c.store.planUsage = usage;
      c.store.notify();
    }),
    apply(NativeApi.mediaNow(), (c, media) => {
      if (isRecord(media)) c.store.setMedia(media);
    }),
    apply(NativeApi.mailInbox(false), (c, inboxes) => {
      if (Array.isArray(inboxes)) for (const snapshot of inboxes) c.mail.inbox(startupSnapshot(snapshot));
    }),
    apply(NativeApi.waState(), wa("wa-state")),
    apply(NativeApi.waEmoji(), wa("wa-emoji")),
    apply(NativeApi.waChats(), wa("wa-chats")),
    // What the agent sent before the page listened, in order.
    apply(NativeApi.hookBacklog(), (c, backlog) => {
      if (Array.isArray(backlog)) for (const e of backlog) if (isRecord(e)) guarded((x: typeof e) => c.agent.handle(text(x.event), x.payload))(e);
    }),
  ]);
}

export function startAsking(): Start {
  const asked = { boot: NativeApi.boot<BootReply>(), held: new HeldEvents(ISLAND_EVENTS), island: null };
  return Object.assign(asked, { state: askStartupState(asked) });
}

export async function boot(doc: Document = document, start: Start = startAsking()): Promise<IslandController | null> {
  const win = doc.defaultView!;
  const root = doc.getElementById("root");
  if (!root) return null;
  const inShell = insideShell();

  // Not in the first frames: the mascot's fonts are looked up once the island is out.
  lookUpMascotFontsLater();
  install_press_feedback(doc);
  install_hover_effects(
    HOVER_SELECTOR,
    HOVER_GROUPS,
    (el) => !!el.closest(GEL_AREAS) && doc.documentElement.dataset.liquid === "on",
    doc,
  );
  const c = new IslandController(root, { inShell });
  start.island = c;
  const on = <T = unknown>(event: string, handler: (payload: T) => void) => start.held.on(event, guarded(handler) as (p: unknown) => void);
  // A handle for the page tests and for a look from the web inspector.
  (win as Window & { tovelIsland?: IslandController }).tovelIsland = c;

  const live = () => c.isOpen;
  const railLive = () => c.isOpen && c.els.content.classList.contains("shown");
  install_smooth_wheel(doc);
  install_selection_pills(
    [
      { container: "#rail-left", items: ".rail-btn", live: railLive },
      { container: "#rail", items: ".rail-btn", live: railLive },
      { container: ".inbox-folders", items: ".inbox-folder", live },
      { container: ".inbox-accounts", items: ".inbox-account", live },
      { container: ".news-order", items: ".news-order-opt", live },
      { container: ".notes-tabs", items: ".notes-tab:not(.add), .news-trend", live },
      { container: ".wa-pick-tabs", items: ".wa-pick-tab", look: "bar", barInset: 6, barHeight: 2, barColor: "#25d366", barOffset: 7, lens: false, live },
      { container: ".wa-pf-tabs", items: ".wa-pf-tab", live },
    ],
    doc,
  );

  const reply = (await start.boot) as BootReply | null;
  if (isRecord(reply)) {
    if (isRecord(reply.settings)) c.store.settings = { ...c.store.settings, ...reply.settings };
    const w = Number(reply.screen?.width);
    const h = Number(reply.screen?.height);
    if (w > 0 && h > 0) c.store.screen = { width: w, height: h };
    if (typeof reply.idleSpeed === "number") {
      setIdlePace(reply.idleSpeed);
      c.drivers.idle.touch();
    }
  } else if (!inShell) {
    c.store.screen = { width: win.innerWidth, height: win.innerHeight };
  }
  applyLook(c);
  // The views were labelled before the language was known.
  c.relabel();
  c.applySettings();
  c.store.loadIntegrationTasks();

  if (!inShell || (isRecord(reply) && reply.cursorPoll === false)) followOwnPointer(c, doc);
  on("cursor", (p) => {
    const at = point(p);
    if (at) c.onCursor(at.x + viewport.x, at.y + viewport.y);
  });

  on("shortcut", (id) => onShortcut(c, id));
  on("shortcut-released", (id) => onShortcutReleased(c, id));
  setTimeout(() => c.agent.recapCheck(), 8000);
  setTimeout(() => void c.dailyCheck(), 9000);
  on("tray", (id) => onTray(c, id));

  on("screen-changed", () => void c.geo.reposition());
  c.geo.startSizeCheck(win);
  on("drag-move", (p) => {
    const at = point(p);
    if (at) c.geo.dragMove(at.x + viewport.x, at.y + viewport.y);
  });
  on("drag-end", (p) => {
    const at = point(p);
    c.geo.dragEnd(at ? at.x + viewport.x : undefined, at ? at.y + viewport.y : undefined);
  });

  on("plan-usage", (p) => {
    c.store.planUsage = isRecord(p) ? p : null;
    c.store.notify();
  });
  on("media", (p) => c.store.setMedia(isRecord(p) ? p : null));
  on("mail-inbox", (p) => c.notices.mailInbox(p));

  c.whatsapp.restoreCache(localStorageOf(win));
  for (const event of WA_EVENTS) on(event, (p) => c.notices.wa(event, p));
  on("wa-sound-test", (name) => {
    if (typeof name === "string" && (SOUND_IDS as readonly string[]).includes(name)) c.sounds.play(name);
  });

  on("mail-folder", (p) => c.mail.folder(p));
  on("notification", (p) => onNotification(c, p));
  on("message-counts", (p) => {
    c.store.messageApps = Array.isArray(p) ? p : [];
    c.store.notify();
  });
  on("service-connected", (p) => onServiceConnected(c, p));
  on("click-outside", () => c.clickedOutside());
  on("settings-changed", (p) => onSettingsChanged(c, p));

  for (const event of ["hook", "claude-message", "hook-ended"]) on(event, (p) => c.agent.handle(event, p));
  for (const event of ["integration", "github-alerts"]) on(event, (p) => c.integrations.handle(event, p));

  on("settings-enter", () => c.handoff.entered());
  on("settings-opened", () => c.settingsOpened());
  on("settings-closed", (flag) => void c.settingsReturned(flag === true));
  on("session-locked", (flag) => void c.sessionLocked(flag));
  on("fullscreen", (flag) => {
    c.store.fullscreen = flag === true;
    c.fullscreenChanged();
    c.store.notify();
  });
  on("teach-test", (phrase) => teachTest(c, phrase));
  on("teach-redo", (request) => c.pc.teachRedo(request));
  on("pc-stop", () => c.pc.runner.stop());
  void c.chat.loaded.then(() => c.pc.historyToChat(c.chat));
  on("notes-sync-now", () => c.notes.syncNow());
  on("ai-status", (status) => {
    if (isRecord(status) && status.loading === true && c.store.mode !== "hidden") c.drivers.idle.play("bulb");
  });
  on("island-drag", (p) => c.upload.handle("island-drag", p));
  on("ingest-progress", (p) => c.upload.copyProgress(p));
  // Every answer is applied before the launch, among the events in the order they came.
  await start.state;
  start.held.release();
  for (const type of ["dragenter", "dragover", "dragleave", "drop"]) doc.addEventListener(type, (e) => c.upload.handle(type, e));

  installPointer(c, win);
  installKeys(c, doc);
  win.addEventListener("pagehide", () => {
    void NativeApi.setGlassUnder([]);
    c.savePause();
  });

  if (!c.restorePause()) {
    void NativeApi.setCollapsed(false);
    void NativeApi.suspendTray(false);
    c.launch();
    // Folded at once, as when the pointer leaves the card.
    if (isRecord(reply) && reply.skipGreeting === true) c.fsm.mouseLeft();
    c.loop.frameNow();
  }
  const fonts = () => {
    const ctx = c.els.bot.getContext("2d");
    if (ctx) lookUpMascotFonts(ctx);
  };
  if (!inShell) {
    install_scroll_bars(doc);
    void c.sounds.preload();
    void c.preloadViews();
    setTimeout(fonts, 0);
    doc.addEventListener("click", () => c.sounds.resume(), { once: true });
  } else {
    // The first audio context starts the web engine's media framework, which
    // on a new profile first scans its plugins for seconds: after the island
    // is on screen, not before (the greeting's first sound is 650 ms in). The
    // views that load on first use come then too, before anyone opens them,
    // and the scroll bars: their first look at every element measured the
    // whole page before its first frame.
    let done = false;
    const later = () => {
      install_scroll_bars(doc);
      void c.sounds.preload();
      void c.preloadViews();
      if (!done) fonts();
      done = true;
    };
    void unveilOnceDrawn(c, win).then(later, later);
    setTimeout(later, SOUNDS_LATEST_MS);
  }
  doc.documentElement.dataset.ready = "1";
  return c;
}

// The window is shown unseen until the island is drawn in it: once it has its
// fitted place and size and two frames were painted there without a change (a
// window seen while it grows shows the new part before the page paints it).
const UNVEIL_MAX_FRAMES = 120;
async function unveilOnceDrawn(c: IslandController, win: Window): Promise<void> {
  await c.fit.firstShown;
  let still = 0;
  let placements = c.fit.placements;
  for (let i = 0; i < UNVEIL_MAX_FRAMES && still < 2; i++) {
    await new Promise<void>((r) => win.requestAnimationFrame(() => r()));
    still = c.fit.settled && c.fit.placements === placements ? still + 1 : 0;
    placements = c.fit.placements;
  }
  await NativeApi.islandDrawn();
}
