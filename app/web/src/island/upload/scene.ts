// The upload view's animated scene: a 640 × 176 drawing on one canvas in the
// island's upload layer, over scene time (seconds, see TIMELINE). The plain
// views carry the same steps when the scene does not run.
import { translate } from "../../engine/i18n";
import { activePalette } from "../../engine/theme";

export const SCENE_W = 640;
export const SCENE_H = 176;
const CARD = { x: 10, y: 42, w: 620, h: 124, r: 20 };
export const MASCOT = { x: 122, y: 106, r: 30 };
const TEXT_X = 206;
const PCT_X = 600;
const FAMILY = '"Poppins", system-ui, sans-serif';
// The scene's part in leaving: its choice fades over this long.
const CHOOSE_OUT = 0.2;

export type Choice = "ask" | "email" | "whatsapp" | "cancel";

export const ramp = (v: number, a: number, b: number) => Math.min(1, Math.max(0, (v - a) / (b - a)));

export interface Fades {
  zone: number;
  dropText: number;
  copyRow: number;
  choose: number;
}

// The parts' opacities at scene time n; `leaving` is the time since the
// scene began to leave, or null.
export function fades(n: number, duration: number, jammed: boolean, leaving: number | null): Fades {
  const end = 3.25 + duration;
  const zone = 1 - ramp(n, 2.35, 2.55);
  const out = leaving == null ? 1 : 1 - Math.min(1, Math.max(0, leaving / CHOOSE_OUT));
  return {
    zone,
    dropText: zone * (1 - ramp(n, 1.95, 2.25)),
    copyRow: ramp(n, 2.9, 3.2) * (1 - ramp(n, end + 0.5, end + 0.8)),
    choose: jammed ? 0 : ramp(n, end + 0.9, end + 1.25) * out,
  };
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The layer over the open island (the rails left free) and where the scene
// sits in it: centred on the layer's card.
export function sceneBox(islandW: number, islandH: number): { layer: Box; scene: { x: number; y: number } } {
  const w = Math.max(0, islandW - 2 * 46);
  const layer = { x: Math.min(46, (islandW - w) / 2), y: 0, w, h: islandH };
  const card = { x: 10, y: 8, w: w - 20, h: islandH - 18 };
  return { layer, scene: { x: card.x + (card.w - SCENE_W) / 2, y: card.y + (card.h - SCENE_H) / 2 } };
}

export interface SceneButton extends Box {
  choice: Choice;
  label: string;
}

// Four buttons with WhatsApp ready, else three.
export function sceneButtons(whatsappReady: boolean): SceneButton[] {
  const choices: Choice[] = whatsappReady ? ["ask", "email", "whatsapp", "cancel"] : ["ask", "email", "cancel"];
  const labels: Record<Choice, () => string> = {
    ask: () => translate("Ask"),
    email: () => translate("Email"),
    whatsapp: () => "WhatsApp",
    cancel: () => translate("Cancel"),
  };
  const [w, step] = whatsappReady ? [96, 102] : [120, 128];
  return choices.map((choice, i) => ({ choice, label: labels[choice](), x: 204 + step * i, y: 113, w, h: 26 }));
}

export interface SceneState {
  n: number;
  duration: number;
  jammed: boolean;
  leaving: number | null;
  progress: number;
  name: string;
  // The cursor in scene coordinates while a file is over the zone.
  cursor: { x: number; y: number } | null;
  whatsappReady: boolean;
  // Page clock in seconds, for the moving dashes.
  clock: number;
}

// A text or control the scene drew, in scene coordinates (what keeps clear of the mascot).
export interface ScenePart extends Box {
  what: string;
}

// Draws a line of text and notes the box its glyphs cover.
function text(ctx: CanvasRenderingContext2D, parts: ScenePart[] | undefined, value: string, x: number, y: number, maxWidth?: number): void {
  if (maxWidth === undefined) ctx.fillText(value, x, y);
  else ctx.fillText(value, x, y, maxWidth);
  if (!parts) return;
  const m = ctx.measureText(value);
  const w = maxWidth === undefined ? m.width : Math.min(m.width, maxWidth);
  const left = ctx.textAlign === "center" ? x - w / 2 : ctx.textAlign === "right" ? x - w : x;
  parts.push({ what: `"${value.slice(0, 30)}"`, x: left, y: y - m.actualBoundingBoxAscent, w, h: m.actualBoundingBoxAscent + m.actualBoundingBoxDescent });
}

function rounded(ctx: CanvasRenderingContext2D, b: Box, r: number): void {
  ctx.beginPath();
  ctx.roundRect(b.x, b.y, b.w, b.h, r);
}

function fileIcon(ctx: CanvasRenderingContext2D, x: number, y: number): void {
  const p = activePalette;
  const w = 22, h = 28, fold = 7;
  ctx.save();
  ctx.translate(x - w / 2, y - h / 2);
  ctx.beginPath();
  ctx.moveTo(0, 0);
  ctx.lineTo(w - fold, 0);
  ctx.lineTo(w, fold);
  ctx.lineTo(w, h);
  ctx.lineTo(0, h);
  ctx.closePath();
  ctx.fillStyle = p.cream;
  ctx.strokeStyle = p.line;
  ctx.lineWidth = 1.2;
  ctx.fill();
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(w - fold, 0);
  ctx.lineTo(w - fold, fold);
  ctx.lineTo(w, fold);
  ctx.stroke();
  ctx.fillStyle = p.dim;
  for (let i = 0; i < 3; i++) ctx.fillRect(4, 11 + 5 * i, i === 2 ? 8 : 14, 1.6);
  ctx.restore();
}

// Draws the scene in scene coordinates (the caller has placed and scaled the
// context); the texts and buttons drawn go to `parts` when given.
export function drawScene(ctx: CanvasRenderingContext2D, s: SceneState, parts?: ScenePart[]): Fades {
  const p = activePalette;
  const f = fades(s.n, s.duration, s.jammed, s.leaving);
  ctx.clearRect(0, 0, SCENE_W, SCENE_H);
  ctx.fillStyle = p.sunken;
  rounded(ctx, CARD, CARD.r);
  ctx.fill();
  ctx.textBaseline = "alphabetic";

  if (f.zone > 0) {
    ctx.save();
    ctx.globalAlpha = f.zone;
    ctx.setLineDash([6, 5]);
    ctx.lineDashOffset = -20 * s.clock;
    ctx.strokeStyle = p.line;
    ctx.lineWidth = 1.5;
    rounded(ctx, { x: CARD.x + 6, y: CARD.y + 6, w: CARD.w - 12, h: CARD.h - 12 }, CARD.r - 6);
    ctx.stroke();
    ctx.restore();
  }
  if (f.dropText > 0) {
    ctx.save();
    ctx.globalAlpha = f.dropText;
    ctx.fillStyle = p.ink;
    ctx.font = `600 17px ${FAMILY}`;
    text(ctx, parts, translate("Drop your files here"), TEXT_X, 94);
    ctx.font = `500 11px ${FAMILY}`;
    let x = TEXT_X;
    for (const chip of ["PDF", "Images", "Code", "Docs"].map((c) => translate(c))) {
      const w = ctx.measureText(chip).width + 16;
      ctx.fillStyle = p.lineSoft;
      rounded(ctx, { x, y: 106, w, h: 20 }, 10);
      ctx.fill();
      parts?.push({ what: `chip "${chip}"`, x, y: 106, w, h: 20 });
      ctx.fillStyle = p.ink2;
      text(ctx, parts, chip, x + 8, 120);
      x += w + 6;
    }
    ctx.restore();
  }
  if (f.copyRow > 0) {
    ctx.save();
    ctx.globalAlpha = f.copyRow;
    ctx.fillStyle = p.ink;
    ctx.font = `600 14px ${FAMILY}`;
    text(ctx, parts, translate("Uploading {name}", { name: s.name }), TEXT_X, 104, PCT_X - TEXT_X - 48);
    ctx.textAlign = "right";
    ctx.fillStyle = p.ink2;
    text(ctx, parts, `${Math.round(s.progress * 100)}%`, PCT_X, 104);
    ctx.textAlign = "left";
    ctx.fillStyle = p.lineSoft;
    rounded(ctx, { x: TEXT_X, y: 114, w: PCT_X - TEXT_X, h: 6 }, 3);
    ctx.fill();
    ctx.fillStyle = p.ink;
    rounded(ctx, { x: TEXT_X, y: 114, w: Math.max(6, (PCT_X - TEXT_X) * s.progress), h: 6 }, 3);
    ctx.fill();
    ctx.restore();
  }
  if (f.choose > 0) {
    ctx.save();
    ctx.globalAlpha = f.choose;
    ctx.fillStyle = p.ink;
    ctx.font = `600 14px ${FAMILY}`;
    text(ctx, parts, translate("{name} is ready.", { name: s.name }), TEXT_X, 80, PCT_X - TEXT_X);
    ctx.fillStyle = p.ink2;
    ctx.font = `400 12px ${FAMILY}`;
    text(ctx, parts, translate("What do you want to do with it?"), TEXT_X, 100);
    ctx.font = `600 12px ${FAMILY}`;
    ctx.textAlign = "center";
    for (const b of sceneButtons(s.whatsappReady)) {
      ctx.fillStyle = b.choice === "cancel" ? p.lineSoft : p.cream;
      rounded(ctx, b, 13);
      ctx.fill();
      parts?.push({ what: `button "${b.label}"`, x: b.x, y: b.y, w: b.w, h: b.h });
      ctx.fillStyle = b.choice === "cancel" ? p.ink2 : p.onCream;
      text(ctx, parts, b.label, b.x + b.w / 2, b.y + 17, b.w - 8);
    }
    ctx.restore();
  }
  if (s.cursor) fileIcon(ctx, s.cursor.x, s.cursor.y);
  return f;
}

// The canvas in the island's upload layer and the clickable areas over its buttons.
export class UploadCanvas {
  private canvas: HTMLCanvasElement | null = null;
  private hits: HTMLButtonElement[] = [];
  private hitsFor = "";
  private parts: ScenePart[] = [];
  offset = { x: 0, y: 0 };  // the scene's top-left in the island

  constructor(
    private readonly doc: Document,
    private readonly onChoose: (choice: Choice) => void,
  ) {}

  private layer(): HTMLElement | null {
    return this.doc.getElementById("upload-layer");
  }

  get active(): boolean {
    return !!this.canvas && !this.canvas.hidden;
  }

  // Draws one frame over an island of that size.
  draw(islandW: number, islandH: number, s: SceneState): void {
    const layer = this.layer();
    if (!layer) return;
    if (!this.canvas || this.canvas.parentElement !== layer) {
      this.canvas = this.doc.createElement("canvas");
      this.canvas.id = "upload-canvas";
      Object.assign(this.canvas.style, { position: "absolute", left: "0", top: "0", pointerEvents: "none" });
      layer.replaceChildren(this.canvas);
      for (const hit of this.hits) hit.remove();
      this.hits = [];
      this.hitsFor = "";
    }
    const { layer: box, scene } = sceneBox(islandW, islandH);
    Object.assign(layer.style, { position: "absolute", pointerEvents: "none", left: `${box.x}px`, top: `${box.y}px`, width: `${box.w}px`, height: `${box.h}px` });
    this.offset = { x: box.x + scene.x, y: box.y + scene.y };
    const canvas = this.canvas;
    canvas.hidden = false;
    const dpr = Math.min(2, this.doc.defaultView?.devicePixelRatio || 1);
    const [w, h] = [Math.round(SCENE_W * dpr), Math.round(SCENE_H * dpr)];
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      canvas.style.width = `${SCENE_W}px`;
      canvas.style.height = `${SCENE_H}px`;
    }
    canvas.style.left = `${scene.x}px`;
    canvas.style.top = `${scene.y}px`;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    this.parts = [];
    const f = drawScene(ctx, s, this.parts);
    // The clickable areas sit in the content, above the views; the mascot stays drawn over the scene.
    const content = this.doc.getElementById("content") ?? layer;
    this.placeHits(content, this.offset, s.whatsappReady, f.choose > 0.5 && s.leaving == null);
  }

  // The buttons take clicks once the choice is more than half shown.
  private placeHits(parent: HTMLElement, at: { x: number; y: number }, whatsappReady: boolean, shown: boolean): void {
    const buttons = sceneButtons(whatsappReady);
    const key = buttons.map((b) => b.choice + b.label).join("|");
    if (key !== this.hitsFor || this.hits[0]?.parentElement !== parent) {
      for (const hit of this.hits) hit.remove();
      this.hits = buttons.map((b) => {
        const hit = this.doc.createElement("button");
        hit.type = "button";
        hit.className = "upload-hit";
        hit.dataset.choice = b.choice;
        hit.setAttribute("aria-label", b.label);
        Object.assign(hit.style, { position: "absolute", width: `${b.w}px`, height: `${b.h}px`, opacity: "0", padding: "0", border: "0", cursor: "pointer", pointerEvents: "auto" });
        hit.addEventListener("click", () => this.onChoose(b.choice));
        parent.append(hit);
        return hit;
      });
      this.hitsFor = key;
    }
    buttons.forEach((b, i) => {
      const hit = this.hits[i];
      hit.style.left = `${at.x + b.x}px`;
      hit.style.top = `${at.y + b.y}px`;
      hit.hidden = !shown;
    });
  }

  // The texts and buttons of the last frame drawn, on the page as the canvas is laid out; none while hidden.
  drawnParts(): ScenePart[] {
    if (!this.canvas || this.canvas.hidden) return [];
    const r = this.canvas.getBoundingClientRect();
    const [sx, sy] = [r.width / SCENE_W, r.height / SCENE_H];
    return this.parts.map((p) => ({ what: p.what, x: r.left + p.x * sx, y: r.top + p.y * sy, w: p.w * sx, h: p.h * sy }));
  }

  hide(): void {
    if (this.canvas) this.canvas.hidden = true;
    for (const hit of this.hits) hit.hidden = true;
  }
}
