import { describe, expect, it, vi } from "vitest";
import { RecapState, type RecapIsland } from "./state";
import type { History, Prefs } from "./week";

const at = (day: number, h = 0, m = 0) => new Date(2026, 2, day, h, m);
const secs = (d: Date) => Math.floor(d.getTime() / 1000);
const lastWeekTurn = {
  agent: "integration_claude",
  project: "tovel",
  start: secs(at(4, 10)),
  end: secs(at(4, 11)),
  filesChanged: 1,
  linesAdded: 2,
  linesRemoved: 0,
  commandsRun: 0,
  questions: 0,
};

function setup(opts: { prefs?: Partial<Prefs>; turns?: History["turns"]; island?: Partial<RecapIsland> & { busyAfterDelay?: boolean } } = {}) {
  const prefs = { enabled: true, hideProjects: false, lastShownWeek: "", ...opts.prefs };
  const commands = {
    recapHistory: vi.fn(async (_since: number): Promise<History> => ({ turns: opts.turns ?? [lastWeekTurn], decisions: [], prefs })),
    recapPrefs: vi.fn(async () => prefs),
    recapMarkShown: vi.fn(async (_week: string) => null),
  };
  const alerts: string[] = [];
  let quietLater = true;
  const island: RecapIsland = {
    paused: () => false,
    requestWaiting: () => false,
    expanded: () => !quietLater,
    view: () => "claude",
    alert: (v) => alerts.push(v),
    ...opts.island,
  };
  const state = new RecapState(commands, async () => {
    quietLater = !(opts.island?.busyAfterDelay ?? false);
  });
  return { state, commands, alerts, island };
}

describe("the Monday check", () => {
  it.each([
    ["Monday 08:00 with last week's turns", at(9, 8), {}, ["recap"], "2026-03-09"],
    ["Monday 07:59", at(9, 7, 59), {}, [], null],
    ["Sunday", at(15, 9), {}, [], null],
    ["already shown this week", at(9, 9), { prefs: { lastShownWeek: "2026-03-09" } }, [], null],
    ["the recap switched off", at(9, 9), { prefs: { enabled: false } }, [], null],
    ["no turn last week", at(9, 9), { turns: [] }, [], null],
    ["paused", at(9, 9), { island: { paused: () => true } }, [], null],
    ["a request waiting", at(9, 9), { island: { requestWaiting: () => true } }, [], null],
    ["busy once the delay is over", at(9, 9), { island: { busyAfterDelay: true } }, [], null],
    ["expanded on a quiet view", at(9, 9), { island: { expanded: () => true, view: () => "overview" } }, ["recap"], "2026-03-09"],
  ] as const)("%s", async (_name, date, opts, alerts, marked) => {
    const s = setup(opts as never);
    await s.state.check(s.island, date);
    expect(s.alerts).toEqual(alerts);
    if (marked) {
      expect(s.commands.recapMarkShown).toHaveBeenCalledWith(marked);
      expect(s.state.prefs.lastShownWeek).toBe(marked);
      expect(s.commands.recapHistory).toHaveBeenCalledWith(secs(at(2)));
    } else {
      expect(s.commands.recapMarkShown).not.toHaveBeenCalled();
    }
  });

  it("runs once at a time and raises the version on each load", async () => {
    const s = setup();
    const first = s.state.check(s.island, at(9, 8));
    const second = s.state.check(s.island, at(9, 8));
    await Promise.all([first, second]);
    expect(s.commands.recapPrefs).toHaveBeenCalledTimes(1);
    expect(s.alerts).toEqual(["recap"]);
    await s.state.open(s.island, at(9, 8));
    expect(s.state.version).toBe(2);
    expect(s.alerts).toEqual(["recap", "recap"]);
  });
});
