// The cube act: a cube drops into the mascot's hands and is solved a layer's
// turn at a time, with one quarter turn of the whole cube on the way.
import { clamp, easings } from "../../../engine/spring";
import type { MascotEngine } from "../../engine";
import type { ActEnv } from "../act";
import { applyMove, cubePlan, inLayer, solvedCube, type PlannedMove, type Sticker } from "../cube";
import { prop, puff, set } from "../kit";
import { appear, smoothRange } from "../support";
import { PoolAct } from "./base";

export class CubeAct extends PoolAct {
  readonly cube: Sticker[] = solvedCube();
  readonly plan: PlannedMove[];
  private applied = 0;
  // Drawing buffers, reused every frame.
  private readonly work = new Float64Array(12);
  private readonly quads = Array.from({ length: 108 }, () => ({ z: 0, colour: "", pts: new Float64Array(8) }));
  private readonly order = new Uint16Array(108);

  constructor(env: ActEnv = {}) {
    super("cube", env, 62, 2.75);
    const { scramble, moves } = cubePlan(this.random);
    for (const m of scramble) applyMove(this.cube, m);
    this.plan = moves;
  }

  armWindow(): [number, number] {
    return [0.1, 61.4];
  }

  // The move being turned now and how far (0..1).
  turning(t = this.t): { move: PlannedMove; k: number } | null {
    const m = this.plan[this.applied];
    if (!m || t < m.at) return null;
    return { move: m, k: clamp((t - m.at) / m.dur) };
  }

  perform(engine: MascotEngine, _dt: number, t: number): void {
    while (this.applied < this.plan.length && t >= this.plan[this.applied].at + this.plan[this.applied].dur) {
      applyMove(this.cube, this.plan[this.applied].move);
      this.applied++;
    }
    const up = smoothRange(t, 57.3, 57.7) * (1 - smoothRange(t, 59.6, 60.2));
    set(this.handR, 0.62, 0.32 - 0.85 * up);
    set(this.handL, -0.62, 0.32 - 0.85 * up);
    const turn = this.turning(t);
    if (turn) {
      const side = turn.move.move.axis === 0 ? (turn.move.move.layer > 0 ? this.handR : this.handL) : this.handR;
      side.y -= 0.1 * Math.sin(Math.PI * turn.k);
    }
    this.look(0.05 * Math.sin(0.4 * t), 0.3 - 0.45 * up, 0);
    const slip = this.plan.find((m) => m.slip && t >= m.at && t < m.at + 1.2);
    if (slip) this.eye("flat");
    if (t >= 50 && t < 56.9) this.eye("squint");
    if (t >= 57.3 && t < 59.6) this.eye("star");
    this.at(34, () => puff(engine, "sweat", 0.8, -0.8, 1, 0.1));
    this.at(39.6, () => puff(engine, "sweat", 0.8, -0.8, 1, 0.1));
    this.at(57.3, () => {
      engine.emit("star", 5);
      engine.emit("spark", 5);
      this.hop(engine, 0.1, 420);
    });
  }

  onBreak(engine: MascotEngine): void {
    this.hop(engine, 0.08, 360);
  }

  performBreak(engine: MascotEngine, dt: number, bt: number): void {
    super.performBreak(engine, dt, bt);
    // The cube drops into its hands.
    set(this.handR, 0.55, 0.6);
    set(this.handL, -0.55, 0.6);
  }

  // The whole cube's quarter turn at 36.5–37.3 s, as a turn of the view.
  private view(t: number): number {
    return -0.62 + (Math.PI / 2) * easings.inOut(clamp((t - 36.5) / 0.8));
  }

  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = (this.broken ? 1 : appear(t, 0, 61.4, 0.9, 0.6)) * this.fade;
    if (k <= 0.01) return;
    const mid = { x: (this.handAt("l").x + this.handAt("r").x) / 2, y: (this.handAt("l").y + this.handAt("r").y) / 2 - 0.42 };
    const drop = this.broken ? smoothRange(this.bt, 0, 0.3) : 0;
    prop(ctx, R, mid.x, mid.y + 0.25 * drop, 0.1 * drop, 0.95 * k, 1, () => this.drawCube(ctx, R, this.view(t), -0.5, this.turning(t)));
  }

  private drawCube(ctx: CanvasRenderingContext2D, R: number, yaw: number, pitch: number, turn: { move: PlannedMove; k: number } | null): void {
    const c = 0.3 * R;
    const cy = Math.cos(yaw);
    const sy = Math.sin(yaw);
    const cp = Math.cos(pitch);
    const sp = Math.sin(pitch);
    const m = turn?.move.move;
    const a = m ? m.dir * (Math.PI / 2) * easings.inOut(turn!.k) : 0;
    const ca = Math.cos(a);
    const sa = Math.sin(a);
    const q = this.quads;
    let n = 0;
    for (const s of this.cube) {
      const w = this.work;
      // pos, normal, u, v of the sticker, turned with its layer while it turns.
      for (let i = 0; i < 3; i++) {
        w[i] = s.pos[i];
        w[3 + i] = s.normal[i];
        w[6 + i] = 0;
        w[9 + i] = 0;
      }
      const n0 = s.normal[0] !== 0 ? 0 : s.normal[1] !== 0 ? 1 : 2;
      w[6 + ((n0 + 1) % 3)] = 1;
      w[9 + ((n0 + 2) % 3)] = 1;
      if (m && inLayer(s, m)) {
        const i = (m.axis + 1) % 3;
        const j = (m.axis + 2) % 3;
        for (let b = 0; b < 12; b += 3) {
          const x = w[b + i];
          const y = w[b + j];
          w[b + i] = x * ca - y * sa;
          w[b + j] = x * sa + y * ca;
        }
      }
      // Faces turned away are not drawn.
      if (project(w[3], w[4], w[5], cy, sy, cp, sp, 2) <= 0.02) continue;
      const ox = w[0] * c + w[3] * c * 0.5;
      const oy = w[1] * c + w[4] * c * 0.5;
      const oz = w[2] * c + w[5] * c * 0.5;
      const z = project(ox, oy, oz, cy, sy, cp, sp, 2);
      for (const [h, colour, dz] of CUBE_LAYERS) {
        const rec = q[n++];
        rec.z = z + dz;
        rec.colour = colour ?? s.colour;
        for (let k = 0; k < 4; k++) {
          const ua = CORNERS[2 * k] * h * c;
          const vb = CORNERS[2 * k + 1] * h * c;
          const px = ox + w[6] * ua + w[9] * vb;
          const py = oy + w[7] * ua + w[10] * vb;
          const pz = oz + w[8] * ua + w[11] * vb;
          rec.pts[2 * k] = project(px, py, pz, cy, sy, cp, sp, 0);
          rec.pts[2 * k + 1] = project(px, py, pz, cy, sy, cp, sp, 1);
        }
      }
    }
    const order = this.order;
    for (let i = 0; i < n; i++) order[i] = i;
    const sorted = order.subarray(0, n).sort((i, j) => q[i].z - q[j].z);
    for (const i of sorted) {
      const rec = q[i];
      ctx.beginPath();
      ctx.moveTo(rec.pts[0], rec.pts[1]);
      ctx.lineTo(rec.pts[2], rec.pts[3]);
      ctx.lineTo(rec.pts[4], rec.pts[5]);
      ctx.lineTo(rec.pts[6], rec.pts[7]);
      ctx.closePath();
      ctx.fillStyle = rec.colour;
      ctx.fill();
    }
  }
}

// The dark cubie face under each sticker, then the sticker (its own colour).
const CUBE_LAYERS: readonly [number, string | null, number][] = [
  [0.5, "#1A1C22", 0],
  [0.42, null, 0.001],
];
const CORNERS = [1, 1, 1, -1, -1, -1, -1, 1];

// One coordinate (0 x, 1 y, 2 depth) of a point turned by the view's yaw and pitch.
function project(x: number, y: number, z: number, cy: number, sy: number, cp: number, sp: number, which: 0 | 1 | 2): number {
  const rx = x * cy + z * sy;
  if (which === 0) return rx;
  const rz = -x * sy + z * cy;
  return which === 1 ? y * cp - rz * sp : y * sp + rz * cp;
}
