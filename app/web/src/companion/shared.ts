// What the companion page and the island share: event names, constants, the
// small geometry rules and the flight controller.

export const EVENTS = {
  state: "desktop-tovel-state",
  emote: "desktop-tovel-emote",
  ready: "desktop-tovel-ready",
  home: "desktop-tovel-home",
  cursor: "desktop-cursor",
  visible: "desktop-visible",
  flight: "desktop-flight",
} as const;

export const SIDE = 120;
export const SLEEP_DISTANCE = 150;
export const SLEEP_DELAY_MS = 120_000;
export const HIT_RADIUS = 0.24 * SIDE; // 28.8
export const RETRACT_DELAY_MS = 450;
export const RELAUNCH_DELAY_MS = 600;
export const POKE_DELAY_MS = 300;
export const DRAG_THRESHOLD = 3;
export const POINTER_MEMORY_MS = 4000;
export const EYES_MEMORY_MS = 1500;

export interface Point {
  x: number;
  y: number;
}

export function onMascot(p: Point): boolean {
  return (p.x - SIDE / 2) ** 2 + (p.y - SIDE / 2) ** 2 <= HIT_RADIUS ** 2;
}

export function centreOf(x: number, y: number): Point {
  return { x: x + SIDE / 2, y: y + SIDE / 2 };
}

export function lookAt(c: Point, p: Point): { lookX: number; lookY: number } {
  return { lookX: Math.tanh((p.x - c.x) / 260), lookY: -Math.tanh((p.y - c.y) / 200) };
}

export function busyState(state: string): boolean {
  return state !== "idle" && state !== "sleeping";
}

export interface IslandAlertView {
  pendingApproval?: unknown;
  tasks?: { state?: string }[];
}

export function alertActive(island: IslandAlertView): boolean {
  return Boolean(island.pendingApproval) || (island.tasks ?? []).some((t) => t.state === "question");
}

// How far the cursor is from the mascot's centre, as the sleep rule sees it.
export function cursorDistance(mode: string, cursor: Point | null, lastPointer: number, now: number): number {
  if (mode === "poll") return cursor ? Math.hypot(cursor.x - SIDE / 2, cursor.y - SIDE / 2) : Infinity;
  return now - lastPointer < POINTER_MEMORY_MS ? 0 : Infinity;
}

export function sleepy(secondsSinceActive: number, distance: number): boolean {
  return secondsSinceActive > SLEEP_DELAY_MS / 1000 && distance >= SLEEP_DISTANCE;
}

export type FlightPhase = "home" | "flyingOut" | "onDesktop" | "retracting" | "atNotchForAlert" | "alertResolvedDuringRetract";

export interface FlightPort {
  flyOut(): Promise<boolean>;
  flyHome(forget: boolean): Promise<boolean>;
  setAway(away: boolean): void;
  emote(name: string, seconds: number): void;
  play(sound: string): void;
  alertActive(): boolean;
  revealIsland(): void;
  later(fn: () => void, ms: number): void;
}

// When the companion leaves the island and when it comes back for an alert.
export class FlightController {
  phase: FlightPhase = "home";
  enabled = false;
  lastState: string | null = null;
  alertWas = false;

  constructor(private readonly port: FlightPort) {}

  async launchIfNeeded(): Promise<void> {
    if (!this.enabled || this.phase !== "home") return;
    if (this.port.alertActive()) {
      this.phase = "atNotchForAlert";
      return;
    }
    this.phase = "flyingOut";
    this.port.setAway(true);
    const ok = await this.port.flyOut();
    if (this.phase !== "flyingOut") return;
    if (!ok) {
      this.phase = "home";
      this.enabled = false;
      this.port.setAway(false);
      return;
    }
    this.landed();
  }

  installed(): void {
    if (this.phase !== "home") return;
    this.enabled = true;
    this.port.setAway(true);
    this.port.emote("happy", 0.6);
    this.port.play("pop");
    this.landed();
  }

  async flyHome(): Promise<void> {
    if (this.phase !== "onDesktop" && this.phase !== "retracting" && this.phase !== "alertResolvedDuringRetract") return;
    this.phase = "home";
    this.enabled = false;
    await this.port.flyHome(true);
    this.port.play("peek");
    this.port.setAway(false);
  }

  private landed(): void {
    this.phase = "onDesktop";
    this.alertWas = this.port.alertActive();
    if (this.alertWas) this.beginRetract();
  }

  private beginRetract(): void {
    this.port.emote("surprised", 1.8);
    this.phase = "retracting";
    this.port.later(() => {
      if (this.phase === "retracting") void this.retractForAlert();
      else if (this.phase === "alertResolvedDuringRetract") this.phase = "onDesktop";
    }, RETRACT_DELAY_MS);
  }

  private async retractForAlert(): Promise<void> {
    await this.port.flyHome(false);
    this.port.setAway(false);
    if (this.phase === "alertResolvedDuringRetract") {
      this.phase = "home";
      void this.launchIfNeeded();
    } else if (this.phase === "retracting") {
      this.phase = "atNotchForAlert";
      this.port.revealIsland();
    }
  }

  alertUpdate(active: boolean): void {
    if (active === this.alertWas) return;
    this.alertWas = active;
    if (active) {
      if (this.phase === "onDesktop") this.beginRetract();
      return;
    }
    if (this.phase === "atNotchForAlert") {
      this.phase = "home";
      this.port.later(() => void this.launchIfNeeded(), RELAUNCH_DELAY_MS);
    } else if (this.phase === "retracting") {
      this.phase = "alertResolvedDuringRetract";
    }
  }

  stateUpdate(state: string): void {
    const previous = this.lastState;
    this.lastState = state;
    if (previous !== null && previous !== state && state === "finished" && this.phase === "onDesktop") this.port.emote("happy", 1.2);
  }
}
