import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DAILY_CHECK, runDailyCheck, type DailyCheckHooks } from "./check";

// A page whose state the case changes by time: each getter reads the fake clock.
interface Scene {
  due?: unknown;
  settings?: (t: number) => Record<string, any>;
  inboxes?: (t: number) => string[];
  agenda?: (t: number) => string;
  quiet?: (t: number) => boolean;
}

function run(scene: Scene) {
  const start = Date.now();
  const t = () => Date.now() - start;
  const log: string[] = [];
  const hooks: DailyCheckHooks = {
    now: () => Date.now(),
    wait: (ms) => new Promise((r) => setTimeout(r, ms)),
    due: async () => ("due" in scene ? scene.due : true),
    settings: () => scene.settings?.(t()) ?? {},
    inboxStatuses: () => scene.inboxes?.(t()) ?? ["none", "none"],
    agendaStatus: () => scene.agenda?.(t()) ?? "none",
    loadAgenda: (force) => log.push(`load ${force} ${t()}`),
    quiet: () => scene.quiet?.(t()) ?? true,
    open: () => log.push(`open ${t()}`),
    markShown: () => log.push(`mark ${t()}`),
  };
  const end = runDailyCheck(hooks);
  let result: string | null = null;
  void end.then((r) => (result = r));
  return {
    log,
    async until(ms: number) {
      await vi.advanceTimersByTimeAsync(ms);
      return result;
    },
  };
}

const calendar = { calendarAccount: "me@example.com" };
const mailOk = () => ["ok", "none"];

describe("runDailyCheck", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_800_000_000_000 }));
  afterEach(() => vi.useRealTimers());

  it("does nothing unless the summary is due", async () => {
    for (const due of [false, null, "true", 1]) {
      const r = run({ due, inboxes: mailOk });
      expect(await r.until(700_000)).toBe("not due");
      expect(r.log).toEqual([]);
    }
  });

  it("opens at once when the sources are ready and the island is quiet", async () => {
    const cases: [string, Scene][] = [
      ["a mail inbox", { inboxes: mailOk }],
      ["finance banks", { settings: () => ({ financeBanks: ["b1"] }) }],
      ["a loaded agenda", { settings: () => calendar, agenda: () => "ok" }],
    ];
    for (const [name, scene] of cases) {
      const r = run(scene);
      expect(await r.until(0), name).toBe("shown");
      expect(r.log, name).toEqual(["open 0", "mark 0"]);
    }
  });

  it("gives up after a minute without sources, without marking", async () => {
    const r = run({});
    expect(await r.until(60_000)).toBe(null); // 60 s is not more than a minute yet
    expect(await r.until(15_000)).toBe("no sources");
    expect(r.log).toEqual([]);
    // A source that appears within the minute is waited for.
    const late = run({ inboxes: (t) => (t >= 50_000 ? ["ok"] : ["none"]) });
    expect(await late.until(75_000)).toBe("shown");
    expect(late.log).toEqual(["open 60000", "mark 60000"]);
  });

  it("waits for the calendar, forcing its load, up to two minutes", async () => {
    const stuck = run({ settings: () => calendar, agenda: () => "loading" });
    expect(await stuck.until(135_000)).toBe("shown");
    expect(stuck.log.filter((l) => l.startsWith("load"))).toEqual(
      Array.from({ length: 10 }, (_, i) => `load true ${i * 15_000}`),
    );
    expect(stuck.log.slice(-2)).toEqual(["open 135000", "mark 135000"]);
    const loaded = run({ settings: () => calendar, agenda: (t) => (t >= 40_000 ? "ok" : "loading") });
    expect(await loaded.until(45_000)).toBe("shown");
    expect(loaded.log).toEqual(["load true 0", "load true 15000", "load true 30000", "open 45000", "mark 45000"]);
  });

  it("waits for loading inboxes up to a minute", async () => {
    const r = run({ inboxes: () => ["loading", "ok"] });
    expect(await r.until(60_000)).toBe(null);
    expect(await r.until(15_000)).toBe("shown");
    expect(r.log).toEqual(["open 75000", "mark 75000"]);
  });

  it("waits for a quiet island, and stops at ten minutes", async () => {
    // An approval that ends just before the last round.
    const short = run({ inboxes: mailOk, quiet: (t) => t >= 580_000 });
    expect(await short.until(585_000)).toBe("shown");
    expect(short.log).toEqual(["open 585000", "mark 585000"]);
    // One that lasts past ten minutes blocks it for this page life.
    const long = run({ inboxes: mailOk, quiet: (t) => t > DAILY_CHECK.limitMs });
    expect(await long.until(DAILY_CHECK.limitMs)).toBe("timed out");
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(long.log).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
