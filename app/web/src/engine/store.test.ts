import { describe, expect, test } from "vitest";
import { IslandStore, pageSettingsDefaults } from "./store";

function store(settings: Record<string, unknown> = {}) {
  const clock = { t: 1000 };
  const s = new IslandStore({ now: () => clock.t, settings: { ...pageSettingsDefaults(), ...settings } });
  let notified = 0;
  s.subscribe(() => notified++);
  return { s, clock, notified: () => notified };
}

const ids = (s: IslandStore) => s.tasks.map((t) => t.id);

describe("observation", () => {
  test("notify calls every listener in the order added, and an unsubscribed one no more", () => {
    const s = new IslandStore();
    const order: string[] = [];
    const offA = s.subscribe(() => order.push("a"));
    s.subscribe(() => order.push("b"));
    s.mode = "expanded";
    expect(order).toEqual([]);
    s.notify();
    offA();
    s.notify();
    expect(order).toEqual(["a", "b", "b"]);
  });
});

describe("settings defaults", () => {
  test("every key of the record but the companion's place, plus the pages' own lists, with the values relied on before boot", () => {
    const d = pageSettingsDefaults();
    expect(Object.keys(d)).toHaveLength(100);
    expect(d).not.toHaveProperty("desktopTovel");
    expect(d).toMatchObject({
      recipes: [],
      facts: [],
      priorityDismissed: [],
      dockEdge: "top",
      dockPos: 1,
      screen: "primary",
      soundEnabled: true,
      soundVolume: 0.12,
      language: "pt-BR",
      theme: "claude",
      uiStyle: "neumorphism",
      glassLevel: "medium",
      glassLift: 0.5,
      iconStyle: "outline",
      hoverEffect: "pouso",
      hoverStrength: "medio",
      hoverLight: true,
      idleAnimations: true,
      idleDelay: 60,
      hideFullscreen: true,
      suspendHint: true,
      lockWithWindows: true,
      lockIdle: true,
      lockIdleMinutes: 30,
      railLeft: [],
      railRight: [],
      railHidden: [],
      newsOn: true,
      whatsapp: false,
      waCloseAfter: 8,
      notifications: true,
      mediaPlayer: true,
      activeIntegrations: ["integration_resend", "integration_n8n", "integration_vercel", "integration_github"],
      userName: "",
    });
  });

  test("each copy is a page's own, down to its lists and records", () => {
    const a = pageSettingsDefaults();
    a.railLeft.push("chat");
    a.customTheme.base = "#000000";
    expect(pageSettingsDefaults()).toMatchObject({ railLeft: [], customTheme: { base: "#E77550" } });
  });
});

describe("integration tasks", () => {
  test("every listed integration becomes a task, in catalogue order after the coding agent", () => {
    const { s } = store({ activeIntegrations: ["integration_stripe", "integration_github", "integration_n8n", "integration_notion", "integration_calcom"] });
    s.loadIntegrationTasks();
    expect(ids(s)).toEqual(["integration_claude", "integration_n8n", "integration_github", "integration_notion", "integration_calcom", "integration_stripe"]);
    expect(s.focusId).toBe("integration_claude");
    expect(s.tasks[0]).toMatchObject({ name: "Claude Code", source: "claudeCode", state: "idle", steps: [], isIntegration: true });
    expect(s.tasks[1]).toMatchObject({ name: "n8n", color: "#F29B38", source: "n8n" });
  });

  test("reloading drops unlisted integrations and keeps external agents after the coding agent", () => {
    const { s } = store();
    s.loadIntegrationTasks();
    s.upsertExternalAgent("agent_codex", "Codex", "#fff");
    s.upsertExternalAgent("agent_gemini", "Gemini", "#000");
    s.settings.activeIntegrations = ["integration_vercel"];
    s.loadIntegrationTasks();
    expect(ids(s)).toEqual(["integration_claude", "agent_gemini", "agent_codex", "integration_vercel"]);
  });

  test("toggleIntegration adds only while fewer than 4 are active and never touches the coding agent", () => {
    const { s } = store();
    s.loadIntegrationTasks();
    s.toggleIntegration("integration_stripe");
    expect(s.settings.activeIntegrations).toHaveLength(4);
    s.toggleIntegration("integration_claude");
    expect(ids(s)[0]).toBe("integration_claude");
    s.setFocus("integration_github");
    s.toggleIntegration("integration_github");
    expect(s.settings.activeIntegrations).not.toContain("integration_github");
    expect(s.focusId).toBe("integration_claude");
    s.toggleIntegration("integration_stripe");
    expect(ids(s)).toContain("integration_stripe");
  });

  test("removing the focused only task focuses the coding agent even when it is absent", () => {
    const { s } = store();
    s.tasks = [];
    s.upsertExternalAgent("agent_x", "X", "#123456");
    expect(s.focusId).toBe("agent_x");
    s.removeTask("agent_x");
    expect([s.tasks, s.focusId]).toEqual([[], "integration_claude"]);
  });

  test("removing a focused task hands the focus to the first", () => {
    const { s } = store();
    s.loadIntegrationTasks();
    s.setFocus("integration_n8n");
    s.removeTask("integration_n8n");
    expect(s.focusId).toBe("integration_claude");
  });

  test("steps keep the last 20 and point at the newest", () => {
    const { s } = store();
    s.loadIntegrationTasks();
    for (let i = 1; i <= 22; i++) s.appendStep("integration_claude", `step ${i}`);
    const t = s.tasks[0];
    expect([t.steps.length, t.steps[0], t.stepIndex]).toEqual([20, "step 3", 19]);
  });

  test("operations on a missing task change nothing and do not notify", () => {
    const { s, notified } = store();
    s.setFocus("nope");
    s.updateTask("nope", "working");
    s.setPillBadge("nope", "error");
    s.appendStep("nope", "x");
    s.removeTask("nope");
    expect(notified()).toBe(0);
  });

  test("setFocus clears the pill badge", () => {
    const { s } = store();
    s.loadIntegrationTasks();
    s.setPillBadge("integration_resend", "finished");
    s.setFocus("integration_resend");
    expect(s.focusTask).toMatchObject({ id: "integration_resend", pillBadge: null });
  });
});

describe("acknowledging", () => {
  test.each([
    ["an agent task in error is removed", "agent", "error", "acknowledgeError", null],
    ["another task in error turns idle", "claudeCode", "error", "acknowledgeError", "idle"],
    ["a finished agent task is removed", "agent", "finished", "acknowledgeFinished", null],
    ["a task in another state is left", "claudeCode", "working", "acknowledgeError", "working"],
  ] as const)("%s", (_, source, state, op, after) => {
    const { s } = store();
    s.tasks = [];
    if (source === "agent") s.upsertExternalAgent("agent_a", "A", "#111111");
    else s.loadIntegrationTasks();
    const id = ids(s)[0];
    s.setFocus(id);
    s.updateTask(id, state);
    s.setPillBadge(id, "error");
    s[op]();
    const t = s.tasks.find((x) => x.id === id);
    expect(t?.state ?? null).toBe(after);
    if (after === "idle") expect(t?.pillBadge).toBeNull();
  });
});

describe("derived values", () => {
  test("a paused record after a playing one keeps the media shown for 180 s", () => {
    const { s, clock } = store();
    s.setMedia({ status: "playing", title: "Song" });
    expect([s.musicPlaying, s.mediaShown, s.mediaStoppedAt]).toEqual([true, true, null]);
    s.setMedia({ status: "paused", title: "Song" });
    clock.t += 179_999;
    expect([s.musicPlaying, s.mediaShown]).toEqual([false, true]);
    clock.t += 1;
    expect(s.mediaShown).toBe(false);
    s.settings.mediaPlayer = false;
    s.setMedia({ status: "playing", title: "Song" });
    expect(s.mediaShown).toBe(false);
  });

  test("a new title while stopped restarts the 180 s", () => {
    const { s, clock } = store();
    s.setMedia({ status: "paused", title: "A" });
    const first = s.mediaStoppedAt;
    clock.t += 100_000;
    s.setMedia({ status: "paused", title: "A" });
    expect(s.mediaStoppedAt).toBe(first);
    s.setMedia({ status: "paused", title: "B" });
    expect(s.mediaStoppedAt).toBe(clock.t);
  });

  test.each([
    ["locked during an update offer", { locked: true, update: { phase: "offer" } }, "lock"],
    ["an update downloading", { update: { phase: "downloading" } }, "update"],
    ["an update done", { update: { phase: "done" } }, "overview"],
    ["a PC task waiting for confirmation", { pc: { phase: "confirm" } }, "pc"],
    ["no tasks", { tasks: [] }, "empty"],
  ])("defaultView with %s", (_, fields, view) => {
    const { s } = store();
    s.loadIntegrationTasks();
    Object.assign(s, fields);
    expect(s.defaultView).toBe(view);
  });

  test("defaultView is error when the focus task has failed", () => {
    const { s } = store();
    s.loadIntegrationTasks();
    s.updateTask("integration_claude", "error");
    expect(s.defaultView).toBe("error");
  });

  test("effectiveState: the override, the focus task, or focus during a running focus phase", () => {
    const { s } = store();
    expect(s.effectiveState).toBe("idle");
    s.loadIntegrationTasks();
    s.updateTask("integration_claude", "working");
    s.pomodoro = { phase: "focus", status: "running" };
    expect([s.focusing, s.effectiveState]).toEqual([true, "focus"]);
    s.pendingQuestion = { id: 1 };
    expect(s.effectiveState).toBe("working");
    s.pendingQuestion = null;
    s.updateTask("integration_claude", "approval");
    expect(s.effectiveState).toBe("approval");
    s.stateOverride = "searching";
    expect(s.effectiveState).toBe("searching");
  });

  test("resting needs the open overview with nothing waiting or active from the services", () => {
    const { s } = store();
    s.loadIntegrationTasks();
    Object.assign(s, { mode: "expanded", view: "overview" });
    expect(s.resting).toBe(true);
    s.setPillBadge("integration_vercel", "error");
    expect(s.resting).toBe(false);
    s.setPillBadge("integration_vercel", null);
    s.updateTask("integration_claude", "working");
    expect(s.resting).toBe(true);
    s.pendingApproval = { id: 1 };
    expect(s.resting).toBe(false);
  });

  test("other tasks and the active ones among them", () => {
    const { s } = store();
    s.loadIntegrationTasks();
    s.updateTask("integration_n8n", "working");
    s.setPillBadge("integration_github", "finished");
    expect(s.otherTasks.map((t) => t.id)).toEqual(ids(s).slice(1));
    expect(s.activeOtherTasks.map((t) => t.id)).toEqual(["integration_n8n", "integration_github"]);
  });

  test("fullscreenQuiet follows hideFullscreen unless it is false", () => {
    const { s } = store({ hideFullscreen: undefined });
    s.fullscreen = true;
    expect(s.fullscreenQuiet).toBe(true);
    s.settings.hideFullscreen = false;
    expect(s.fullscreenQuiet).toBe(false);
  });

  test("mailInbox: the inbox, an empty folder without an account, a stored folder list, or loading", () => {
    const { s } = store();
    expect(s.mailInbox).toEqual({ account: "gmail", folder: "inbox", status: "none", items: [], total: 0, fresh: [] });
    s.mailFolder = "sent";
    expect(s.mailInbox).toMatchObject({ folder: "sent", status: "none" });
    s.mailInboxes.gmail = { ...s.mailInboxes.gmail, status: "ok" };
    expect(s.mailInbox).toMatchObject({ folder: "sent", status: "loading" });
    s.mailFolderLists["gmail:sent"] = { account: "gmail", folder: "sent", status: "ok", items: [1], total: 1, fresh: [] };
    expect(s.mailInbox.items).toEqual([1]);
    s.mailInboxShown = "x1";
    s.mailFolder = "inbox";
    expect(s.mailInbox).toMatchObject({ account: "x1", status: "none" });
  });

  test("mailAddress of the two providers and of an extra account", () => {
    const { s } = store({ mailAccounts: { gmail: "a@gmail.test", outlook: "", extra: [{ id: "x1", address: "b@work.test" }] } });
    expect([s.mailAddress("gmail"), s.mailAddress("outlook"), s.mailAddress("x1"), s.mailAddress("x2")]).toEqual(["a@gmail.test", "", "b@work.test", ""]);
  });
});
