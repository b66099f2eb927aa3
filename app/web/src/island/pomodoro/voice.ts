// What the Pomodoro's voice actions do and answer; the voice action table
// calls these by the actions' names.
import { translate } from "../../engine/i18n";
import { MINUTE, type Phase } from "./rules";
import type { PomodoroTimer } from "./timer";

export const PHASE_NAMES: Readonly<Record<Phase, string>> = { focus: "Focus", short: "Short break", long: "Long break" };

export function phaseName(phase: Phase): string {
  return translate(PHASE_NAMES[phase]);
}

const NONE = "No Pomodoro running.";

export function voiceStart(t: PomodoroTimer): string {
  t.start();
  return translate("Pomodoro started: {min} min of focus.", { min: Math.round((t.run?.total ?? 0) / MINUTE) });
}

export function voicePause(t: PomodoroTimer): string {
  if (t.run === null) return translate(NONE);
  if (t.run.status === "asking") {
    t.takeBreak();
    return translate("Break time!");
  }
  t.pause();
  return translate("Pomodoro paused.");
}

export function voiceResume(t: PomodoroTimer): string {
  if (t.run === null) return translate(NONE);
  if (t.run.status === "asking") {
    t.moreFocus();
    return translate("+{n} min focus", { n: 10 });
  }
  t.resume();
  return translate("Pomodoro resumed.");
}

export function voiceSkip(t: PomodoroTimer): string {
  if (t.run === null) return translate(NONE);
  t.skip();
  return translate("Skipped. Now: {phase}.", { phase: phaseName(t.run!.phase).toLowerCase() });
}

export function voiceStop(t: PomodoroTimer): string {
  if (t.run === null) return translate(NONE);
  t.stop();
  return translate("Pomodoro stopped.");
}

// The actions by name; status opens the view and says nothing (null).
export function pomodoroVoice(t: PomodoroTimer, openView: () => void): Readonly<Record<string, () => string | null>> {
  return {
    "pomodoro.start": () => voiceStart(t),
    "pomodoro.pause": () => voicePause(t),
    "pomodoro.resume": () => voiceResume(t),
    "pomodoro.skip": () => voiceSkip(t),
    "pomodoro.stop": () => voiceStop(t),
    "pomodoro.status": () => {
      openView();
      return null;
    },
  };
}
