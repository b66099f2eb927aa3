// The companion window's page: the mascot on a 120-pixel canvas, awake at 30
// frames a second and asleep at 4. It looks at the cursor, falls asleep when
// nothing happens, answers a poke and starts a drag; the native side carries it.
import { drawStateGlow } from "../mascot/shapes";
import { EVENTS, EYES_MEMORY_MS, DRAG_THRESHOLD, POKE_DELAY_MS, SIDE, busyState, cursorDistance, lookAt, onMascot, sleepy, type Point } from "./shared";

export interface Snapshot {
  state: string;
  soundEnabled: boolean;
  soundVolume: number;
  paused: boolean;
}

// What the page needs of the mascot engine and the sound player.
export interface MascotLike {
  particleOverhang: number;
  lookX: number;
  lookY: number;
  setState(state: any, force?: boolean): void;
  triggerEmote(emote: any, seconds?: number): void;
  update(dt: number): void;
  draw(ctx: CanvasRenderingContext2D, w: number, h: number): void;
  slap(): void;
}
export interface SoundLike {
  preload(): Promise<void> | void;
  setEnabled(on: boolean): void;
  setVolume(v: number): void;
  resume(): void;
  idle(): void;
}

export interface CompanionDeps {
  engine: MascotLike;
  sound: SoundLike;
  info(): Promise<{ mode?: string } | null>;
  setAsleep(asleep: boolean): Promise<unknown>;
  dragBegin(): Promise<unknown>;
  listen(event: string, handler: (payload: any) => void): unknown;
  emitTo(label: string, event: string): unknown;
  now(): number;
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(id: number): void;
  requestFrame(fn: (t: number) => void): void;
  devicePixelRatio?: number;
}

const AWAKE_PERIOD = 1000 / 30;
const ASLEEP_PERIOD = 250;

export class CompanionPage {
  mode = "off";
  snap: Snapshot = { state: "idle", soundEnabled: true, soundVolume: 0.12, paused: false };
  visible = false;
  asleep = false;
  informed = false;
  lastAgentActive: number;
  cursor: Point | null = null;
  lastPointer = -Infinity;
  timer: number | null = null;
  lastDraw = 0;
  press: Point | null = null;
  dragging = false;
  pokeTimer: number | null = null;
  readonly ratio: number;
  private readonly ctx: CanvasRenderingContext2D | null;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly deps: CompanionDeps,
  ) {
    this.lastAgentActive = deps.now();
    this.ratio = Math.min(deps.devicePixelRatio || 1, 2);
    canvas.width = canvas.height = Math.round(SIDE * this.ratio);
    this.ctx = canvas.getContext("2d");
    deps.engine.particleOverhang = 0;
    deps.engine.setState("idle", true);
    canvas.addEventListener("pointerdown", (e) => this.pointerDown(e));
    canvas.addEventListener("pointermove", (e) => this.pointerMove(e));
    canvas.addEventListener("pointerup", () => this.pointerUp());
    canvas.addEventListener("dblclick", (e) => this.doubleClick(e));
    canvas.addEventListener("contextmenu", (e) => e.preventDefault());
    canvas.addEventListener("pointerleave", () => {
      if (this.mode !== "poll" && !this.dragging) this.cursor = null;
    });
  }

  async start(): Promise<void> {
    void this.deps.sound.preload();
    const info = await this.deps.info();
    if (info && typeof info.mode === "string") this.mode = info.mode;
    this.deps.listen(EVENTS.state, (s: Snapshot) => this.snapshot(s));
    this.deps.listen(EVENTS.emote, (p: { emote: string; duration?: number }) => {
      this.lastAgentActive = this.deps.now();
      this.wake();
      this.deps.engine.triggerEmote(p.emote, p.duration);
      this.schedule();
    });
    this.deps.listen(EVENTS.cursor, (p: Point) => this.notePointer(p));
    this.deps.listen(EVENTS.visible, (v: boolean) => this.setVisible(v === true));
    this.deps.listen(EVENTS.flight, (f: string) => {
      if (f === "out") this.fadeIn();
    });
    this.deps.emitTo("island", EVENTS.ready);
  }

  snapshot(s: Snapshot): void {
    this.snap = s;
    this.informed = true;
    this.deps.sound.setEnabled(s.soundEnabled);
    this.deps.sound.setVolume(s.soundVolume);
    if (busyState(s.state)) this.lastAgentActive = this.deps.now();
    if (!this.asleep) this.deps.engine.setState(s.state);
    this.updateSleep(this.deps.now());
    this.schedule();
  }

  setVisible(v: boolean): void {
    this.visible = v;
    if (v) {
      if (!this.informed) this.deps.emitTo("island", EVENTS.ready);
      this.lastAgentActive = this.deps.now();
      this.asleep = false;
      this.deps.engine.setState(this.snap.state, true);
      this.schedule();
      return;
    }
    this.cancelPoke();
    this.press = null;
    this.dragging = false;
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    this.deps.sound.idle();
  }

  notePointer(p: Point): void {
    this.cursor = p;
    this.lastPointer = this.deps.now();
    if (this.asleep) this.wake();
    this.schedule();
  }

  updateSleep(now: number): void {
    if (!this.visible) return;
    const distance = cursorDistance(this.mode, this.cursor, this.lastPointer, now);
    const asleep = !this.dragging && (this.snap.paused || sleepy((now - this.lastAgentActive) / 1000, distance));
    if (asleep === this.asleep) return;
    this.asleep = asleep;
    this.deps.engine.setState(asleep ? "sleeping" : this.snap.state);
    void this.deps.setAsleep(asleep);
    if (asleep) this.deps.sound.idle();
    this.schedule();
  }

  wake(): void {
    if (this.asleep) this.updateSleep(this.deps.now());
  }

  schedule(): void {
    if (this.timer !== null || !this.visible) return;
    const period = this.asleep ? ASLEEP_PERIOD : AWAKE_PERIOD;
    const wait = Math.max(0, this.lastDraw + period - this.deps.now());
    this.timer = this.deps.setTimeout(() => {
      if (this.asleep) {
        this.timer = null;
        this.frame(this.deps.now());
      } else {
        this.deps.requestFrame((t) => {
          this.timer = null;
          this.frame(t);
        });
      }
    }, wait);
  }

  frame(t: number): void {
    if (!this.visible) return;
    const dt = Math.min(Math.max((t - this.lastDraw) / 1000, 0), 0.05);
    this.lastDraw = t;
    this.updateSleep(this.deps.now());
    this.draw(dt);
    this.schedule();
  }

  draw(dt: number): void {
    const engine = this.deps.engine;
    if (!this.asleep) {
      const fresh = this.deps.now() - this.lastPointer < EYES_MEMORY_MS;
      if (this.cursor && (this.mode === "poll" || fresh)) {
        const look = lookAt({ x: SIDE / 2, y: SIDE / 2 }, this.cursor);
        engine.lookX = look.lookX;
        engine.lookY = look.lookY;
      } else {
        engine.lookX = engine.lookY = 0;
      }
    }
    engine.update(dt);
    const ctx = this.ctx;
    if (!ctx) return;
    ctx.setTransform(this.ratio, 0, 0, this.ratio, 12 * this.ratio, 0);
    ctx.clearRect(-12, 0, SIDE, SIDE);
    drawStateGlow(ctx, 48, 60, 57.6, "idle");
    engine.draw(ctx, 0.8 * SIDE, SIDE);
  }

  private point(e: { offsetX: number; offsetY: number }): Point {
    return { x: e.offsetX, y: e.offsetY };
  }

  pointerDown(e: PointerEvent): void {
    this.deps.sound.resume();
    const p = this.point(e);
    if (e.button !== 0 || !onMascot(p)) return;
    this.press = p;
    this.dragging = false;
    try {
      this.canvas.setPointerCapture(e.pointerId);
    } catch {
      // a refused capture changes nothing
    }
  }

  pointerMove(e: { offsetX: number; offsetY: number }): void {
    const p = this.point(e);
    if (!this.dragging) this.notePointer(p);
    if (!this.press || this.dragging) return;
    if (Math.hypot(p.x - this.press.x, p.y - this.press.y) <= DRAG_THRESHOLD) return;
    void this.beginDrag();
  }

  async beginDrag(): Promise<void> {
    this.dragging = true;
    this.cancelPoke();
    const answer = await this.deps.dragBegin();
    if (!Array.isArray(answer)) {
      this.dragging = false;
      this.press = null;
    }
  }

  pointerUp(): void {
    const pressed = this.press !== null;
    this.press = null;
    if (this.dragging) {
      this.dragging = false;
      return;
    }
    if (!pressed) return;
    this.cancelPoke();
    this.pokeTimer = this.deps.setTimeout(() => {
      this.pokeTimer = null;
      this.lastAgentActive = this.deps.now();
      this.wake();
      this.deps.engine.slap();
      this.schedule();
    }, POKE_DELAY_MS);
  }

  doubleClick(e: { offsetX: number; offsetY: number }): void {
    if (!onMascot(this.point(e))) return;
    this.cancelPoke();
    this.deps.emitTo("island", EVENTS.home);
  }

  private cancelPoke(): void {
    if (this.pokeTimer !== null) this.deps.clearTimeout(this.pokeTimer);
    this.pokeTimer = null;
  }

  private fadeIn(): void {
    const style = this.canvas.style;
    const transition = style.transition;
    style.transition = "none";
    style.opacity = "0";
    void this.canvas.offsetWidth; // the layout that restarts the fade
    style.transition = transition;
    style.opacity = "1";
  }
}
