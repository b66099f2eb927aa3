// Where the island's mascot stands and how it gets there: its spot for the
// island's mode and view, the springs and hops that carry it, its drawing on
// its own canvas, and what the pointer does to it (hover, poke, slap).
import { botCanvas, botPlacement, easings, lerp, PeriodSpring, type IslandMode } from "../engine";
import { FrameSketch, outward, PrinterAct, type PrinterScene } from "../mascot";
import type { IslandController } from "./controller";
import type { Rect } from "./geometry_types";
import { GREETING } from "./greeting";

// Where the views begin inside the open island: the mascot's spots are given from there.
export const VIEWS_LEFT = 46;
const POKES_TO_PAUSE = 3;
const POKE_WINDOW_MS = 1700;
const LOVE_AFTER_MS = 1900;
const LOVE_QUIET_MS = 6000;
// A frame whose every paint lands within this many canvas pixels of the one on
// screen looks the same and is not painted (a held pose, a slow breath between two steps).
export const STILL_PX = 0.5;

interface Hop {
  from: { x: number; y: number; d: number };
  to: { x: number; y: number; d: number };
  start: number;
  height: number;
}

export interface BotSpot {
  cx: number;
  cy: number;
  diameter: number;
  opacity: number;
}

// A text's width on the real canvas, leaving its drawing state as it was.
function measureOn(ctx: CanvasRenderingContext2D, font: string, text: string): number {
  ctx.save();
  ctx.font = font;
  const width = ctx.measureText(text).width;
  ctx.restore();
  return width;
}

function smoothstep(x: number): number {
  const t = Math.min(1, Math.max(0, x));
  return t * t * (3 - 2 * t);
}

export class MascotPlace {
  // The pointer is off every screen (the native watch reports it far away).
  cursorAway = true;
  // Until then the mascot keeps its island-local place (the greeting's fold puts it there at once).
  pinnedUntil = 0;
  private hop: Hop | null = null;
  private readonly bot = { x: new PeriodSpring(32, 0.42, 0.82), y: new PeriodSpring(26, 0.42, 0.82), d: new PeriodSpring(0, 0.42, 0.82) };
  private lastIslandOrigin: { x: number; y: number } | null = null;
  private pokes: number[] = [];
  private hover: { x: number; y: number; timer: ReturnType<typeof setTimeout> | null } | null = null;
  private lastLove = -Infinity;
  // The scale the mascot was last drawn at (the whole canvas at first).
  private drawnK = 1;
  // The frame taken down this time and the one on the canvas (null: the canvas must be painted).
  private sketch: FrameSketch | null = null;
  private painted: FrameSketch | null = null;
  private placed = "";
  // Frames painted on the canvas, for the page's own counts.
  paints = 0;

  constructor(private readonly c: IslandController) {}

  // The mascot's centre inside the island.
  get x(): number {
    return this.bot.x.value;
  }

  get y(): number {
    return this.bot.y.value;
  }

  target(): BotSpot {
    const { c } = this;
    const { store } = c;
    const mode = store.mode as IslandMode;
    const target = c.geo.target();
    const p = botPlacement(
      mode,
      store.view,
      target.h,
      store.uploadProgress,
      c.stage,
      store.resting,
      store.restBotX,
      store.finishedBotX,
      store.reminderBotX,
      store.updateBotX,
      store.noticeBotX,
    );
    if (c.morphTo) return { cx: 104, cy: 66, diameter: 48, opacity: 1 };
    const printing = mode === "expanded" ? c.upload.mascotSpot() : null;
    if (printing) return { ...printing, opacity: 1 };
    if (mode === "expanded" && store.view !== "greeting") return { ...p, cx: p.cx + VIEWS_LEFT };
    if (c.geo.dragged) return { cx: target.w / 2, cy: target.h / 2, diameter: 34, opacity: 1 };
    return p;
  }

  jump(): void {
    const t = this.target();
    this.bot.x.set(t.cx);
    this.bot.y.set(t.cy);
    this.bot.d.set(t.diameter);
    this.hop = null;
  }

  hopTo(to: { x: number; y: number; d: number } | null): void {
    const from = { x: this.bot.x.value, y: this.bot.y.value, d: this.bot.d.value };
    const t = this.target();
    const end = to ?? { x: t.cx, y: t.cy, d: t.diameter };
    this.hop = { from, to: end, start: performance.now(), height: Math.min(60, 0.3 * Math.hypot(end.x - from.x, end.y - from.y)) };
    this.c.ensureRunning();
  }

  // The mascot's centre and diameter on the page.
  screen(): { x: number; y: number; d: number } {
    const rect = this.c.geo.islandRect();
    const o = this.awayOffset();
    return { x: rect.x + this.bot.x.value + o.x, y: rect.y + this.bot.y.value + o.y, d: this.bot.d.value };
  }

  // While the away run carries the island off, the mascot is out by its own distance, not the island's.
  private awayOffset(): { x: number; y: number } {
    const { away } = this.c.drivers;
    const by = away.bot - away.island;
    if (by === 0) return { x: 0, y: 0 };
    const o = outward(this.c.geo.edge);
    return { x: o.x * by, y: o.y * by };
  }

  // One frame's move toward the spot; answers the mascot's opacity there.
  step(dt: number, now: number, rect: Rect): number {
    const t = this.target();
    // The island moved under the mascot (it grew from its edge): the mascot keeps its place and then follows.
    if (this.lastIslandOrigin && !this.c.geo.dragged && now >= this.pinnedUntil) {
      const dx = rect.x - this.lastIslandOrigin.x;
      const dy = rect.y - this.lastIslandOrigin.y;
      if (dx !== 0 || dy !== 0) {
        this.bot.x.value -= dx;
        this.bot.y.value -= dy;
      }
    }
    this.lastIslandOrigin = { x: rect.x, y: rect.y };
    if (this.hop) {
      const k = Math.min(1, (now - this.hop.start) / 340);
      const e = easings.inOut(k);
      this.bot.x.set(lerp(this.hop.from.x, this.hop.to.x, e));
      this.bot.y.set(lerp(this.hop.from.y, this.hop.to.y, e) - this.hop.height * Math.sin(Math.PI * k));
      this.bot.d.set(lerp(this.hop.from.d, this.hop.to.d, e));
      if (k >= 1) this.hop = null;
    } else {
      this.bot.x.target = t.cx;
      this.bot.y.target = t.cy;
      this.bot.d.target = t.diameter;
      for (const s of [this.bot.x, this.bot.y, this.bot.d]) {
        s.step(dt);
        if (s.settled) s.set(s.target);
      }
    }
    return t.opacity;
  }

  get moving(): boolean {
    return this.hop !== null || !this.bot.x.settled || !this.bot.y.settled || !this.bot.d.settled;
  }

  draw(dt: number, opacity: number): void {
    const { c } = this;
    const canvas = c.els.bot;
    const d = Math.max(0, this.bot.d.value);
    const size = botCanvas(96);
    const k = d / 96;
    const R = 48;
    const m = c.mascot;
    if (this.cursorAway) {
      m.lookX = 0;
      m.lookY = 0;
    } else {
      const p = this.screen();
      m.lookX = Math.tanh((c.store.mouse.x - p.x) / 260);
      m.lookY = -Math.tanh((c.store.mouse.y - p.y) / 200);
    }
    // The island's edges, for what the mascot draws to stop at; none while the away run
    // carries it past them on purpose.
    const edges = d > 0 && !c.drivers.away.active;
    m.islandRight = edges ? (c.geo.w.value - this.bot.x.value) / (d / 2) : null;
    m.islandBottom = edges ? (c.geo.h.value - this.bot.y.value) / (d / 2) : null;
    m.dragVX = c.geo.drag.x.velocity;
    m.dragVY = c.geo.drag.y.velocity;
    m.update(dt);
    // The engine draws the 96 px layout; smaller mascots are that drawing scaled about its body centre.
    const centreY = size.drawH / 2 + 20 + 0.06 * R;
    const away = this.awayOffset();
    const left = this.bot.x.value + away.x - k * (size.w / 2);
    const top = this.bot.y.value + away.y - k * centreY;
    const placed = `translate(${left}px, ${top}px) ${opacity * this.fade()}`;
    if (placed !== this.placed) {
      this.placed = placed;
      canvas.style.transform = `translate(${left}px, ${top}px)`;
      canvas.style.opacity = String(opacity * this.fade());
    }
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const dpr = canvas.width / size.w;
    // The frame is taken down first, and painted only when it differs from the one on the canvas.
    const sketch = (this.sketch ??= new FrameSketch((font, text) => measureOn(ctx, font, text)));
    sketch.reset(canvas.width, canvas.height);
    const shown = d >= 1 && opacity > 0;
    let failed = false;
    m.pixelScale = dpr * k;
    if (shown) {
      sketch.setTransform(dpr * k, 0, 0, dpr * k, 0, 0);
      sketch.save();
      sketch.beginPath();
      sketch.rect(0, 0, size.w, size.h);
      sketch.clip();
      try {
        m.draw(sketch.context, size.drawW, size.drawH);
      } catch (e) {
        failed = true;
        queueMicrotask(() => {
          throw e;
        });
      } finally {
        sketch.restore();
      }
    }
    if (this.painted && sketch.alike(this.painted, STILL_PX)) return;
    // Only the part the mascot covers at this size (and covered last frame) is cleared and
    // drawn: the engine repaints what the canvas touched, and painting without a GPU darkens
    // the translucent pixels under each repaint of the transparent window (a notice's shadow).
    const reach = Math.min(1, Math.max(k, this.drawnK));
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, Math.ceil(canvas.width * reach), Math.ceil(canvas.height * reach));
    this.drawnK = 0;
    this.paints++;
    this.sketch = this.painted;
    // A frame that failed half-way is painted as far as it went, and never taken for the one shown.
    this.painted = failed ? null : sketch;
    if (!shown) return;
    sketch.play(ctx);
    this.drawnK = k;
  }

  // The canvas lost what it showed (resized, or drawn on by someone else): the next frame paints.
  repaint(): void {
    this.painted = null;
  }

  // The mascot fades in over the last 30 % of the greeting's fold.
  private fade(): number {
    const { greeting } = this.c;
    if (!greeting.running) return 1;
    if (greeting.tc === Infinity) return 0;
    const f = (greeting.elapsed - greeting.tc) / GREETING.fold;
    return smoothstep((f - 0.7) / 0.3);
  }

  // How far the greeting card has faded out for the mascot.
  fadeDuringFold(): number {
    return this.c.greeting.tc === Infinity ? 0 : this.fade();
  }

  // ---- the pointer on the mascot

  private at(x: number, y: number): boolean {
    const p = this.screen();
    return p.d > 0 && Math.hypot(x - p.x, y - p.y) <= p.d / 2;
  }

  pointer(x: number, y: number): void {
    const { c } = this;
    const on = c.isOpen && !c.store.stateOverride && !this.cursorAway && this.at(x, y);
    if (!on) {
      if (this.hover) {
        if (this.hover.timer !== null) clearTimeout(this.hover.timer);
        this.hover = null;
        c.mascot.tgEs = 1;
      }
      return;
    }
    const scheduleLove = () =>
      setTimeout(() => {
        if (!this.hover) return;
        this.hover.timer = null;
        if (performance.now() - this.lastLove < LOVE_QUIET_MS) return;
        this.lastLove = performance.now();
        c.emote("love");
      }, LOVE_AFTER_MS);
    if (!this.hover) {
      c.mascot.blink();
      c.mascot.tgEs = 1.08;
      if (performance.now() - this.lastLove >= LOVE_QUIET_MS) c.sounds.play("hover");
      this.hover = { x, y, timer: scheduleLove() };
    } else if (Math.hypot(x - this.hover.x, y - this.hover.y) > 40) {
      if (this.hover.timer !== null) clearTimeout(this.hover.timer);
      this.hover = { x, y, timer: scheduleLove() };
    }
  }

  // A press on the open island's mascot: a poke while it works (three pause the island), else a slap.
  press(x: number, y: number, button: number): boolean {
    const { c } = this;
    if (!c.isOpen || !this.at(x, y)) return false;
    if (button === 2) return true;
    if (c.drivers.work.active && button === 0) {
      c.drivers.work.poke();
      const now = performance.now();
      this.pokes = this.pokes.filter((t) => now - t < POKE_WINDOW_MS);
      this.pokes.push(now);
      if (this.pokes.length >= POKES_TO_PAUSE) {
        this.pokes = [];
        c.suspend();
      }
      return true;
    }
    c.mascot.slap();
    return true;
  }

  // The upload scene's printer act on the idle driver, fed its scene each
  // frame; the user's presence does not break it off.
  printerScene(scene: PrinterScene | null): void {
    const idle = this.c.drivers.idle;
    const current = idle.current;
    if (!scene) {
      if (current instanceof PrinterAct || idle.playing === "printer") idle.abort();
      return;
    }
    if (idle.playing !== "printer") idle.play("printer");
    if (current instanceof PrinterAct) {
      current.unbreakable = true;
      current.scene = scene;
    }
  }
}
