// What the island's parts read of the controller: the window fit, the glass
// hand-over, the mascot's act drivers and the voice commands each get a small
// host built here, so that none of them needs the whole controller.
import { apply_theme, NativeApi, pageBox } from "../engine";
import type { IslandController } from "./controller";
import type { Rect } from "./geometry_types";
import { sendGlass, type GlassHost } from "./glass";
import type { DriverHosts } from "./mascot_drivers";
import { hush, speak } from "./speech";
import { num } from "./suspend/flow";
import type { VoiceWiring } from "./voice";
import type { NewsHost } from "./news";
import type { PcHost } from "./pc";
import type { FitHost } from "./window_fit";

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

// ---- the window around what is drawn

export function fitHost(c: IslandController): FitHost {
  const box = (el: HTMLElement | null): Rect | null => {
    if (!el || el.hidden || !el.isConnected || Number(el.style.opacity || 1) < 0.01) return null;
    const b = pageBox(el);
    return b.w > 0 || b.h > 0 ? b : null;
  };
  return {
    screen: () => c.store.screen,
    edge: () => c.geo.edge,
    dockPos: () => c.geo.dockPos,
    dragged: () => c.geo.dragged,
    collapsed: () => c.store.mode === "hidden" && c.geo.collapsed && !c.handle.pulling,
    moving: () => c.geo.moving || c.isles.all.some((i) => i.animating()),
    drawn: () => {
      const t = c.geo.target();
      const out: (Rect | null)[] = [c.geo.islandRect(), c.geo.dockRect(t.w, t.h)];
      // Nothing but the bar stays once the hidden island's window has collapsed.
      if (c.store.mode === "hidden" && c.geo.collapsed) return out;
      const { island, bot, glow, greeting } = c.els;
      out.push(box(island), box(bot), box(glow), c.greeting.shown ? box(greeting) : null);
      for (const isle of c.isles.all) out.push(box(isle.el), isle.hitRect());
      return out;
    },
    // Once the pointer is on the bar the window takes in all a pull may reach, so that it
    // does not move under a pull: a window moved under a pressed pointer may lose the press.
    handle: () => (c.geo.collapsed && !c.handle.pulling ? c.handle.hitRect() : c.handle.reachRect()),
    moved: () => {
      c.geo.pushedRect = { x: -1, y: -1, w: -1, h: -1 };
      c.geo.push();
      c.glass.glassSent = "";
      c.ensureRunning();
    },
  };
}

// ---- what the glass hand-over reads of the island

export function glassHost(c: IslandController): GlassHost {
  const geo = c.geo;
  return {
    doc: c.doc,
    island: c.els.island,
    mode: () => c.store.mode,
    settingsOpen: () => c.settingsOpen,
    filePicking: () => c.store.filePicking,
    islandRect: () => geo.islandRect(),
    dragMatrix: () => stretchMatrix(geo.drag.angle, geo.drag.stretch.value),
    ahead: () => {
      if (!geo.sizeAnimating || geo.dragged || c.drivers.away.island > 0) return null;
      const t = geo.target();
      return geo.dockRect(t.w, t.h);
    },
    collapsed: () => geo.collapsed,
    isles: () => c.isles.all,
    cornerElements: () => [
      ...(c.currentView()?.el.querySelectorAll(".card") ?? []),
      ...c.rail.left.querySelectorAll(".rail-btn"),
      ...c.rail.right.querySelectorAll(".rail-btn"),
    ],
    openView: () => c.store.view,
    animating: () => geo.sizeAnimating || geo.dragged,
    liquid: c.liquid,
    send: sendGlass,
    markDirty: () => c.markDirty(),
  };
}

// ---- the drivers' hosts

function whenFree(c: IslandController, fn: () => void): void {
  const d = c.drivers;
  if (d.alarm.active) d.alarm.whenDone(fn);
  else if (d.gift.active) d.gift.whenDone(fn);
  else if (d.away.active) d.away.whenDone(fn);
  else if (!d.idle.defer(fn)) fn();
}

function setStage(c: IslandController, kind: "idle" | "work", on: boolean): void {
  if (kind === "idle") c.idleStage = on;
  else c.workStage = on;
  if (c.store.mode !== "compact") return;
  c.geo.animateGeometry(!on, on ? 340 : 560);
}

function idleCanPlay(c: IslandController): boolean {
  const { store } = c;
  return (
    store.settings.idleAnimations !== false &&
    store.mode === "compact" &&
    !c.stage &&
    !store.suspended &&
    store.effectiveState === "idle" &&
    !c.waiting &&
    !store.fileDragOver &&
    !c.geo.dragged &&
    !c.wasInIsland &&
    store.activeOtherTasks.length === 0 &&
    !c.mascot.angry() &&
    !c.drivers.work.active &&
    !c.drivers.alarm.active &&
    !c.drivers.gift.active &&
    !c.drivers.away.active &&
    !store.focusing
  );
}

export function driverHosts(c: IslandController): DriverHosts {
  const wake = () => c.ensureRunning();
  const idleAbort = () => c.drivers.idle.abort();
  return {
    idle: {
      canPlay: () => idleCanPlay(c),
      delay: () => num(c.store.settings.idleDelay, 60),
      setStage: (on: boolean) => setStage(c, "idle", on),
      wake,
      reducedMotion: c.reduced,
    },
    work: { whenFree: (fn: () => void) => whenFree(c, fn), setStage: (on: boolean) => setStage(c, "work", on), wake },
    alarm: { idleAbort, shake: () => c.shake(), speak: (t: string) => c.say(t), again: () => c.alert("reminder"), wake },
    gift: { idleAbort, wake },
    away: {
      geometry: () => {
        const rect = c.geo.dockRect(64, 52);
        return {
          rect,
          bot: { x: rect.x + 32, y: rect.y + 26 },
          botR: 15,
          screenW: c.store.screen.width,
          screenH: c.store.screen.height,
          edge: c.geo.edge,
        };
      },
      hide: () => c.fsm.forceHidden(),
      reveal: () => c.fsm.reveal(),
      idleAbort,
      wake,
    },
    sounds: c.sounds,
  };
}

// ---- what the PC task runner reaches of the island

export function pcHost(c: IslandController): PcHost {
  const free = () => !c.drivers.idle.active && !c.drivers.work.active && !c.geo.dragged;
  return {
    alert: (view) => c.alert(view),
    setView: (view) => (c.isOpen ? c.setView(view) : c.alert(view)),
    takeKeyboard: () => void NativeApi.focusWindow(true),
    working: () => {},
    celebrate: () => {
      if (free()) c.emote("happy", 1.6);
    },
    learned: () => c.notices.pcLearned(),
    chatTask: (markdown, taskId, canUndo) => {
      c.chat.pushActivity({ role: "assistant", content: markdown, pcTask: true, taskId, pcUndone: canUndo ? false : undefined });
    },
    // Undone from the card: the chat's row of the task offers its undo no more.
    undone: (taskId) => c.chat.pcUndone(taskId),
    screen: (on) => c.notices.pcScreen(on),
    play: (sound) => c.sounds.play(sound),
    thinking: () => {},
    changed: () => c.store.notify(),
    defaultView: () => c.answered(),
    note: (text) => void c.notices.card({ app: "Tovel", sender: "Tovel", text, ms: 8000 }),
    compact: () => c.store.mode === "compact",
    expanded: () => c.store.mode === "expanded",
    view: () => c.store.view,
    suspended: () => c.store.suspended,
    fullscreenQuiet: () => c.store.fullscreenQuiet,
    agentWaiting: () => c.waiting,
    settings: () => c.store.settings,
    pcActionsOn: () => c.store.settings.pcActions === true,
  };
}

// ---- what voice commands reach of the island

// The seams of features still to come answer "none".
export function voiceWiring(c: IslandController): VoiceWiring {
  const none = () => false;
  return {
    isOpen: () => c.isOpen,
    notice: (card) => c.notices.card(card),
    speak: (text, voiceName) => speak(text, voiceName),
    hush: () => hush(),
    chatSay: (text) => c.chat.say(text),
    askChat: (text) => {
      c.setView("prompt");
      void c.chat.ask(text);
    },
    newChat: () => {
      if (c.chat.startNew()) c.setView("prompt");
    },
    openRecap: () => c.agent.recapOpen(),
    setTheme: (theme) => {
      c.store.settings.theme = theme;
      apply_theme(theme, c.store.settings.customTheme, c.doc);
      void NativeApi.saveSettings(c.store.settings);
      c.markDirty();
    },
    setSound: (on) => {
      if ((c.store.settings.soundEnabled !== false) !== on) c.toggleSound();
    },
    pcTask: (text) => c.pc.offer(text, true),
    pcRun: (text) => {
      if (!c.pc.runner.busy && text.trim()) void c.pc.runner.ask(text, true);
      return text.trim() !== "";
    },
    pcAnswer: (yes) => c.pc.answer(yes),
    taughtPhrases: () => c.pc.runner.teacher.phrases(),
    waDraft: (from, text) => c.whatsapp.draft(from, text),
    calendar: {
      openAt: (day) => c.calendar.openAt(day),
      editDraft: (form) => c.calendar.editDraft(form),
      load: (force) => c.calendar.load(force),
    },
    finance: { load: (force) => c.finance.load(force), write: (ops) => c.finance.writeSheet(ops) },
    notes: c.notes.voice,
    news: c.news.voice,
    pomodoro: c.pomodoro.voice,
    reminders: {
      fromVoice: (slots, text) => c.reminders.remindFromVoice(slots, text),
      remove: (id) => void c.reminders.store.remove(id),
      listForVoice: () => c.reminders.listForVoice(),
    },
  };
}

// ---- what the news reaches of the island

export function newsHost(c: IslandController): NewsHost {
  return {
    notes: {
      has: (link) => c.notes.kept.holds(link),
      add: (note) => c.notes.kept.add(note.tab, note.title, note.blocks),
    },
    mascot: {
      free: () => c.mascotFree() && !c.drivers.alarm.active && !c.drivers.gift.active,
      playNewspaper: () => c.drivers.idle.play("newspaper"),
      endNewspaper: () => {
        if (c.drivers.idle.playing === "newspaper") c.drivers.idle.interrupt();
      },
    },
    speak: (text, voiceName, onEnd) => speak(text, voiceName, onEnd),
    hush: () => hush(),
    morningFree: () => c.notices.morningFree(),
    morningNotice: (picks, open) => c.notices.morningHeadlines(picks, open),
  };
}
