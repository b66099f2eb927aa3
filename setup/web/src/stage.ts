// The stage above the texts: the mascot on a 220 × 170 canvas, looking at the
// pointer for a while after it moves, with a heart when clicked.
import { activePalette } from "../../../app/web/src/engine/theme";
import { MascotEngine } from "../../../app/web/src/mascot/engine";
import type { EyeShape, Rgb } from "../../../app/web/src/mascot/looks";
import { drawStateGlow } from "../../../app/web/src/mascot/shapes";
import { lookToward } from "./logic";

export const STAGE_W = 220;
export const STAGE_H = 170;
const AREA_W = 150;
const LOOK_MS = 2500;
const MAX_STEP = 0.05;
// "#F5F6F8": the body on the dark theme.
const PALE_BODY: Rgb = [0xf5 / 255, 0xf6 / 255, 0xf8 / 255];

export class Stage {
  readonly engine = new MascotEngine();
  readonly dpr: number;
  private readonly ctx: CanvasRenderingContext2D | null;
  private last: number | null = null;
  private pointer: { x: number; y: number; at: number } | null = null;

  constructor(
    readonly canvas: HTMLCanvasElement,
    private readonly win: Window,
    reduced: boolean,
  ) {
    this.dpr = Math.min(2, Math.max(1, win.devicePixelRatio || 1));
    canvas.width = Math.round(STAGE_W * this.dpr);
    canvas.height = Math.round(STAGE_H * this.dpr);
    this.ctx = canvas.getContext("2d");
    this.engine.particleOverhang = 30;
    this.engine.reducedMotion = reduced;
    this.engine.setState("idle", true);
    win.addEventListener("pointermove", (e) => {
      this.pointer = { x: e.clientX, y: e.clientY, at: win.performance.now() };
    });
    canvas.addEventListener("click", () => this.engine.triggerEmote("love", 1.4));
  }

  start(): void {
    const loop = (t: number) => {
      this.frame(t);
      this.win.requestAnimationFrame(loop);
    };
    this.win.requestAnimationFrame(loop);
  }

  // Holds an eye shape until cleared (null).
  holdEye(shape: EyeShape | null): void {
    const e = this.engine;
    e.permanentEye = shape;
    e.eyeOverride = shape;
    e.eyeOverrideUntil = shape ? Infinity : 0;
  }

  // One animation frame at page time t (ms).
  frame(t: number): void {
    const dt = this.last === null ? 0 : Math.min(MAX_STEP, Math.max(0, (t - this.last) / 1000));
    this.last = t;
    const e = this.engine;
    e.update(dt);
    const p = this.pointer;
    if (p && this.win.performance.now() - p.at <= LOOK_MS) {
      const box = this.canvas.getBoundingClientRect();
      const look = lookToward(p.x - (box.left + box.width / 2), p.y - (box.top + box.height / 2));
      e.lookX = look.x;
      e.lookY = look.y;
    } else {
      e.lookX = 0;
      e.lookY = 0;
    }
    this.draw();
  }

  draw(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    ctx.clearRect(0, 0, STAGE_W, STAGE_H);
    const left = (STAGE_W - AREA_W) / 2;
    drawStateGlow(ctx, left + 75, 100, 90, "idle");
    this.engine.bodyColor = activePalette.bot.inverted ? null : PALE_BODY;
    ctx.save();
    ctx.translate(left, 0);
    this.engine.draw(ctx, AREA_W, STAGE_H);
    ctx.restore();
  }
}
