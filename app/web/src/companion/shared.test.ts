import { describe, expect, it } from "vitest";
import { FlightController, type FlightPort, alertActive, cursorDistance, lookAt, onMascot, sleepy } from "./shared";

describe("companion rules", () => {
  it("counts the circle's edge as the mascot", () => {
    expect(onMascot({ x: 60 + 28.8, y: 60 })).toBe(true);
    expect(onMascot({ x: 60, y: 60 + 28.9 })).toBe(false);
  });
  it("looks along tanh and up for a point above", () => {
    const l = lookAt({ x: 60, y: 60 }, { x: 320, y: -140 });
    expect(l.lookX).toBeCloseTo(Math.tanh(1));
    expect(l.lookY).toBeCloseTo(Math.tanh(1));
  });
  it.each([
    ["poll", { x: 60, y: 210 }, -Infinity, 0, 150],
    ["poll", null, 0, 0, Infinity],
    ["off", null, 1000, 4999, 0],
    ["off", null, 1000, 5000, Infinity],
  ])("cursor distance in mode %s", (mode, cursor, last, now, want) => {
    expect(cursorDistance(mode, cursor, last, now)).toBe(want);
  });
  it("sleeps only after 120 s and at 150 px or more", () => {
    expect(sleepy(120, 500)).toBe(false);
    expect(sleepy(120.1, 150)).toBe(true);
    expect(sleepy(121, 149)).toBe(false);
  });
  it("sees an alert in an approval or a question", () => {
    expect(alertActive({})).toBe(false);
    expect(alertActive({ pendingApproval: { id: 1 } })).toBe(true);
    expect(alertActive({ tasks: [{ state: "working" }, { state: "question" }] })).toBe(true);
  });
});

function harness(opts: { flyOut?: boolean; alert?: boolean } = {}) {
  const calls: string[] = [];
  const timers: (() => void)[] = [];
  let alert = opts.alert ?? false;
  const port: FlightPort = {
    flyOut: async () => (calls.push("flyOut"), opts.flyOut ?? true),
    flyHome: async (forget) => (calls.push(`flyHome:${forget}`), true),
    setAway: (v) => calls.push(`away:${v}`),
    emote: (n, s) => calls.push(`emote:${n}:${s}`),
    play: (s) => calls.push(`play:${s}`),
    alertActive: () => alert,
    revealIsland: () => calls.push("reveal"),
    later: (fn) => timers.push(fn),
  };
  const c = new FlightController(port);
  return { c, calls, timers, setAlert: (v: boolean) => (alert = v) };
}

describe("FlightController", () => {
  it.each([
    [{ flyOut: true }, "onDesktop", true],
    [{ flyOut: false }, "home", false],
    [{ alert: true }, "atNotchForAlert", true],
  ])("launch %j ends in %s", async (opts, phase, enabled) => {
    const h = harness(opts);
    h.c.enabled = true;
    await h.c.launchIfNeeded();
    expect(h.c.phase).toBe(phase);
    expect(h.c.enabled).toBe(enabled);
  });
  it("does not launch while disabled", async () => {
    const h = harness();
    await h.c.launchIfNeeded();
    expect(h.calls).toEqual([]);
  });
  it("retracts for an alert and reveals the island", async () => {
    const h = harness();
    h.c.installed();
    expect(h.c.phase).toBe("onDesktop");
    h.setAlert(true);
    h.c.alertUpdate(true);
    expect(h.c.phase).toBe("retracting");
    h.timers.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(h.c.phase).toBe("atNotchForAlert");
    expect(h.calls).toContain("flyHome:false");
    expect(h.calls).toContain("reveal");
    h.setAlert(false);
    h.c.alertUpdate(false);
    expect(h.c.phase).toBe("home");
    h.timers.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(h.c.phase).toBe("onDesktop");
  });
  it("stays out when the alert ends during the retract delay", () => {
    const h = harness();
    h.c.installed();
    h.c.alertUpdate(true);
    h.c.alertUpdate(false);
    expect(h.c.phase).toBe("alertResolvedDuringRetract");
    h.timers.shift()!();
    expect(h.c.phase).toBe("onDesktop");
  });
  it("flies home forgetting, and cheers a finished task", async () => {
    const h = harness();
    h.c.installed();
    h.c.stateUpdate("working");
    h.c.stateUpdate("finished");
    expect(h.calls).toContain("emote:happy:1.2");
    await h.c.flyHome();
    expect(h.c.phase).toBe("home");
    expect(h.calls.slice(-3)).toEqual(["flyHome:true", "play:peek", "away:false"]);
  });
});
