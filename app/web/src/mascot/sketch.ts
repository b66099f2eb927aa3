// A frame of the mascot taken down instead of painted: the calls, to be played
// onto the page's canvas later, and where they would land on it (canvas
// pixels), with their colours and alphas. Each frame the web engine paints
// costs about the same whatever changed in it, so a frame that lands within a
// fraction of a pixel of the one on screen need not be painted at all.

type Matrix = [number, number, number, number, number, number];

// The drawing state kept by save() and restore(), in the order of the opcodes' property numbers.
const PROPS = [
  "fillStyle",
  "strokeStyle",
  "globalAlpha",
  "lineWidth",
  "lineCap",
  "lineJoin",
  "font",
  "textAlign",
  "textBaseline",
  "shadowColor",
  "shadowBlur",
  "shadowOffsetX",
  "shadowOffsetY",
] as const;
type Prop = (typeof PROPS)[number];
type Style = string | SketchGradient;
type Value = string | number | SketchGradient;

// Opcodes of the taken-down calls.
const SAVE = 0;
const RESTORE = 1;
const TRANSLATE = 2;
const SCALE = 3;
const ROTATE = 4;
const SET_TRANSFORM = 5;
const BEGIN = 6;
const CLOSE = 7;
const MOVE = 8;
const LINE = 9;
const QUAD = 10;
const BEZIER = 11;
const ARC_TO = 12;
const ARC = 13;
const ELLIPSE = 14;
const RECT = 15;
const FILL = 16;
const STROKE = 17;
const CLIP = 18;
const TEXT = 19;
const SET = 20;
const CLEAR = 21;

export class SketchGradient {
  readonly stops: [number, string][] = [];
  constructor(
    readonly radial: boolean,
    readonly args: number[],
  ) {}
  addColorStop(offset: number, colour: string): void {
    this.stops.push([offset, colour]);
  }
}

interface State {
  matrix: Matrix;
  values: Value[];
}

const DEFAULTS: Value[] = ["#000000", "#000000", 1, 1, "butt", "miter", "10px sans-serif", "start", "alphabetic", "rgba(0, 0, 0, 0)", 0, 0, 0];

function copyState(from: State, to: State): void {
  for (let i = 0; i < 6; i++) to.matrix[i] = from.matrix[i];
  for (let i = 0; i < from.values.length; i++) to.values[i] = from.values[i];
}

// Numbers inside a colour or font text.
const NUMBER = /-?\d*\.?\d+(?:e-?\d+)?/g;

// Two texts alike: equal, or colours whose parts differ by less than can be seen.
function textsAlike(a: string, b: string): boolean {
  if (a === b) return true;
  if (!(a.startsWith("rgb") && b.startsWith("rgb"))) return false;
  if (a.replace(NUMBER, "") !== b.replace(NUMBER, "")) return false;
  const x = a.match(NUMBER) ?? [];
  const y = b.match(NUMBER) ?? [];
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    const p = Number(x[i]);
    const q = Number(y[i]);
    // The fourth part is an alpha (0..1); the others are channels (0..255).
    if (Math.abs(p - q) > (i === 3 ? UNIT_ALIKE : CHANNEL_ALIKE)) return false;
  }
  return true;
}

// An alpha or a gradient stop this close to the shown one changes nothing one can see.
const UNIT_ALIKE = 0.02;
// A colour channel (0..255).
const CHANNEL_ALIKE = 1.5;

export class FrameSketch {
  // The calls, flat: each opcode followed by its numbers; texts and gradients by their place in `refs`.
  private readonly ops: number[] = [];
  private readonly refs: Value[] = [];
  // Where the paints land: points, radii and widths in canvas pixels.
  private readonly where: number[] = [];
  // Their alphas, gradient stops and kinds of paint.
  private readonly units: number[] = [];
  // Their colours, fonts and texts.
  private readonly texts: string[] = [];
  // The current path, in canvas pixels, and one for a text's place.
  private path: number[] = [];
  private spare: number[] = [];
  private state: State = { matrix: [1, 0, 0, 1, 0, 0], values: [...DEFAULTS] };
  // Saved states, kept for reuse: a frame saves and restores some seventy times.
  private readonly stack: State[] = [];
  private depth = 0;
  // Canvas size the frame was taken for: a resized canvas lost its pixels.
  width = 0;
  height = 0;

  // `measure` gives text widths as the canvas would.
  constructor(private readonly measure: (font: string, text: string) => number = (_f, t) => t.length * 10) {}

  reset(width: number, height: number): void {
    this.ops.length = 0;
    this.refs.length = 0;
    this.where.length = 0;
    this.units.length = 0;
    this.texts.length = 0;
    this.path.length = 0;
    const m = this.state.matrix;
    m[0] = 1;
    m[1] = 0;
    m[2] = 0;
    m[3] = 1;
    m[4] = 0;
    m[5] = 0;
    for (let i = 0; i < DEFAULTS.length; i++) this.state.values[i] = DEFAULTS[i];
    this.depth = 0;
    this.width = width;
    this.height = height;
  }

  // The sketch as the context type the drawing code takes.
  get context(): CanvasRenderingContext2D {
    return this as unknown as CanvasRenderingContext2D;
  }

  // Whether `other` would paint what this one paints, within `px` canvas pixels.
  alike(other: FrameSketch, px: number): boolean {
    if (this.width !== other.width || this.height !== other.height) return false;
    const a = this.where;
    const b = other.where;
    if (a.length !== b.length || this.units.length !== other.units.length || this.texts.length !== other.texts.length) return false;
    for (let i = 0; i < a.length; i++) if (!(Math.abs(a[i] - b[i]) < px)) return false;
    for (let i = 0; i < this.units.length; i++) if (!(Math.abs(this.units[i] - other.units[i]) <= UNIT_ALIKE)) return false;
    for (let i = 0; i < this.texts.length; i++) if (!textsAlike(this.texts[i], other.texts[i])) return false;
    return true;
  }

  // Paints the frame on a real canvas.
  play(ctx: CanvasRenderingContext2D): void {
    const o = this.ops;
    const refs = this.refs;
    const made = new Map<SketchGradient, CanvasGradient>();
    const value = (v: Value): string | number | CanvasGradient => {
      if (!(v instanceof SketchGradient)) return v;
      let g = made.get(v);
      if (!g) {
        const a = v.args;
        g = v.radial ? ctx.createRadialGradient(a[0], a[1], a[2], a[3], a[4], a[5]) : ctx.createLinearGradient(a[0], a[1], a[2], a[3]);
        for (const [offset, colour] of v.stops) g.addColorStop(offset, colour);
        made.set(v, g);
      }
      return g;
    };
    let i = 0;
    while (i < o.length) {
      switch (o[i++]) {
        case SAVE:
          ctx.save();
          break;
        case RESTORE:
          ctx.restore();
          break;
        case TRANSLATE:
          ctx.translate(o[i], o[i + 1]);
          i += 2;
          break;
        case SCALE:
          ctx.scale(o[i], o[i + 1]);
          i += 2;
          break;
        case ROTATE:
          ctx.rotate(o[i++]);
          break;
        case SET_TRANSFORM:
          ctx.setTransform(o[i], o[i + 1], o[i + 2], o[i + 3], o[i + 4], o[i + 5]);
          i += 6;
          break;
        case BEGIN:
          ctx.beginPath();
          break;
        case CLOSE:
          ctx.closePath();
          break;
        case MOVE:
          ctx.moveTo(o[i], o[i + 1]);
          i += 2;
          break;
        case LINE:
          ctx.lineTo(o[i], o[i + 1]);
          i += 2;
          break;
        case QUAD:
          ctx.quadraticCurveTo(o[i], o[i + 1], o[i + 2], o[i + 3]);
          i += 4;
          break;
        case BEZIER:
          ctx.bezierCurveTo(o[i], o[i + 1], o[i + 2], o[i + 3], o[i + 4], o[i + 5]);
          i += 6;
          break;
        case ARC_TO:
          ctx.arcTo(o[i], o[i + 1], o[i + 2], o[i + 3], o[i + 4]);
          i += 5;
          break;
        case ARC:
          ctx.arc(o[i], o[i + 1], o[i + 2], o[i + 3], o[i + 4], o[i + 5] === 1);
          i += 6;
          break;
        case ELLIPSE:
          ctx.ellipse(o[i], o[i + 1], o[i + 2], o[i + 3], o[i + 4], o[i + 5], o[i + 6], o[i + 7] === 1);
          i += 8;
          break;
        case RECT:
          ctx.rect(o[i], o[i + 1], o[i + 2], o[i + 3]);
          i += 4;
          break;
        case FILL:
          ctx.fill();
          break;
        case STROKE:
          ctx.stroke();
          break;
        case CLIP:
          ctx.clip();
          break;
        case TEXT:
          ctx.fillText(refs[o[i]] as string, o[i + 1], o[i + 2]);
          i += 3;
          break;
        case SET:
          (ctx as unknown as Record<Prop, unknown>)[PROPS[o[i]]] = value(refs[o[i + 1]]);
          i += 2;
          break;
        case CLEAR:
          ctx.clearRect(o[i], o[i + 1], o[i + 2], o[i + 3]);
          i += 4;
          break;
      }
    }
  }

  // ---- state

  private get values(): Value[] {
    return this.state.values;
  }

  private setProp(index: number, v: Value): void {
    this.values[index] = v;
    this.ops.push(SET, index, this.refs.length);
    this.refs.push(v);
  }

  get fillStyle(): Style {
    return this.values[0] as Style;
  }
  set fillStyle(v: Style) {
    this.setProp(0, v);
  }
  get strokeStyle(): Style {
    return this.values[1] as Style;
  }
  set strokeStyle(v: Style) {
    this.setProp(1, v);
  }
  get globalAlpha(): number {
    return this.values[2] as number;
  }
  set globalAlpha(v: number) {
    // The canvas ignores an alpha outside 0..1.
    if (v >= 0 && v <= 1) this.setProp(2, v);
  }
  get lineWidth(): number {
    return this.values[3] as number;
  }
  set lineWidth(v: number) {
    if (v > 0 && Number.isFinite(v)) this.setProp(3, v);
  }
  get lineCap(): string {
    return this.values[4] as string;
  }
  set lineCap(v: string) {
    this.setProp(4, v);
  }
  get lineJoin(): string {
    return this.values[5] as string;
  }
  set lineJoin(v: string) {
    this.setProp(5, v);
  }
  get font(): string {
    return this.values[6] as string;
  }
  set font(v: string) {
    this.setProp(6, v);
  }
  get textAlign(): string {
    return this.values[7] as string;
  }
  set textAlign(v: string) {
    this.setProp(7, v);
  }
  get textBaseline(): string {
    return this.values[8] as string;
  }
  set textBaseline(v: string) {
    this.setProp(8, v);
  }
  get shadowColor(): string {
    return this.values[9] as string;
  }
  set shadowColor(v: string) {
    this.setProp(9, v);
  }
  get shadowBlur(): number {
    return this.values[10] as number;
  }
  set shadowBlur(v: number) {
    this.setProp(10, v);
  }
  get shadowOffsetX(): number {
    return this.values[11] as number;
  }
  set shadowOffsetX(v: number) {
    this.setProp(11, v);
  }
  get shadowOffsetY(): number {
    return this.values[12] as number;
  }
  set shadowOffsetY(v: number) {
    this.setProp(12, v);
  }

  save(): void {
    const saved = (this.stack[this.depth] ??= { matrix: [1, 0, 0, 1, 0, 0], values: [...DEFAULTS] });
    this.depth++;
    copyState(this.state, saved);
    this.ops.push(SAVE);
  }
  restore(): void {
    if (this.depth > 0) copyState(this.stack[--this.depth], this.state);
    this.ops.push(RESTORE);
  }

  // ---- transform

  translate(x: number, y: number): void {
    const m = this.state.matrix;
    m[4] += m[0] * x + m[2] * y;
    m[5] += m[1] * x + m[3] * y;
    this.ops.push(TRANSLATE, x, y);
  }
  scale(x: number, y: number): void {
    const m = this.state.matrix;
    m[0] *= x;
    m[1] *= x;
    m[2] *= y;
    m[3] *= y;
    this.ops.push(SCALE, x, y);
  }
  rotate(angle: number): void {
    const m = this.state.matrix;
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    const [a, b, cc, d] = m;
    m[0] = a * c + cc * s;
    m[1] = b * c + d * s;
    m[2] = -a * s + cc * c;
    m[3] = -b * s + d * c;
    this.ops.push(ROTATE, angle);
  }
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void {
    this.state.matrix = [a, b, c, d, e, f];
    this.ops.push(SET_TRANSFORM, a, b, c, d, e, f);
  }

  private point(x: number, y: number): void {
    const m = this.state.matrix;
    this.path.push(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
  }
  private get unitScale(): number {
    const m = this.state.matrix;
    return Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2]));
  }

  // ---- paths

  beginPath(): void {
    this.path.length = 0;
    this.ops.push(BEGIN);
  }
  closePath(): void {
    this.ops.push(CLOSE);
  }
  moveTo(x: number, y: number): void {
    this.point(x, y);
    this.ops.push(MOVE, x, y);
  }
  lineTo(x: number, y: number): void {
    this.point(x, y);
    this.ops.push(LINE, x, y);
  }
  quadraticCurveTo(cx: number, cy: number, x: number, y: number): void {
    this.point(cx, cy);
    this.point(x, y);
    this.ops.push(QUAD, cx, cy, x, y);
  }
  bezierCurveTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): void {
    this.point(c1x, c1y);
    this.point(c2x, c2y);
    this.point(x, y);
    this.ops.push(BEZIER, c1x, c1y, c2x, c2y, x, y);
  }
  arcTo(x1: number, y1: number, x2: number, y2: number, r: number): void {
    this.point(x1, y1);
    this.point(x2, y2);
    this.path.push(r * this.unitScale);
    this.ops.push(ARC_TO, x1, y1, x2, y2, r);
  }
  arc(x: number, y: number, r: number, from: number, to: number, ccw = false): void {
    // The centre and both ends: a part of a circle moves its ends.
    this.point(x, y);
    this.point(x + r * Math.cos(from), y + r * Math.sin(from));
    this.point(x + r * Math.cos(to), y + r * Math.sin(to));
    this.path.push(r * this.unitScale);
    this.ops.push(ARC, x, y, r, from, to, ccw ? 1 : 0);
  }
  ellipse(x: number, y: number, rx: number, ry: number, turn: number, from: number, to: number, ccw = false): void {
    const c = Math.cos(turn);
    const s = Math.sin(turn);
    const end = (a: number) => {
      const ex = rx * Math.cos(a);
      const ey = ry * Math.sin(a);
      this.point(x + ex * c - ey * s, y + ex * s + ey * c);
    };
    this.point(x, y);
    end(0);
    end(Math.PI / 2);
    end(from);
    end(to);
    this.ops.push(ELLIPSE, x, y, rx, ry, turn, from, to, ccw ? 1 : 0);
  }
  rect(x: number, y: number, w: number, h: number): void {
    this.point(x, y);
    this.point(x + w, y + h);
    this.point(x + w, y);
    this.point(x, y + h);
    this.ops.push(RECT, x, y, w, h);
  }
  clearRect(x: number, y: number, w: number, h: number): void {
    this.beginPath();
    this.rect(x, y, w, h);
    this.paint(CLEAR, "");
    this.ops.push(CLEAR, x, y, w, h);
  }

  // ---- paints

  // What a paint of the current path with `style` shows, taken down for the comparison.
  private paint(kind: number, style: Style): void {
    const where = this.where;
    for (const v of this.path) where.push(v);
    this.units.push(kind, this.globalAlpha);
    where.push(this.lineWidth * this.unitScale, this.shadowBlur, this.shadowOffsetX, this.shadowOffsetY);
    this.texts.push(this.shadowColor);
    if (typeof style === "string") {
      this.texts.push(style);
      return;
    }
    // A gradient is placed by the transform at the paint.
    const a = style.args;
    const m = this.state.matrix;
    const k = this.unitScale;
    const map = (x: number, y: number) => where.push(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
    if (style.radial) {
      map(a[0], a[1]);
      map(a[3], a[4]);
      where.push(a[2] * k, a[5] * k);
    } else {
      map(a[0], a[1]);
      map(a[2], a[3]);
    }
    this.texts.push(style.radial ? "radial" : "linear");
    for (const [offset, colour] of style.stops) {
      this.units.push(offset);
      this.texts.push(colour);
    }
  }

  fill(): void {
    this.paint(FILL, this.fillStyle);
    this.ops.push(FILL);
  }
  stroke(): void {
    this.paint(STROKE, this.strokeStyle);
    this.ops.push(STROKE);
  }
  clip(): void {
    this.paint(CLIP, "");
    this.ops.push(CLIP);
  }
  fillText(text: string, x: number, y: number): void {
    const path = this.path;
    this.path = this.spare;
    this.path.length = 0;
    this.point(x, y);
    // The font's size turns with the transform.
    this.path.push(this.unitScale);
    this.paint(TEXT, this.fillStyle);
    this.texts.push(text, this.font, this.textAlign, this.textBaseline);
    this.spare = this.path;
    this.path = path;
    this.ops.push(TEXT, this.refs.length, x, y);
    this.refs.push(text);
  }
  measureText(text: string): { width: number } {
    return { width: this.measure(this.font, text) };
  }

  createLinearGradient(x0: number, y0: number, x1: number, y1: number): SketchGradient {
    return new SketchGradient(false, [x0, y0, x1, y1]);
  }
  createRadialGradient(x0: number, y0: number, r0: number, x1: number, y1: number, r1: number): SketchGradient {
    return new SketchGradient(true, [x0, y0, r0, x1, y1, r1]);
  }
}
