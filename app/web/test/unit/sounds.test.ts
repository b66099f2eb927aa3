// The committed interface sounds: one file per sound id, in the one format
// the pages decode, with the lengths the player expects.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { SOUND_IDS } from "../../src/engine/sound";

const DIR = resolve(__dirname, "../../public/sounds");

function header(path: string) {
  const b = readFileSync(path);
  return {
    riff: b.toString("ascii", 0, 4) + b.toString("ascii", 8, 12),
    format: b.readUInt16LE(20),
    channels: b.readUInt16LE(22),
    rate: b.readUInt32LE(24),
    bits: b.readUInt16LE(34),
    data: b.toString("ascii", 36, 40),
    seconds: b.readUInt32LE(40) / (48000 * 4),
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
