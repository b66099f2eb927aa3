// The body outline in units of the body radius (y grows downwards): a rounded
// triangle blended with an ellipse, kept as tables built once at load.

export const OUTLINE_STEPS = 720;
export const WIDTH_STEPS = 400;
export const OUTLINE_TOP = -1.14;
export const OUTLINE_BOTTOM = 0.96;
export const HALF_WIDTH = 1.14;
export const HALF_HEIGHT = 0.88;
// Points of the body path (the last repeats the first).
export const BODY_POINTS = 145;

type Point = [number, number];

// One rounded corner: the arc between the tangent points on its two edges.
function roundCorner(prev: Point, corner: Point, next: Point, radius: number, steps: number): Point[] {
  const ux = prev[0] - corner[0];
  const uy = prev[1] - corner[1];
  const vx = next[0] - corner[0];
  const vy = next[1] - corner[1];
  const ul = Math.hypot(ux, uy);
  const vl = Math.hypot(vx, vy);
  const half = Math.acos((ux * vx + uy * vy) / (ul * vl)) / 2;
  const along = radius / Math.tan(half);
  const a: Point = [corner[0] + (ux / ul) * along, corner[1] + (uy / ul) * along];
  const b: Point = [corner[0] + (vx / vl) * along, corner[1] + (vy / vl) * along];
  const bx = ux / ul + vx / vl;
  const by = uy / ul + vy / vl;
  const bl = Math.hypot(bx, by);
  const reach = radius / Math.sin(half);
  const cx = corner[0] + (bx / bl) * reach;
  const cy = corner[1] + (by / bl) * reach;
  const start = Math.atan2(a[1] - cy, a[0] - cx);
  let sweep = Math.atan2(b[1] - cy, b[0] - cx) - start;
  while (sweep > Math.PI) sweep -= 2 * Math.PI;
  while (sweep < -Math.PI) sweep += 2 * Math.PI;
  const points: Point[] = [];
  for (let i = 0; i < steps; i++) {
    const angle = start + (sweep * i) / (steps - 1);
    points.push([cx + radius * Math.cos(angle), cy + radius * Math.sin(angle)]);
  }
  return points;
}

function roundedTriangle(): Point[] {
  const corners: Point[] = [
    [0, -1.5],
    [1.44, 0.96],
    [-1.44, 0.96],
  ];
  const radii = [0.58, 0.5, 0.5];
  const points: Point[] = [];
  for (let i = 0; i < 3; i++) {
    points.push(...roundCorner(corners[(i + 2) % 3], corners[i], corners[(i + 1) % 3], radii[i], 41));
  }
  // Fit: half-width 1.14, height from -1.14 to 0.96.
  const xs = points.map((p) => Math.abs(p[0]));
  const ys = points.map((p) => p[1]);
  const sx = HALF_WIDTH / Math.max(...xs);
  const top = Math.min(...ys);
  const bottom = Math.max(...ys);
  const sy = (OUTLINE_BOTTOM - OUTLINE_TOP) / (bottom - top);
  return points.map(([x, y]) => [x * sx, OUTLINE_TOP + (y - top) * sy]);
}

// A closed polygon's edges: start, direction and the start's cross product with it.
interface Edges {
  x: Float64Array;
  y: Float64Array;
  ex: Float64Array;
  ey: Float64Array;
  cross: Float64Array;
}

function edgesOf(poly: Point[]): Edges {
  const n = poly.length;
  const e: Edges = { x: new Float64Array(n), y: new Float64Array(n), ex: new Float64Array(n), ey: new Float64Array(n), cross: new Float64Array(n) };
  for (let i = 0; i < n; i++) {
    const [x1, y1] = poly[i];
    const [x2, y2] = poly[(i + 1) % n];
    e.x[i] = x1;
    e.y[i] = y1;
    e.ex[i] = x2 - x1;
    e.ey[i] = y2 - y1;
    e.cross[i] = x1 * e.ey[i] - y1 * e.ex[i];
  }
  return e;
}

// Distance from the origin along (c, s) to a closed polygon around it.
function rayToPolygon(e: Edges, c: number, s: number): number {
  let best = 0;
  for (let i = 0; i < e.x.length; i++) {
    const den = c * e.ey[i] - s * e.ex[i];
    if (Math.abs(den) < 1e-12) continue;
    const t = e.cross[i] / den;
    const u = (e.x[i] * s - e.y[i] * c) / den;
    if (t > 0 && u >= 0 && u <= 1) best = Math.max(best, t);
  }
  return best;
}

// Distance from the origin along (c, s) to the ellipse at (0, -0.09), axes 1.14 and 1.05.
function rayToEllipse(c: number, s: number): number {
  const a = 1.14;
  const b = 1.05;
  const k = -0.09;
  const qa = (c * c) / (a * a) + (s * s) / (b * b);
  const qb = (-2 * s * k) / (b * b);
  const qc = (k * k) / (b * b) - 1;
  return (-qb + Math.sqrt(qb * qb - 4 * qa * qc)) / (2 * qa);
}

function buildRadii(): Float64Array {
  const triangle = edgesOf(roundedTriangle());
  const radii = new Float64Array(OUTLINE_STEPS);
  for (let i = 0; i < OUTLINE_STEPS; i++) {
    const angle = (2 * Math.PI * i) / OUTLINE_STEPS;
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    radii[i] = 0.94 * rayToPolygon(triangle, c, s) + 0.06 * rayToEllipse(c, s);
  }
  return radii;
}

const RADII = buildRadii();

// Outline radius in direction `angle`, linear between table entries.
export function outlineRadius(angle: number): number {
  let f = (angle / (2 * Math.PI)) * OUTLINE_STEPS;
  f = ((f % OUTLINE_STEPS) + OUTLINE_STEPS) % OUTLINE_STEPS;
  const i = Math.floor(f);
  const t = f - i;
  return RADII[i] * (1 - t) + RADII[(i + 1) % OUTLINE_STEPS] * t;
}

function buildWidths(): Float64Array {
  // Each edge of the outline meets only the rows within its own height: walked
  // edge by edge rather than row by row, as this table is built while the page starts.
  const rowY = (j: number) => OUTLINE_TOP + ((OUTLINE_BOTTOM - OUTLINE_TOP) * j) / (WIDTH_STEPS - 1);
  const rowOf = (y: number) => ((y - OUTLINE_TOP) / (OUTLINE_BOTTOM - OUTLINE_TOP)) * (WIDTH_STEPS - 1);
  const widths = new Float64Array(WIDTH_STEPS);
  let x1 = RADII[0];
  let y1 = 0;
  for (let i = 0; i < OUTLINE_STEPS; i++) {
    const a2 = (2 * Math.PI * (i + 1)) / OUTLINE_STEPS;
    const x2 = Math.cos(a2) * RADII[(i + 1) % OUTLINE_STEPS];
    const y2 = Math.sin(a2) * RADII[(i + 1) % OUTLINE_STEPS];
    if (y1 !== y2) {
      // A row more on each side, the exact test below deciding.
      const from = Math.max(0, Math.floor(rowOf(Math.min(y1, y2))) - 1);
      const to = Math.min(WIDTH_STEPS - 1, Math.ceil(rowOf(Math.max(y1, y2))) + 1);
      for (let j = from; j <= to; j++) {
        const y = rowY(j);
        if ((y1 - y) * (y2 - y) > 0) continue;
        widths[j] = Math.max(widths[j], x1 + ((x2 - x1) * (y - y1)) / (y2 - y1));
      }
    }
    x1 = x2;
    y1 = y2;
  }
  return widths;
}

const WIDTHS = buildWidths();

// The outline's half-width at height y; 0 above or below the body.
export function halfWidthAt(y: number): number {
  if (!(y >= OUTLINE_TOP && y <= OUTLINE_BOTTOM)) return 0;
  const f = ((y - OUTLINE_TOP) / (OUTLINE_BOTTOM - OUTLINE_TOP)) * (WIDTH_STEPS - 1);
  const i = Math.min(WIDTH_STEPS - 2, Math.floor(f));
  const t = f - i;
  return WIDTHS[i] * (1 - t) + WIDTHS[i + 1] * t;
}

// Where the ray (c, s) meets the rounded square of half-width 1, half-height
// 0.94 and corner radius 0.42.
function rayToSquare(c: number, s: number): number {
  const a = 1;
  const b = 0.94;
  const r = 0.42;
  const t = Math.min(Math.abs(c) > 1e-12 ? a / Math.abs(c) : Infinity, Math.abs(s) > 1e-12 ? b / Math.abs(s) : Infinity);
  const px = c * t;
  const py = s * t;
  if (Math.abs(px) <= a - r || Math.abs(py) <= b - r) return t;
  const ox = Math.sign(c) * (a - r);
  const oy = Math.sign(s) * (b - r);
  // |t·d − o| = r, the far root.
  const qb = -2 * (c * ox + s * oy);
  const qc = ox * ox + oy * oy - r * r;
  return (-qb + Math.sqrt(Math.max(0, qb * qb - 4 * qc))) / 2;
}

// Per body point: the outline's point and the rounded square's on the same ray.
const BODY_ROUND = new Float64Array(BODY_POINTS * 2);
const BODY_SQUARE = new Float64Array(BODY_POINTS * 2);
for (let i = 0; i < BODY_POINTS; i++) {
  const angle = (2 * Math.PI * i) / (BODY_POINTS - 1);
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const r = outlineRadius(angle);
  BODY_ROUND[2 * i] = c * r;
  BODY_ROUND[2 * i + 1] = s * r;
  const q = rayToSquare(c, s);
  BODY_SQUARE[2 * i] = c * q;
  BODY_SQUARE[2 * i + 1] = s * q;
}

// Fills `into` (x, y pairs) with the body path at radius R and the given morph.
export function bodyPath(into: Float64Array, R: number, morph: number): Float64Array {
  for (let i = 0; i < BODY_POINTS * 2; i++) into[i] = (BODY_ROUND[i] + (BODY_SQUARE[i] - BODY_ROUND[i]) * morph) * R;
  return into;
}

// The outline at 144 points, for other drawings.
export const OUTLINE_144: readonly (readonly [number, number])[] = Array.from({ length: 144 }, (_, i) => {
  const angle = (2 * Math.PI * i) / 144;
  const r = outlineRadius(angle);
  return [Math.cos(angle) * r, Math.sin(angle) * r] as const;
});

export interface PathSink {
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  closePath(): void;
}

export function traceBody(ctx: PathSink, points: Float64Array): void {
  ctx.beginPath();
  ctx.moveTo(points[0], points[1]);
  for (let i = 2; i < points.length; i += 2) ctx.lineTo(points[i], points[i + 1]);
  ctx.closePath();
}
