// What the island page does for a global shortcut, a tray item, the keys
// the open island answers to by itself and the views' own buttons.
import { apply_theme, NativeApi } from "../engine";
import type { IslandController } from "./controller";
import type { PomodoroOp } from "./pomodoro";
import type { Actions } from "./views";

const THEMES = ["claude", "dark", "light"] as const;
// The services' own dashboards, opened for an integration task.
export const DASHBOARDS: Readonly<Record<string, string>> = {
  integration_resend: "https://resend.com/emails",
  integration_vercel: "https://vercel.com/dashboard",
  integration_github: "https://github.com/pulls",
  integration_notion: "https://www.notion.so",
  integration_calcom: "https://app.cal.com/bookings/upcoming",
  integration_stripe: "https://dashboard.stripe.com",
};

// The next (or previous) task from the focused one, cyclically; from the ends when none is focused.
export function cycleTask(ids: readonly string[], focus: string | null, step: 1 | -1): string | null {
  if (ids.length === 0) return null;
  const at = focus === null ? -1 : ids.indexOf(focus);
  if (at < 0) return step === 1 ? ids[0] : ids[ids.length - 1];
  return ids[(at + step + ids.length) % ids.length];
}

function focusStep(c: IslandController, step: 1 | -1): boolean {
  const id = cycleTask(
    c.store.tasks.map((t) => t.id),
    c.store.focusTask?.id ?? null,
    step,
  );
  if (id === null) return false;
  c.store.setFocus(id);
  c.sounds.play("blip");
  return true;
}

function focusAt(c: IslandController, index: number): boolean {
  const task = c.store.tasks[index];
  if (!task) return false;
  c.store.setFocus(task.id);
  c.sounds.play("blip");
  return true;
}

export function onShortcut(c: IslandController, id: unknown): void {
  if (typeof id !== "string") return;
  const { store } = c;
  switch (id) {
    case "toggleIsland":
      if (c.isOpen) {
        c.collapse();
        return;
      }
      c.alert(store.pendingApproval != null ? "approval" : store.pendingQuestion != null ? "ask" : store.defaultView);
      c.takeKeyboard();
      return;
    case "openChat":
      c.alert("prompt");
      return;
    case "goToAlert":
      if (store.pendingApproval != null) {
        c.alert("approval");
        c.takeKeyboard();
      } else if (store.pendingQuestion != null) {
        c.alert("ask");
        c.takeKeyboard();
      } else {
        c.emote("annoyed");
        c.sounds.play("error");
      }
      return;
    case "jumpToTerminal":
      c.openTerminal();
      if (c.isOpen) c.collapse();
      return;
    case "nextPill":
    case "prevPill":
      if (focusStep(c, id === "nextPill" ? 1 : -1)) c.alert("overview");
      return;
    case "muteToggle": {
      const on = c.toggleSound();
      if (on) c.sounds.play("tick");
      c.emote(on ? "happy" : "annoyed");
      return;
    }
    case "voiceCommand":
      c.voiceCommand();
      return;
    case "dictate":
      c.dictate();
      return;
    case "pcTask":
      c.pcTask();
      return;
    default:
      // attachFrontWindow, desktopToggle and anything else: nothing
      return;
  }
}

export function onShortcutReleased(c: IslandController, id: unknown): void {
  if (id === "voiceCommand") c.voiceCommandReleased();
  else if (id === "dictate") c.dictateReleased();
}

const POMODORO_ITEMS: Readonly<Record<string, PomodoroOp>> = {
  "pomodoro:start": "start",
  "pomodoro:pause": "pause",
  "pomodoro:resume": "resume",
  "pomodoro:stop": "stop",
};

export function onTray(c: IslandController, id: unknown): void {
  if (typeof id !== "string") return;
  if (c.store.locked) {
    // resume shows the lock screen while locked
    if (id === "unlock" || id === "open" || id === "pause") c.resume();
    return;
  }
  switch (id) {
    case "unlock":
      c.resume();
      return;
    case "settings":
      c.resume(false);
      c.openSettings();
      return;
    case "open":
      c.resume(false);
      c.alert(c.store.defaultView);
      return;
    case "recap":
      c.agent.recapOpen();
      return;
    case "daily":
      c.openDaily();
      return;
    case "pomodoro:open":
      c.alert("pomodoro");
      return;
    case "pause":
      if (c.store.suspended) c.resume();
      else c.suspend();
      return;
    default:
      if (Object.hasOwn(POMODORO_ITEMS, id)) c.pomodoro.run(POMODORO_ITEMS[id]);
  }
}

function typing(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

const DIGITS: Readonly<Record<string, number>> = Object.fromEntries(
  Array.from({ length: 9 }, (_, i) => [`Digit${i + 1}`, i]).concat(Array.from({ length: 9 }, (_, i) => [`Numpad${i + 1}`, i])),
);

// The keys of the open island; true when the key was taken.
export function onKey(c: IslandController, e: KeyboardEvent): boolean {
  c.store.lastActivity = performance.now();
  c.drivers.idle.touch();
  if (e.key === "Escape") {
    if (c.isOpen && c.currentView()?.escape?.()) return true;
    if (c.store.locked && c.isOpen && c.store.view === "lock") c.tuckLock();
    else c.collapseByUser();
    return false;
  }
  if (!c.isOpen || !e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return false;
  const { store } = c;
  if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
    if (typing(e.target)) return false;
    if (focusStep(c, e.key === "ArrowRight" ? 1 : -1)) c.setView("overview");
    return true;
  }
  if (Object.hasOwn(DIGITS, e.code)) {
    if (focusAt(c, DIGITS[e.code])) c.setView("overview");
    return true;
  }
  const key = e.key.toLowerCase();
  if (key === "k") {
    if (store.view === "prompt" && c.chat.startNew()) {
      store.droppedFile = null;
      store.promptContext = null;
      c.sounds.play("blip");
      store.notify();
    }
    return true;
  }
  if (key === "p") {
    if (store.pendingApproval == null) c.setPinned(!store.isPinned);
    return true;
  }
  if (e.key === "," || e.code === "Comma") {
    void NativeApi.openSettingsWindow(null);
    return true;
  }
  return false;
}

export function installKeys(c: IslandController, doc: Document): void {
  doc.addEventListener(
    "keydown",
    (e) => {
      if (onKey(c, e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    true,
  );
}

// ---- what the views ask of the island

async function openTool(c: IslandController): Promise<void> {
  const task = c.store.focusTask;
  const opened = task?.id.startsWith("agent_") ? await NativeApi.openAgentApp(task.id.slice("agent_".length)) : await NativeApi.openClaudeApp();
  if (opened !== true) await NativeApi.openInVSCode(task?.sessionCwd ?? null);
}

async function openTarget(c: IslandController): Promise<void> {
  const task = c.store.focusTask;
  if (!task) return;
  if (task.id === "integration_n8n") {
    await NativeApi.openN8n();
  } else if (Object.hasOwn(DASHBOARDS, task.id)) {
    await NativeApi.openUrl(DASHBOARDS[task.id]);
  } else if ((await NativeApi.openClaudeApp()) !== true) {
    await NativeApi.openInVSCode(task.sessionCwd ?? null);
  }
}

export function actionTable(c: IslandController): Actions {
  return {
    setView: (v) => c.setView(v),
    alert: (v) => c.alert(v),
    answered: () => c.answered(),
    collapse: () => c.collapse(),
    setFocus: (id) => {
      c.store.setFocus(id);
      c.sounds.play("blip");
    },
    openTerminal: () => c.openTerminal(),
    openTool: () => void openTool(c),
    openTarget: () => void openTarget(c),
    openUrl: (url) => void NativeApi.openUrl(url),
    decide: (d) => c.agent.decide(d),
    answerQuestion: (a) => c.agent.answerQuestion(a),
    questionInTerminal: () => c.agent.questionInTerminal(),
    toggleSound: () => c.toggleSound(),
    cycleTheme: () => {
      const i = THEMES.indexOf(c.store.settings.theme);
      c.store.settings.theme = THEMES[(i + 1) % THEMES.length];
      apply_theme(c.store.settings.theme, c.store.settings.customTheme, c.doc);
      c.sounds.play("blip");
      void NativeApi.saveSettings(c.store.settings);
      c.markDirty();
    },
    setVolume: (v) => {
      c.store.settings.soundVolume = v;
      c.sounds.setVolume(v);
      void NativeApi.saveSettings(c.store.settings);
    },
    openSettingsWindow: (page) => c.openSettingsWindow(page ?? null),
    openDaily: () => {
      c.sounds.play("blip");
      c.openDaily();
    },
    blip: () => c.sounds.play("blip"),
  };
}
