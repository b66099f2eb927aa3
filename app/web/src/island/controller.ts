// The one object of the island page that decides what the island is doing:
// its presence, its display mode, the view it shows, the alerts of the
// features and their precedence, and the page-wide states above them (paused,
// locked, another program full screen, the settings window in front). The
// flows it starts live in their own parts (the lock, the pause, the settings
// hand-off, the mascot's place, the frame loop); it holds the state they share.
import { HUSH_EXEMPT, IslandStore, NativeApi, reducedMotion, SoundPlayer, viewRow, type IslandMode } from "../engine";
import { translate } from "../engine/i18n";
import { ACT_IDS, MascotEngine } from "../mascot";
import { actionTable } from "./actions";
import { mountAgent } from "./agent";
import { mountCalendarLater } from "./calendar/later";
import { mountChat } from "./chat";
import "./daily/daily.css";
import { DailySummary } from "./daily/summary";
import { buildElements, type IslandElements } from "./elements";
import { mountFinanceLater } from "./finance/later";
import { FrameLoop } from "./frame_loop";
import { Geometry } from "./geometry";
import { IslandGlass } from "./glass";
import { LiquidGlass } from "../engine/liquid";
import { GREETING, GreetingCard, mountGreeting } from "./greeting";
import { driverHosts, fitHost, glassHost, newsHost, pcHost, voiceWiring } from "./hosts";
import { mountIntegrations } from "./integrations";
import { mountIsles } from "./isles";
import { mountLock, type LockView } from "./lock";
import { LockFlow } from "./lock/flow";
import { mountMail } from "./mail";
import { createDrivers, type Drivers } from "./mascot_drivers";
import { MascotPlace, type BotSpot } from "./mascot_place";
import { mountNewsLater } from "./news/later";
import { Notices } from "./notices";
import { mountNotes } from "./notes";
import { mountOverview } from "./overview";
import { mountPcLater } from "./pc/later";
import { cursorAt } from "./pointer";
import { mountMedia } from "./media";
import { mountPomodoro } from "./pomodoro";
import { IslandPresence, type Presence } from "./presence";
import { mountRail } from "./rail";
import { mountReminders, type RemindersIsland } from "./reminders";
import type { Reminder } from "./reminders/list";
import {
  ALERT_VIEWS,
  HELD_WHILE_FULLSCREEN,
  MODE_RANK,
  RESTING_VIEWS,
  TAB_VIEWS,
  UPLOAD_VIEWS,
  USER_VIEWS,
} from "./sets";
import { SettingsHandoff } from "./settings_handoff";
import { speak } from "./speech";
import { mountSuspendHandle } from "./suspend";
import { num, PauseFlow } from "./suspend/flow";
import { mountUpdate } from "./update";
import { mountUpload } from "./upload";
import { lazyView, type Actions, type LazyView, type View, type ViewContext } from "./views";
import { mountVoiceLater } from "./voice/later";
import { mountWhatsApp } from "./whatsapp";
import { WindowFit } from "./window_fit";

const WATER_CHEER_MS = 2600;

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
  readonly els: IslandElements;
  // features and their views
  readonly actions: Actions;
  readonly agent;
  readonly chat;
  readonly upload;
  readonly mail;
  readonly calendar;
  readonly finance;
  readonly pomodoro;
  readonly media;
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
  readonly lockView: LockView;
  private readonly views = new Map<string, View>();
  // The views built so far: a view is built when it is first shown or in an
  // idle moment after the start, not all in the first frame, which they held back.
  private readonly built = new Set<string>();
  // the controller's parts, by concern
  readonly loop = new FrameLoop(this);
  readonly mascotPlace = new MascotPlace(this);
  readonly lockFlow = new LockFlow(this);
  readonly pause = new PauseFlow(this);
  readonly handoff = new SettingsHandoff(this);
  readonly daily = new DailySummary(this);

  // the controller's fields
  alertOpened = false;
  userPinned = false;
  // Taken by a click-open: held until the island folds.
  keptKeyboard = false;
  heldAlert: string | null = null;
  lastTab: string | null = null;
  wasInIsland = false;
  awayFrom: AwayRecord | null = null;
  awayNotices = 0;
  idleStage = false;
  workStage = false;
  pcStage = false;
  followPointer = false;

  shakeStart = -Infinity;
  private homeView: string | null = null;
  private quiet = false;
  private prevSettings: Record<string, unknown> | null = null;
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
    this.actions = actionTable(this);

    const ctx: ViewContext = { store: this.store, actions: this.actions, doc: this.doc, sounds: this.sounds };
    this.agent = mountAgent(ctx, this);
    // The voice controller is mounted after the chat, so the hand-over is looked up when a message comes.
    this.chat = mountChat(ctx, {
      edge: () => this.geo.edge,
      typed: (text) => this.voice.typed(text, true),
      pcTask: (text) => this.pc.offerSoon(text, false),
      pcUndo: (taskId) => this.pc.runner.undo(taskId),
      facts: (text) => this.pc.runner.teacher.factsFor(text),
    });
    this.upload = mountUpload(ctx, {
      printer: (scene) => this.mascotPlace.printerScene(scene),
      reducedMotion: () => this.reduced,
      composeMail: (file) => this.mail.compose({ attachment: { name: file.name, path: file.path } }),
      // WhatsApp is mounted later; these are asked only once events come.
      whatsappReady: () => this.whatsapp.ready(),
      whatsappChatOpen: () => this.whatsapp.chatShown(),
    });
    this.mail = mountMail(ctx);
    this.calendar = mountCalendarLater(ctx);
    this.finance = mountFinanceLater(ctx);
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
    this.news = mountNewsLater(ctx, newsHost(this));
    this.whatsapp = mountWhatsApp(ctx);
    this.voice = mountVoiceLater(ctx, voiceWiring(this));
    this.pc = mountPcLater(ctx, pcHost(this));
    this.integrations = mountIntegrations(ctx, { reveal: () => this.reveal() });
    this.media = mountMedia(ctx, () => this.geo.edge);
    this.isles = mountIsles(this.doc, () => this.geo.edge, { chat: this.chat.isle, pomodoro: this.pomodoro.pill, media: this.media.isle });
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
    this.overview = mountOverview(ctx, {
      agentError: () => this.agent.errorCard(),
      card: (task, detail, doc) => this.integrations.card(task, detail, doc),
    });
    const lock = mountLock(ctx, {
      unlock: (password) => this.lockFlow.tryUnlock(password),
      forgot: () => this.lockFlow.forgot(),
      reset: (password) => this.lockFlow.reset(password),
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
      { views: [lazyView(ctx, "daily", () => import("./daily").then((m) => m.mountDaily(ctx).views[0]))] },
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

    this.els = buildElements(root, {
      views: this.viewList(),
      rail: this.rail,
      isles: this.isles.all,
      handle: this.handle,
      collapse: () => this.collapseByUser(),
    });
    this.els.island.append(this.pc.ring.el);
    this.fit = new WindowFit(fitHost(this), (x, y, w, h) => NativeApi.setIslandWindow(x, y, w, h), root, this.els.wake);
    this.liquid = new LiquidGlass(() => this.markDirty(), {
      prefs: () => this.store.settings as Record<string, unknown>,
      island: this.els.island,
      expanded: () => this.store.mode === "expanded",
    });
    // Its surfaces are given relative to the window: nothing is asked for before the window has its
    // place, and what it was handed until then (page positions) is dropped for the next frame's.
    this.liquid.setPaused(true);
    void this.fit.firstShown.then(() => {
      this.liquid.frame([], null, null);
      this.liquid.setPaused(false);
      this.markDirty();
    });
    this.glass = new IslandGlass(glassHost(this));
    this.drivers = createDrivers(this.mascot, driverHosts(this));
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

  // Loads the modules of the views that load on first use, ahead of it.
  preloadViews(): Promise<void> {
    const lazy = [...this.views.values()].filter((v): v is LazyView => "preload" in v);
    return Promise.all(lazy.map((v) => v.preload())).then(() => undefined);
  }

  // Brings a view up to the store once it has been built or is shown (`build`
  // builds it now).
  syncView(v: View, build = false): void {
    const shown = v.name === this.store.view && this.store.mode === "expanded";
    if (!build && !shown && !this.built.has(v.name)) return;
    this.built.add(v.name);
    v.sync();
  }

  now(): number {
    return performance.now();
  }

  markDirty(): void {
    this.loop.markDirty();
  }

  emote(name: string, seconds?: number): void {
    this.mascot.triggerEmote(name as never, seconds);
  }

  // The mascot is free for a reaction: no idle act, work act or drag.
  mascotFree(): boolean {
    return !this.drivers.idle.active && !this.drivers.work.active && !this.geo.dragged;
  }

  // ---- presence and mode

  homeDefault(): string {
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
          this.geo.animateGeometry(true, GREETING.fold * 1000, false, this.loop.sizeClock(this.now()));
          this.jumpMascot();
          this.mascotPlace.pinnedUntil = this.now() + GREETING.fold * 1000;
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
        if (this.store.locked) this.lockFlow.show();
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

  // The island opened on a view through the presence machine.
  forceHomeOn(view: string): void {
    this.homeView = view;
    this.fsm.forceHome();
    this.homeView = null;
  }

  show(requested: string, marks: boolean): void {
    const { store } = this;
    const view = this.held(requested);
    if (marks && !ALERT_VIEWS.has(view)) this.alertOpened = false;
    if (view === "reminder" && this.isOpen && store.view === "reminder") return;
    if (!UPLOAD_VIEWS.has(view) && !store.fileDragOver) this.upload.end();
    if (!this.isOpen) {
      this.forceHomeOn(view);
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
      this.handoff.backThen(() => this.alert(view, force));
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
    this.daily.open();
  }

  dailyCheck(): Promise<void> {
    return this.daily.check();
  }

  // ---- pause

  // Written again when the page goes away.
  savePause(): void {
    this.pause.write();
  }

  suspend(): void {
    this.pause.suspend();
  }

  resume(show = true): void {
    this.pause.resume(show);
  }

  // A pause kept in session storage across a reload; false when there is none.
  restorePause(): boolean {
    return this.pause.restore();
  }

  placeHandle(): void {
    this.pause.placeHandle();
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

  tuckLock(): void {
    this.lockFlow.tuck();
  }

  sessionLocked(flag: unknown): Promise<void> {
    return this.lockFlow.sessionLocked(flag);
  }

  clickedOutside(): void {
    this.lockFlow.clickedOutside();
  }

  launch(): void {
    this.fsm.launch();
    void this.lockFlow.launchCheck();
  }

  // ---- the settings window

  get settingsOpen(): boolean {
    return this.handoff.open;
  }

  get morphTo(): { w: number; h: number } | null {
    return this.handoff.morphTo;
  }

  openSettings(): void {
    this.handoff.start();
  }

  settingsOpened(): void {
    this.handoff.opened();
  }

  settingsReturned(flag: unknown): Promise<void> {
    return this.handoff.returned(flag);
  }

  openSettingsWindow(page: string | null = null): void {
    this.handoff.openOn(page);
  }

  // ---- settings applied

  applySettings(): void {
    const s = this.store.settings;
    const prev = this.prevSettings;
    this.sounds.setEnabled(s.soundEnabled !== false);
    this.sounds.setVolume(Number(s.soundVolume));
    this.reminders.applyWater(s);
    this.notes.apply(s);
    this.finance.apply(s);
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
    for (const v of this.views.values()) this.syncView(v);
    this.markDirty();
  }

  // ---- sound

  toggleSound(): boolean {
    const on = this.store.settings.soundEnabled === false;
    this.store.settings.soundEnabled = on;
    this.sounds.setEnabled(on);
    void NativeApi.saveSettings(this.store.settings);
    return on;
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

  // Speaks a line (the alarm's reminder), when spoken replies and sound are on; false when it stays silent.
  say(text: string): boolean {
    const s = this.store.settings;
    if (s.voiceReplies === false || s.soundEnabled === false) return false;
    speak(text, typeof s.voiceName === "string" ? s.voiceName : null);
    return true;
  }

  // ---- timers

  private startTimers(): void {
    setInterval(() => void this.lockFlow.idleCheck(), 30_000);
    setTimeout(() => {
      this.reminders.refreshAuto();
      setInterval(() => this.reminders.refreshAuto(), 600_000);
    }, 8000);
    setTimeout(() => this.prerender(), 15_000);
    void this.news.start().then(() =>
      setTimeout(() => {
        void this.news.morningCheck();
        setInterval(() => void this.news.morningCheck(), 300_000);
      }, 45_000),
    );
  }

  // The views are built ahead of their first showing, one per idle moment.
  private prerender(): void {
    if (this.isOpen) {
      setTimeout(() => this.prerender(), 5000);
      return;
    }
    const queue = [...this.views.values()].filter((v) => !this.built.has(v.name));
    const idle = (fn: () => void) => {
      const w = this.win as Window & { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number };
      if (w.requestIdleCallback) w.requestIdleCallback(fn, { timeout: 2000 });
      else setTimeout(fn, 50);
    };
    const next = () => {
      const view = queue.shift();
      if (!view) return;
      try {
        this.syncView(view, true);
      } finally {
        idle(next);
      }
    };
    idle(next);
  }

  // ---- pointer

  // A cursor report, from the native watch or the page's own pointer.
  onCursor(x: number, y: number): void {
    cursorAt(this, x, y);
  }

  pressMascot(x: number, y: number, button: number): boolean {
    return this.mascotPlace.press(x, y, button);
  }

  // ---- the mascot's place

  botTarget(): BotSpot {
    return this.mascotPlace.target();
  }

  jumpMascot(): void {
    this.mascotPlace.jump();
  }

  // The mascot's centre and diameter on the page.
  botScreen(): { x: number; y: number; d: number } {
    return this.mascotPlace.screen();
  }

  // ---- the frame loop

  ensureRunning(): void {
    this.loop.ensureRunning();
  }

  // The island's checks draw a frame at once, however soon after the last.
  frame(): void {
    this.loop.frame();
  }

  get lastDrawn(): number {
    return this.loop.lastDrawn;
  }

  set lastDrawn(at: number) {
    this.loop.lastDrawn = at;
  }
}
