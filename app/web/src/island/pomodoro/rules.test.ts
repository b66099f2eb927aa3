process.env.TZ = "America/Sao_Paulo";
import { describe, expect, it } from "vitest";
import { addEntries, advance, cleanHistory, dayKey, newRun, normalisePref, retime, skip, timeText, type Pref, type Run } from "./rules";

const PREF: Pref = { focus: 25, short: 5, long: 15, every: 4 };
const MIN = 60_000;
const DAY = 86_400_000;

describe("the lengths read from the settings", () => {
  it.each([
    ["the edge case", { focus: 0, short: "7", long: 200, every: 9 }, { focus: 1, short: 7, long: 90, every: 8 }],
    ["missing members take their defaults", { focus: 50 }, { focus: 50, short: 5, long: 15, every: 4 }],
    ["not numbers take their defaults", { focus: "x", short: null, long: Number.NaN, every: "" }, PREF],
    ["rounded, then held to the range", { focus: 7.6, short: 0.4, long: -3, every: 1.2 }, { focus: 8, short: 1, long: 1, every: 2 }],
    ["not an object", "25", PREF],
  ])("%s", (_what, given, read) => {
    expect(normalisePref(given)).toEqual(read);
  });
});

describe("the time text", () => {
  it.each([
    [0, "00:00"],
    [-5, "00:00"],
    [1, "00:01"],
    [59_001, "01:00"],
    [25 * MIN, "25:00"],
    [3_599_000, "59:59"],
    [3_599_001, "1:00:00"],
    [3_661_500, "1:01:02"],
    [10 * 3_600_000 + 5_000, "10:00:05"],
  ])("%d ms reads %s", (ms, text) => {
    expect(timeText(ms)).toBe(text);
  });
});

describe("the run's steps", () => {
  const now = 1_000_000;
  it("a break ends in a waiting focus of the next round, a long break in round 1", () => {
    const cases: [Run["phase"], number, number][] = [
      ["short", 2, 3],
      ["long", 4, 1],
    ];
    for (const [phase, round, next] of cases) {
      const run: Run = { phase, round, status: "running", endsAt: now, left: 5 * MIN, total: 5 * MIN };
      const out = advance(run, PREF, now + 10 * MIN);
      expect(out.ended).toEqual([{ phase, at: now, extra: false }]);
      expect(out.run).toEqual({ phase: "focus", round: next, status: "waiting", endsAt: 0, left: 25 * MIN, total: 25 * MIN });
    }
  });

  it("a focus that ended asks instead of rolling into its break, and nothing ends early", () => {
    const run = newRun(PREF, now);
    expect(advance(run, PREF, now + 25 * MIN - 1)).toEqual({ run, ended: [] });
    const out = advance({ ...run, extra: 1 }, PREF, now + 3 * DAY);
    expect(out.ended).toEqual([{ phase: "focus", at: now + 25 * MIN, extra: true }]);
    expect(out.run).toMatchObject({ phase: "focus", status: "asking", left: 0 });
  });

  it("skip: a waiting focus starts, a focus goes to its break, a break to the next round's focus", () => {
    const waiting: Run = { phase: "focus", round: 4, status: "waiting", endsAt: 0, left: 25 * MIN, total: 25 * MIN, intent: "write" };
    expect(skip(waiting, PREF, now)).toEqual({ phase: "focus", round: 4, status: "running", endsAt: now + 25 * MIN, left: 25 * MIN, total: 25 * MIN, intent: "write" });
    expect(skip({ ...waiting, status: "paused" }, PREF, now)).toMatchObject({ phase: "long", round: 4, endsAt: now + 15 * MIN });
    expect(skip({ ...waiting, round: 2, status: "running" }, PREF, now)).toMatchObject({ phase: "short", round: 2 });
    expect(skip({ ...waiting, phase: "long", status: "running" }, PREF, now)).toMatchObject({ phase: "focus", round: 1, status: "running" });
  });

  it("retiming changes a waiting run only", () => {
    const longer = { ...PREF, focus: 50, every: 2 };
    const runningFocus = newRun(PREF, now);
    expect(retime(runningFocus, longer)).toBe(runningFocus);
    const waiting: Run = { phase: "focus", round: 3, status: "waiting", endsAt: 0, left: 25 * MIN, total: 25 * MIN };
    expect(retime(waiting, longer)).toEqual({ ...waiting, round: 2, left: 50 * MIN, total: 50 * MIN });
    for (const status of ["paused", "asking"] as const) expect(retime({ ...waiting, status }, longer)).toEqual({ ...waiting, status });
  });
});

describe("the history", () => {
  const now = Date.UTC(2026, 11, 26, 15);
  it("keeps sound entries, tidied, sorted and from the last 90 days", () => {
    const raw = [
      { at: now - 1000, min: 24.6, extra: "yes", intent: "  write the report  " },
      "not an entry",
      { at: "1", min: 25 },
      { at: now - 5000, min: 0 },
      { at: now - 4000, min: 10, extra: true, intent: "   " },
      { at: now - 90 * DAY, min: 25 },
      { at: now - 90 * DAY - 1, min: 25 },
      { at: now - 2000, min: 25, intent: "x".repeat(130) },
    ];
    expect(cleanHistory(raw, now)).toEqual([
      { at: now - 90 * DAY, min: 25 },
      { at: now - 4000, min: 10, extra: true },
      { at: now - 2000, min: 25, intent: "x".repeat(120) },
      { at: now - 1000, min: 25, intent: "write the report" },
    ]);
    expect(cleanHistory({ at: now, min: 25 }, now)).toEqual([]);
  });

  it("an entry with the same end and extra flag is stored once", () => {
    const list = [{ at: now - 10, min: 25 }];
    const out = addEntries(list, [{ at: now - 10, min: 50 }, { at: now - 10, min: 10, extra: true }, { at: now - 10, min: 10, extra: true }], now);
    expect(out).toEqual([
      { at: now - 10, min: 25 },
      { at: now - 10, min: 10, extra: true },
    ]);
  });

  it("days are local dates", () => {
    // 02:30 UTC is still the evening before in São Paulo
    expect(dayKey(Date.UTC(2026, 11, 27, 2, 30))).toBe("2026-12-26");
  });
});
