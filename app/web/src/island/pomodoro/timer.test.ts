process.env.TZ = "America/Sao_Paulo";
import { describe, expect, it } from "vitest";
import { type Entry, type Pref } from "./rules";
import { PomodoroTimer, STORE_KEY, type TimerHost } from "./timer";
import { voicePause, voiceResume, voiceSkip, voiceStart, voiceStop } from "./voice";

const MIN = 60_000;
// 10:00 in São Paulo
const T0 = Date.UTC(2026, 11, 26, 13);

// A host on a fake clock: timers fire only when the test moves the time.
function fakeHost(options: { stored?: string; history?: unknown; pref?: Pref } = {}) {
  const timers: { at: number; fn: () => void; id: number }[] = [];
  let nextId = 1;
  const h = {
    time: T0,
    pref: options.pref ?? { focus: 25, short: 5, long: 15, every: 4 },
    store: new Map<string, string>(options.stored ? [[STORE_KEY, options.stored]] : []),
    saved: [] as Entry[][],
    trays: [] as string[],
    ends: [] as [string, boolean][],
    breaks: 0,
    activity: 0,
    delays: [] as number[],
    history: options.history ?? [],
    // Moves the clock, firing what falls due on the way.
    run(ms: number) {
      const end = h.time + ms;
      for (let guard = 0; guard < 1000; guard++) {
        timers.sort((a, b) => a.at - b.at);
        if (!timers.length || timers[0].at > end) break;
        const t = timers.shift()!;
        h.time = Math.max(h.time, t.at);
        t.fn();
      }
      h.time = end;
    },
  };
  const host: TimerHost = {
    now: () => h.time,
    pref: () => h.pref,
    setTimer: (fn, ms) => {
      h.delays.push(ms);
      const id = nextId++;
      timers.push({ at: h.time + ms, fn, id });
      return id;
    },
    clearTimer: (id) => {
      const i = timers.findIndex((t) => t.id === id);
      if (i >= 0) timers.splice(i, 1);
    },
    readStore: () => h.store.get(STORE_KEY) ?? null,
    writeStore: (text) => void h.store.set(STORE_KEY, text),
    loadHistory: async () => h.history,
    saveHistory: async (list) => void h.saved.push(structuredClone(list)),
    tray: (s) => void h.trays.push(s),
    changed: () => {},
    activity: () => void h.activity++,
    ended: (kind, setDone) => void h.ends.push([kind, setDone]),
    breakBegan: () => void h.breaks++,
  };
  return { h, t: new PomodoroTimer(host) };
}

async function loaded(options: Parameters<typeof fakeHost>[0] = {}) {
  const f = fakeHost(options);
  await f.t.load();
  return f;
}

describe("the Pomodoro controller", () => {
  it("runs a set: short breaks, the long one after the fourth focus, then round 1", async () => {
    const { h, t } = await loaded();
    t.start("plan");
    expect(h.delays.at(-1)).toBe(25 * MIN + 50);
    const breaks: string[] = [];
    for (let round = 1; round <= 4; round++) {
      h.run(25 * MIN + 50);
      expect(t.run).toMatchObject({ phase: "focus", round, status: "asking" });
      t.takeBreak();
      breaks.push(t.run!.phase);
      h.run(t.run!.total + 50);
      t.start();
    }
    expect(breaks).toEqual(["short", "short", "short", "long"]);
    expect(t.run).toMatchObject({ phase: "focus", round: 1, status: "running" });
    expect(h.ends.filter(([k]) => k === "focus")).toEqual([
      ["focus", false],
      ["focus", false],
      ["focus", false],
      ["focus", true],
    ]);
    expect(t.today).toBe(4);
    expect(t.history.map((e) => [e.min, e.intent])).toEqual([
      [25, "plan"],
      [25, undefined],
      [25, undefined],
      [25, undefined],
    ]);
    expect(h.trays.slice(0, 3)).toEqual(["off", "running", "asking"]);
  });

  it("two extra periods record two 10-minute extra entries and leave today's count alone", async () => {
    const { h, t } = await loaded();
    t.start("essay");
    h.run(25 * MIN + 50);
    for (let i = 0; i < 2; i++) {
      t.moreFocus();
      h.run(10 * MIN + 50);
    }
    expect(t.run).toMatchObject({ status: "asking", extra: 2 });
    expect(t.history).toEqual([
      { at: T0 + 25 * MIN, min: 25, intent: "essay" },
      // each extra period starts when the question was answered, 50 ms after the end
      { at: T0 + 35 * MIN + 50, min: 10, extra: true, intent: "essay" },
      { at: T0 + 45 * MIN + 100, min: 10, extra: true, intent: "essay" },
    ]);
    expect(t.today).toBe(1);
    expect(h.saved.at(-1)).toEqual(t.history);
  });

  it("a focus that ended while the page was closed is recorded at the next start with its own length", async () => {
    const run = { phase: "focus", round: 2, status: "running", endsAt: T0 - 3 * MIN, left: 50 * MIN, total: 50 * MIN, intent: "read" };
    const kept = { at: T0 - 2 * 86_400_000, min: 25 };
    const { h, t } = await loaded({ stored: JSON.stringify({ run, day: { day: "2026-12-26", count: 2 } }), history: [kept] });
    expect(t.run).toBeNull();
    expect(t.history).toEqual([kept, { at: T0 - 3 * MIN, min: 50, intent: "read" }]);
    expect(h.saved).toEqual([t.history]);
    expect(t.today).toBe(3);
    expect(h.trays).toEqual(["off"]);
    expect(JSON.parse(h.store.get(STORE_KEY)!)).toEqual({ run: null, day: { day: "2026-12-26", count: 3 } });
    expect(h.activity).toBe(0);
  });

  it("an entry already in the stored history is not added again; a damaged store starts clean", async () => {
    const run = { phase: "focus", round: 1, status: "running", endsAt: T0 - MIN, left: 0, total: 25 * MIN };
    const { h, t } = await loaded({ stored: JSON.stringify({ run, day: null }), history: [{ at: T0 - MIN, min: 25 }] });
    expect(t.history).toEqual([{ at: T0 - MIN, min: 25 }]);
    expect(h.saved).toEqual([[{ at: T0 - MIN, min: 25 }]]);
    for (const stored of ["{not json", JSON.stringify({ run: { ...run, phase: "nap" }, day: { day: 3, count: 1 } })]) {
      const f = await loaded({ stored, history: null });
      expect([f.t.run, f.t.day, f.t.history, f.h.saved]).toEqual([null, null, [], []]);
    }
  });

  it("a new length leaves the running focus's end as it was and reaches the waiting focus at once", async () => {
    const { h, t } = await loaded();
    t.start();
    const endsAt = t.run!.endsAt;
    h.pref = { ...h.pref, focus: 50 };
    t.retimed();
    expect(t.run!.endsAt).toBe(endsAt);
    t.skip();
    h.run(5 * MIN + 50);
    expect(t.run).toMatchObject({ status: "waiting", round: 2, total: 50 * MIN });
    h.pref = { ...h.pref, focus: 30 };
    t.retimed();
    expect(t.run).toMatchObject({ status: "waiting", total: 30 * MIN, left: 30 * MIN });
  });

  it("the count restarts on a new day", async () => {
    const { h, t } = await loaded({ stored: JSON.stringify({ run: null, day: { day: "2026-12-25", count: 6 } }) });
    expect(t.today).toBe(0);
    t.start();
    h.run(25 * MIN + 50);
    expect(t.day).toEqual({ day: "2026-12-26", count: 1 });
  });

  it("held notices are reported when a break is taken or skipped to, and forgotten on stop", async () => {
    const { h, t } = await loaded();
    t.start();
    t.hold("WhatsApp");
    t.hold("WhatsApp");
    t.hold("Gmail");
    h.run(25 * MIN + 50);
    t.moreFocus();
    expect(h.breaks).toBe(0);
    t.skip();
    expect(t.run!.phase).toBe("short");
    expect(h.breaks).toBe(1);
    expect(t.takeHeld()).toEqual([
      ["WhatsApp", 2],
      ["Gmail", 1],
    ]);
    // a break with nothing held reports nothing
    t.skip();
    t.skip();
    expect([t.run!.phase, h.breaks]).toEqual(["short", 1]);
    t.hold("Slack");
    t.stop();
    expect(t.takeHeld()).toEqual([]);
  });
});

describe("the voice actions' answers", () => {
  it.each([
    ["start without a run", null, voiceStart, "Pomodoro started: 25 min of focus.", "running"],
    ["pause without a run", null, voicePause, "No Pomodoro running.", null],
    ["pause while running", "running", voicePause, "Pomodoro paused.", "paused"],
    ["pause while asking takes the break", "asking", voicePause, "Break time!", "running"],
    ["resume while paused", "paused", voiceResume, "Pomodoro resumed.", "running"],
    ["resume while asking adds ten minutes", "asking", voiceResume, "+10 min focus", "running"],
    ["resume without a run", null, voiceResume, "No Pomodoro running.", null],
    ["skip while running", "running", voiceSkip, "Skipped. Now: short break.", "running"],
    ["skip without a run", null, voiceSkip, "No Pomodoro running.", null],
    ["stop while paused", "paused", voiceStop, "Pomodoro stopped.", null],
    ["stop without a run", null, voiceStop, "No Pomodoro running.", null],
  ] as const)("%s", async (_what, state, action, answer, after) => {
    const { h, t } = await loaded();
    if (state !== null) t.start();
    if (state === "paused") t.pause();
    if (state === "asking") h.run(25 * MIN + 50);
    expect(action(t)).toBe(answer);
    expect(t.run?.status ?? null).toBe(after);
  });
});
