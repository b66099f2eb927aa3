// The pages' sound player: the recorded interface sounds and a few sounds
// synthesised on the spot, through one audio context with a master gain.

export const SOUND_IDS = [
  "peek",
  "open",
  "close",
  "hover",
  "blip",
  "slap",
  "annoyed",
  "dizzy",
  "greet",
  "work",
  "finish",
  "error",
  "approval",
  "question",
  "approve",
  "gulp",
  "tick",
  "send",
  "love",
  "pop",
  "proud",
  "wink",
  "yawn",
  "attach",
  "think",
  "search",
  "rate",
  "sleep",
] as const;
export type SoundId = (typeof SOUND_IDS)[number];

// The sounds that still play while a Pomodoro focus runs or a full-screen
// program keeps the island quiet.
export const HUSH_EXEMPT: readonly string[] = ["approval", "question", "blip", "open", "close", "approve", "tick", "send", "pop"];

// Decoded as soon as the player loads: the launch greeting's sounds (its
// peek, its hello, the close as it folds). Every other sound is fetched and
// decoded on its first play, so that the decoded audio of sounds never played
// takes no memory.
export const EAGER_SOUNDS: readonly string[] = ["peek", "greet", "close"];
// A sound decoded on its first play still plays when it is ready this soon after.
const LATE_PLAY_MS = 250;
// A decoded sound not played for this long is let go, and decoded again (a few
// milliseconds) when next asked for: decoded audio takes four bytes a sample,
// and every sound a long day played would otherwise stay in memory.
export const DROP_AFTER_MS = 60_000;

export const MAX_VOLUME = 0.2;
export const DEFAULT_VOLUME = 0.12;
const IDLE_SUSPEND_MS = 1500;
const QUIET_SUSPEND_MS = 5000;

export interface SoundPlayerOptions {
  // Makes the audio context; null when the platform has none.
  createContext?: () => AudioContext | null;
  // Fetches one sound file's bytes.
  load?: (id: string) => Promise<ArrayBuffer>;
  // The sounds decoded when the player loads (EAGER_SOUNDS by default).
  eager?: readonly string[];
}

function platformContext(): AudioContext | null {
  const g = globalThis as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

// From the origin's root: the pages that play sounds do not all live in one folder.
async function fetchSound(id: string): Promise<ArrayBuffer> {
  const response = await fetch(`/sounds/${id}.wav`);
  if (!response.ok) throw new Error(`sound ${id}: ${response.status}`);
  return response.arrayBuffer();
}

// The recordings are plain 16-bit PCM WAV, read here: the web engine's own
// decoder starts a media pipeline per file and keeps its plugins' code and
// state in the page's process for good. Null for any other file (the engine's
// decoder then reads it) or when the context refuses the buffer.
export function readPcmWav(ctx: BaseAudioContext, bytes: ArrayBuffer): AudioBuffer | null {
  const view = new DataView(bytes);
  const end = bytes.byteLength;
  const tag = (at: number) => String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));
  if (end < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE") return null;
  let channels = 0;
  let rate = 0;
  let pcm16 = false;
  for (let at = 12; at + 8 <= end; ) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === "fmt " && size >= 16 && body + 16 <= end) {
      channels = view.getUint16(body + 2, true);
      rate = view.getUint32(body + 4, true);
      pcm16 = view.getUint16(body, true) === 1 && view.getUint16(body + 14, true) === 16;
    } else if (id === "data") {
      if (!pcm16 || channels < 1 || channels > 8) return null;
      const frames = Math.floor(Math.min(size, end - body) / (2 * channels));
      if (frames < 1) return null;
      let buffer: AudioBuffer;
      try {
        buffer = ctx.createBuffer(channels, frames, rate);
      } catch {
        return null;
      }
      const step = 2 * channels;
      for (let ch = 0; ch < channels; ch++) {
        const out = buffer.getChannelData(ch);
        for (let i = 0, p = body + 2 * ch; i < frames; i++, p += step) out[i] = view.getInt16(p, true) / 32768;
      }
      return buffer;
    }
    at = body + size + (size & 1);
  }
  return null;
}

interface Note {
  freq: number;
  at: number;
  peak: number;
  fall: number;
}

// Frequency ratio × gain of each partial.
type Partials = readonly [number, number][];
const BELL_PARTIALS: Partials = [
  [1, 1],
  [2, 0.22],
  [3, 0.07],
];

const BELL_BREAK: Note[] = [
  { freq: 783.99, at: 0, peak: 0.65, fall: 1.1 },
  { freq: 659.25, at: 0.22, peak: 0.6, fall: 1.1 },
  { freq: 523.25, at: 0.44, peak: 0.7, fall: 1.6 },
];
const BELL_RISING: Note[] = [
  { freq: 523.25, at: 0, peak: 0.55, fall: 0.8 },
  { freq: 659.25, at: 0.14, peak: 0.55, fall: 0.8 },
  { freq: 783.99, at: 0.28, peak: 0.6, fall: 0.9 },
  { freq: 1046.5, at: 0.42, peak: 0.65, fall: 1.4 },
];

const CLANG_PARTIALS: readonly [number, number, number][] = [
  [1, 1, 0.62],
  [2.32, 0.6, 0.38],
  [3.89, 0.34, 0.24],
  [5.41, 0.2, 0.15],
  [7.1, 0.12, 0.1],
];

export class SoundPlayer {
  enabled = true;
  volume = DEFAULT_VOLUME;
  hush: ((id: string) => boolean) | null = null;
  silent = false;
  ctx: AudioContext | null = null;
  master: GainNode | null = null;
  readonly buffers = new Map<string, AudioBuffer>();
  // Each sound fetched and decoded once; null for one that cannot be had.
  private readonly decoding = new Map<string, Promise<AudioBuffer | null>>();
  // When each decoded sound was decoded or last played (page clock, ms).
  private readonly lastUse = new Map<string, number>();
  private dropTimer: ReturnType<typeof setTimeout> | null = null;
  loading: Promise<void> | null = null;
  idleTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly createContext: () => AudioContext | null;
  private readonly load: (id: string) => Promise<ArrayBuffer>;
  private readonly eager: readonly string[];

  constructor(options: SoundPlayerOptions = {}) {
    this.createContext = options.createContext ?? platformContext;
    this.load = options.load ?? fetchSound;
    this.eager = options.eager ?? EAGER_SOUNDS;
  }

  preload(): Promise<void> {
    this.loading ??= this.loadAll();
    return this.loading;
  }

  private async loadAll(): Promise<void> {
    let ctx: AudioContext | null = null;
    try {
      ctx = this.createContext();
    } catch {
      ctx = null;
    }
    if (!ctx) return;
    try {
      const master = ctx.createGain();
      master.gain.value = this.volume;
      master.connect(ctx.destination);
      this.ctx = ctx;
      this.master = master;
    } catch {
      return;
    }
    // A running context costs the processor even in silence: one with nothing
    // to play yet (a page not shown, a greeting skipped) is suspended soon.
    if (this.idleTimer === null) this.suspendAfter(IDLE_SUSPEND_MS);
    await Promise.all(this.eager.map((id) => this.decode(id)));
  }

  private decode(id: string): Promise<AudioBuffer | null> {
    let pending = this.decoding.get(id);
    if (!pending) {
      const ctx = this.ctx!;
      pending = (async () => {
        try {
          const bytes = await this.load(id);
          const buffer = readPcmWav(ctx, bytes) ?? (await ctx.decodeAudioData(bytes));
          this.buffers.set(id, buffer);
          this.used(id);
          return buffer;
        } catch {
          // a sound that cannot be had simply does not play
          return null;
        }
      })();
      this.decoding.set(id, pending);
    }
    return pending;
  }

  private used(id: string): void {
    this.lastUse.set(id, performance.now());
    if (this.dropTimer === null) this.dropLater(DROP_AFTER_MS);
  }

  private dropLater(ms: number): void {
    this.dropTimer = setTimeout(() => {
      this.dropTimer = null;
      this.dropUnused();
    }, ms);
  }

  // Lets go of the decoded sounds not played for DROP_AFTER_MS, and looks
  // again when the next one is due.
  private dropUnused(): void {
    const now = performance.now();
    let next = Infinity;
    for (const [id, at] of this.lastUse) {
      const due = at + DROP_AFTER_MS;
      if (due <= now) {
        this.lastUse.delete(id);
        this.buffers.delete(id);
        this.decoding.delete(id);
      } else next = Math.min(next, due);
    }
    if (next !== Infinity) this.dropLater(next - now);
  }

  private cancelIdle(): void {
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    this.idleTimer = null;
  }

  private suspendAfter(ms: number): void {
    this.idleTimer = setTimeout(() => {
      this.idleTimer = null;
      this.ctx?.suspend().catch(() => {});
    }, ms);
  }

  // Wakes the context ahead of a sound likely to come; it is suspended again
  // if none does.
  resume(): void {
    if (!this.ctx) return;
    this.cancelIdle();
    this.ctx.resume().catch(() => {});
    this.quietSoon();
  }

  idle(): void {
    if (this.ctx?.state === "running" && this.idleTimer === null) this.suspendAfter(IDLE_SUSPEND_MS);
  }

  quietSoon(): void {
    this.cancelIdle();
    this.suspendAfter(QUIET_SUSPEND_MS);
  }

  setVolume(v: number): void {
    if (!Number.isFinite(v)) return;
    this.volume = Math.min(MAX_VOLUME, Math.max(0, v));
    if (this.master) this.master.gain.value = this.volume;
  }

  setEnabled(on: boolean): void {
    this.enabled = on;
  }

  private muted(name: string | null): boolean {
    return !this.enabled || this.silent || (name !== null && !!this.hush?.(name));
  }

  play(id: string, force = false): void {
    if (!this.enabled || this.silent) return;
    if (!force && this.hush?.(id)) return;
    const { ctx, master } = this;
    if (!ctx || !master) return;
    const buffer = this.buffers.get(id);
    if (buffer) {
      this.used(id);
      this.start(ctx, master, buffer);
      return;
    }
    if (!(SOUND_IDS as readonly string[]).includes(id)) return;
    const asked = performance.now();
    void this.decode(id).then((decoded) => {
      if (!decoded || performance.now() - asked > LATE_PLAY_MS) return;
      if (!this.enabled || this.silent || (!force && this.hush?.(id))) return;
      this.start(ctx, master, decoded, asked);
    });
  }

  // A suspended context is woken first and the sound started once it runs: a
  // sound started on a suspended context waits there and comes out whenever the
  // context next runs. A wake refused, or later than LATE_PLAY_MS after the
  // play was asked for, is no sound.
  private start(ctx: AudioContext, master: GainNode, buffer: AudioBuffer, asked = performance.now()): void {
    this.cancelIdle();
    this.quietSoon();
    if (ctx.state === "running") {
      this.begin(ctx, master, buffer);
      return;
    }
    ctx.resume().then(
      () => {
        if (performance.now() - asked <= LATE_PLAY_MS && ctx.state === "running") this.begin(ctx, master, buffer);
      },
      () => {},
    );
  }

  private begin(ctx: AudioContext, master: GainNode, buffer: AudioBuffer): void {
    try {
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(master);
      source.start();
    } catch {
      // a failed play is silent
    }
  }

  // Common start of the synthesised sounds: the context awake, the time to start at.
  private async wake(hushName: string | null, lead: number): Promise<number | null> {
    if (this.muted(hushName)) return null;
    const { ctx, master } = this;
    if (!ctx || !master) return null;
    this.cancelIdle();
    if (ctx.state !== "running") {
      const asked = performance.now();
      try {
        await ctx.resume();
      } catch {
        return null;
      }
      if (performance.now() - asked > LATE_PLAY_MS) return null;
    }
    this.quietSoon();
    return ctx.currentTime + lead;
  }

  // One note: a gain envelope into `into`, fed by a sine per partial; its fall
  // ends `fall` seconds after the note starts.
  private note(into: AudioNode, start: number, n: Note, rise: number, partials: Partials, stopAfter?: number): void {
    const ctx = this.ctx!;
    const t0 = start + n.at;
    const env = ctx.createGain();
    env.gain.setValueAtTime(0, t0);
    env.gain.linearRampToValueAtTime(n.peak, t0 + rise);
    env.gain.exponentialRampToValueAtTime(0.0001, t0 + n.fall);
    env.connect(into);
    const stop = t0 + (stopAfter ?? n.fall + 0.05);
    for (const [ratio, level] of partials) {
      const osc = ctx.createOscillator();
      osc.type = "sine";
      osc.frequency.value = n.freq * ratio;
      const g = ctx.createGain();
      g.gain.value = level;
      osc.connect(g);
      g.connect(env);
      osc.start(t0);
      osc.stop(stop);
    }
  }

  private async notes(hushName: string | null, lead: number, notes: Note[], rise: number, partials: Partials, stopAfter?: number) {
    try {
      const start = await this.wake(hushName, lead);
      if (start === null) return;
      for (const n of notes) this.note(this.master!, start, n, rise, partials, stopAfter);
    } catch {
      // synthesis failures are silent
    }
  }

  chime(): Promise<void> {
    const notes = [
      { freq: 987.77, at: 0, peak: 0.7, fall: 0.55 },
      { freq: 1318.51, at: 0.12, peak: 0.6, fall: 0.55 },
    ];
    return this.notes("chime", 0.02, notes, 0.008, [[1, 1], [2, 0.18], [3, 0.05]]);
  }

  bell(kind: string): Promise<void> {
    return this.notes(null, 0.02, kind === "break" ? BELL_BREAK : BELL_RISING, 0.01, BELL_PARTIALS);
  }

  fanfare(): Promise<void> {
    const notes = [
      { freq: 659.25, at: 0, peak: 0.5, fall: 0.35 },
      { freq: 783.99, at: 0.1, peak: 0.55, fall: 0.35 },
      { freq: 1046.5, at: 0.2, peak: 0.7, fall: 1.2 },
      { freq: 1318.51, at: 0.2, peak: 0.25, fall: 1 },
    ];
    return this.notes("fanfare", 0.02, notes, 0.01, [[1, 1], [2, 0.25], [3, 0.08]]);
  }

  sparkle(): Promise<void> {
    const freqs = [1567.98, 1975.53, 2349.32, 2637.02, 3135.96, 3951.07];
    const notes = freqs.map((freq, i) => ({ freq, at: i * 0.045, peak: 0.22 - 0.02 * i, fall: 0.38 }));
    return this.notes("sparkle", 0.01, notes, 0.004, [[1, 1]], 0.4);
  }

  async clang(strength = 1, pitch = 1): Promise<void> {
    try {
      const start = await this.wake(null, 0.005);
      if (start === null) return;
      const ctx = this.ctx!;
      const a = Math.min(1.6, Math.max(0.5, strength));
      const decayFactor = 0.9 + 0.5 * (a - 1);
      const bus = ctx.createGain();
      bus.gain.value = 1.1 * a;
      bus.connect(this.master!);
      const base = 640 * pitch * (a > 1.2 ? 0.94 : 1);
      for (const [ratio, level, decay] of CLANG_PARTIALS) {
        const fall = decay * decayFactor;
        const osc = ctx.createOscillator();
        osc.type = "sine";
        osc.frequency.value = base * ratio;
        const env = ctx.createGain();
        env.gain.setValueAtTime(0, start);
        env.gain.linearRampToValueAtTime(0.32 * level, start + 0.003);
        env.gain.exponentialRampToValueAtTime(0.0001, start + 0.003 + fall);
        osc.connect(env);
        env.connect(bus);
        osc.start(start);
        osc.stop(start + 0.003 + fall + 0.02);
      }
      // The strike: 40 ms of decaying noise through a band-pass.
      const length = Math.max(1, Math.round(0.04 * ctx.sampleRate));
      const noise = ctx.createBuffer(1, length, ctx.sampleRate);
      const data = noise.getChannelData(0);
      for (let n = 0; n < length; n++) data[n] = (Math.random() * 2 - 1) * Math.exp(-n / (0.008 * ctx.sampleRate));
      const strike = ctx.createBufferSource();
      strike.buffer = noise;
      const band = ctx.createBiquadFilter();
      band.type = "bandpass";
      band.frequency.value = 1100 * pitch;
      band.Q.value = 1.4;
      const strikeGain = ctx.createGain();
      strikeGain.gain.value = 0.55;
      strike.connect(band);
      band.connect(strikeGain);
      strikeGain.connect(bus);
      strike.start(start);
    } catch {
      // synthesis failures are silent
    }
  }
}
