// The greeting's timeline runs on the frame loop's steps from its first painted frame.
import { describe, expect, it } from "vitest";
import { GREETING, GreetingCard } from "./index";

function card() {
  const played: [string, number][] = [];
  const c = new GreetingCard((id) => played.push([id, c.elapsed]));
  const done: number[] = [];
  c.onComplete = () => done.push(c.elapsed);
  return { c, played, done };
}

describe("the greeting's clock", () => {
  it("starts at the first frame, however late it comes, and moves only by the frames' steps", () => {
    const { c } = card();
    c.start(1);
    expect(c.elapsed).toBe(0);
    c.frame(3); // the first painted frame, seconds after start on a loaded machine
    expect(c.elapsed).toBe(0);
    c.frame(0.05);
    expect(c.elapsed).toBeCloseTo(0.05, 6);
  });

  it("plays its sounds and completes on the frame that reaches their times, once each", () => {
    const { c, played, done } = card();
    c.start(1);
    for (let i = 0; i < 200 && done.length === 0; i++) c.frame(0.25);
    expect(played.map(([id]) => id)).toEqual(["peek", "greet"]);
    expect(played[0][1]).toBeGreaterThanOrEqual(GREETING.peek0);
    expect(played[0][1]).toBeLessThan(GREETING.peek0 + 0.25);
    expect(played[1][1]).toBeGreaterThanOrEqual(GREETING.pop0);
    expect(done[0]).toBeGreaterThanOrEqual(GREETING.end + 0.05);
    c.frame(0.25);
    expect(played).toHaveLength(2);
    expect(done).toHaveLength(1);
  });

  it("interrupted, it plays no more sounds and ends once the fold has run on the same clock", () => {
    const { c, played } = card();
    c.start(-1);
    c.frame(0);
    c.frame(0.5);
    c.interrupt();
    for (let i = 0; i < 100 && c.running; i++) c.frame(0.05);
    expect(played).toEqual([]);
    expect(c.elapsed).toBeGreaterThanOrEqual(0.5 + GREETING.fold);
    expect(c.elapsed).toBeLessThan(0.5 + GREETING.fold + 0.06);
  });
});
