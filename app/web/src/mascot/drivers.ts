// Who plays which act on the island's mascot, and when. Five drivers, each
// holding at most one act; the island controller owns them and ticks them once
// per animation frame in the order idle, work, alarm, gift, away, before it
// updates the engine. Each talks to the page only through its host.
import type { MascotAct } from "./engine";

// ---- shared constants

export const IDLE_REST_MIN_S = 30;
export const IDLE_REST_SPAN_S = 60;
export const DEEP_SLEEP_AFTER_S = 900;
export const STAGE_OPENING_MS = 140;
export const PLAY_RETRY_MS = 5000;
// A schedule never fires sooner than this.
export const IDLE_FIRST_MIN_S = 1;
export const WORK_OFF_DELAY_MS = 3000;
export const WORK_STALE_MS = 120_000;
export const ALARM_LOUD_MS = 20_000;
export const ALARM_REPEAT_MS = 120_000;
export const ALARM_REPEATS = 3;
export const AWAY_PACE = 1.4;

// ---- the settings the drivers depend on

export interface ActSettings {
  // Idle acts on or off (part of the idle host's `canPlay`).
  idleAnimations: boolean;
  // Seconds before the first idle act (the idle host's `delay`).
  idleDelay: number;
  // Whether the alarm says its reminder aloud, and with which voice.
  speaks: boolean;
  voiceName: string;
  // Whether a full-screen program sends the island away.
  hideFullscreen: boolean;
}

// Reads them from a settings record as the page holds it; a missing or
// mistyped key takes its default.
export function actSettings(settings: Readonly<Record<string, unknown>> | null | undefined): ActSettings {
  const s = settings ?? {};
  const delay = s.idleDelay;
  return {
    idleAnimations: s.idleAnimations !== false,
    idleDelay: typeof delay === "number" && Number.isFinite(delay) && delay >= 0 ? delay : 60,
    speaks: s.voiceReplies !== false && s.soundEnabled !== false,
    voiceName: typeof s.voiceName === "string" ? s.voiceName : "",
    hideFullscreen: s.hideFullscreen !== false,
  };
}

// ---- hosts

export interface IdleSchedulerHost {
  // Whether an idle act may start now (idle animations on, island resting compact, nothing else going on).
  canPlay(): boolean;
  // Seconds before the first idle act after start-up or a touch.
  delay(): number;
  // Ask for (true) or give up (false) the island's larger compact stage.
  setStage(on: boolean): void;
  // Ask for animation frames.
  wake(): void;
  readonly reducedMotion: boolean;
}

export interface WorkActDriverHost {
  // Runs fn once the mascot is free: after a running alarm, gift or away
  // act, or after deferring the idle act; at once when none plays.
  whenFree(fn: () => void): void;
  setStage(on: boolean): void;
  wake(): void;
}

export interface AlarmActDriverHost {
  // Aborts the idle scheduler's act.
  idleAbort(): void;
  // The work driver's laptop act while it is running, else null.
  workAct(): MascotAct | null;
  // Shakes the island.
  shake(): void;
  // Says the text aloud; false when it stays silent (voice replies or sound
  // off), and the pot then keeps banging without a pause for it.
  speak(text: string): boolean | void;
  // A repeat: reopens the reminder view.
  again(): void;
  wake(): void;
}

export interface GiftActDriverHost {
  idleAbort(): void;
  workAct(): MascotAct | null;
  wake(): void;
}

export type DockEdge = "top" | "bottom" | "left" | "right";

export interface AwayGeometry {
  // The compact island's rectangle, in logical px of its screen.
  rect: { x: number; y: number; w: number; h: number };
  // The mascot's centre on that screen, and its body radius in px.
  bot: { x: number; y: number };
  botR: number;
  screenW: number;
  screenH: number;
  edge: DockEdge;
}

export interface AwayActDriverHost {
  geometry(): AwayGeometry;
  // Hides the island (the presence goes "hidden") / reveals it again.
  hide(): void;
  reveal(): void;
  workAct(): MascotAct | null;
  idleAbort(): void;
  wake(): void;
}

// The focused coding-agent task as the work driver reads it.
export interface WorkTask {
  id: string;
  stepIndex: number;
  steps: readonly unknown[];
}

// The sounds the drivers play.
export interface ActSounds {
  clang(strength?: number, pitch?: number): unknown;
  sparkle(): unknown;
}

// Timers for the drivers' schedules; the clock itself is the engine's.
export interface DriverTimers {
  // Runs fn after ms; the result cancels it.
  after(ms: number, fn: () => void): () => void;
}

// The outward direction of a docking edge.
export function outward(edge: DockEdge): { x: number; y: number } {
  switch (edge) {
    case "bottom":
      return { x: 0, y: 1 };
    case "left":
      return { x: -1, y: 0 };
    case "right":
      return { x: 1, y: 0 };
    default:
      return { x: 0, y: -1 };
  }
}
