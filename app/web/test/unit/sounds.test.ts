// The committed interface sounds: one file per sound id, in the one format
// the pages decode, with the lengths the player expects, and each one heard.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { SOUND_IDS } from "../../src/engine/sound";

const DIR = resolve(__dirname, "../../public/sounds");

const RATE = 48000;

function header(path: string) {
  const b = readFileSync(path);
  return {
    riff: b.toString("ascii", 0, 4) + b.toString("ascii", 8, 12),
    format: b.readUInt16LE(20),
    channels: b.readUInt16LE(22),
    rate: b.readUInt32LE(24),
    bits: b.readUInt16LE(34),
    data: b.toString("ascii", 36, 40),
    seconds: b.readUInt32LE(40) / (RATE * 4),
    size: b.length,
  };
}

describe("interface sounds", () => {
  test("exactly the 28 sounds, as 16-bit PCM stereo at 48 kHz", () => {
    expect(readdirSync(DIR).sort()).toEqual(SOUND_IDS.map((id) => `${id}.wav`).sort());
    for (const id of SOUND_IDS) {
      expect(header(join(DIR, `${id}.wav`)), id).toMatchObject({ riff: "RIFFWAVE", format: 1, channels: 2, rate: 48000, bits: 16, data: "data" });
    }
  });

  test("from 0.07 s (tick) to 1.16 s (finish), 3,117,392 bytes together", () => {
    const lengths = SOUND_IDS.map((id) => [id, header(join(DIR, `${id}.wav`)).seconds] as const).sort((a, b) => a[1] - b[1]);
    expect(lengths[0]).toEqual(["tick", expect.closeTo(0.07, 6)]);
    expect(lengths.at(-1)).toEqual(["finish", expect.closeTo(1.16, 6)]);
    expect(SOUND_IDS.reduce((sum, id) => sum + statSync(join(DIR, `${id}.wav`)).size, 0)).toBe(3_117_392);
  });
});

// The two channels summed to one, in -1..1.
function samples(path: string): Float64Array {
  const b = readFileSync(path);
  const n = b.readUInt32LE(40) / 4;
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) out[i] = (b.readInt16LE(44 + 4 * i) + b.readInt16LE(46 + 4 * i)) / 65536;
  return out;
}

// A second-order Butterworth high-pass at 40 Hz: what is left is what a
// speaker plays, without any constant offset or its slow fades.
function highPass(x: Float64Array, cutoff = 40): Float64Array {
  const w = (2 * Math.PI * cutoff) / RATE;
  const cos = Math.cos(w);
  const alpha = Math.sin(w) / Math.SQRT2;
  const [b0, b1, b2] = [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2].map((v) => v / (1 + alpha));
  const [a1, a2] = [(-2 * cos) / (1 + alpha), (1 - alpha) / (1 + alpha)];
  const y = new Float64Array(x.length);
  let [x1, x2, y1, y2] = [0, 0, 0, 0];
  for (let i = 0; i < x.length; i++) {
    y[i] = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    [x2, x1, y2, y1] = [x1, x[i], y1, y[i]];
  }
  return y;
}

// The power spectrum of the signal zero-padded to a power of two, with the
// frequency of each bin.
function spectrum(x: Float64Array): { hz: number; power: number }[] {
  let n = 1;
  while (n < x.length) n <<= 1;
  const re = new Float64Array(n);
  const im = new Float64Array(n);
  re.set(x);
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const step = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const [wr, wi] = [Math.cos(step * k), Math.sin(step * k)];
        const [p, q] = [i + k, i + k + len / 2];
        const vr = re[q] * wr - im[q] * wi;
        const vi = re[q] * wi + im[q] * wr;
        [re[q], im[q]] = [re[p] - vr, im[p] - vi];
        [re[p], im[p]] = [re[p] + vr, im[p] + vi];
      }
    }
  }
  return Array.from({ length: n / 2 }, (_, k) => ({ hz: (k * RATE) / n, power: re[k] ** 2 + im[k] ** 2 }));
}

// Where a sound's energy lies, by what it is: clicks are bright, thumps,
// grumbles and sighs are low, tones and chimes sit in between.
const BANDS = { click: [1000, 12000], low: [50, 700], tone: [200, 4000] } as const;
const KIND: Partial<Record<string, keyof typeof BANDS>> = {
  tick: "click",
  attach: "click",
  work: "click",
  slap: "low",
  gulp: "low",
  annoyed: "low",
  sleep: "low",
  yawn: "low",
};

describe("what the interface sounds sound like", () => {
  test.each(SOUND_IDS.map((id) => [id]))("%s is heard, neither faint nor clipped, and sounds where its kind does", (id) => {
    const x = highPass(samples(join(DIR, `${id}.wav`)));
    const rms = Math.sqrt(x.reduce((sum, v) => sum + v * v, 0) / x.length);
    const peak = x.reduce((most, v) => Math.max(most, Math.abs(v)), 0);
    expect(rms, "RMS").toBeGreaterThan(0.03);
    expect(rms, "RMS").toBeLessThan(0.4);
    expect(peak, "peak").toBeGreaterThan(0.25);
    expect(peak, "peak").toBeLessThan(0.99);
    const [lo, hi] = BANDS[KIND[id] ?? "tone"];
    const bins = spectrum(x);
    const total = bins.reduce((sum, b) => sum + b.power, 0);
    const inBand = bins.filter((b) => b.hz >= lo && b.hz <= hi).reduce((sum, b) => sum + b.power, 0);
    expect(inBand / total, `share of the energy within ${lo}-${hi} Hz`).toBeGreaterThan(0.8);
  });
});
