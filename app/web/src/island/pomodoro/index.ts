// The Pomodoro timer on the island: its controller on the page's clock and
// storage, the view, the pill, the tray's and the voice's operations.
import { NativeApi } from "../../engine";
import { localStorageOf } from "../../engine/web_storage";
import type { ViewContext } from "../views";
import { PomodoroPill } from "./pill";
import "./pomodoro.css";
import { normalisePref, type Pref } from "./rules";
import { PomodoroTimer } from "./timer";
import { PomodoroView } from "./view";
import { pomodoroVoice } from "./voice";

export { normalisePref } from "./rules";
export { voicePause, voiceResume, voiceSkip, voiceStart, voiceStop } from "./voice";

export type PomodoroOp = "start" | "pause" | "resume" | "stop";

// What the island does around the timer.
export interface PomodoroHost {
  edge(): string;
  // A phase ended: the bell, the view and the mascot.
  ended(kind: "focus" | "break", setDone: boolean): void;
  // The break began: the held notices' report.
  breakBegan(): void;
  activity(): void;
}

// Just after the shown second changes.
const AFTER_SECOND_MS = 20;


export function mountPomodoro(ctx: ViewContext, host: PomodoroHost) {
  const { store, actions } = ctx;
  const win = ctx.doc.defaultView;
  const pref = (): Pref => normalisePref(store.settings.pomodoro);
  let secondTimer: ReturnType<typeof setTimeout> | null = null;

  const timer: PomodoroTimer = new PomodoroTimer({
    now: () => Date.now(),
    pref,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    readStore: () => localStorageOf(win)?.getItem("tovel.pomodoro") ?? null,
    writeStore: (text) => localStorageOf(win)?.setItem("tovel.pomodoro", text),
    loadHistory: () => NativeApi.pomodoroHistoryLoad(),
    saveHistory: (list) => NativeApi.pomodoroHistorySave(list),
    tray: (status) => void NativeApi.pomodoroTray(status),
    changed: () => {
      store.pomodoro = timer.run;
      store.pomodoroToday = timer.today;
      store.pomodoroHistory = timer.history;
      store.notify();
      everySecond();
    },
    activity: () => host.activity(),
    ended: (kind, setDone) => host.ended(kind, setDone),
    breakBegan: () => host.breakBegan(),
  });

  const view = new PomodoroView(ctx, {
    timer,
    pref,
    now: () => Date.now(),
    choosePreset: (p) => {
      const current = store.settings.pomodoro;
      store.settings.pomodoro = { ...(typeof current === "object" && current !== null ? current : {}), ...p };
      void NativeApi.saveSettings(store.settings);
      timer.retimed();
    },
    openSettings: () => actions.openSettingsWindow("pomodoro"),
  });

  const pill = new PomodoroPill(
    ctx.doc,
    () => timer.run,
    () => Date.now(),
    () => host.edge(),
    () => {
      actions.blip();
      const run = timer.run;
      if (run?.status === "paused") timer.resume();
      else if (run?.status === "waiting") timer.start();
      else actions.alert("pomodoro");
    },
  );

  // The pill and the view repaint their time each second while a phase runs.
  function everySecond(): void {
    if (secondTimer !== null) clearTimeout(secondTimer);
    secondTimer = null;
    const run = timer.run;
    pill.paint();
    view.paint();
    if (run?.status !== "running") return;
    const left = Math.max(0, run.endsAt - Date.now());
    if (left === 0) return;
    secondTimer = setTimeout(everySecond, (left % 1000 || 1000) + AFTER_SECOND_MS);
  }

  const ops: Record<PomodoroOp, () => void> = {
    start: () => timer.start(),
    pause: () => timer.pause(),
    resume: () => timer.resume(),
    stop: () => timer.stop(),
  };

  return {
    views: [view],
    pill,
    timer,
    // The voice actions by name ("pomodoro.start" ...), each answering its text or null.
    voice: pomodoroVoice(timer, () => actions.alert("pomodoro")),
    run(op: PomodoroOp): void {
      ops[op]?.();
    },
    // A notice held back during a focus, for the break report.
    hold(app: string): void {
      timer.hold(app);
    },
    takeHeld(): [string, number][] {
      return timer.takeHeld();
    },
    // The Pomodoro setting changed (first: it is the first load).
    apply(_pref: unknown, first: boolean): void {
      if (first) void timer.load();
      else timer.retimed();
    },
  };
}
export type Pomodoro = ReturnType<typeof mountPomodoro>;
