// The one object of the island page that decides what the island is doing:
// its presence, its display mode, the view it shows, the alerts of the
// features and their precedence, and the page-wide states above them (paused,
// locked, another program full screen, the settings window in front).
import {
  apply_theme,
  botCanvas,
  emitTo,
  botPlacement,
  easings,
  floatRadii,
  IslandStore,
  lerp,
  NativeApi,
  pageBox,
  PeriodSpring,
  viewport,
  reducedMotion,
  SoundPlayer,
  HUSH_EXEMPT,
  viewRow,
  type IslandMode,
} from "../engine";
import { translate } from "../engine/i18n";
import { errorText } from "../engine/lock_texts";
import { ACT_IDS, MascotEngine, MouseAct, PrinterAct, type PrinterScene, type WorkTask } from "../mascot";
import { mountAgent } from "./agent";
import { mountCalendar } from "./calendar";
import { mountChat } from "./chat";
import { mountDaily } from "./daily";
import { banksSet, runDailyCheck } from "./daily/check";
import { mountFinance } from "./finance";
import { Geometry, HOVER_MARGIN, outward } from "./geometry";
import { IslandGlass, sendGlass, type GlassHost } from "./glass";
import { LiquidGlass } from "../engine/liquid";
import { contains, grow, type Rect } from "./geometry_types";
import { GREETING, GreetingCard, mountGreeting } from "./greeting";
import { mountIntegrations } from "./integrations";
import { mountIsles } from "./isles";
import { mountLock, type LockView } from "./lock";
import { mountMail } from "./mail";
import { createDrivers, type DriverHosts, type Drivers } from "./mascot_drivers";
import { mountNews } from "./news";
import { Notices } from "./notices";
import { mountNotes } from "./notes";
import { mountOverview } from "./overview";
import { mountPc } from "./pc";
import { mountPomodoro } from "./pomodoro";
import { IslandPresence, type Presence } from "./presence";
import { mountRail } from "./rail";
import { mountReminders, type RemindersIsland } from "./reminders";
import type { Reminder } from "./reminders/list";
import {
  ALERT_VIEWS,
  HELD_WHILE_FULLSCREEN,
  KEYBOARD_VIEWS,
  MODE_RANK,
  RESTING_VIEWS,
  TAB_VIEWS,
  UPLOAD_VIEWS,
  USER_VIEWS,
} from "./sets";
import { hush, speak } from "./speech";
import { mountSuspendHandle } from "./suspend";
import { mountUpdate } from "./update";
import { mountUpload } from "./upload";
import type { Actions, View, ViewContext } from "./views";
import { mountVoice, type VoiceWiring } from "./voice";
import { mountWhatsApp } from "./whatsapp";
import { WindowFit } from "./window_fit";

export const SUSPENDED_KEY = "tovel-suspended";
export const STARTED_KEY = "tovel-started";
const HIDE_AFTER_PAUSE_MS = 1050;
const SETTINGS_SIZE = { w: 920, h: 660 };
const SETTINGS_WAIT_MS = 520;
const SETTINGS_HOP_MS = 720;
// Without "settings-opened" by then the hand-off is given up and the island shrinks back.
const SETTINGS_OPEN_DEADLINE_MS = 2000;
const SHAKE_S = 0.45;
const FOCUS_DELAY_MS = 120;
const POKES_TO_PAUSE = 3;
const POKE_WINDOW_MS = 1700;
const LOVE_AFTER_MS = 1900;
const LOVE_QUIET_MS = 6000;
const THEMES = ["claude", "dark", "light"] as const;
const WATER_CHEER_MS = 2600;
// Where the views begin inside the open island: the mascot's spots are given from there.
export const VIEWS_LEFT = 46;
// The longest frame step while the greeting plays (the springs take it in sub-steps).
const GREETING_MAX_STEP_S = 0.25;
// The services' own dashboards, opened for an integration task.
const DASHBOARDS: Readonly<Record<string, string>> = {
  integration_resend: "https://resend.com/emails",
  integration_vercel: "https://vercel.com/dashboard",
  integration_github: "https://github.com/pulls",
  integration_notion: "https://www.notion.so",
  integration_calcom: "https://app.cal.com/bookings/upcoming",
  integration_stripe: "https://dashboard.stripe.com",
};

export interface AwayRecord {
  at: number;
  mail: number;
  whatsapp: number;
}

export interface ControllerOptions {
  store?: IslandStore;
  sounds?: SoundPlayer;
  inShell?: boolean;
}

const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function storage(win: Window): Storage | null {
  try {
    return win.sessionStorage;
  } catch {
    return null;
  }
}

// The drag stretch, rotate(a) scale(1 + s, 1 / (1 + s)) rotate(-a), as matrix(a, b, c, d, e, f).
function stretchMatrix(angle: number, s: number): number[] {
  if (Math.abs(s) < 0.001) return [1, 0, 0, 1, 0, 0];
  const sx = 1 + s;
  const sy = 1 / sx;
  const c = Math.cos(angle);
  const n = Math.sin(angle);
  const skew = c * n * (sx - sy);
  return [c * c * sx + n * n * sy, skew, skew, n * n * sx + c * c * sy, 0, 0];
}

function smoothstep(x: number): number {
  const t = Math.min(1, Math.max(0, x));
  return t * t * (3 - 2 * t);
}

interface Hop {
  from: { x: number; y: number; d: number };
  to: { x: number; y: number; d: number };
  start: number;
  height: number;
}

export class IslandController implements RemindersIsland {
  readonly doc: Document;
  readonly win: Window;
  readonly store: IslandStore;
  readonly sounds: SoundPlayer;
  readonly mascot: MascotEngine;
  readonly fsm: IslandPresence;
  readonly geo: Geometry;
  readonly fit: WindowFit;
  readonly drivers: Drivers;
  readonly greeting: GreetingCard;
  readonly reduced: boolean;
  readonly inShell: boolean;
  readonly els: {
    root: HTMLElement;
    wake: HTMLElement;
    island: HTMLElement;
    clip: HTMLElement;
    greeting: HTMLCanvasElement;
    upload: HTMLElement;
    content: HTMLElement;
    views: HTMLElement;
    banner: HTMLElement;
    collapse: HTMLButtonElement;
    mailCanvas: HTMLCanvasElement;
    glow: HTMLElement;
    bot: HTMLCanvasElement;
    miniGrid: HTMLElement;
    pcRing: HTMLElement;
  };
  // features and their views
  readonly actions: Actions;
  readonly agent;
  readonly chat;
  readonly upload;
  readonly mail;
  readonly calendar;
  readonly finance;
  readonly pomodoro;
  readonly reminders;
  readonly notes;
  readonly news;
  readonly whatsapp;
  readonly voice;
  readonly pc;
  readonly integrations;
  readonly isles;
  readonly rail;
  readonly handle;
  readonly overview;
  readonly notices: Notices;
  readonly liquid: LiquidGlass;
  readonly glass: IslandGlass;
  private readonly views = new Map<string, View>();

  // the controller's fields
  alertOpened = false;
  userPinned = false;
  // Taken by a click-open: held until the island folds.
  private keptKeyboard = false;
  heldAlert: string | null = null;
  afterReturn: (() => void) | null = null;
  settingsOpen = false;
  morphTo: { w: number; h: number } | null = null;
  pinnedBefore = false;
  glassHanded = false;
  returning = false;
  lastTab: string | null = null;
  wasInIsland = false;
  awayFrom: AwayRecord | null = null;
  awayNotices = 0;
  idleStage = false;
  workStage = false;
  pcStage = false;
  followPointer = false;

  private handoff = false;
  private homeView: string | null = null;
  private quiet = false;
  private dirty = true;
  private raf = 0;
  private lastDrawn = 0;
  private shakeStart = -Infinity;
  private shownView: string | null = null;
  private shownOpen = false;
  private settingsDeadline: ReturnType<typeof setTimeout> | null = null;
  private pokes: number[] = [];
  private cursorAway = true;
  private hover: { x: number; y: number; timer: ReturnType<typeof setTimeout> | null } | null = null;
  private lastLove = -Infinity;
  private hop: Hop | null = null;
  private readonly bot = { x: new PeriodSpring(32, 0.42, 0.82), y: new PeriodSpring(26, 0.42, 0.82), d: new PeriodSpring(0, 0.42, 0.82) };
  private lastIslandOrigin: { x: number; y: number } | null = null;
  // Until then the mascot keeps its island-local place (the greeting's fold puts it there at once).
  private botPinnedUntil = 0;
  private miniKey = "";
  private prevSettings: Record<string, unknown> | null = null;
  private dailyStarted = false;
  private lockCovering = false;
  readonly lockView: LockView;
  private reminderRetries: ReturnType<typeof setTimeout>[] = [];

  constructor(root: HTMLElement, options: ControllerOptions = {}) {
    this.doc = root.ownerDocument;
    this.win = this.doc.defaultView!;
    this.inShell = options.inShell ?? false;
    this.store = options.store ?? new IslandStore();
    this.sounds = options.sounds ?? new SoundPlayer();
    this.reduced = reducedMotion(this.win);
    this.sounds.hush = (id) => (this.store.fullscreenQuiet || this.store.focusing) && !HUSH_EXEMPT.includes(id);

    this.mascot = new MascotEngine();
    this.mascot.reducedMotion = this.reduced;
    this.mascot.sideOverhang = 44;
    this.mascot.particleOverhang = 40;
    this.mascot.sounds = this.sounds;
    this.mascot.onTriple = () => this.suspend();
    this.mascot.setState("idle", true);

    this.fsm = new IslandPresence(
      () => (this.store.locked ? "home" : "petit"),
      (from, to) => this.onTransition(from, to),
    );
    this.greeting = new GreetingCard((id) => this.sounds.play(id));
    this.greeting.onComplete = () => this.fsm.greetComplete();
    this.geo = new Geometry(this);
    this.actions = this.actionTable();

    const ctx: ViewContext = { store: this.store, actions: this.actions, doc: this.doc, sounds: this.sounds };
    this.agent = mountAgent(ctx, this);
    // The voice controller is mounted after the chat, so the hand-over is looked up when a message comes.
    this.chat = mountChat(ctx, { edge: () => this.geo.edge, typed: (text) => this.voice.typed(text, true) });
    this.upload = mountUpload(ctx, {
      printer: (scene) => this.printerScene(scene),
      reducedMotion: () => this.reduced,
    });
    this.mail = mountMail(ctx);
    this.calendar = mountCalendar(ctx);
    this.finance = mountFinance(ctx);
    this.pomodoro = mountPomodoro(ctx, {
      edge: () => this.geo.edge,
      ended: (kind, setDone) => this.notices.pomodoroEnded(kind, setDone),
      breakBegan: () => this.notices.breakBegan(),
      activity: () => {
        this.store.lastActivity = this.now();
        this.drivers.idle.touch();
      },
    });
    this.reminders = mountReminders(ctx, this);
    this.notes = mountNotes(ctx);
    this.news = mountNews(ctx);
    this.whatsapp = mountWhatsApp(ctx);
    this.voice = mountVoice(ctx, this.voiceWiring());
    this.pc = mountPc(ctx);
    this.integrations = mountIntegrations(ctx);
    this.isles = mountIsles(this.doc, () => this.geo.edge, { chat: this.chat.isle, pomodoro: this.pomodoro.pill });
    this.rail = mountRail(ctx);
    this.handle = mountSuspendHandle(this.doc, {
      handleHover: () => this.geo.uncollapse(),
      pullStart: () => {
        // A pull holds the window open: a collapse asked for by the hover must not shrink it mid-pull.
        this.geo.cancelCollapse();
        this.geo.uncollapse();
        this.geo.peek = 0;
      },
      pullTo: (depth) => {
        if (!this.store.suspended) return;
        this.geo.peek = Math.max(0, num(depth));
        this.geo.jumpGeometry();
      },
      pullEnd: (done) => {
        if (done) {
          this.geo.peek = 0;
          this.resume();
          return;
        }
        this.geo.peek = 0;
        this.geo.animateGeometry(true);
        this.geo.updateWindowCollapsed();
      },
    }, () => this.store.screen);
    this.overview = mountOverview(ctx, { agentError: () => this.agent.errorCard() });
    const lock = mountLock(ctx, {
      unlock: (password) => this.tryUnlock(password),
      forgot: () => this.lockForgot(),
      reset: (password) => this.lockReset(password),
    });
    this.lockView = lock.lockView;
    this.lockView.el.addEventListener("keydown", (e) => {
      if (e.key === "Escape") this.tuckLock();
    });
    const mounted = [
      this.overview,
      this.agent,
      this.chat,
      this.upload,
      this.mail,
      this.calendar,
      this.finance,
      mountDaily(ctx),
      mountUpdate(ctx),
      this.pomodoro,
      this.reminders,
      this.notes,
      this.news,
      this.whatsapp,
      this.voice,
      this.pc,
      lock,
      mountGreeting(ctx),
    ];
    for (const m of mounted) for (const v of m.views) this.views.set(v.name, v);

    this.els = this.build(root);
    this.fit = new WindowFit(this.fitHost(), (x, y, w, h) => NativeApi.setIslandWindow(x, y, w, h), root, this.els.wake);
    this.liquid = new LiquidGlass(() => this.markDirty());
    this.glass = new IslandGlass(this.glassHost());
    this.drivers = createDrivers(this.mascot, this.driverHosts());
    this.notices = new Notices(this);
    this.store.subscribe(() => this.markDirty());
    this.geo.jumpGeometry();
    this.startTimers();
    this.reminders.start();
    void NativeApi.fullscreenNow().then((on) => {
      if (on === true && !this.store.fullscreen) {
        this.store.fullscreen = true;
        this.fullscreenChanged();
      }
    });
  }

  // ---- the fixed elements

  private build(root: HTMLElement) {
    const d = this.doc;
    const el = <K extends keyof HTMLElementTagNameMap>(tag: K, id?: string, cls?: string) => {
      const e = d.createElement(tag);
      if (id) e.id = id;
      if (cls) e.className = cls;
      return e;
    };
    const wake = el("div", "wake-strip");
    const island = el("div", "island");
    const clip = el("div", "island-clip");
    const greeting = el("canvas", "greeting-canvas");
    greeting.width = 640;
    greeting.height = 150;
    const upload = el("div", "upload-layer");
    const content = el("div", "content");
    const views = el("div", "views");
    const banner = el("div", "priority-banner");
    banner.hidden = true;
    for (const v of this.views.values()) views.append(v.el);
    views.append(banner);
    const collapse = el("button", "collapse-btn", "rail-btn");
    collapse.type = "button";
    collapse.title = translate("Collapse (Esc)");
    collapse.setAttribute("aria-label", collapse.title);
    collapse.addEventListener("click", () => this.collapseByUser());
    content.append(this.rail.left, views, this.rail.right, collapse);
    const mailCanvas = el("canvas", "mail-canvas");
    clip.append(greeting, upload, content, mailCanvas);
    const glow = el("div", "bot-glow");
    const bot = el("canvas", "bot-canvas");
    const size = botCanvas(96);
    const dpr = Math.min(2, this.win.devicePixelRatio || 1);
    bot.width = Math.round(size.w * dpr);
    bot.height = Math.round(size.h * dpr);
    bot.style.width = `${size.w}px`;
    bot.style.height = `${size.h}px`;
    const miniGrid = el("div", "mini-grid");
    const pcRing = el("div", "pc-ring");
    pcRing.hidden = true;
    island.append(clip, glow, bot, miniGrid, pcRing);
    root.append(wake, island);
    for (const isle of this.isles.all) root.append(isle.el);
    root.append(this.handle.el);
    return { root, wake, island, clip, greeting, upload, content, views, banner, collapse, mailCanvas, glow, bot, miniGrid, pcRing };
  }

  // ---- small queries

  get isOpen(): boolean {
    return this.fsm.state === "home";
  }

  get stage(): boolean {
    return this.idleStage || this.workStage || this.pcStage;
  }

  get ringing(): boolean {
    return this.store.reminderRinging != null || this.store.waterRinging != null;
  }

  get waiting(): boolean {
    return this.store.pendingApproval != null || this.store.pendingQuestion != null;
  }

  currentView(): View | undefined {
    return this.views.get(this.store.view);
  }

  viewList(): View[] {
    return [...this.views.values()];
  }

  view(name: string): View | undefined {
    return this.views.get(name);
  }

  private now(): number {
    return performance.now();
  }

  markDirty(): void {
    this.dirty = true;
    this.ensureRunning();
  }

  emote(name: string, seconds?: number): void {
    this.mascot.triggerEmote(name as never, seconds);
  }

  // The mascot is free for a reaction: no idle act, work act or drag.
  private mascotFree(): boolean {
    return !this.drivers.idle.active && !this.drivers.work.active && !this.geo.dragged;
  }

  // ---- presence and mode

  private homeDefault(): string {
    const def = this.store.defaultView;
    const home = (v: string | null) => v === "overview" || v === "empty";
    if (home(def) && this.lastTab !== null && !home(this.lastTab)) return this.lastTab;
    return def;
  }

  private onTransition(from: Presence, to: Presence): void {
    if (from === "home" && TAB_VIEWS.has(this.store.view)) this.lastTab = this.store.view;
    if (from === "tovel") this.greeting.interrupt();
    switch (to) {
      case "hidden":
        this.setMode("hidden");
        break;
      case "petit":
        if (from === "hidden") this.sounds.play("peek");
        this.setMode("compact");
        if (from === "tovel") {
          this.store.view = this.store.defaultView;
          this.geo.animateGeometry(true, GREETING.fold * 1000, false, this.sizeClock(this.now()));
          this.jumpMascot();
          this.botPinnedUntil = this.now() + GREETING.fold * 1000;
        }
        if (!this.wasInIsland) this.fsm.mouseLeft();
        if (this.store.fullscreenQuiet) {
          queueMicrotask(() => {
            if (this.fsm.state === "petit" && this.store.fullscreenQuiet) this.drivers.away.leave();
          });
        }
        break;
      case "home": {
        const view = this.homeView ?? this.homeDefault();
        this.homeView = null;
        this.openOn(view);
        if (this.store.locked) this.showLock();
        if (!this.wasInIsland) this.fsm.mouseLeft();
        break;
      }
      case "tovel":
        this.openOn("greeting");
        this.greeting.start(this.edgeSide());
        break;
    }
    this.store.notify();
  }

  private edgeSide(): number {
    const edge = this.geo.edge;
    return edge === "left" || edge === "bottom" ? -1 : 1;
  }

  // The island expanded on a view, through the precedence rule.
  private openOn(view: string): void {
    this.store.view = this.held(view);
    this.store.lastActivity = this.now();
    this.setMode("expanded");
    this.geo.animateGeometry(false, 340, true);
  }

  setMode(mode: IslandMode): void {
    const { store } = this;
    const prev = store.mode;
    if (mode === prev) return;
    store.mode = mode;
    if (mode === "expanded") {
      this.sounds.play("open");
      this.drivers.idle.interrupt();
    }
    if (prev === "expanded") {
      this.sounds.play("close");
      store.isPinned = false;
      this.userPinned = false;
      this.keptKeyboard = false;
      void NativeApi.focusWindow(false);
    }
    if (mode === "hidden") this.drivers.idle.abort();
    if (mode !== "expanded") {
      this.mascot.resetMorph();
      this.upload.end();
    }
    this.geo.updateWindowCollapsed();
    this.geo.animateGeometry((MODE_RANK[mode] ?? 0) < (MODE_RANK[prev] ?? 0));
    this.markDirty();
  }

  // ---- views and alerts

  // Precedence: the lock holds every view; a ringing reminder every view but the agent's requests.
  held(view: string): string {
    if (this.store.locked) return view === "lock" || view === "greeting" ? view : "lock";
    if (this.ringing && view !== "reminder" && view !== "approval" && view !== "ask") {
      this.shake();
      return "reminder";
    }
    return view;
  }

  shake(): void {
    if (this.reduced) return;
    this.shakeStart = this.now();
    this.ensureRunning();
  }

  private shakeOffset(now: number): number {
    const t = (now - this.shakeStart) / 1000;
    if (!(t >= 0 && t < SHAKE_S)) return 0;
    return 5 * Math.exp(-9 * t) * Math.sin(2 * Math.PI * 13 * t);
  }

  private show(requested: string, marks: boolean): void {
    const { store } = this;
    const view = this.held(requested);
    if (marks && !ALERT_VIEWS.has(view)) this.alertOpened = false;
    if (view === "reminder" && this.isOpen && store.view === "reminder") return;
    if (!UPLOAD_VIEWS.has(view) && !store.fileDragOver) this.upload.end();
    if (!this.isOpen) {
      this.homeView = view;
      this.fsm.forceHome();
      this.homeView = null;
      return;
    }
    const old = store.view;
    if (view === old) return;
    const oldRow = viewRow(old);
    const newRow = viewRow(view);
    const before = this.geo.target();
    const spot = this.botTarget();
    store.view = view;
    store.lastActivity = this.now();
    const after = this.geo.target();
    const spotAfter = this.botTarget();
    const still = Math.abs(before.w - after.w) < 1 && Math.abs(before.h - after.h) < 1 && Math.hypot(spot.cx - spotAfter.cx, spot.cy - spotAfter.cy) < 1;
    if (still) this.swapViews();
    this.geo.animateGeometry(newRow.height < oldRow.height, 340, true);
    store.notify();
  }

  private swapViews(): void {
    const views = this.els.views;
    views.classList.remove("swap");
    void views.offsetWidth;
    views.classList.add("swap");
  }

  setView(view: string): void {
    this.show(view, true);
  }

  expand(view: string): void {
    this.drivers.away.cancel();
    this.show(view, false);
  }

  alert(view: string, force = false): void {
    const { store } = this;
    if (store.suspended) return;
    if (!force && store.fullscreenQuiet && !this.isOpen && HELD_WHILE_FULLSCREEN.has(view)) {
      this.heldAlert = view;
      return;
    }
    if (this.settingsOpen && (force || view === "approval" || view === "ask" || view === "reminder")) {
      this.afterReturn = () => this.alert(view, force);
      void NativeApi.settingsBack();
      return;
    }
    if (this.drivers.idle.defer(() => this.alert(view, force))) return;
    if (!this.isOpen && !USER_VIEWS.has(view)) this.alertOpened = true;
    this.expand(view);
  }

  answered(): void {
    const pending = this.waiting || this.ringing;
    if (this.alertOpened && !pending && !this.userPinned) {
      // An island that is no longer open (paused, hidden by a full-screen program) stays where it is.
      if (this.isOpen) this.collapse();
      else this.alertOpened = false;
      return;
    }
    const marked = this.alertOpened && pending;
    if (this.isOpen) this.show(this.store.defaultView, false);
    else this.store.view = this.store.defaultView;
    this.alertOpened = marked;
    this.store.notify();
  }

  collapse(): void {
    this.alertOpened = false;
    this.store.isPinned = false;
    this.fsm.forcePetit();
  }

  collapseByUser(): void {
    if (!this.isOpen || this.store.isPinned || this.mail.sending) return;
    this.voice.cancel();
    this.drivers.idle.touch();
    this.collapse();
  }

  reveal(): void {
    if (this.store.fullscreenQuiet || this.store.suspended) return;
    this.fsm.reveal();
  }

  openAsked(view: string): void {
    if (this.isOpen) {
      this.setView(view);
      return;
    }
    this.store.voiceQuiet = false;
    this.store.pcQuiet = false;
    this.alert(view);
  }

  openQuiet(kind: string): void {
    if (kind === "voice") this.store.voiceQuiet = false;
    else if (kind === "pc") this.store.pcQuiet = false;
    // A parked draft is a mail draft: it opens in the composer.
    this.alert(kind === "chat" ? "prompt" : kind === "draft" ? "mail" : kind);
  }

  setPinned(on: boolean): void {
    this.store.isPinned = on;
    this.userPinned = on;
    this.store.notify();
  }

  // The island keeps the keyboard until it folds (a view's own keyboard rule does not drop it).
  takeKeyboard(): void {
    this.keptKeyboard = true;
    void NativeApi.focusWindow(true);
  }

  openTerminal(): void {
    void NativeApi.openInVSCode(this.store.focusTask?.sessionCwd ?? null);
  }

  // ---- the sources' own rules

  // A coding-agent request: the focused task's opens and pins the island, another's only marks its pill.
  agentWaiting(kind: "approval" | "ask", taskId: string | null): void {
    const focused = taskId === null || taskId === this.store.focusTask?.id;
    if (!focused && taskId !== null) {
      this.store.setPillBadge(taskId, "approval");
      this.reveal();
      return;
    }
    this.store.isPinned = true;
    this.alert(kind);
  }

  // The agent waiting in its own window raises its notice card; null withdraws it.
  agentNotice(text: string | null): void {
    if (text === null) this.notices.agentAnswered();
    else this.notices.agentAsks(text);
  }

  // A short note about a request of the coding agent.
  agentNote(text: string): void {
    this.isles.notice({ app: "Claude Code", title: "Claude Code", text, seconds: 5 });
  }

  // A reminder rings: shown unless a request waits or the user speaks; re-opened while it rings unseen.
  reminderRang(reminder: Reminder): void {
    for (const t of this.reminderRetries.splice(0)) clearTimeout(t);
    const still = () => this.store.reminderRinging === reminder.id;
    const voiceOpen = this.isOpen && (this.store.view === "voice" || this.store.view === "dictation");
    if (this.waiting || voiceOpen) {
      this.reminderRetries.push(setTimeout(() => still() && this.reminderRang(reminder), 20_000));
      return;
    }
    this.store.isPinned = true;
    this.drivers.alarm.ring(reminder.title || translate("Reminder"), this.reminders.ringLabel(reminder));
    this.alert("reminder");
    // Up to five looks, 1.5 s apart, until the view is found showing.
    const look = (n: number) => {
      this.reminderRetries.push(
        setTimeout(() => {
          if (!still() || (this.isOpen && this.store.view === "reminder")) return;
          this.store.isPinned = true;
          this.alert("reminder");
          if (n < 5) look(n + 1);
        }, 1500),
      );
    };
    look(1);
  }

  // The ringing reminder was answered: the alarm ends and the island is let go, or goes back to a nudge waiting under it.
  ringStopped(answer: "done" | "later"): void {
    for (const t of this.reminderRetries.splice(0)) clearTimeout(t);
    this.drivers.alarm.answer(answer);
    if (this.store.reminderRinging != null) return;
    if (this.store.waterRinging != null) {
      this.setView("reminder");
      return;
    }
    this.store.isPinned = this.waiting || this.userPinned;
    this.answered();
  }

  waterBusy(): boolean {
    const voiceOpen = this.isOpen && (this.store.view === "voice" || this.store.view === "dictation");
    return this.store.reminderRinging != null || this.waiting || this.store.focusing || this.store.fullscreenQuiet || voiceOpen || this.settingsOpen;
  }

  waterNudged(): void {
    this.store.isPinned = true;
    this.sounds.play("pop");
    this.alert("reminder");
    if (this.mascotFree() && !this.drivers.alarm.active && !this.drivers.gift.active) this.drivers.idle.play("water");
  }

  // A glass at the goal cheers for 2.6 s before the island lets go.
  waterAnswered(cheer: boolean): void {
    const { store } = this;
    const close = () => {
      store.waterRinging = null;
      store.isPinned = this.waiting || store.reminderRinging != null || this.userPinned;
      if (store.reminderRinging == null) this.answered();
      store.notify();
    };
    const ring = store.waterRinging;
    if (!cheer || !ring) {
      close();
      return;
    }
    store.waterRinging = { ...ring, cheering: true };
    const drinking = this.drivers.idle.playing === "water";
    if ((drinking || (this.mascotFree() && !this.drivers.alarm.active)) && ACT_IDS.includes("waterCheer")) this.drivers.idle.play("waterCheer");
    else this.emote("happy");
    store.notify();
    const cheering = store.waterRinging;
    setTimeout(() => {
      if (store.waterRinging === cheering) close();
    }, WATER_CHEER_MS);
  }

  loadAgenda(): Promise<void> {
    return this.calendar.load();
  }

  // A Pomodoro phase ended: shown unless the user is busy elsewhere; closed again after 9 s when it opened the island.
  pomodoroEnded(): void {
    const busy = new Set(["prompt", "mail", "ask", "dictation", "voice", "inbox"]);
    if (this.waiting || (this.isOpen && busy.has(this.store.view))) return;
    const wasOpen = this.isOpen;
    this.alert("pomodoro");
    if (wasOpen) return;
    const since = this.store.lastActivity;
    setTimeout(() => {
      if (this.isOpen && this.store.view === "pomodoro" && this.store.lastActivity === since && !this.wasInIsland) this.collapse();
    }, 9000);
  }

  // A manual finance question or a draft: tried again every 60 s while the island is busy.
  financeAsked(view: "finask" | "finance"): void {
    const free = !this.isOpen || RESTING_VIEWS.has(this.store.view) || this.store.view === view;
    if (this.waiting || !free) {
      setTimeout(() => this.financeAsked(view), 60_000);
      return;
    }
    this.alert(view);
  }

  // ---- the daily summary

  openDaily(): void {
    this.store.financeVisible = true;
    const banks = banksSet(this.store.settings);
    void Promise.allSettled([this.calendar.load(false), banks ? this.finance.load() : Promise.resolve()]);
    this.alert("daily");
    this.store.notify(); // an island already on the view shows the amounts again too
    this.sounds.play("peek");
    setTimeout(() => {
      if (!this.isOpen || this.store.view !== "daily") return;
      const h = new Date().getHours();
      const act = h >= 5 && h < 12 ? "coffee" : h >= 12 && h < 18 ? "stretch" : "yawn";
      const onDesktop = this.store.settings.desktopTovel?.onDesktop === true;
      if (!onDesktop && this.mascotFree() && !this.drivers.alarm.active && !this.drivers.gift.active) this.drivers.idle.play(act);
      else this.emote("happy");
    }, 450);
  }

  async dailyCheck(): Promise<void> {
    if (this.dailyStarted || !this.inShell) return;
    this.dailyStarted = true;
    await runDailyCheck({
      now: () => this.now(),
      wait: (ms) => new Promise((r) => setTimeout(r, ms)),
      due: () => NativeApi.dailyDue(),
      settings: () => this.store.settings,
      inboxStatuses: () => Object.values(this.store.mailInboxes).map((i) => i.status),
      agendaStatus: () => this.store.agendaStatus,
      loadAgenda: (force) => void this.calendar.load(force),
      quiet: () => !this.store.suspended && !this.waiting && (!this.isOpen || RESTING_VIEWS.has(this.store.view)),
      open: () => this.openDaily(),
      markShown: () => void NativeApi.dailyMarkShown(),
    });
  }

  // ---- pause

  private unreadMail(): number {
    return this.mail.unread();
  }

  private writePause(): void {
    const st = storage(this.win);
    try {
      if (!this.store.suspended) {
        st?.removeItem(SUSPENDED_KEY);
        return;
      }
      const away = this.awayFrom ?? { at: Date.now(), mail: 0, whatsapp: 0 };
      st?.setItem(
        SUSPENDED_KEY,
        JSON.stringify({
          at: away.at,
          mail: away.mail,
          whatsapp: away.whatsapp,
          notices: this.awayNotices,
          claude: this.store.awayClaude,
          locked: this.store.locked,
          atLaunch: this.store.lockedAtLaunch,
        }),
      );
    } catch {
      // storage failures are ignored
    }
  }

  // Written again when the page goes away.
  savePause(): void {
    this.writePause();
  }

  suspend(): void {
    const { store } = this;
    if (store.suspended) return;
    if (this.settingsOpen) {
      this.afterReturn = () => this.suspend();
      void NativeApi.settingsBack();
      return;
    }
    store.suspended = true;
    store.awayClaude = 0;
    store.awaySummary = null;
    this.awayNotices = 0;
    this.awayFrom = { at: Date.now(), mail: this.unreadMail(), whatsapp: this.whatsapp.unread() };
    this.writePause();
    void NativeApi.suspendTray(true);
    void NativeApi.lockStatus().then((pin) => {
      if (pin && store.suspended && !store.locked) {
        this.setLocked(true);
        this.writePause();
      }
    });
    this.sounds.silent = true;
    this.drivers.idle.abort();
    this.drivers.idle.play("tuck");
    setTimeout(() => {
      if (!store.suspended) return;
      this.userPinned = false;
      store.isPinned = false;
      this.fsm.forceHidden();
    }, HIDE_AFTER_PAUSE_MS);
    store.notify();
  }

  resume(show = true): void {
    const { store } = this;
    if (!store.suspended) return;
    if (store.locked) {
      this.showLock();
      return;
    }
    store.suspended = false;
    this.sounds.silent = false;
    void NativeApi.suspendTray(false);
    this.writePause();
    const from = this.awayFrom ?? { at: Date.now(), mail: 0, whatsapp: 0 };
    const counts = {
      mail: Math.max(0, this.unreadMail() - from.mail),
      whatsapp: Math.max(0, this.whatsapp.unread() - from.whatsapp),
      reminders: this.reminders.dueBetween(from.at, Date.now()),
      notices: this.awayNotices,
      claude: store.awayClaude,
    };
    this.awayNotices = 0;
    store.awayClaude = 0;
    this.awayFrom = null;
    this.placeHandle();
    if (show && Object.values(counts).some((n) => n > 0)) {
      store.awaySummary = counts;
      this.reveal();
      this.alert("back");
    } else if (this.isOpen) {
      this.fsm.forcePetit();
    } else {
      this.reveal();
    }
    store.notify();
  }

  // A pause kept in session storage across a reload; false when there is none.
  restorePause(): boolean {
    let record: unknown = null;
    try {
      const text = storage(this.win)?.getItem(SUSPENDED_KEY);
      record = text ? JSON.parse(text) : null;
    } catch {
      return false;
    }
    if (typeof record !== "object" || record === null || Array.isArray(record)) return false;
    const r = record as Record<string, unknown>;
    const { store } = this;
    store.suspended = true;
    if (r.locked === true) this.setLocked(true);
    store.lockedAtLaunch = r.atLaunch === true;
    this.awayNotices = num(r.notices);
    store.awayClaude = num(r.claude);
    this.awayFrom = { at: num(r.at, Date.now()), mail: num(r.mail), whatsapp: num(r.whatsapp) };
    this.sounds.silent = true;
    void NativeApi.suspendTray(true);
    this.fsm.forceHidden();
    this.geo.jumpGeometry();
    void NativeApi.setCollapsed(false).then(() => {
      this.geo.collapsed = false;
      this.geo.updateWindowCollapsed();
    });
    store.notify();
    return true;
  }

  placeHandle(): void {
    const { store } = this;
    const shown = store.suspended && store.mode === "hidden" && !store.fullscreenQuiet;
    this.handle.place(shown, this.geo.islandRect(), this.geo.edge, store.settings.suspendHint !== false, this.geo.collapsed);
  }

  // ---- full screen

  fullscreenChanged(): void {
    const quiet = this.store.fullscreenQuiet;
    if (quiet === this.quiet) return;
    this.quiet = quiet;
    const { away } = this.drivers;
    if (quiet) {
      if (away.kind === "back") {
        away.cancel();
        this.fsm.forceHidden();
        this.geo.jumpGeometry();
      } else if (this.fsm.state === "petit") {
        away.leave();
      }
      return;
    }
    const suspended = this.store.suspended;
    if (away.kind === "leave") {
      away.cancel();
      if (this.fsm.state === "hidden" && !suspended) this.reveal();
    }
    const summary = this.notices.quietSummary(this.heldAlert !== null);
    if (summary && this.heldAlert === null) this.heldAlert = summary;
    if (this.heldAlert !== null) {
      const view = this.heldAlert;
      this.heldAlert = null;
      if (this.fsm.state === "hidden" && !suspended) this.reveal();
      this.alert(view);
    } else if (this.fsm.state === "hidden" && !suspended) {
      away.back();
    }
  }

  // ---- lock

  setLocked(on: boolean): void {
    this.store.locked = on;
    void NativeApi.lockMode(on);
    this.store.notify();
  }

  // The start-of-program lock: once per web view (session storage), when a password exists.
  private async launchLockCheck(): Promise<void> {
    const st = storage(this.win);
    try {
      if (st?.getItem(STARTED_KEY) === "1") return;
      st?.setItem(STARTED_KEY, "1");
    } catch {
      // without storage the check runs on every load
    }
    if ((await NativeApi.lockStatus()) && !this.store.locked) this.lockAtLaunch();
  }

  lockAtLaunch(): void {
    const { store } = this;
    this.setLocked(true);
    store.lockedAtLaunch = true;
    if (!store.suspended) {
      store.suspended = true;
      this.awayFrom = { at: Date.now(), mail: this.unreadMail(), whatsapp: this.whatsapp.unread() };
    }
    this.writePause();
    if (this.fsm.state !== "tovel") this.showLock();
  }

  showLock(): void {
    const { store } = this;
    if (!store.locked || this.lockCovering) return;
    this.lockCovering = true;
    this.sounds.silent = true;
    this.geo.uncollapse();
    store.isPinned = true;
    if (this.fsm.state !== "home") {
      this.homeView = "lock";
      this.fsm.forceHome();
      this.homeView = null;
    } else {
      this.show("lock", false);
    }
    store.isPinned = true;
    this.lockCovering = false;
    this.coverEyes();
    store.notify();
  }

  tuckLock(): void {
    if (!this.store.locked || this.store.mode !== "expanded") return;
    this.uncoverEyes();
    this.store.isPinned = false;
    this.fsm.forceHidden();
  }

  lockNow(): void {
    if (this.store.locked) return;
    if (!this.store.suspended) this.suspend();
    if (this.store.suspended) {
      this.setLocked(true);
      this.writePause();
    }
  }

  async sessionLocked(flag: unknown): Promise<void> {
    if (this.store.settings.lockWithWindows === false) return;
    if (flag === true && !this.store.locked) {
      if (await NativeApi.lockStatus()) this.lockNow();
    } else if (flag === false && this.store.locked && this.store.mode !== "expanded") {
      this.showLock();
    }
  }

  private async idleLockCheck(): Promise<void> {
    const { store } = this;
    if (store.settings.lockIdle === false || store.locked || store.suspended || this.drivers.work.active) return;
    if (store.tasks.some((t) => t.state === "working" || t.state === "thinking" || t.state === "searching")) return;
    if (store.pomodoro?.status === "running") return;
    const idle = await NativeApi.pcIdleMs();
    const minutes = Number(store.settings.lockIdleMinutes) > 0 ? Number(store.settings.lockIdleMinutes) : 30;
    if (!(Number.isFinite(idle) && idle < 2147483647 && idle >= minutes * 60_000)) return;
    if (!(await NativeApi.lockStatus())) return;
    void NativeApi.log(`lock: ${Math.round(idle / 60_000)} min unused`);
    this.lockNow();
  }

  // The lock view's callbacks: nothing back on success, else the error text.
  async tryUnlock(password: string): Promise<string | null> {
    try {
      await NativeApi.lockVerify(password);
    } catch (e) {
      const code = errorText(e);
      // No password any more (cleared in the settings): nothing to keep locked.
      if (code !== "notSet") {
        this.shakeHead();
        return code;
      }
    }
    this.unlock();
    return null;
  }

  async lockForgot(): Promise<string | null> {
    try {
      await NativeApi.lockForgot();
      return null;
    } catch (e) {
      return errorText(e);
    }
  }

  async lockReset(password: string): Promise<string | null> {
    try {
      await NativeApi.lockReset(password);
    } catch (e) {
      return errorText(e);
    }
    this.unlock();
    return null;
  }

  coverEyes(): void {
    const idle = this.drivers.idle;
    if (idle.act?.name === "cover") return;
    idle.play("cover");
  }

  uncoverEyes(): void {
    if (this.drivers.idle.act?.name === "cover" || this.drivers.idle.last === "cover") this.drivers.idle.abort();
  }

  shakeHead(): void {
    this.drivers.idle.play("shake");
    setTimeout(() => {
      const { store } = this;
      if (this.drivers.idle.act?.name === "shake" && store.locked && this.isOpen && store.view === "lock") this.coverEyes();
    }, 1000);
  }

  unlock(): void {
    const atLaunch = this.store.lockedAtLaunch;
    this.uncoverEyes();
    this.setLocked(false);
    this.store.lockedAtLaunch = false;
    this.store.isPinned = false;
    if (this.isOpen) this.show(this.store.defaultView, false);
    this.resume(!atLaunch);
  }

  clickedOutside(): void {
    // A click into the system's prompt that the lock view opened is not one.
    if (this.lockView.confirming) return;
    if (this.store.locked && this.isOpen && this.store.view === "lock") this.tuckLock();
  }

  launch(): void {
    this.fsm.launch();
    void this.launchLockCheck();
  }

  // ---- the settings window

  openSettings(): void {
    const { store } = this;
    if (store.locked || this.handoff || this.settingsOpen || this.ringing) return;
    this.handoff = true;
    const target = {
      w: Math.min(SETTINGS_SIZE.w, store.screen.width - 32),
      h: Math.min(SETTINGS_SIZE.h, store.screen.height - 48),
    };
    this.pinnedBefore = store.isPinned;
    if (this.isOpen && TAB_VIEWS.has(store.view)) this.lastTab = store.view;
    store.isPinned = true;
    this.els.island.classList.add("to-settings");
    this.els.island.classList.remove("from-settings");
    this.morphTo = target;
    if (!this.isOpen) this.alert(store.defaultView);
    else this.geo.animateGeometry(false);
    store.isPinned = true;
    const hops = !this.reduced;
    if (hops) this.hopTo({ x: 104, y: 66, d: 48 });
    const start = this.now();
    const wait = () => {
      if (!this.handoff) return;
      const t = this.now() - start;
      const near = Math.abs(this.geo.w.value - target.w) <= 6 && Math.abs(this.geo.h.value - target.h) <= 6;
      if (!((near || t >= SETTINGS_WAIT_MS) && (!hops || t >= SETTINGS_HOP_MS))) {
        this.win.requestAnimationFrame(wait);
        return;
      }
      this.geo.freeze();
      const r = this.geo.islandRect();
      const glass = this.glass.glassOn() ? this.glass.islandShape() : null;
      this.glassHanded = glass !== null;
      // The native side places the settings window from the island window's corner.
      const o = viewport;
      const shape = glass && { ...glass, x: glass.x - o.x, y: glass.y - o.y };
      void NativeApi.openSettingsWindow({ x: r.x - o.x, y: r.y - o.y, w: r.w, h: r.h, glass: shape, clear: this.glass.islandBlurOn() });
      this.settingsDeadline = setTimeout(() => {
        this.settingsDeadline = null;
        if (this.handoff && !this.settingsOpen) void this.settingsReturned(false);
      }, SETTINGS_OPEN_DEADLINE_MS);
    };
    this.win.requestAnimationFrame(wait);
  }

  settingsOpened(): void {
    this.settingsOpen = true;
    this.glass.settingsOpened(this.glassHanded);
    if (this.settingsDeadline !== null) clearTimeout(this.settingsDeadline);
    this.settingsDeadline = null;
  }

  async settingsReturned(flag: unknown): Promise<void> {
    if (this.returning) return;
    this.returning = true;
    const frames = this.doc.documentElement.dataset.liquid === "on" || this.doc.documentElement.dataset.style === "glass" ? 16 : 2;
    for (let i = 0; i < frames; i++) await new Promise((r) => this.win.requestAnimationFrame(r));
    void NativeApi.settingsHide();
    this.settingsOpen = false;
    this.glass.settingsClosed(flag === true, this.glassHanded);
    this.glassHanded = false;
    if (this.settingsDeadline !== null) clearTimeout(this.settingsDeadline);
    this.settingsDeadline = null;
    const { store } = this;
    if (this.handoff) {
      this.handoff = false;
      this.morphTo = null;
      store.isPinned = this.pinnedBefore || this.waiting || this.ringing || this.userPinned;
      const island = this.els.island;
      island.classList.remove("to-settings");
      island.classList.add("from-settings");
      setTimeout(() => island.classList.remove("from-settings"), 620);
      if (!this.reduced) this.hopTo(null);
      this.geo.animateGeometry(true);
      if (!this.afterReturn && !this.waiting) {
        const back = this.lastTab && TAB_VIEWS.has(this.lastTab) ? this.homeDefaultFrom(this.lastTab) : this.homeDefault();
        this.show(back, false);
      }
    }
    // A waiting action runs also when the window was opened without the island's hand-off.
    const next = this.afterReturn;
    this.afterReturn = null;
    this.returning = false;
    next?.();
    store.notify();
  }

  private homeDefaultFrom(tab: string): string {
    return this.store.locked ? "lock" : tab;
  }

  // The settings page is told which of its pages to show, then the island turns into the window.
  openSettingsWindow(page: string | null = null): void {
    if (page) void emitTo("settings", "settings-focus", page);
    this.openSettings();
  }

  // ---- settings applied

  applySettings(): void {
    const s = this.store.settings;
    const prev = this.prevSettings;
    this.sounds.setEnabled(s.soundEnabled !== false);
    this.sounds.setVolume(Number(s.soundVolume));
    this.reminders.applyWater(s);
    this.notes.apply(s);
    this.fullscreenChanged();
    if (s.newsOn === false && this.store.view === "news") {
      if (this.isOpen) this.setView("overview");
      else this.store.view = "overview";
    }
    const same = (key: string) => prev !== null && JSON.stringify(prev[key]) === JSON.stringify(s[key]);
    if (!same("pomodoro")) this.pomodoro.apply(s.pomodoro, prev === null);
    // The idle acts follow a new delay (the first one was set before the settings were known).
    if (!same("idleDelay")) this.drivers.idle.touch();
    if (prev !== null && !same("financeBanks")) {
      this.finance.clear();
      if (this.isOpen && this.store.view === "finance") void this.finance.load();
    }
    if (prev !== null && !same("calendarAccount")) {
      this.calendar.clear();
      if (this.isOpen && this.store.view === "calendar") void this.calendar.load();
    }
    this.prevSettings = JSON.parse(JSON.stringify(s));
    this.geo.animateGeometry(false);
    this.markDirty();
  }

  relabel(): void {
    const title = translate("Collapse (Esc)");
    this.els.collapse.title = title;
    this.els.collapse.setAttribute("aria-label", title);
    this.rail.relabel();
    this.overview.relabel();
    for (const v of this.views.values()) v.sync();
    this.markDirty();
  }

  // ---- the action table

  private actionTable(): Actions {
    return {
      setView: (v) => this.setView(v),
      alert: (v) => this.alert(v),
      answered: () => this.answered(),
      collapse: () => this.collapse(),
      setFocus: (id) => {
        this.store.setFocus(id);
        this.sounds.play("blip");
      },
      openTerminal: () => this.openTerminal(),
      openTool: () => void this.openTool(),
      openTarget: () => void this.openTarget(),
      openUrl: (url) => void NativeApi.openUrl(url),
      decide: (d) => this.agent.decide(d),
      answerQuestion: (a) => this.agent.answerQuestion(a),
      questionInTerminal: () => this.agent.questionInTerminal(),
      toggleSound: () => this.toggleSound(),
      cycleTheme: () => {
        const i = THEMES.indexOf(this.store.settings.theme);
        this.store.settings.theme = THEMES[(i + 1) % THEMES.length];
        apply_theme(this.store.settings.theme, this.store.settings.customTheme, this.doc);
        this.sounds.play("blip");
        void NativeApi.saveSettings(this.store.settings);
        this.markDirty();
      },
      setVolume: (v) => {
        this.store.settings.soundVolume = v;
        this.sounds.setVolume(v);
        void NativeApi.saveSettings(this.store.settings);
      },
      openSettingsWindow: (page) => this.openSettingsWindow(page ?? null),
      openDaily: () => {
        this.sounds.play("blip");
        this.openDaily();
      },
      blip: () => this.sounds.play("blip"),
    };
  }

  toggleSound(): boolean {
    const on = this.store.settings.soundEnabled === false;
    this.store.settings.soundEnabled = on;
    this.sounds.setEnabled(on);
    void NativeApi.saveSettings(this.store.settings);
    return on;
  }

  private async openTool(): Promise<void> {
    const task = this.store.focusTask;
    const opened = task?.id.startsWith("agent_") ? await NativeApi.openAgentApp(task.id.slice("agent_".length)) : await NativeApi.openClaudeApp();
    if (opened !== true) await NativeApi.openInVSCode(task?.sessionCwd ?? null);
  }

  private async openTarget(): Promise<void> {
    const task = this.store.focusTask;
    if (!task) return;
    if (task.id === "integration_n8n") {
      await NativeApi.openN8n();
    } else if (Object.hasOwn(DASHBOARDS, task.id)) {
      await NativeApi.openUrl(DASHBOARDS[task.id]);
    } else if ((await NativeApi.openClaudeApp()) !== true) {
      await NativeApi.openInVSCode(task.sessionCwd ?? null);
    }
  }

  // ---- voice and PC keys

  voiceCommand(): void {
    if (!this.store.locked) this.voice.press("command");
  }
  voiceCommandReleased(): void {
    this.voice.release("command");
  }
  dictate(): void {
    if (!this.store.locked) this.voice.press("dictate");
  }
  dictateReleased(): void {
    this.voice.release("dictate");
  }
  pcTask(): void {
    if (!this.store.locked) this.pc.open();
  }

  // What voice commands reach of the island; the seams of features still to come answer "none".
  private voiceWiring(): VoiceWiring {
    const none = () => false;
    return {
      isOpen: () => this.isOpen,
      notice: (card) => this.notices.card(card),
      speak: (text, voiceName) => speak(text, voiceName),
      hush: () => hush(),
      chatSay: (text) => this.chat.say(text),
      askChat: (text) => {
        this.setView("prompt");
        void this.chat.ask(text);
      },
      newChat: () => {
        if (this.chat.startNew()) this.setView("prompt");
      },
      openRecap: () => this.agent.recapOpen(),
      setTheme: (theme) => {
        this.store.settings.theme = theme;
        apply_theme(theme, this.store.settings.customTheme, this.doc);
        void NativeApi.saveSettings(this.store.settings);
        this.markDirty();
      },
      setSound: (on) => {
        if ((this.store.settings.soundEnabled !== false) !== on) this.toggleSound();
      },
      pcTask: none,
      pcRun: none,
      pcAnswer: none,
      taughtPhrases: () => [],
      priorityPhrases: () => [],
      prioritySentence: () => null,
      resolvePerson: (name) => name,
      waDraft: none,
    };
  }

  // Speaks a line (the alarm's reminder), when spoken replies and sound are on; false when it stays silent.
  say(text: string): boolean {
    const s = this.store.settings;
    if (s.voiceReplies === false || s.soundEnabled === false) return false;
    speak(text, typeof s.voiceName === "string" ? s.voiceName : null);
    return true;
  }

  // ---- what the glass hand-over reads of the island

  private glassHost(): GlassHost {
    const geo = this.geo;
    return {
      doc: this.doc,
      island: this.els.island,
      mode: () => this.store.mode,
      settingsOpen: () => this.settingsOpen,
      filePicking: () => this.store.filePicking,
      islandRect: () => geo.islandRect(),
      dragMatrix: () => stretchMatrix(geo.drag.angle, geo.drag.stretch.value),
      ahead: () => {
        if (!geo.sizeAnimating || geo.dragged || this.drivers.away.island > 0) return null;
        const t = geo.target();
        return geo.dockRect(t.w, t.h);
      },
      collapsed: () => geo.collapsed,
      isles: () => this.isles.all,
      cornerElements: () => [
        ...(this.currentView()?.el.querySelectorAll(".card") ?? []),
        ...this.rail.left.querySelectorAll(".rail-btn"),
        ...this.rail.right.querySelectorAll(".rail-btn"),
      ],
      openView: () => this.store.view,
      animating: () => geo.sizeAnimating || geo.dragged,
      liquid: this.liquid,
      send: sendGlass,
      markDirty: () => this.markDirty(),
    };
  }

  // ---- the drivers' hosts

  private driverHosts(): DriverHosts {
    const wake = () => this.ensureRunning();
    const idleAbort = () => this.drivers.idle.abort();
    return {
      idle: {
        canPlay: () => this.idleCanPlay(),
        delay: () => num(this.store.settings.idleDelay, 60),
        setStage: (on: boolean) => this.setStage("idle", on),
        wake,
        reducedMotion: this.reduced,
      },
      work: { whenFree: (fn: () => void) => this.whenFree(fn), setStage: (on: boolean) => this.setStage("work", on), wake },
      alarm: { idleAbort, shake: () => this.shake(), speak: (t: string) => this.say(t), again: () => this.alert("reminder"), wake },
      gift: { idleAbort, wake },
      away: {
        geometry: () => {
          const rect = this.geo.dockRect(64, 52);
          return {
            rect,
            bot: { x: rect.x + 32, y: rect.y + 26 },
            botR: 15,
            screenW: this.store.screen.width,
            screenH: this.store.screen.height,
            edge: this.geo.edge,
          };
        },
        hide: () => this.fsm.forceHidden(),
        reveal: () => this.fsm.reveal(),
        idleAbort,
        wake,
      },
      sounds: this.sounds,
    };
  }

  // The focused task when a coding agent runs it: what the work act follows.
  private agentTask(): WorkTask | null {
    const task = this.store.focusTask;
    return task && (task.source === "claudeCode" || task.source === "agent") ? task : null;
  }

  private whenFree(fn: () => void): void {
    const d = this.drivers;
    if (d.alarm.active) d.alarm.whenDone(fn);
    else if (d.gift.active) d.gift.whenDone(fn);
    else if (d.away.active) d.away.whenDone(fn);
    else if (!d.idle.defer(fn)) fn();
  }

  private setStage(kind: "idle" | "work", on: boolean): void {
    if (kind === "idle") this.idleStage = on;
    else this.workStage = on;
    if (this.store.mode !== "compact") return;
    this.geo.animateGeometry(!on, on ? 340 : 560);
  }

  private idleCanPlay(): boolean {
    const { store } = this;
    return (
      store.settings.idleAnimations !== false &&
      store.mode === "compact" &&
      !this.stage &&
      !store.suspended &&
      store.effectiveState === "idle" &&
      !this.waiting &&
      !store.fileDragOver &&
      !this.geo.dragged &&
      !this.wasInIsland &&
      store.activeOtherTasks.length === 0 &&
      !this.mascot.angry() &&
      !this.drivers.work.active &&
      !this.drivers.alarm.active &&
      !this.drivers.gift.active &&
      !this.drivers.away.active &&
      !store.focusing
    );
  }

  // ---- timers

  private startTimers(): void {
    setInterval(() => void this.idleLockCheck(), 30_000);
    setTimeout(() => {
      this.reminders.refreshAuto();
      setInterval(() => this.reminders.refreshAuto(), 600_000);
    }, 8000);
    setTimeout(() => this.prerender(), 15_000);
    setTimeout(() => {
      this.news.morningCheck();
      setInterval(() => this.news.morningCheck(), 300_000);
    }, 45_000);
  }

  // The views are built ahead of their first showing, one per idle moment.
  private prerender(): void {
    if (this.isOpen) {
      setTimeout(() => this.prerender(), 5000);
      return;
    }
    const queue = [...this.views.values()];
    const idle = (fn: () => void) => {
      const w = this.win as Window & { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number };
      if (w.requestIdleCallback) w.requestIdleCallback(fn, { timeout: 2000 });
      else setTimeout(fn, 50);
    };
    const next = () => {
      const view = queue.shift();
      if (!view) return;
      try {
        view.sync();
      } finally {
        idle(next);
      }
    };
    idle(next);
  }

  // ---- pointer

  // A cursor report, from the native watch or the page's own pointer.
  onCursor(x: number, y: number): void {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    const { store } = this;
    this.cursorAway = x <= -10000 && y <= -10000;
    store.mouse = { x, y };
    const rect = this.geo.islandRect();
    MouseAct.aim = { x: (x - (rect.x + rect.w / 2)) / 700, y: (y - (rect.y + rect.h / 2)) / 500 };
    this.geo.collapseCheck(x, y);
    store.mouseInIsland = { x: x - rect.x, y: y - rect.y };
    this.glass.pointer(x, y);
    if (this.upload.active) this.upload.pointer(x, y);
    const inside = !this.cursorAway && contains(grow(this.geo.hitRect(), HOVER_MARGIN), x, y);
    if (inside) this.drivers.idle.touch();
    if (inside && !this.wasInIsland) {
      this.wasInIsland = true;
      if (this.fsm.state === "tovel") this.greeting.hover();
      if (!(this.fsm.state === "hidden" && (store.fullscreenQuiet || store.suspended))) this.fsm.mouseEntered();
    } else if (!inside && this.wasInIsland) {
      this.wasInIsland = false;
      this.fsm.mouseLeft();
    }
    this.wasInIsland = inside;
    this.mascotHover(x, y);
    this.ensureRunning();
  }

  private mascotAt(x: number, y: number): boolean {
    const p = this.botScreen();
    return p.d > 0 && Math.hypot(x - p.x, y - p.y) <= p.d / 2;
  }

  private mascotHover(x: number, y: number): void {
    const on = this.isOpen && !this.store.stateOverride && !this.cursorAway && this.mascotAt(x, y);
    if (!on) {
      if (this.hover) {
        if (this.hover.timer !== null) clearTimeout(this.hover.timer);
        this.hover = null;
        this.mascot.tgEs = 1;
      }
      return;
    }
    const scheduleLove = () =>
      setTimeout(() => {
        if (!this.hover) return;
        this.hover.timer = null;
        if (this.now() - this.lastLove < LOVE_QUIET_MS) return;
        this.lastLove = this.now();
        this.emote("love");
      }, LOVE_AFTER_MS);
    if (!this.hover) {
      this.mascot.blink();
      this.mascot.tgEs = 1.08;
      if (this.now() - this.lastLove >= LOVE_QUIET_MS) this.sounds.play("hover");
      this.hover = { x, y, timer: scheduleLove() };
    } else if (Math.hypot(x - this.hover.x, y - this.hover.y) > 40) {
      if (this.hover.timer !== null) clearTimeout(this.hover.timer);
      this.hover = { x, y, timer: scheduleLove() };
    }
  }

  // A press on the open island's mascot: a poke while it works (three pause the island), else a slap.
  pressMascot(x: number, y: number, button: number): boolean {
    if (!this.isOpen || !this.mascotAt(x, y)) return false;
    if (button === 2) return true;
    if (this.drivers.work.active && button === 0) {
      this.drivers.work.poke();
      const now = this.now();
      this.pokes = this.pokes.filter((t) => now - t < POKE_WINDOW_MS);
      this.pokes.push(now);
      if (this.pokes.length >= POKES_TO_PAUSE) {
        this.pokes = [];
        this.suspend();
      }
      return true;
    }
    this.mascot.slap();
    return true;
  }

  // The upload scene's printer act on the idle driver, fed its scene each
  // frame; the user's presence does not break it off.
  private printerScene(scene: PrinterScene | null): void {
    const idle = this.drivers.idle;
    const current = idle.current;
    if (!scene) {
      if (current instanceof PrinterAct || idle.playing === "printer") idle.abort();
      return;
    }
    if (idle.playing !== "printer") idle.play("printer");
    if (current instanceof PrinterAct) {
      current.unbreakable = true;
      current.scene = scene;
    }
  }

  // ---- the mascot's place

  private botTarget(): { cx: number; cy: number; diameter: number; opacity: number } {
    const { store } = this;
    const mode = store.mode as IslandMode;
    const target = this.geo.target();
    const p = botPlacement(
      mode,
      store.view,
      target.h,
      store.uploadProgress,
      this.stage,
      store.resting,
      store.restBotX,
      store.finishedBotX,
      store.reminderBotX,
      store.updateBotX,
      store.noticeBotX,
    );
    if (this.morphTo) return { cx: 104, cy: 66, diameter: 48, opacity: 1 };
    const printing = mode === "expanded" ? this.upload.mascotSpot() : null;
    if (printing) return { ...printing, opacity: 1 };
    if (mode === "expanded" && store.view !== "greeting") return { ...p, cx: p.cx + VIEWS_LEFT };
    if (this.geo.dragged) return { cx: target.w / 2, cy: target.h / 2, diameter: 34, opacity: 1 };
    return p;
  }

  jumpMascot(): void {
    const t = this.botTarget();
    this.bot.x.set(t.cx);
    this.bot.y.set(t.cy);
    this.bot.d.set(t.diameter);
    this.hop = null;
  }

  private hopTo(to: { x: number; y: number; d: number } | null): void {
    const from = { x: this.bot.x.value, y: this.bot.y.value, d: this.bot.d.value };
    const t = this.botTarget();
    const end = to ?? { x: t.cx, y: t.cy, d: t.diameter };
    this.hop = { from, to: end, start: this.now(), height: Math.min(60, 0.3 * Math.hypot(end.x - from.x, end.y - from.y)) };
    this.ensureRunning();
  }

  // The mascot's centre and diameter on the page.
  botScreen(): { x: number; y: number; d: number } {
    const rect = this.geo.islandRect();
    const o = this.awayBotOffset();
    return { x: rect.x + this.bot.x.value + o.x, y: rect.y + this.bot.y.value + o.y, d: this.bot.d.value };
  }

  // While the away run carries the island off, the mascot is out by its own distance, not the island's.
  private awayBotOffset(): { x: number; y: number } {
    const { away } = this.drivers;
    const by = away.bot - away.island;
    if (by === 0) return { x: 0, y: 0 };
    const o = outward(this.geo.edge);
    return { x: o.x * by, y: o.y * by };
  }

  private stepMascot(dt: number, now: number, rect: Rect): number {
    const t = this.botTarget();
    // The island moved under the mascot (it grew from its edge): the mascot keeps its place and then follows.
    if (this.lastIslandOrigin && !this.geo.dragged && now >= this.botPinnedUntil) {
      const dx = rect.x - this.lastIslandOrigin.x;
      const dy = rect.y - this.lastIslandOrigin.y;
      if (dx !== 0 || dy !== 0) {
        this.bot.x.value -= dx;
        this.bot.y.value -= dy;
      }
    }
    this.lastIslandOrigin = { x: rect.x, y: rect.y };
    if (this.hop) {
      const k = Math.min(1, (now - this.hop.start) / 340);
      const e = easings.inOut(k);
      this.bot.x.set(lerp(this.hop.from.x, this.hop.to.x, e));
      this.bot.y.set(lerp(this.hop.from.y, this.hop.to.y, e) - this.hop.height * Math.sin(Math.PI * k));
      this.bot.d.set(lerp(this.hop.from.d, this.hop.to.d, e));
      if (k >= 1) this.hop = null;
    } else {
      this.bot.x.target = t.cx;
      this.bot.y.target = t.cy;
      this.bot.d.target = t.diameter;
      for (const s of [this.bot.x, this.bot.y, this.bot.d]) {
        s.step(dt);
        if (s.settled) s.set(s.target);
      }
    }
    return t.opacity;
  }

  private get mascotMoving(): boolean {
    return this.hop !== null || !this.bot.x.settled || !this.bot.y.settled || !this.bot.d.settled;
  }

  private drawMascot(dt: number, opacity: number): void {
    const canvas = this.els.bot;
    const d = Math.max(0, this.bot.d.value);
    const size = botCanvas(96);
    const k = d / 96;
    const R = 48;
    const m = this.mascot;
    if (this.cursorAway) {
      m.lookX = 0;
      m.lookY = 0;
    } else {
      const p = this.botScreen();
      m.lookX = Math.tanh((this.store.mouse.x - p.x) / 260);
      m.lookY = -Math.tanh((this.store.mouse.y - p.y) / 200);
    }
    m.islandRight = d > 0 ? (this.geo.w.value - this.bot.x.value) / (d / 2) : null;
    m.dragVX = this.geo.drag.x.velocity;
    m.dragVY = this.geo.drag.y.velocity;
    m.update(dt);
    // The engine draws the 96 px layout; smaller mascots are that drawing scaled about its body centre.
    const centreY = size.drawH / 2 + 20 + 0.06 * R;
    const away = this.awayBotOffset();
    const left = this.bot.x.value + away.x - k * (size.w / 2);
    const top = this.bot.y.value + away.y - k * centreY;
    canvas.style.transform = `translate(${left}px, ${top}px)`;
    canvas.style.opacity = String(opacity * this.mascotFade());
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const dpr = canvas.width / size.w;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if (d < 1 || opacity <= 0) return;
    ctx.setTransform(dpr * k, 0, 0, dpr * k, 0, 0);
    try {
      m.draw(ctx, size.drawW, size.drawH);
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  }

  // The mascot fades in over the last 30 % of the greeting's fold.
  private mascotFade(): number {
    if (!this.greeting.running) return 1;
    if (this.greeting.tc === Infinity) return 0;
    const f = (this.greeting.elapsed - this.greeting.tc) / GREETING.fold;
    return smoothstep((f - 0.7) / 0.3);
  }

  // ---- the window around what is drawn

  private fitHost() {
    const box = (el: HTMLElement | null): Rect | null => {
      if (!el || el.hidden || !el.isConnected || Number(el.style.opacity || 1) < 0.01) return null;
      const b = pageBox(el);
      return b.w > 0 || b.h > 0 ? b : null;
    };
    return {
      screen: () => this.store.screen,
      edge: () => this.geo.edge,
      dockPos: () => this.geo.dockPos,
      dragged: () => this.geo.dragged,
      collapsed: () => this.store.mode === "hidden" && this.geo.collapsed && !this.handle.pulling,
      moving: () => this.geo.moving || this.isles.all.some((i) => i.animating()),
      drawn: () => {
        const t = this.geo.target();
        const out: (Rect | null)[] = [this.geo.islandRect(), this.geo.dockRect(t.w, t.h)];
        // Nothing but the bar stays once the hidden island's window has collapsed.
        if (this.store.mode === "hidden" && this.geo.collapsed) return out;
        const { island, bot, glow, greeting } = this.els;
        out.push(box(island), box(bot), box(glow), this.greeting.shown ? box(greeting) : null);
        for (const isle of this.isles.all) out.push(box(isle.el), isle.hitRect());
        return out;
      },
      // Once the pointer is on the bar the window takes in all a pull may reach, so that it
      // does not move under a pull: a window moved under a pressed pointer may lose the press.
      handle: () => (this.geo.collapsed && !this.handle.pulling ? this.handle.hitRect() : this.handle.reachRect()),
      moved: () => {
        this.geo.pushedRect = { x: -1, y: -1, w: -1, h: -1 };
        this.geo.push();
        this.glass.glassSent = "";
        this.ensureRunning();
      },
    };
  }

  // ---- the frame loop

  ensureRunning(): void {
    if (this.raf !== 0) return;
    this.raf = this.win.requestAnimationFrame(() => this.frame());
  }

  private driversActive(): boolean {
    const d = this.drivers;
    // An idle act holding a still pose draws nothing.
    return (d.idle.active && !d.idle.resting) || d.work.active || d.alarm.active || d.gift.active || d.away.active;
  }

  // While an idle act alone moves, frames come at the act's own rate.
  private actGap(now: number): number {
    const d = this.drivers;
    const act = d.idle.current;
    if (!act || act.rate >= 60 || d.work.active || d.alarm.active || d.gift.active || d.away.active) return 0;
    if (this.geo.moving || this.mascotMoving || this.greeting.shown || now - this.shakeStart < SHAKE_S * 1000) return 0;
    // A little early rather than a frame late.
    return 1000 / act.rate - 4;
  }

  // Something moves that needs every animation frame.
  private everyFrame(now: number): boolean {
    return (
      this.geo.moving ||
      this.mascotMoving ||
      this.mascot.moving ||
      this.driversActive() ||
      this.greeting.shown ||
      now - this.shakeStart < SHAKE_S * 1000
    );
  }

  private keepRunning(now: number): boolean {
    if (this.geo.moving || this.glass.waiting) return true;
    if (this.store.mode === "hidden") return false;
    const view = this.currentView();
    return (
      this.dirty ||
      this.mascotMoving ||
      // The idle float alone does not keep the page drawing; it shows whenever the loop runs.
      this.mascot.moving ||
      this.driversActive() ||
      this.greeting.shown ||
      this.upload.animating() ||
      this.mail.animating() ||
      this.mail.sending ||
      this.isles.all.some((i) => i.animating()) ||
      (this.isOpen && !!view?.animating?.()) ||
      now - this.shakeStart < SHAKE_S * 1000
    );
  }

  private frame(): void {
    this.raf = 0;
    const now = this.now();
    const every = this.everyFrame(now);
    const gap = every ? this.actGap(now) : this.mascot.onlyLooping ? 31 : 14;
    if (this.lastDrawn > 0 && now - this.lastDrawn < gap) {
      this.raf = this.win.requestAnimationFrame(() => this.frame());
      return;
    }
    // The greeting's timeline and the island's size move by the same step; while it plays the step
    // may be longer, so that on a loaded machine it still ends in a few seconds rather than minutes.
    const cap = this.greeting.running ? GREETING_MAX_STEP_S : 0.05;
    const dt = this.lastDrawn > 0 ? Math.min(cap, Math.max(0, (now - this.lastDrawn) / 1000)) : 1 / 60;
    this.lastDrawn = now;
    const d = this.drivers;
    d.idle.tick();
    d.work.tick(this.agentTask(), this.store.effectiveState, this.store.suspended);
    d.alarm.tick();
    d.gift.tick();
    d.away.tick();
    this.greeting.frame(dt);
    this.geo.step(dt, this.sizeClock(now));
    if (this.greeting.shown) this.greeting.draw(this.els.greeting);
    const rect = this.geo.islandRect();
    for (const isle of this.isles.all) isle.layout(rect, this.store.screen);
    this.placeIsland(rect, now);
    this.placeHandle();
    this.geo.push();
    this.glass.frame(now);
    if (this.dirty) {
      this.dirty = false;
      this.syncDom();
      // An isle shown just now is placed in this frame, not in a next one that may never come.
      for (const isle of this.isles.all) isle.layout(rect, this.store.screen);
    }
    this.fit.update(now);
    const view = this.currentView();
    if (this.isOpen) view?.tick?.(dt, now);
    const opacity = this.stepMascot(dt, now, rect);
    this.drawMascot(dt, opacity);
    if (this.keepRunning(now)) {
      this.raf = this.win.requestAnimationFrame(() => this.frame());
    } else {
      this.lastDrawn = 0;
      this.glass.flush();
      this.sounds.idle();
    }
  }

  private placeIsland(rect: Rect, now: number): void {
    const { island, greeting, miniGrid, pcRing } = this.els;
    const w = this.geo.w.value;
    const h = this.geo.h.value;
    const shake = this.shakeOffset(now);
    const x = Math.round(rect.x + shake);
    const y = Math.round(rect.y);
    island.style.width = `${w}px`;
    island.style.height = `${h}px`;
    island.style.borderRadius = floatRadii(this.geo.edge, this.geo.r.value, this.geo.blob.value, w, h);
    const stretch = this.geo.drag.transform();
    island.style.transform = `translate(${x}px, ${y}px)${stretch ? " " + stretch : ""}`;
    greeting.style.left = `${(w - 640) / 2}px`;
    greeting.style.opacity = String(this.greeting.shown ? 1 - this.mascotFadeDuringFold() : 0);
    miniGrid.style.left = `${w - 40.5}px`;
    miniGrid.style.top = `${h / 2 - 14.5}px`;
    pcRing.style.left = `${this.bot.x.value}px`;
    pcRing.style.top = `${this.bot.y.value}px`;
  }

  // The clock of the island's size curves: the greeting's own while it plays,
  // so that its fold and the card's fold end together however slow the frames.
  private sizeClock(now: number): number {
    return this.greeting.running ? this.greeting.elapsed * 1000 : now;
  }

  private mascotFadeDuringFold(): number {
    return this.greeting.tc === Infinity ? 0 : this.mascotFade();
  }

  // ---- redraw

  syncDom(): void {
    const { store, els } = this;
    const open = this.isOpen;
    const mode = store.mode;
    if (store.locked && open && store.view !== "lock" && store.view !== "greeting") {
      void NativeApi.log(`lock: ${store.view} kept behind the password`);
      store.view = "lock";
      this.coverEyes();
    }
    const view = store.view;
    const contentShown = open && view !== "greeting" && !this.geo.dragged;
    els.content.classList.toggle("shown", contentShown);
    els.content.inert = !contentShown;
    els.collapse.dataset.edge = this.geo.edge;
    els.collapse.hidden = !(contentShown && !store.isPinned && !this.mail.sending);
    els.island.dataset.mode = mode;
    const ringingShown = open && view === "reminder" && this.ringing;
    const kind = store.waterRinging != null ? "water" : store.reminderRinging != null ? (this.ringKind() ?? "event") : null;
    els.island.classList.toggle("ringing", ringingShown);
    for (const k of ["event", "payment", "water"]) els.island.classList.toggle(`ring-${k}`, ringingShown && kind === k);
    els.island.classList.toggle("gifting", open && view === "update" && store.update?.phase === "offer");
    els.island.classList.toggle("locked", store.locked);
    els.greeting.hidden = !this.greeting.shown;
    const blocked = this.geo.dragged || this.greeting.shown || store.suspended;
    for (const isle of this.isles.all) isle.sync(mode, blocked);
    if (this.rail.sync() && open) this.geo.animateGeometry(false);
    for (const v of this.views.values()) {
      v.el.classList.toggle("on", v.name === view);
      v.sync();
    }
    els.views.classList.toggle("pane", !!this.views.get(view)?.card?.());
    const shownNow = open ? view : null;
    if (shownNow !== this.shownView || open !== this.shownOpen) {
      const before = this.shownView;
      this.shownView = shownNow;
      this.shownOpen = open;
      if (shownNow !== null) {
        if (shownNow === "mail" || shownNow === "inbox") this.mail.entered(shownNow);
        else if (shownNow === "finance") this.finance.entered();
        else if (shownNow === "notes") this.notes.entered();
        else if (shownNow === "news") this.news.entered();
        else if (shownNow === "calendar") this.calendar.entered();
        this.views.get(shownNow)?.reveal?.();
      }
      if (shownNow !== null && KEYBOARD_VIEWS.has(shownNow)) {
        void NativeApi.focusWindow(true);
        setTimeout(() => {
          if (this.shownView === shownNow) this.views.get(shownNow)?.focus?.();
        }, FOCUS_DELAY_MS);
      } else if (before !== null && KEYBOARD_VIEWS.has(before) && shownNow !== null && !this.keptKeyboard) {
        void NativeApi.focusWindow(false);
      }
    }
    // The compact island: the PC-task ring and the other active tasks as minis.
    const pcBusy = ["thinking", "running", "confirm"].includes(store.pc?.phase);
    const pcStage = mode === "compact" && !this.geo.dragged && !store.suspended && pcBusy;
    if (pcStage !== this.pcStage) {
      this.pcStage = pcStage;
      if (mode === "compact") this.geo.animateGeometry(!pcStage, pcStage ? 340 : 560);
    }
    els.pcRing.hidden = !pcStage;
    const minis = mode === "compact" ? store.activeOtherTasks.slice(0, 4) : [];
    const key = minis.map((t) => `${t.id}:${t.color}`).join("|");
    if (key !== this.miniKey) {
      this.miniKey = key;
      els.miniGrid.replaceChildren(
        ...minis.map((t) => {
          const dot = this.doc.createElement("span");
          dot.className = "mini";
          dot.style.background = t.color;
          return dot;
        }),
      );
      if (mode === "compact") this.geo.animateGeometry(false);
    }
    if (!this.drivers.idle.active && !this.drivers.work.laptop?.finishing) this.mascot.setState(store.effectiveState as never);
  }

  private ringKind(): string | null {
    const id = this.store.reminderRinging;
    const r = this.store.reminders.find((x: { id?: unknown }) => x?.id === id);
    return r?.kind === "payment" ? "payment" : r ? "event" : null;
  }
}
