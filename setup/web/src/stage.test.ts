import { describe, expect, it, vi } from "vitest";
import { lookToward } from "./logic";
import { Stage } from "./stage";

// The stage without a browser: a window and a canvas that record what it asks of them.
function rig(devicePixelRatio = 1) {
  let now = 0;
  const listeners = new Map<string, (e: any) => void>();
  const win = {
    devicePixelRatio,
    performance: { now: () => now },
    addEventListener: (type: string, fn: (e: any) => void) => listeners.set(`win:${type}`, fn),
    requestAnimationFrame: () => 0,
  };
  const canvas = {
    width: 0,
    height: 0,
    getContext: () => null,
    getBoundingClientRect: () => ({ left: 100, top: 40, width: 220, height: 170 }),
    addEventListener: (type: string, fn: (e: any) => void) => listeners.set(`canvas:${type}`, fn),
  };
  const stage = new Stage(canvas as unknown as HTMLCanvasElement, win as unknown as Window, false);
  return { stage, canvas, listeners, at: (ms: number) => (now = ms) };
}

describe("mascot stage", () => {
  it.each([
    [1, 220, 170],
    [1.5, 330, 255],
    [2, 440, 340],
    [3, 440, 340],
  ])("at a pixel ratio of %f the backing store is %i × %i", (dpr, w, h) => {
    const { canvas } = rig(dpr);
    expect([canvas.width, canvas.height]).toEqual([w, h]);
  });

  it.each([
    [0, 0, 0, -0],
    [260, 0, Math.tanh(1), -0],
    [-520, 200, Math.tanh(-2), -Math.tanh(1)],
    [0, -400, 0, Math.tanh(2)],
  ])("looks toward a pointer %i, %i from the centre", (dx, dy, x, y) => {
    const look = lookToward(dx, dy);
    expect(look.x).toBeCloseTo(x, 9);
    expect(look.y).toBeCloseTo(y, 9);
  });

  it("follows the pointer for 2,500 ms after it last moved, then looks ahead", () => {
    const { stage, listeners, at } = rig();
    // The canvas centre is at (210, 125).
    listeners.get("win:pointermove")!({ clientX: 470, clientY: 325 });
    for (const [t, x, y] of [
      [16, Math.tanh(1), -Math.tanh(1)],
      [2500, Math.tanh(1), -Math.tanh(1)],
      [2501, 0, 0],
    ]) {
      at(t);
      stage.frame(t);
      expect([stage.engine.lookX, stage.engine.lookY]).toEqual([x, y]);
    }
  });

  it("steps the mascot by the time since the last frame, at most 0.05 s", () => {
    const { stage } = rig();
    const update = vi.spyOn(stage.engine, "update");
    for (const t of [1000, 1016, 1516, 1530]) stage.frame(t);
    expect(update.mock.calls.map(([dt]) => Number(dt.toFixed(3)))).toEqual([0, 0.016, 0.05, 0.014]);
  });

  it("shows love for 1.4 s on a click and holds the tired eyes until cleared", () => {
    const { stage, listeners } = rig();
    const emote = vi.spyOn(stage.engine, "triggerEmote");
    listeners.get("canvas:click")!({});
    expect(emote).toHaveBeenCalledWith("love", 1.4);
    stage.holdEye("tired");
    expect([stage.engine.permanentEye, stage.engine.eyeOverride, stage.engine.eyeOverrideUntil]).toEqual(["tired", "tired", Infinity]);
    stage.engine.update(5);
    expect(stage.engine.eyeOverride).toBe("tired");
    stage.holdEye(null);
    stage.engine.update(0.1);
    expect([stage.engine.permanentEye, stage.engine.eyeOverride]).toEqual([null, null]);
  });
});
