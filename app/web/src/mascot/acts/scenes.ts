// The two acts that their page modules drive with a scene record each
// frame: the printer of the upload view and the paper plane of the mail outbox.
import { clamp } from "../../engine/spring";
import { activePalette } from "../../engine/theme";
import type { MascotEngine } from "../engine";
import type { ActEnv } from "./act";
import { bin, EventAct, paper, pencil, prop, puff, set } from "./kit";
import { backEase, disc, line, PropMotion, rrect, smoothRange, vgrad, withAlpha, type Point } from "./support";

const TAU = 2 * Math.PI;

// ---- printer

export type FileKind = "image" | "code" | "grid" | "text";

const KINDS: Record<Exclude<FileKind, "text">, readonly string[]> = {
  image: ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "heic", "heif", "ico", "tif", "tiff", "avif"],
  code: [
    "ts", "tsx", "js", "jsx", "mjs", "cjs", "py", "rs", "go", "java", "kt", "swift", "c", "h", "cpp", "hpp", "cs", "rb", "php", "html", "css", "scss",
    "json", "yaml", "yml", "toml", "xml", "sh", "ps1", "bat", "sql", "vue", "svelte", "lua", "dart", "r", "ipynb",
  ],
  grid: ["xls", "xlsx", "xlsm", "csv", "tsv", "ods", "numbers"],
};

// What the printed page shows for a file name: by its extension, lower-cased.
export function fileKind(name: string): FileKind {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return "text";
  const ext = name.slice(dot + 1).toLowerCase();
  for (const kind of ["image", "code", "grid"] as const) if (KINDS[kind].includes(ext)) return kind;
  return "text";
}

export interface PrinterScene {
  t: number;
  drop: number | null;
  flyEnd: number;
  progStart: number;
  progEnd: number;
  progress: number;
  cursor: Point | null;
  leave: number;
  jam: number;
  kind: FileKind;
  calm: boolean;
}

const PRINTER_AT: Point = { x: 1.85, y: 0.42 };
const SLOT: Point = { x: 1.85, y: -0.08 };

export class PrinterAct extends EventAct {
  scene: PrinterScene | null = null;
  private readonly flight = new PropMotion();
  private lastCursor: Point = { x: 0.6, y: -1.2 };

  constructor(
    readonly arrived = false,
    env: ActEnv = {},
  ) {
    super("printer", env, Infinity, 0);
  }

  // The scene as the page last set it, or a quiet one of its own.
  get view(): PrinterScene {
    return this.scene ?? { t: this.t, drop: null, flyEnd: 0, progStart: 0, progEnd: 0, progress: 0, cursor: null, leave: -1, jam: -1, kind: "text", calm: this.reduced };
  }

  // 0..1: how far the printer has slid in beside the mascot.
  slide(s = this.view): number {
    const inK = this.arrived ? 1 : smoothRange(this.t, 0, 0.55);
    return inK * (s.leave >= 0 ? 1 - smoothRange(s.leave, 0, 0.6) : 1);
  }

  // 0..1: how far the page is out of the printer.
  pageOut(s = this.view): number {
    if (s.drop === null) return 0;
    return clamp(s.progress);
  }

  // 0..1: the printed page in the mascot's hand.
  taken(s = this.view): number {
    return s.drop === null || s.progress < 1 ? 0 : smoothRange(s.t, s.progEnd + 0.1, s.progEnd + 0.6);
  }

  armWindow(): [number, number] {
    return [0, this.length];
  }

  perform(engine: MascotEngine, _dt: number, t: number): void {
    const s = this.view;
    if (s.leave >= 0 && this.length === Infinity) this.length = t;
    if (s.cursor) this.lastCursor = { x: s.cursor.x, y: s.cursor.y };
    const take = this.taken(s);
    set(this.handL, -1.3, 0.55);
    set(this.handR, 1.3, 0.5);
    if (s.cursor) {
      this.look(clamp(0.4 * s.cursor.x, -0.6, 0.6), clamp(0.3 * s.cursor.y, -0.4, 0.4), 0);
      this.eye("wide");
      set(this.handR, 1.1, 0.0);
    } else if (s.drop !== null && s.t < s.flyEnd) {
      this.look(0.45, 0, 0);
    } else if (s.drop !== null && take < 1 && s.progress > 0) {
      this.look(0.5, 0.15, 0.05);
      if (s.progress >= 1) set(this.handR, 1.45, 0.35);
    } else if (take > 0) {
      set(this.handR, 0.55, 0.05);
      set(this.handL, -0.55, 0.05);
      this.look(0, 0.3, 0);
      if (s.t > s.progEnd + 1.4 && s.t < s.progEnd + 2.2) this.eye("happy");
    }
    if (s.jam >= 0 && s.jam < 1.2) {
      this.eye(s.jam < 0.3 ? "dot" : "flat");
      this.once(`jam${Math.floor(s.t - s.jam)}`, true, () => puff(engine, "sweat", 0.7, -0.7, 1, 0.1));
    }
    if (s.drop !== null) this.once(`drop${s.drop}`, s.t >= s.flyEnd, () => !s.calm && this.squash(engine, 0.04, 280));
  }

  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const s = this.view;
    const slide = this.slide(s);
    const fade = this.fade;
    if (slide <= 0.01) return;
    const kb = activePalette.keyboard;
    const jam = s.jam >= 0 && s.jam < 0.8 && !s.calm ? 0.06 * Math.sin(TAU * 9 * s.jam) * (1 - s.jam / 0.8) : 0;
    const px = PRINTER_AT.x + 1.6 * (1 - slide);
    // The page coming out of the front tray.
    const out = this.pageOut(s);
    const take = this.taken(s);
    ctx.save();
    ctx.globalAlpha *= fade;
    if (out > 0 && take < 1) {
      ctx.save();
      ctx.translate((px - 0.02) * R, (PRINTER_AT.y + 0.12 + 0.32 * out) * R);
      this.page(ctx, R, s.kind, 0.55, 0.7 * Math.max(0.2, out));
      ctx.restore();
    }
    prop(ctx, R, px, PRINTER_AT.y, jam, 1, 1, () => {
      rrect(ctx, -0.55 * R, -0.42 * R, 1.1 * R, 0.6 * R, 0.12 * R, vgrad(ctx, -0.42 * R, 0.18 * R, kb.top, kb.bottom));
      rrect(ctx, -0.4 * R, -0.52 * R, 0.8 * R, 0.14 * R, 0.05 * R, kb.side);
      rrect(ctx, -0.42 * R, 0.08 * R, 0.84 * R, 0.08 * R, 0.03 * R, kb.side);
      const busy = s.drop !== null && out < 1 && s.t >= s.progStart;
      const blink = busy && Math.sin(TAU * 3 * s.t) > 0;
      disc(ctx, 0.38 * R, -0.22 * R, 0.05 * R, blink ? kb.light : withAlpha(kb.light, 0.35));
      if (s.jam >= 0 && s.jam < 1.2) disc(ctx, 0.24 * R, -0.22 * R, 0.05 * R, "#F4505E");
    });
    // The dropped file flying from where it was let go into the slot (while
    // it is dragged the system draws it; the mascot only follows it).
    if (s.drop !== null && s.t < s.flyEnd) {
      const u = clamp((s.t - s.drop) / Math.max(0.05, s.flyEnd - s.drop));
      const from = this.lastCursor;
      const p = { x: from.x + (SLOT.x - from.x) * u, y: from.y + (SLOT.y - from.y) * u - 0.8 * Math.sin(Math.PI * u) };
      const k = 1 - 0.6 * u;
      this.flight.track(p.x, p.y, s.t);
      this.flight.lines(ctx, R, p.x, p.y, 0.25);
      ctx.save();
      ctx.translate(p.x * R, p.y * R);
      if (!s.calm) this.flight.shape(ctx);
      ctx.scale(k, k);
      this.fileIcon(ctx, R, s.kind);
      ctx.restore();
    }
    // The printed page in its hands, read.
    if (take > 0) {
      const mid = { x: (this.handAt("l").x + this.handAt("r").x) / 2, y: this.handAt("r").y - 0.35 };
      ctx.save();
      ctx.translate((mid.x + (1 - take) * (px - mid.x)) * R, mid.y * R);
      ctx.rotate(0.1 * (1 - take));
      this.page(ctx, R, s.kind, 0.55 + 0.35 * take, 0.7 + 0.45 * take);
      ctx.restore();
    }
    ctx.restore();
  }

  private fileIcon(ctx: CanvasRenderingContext2D, R: number, kind: FileKind): void {
    rrect(ctx, -0.22 * R, -0.28 * R, 0.44 * R, 0.56 * R, 0.06 * R, "#FFFFFF");
    const colour = kind === "image" ? "#3B9EF5" : kind === "code" ? "#8B5CF6" : kind === "grid" ? "#22C55E" : "#9AA3B2";
    rrect(ctx, -0.14 * R, 0.08 * R, 0.28 * R, 0.12 * R, 0.03 * R, colour);
    line(ctx, -0.13 * R, -0.14 * R, 0.13 * R, -0.14 * R, 0.03 * R, "rgba(0,0,0,0.2)");
    line(ctx, -0.13 * R, -0.04 * R, 0.08 * R, -0.04 * R, 0.03 * R, "rgba(0,0,0,0.2)");
  }

  // A printed page, w × h in R, its top edge at the origin.
  private page(ctx: CanvasRenderingContext2D, R: number, kind: FileKind, w: number, h: number): void {
    const x = (-w / 2) * R;
    rrect(ctx, x, 0, w * R, h * R, 0.03 * R, "#FFFFFF");
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, 0, w * R, h * R);
    ctx.clip();
    const pad = 0.07 * R;
    const iw = w * R - 2 * pad;
    if (kind === "image") {
      rrect(ctx, x + pad, pad, iw, 0.5 * w * R, 0.02 * R, vgrad(ctx, pad, pad + 0.5 * w * R, "#8EC5FF", "#D7ECFF"));
      disc(ctx, x + pad + 0.75 * iw, pad + 0.12 * w * R, 0.07 * w * R, "#FFD43B");
      ctx.beginPath();
      ctx.moveTo(x + pad, pad + 0.5 * w * R);
      ctx.lineTo(x + pad + 0.35 * iw, pad + 0.2 * w * R);
      ctx.lineTo(x + pad + 0.6 * iw, pad + 0.4 * w * R);
      ctx.lineTo(x + pad + 0.8 * iw, pad + 0.28 * w * R);
      ctx.lineTo(x + pad + iw, pad + 0.5 * w * R);
      ctx.closePath();
      ctx.fillStyle = "#34C77B";
      ctx.fill();
    } else if (kind === "grid") {
      const cols = 3;
      const rows = 5;
      for (let r = 0; r < rows; r++)
        for (let c = 0; c < cols; c++) {
          const cw = iw / cols;
          const ch = 0.1 * R;
          rrect(ctx, x + pad + c * cw + 0.005 * R, pad + r * (ch + 0.01 * R), cw - 0.01 * R, ch, 0.01 * R, r === 0 ? "#22C55E" : r % 2 ? "#EEF7F0" : "#DDF0E2");
        }
    } else {
      const colours = kind === "code" ? ["#8B5CF6", "#3B9EF5", "#F59E0B", "#22C55E", "#9AA3B2"] : ["#9AA3B2"];
      for (let i = 0; i < 7; i++) {
        const indent = kind === "code" ? [0, 1, 2, 2, 1, 2, 0][i] * 0.06 * R : 0;
        const len = (kind === "code" ? [0.7, 0.55, 0.8, 0.45, 0.6, 0.7, 0.3][i] : i === 6 ? 0.5 : 0.95) * (iw - indent);
        line(ctx, x + pad + indent, pad + (0.04 + i * 0.085) * R, x + pad + indent + len, pad + (0.04 + i * 0.085) * R, 0.032 * R, colours[i % colours.length]);
      }
    }
    ctx.restore();
  }
}

// ---- paper plane

export type PlanePhase = "idle" | "holding" | "undoing" | "sending" | "sent" | "failed";

export interface PlaneScene {
  phase: PlanePhase;
  // Seconds since the phase began, and since the sending began.
  t: number;
  sinceSend: number;
  // Where the mail card is, in body units.
  card: Point;
  // Where the plane leaves the canvas, in body units.
  exitX: number;
  calm: boolean;
}

// The sheet (fold 0) and the plane (fold 1) as the same five points.
const SHEET: readonly [number, number][] = [
  [-0.36, -0.26],
  [0.36, -0.26],
  [0.36, 0.26],
  [0, 0.26],
  [-0.36, 0.26],
];
const PLANE: readonly [number, number][] = [
  [-0.42, -0.22],
  [0.5, 0],
  [-0.3, 0.16],
  [-0.22, 0.03],
  [-0.42, 0.05],
];

export class PlaneAct extends EventAct {
  scene: PlaneScene | null = null;
  private readonly flight = new PropMotion();

  constructor(env: ActEnv = {}) {
    super("plane", env, Infinity, 0);
  }

  get view(): PlaneScene {
    return this.scene ?? { phase: "idle", t: this.t, sinceSend: 0, card: { x: -2, y: 0 }, exitX: 4, calm: this.reduced };
  }

  // 0 sheet .. 1 plane.
  fold(s = this.view): number {
    switch (s.phase) {
      case "holding":
        return smoothRange(s.t, 0.1, 0.9);
      case "undoing":
        return 1 - smoothRange(s.t, 0, 0.6);
      case "sending":
      case "sent":
      case "failed":
        return 1;
      default:
        return 0;
    }
  }

  // Where the plane is while it flies, and 0..1 of a crash.
  flightAt(s = this.view): { p: Point; angle: number; crash: number } {
    const u = s.sinceSend;
    const start = { x: 0.9, y: -0.6 };
    if (s.phase === "failed") {
      const k = clamp(u / 0.7);
      const p = { x: start.x + 1.0 * k, y: start.y - 0.4 * Math.sin(Math.PI * k * 0.6) + 1.5 * k * k };
      return { p, angle: 1.2 * k * k, crash: smoothRange(u, 0.7, 1.0) };
    }
    const k = clamp(u / 0.8);
    const ease = k * k * (1.6 - 0.6 * k);
    return { p: { x: start.x + (s.exitX + 0.6 - start.x) * ease, y: start.y - 0.7 * Math.sin(Math.PI * k * 0.7) }, angle: -0.25 + 0.2 * k, crash: 0 };
  }

  armWindow(): [number, number] {
    return [0, this.length];
  }

  perform(engine: MascotEngine, _dt: number, _t: number): void {
    const s = this.view;
    set(this.handR, 1.3, 0.5);
    set(this.handL, -1.3, 0.55);
    switch (s.phase) {
      case "idle": {
        // Writing beside the mail card.
        const w = Math.sin(TAU * 1.6 * s.t);
        set(this.handL, -1.05 + 0.12 * w, 0.25 + 0.05 * Math.sin(TAU * 5 * s.t));
        this.look(clamp(0.3 * s.card.x, -0.6, 0), 0.25, 0);
        break;
      }
      case "holding":
      case "undoing":
        set(this.handR, 0.6, 0.35);
        set(this.handL, -0.6, 0.35);
        this.look(0, 0.3, 0);
        if (s.phase === "holding" && s.t > 1) this.eye("happy");
        break;
      case "sending": {
        const throwing = smoothRange(s.sinceSend, 0, 0.15) * (1 - smoothRange(s.sinceSend, 0.4, 0.8));
        set(this.handR, 1.1 + 0.3 * throwing, -0.3 - 0.6 * throwing);
        this.look(0.5, -0.2, 0);
        this.once("throw", true, () => !s.calm && this.stretch(engine, 0.06, 300));
        break;
      }
      case "sent":
        this.look(0.6, -0.25, 0.05);
        this.eye("happy");
        set(this.handR, 1.2, -0.6 + 0.1 * Math.sin(TAU * 2 * s.t));
        break;
      case "failed": {
        const f = this.flightAt(s);
        this.look(0.5, 0.3, 0);
        this.eye(f.crash > 0 ? "flat" : "wide");
        if (s.sinceSend > 1.2) {
          // Balls it up and throws it in the bin.
          const thr = smoothRange(s.sinceSend, 1.9, 2.3);
          set(this.handR, 1.5 - 3.4 * thr, 0.45 - 0.7 * Math.sin(Math.PI * thr));
          this.look(-0.5 * thr, 0.2, 0);
          if (s.sinceSend > 2.4) this.eye("tired");
        }
        break;
      }
    }
  }

  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const s = this.view;
    ctx.save();
    ctx.globalAlpha *= this.fade;
    if (s.phase === "idle") {
      const l = this.handAt("l");
      prop(ctx, R, l.x, l.y - 0.15, -0.9, 0.75, 1, () => pencil(ctx, R));
    } else if (s.phase === "holding" || s.phase === "undoing") {
      const mid = { x: (this.handAt("l").x + this.handAt("r").x) / 2, y: this.handAt("r").y + 0.05 };
      ctx.translate(mid.x * R, mid.y * R);
      this.sheet(ctx, R, this.fold(s));
    } else if (s.phase === "sending" || s.phase === "sent" || s.phase === "failed") {
      const f = this.flightAt(s);
      if (s.phase === "failed" && s.sinceSend > 1.0) {
        this.ball(ctx, R, s);
      } else if (f.p.x < s.exitX + 0.8) {
        this.flight.track(f.p.x, f.p.y, s.sinceSend);
        this.flight.lines(ctx, R, f.p.x, f.p.y, 0.3);
        ctx.save();
        ctx.translate(f.p.x * R, f.p.y * R);
        ctx.rotate(f.angle);
        if (!s.calm) this.flight.shape(ctx);
        this.sheet(ctx, R, 1, 1 - 0.5 * f.crash);
        ctx.restore();
      }
    }
    ctx.restore();
  }

  private sheet(ctx: CanvasRenderingContext2D, R: number, fold: number, squash = 1): void {
    ctx.beginPath();
    for (let i = 0; i < 5; i++) {
      const x = SHEET[i][0] + (PLANE[i][0] - SHEET[i][0]) * fold;
      const y = (SHEET[i][1] + (PLANE[i][1] - SHEET[i][1]) * fold) * squash;
      if (i === 0) ctx.moveTo(x * R, y * R);
      else ctx.lineTo(x * R, y * R);
    }
    ctx.closePath();
    ctx.fillStyle = "#FFFFFF";
    ctx.fill();
    ctx.strokeStyle = "rgba(90,100,120,0.45)";
    ctx.lineWidth = 0.025 * R;
    ctx.stroke();
    if (fold > 0.6) line(ctx, -0.36 * R, 0.02 * R * squash, 0.48 * R, 0, 0.02 * R, "rgba(90,100,120,0.45)");
    else {
      ctx.save();
      ctx.globalAlpha *= 1 - fold / 0.6;
      paper(ctx, R, 0.6, 0.42, 3, "rgba(60,60,80,0.4)", "rgba(255,255,255,0)");
      ctx.restore();
    }
  }

  // The crashed plane balled up and thrown into the bin.
  private ball(ctx: CanvasRenderingContext2D, R: number, s: PlaneScene): void {
    const u = s.sinceSend;
    const binK = backEase((u - 1.3) / 0.4) * (1 - smoothRange(u, 3.2, 3.6));
    if (binK > 0.01) prop(ctx, R, -1.9, 0.55, 0, 0.8 * binK, 1, () => bin(ctx, R));
    const thr = smoothRange(u, 1.9, 2.3);
    const inHand = this.handAt("r");
    const x = u < 1.9 ? inHand.x : inHand.x + (-1.9 - inHand.x) * thr;
    const y = u < 1.9 ? inHand.y - 0.2 : inHand.y - 0.2 - 1.1 * Math.sin(Math.PI * thr) + (0.3 - inHand.y + 0.2) * thr;
    const k = u < 1.2 ? 0.6 + 0.4 * (1 - smoothRange(u, 1.0, 1.2)) : 0.6;
    if (thr >= 1) return;
    prop(ctx, R, x, y, 3 * u, k, 1, () => {
      disc(ctx, 0, 0, 0.22 * R, "#F2F4F8");
      line(ctx, -0.12 * R, -0.05 * R, 0.1 * R, 0.06 * R, 0.02 * R, "rgba(90,100,120,0.45)");
      line(ctx, -0.05 * R, 0.12 * R, 0.08 * R, -0.1 * R, 0.02 * R, "rgba(90,100,120,0.45)");
    });
  }
}
