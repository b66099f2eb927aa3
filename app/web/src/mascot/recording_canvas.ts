// A Canvas 2-D context double for tests: it keeps the drawing state and the
// transform, and records every paint (fill, stroke, clip, text) with its style,
// alpha and the path's points in canvas coordinates.

export class RecordingGradient {
  readonly stops: [number, string][] = [];
  constructor(
    readonly kind: "linear" | "radial",
    readonly args: number[],
  ) {}
  addColorStop(offset: number, colour: string): void {
    this.stops.push([offset, colour]);
  }
}

type Style = string | RecordingGradient;
type Matrix = [number, number, number, number, number, number];

// The drawing state that save() and restore() keep.
const STATE_KEYS = [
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
type Saved = Pick<RecordingCanvas, (typeof STATE_KEYS)[number]> & { transform: Matrix; clips: number };

export interface Paint {
  op: "fill" | "stroke" | "clip" | "text";
  style: Style;
  alpha: number;
  lineWidth: number;
  shadowColor: string;
  // Path points (move, line and curve ends, arc centres) in canvas coordinates.
  points: [number, number][];
  // Radii of arcs and ellipses, scaled to canvas units.
  radii: number[];
  text?: string;
  font?: string;
  clips: number;
}

export class RecordingCanvas {
  readonly paints: Paint[] = [];
  fillStyle: Style = "#000000";
  strokeStyle: Style = "#000000";
  globalAlpha = 1;
  lineWidth = 1;
  lineCap = "butt";
  lineJoin = "miter";
  font = "10px sans-serif";
  textAlign = "start";
  textBaseline = "alphabetic";
  shadowColor = "rgba(0, 0, 0, 0)";
  shadowBlur = 0;
  shadowOffsetX = 0;
  shadowOffsetY = 0;
  private matrix: Matrix = [1, 0, 0, 1, 0, 0];
  private clips = 0;
  private readonly stack: Saved[] = [];
  private points: [number, number][] = [];
  private radii: number[] = [];

  get depth(): number {
    return this.stack.length;
  }

  save(): void {
    const saved = { transform: [...this.matrix], clips: this.clips } as Saved;
    for (const key of STATE_KEYS) (saved as Record<string, unknown>)[key] = this[key];
    this.stack.push(saved);
  }
  restore(): void {
    const saved = this.stack.pop();
    if (!saved) return;
    Object.assign(this, Object.fromEntries(STATE_KEYS.map((key) => [key, saved[key]])));
    this.matrix = saved.transform;
    this.clips = saved.clips;
  }

  // transform
  translate(x: number, y: number): void {
    const m = this.matrix;
    m[4] += m[0] * x + m[2] * y;
    m[5] += m[1] * x + m[3] * y;
  }
  scale(x: number, y: number): void {
    const m = this.matrix;
    m[0] *= x;
    m[1] *= x;
    m[2] *= y;
    m[3] *= y;
  }
  rotate(angle: number): void {
    const m = this.matrix;
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    const [a, b, cc, d] = m;
    m[0] = a * c + cc * s;
    m[1] = b * c + d * s;
    m[2] = -a * s + cc * c;
    m[3] = -b * s + d * c;
  }
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void {
    this.matrix = [a, b, c, d, e, f];
  }

  private map(x: number, y: number): [number, number] {
    const m = this.matrix;
    return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
  }
  private scaleOf(): number {
    const m = this.matrix;
    return Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2]));
  }

  // paths
  beginPath(): void {
    this.points = [];
    this.radii = [];
  }
  closePath(): void {}
  moveTo(x: number, y: number): void {
    this.points.push(this.map(x, y));
  }
  lineTo(x: number, y: number): void {
    this.points.push(this.map(x, y));
  }
  quadraticCurveTo(_cx: number, _cy: number, x: number, y: number): void {
    this.points.push(this.map(x, y));
  }
  bezierCurveTo(_c1x: number, _c1y: number, _c2x: number, _c2y: number, x: number, y: number): void {
    this.points.push(this.map(x, y));
  }
  arcTo(_x1: number, _y1: number, x2: number, y2: number): void {
    this.points.push(this.map(x2, y2));
  }
  arc(x: number, y: number, r: number): void {
    this.points.push(this.map(x, y));
    this.radii.push(r * this.scaleOf());
  }
  ellipse(x: number, y: number, rx: number, ry: number): void {
    this.points.push(this.map(x, y));
    this.radii.push(rx * this.scaleOf(), ry * this.scaleOf());
  }
  rect(x: number, y: number, w: number, h: number): void {
    this.points.push(this.map(x, y), this.map(x + w, y), this.map(x + w, y + h), this.map(x, y + h));
  }

  private record(op: Paint["op"], style: Style, extra: Partial<Paint> = {}): void {
    this.paints.push({
      op,
      style,
      alpha: this.globalAlpha,
      lineWidth: this.lineWidth * this.scaleOf(),
      shadowColor: this.shadowColor,
      points: [...this.points],
      radii: [...this.radii],
      clips: this.clips,
      ...extra,
    });
  }

  fill(): void {
    this.record("fill", this.fillStyle);
  }
  stroke(): void {
    this.record("stroke", this.strokeStyle);
  }
  clip(): void {
    this.record("clip", "");
    this.clips++;
  }
  fillText(text: string, x: number, y: number): void {
    const saved = this.points;
    this.points = [this.map(x, y)];
    this.record("text", this.fillStyle, { text, font: this.font });
    this.points = saved;
  }
  clearRect(): void {}
  measureText(text: string): { width: number } {
    return { width: text.length * 10 };
  }

  createLinearGradient(x0: number, y0: number, x1: number, y1: number): RecordingGradient {
    return new RecordingGradient("linear", [x0, y0, x1, y1]);
  }
  createRadialGradient(x0: number, y0: number, r0: number, x1: number, y1: number, r1: number): RecordingGradient {
    return new RecordingGradient("radial", [x0, y0, r0, x1, y1, r1]);
  }

  // The double as the context type the drawing code takes.
  get context(): CanvasRenderingContext2D {
    return this as unknown as CanvasRenderingContext2D;
  }

  // Paints whose style is a colour text starting with `prefix`, or a gradient with such a stop.
  painted(prefix: string, op?: Paint["op"]): Paint[] {
    return this.paints.filter((p) => (!op || p.op === op) && hasColour(p.style, prefix));
  }
}

export function hasColour(style: Style, prefix: string): boolean {
  if (typeof style === "string") return style.startsWith(prefix);
  return style.stops.some(([, c]) => c.startsWith(prefix));
}
