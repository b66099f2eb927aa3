// A 3 × 3 × 3 colour cube for the cube act: 54 stickers that turn with
// their layers, a scramble and the plan that solves it on the act's beats.

export type Axis = 0 | 1 | 2;
export interface Move {
  axis: Axis;
  layer: -1 | 1;
  // Quarter turns, +1 or -1.
  dir: 1 | -1;
}

export interface Sticker {
  // The cubie's place (each coordinate -1, 0 or 1) and the sticker's outward normal.
  pos: [number, number, number];
  normal: [number, number, number];
  colour: string;
}

// By the normal each face has in the solved cube: +x, -x, +y, -y, +z, -z.
export const CUBE_COLOURS = ["#E5392F", "#F58A1F", "#F4F5F7", "#FFD43B", "#2E9E44", "#2F6FE0"] as const;

function colourOf(normal: readonly number[]): string {
  const axis = normal.findIndex((v) => v !== 0);
  return CUBE_COLOURS[axis * 2 + (normal[axis] > 0 ? 0 : 1)];
}

export function solvedCube(): Sticker[] {
  const out: Sticker[] = [];
  for (let axis = 0; axis < 3; axis++)
    for (const side of [1, -1]) {
      for (let a = -1; a <= 1; a++)
        for (let b = -1; b <= 1; b++) {
          const pos: [number, number, number] = [0, 0, 0];
          const others = [0, 1, 2].filter((i) => i !== axis);
          pos[axis] = side;
          pos[others[0]] = a;
          pos[others[1]] = b;
          const normal: [number, number, number] = [0, 0, 0];
          normal[axis] = side;
          out.push({ pos, normal, colour: colourOf(normal) });
        }
    }
  return out;
}

// A quarter turn of v about an axis.
function turn(v: [number, number, number], axis: Axis, dir: number): void {
  const i = (axis + 1) % 3;
  const j = (axis + 2) % 3;
  const a = v[i];
  const b = v[j];
  v[i] = -dir * b;
  v[j] = dir * a;
}

export function inLayer(s: Sticker, m: Move): boolean {
  return s.pos[m.axis] === m.layer;
}

export function applyMove(cube: Sticker[], m: Move): void {
  for (const s of cube) {
    if (!inLayer(s, m)) continue;
    turn(s.pos, m.axis, m.dir);
    turn(s.normal, m.axis, m.dir);
  }
}

export function isSolved(cube: readonly Sticker[]): boolean {
  return cube.every((s) => s.colour === colourOf(s.normal));
}

export function inverse(m: Move): Move {
  return { axis: m.axis, layer: m.layer, dir: m.dir === 1 ? -1 : 1 };
}

export function randomMove(random: () => number, not?: Move): Move {
  for (;;) {
    const m: Move = { axis: Math.floor(random() * 3) as Axis, layer: random() < 0.5 ? -1 : 1, dir: random() < 0.5 ? -1 : 1 };
    // No turn of the layer just turned, so that nothing cancels out.
    if (!not || m.axis !== not.axis || m.layer !== not.layer) return m;
  }
}

export interface PlannedMove {
  move: Move;
  at: number;
  dur: number;
  // A wrong move or its undo.
  slip: boolean;
}

// Spreads n moves of `dur` seconds evenly over [a, b].
function spread(a: number, b: number, n: number, dur: number): number[] {
  return Array.from({ length: n }, (_, i) => (n === 1 ? a : a + (i * (b - a - dur)) / (n - 1)));
}

// The scramble (22 quarter turns) and the solve: the scramble played
// backwards, with a wrong move and its undo slipped in twice.
export function cubePlan(random: () => number): { scramble: Move[]; moves: PlannedMove[] } {
  const scramble: Move[] = [];
  for (let i = 0; i < 22; i++) scramble.push(randomMove(random, scramble[i - 1]));
  const solve = scramble.map(inverse).reverse();
  const moves: PlannedMove[] = [];
  const slow = 0.42;
  const fast = 0.22;
  // 10 moves over 2–33 s, a wrong move and its undo among them.
  const firstSlip = 3 + Math.floor(random() * 5);
  const first: { move: Move; slip: boolean }[] = solve.slice(0, 10).map((move) => ({ move, slip: false }));
  const wrong = randomMove(random, first[firstSlip - 1].move);
  first.splice(firstSlip, 0, { move: wrong, slip: true }, { move: inverse(wrong), slip: true });
  spread(2, 33, first.length, slow).forEach((at, i) => moves.push({ ...first[i], at, dur: slow }));
  // A wrong move and its undo over 38.8–40 s.
  const second = randomMove(random, solve[9]);
  spread(38.8, 40, 2, slow).forEach((at, i) => moves.push({ move: i ? inverse(second) : second, at, dur: slow, slip: true }));
  spread(42, 49.4, 4, slow).forEach((at, i) => moves.push({ move: solve[10 + i], at, dur: slow, slip: false }));
  spread(50, 56.9, 8, fast).forEach((at, i) => moves.push({ move: solve[14 + i], at, dur: fast, slip: false }));
  return { scramble, moves };
}
