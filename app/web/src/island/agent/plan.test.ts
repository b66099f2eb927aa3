// @vitest-environment jsdom
// Plan usage on the pages: the effective percentage, freshness, the Codex
// reply and how often Codex is asked.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { IslandStore } from "../../engine";
import { effectivePct, fresh, parseCodex, PlanAsker, planPanel, railPlan } from "./plan";

const NOW = Date.UTC(2026, 11, 26, 12, 0, 0);
const sec = (ms: number) => ms / 1000;

let shell: ShellDouble;
let uninstall: () => void;
beforeEach(() => {
  shell = new ShellDouble();
  uninstall = shell.install();
});
afterEach(() => uninstall());

const rows = (panel: HTMLElement) => [...panel.querySelectorAll(".plan-row")].map((r) => [r.querySelector(".plan-detail")!.textContent, (r.querySelector(".plan-fill") as HTMLElement).style.width]);

describe("Claude's record", () => {
  it("a passed reset shows 0 % although usedPct says more", () => {
    expect(effectivePct({ usedPct: 73, resetsAt: NOW - 1 }, NOW - 1, NOW)).toBe(0);
    expect(effectivePct({ usedPct: 73, resetsAt: NOW + 1 }, NOW + 1, NOW)).toBe(73);
    expect(effectivePct(null, null, NOW)).toBeNull();
  });

  it("a record 4 hours old fills the panel but leaves the rail empty", () => {
    const store = new IslandStore();
    store.planUsage = { fiveHour: { usedPct: 40, resetsAt: sec(NOW + 3_600_000) }, sevenDay: { usedPct: 90, resetsAt: sec(NOW + 86_400_000) }, updatedAt: sec(NOW - 4 * 3_600_000) };
    expect(fresh(store.planUsage, NOW)).toBe(false);
    expect(railPlan(store, NOW)).toMatchObject({ pct: 0, hasData: false, tip: "Workshop" });
    const panel = planPanel(document, store, false, NOW);
    expect(rows(panel).map((r) => r[1])).toEqual(["40%", "90%"]);
    expect(panel.querySelector(".plan-foot")!.textContent).toBe("Updated 4 h ago, from Claude Code's status line.");
    store.planUsage.updatedAt = sec(NOW - 60_000);
    store.loadIntegrationTasks();
    store.updateTask("integration_claude", "working");
    expect(railPlan(store, NOW)).toEqual({ pct: 40, color: "#22C55E", hasData: true, tip: "Workshop · An AI is working · Plan usage — 5h 40% · week 90%" });
  });
});

describe("Codex's record", () => {
  const reply = (limits: Record<string, unknown>) => ({ rateLimits: limits });

  it("only a secondary window of 10,080 minutes fills the week row", () => {
    const r = parseCodex(reply({ secondary: { usedPercent: 12, resetsAt: sec(NOW) + 600, windowDurationMins: 10080 } }), NOW)!;
    expect(r.fiveHour).toBeUndefined();
    expect(r.sevenDay).toEqual({ usedPct: 12, resetsAt: NOW + 600_000 });
    const store = new IslandStore();
    store.codexPlanUsage = r;
    const codex = planPanel(document, store, false, NOW).querySelector(".codex") as HTMLElement;
    expect(rows(codex).map((x) => x[0])).toEqual(["No data", expect.stringMatching(/^12% used · resets /)]);
  });

  it.each([
    [130, 100],
    [-5, 0],
  ])("usedPercent %i shows %i %%", (used, shown) => {
    expect(parseCodex(reply({ primary: { usedPercent: used, resetsAt: sec(NOW) + 60, windowDurationMins: 300 } }), NOW)!.fiveHour!.usedPct).toBe(shown);
  });

  it.each([null, {}, { rateLimits: [] }, reply({ primary: { usedPercent: "5", resetsAt: 1 } })])("%j gives no record", (r) => {
    expect(parseCodex(r, NOW)).toBeNull();
  });

  it("reset credits: the count and the earliest available expiry", () => {
    const r = parseCodex(
      reply({
        planType: "pro",
        primary: { usedPercent: 1, resetsAt: 10, windowDurationMins: 300 },
        rateLimitResetCredits: { availableCount: 2, credits: [{ status: "available", expiresAt: 300 }, { status: "used", expiresAt: 100 }, { status: "available", expiresAt: 200 }] },
      }),
      NOW,
    )!;
    expect(r).toMatchObject({ planType: "pro", resetCredits: 2, resetCreditExpiresAt: 200_000 });
  });

  it("two asks within a minute make one; a failed ask keeps the old record", async () => {
    let now = NOW;
    let answer: unknown = reply({ primary: { usedPercent: 30, resetsAt: sec(NOW) + 60, windowDurationMins: 300 } });
    shell.on("codex_plan_usage", () => answer);
    const store = new IslandStore();
    const asker = new PlanAsker(store, () => now);
    asker.ask();
    await vi.waitFor(() => expect(asker.asking).toBe(false));
    now += 59_999;
    asker.ask();
    expect(shell.calls.filter((c) => c.command === "codex_plan_usage")).toHaveLength(1);
    const kept = store.codexPlanUsage;
    expect(kept.fiveHour.usedPct).toBe(30);
    now += 1;
    shell.fail("codex_plan_usage", "no codex");
    asker.ask();
    await vi.waitFor(() => expect(asker.asking).toBe(false));
    expect(shell.calls.filter((c) => c.command === "codex_plan_usage")).toHaveLength(2);
    expect(store.codexPlanUsage).toBe(kept);
    answer = null;
  });
});
