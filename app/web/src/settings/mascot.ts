// The side bar's mascot: at most 30 frames a second, only while the window
// shows; its eyes follow the pointer, then the entrance, and it answers
// clicks and notices.
import { activePalette } from "../engine/theme";
import { MascotEngine } from "../mascot";

export const MASCOT_CSS_PX = 104;
export const MAX_FPS = 30;
const FOLLOW_POINTER_MS = 2500;
const QUIET_AFTER_ARRIVE_MS = 2500;
const RELAX_MS = 450;
const BODY: [number, number, number] = [0xf5 / 255, 0xf6 / 255, 0xf8 / 255];

const cubic = (x: number) => (x < 0.5 ? 4 * x * x * x : 1 - (-2 * x + 2) ** 3 / 2);

export class SidebarMascot {
  readonly engine: MascotEngine;
  private readonly ctx: CanvasRenderingContext2D | null;
  private frame = 0;
  private last = 0;
  private lastDraw = 0;
  private running = false;
  private hidden = false;
  private pointer = { x: 0, y: 0, at: -Infinity };
  private arriveAt = -Infinity;
  private arriveMs = 0;
  // Frames drawn, for the benchmark.
  drawn = 0;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly win: Window = window,
  ) {
    const reduced = win.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
    this.engine = new MascotEngine({ now: () => win.performance.now() / 1000 });
    this.engine.reducedMotion = reduced;
    const scale = Math.min(2, win.devicePixelRatio || 1);
    canvas.width = Math.round(MASCOT_CSS_PX * scale);
    canvas.height = Math.round(MASCOT_CSS_PX * scale);
    canvas.style.width = `${MASCOT_CSS_PX}px`;
    canvas.style.height = `${MASCOT_CSS_PX}px`;
    this.ctx = canvas.getContext("2d");
    this.ctx?.setTransform(scale, 0, 0, scale, 0, 0);
    canvas.addEventListener("click", () => this.engine.triggerEmote("love", 1.4));
    win.addEventListener("pointermove", (e) => {
      this.pointer = { x: e.clientX, y: e.clientY, at: win.performance.now() };
    });
    win.document.addEventListener("visibilitychange", () => {
      if (win.document.visibilityState === "visible") {
        this.engine.greet();
        this.resume();
      } else this.stop();
    });
  }

  // "settings-visibility": the window shown or hidden.
  setShown(shown: boolean): void {
    this.hidden = !shown;
    if (shown) this.resume();
    else this.stop();
  }

  resume(): void {
    if (this.hidden || this.win.document.visibilityState === "hidden" || this.running) return;
    this.running = true;
    this.last = this.win.performance.now();
    this.frame = this.win.requestAnimationFrame((t) => this.tick(t));
  }

  stop(): void {
    this.running = false;
    if (this.frame) this.win.cancelAnimationFrame(this.frame);
    this.frame = 0;
  }

  // The entrance plays for `ms`: the eyes follow it, then rest, and the
  // pointer is left alone for a while.
  arrive(ms: number): void {
    this.arriveAt = this.win.performance.now();
    this.arriveMs = ms;
    this.resume();
  }

  react(kind: "ok" | "err"): void {
    this.engine.triggerEmote(kind === "ok" ? "happy" : "surprised", 1.6);
  }

  private look(now: number): void {
    const e = this.engine;
    const sinceArrive = now - this.arriveAt;
    if (sinceArrive < QUIET_AFTER_ARRIVE_MS) {
      // Down the frame as the parts come in, then back ahead.
      const p = this.arriveMs > 0 ? Math.min(1, sinceArrive / this.arriveMs) : 1;
      const relax = sinceArrive > this.arriveMs ? Math.max(0, 1 - (sinceArrive - this.arriveMs) / RELAX_MS) : 1;
      e.lookX = 0.3 * relax;
      e.lookY = (0.6 - 0.9 * cubic(p)) * relax;
      return;
    }
    if (now - this.pointer.at < FOLLOW_POINTER_MS) {
      const r = this.canvas.getBoundingClientRect();
      e.lookX = Math.tanh((this.pointer.x - (r.left + r.width / 2)) / 260);
      e.lookY = -Math.tanh((this.pointer.y - (r.top + r.height / 2)) / 200);
      return;
    }
    e.lookX = 0;
    e.lookY = 0;
  }

  private tick(now: number): void {
    if (!this.running) return;
    this.frame = this.win.requestAnimationFrame((t) => this.tick(t));
    if (now - this.lastDraw < 1000 / MAX_FPS - 1) return;
    const dt = Math.min(0.1, Math.max(0, (now - this.last) / 1000));
    this.last = now;
    this.lastDraw = now;
    this.look(now);
    const e = this.engine;
    e.bodyColor = activePalette.bot.inverted ? null : BODY;
    e.update(dt);
    if (!this.ctx) return;
    this.ctx.clearRect(0, 0, MASCOT_CSS_PX, MASCOT_CSS_PX);
    e.draw(this.ctx, MASCOT_CSS_PX, MASCOT_CSS_PX);
    this.drawn++;
  }
}
