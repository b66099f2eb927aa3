// What the pool's acts share: the act base with its break, and a full turn.
import type { MascotEngine } from "../../engine";
import { IdleAct, type ActEnv } from "../act";
import type { Side } from "../kit";
import type { Point } from "../support";

export const TAU = 2 * Math.PI;

// A pool act: the look-around, then a minute of its own. A break lets the
// props go with a start and brings the hands in.
export abstract class PoolAct extends IdleAct {
  constructor(name: string, env: ActEnv, length: number, breakLength: number) {
    super(name, env);
    this.length = length;
    this.breakLength = breakLength;
  }
  // A minute of slow play while nobody is there. Each frame drawn costs the
  // web engine about the same (~5 ms of a core here) whatever moves in it or
  // how much of the canvas it touches, so the frames are what to spare: slow
  // motion reads well at 15, and the island paints only the frames that differ
  // from the one shown. The acts with quick motion (juggled balls, mashed
  // buttons) tick at 24, the sleep at 12.
  get rate(): number {
    return 15;
  }
  performBreak(_engine: MascotEngine, _dt: number, bt: number): void {
    this.eye(bt < 0.35 ? "dot" : "pill");
    this.look(0, 0.05, 0);
  }
  // Where a prop held in one hand sits.
  held(side: Side, dx = 0, dy = -0.2): Point {
    const p = this.handAt(side);
    return { x: p.x + dx, y: p.y + dy };
  }
}
