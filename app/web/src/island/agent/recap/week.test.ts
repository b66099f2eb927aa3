import { describe, expect, it } from "vitest";
import {
  agentName,
  formatCount,
  formatDuration,
  isMondayMorning,
  recapWeekStart,
  summarize,
  weekKey,
  type Decision,
  type History,
  type Turn,
} from "./week";

// Local times: 2026-03-09 is a Monday.
const at = (day: number, h = 0, m = 0) => new Date(2026, 2, day, h, m);
const secs = (d: Date) => Math.floor(d.getTime() / 1000);
const turn = (start: Date, end: Date, more: Partial<Turn> = {}): Turn => ({
  agent: "integration_claude",
  project: "tovel",
  start: secs(start),
  end: secs(end),
  filesChanged: 0,
  linesAdded: 0,
  linesRemoved: 0,
  commandsRun: 0,
  questions: 0,
  ...more,
});
const decision = (date: Date, d: string): Decision => ({ agent: "integration_claude", date: secs(date), decision: d });
const history = (turns: Turn[], decisions: Decision[] = []): History => ({ turns, decisions, prefs: {} });
const lastWeek = at(2);

describe("week arithmetic", () => {
  it.each([
    ["Monday 08:00", at(9, 8), true, "2026-03-09", at(2)],
    ["Monday 07:59", at(9, 7, 59), false, "2026-03-09", at(2)],
    ["Sunday", at(15, 12), false, "2026-03-09", at(2)],
    ["Saturday", at(14, 23, 59), false, "2026-03-09", at(2)],
    ["the next Monday", at(16, 9), true, "2026-03-16", at(9)],
    ["across a year", new Date(2026, 0, 1, 10), false, "2025-12-29", new Date(2025, 11, 22)],
  ])("%s", (_name, date, due, key, summed) => {
    expect(isMondayMorning(date)).toBe(due);
    expect(weekKey(date)).toBe(key);
    expect(recapWeekStart(date)).toEqual(summed);
  });
});

describe("summary", () => {
  it("counts overlapping work once and an empty turn as a session", () => {
    const s = summarize(
      history([turn(at(3, 10, 30), at(3, 12)), turn(at(3, 10), at(3, 11)), turn(at(4, 9), at(4, 9))]),
      lastWeek,
    )!;
    expect(s.totalMinutes).toBe(120);
    expect(s.sessionCount).toBe(3);
    expect(s.longestSessionMinutes).toBe(90);
  });

  it("keeps to its own week and sums the counters", () => {
    const s = summarize(
      history([
        turn(at(1, 23, 59), at(2, 1), { linesAdded: 1000 }), // the Sunday before
        turn(at(2), at(2, 0, 30), { filesChanged: 2, linesAdded: 10, linesRemoved: 3, commandsRun: 4, questions: 1 }),
        turn(at(8, 23, 59), at(9, 0, 1), { filesChanged: 1, linesAdded: 5 }),
        turn(at(9), at(9, 1), { linesAdded: 1000 }), // this week
      ]),
      lastWeek,
    )!;
    expect([s.sessionCount, s.filesChanged, s.linesAdded, s.linesRemoved, s.commandsRun, s.questions]).toEqual([
      2, 3, 15, 3, 4, 1,
    ]);
    expect(s.weekEnd).toEqual(new Date(at(9).getTime() - 1000));
  });

  it("breaks ties by sort order and counts the answers", () => {
    const s = summarize(
      history(
        [
          turn(at(5, 10), at(5, 11), { agent: "agent_zed", project: "b" }),
          turn(at(3, 10), at(3, 11), { agent: "agent_codex", project: "a" }),
          turn(at(8, 10), at(8, 11), { agent: "agent_zed", project: "" }),
          turn(at(7, 10), at(7, 11), { agent: "agent_codex", project: "" }),
        ],
        [decision(at(3), "always"), decision(at(3), "allow"), decision(at(4), "deny"), decision(at(1), "deny")],
      ),
      lastWeek,
    )!;
    expect(s.topAgent).toBe("Codex");
    expect(s.topProject).toBe("a");
    // One turn each on Tuesday, Thursday, Saturday and Sunday: Sunday sorts last.
    expect(s.busiestDay).toBe("Tuesday");
    expect([s.permissionsAllowed, s.permissionsDenied]).toEqual([2, 1]);
  });

  it("is none for a week of decisions without turns", () => {
    expect(summarize(history([], [decision(at(3), "allow")]), lastWeek)).toBeNull();
    expect(summarize(history([turn(at(9, 10), at(9, 11))]), lastWeek)).toBeNull();
  });
});

describe("figures", () => {
  it.each([
    [0, "0m"],
    [59, "59m"],
    [60, "1h"],
    [125, "2h 5m"],
  ])("%i minutes is %s", (m, text) => expect(formatDuration(m)).toBe(text));

  it.each([
    [999, "999"],
    [9_999, "9,999"],
    [10_000, "10.0k"],
    [12_345, "12.3k"],
    [99_999, "99.9k"],
    [123_456, "123k"],
  ])("%i is %s", (n, text) => expect(formatCount(n)).toBe(text));

  it.each([
    ["integration_claude", "Claude Code"],
    ["agent_claude-desktop", "Claude Desktop"],
    ["agent_zed", "Zed"],
    ["agent_", "agent_"],
    ["windsurf", "Windsurf"],
  ])("%s is shown as %s", (key, name) => expect(agentName(key)).toBe(name));
});
