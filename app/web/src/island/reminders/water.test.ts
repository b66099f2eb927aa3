// The water plan, cups, day and nudger on a fake clock in São Paulo's time.
import { describe, expect, it } from "vitest";
import { FakeClock, memoryStorage } from "./fake_clock";
import { WaterNudger } from "./nudger";
import { drink, nextNudge, readDay, saveCup, timerDelay, totalMl, validCups, waterPlan, WATER_KEY, type WaterDay } from "./water";

process.env.TZ = "America/Sao_Paulo";

const at = (h: number, m = 0, days = 0) => new Date(2026, 2, 10 + days, h, m).getTime();
const day = (over: Partial<WaterDay> = {}): WaterDay => ({ day: "2026-03-10", count: 0, last: null, drinks: [], ...over });

describe("the water plan", () => {
  it.each([
    [{ waterEvery: 30, waterFrom: "22:00", waterTo: "08:00" }, { every: 30, from: 1320, to: 1440 }],
    [{ waterEvery: 45, waterFrom: "09:00", waterTo: "09:00" }, { every: 45, from: 540, to: 1440 }],
    [{ waterEvery: 0.2, waterFrom: "7:00", waterTo: "25:00" }, { every: 1, from: 480, to: 1320 }],
    [{ waterEvery: 89.6, waterFrom: "06:30", waterTo: "23:59" }, { every: 90, from: 390, to: 1439 }],
    [{}, { every: 30, from: 480, to: 1320 }],
  ])("%j reads as %j", (settings, plan) => {
    expect(waterPlan(settings)).toEqual(plan);
  });

  const plan = { every: 30, from: 480, to: 1320 };
  it.each([
    ["one interval after today's last", day({ last: at(10) }), at(10, 5), at(10, 30)],
    ["from now without a last", day(), at(10, 5), at(10, 35)],
    ["held until the window opens", day({ last: at(6) }), at(6), at(8)],
    ["past the window's end: tomorrow's start", day({ last: at(21, 45) }), at(21, 50), at(8, 0, 1)],
    ["a last of yesterday: the window's start today", day({ last: at(21, 45, -1) }), at(9), at(8)],
  ])("%s", (_, d, now, next) => {
    expect(nextNudge(plan, d, now)).toBe(next);
  });

  it("keeps its timer between 500 ms and 5 minutes", () => {
    expect([timerDelay(at(10), at(10)), timerDelay(at(10, 2), at(10)), timerDelay(at(11), at(10))]).toEqual([500, 120_000, 300_000]);
  });
});

describe("cups", () => {
  it.each([
    [[250, 500], [250, 500]],
    [[50, 2000, 49, 2001, 300.5, "400", 50], [50, 2000]],
    [[100, 200, 300, 400, 500, 600, 700], [100, 200, 300, 400, 500, 600]],
    [[], [250]],
    [[10], [250]],
    ["500", [250]],
    [null, [250]],
  ])("%j reads as %j", (input, cups) => {
    expect(validCups(input)).toEqual(cups);
  });

  it.each([
    [[250], "500", null, { cups: [250, 500], cup: 500 }],
    [[250, 500], " 330 ", 1, { cups: [250, 330], cup: 330 }],
    [[250], "40", null, "range"],
    [[250], "2500", null, "range"],
    [[250], "abc", null, "range"],
    [[250], "12345678", null, "range"],
    [[250, 500], "500", null, "repeat"],
    [[250, 500], "250", 1, "repeat"],
    [[250, 500], "500", 1, { cups: [250, 500], cup: 500 }],
    [[100, 200, 300, 400, 500, 600], "700", null, "full"],
    [[100, 200, 300, 400, 500, 600], "700", 5, { cups: [100, 200, 300, 400, 500, 700], cup: 700 }],
  ])("%j + %s (replacing %s)", (cups, typed, replacing, result) => {
    expect(saveCup(cups, typed, replacing)).toEqual(result);
  });
});

describe("the water day", () => {
  it("cheers once, on the glass that reaches the goal", () => {
    let d = day();
    const cheers: number[] = [];
    for (let glass = 1; glass <= 9; glass++) {
      const r = drink(d, 250, 2000, at(10, glass));
      d = r.day;
      if (r.cheer) cheers.push(glass);
    }
    expect(cheers).toEqual([8]);
    expect(d).toMatchObject({ count: 9, cheered: true, last: at(10, 9) });
    expect(totalMl(d, 250)).toBe(2250);
    expect(drink(day(), 250, 0, at(10)).cheer).toBe(false);
  });

  it("counts glasses without a size as the cup in use", () => {
    expect(totalMl(day({ count: 3, drinks: [500, -1] }), 300)).toBe(800);
  });

  it.each([
    ['{"day":"2026-03-10","count":2,"last":5,"drinks":[250,250],"cheered":true}', day({ count: 2, last: 5, drinks: [250, 250], cheered: true })],
    ['{"day":"2026-03-09","count":7,"last":5,"drinks":[250],"cheered":true}', day({ last: 5 })],
    ['{"count":2}', null],
    ['{"day":"2026-03-10","count":"2"}', null],
    ["[1]", null],
    ["{", null],
    [null, null],
  ])("%s reads as %j", (text, expected) => {
    expect(readDay(text, at(12))).toEqual(expected);
  });
});

describe("the nudger", () => {
  function rig(settings: Record<string, unknown>, stored?: WaterDay) {
    const clock = new FakeClock(at(9));
    const storage = memoryStorage(stored ? { [WATER_KEY]: JSON.stringify(stored) } : {});
    const s: Record<string, unknown> = { waterOn: true, waterEvery: 30, waterFrom: "08:00", waterTo: "22:00", waterCups: [250], waterCup: 250, waterGoal: 500, ...settings };
    const log: string[] = [];
    let busy = false;
    const host = {
      ...clock,
      now: clock.now,
      after: clock.after,
      storage,
      settings: () => s,
      busy: () => busy,
      open: (d: WaterDay) => log.push(`open ${new Date(clock.now()).toTimeString().slice(0, 5)} ${d.count}`),
      answered: (_d: WaterDay, cheer: boolean) => log.push(cheer ? "cheer" : "closed"),
      repaint: (d: WaterDay) => log.push(`repaint ${d.count}`),
    };
    const n = new WaterNudger(host);
    return { n, clock, storage, s, log, setBusy: (b: boolean) => (busy = b) };
  }

  it("nudges one interval after switching on, waits while busy, and Later brings it 10 minutes on", () => {
    const { n, clock, storage, log, setBusy } = rig({});
    n.start();
    expect(JSON.parse(storage.data[WATER_KEY]).last).toBe(at(9));
    clock.runTo(at(9, 29));
    expect(log).toEqual([]);
    setBusy(true);
    clock.runTo(at(9, 31));
    expect(log).toEqual([]);
    setBusy(false);
    clock.runTo(at(9, 32));
    expect(log).toEqual(["open 09:32 0"]);
    expect(clock.pending).toBe(0);
    n.later();
    clock.runTo(at(9, 41));
    expect(log).toEqual(["open 09:32 0", "closed"]);
    clock.runTo(at(9, 42));
    expect(log.at(-1)).toBe("open 09:42 0");
  });

  it("counts a glass, cheers at the goal, and a plan change cancels Later", () => {
    const { n, clock, s, log } = rig({});
    n.start();
    clock.runTo(at(9, 30));
    n.drank();
    clock.runTo(at(10));
    n.drank();
    expect(log).toEqual(["open 09:30 0", "closed", "open 10:00 1", "cheer"]);
    clock.runTo(at(10, 30));
    n.later();
    s.waterEvery = 60;
    n.settingsChanged();
    clock.runTo(at(10, 50));
    expect(log.at(-1)).toBe("closed");
    clock.runTo(at(11, 30));
    expect(log.at(-1)).toBe("open 11:30 2");
    s.waterCup = 500;
    s.waterCups = [250, 500];
    n.settingsChanged();
    expect(log.at(-1)).toBe("repaint 2");
  });

  it("stays quiet while off and outside the window", () => {
    const { n, clock, s, log } = rig({ waterOn: false, waterFrom: "22:00", waterTo: "08:00" });
    n.start();
    clock.runTo(at(21));
    expect(clock.pending).toBe(0);
    s.waterOn = true;
    n.settingsChanged();
    clock.runTo(at(21, 59));
    expect(log).toEqual([]);
    clock.runTo(at(22, 1));
    expect(log).toEqual(["open 22:00 0"]);
  });
});
