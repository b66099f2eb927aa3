import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { DROP_AFTER_MS, EAGER_SOUNDS, HUSH_EXEMPT, SOUND_IDS, SoundPlayer, readPcmWav } from "./sound";

// A recording stand-in for the audio context: what was started, at which
// frequencies, and the context's state changes.
class FakeParam {
  value = 1;
  events: [string, number, number][] = [];
  setValueAtTime(v: number, t: number) {
    this.events.push(["set", v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.events.push(["linear", v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(["exp", v, t]);
  }
}

class FakeNode {
  outputs: FakeNode[] = [];
  connect(n: FakeNode) {
    this.outputs.push(n);
    return n;
  }
}

class FakeContext {
  state: "running" | "suspended" = "running";
  currentTime = 10;
  sampleRate = 48000;
  destination = new FakeNode();
  started: { buffer?: unknown; freq?: number; at?: number; stop?: number }[] = [];
  gains: FakeNode[] = [];
  suspends = 0;
  createGain() {
    const n = Object.assign(new FakeNode(), { gain: new FakeParam() });
    this.gains.push(n);
    return n;
  }
  createBufferSource() {
    const ctx = this;
    const n = Object.assign(new FakeNode(), {
      buffer: null as unknown,
      start(at?: number) {
        ctx.started.push({ buffer: n.buffer, at });
      },
    });
    return n;
  }
  createOscillator() {
    const ctx = this;
    const rec: { freq?: number; at?: number; stop?: number } = {};
    return Object.assign(new FakeNode(), {
      type: "sine",
      frequency: new FakeParam(),
      start(at: number) {
        rec.freq = this.frequency.value;
        rec.at = at;
        ctx.started.push(rec);
      },
      stop(at: number) {
        rec.stop = at;
      },
    });
  }
  createBiquadFilter() {
    return Object.assign(new FakeNode(), { type: "", frequency: new FakeParam(), Q: new FakeParam() });
  }
  createBuffer(_channels: number, length: number) {
    const data = new Float32Array(length);
    return { getChannelData: () => data };
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    if (bytes.byteLength === 0) throw new Error("bad file");
    return { id: new TextDecoder().decode(bytes) };
  }
  // Set to make resume refuse, or to hold it until released.
  refuseResume = false;
  holdResume: Promise<void> | null = null;
  resumes = 0;
  async resume() {
    this.resumes++;
    if (this.holdResume) await this.holdResume;
    if (this.refuseResume) throw new Error("InvalidStateError");
    this.state = "running";
  }
  async suspend() {
    this.suspends++;
    this.state = "suspended";
  }
}

let ctx: FakeContext;

async function player(options: { broken?: string[] } = {}): Promise<SoundPlayer> {
  const p = new SoundPlayer({
    createContext: () => ctx as unknown as AudioContext,
    load: async (id) => (options.broken?.includes(id) ? new ArrayBuffer(0) : new TextEncoder().encode(id).buffer),
    eager: SOUND_IDS,
  });
  await p.preload();
  return p;
}

const playedIds = () => ctx.started.filter((s) => s.buffer).map((s) => (s.buffer as { id: string }).id);

beforeEach(() => {
  ctx = new FakeContext();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("volume and muting", () => {
  test.each([
    [0.5, 0.2],
    [-1, 0],
    [0.1, 0.1],
    [0.2, 0.2],
  ])("setVolume(%s) sets %s on the master gain", async (v, applied) => {
    const p = await player();
    p.setVolume(v);
    expect(p.volume).toBe(applied);
    expect((p.master as unknown as { gain: FakeParam }).gain.value).toBe(applied);
  });

  test("the master starts at the player's volume", async () => {
    const p = await player();
    expect((p.master as unknown as { gain: FakeParam }).gain.value).toBe(0.12);
  });

  test("with silent set even a forced play is quiet; disabled is quiet too", async () => {
    const p = await player();
    p.silent = true;
    p.play("love", true);
    p.silent = false;
    p.setEnabled(false);
    p.play("love", true);
    await p.chime();
    expect(ctx.started).toEqual([]);
  });

  test("while hushed the exempt sounds play, others only when forced", async () => {
    const p = await player();
    p.hush = (id) => !HUSH_EXEMPT.includes(id);
    p.play("approval");
    p.play("work");
    p.play("love", true);
    expect(playedIds()).toEqual(["approval", "love"]);
  });

  test("bell and clang ignore hush; chime, fanfare and sparkle ask it by their own names", async () => {
    const p = await player();
    const asked: string[] = [];
    p.hush = (id) => (asked.push(id), true);
    await p.bell("break");
    await p.clang();
    const synthesised = ctx.started.length;
    await p.chime();
    await p.fanfare();
    await p.sparkle();
    expect(synthesised).toBeGreaterThan(0);
    expect(ctx.started.length).toBe(synthesised);
    expect(asked).toEqual(["chime", "fanfare", "sparkle"]);
  });
});

describe("loading", () => {
  test("preload decodes the greeting's sounds; any other is fetched on its first play, once, and plays then", async () => {
    const asked: string[] = [];
    const p = new SoundPlayer({
      createContext: () => ctx as unknown as AudioContext,
      load: async (id) => (asked.push(id), id === "yawn" ? new ArrayBuffer(0) : new TextEncoder().encode(id).buffer),
    });
    await p.preload();
    expect(p.preload()).toBe(p.loading);
    expect(asked.sort()).toEqual([...EAGER_SOUNDS].sort());
    expect([...p.buffers.keys()].sort()).toEqual([...EAGER_SOUNDS].sort());
    p.play("greet");
    expect(playedIds()).toEqual(["greet"]);
    // The first play waits for its decoding; the second finds it decoded.
    p.play("tick");
    p.play("tick");
    await vi.waitFor(() => expect(playedIds()).toEqual(["greet", "tick", "tick"]));
    p.play("tick");
    expect(playedIds()).toEqual(["greet", "tick", "tick", "tick"]);
    // A broken file is asked for once and never plays; a name that is no sound is not fetched.
    p.play("yawn");
    p.play("chime");
    await new Promise((r) => setTimeout(r, 0));
    p.play("yawn");
    await new Promise((r) => setTimeout(r, 0));
    expect(asked.filter((id) => id === "tick" || id === "yawn")).toEqual(["tick", "yawn"]);
    expect(asked).not.toContain("chime");
    expect(playedIds()).toEqual(["greet", "tick", "tick", "tick"]);
  });

  test("a sound whose decoding comes too late, or once sound was switched off, stays silent", async () => {
    vi.useFakeTimers();
    let release: (() => void) | null = null;
    const p = new SoundPlayer({
      createContext: () => ctx as unknown as AudioContext,
      load: async (id) => {
        if (id === "pop") await new Promise<void>((r) => (release = r));
        return new TextEncoder().encode(id).buffer;
      },
    });
    await p.preload();
    p.play("pop");
    await vi.advanceTimersByTimeAsync(400);
    release!();
    await vi.advanceTimersByTimeAsync(0);
    p.play("tick");
    p.setEnabled(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(playedIds()).toEqual([]);
  });

  test("the files are fetched from the program's /sounds/ folder, whatever the page's own path", async () => {
    const asked: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      asked.push(url);
      return new Response(new TextEncoder().encode(url));
    });
    try {
      const p = new SoundPlayer({ createContext: () => ctx as unknown as AudioContext });
      await p.preload();
      p.play("tick");
      await vi.waitFor(() => expect(asked).toContain("/sounds/tick.wav"));
    } finally {
      vi.unstubAllGlobals();
    }
    expect(asked.sort()).toEqual([...EAGER_SOUNDS, "tick"].map((id) => `/sounds/${id}.wav`).sort());
  });

  test("a sound asked for before preloading is dropped", () => {
    const p = new SoundPlayer({ createContext: () => ctx as unknown as AudioContext, load: async () => new ArrayBuffer(1) });
    p.play("tick");
    expect(ctx.started).toEqual([]);
  });

  test.each([
    ["no audio context", () => null],
    ["a context that cannot be made", () => {
      throw new Error("NotSupported");
    }],
  ])("%s: everything runs without sound and without errors", async (_, createContext) => {
    const p = new SoundPlayer({ createContext, load: async () => new ArrayBuffer(1) });
    await p.preload();
    p.play("tick", true);
    p.setVolume(0.1);
    p.resume();
    p.idle();
    await p.chime();
    await p.bell("focus");
    await p.clang(2, 1);
    expect(p.ctx).toBeNull();
  });
});

// A WAV file: the RIFF header, then the given chunks ([id, bytes]) in order.
function wav(chunks: [string, number[] | Uint8Array][]): ArrayBuffer {
  const parts = chunks.map(([id, body]) => {
    const b = body instanceof Uint8Array ? body : new Uint8Array(body);
    const out = new Uint8Array(8 + b.length + (b.length & 1));
    out.set([...id].map((ch) => ch.charCodeAt(0)));
    new DataView(out.buffer).setUint32(4, b.length, true);
    out.set(b, 8);
    return out;
  });
  const size = parts.reduce((n, p) => n + p.length, 4);
  const file = new Uint8Array(8 + size);
  file.set([..."RIFF"].map((ch) => ch.charCodeAt(0)));
  new DataView(file.buffer).setUint32(4, size, true);
  file.set([..."WAVE"].map((ch) => ch.charCodeAt(0)), 8);
  let at = 12;
  for (const p of parts) {
    file.set(p, at);
    at += p.length;
  }
  return file.buffer;
}
function fmt(format: number, channels: number, rate: number, bits: number): number[] {
  const b = new DataView(new ArrayBuffer(16));
  b.setUint16(0, format, true);
  b.setUint16(2, channels, true);
  b.setUint32(4, rate, true);
  b.setUint32(8, (rate * channels * bits) / 8, true);
  b.setUint16(12, (channels * bits) / 8, true);
  b.setUint16(14, bits, true);
  return [...new Uint8Array(b.buffer)];
}
function samples(values: number[]): Uint8Array {
  const b = new DataView(new ArrayBuffer(values.length * 2));
  values.forEach((v, i) => b.setInt16(i * 2, v, true));
  return new Uint8Array(b.buffer);
}
// A context whose buffers keep their channels apart.
const bufferMaker = (refuse = false) => ({
  createBuffer(channels: number, length: number, sampleRate: number) {
    if (refuse) throw new Error("NotSupportedError");
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return { numberOfChannels: channels, length, sampleRate, getChannelData: (ch: number) => data[ch] };
  },
});
const channels = (b: AudioBuffer | null) => (b ? Array.from({ length: b.numberOfChannels }, (_, ch) => [...b.getChannelData(ch)]) : null);

describe("reading the recordings", () => {
  test.each<[string, ArrayBuffer, number[][] | null, number?]>([
    ["16-bit stereo: the channels apart, scaled to ±1", wav([["fmt ", fmt(1, 2, 48000, 16)], ["data", samples([0, 16384, -32768, 32767, -16384, 8192])]]), [[0, -1, -0.5], [0.5, 32767 / 32768, 0.25]], 48000],
    ["mono at another rate, past a chunk of odd length before the data", wav([["fmt ", fmt(1, 1, 22050, 16)], ["LIST", [1, 2, 3]], ["data", samples([1, -1])]]), [[1 / 32768, -1 / 32768]], 22050],
    ["a data chunk cut short: the whole frames there are", (() => {
      const full = new Uint8Array(wav([["fmt ", fmt(1, 2, 48000, 16)], ["data", samples([100, 200, 300, 400])]]));
      return full.slice(0, full.length - 3).buffer;
    })(), [[100 / 32768], [200 / 32768]]],
    ["floating-point samples", wav([["fmt ", fmt(3, 2, 48000, 32)], ["data", [0, 0, 0, 0, 0, 0, 0, 0]]]), null],
    ["8-bit samples", wav([["fmt ", fmt(1, 1, 8000, 8)], ["data", [1, 2]]]), null],
    ["data before any format", wav([["data", samples([1, 2])], ["fmt ", fmt(1, 1, 8000, 16)]]), null],
    ["no data", wav([["fmt ", fmt(1, 2, 48000, 16)]]), null],
    ["not a WAV file", new TextEncoder().encode("ID3\x03 an mp3 file").buffer, null],
    ["nothing", new ArrayBuffer(0), null],
  ])("%s", (_, bytes, expected, rate) => {
    const b = readPcmWav(bufferMaker() as unknown as BaseAudioContext, bytes);
    const got = channels(b);
    if (expected === null) return expect(got).toBeNull();
    expect(got!.map((ch) => ch.map((v) => Math.round(v * 1e6) / 1e6))).toEqual(expected.map((ch) => ch.map((v) => Math.round(v * 1e6) / 1e6)));
    if (rate) expect(b!.sampleRate).toBe(rate);
  });

  test("every shipped recording is read by the player's own reader", () => {
    for (const id of SOUND_IDS) {
      const file = readFileSync(join(__dirname, "../../public/sounds", `${id}.wav`));
      const b = readPcmWav(bufferMaker() as unknown as BaseAudioContext, file.buffer.slice(file.byteOffset, file.byteOffset + file.byteLength));
      expect(b && [b.numberOfChannels, b.sampleRate, b.length > 1000], id).toEqual([2, 48000, true]);
    }
  });

  test("a buffer the context refuses is no sound, not an error", () => {
    const bytes = wav([["fmt ", fmt(1, 2, 1, 16)], ["data", samples([1, 2])]]);
    expect(readPcmWav(bufferMaker(true) as unknown as BaseAudioContext, bytes)).toBeNull();
  });

  test("the player reads WAV files itself and leaves other files to the engine's decoder", async () => {
    const decoded: number[] = [];
    const made = bufferMaker();
    Object.assign(ctx, { createBuffer: made.createBuffer });
    const decodeAudioData = ctx.decodeAudioData.bind(ctx);
    ctx.decodeAudioData = async (bytes: ArrayBuffer) => (decoded.push(bytes.byteLength), decodeAudioData(bytes));
    const p = new SoundPlayer({
      createContext: () => ctx as unknown as AudioContext,
      load: async (id) => (id === "greet" ? wav([["fmt ", fmt(1, 2, 48000, 16)], ["data", samples([16384, -16384])]]) : new TextEncoder().encode(id).buffer),
      eager: ["greet", "peek"],
    });
    await p.preload();
    expect(channels(p.buffers.get("greet")!)).toEqual([[0.5], [-0.5]]);
    expect(decoded).toEqual(["peek".length]);
  });
});

describe("decoded sounds let go", () => {
  test("a sound not played for a while is let go and decoded again on its next play, which it still makes", async () => {
    vi.useFakeTimers();
    const asked: string[] = [];
    const p = new SoundPlayer({
      createContext: () => ctx as unknown as AudioContext,
      load: async (id) => (asked.push(id), new TextEncoder().encode(id).buffer),
      eager: ["greet", "close"],
    });
    await p.preload();
    await vi.advanceTimersByTimeAsync(DROP_AFTER_MS / 2);
    p.play("greet");
    // close was decoded at the start and never played; greet was played since.
    await vi.advanceTimersByTimeAsync(DROP_AFTER_MS / 2);
    expect([...p.buffers.keys()]).toEqual(["greet"]);
    await vi.advanceTimersByTimeAsync(DROP_AFTER_MS / 2 - 1);
    expect([...p.buffers.keys()]).toEqual(["greet"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.buffers.size).toBe(0);
    p.play("close");
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual(["greet", "close", "close"]);
    expect(playedIds()).toEqual(["greet", "close"]);
    expect([...p.buffers.keys()]).toEqual(["close"]);
    // With nothing decoded no timer is left running.
    await vi.advanceTimersByTimeAsync(DROP_AFTER_MS);
    expect(p.buffers.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("idle suspension", () => {
  test("a play suspends the context 5 s later, and idle after 1.5 s", async () => {
    const p = await player();
    vi.useFakeTimers();
    p.play("tick");
    vi.advanceTimersByTime(4999);
    expect(ctx.suspends).toBe(0);
    vi.advanceTimersByTime(1);
    expect(ctx.suspends).toBe(1);
    await Promise.resolve();
    p.idle();
    expect(p.idleTimer).toBeNull();
    ctx.state = "running";
    p.idle();
    p.idle();
    vi.advanceTimersByTime(1500);
    expect(ctx.suspends).toBe(2);
  });

  test("resume puts off a pending suspension to the quiet while", async () => {
    const p = await player();
    vi.useFakeTimers();
    p.idle();
    p.resume();
    vi.advanceTimersByTime(4999);
    expect(ctx.suspends).toBe(0);
    vi.advanceTimersByTime(1);
    expect(ctx.suspends).toBe(1);
  });

  test("a play on a suspended context resumes it", async () => {
    const p = await player();
    ctx.state = "suspended";
    p.play("pop");
    await Promise.resolve();
    expect([ctx.state, playedIds()]).toEqual(["running", ["pop"]]);
  });

  test("a new context with nothing to play is suspended after 1.5 s; a play before then keeps it", async () => {
    vi.useFakeTimers();
    const quiet = await player();
    await vi.advanceTimersByTimeAsync(1499);
    expect(ctx.suspends).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.suspends).toBe(1);
    expect(quiet.idleTimer).toBeNull();

    ctx = new FakeContext();
    const playing = await player();
    playing.play("greet");
    await vi.advanceTimersByTimeAsync(4999);
    expect(ctx.suspends).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.suspends).toBe(1);
  });

  test("a wake with nothing played is suspended again once quiet", async () => {
    const p = await player();
    vi.useFakeTimers();
    ctx.state = "suspended";
    p.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.state).toBe("running");
    await vi.advanceTimersByTimeAsync(5000);
    expect(ctx.state).toBe("suspended");
  });

  test("on a suspended context the sound starts only once the context runs", async () => {
    const p = await player();
    ctx.state = "suspended";
    let release!: () => void;
    ctx.holdResume = new Promise((r) => (release = r));
    p.play("peek");
    await Promise.resolve();
    expect(playedIds()).toEqual([]);
    release();
    await vi.waitFor(() => expect(playedIds()).toEqual(["peek"]));
    expect(ctx.state).toBe("running");
  });

  test("a refused or late wake is no sound and no error, and the next play still plays", async () => {
    const p = await player();
    const errors: unknown[] = [];
    const onError = (e: unknown) => errors.push(e);
    process.on("unhandledRejection", onError);
    try {
      ctx.state = "suspended";
      ctx.refuseResume = true;
      p.play("pop");
      await p.chime();
      await new Promise((r) => setTimeout(r, 0));
      expect(ctx.started).toEqual([]);

      // A wake that settles after the late-play limit: the sound would come out of time.
      ctx.refuseResume = false;
      let release!: () => void;
      ctx.holdResume = new Promise((r) => (release = r));
      const now = vi.spyOn(performance, "now");
      const t0 = performance.now();
      now.mockReturnValue(t0);
      p.play("tick");
      const chime = p.chime();
      now.mockReturnValue(t0 + 251);
      release();
      await chime;
      await new Promise((r) => setTimeout(r, 0));
      now.mockRestore();
      expect(ctx.started).toEqual([]);

      ctx.holdResume = null;
      p.play("love");
      await vi.waitFor(() => expect(playedIds()).toEqual(["love"]));
      expect(errors).toEqual([]);
    } finally {
      process.off("unhandledRejection", onError);
    }
  });
});

describe("synthesised sounds", () => {
  test("the chime: two notes with three partials each, stopping 0.6 s after each note", async () => {
    const p = await player();
    await p.chime();
    const start = ctx.currentTime + 0.02;
    const notes = ctx.started.map((s) => ({ freq: s.freq!, at: s.at! - start, length: s.stop! - s.at! }));
    expect(notes.map((n) => n.freq)).toEqual([987.77, 1975.54, 2963.31, 1318.51, 2637.02, 3955.53].map((f) => expect.closeTo(f, 2)));
    expect(notes.map((n) => n.at)).toEqual([0, 0, 0, 0.12, 0.12, 0.12].map((t) => expect.closeTo(t, 9)));
    expect(notes.map((n) => n.length)).toEqual(Array(6).fill(expect.closeTo(0.6, 9)));
  });

  test("a strong clang is clamped to 1.6, drops its pitch and adds the strike", async () => {
    const p = await player();
    await p.clang(3, 1);
    const tones = ctx.started.filter((s) => s.freq !== undefined);
    expect(tones.map((s) => Math.round(s.freq!))).toEqual([602, 1396, 2340, 3255, 4271]);
    expect(ctx.started.filter((s) => s.freq === undefined)).toHaveLength(1);
    expect(ctx.gains.some((g) => (g as unknown as { gain: FakeParam }).gain.value === 1.1 * 1.6)).toBe(true);
  });
});
