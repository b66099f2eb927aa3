import { describe, expect, test } from "vitest";
import { black_share, capture_region, concentric_radii, poll_interval, read_glass_frame } from "./liquid";

function frame(w: number, h: number, fill: (x: number, y: number) => number[], at: [number, number] = [0, 0], flags = 0): Uint8Array {
  const out = new Uint8Array(20 + w * h * 4);
  const v = new DataView(out.buffer);
  v.setUint32(0, w, true);
  v.setUint32(4, h, true);
  v.setInt32(8, at[0], true);
  v.setInt32(12, at[1], true);
  v.setUint32(16, flags, true);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) out.set(fill(x, y), 20 + (y * w + x) * 4);
  return out;
}

describe("the liquid glass controller's rules", () => {
  test.each<[number, number, number]>([
    [0, 0, 17],
    [60, 9, 17],
    [60, 10, 50],
    [60, 29, 50],
    [60, 30, 100],
    [30, 0, 33],
    [30, 10, 50],
    [1, 30, 1000],
    [500, 0, 17],
    [-4, 0, 1000],
  ])("at fps %i after %i still answers the grabs are %i ms apart", (fps, still, ms) => {
    expect(poll_interval(fps, still)).toBe(ms);
  });

  test("the region is the shapes and ahead grown by 40 px, clipped and rounded outward; under 2 px nothing", () => {
    expect(capture_region([{ x: 50.5, y: 40, w: 200, h: 100.2 }], null, 900, 700)).toEqual({ x: 10, y: 0, w: 281, h: 181 });
    expect(capture_region([{ x: 50, y: 40, w: 20, h: 20 }], { x: 500, y: 600, w: 300, h: 90 }, 900, 700)).toEqual({ x: 10, y: 0, w: 830, h: 700 });
    expect(capture_region([], null, 900, 700)).toBeNull();
    expect(capture_region([{ x: 880, y: 10, w: 40, h: 40 }], null, 900.5, 700)).toEqual({ x: 840, y: 0, w: 61, h: 90 });
    expect(capture_region([{ x: 1000, y: 10, w: 40, h: 40 }], null, 900, 700)).toBeNull();
    expect(capture_region([{ x: 10, y: 10, w: 0, h: 0 }], null, 900, 0.5)).toBeNull();
  });

  test("a frame's header: unsigned size, signed place, bit 0 of the flags; 20 bytes or less is no frame", () => {
    const f = read_glass_frame(frame(2, 1, () => [1, 2, 3, 4], [-30, 7], 3))!;
    expect({ ...f, pixels: [...f.pixels] }).toEqual({ width: 2, height: 1, x: -30, y: 7, bgra: true, pixels: [1, 2, 3, 4, 1, 2, 3, 4] });
    expect(read_glass_frame(new Uint8Array(20))).toBeNull();
    expect(read_glass_frame(frame(4, 4, () => [0, 0, 0, 255]).subarray(0, 40))).toBeNull();
  });

  test("black samples are counted on a 14 × 8 grid inside the picture; those outside are skipped", () => {
    // Left half black, right half white, picture at half the page's scale.
    const f = read_glass_frame(frame(50, 20, (x) => (x < 25 ? [0, 0, 0, 255] : [255, 255, 255, 255])))!;
    const captured = { x: 0, y: 0, w: 100, h: 40 };
    expect(black_share(f, captured, { x: 0, y: 0, w: 50, h: 40 })).toBe(1);
    expect(black_share(f, captured, { x: 0, y: 0, w: 100, h: 40 })).toBe(0.5);
    expect(black_share(f, captured, { x: -100, y: 0, w: 150, h: 40 })).toBe(1);
    expect(black_share(f, captured, { x: 200, y: 0, w: 50, h: 40 })).toBe(0);
  });

  test("concentric radii: the container's radius less the larger inset, at least 4; the own radius when that makes no sense", () => {
    expect(concentric_radii([22, 22, 22, 22], [[6, 10], [6, 200], [-1, 4], [30, 4]], [3, 3, 3, 3])).toEqual([12, 3, 3, 3]);
    expect(concentric_radii([20, 6, 20, 20], [[19, 0], [1, 1], [0, 0], [2, 3]], [9, 9, 9, 9])).toEqual([4, 9, 20, 17]);
  });
});
