// The island's side of the hook pipe, fed with the lines the built tovel-hook
// sent for the agent's documented inputs (fixtures/hook_lines.json): which
// requests are shown and which are declined at once, the answers and the
// commands they call, the timers, the pause and the end of a turn.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { IslandStore } from "../../engine";
import LINES from "./fixtures/hook_lines.json";
import { AgentRequests, type AgentHost } from "./requests";

type Line = keyof typeof LINES;
const line = (name: Line, extra: Record<string, unknown> = {}) => ({ ...structuredClone(LINES[name]), ...extra }) as Record<string, any>;

const ANSWERED = ["approval_ack", "approval_decision", "approval_decline", "question_answer", "recap_observe", "recap_note_request", "recap_decision", "log_line"];

let shell: ShellDouble;
let uninstall: () => void;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  shell = new ShellDouble();
  for (const c of ANSWERED) shell.answer(c, null);
  shell.answer("file_line_count", null);
  uninstall = shell.install();
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

const flush = () => new Promise<void>((r) => setImmediate(r));

function setup(open = true) {
  const store = new IslandStore();
  store.loadIntegrationTasks();
  store.mode = open ? "expanded" : "compact";
  const log = { played: [] as string[], alerts: [] as string[], waits: [] as [string, string | null][], views: [] as string[], answered: 0, notices: [] as (string | null)[] };
  const host: AgentHost = {
    store,
    sounds: { play: (id) => log.played.push(id) },
    isOpen: open,
    alert: (v) => log.alerts.push(v),
    reveal: () => {},
    setView: (v) => {
      log.views.push(v);
      store.view = v;
    },
    answered: () => log.answered++,
    agentWaiting: (kind, task) => {
      log.waits.push([kind, task]);
      store.view = kind;
    },
    agentNotice: (text) => log.notices.push(text),
  };
  const r = new AgentRequests(host);
  return { store, host, r, log };
}

const calls = (command: string) => shell.calls.filter((c) => c.command === command).map((c) => c.args);
const ids = (command: string) => calls(command).map((a) => a.requestId);

describe("requests shown or declined at once", () => {
  const cases: { name: string; first?: Line; then: Line }[] = [
    { name: "a second approval while one is shown", first: "permission", then: "permission_edit" },
    { name: "a question while an approval is shown", first: "permission", then: "question" },
    { name: "an approval while a question is shown", first: "question", then: "permission" },
    { name: "a second question while one is shown", first: "question", then: "question_two" },
    { name: "a question of five questions", then: "question_five" },
    { name: "an option without a label", then: "question_nolabel" },
    { name: "a permission request for AskUserQuestion", then: "permission_ask" },
    { name: "an external agent's permission request", then: "external_permission" },
    { name: "a tovel_agent in upper case", then: "agent_upper" },
  ];
  it.each(cases)("$name is declined", async ({ first, then }) => {
    const { r, store } = setup();
    if (first) r.onHook(line(first));
    const shown = first ? { a: store.pendingApproval, q: store.pendingQuestion } : null;
    const t = line(then);
    r.onHook(t);
    await flush();
    if (then === "agent_upper") {
      // Not a valid agent id: Claude Code's own request, shown.
      expect(ids("approval_ack")).toEqual([t.request_id]);
      return;
    }
    expect(ids("approval_decline")).toEqual([t.request_id]);
    expect(ids("approval_ack")).not.toContain(t.request_id);
    expect(store.pendingApproval).toBe(shown?.a ?? null);
    expect(store.pendingQuestion).toBe(shown?.q ?? null);
  });

  it.each(["agent_claude", "agent_long", "agent_upper"] as Line[])("%s counts as Claude Code and is shown", async (name) => {
    const { r, store, log } = setup();
    const t = line(name);
    r.onHook(t);
    await flush();
    expect(ids("approval_ack")).toEqual([t.request_id]);
    expect(store.pendingApproval?.requestId).toBe(t.request_id);
    expect(log.waits).toEqual([["approval", "integration_claude"]]);
    expect(store.tasks.some((x) => x.id.startsWith("agent_"))).toBe(false);
  });

  it("an external agent's events make its own task, never a card", async () => {
    const { r, store } = setup();
    r.onHook(line("external_pre"));
    const task = store.tasks.find((x) => x.id === "agent_cursor");
    expect(task?.name).toBe("Cursor");
    expect(task?.steps.at(-1)).toBe("Runs · ls -la");
  });

  it("a permission request shows the card, acknowledged, noted for the recap, pinned", async () => {
    const { r, store, log } = setup();
    const t = line("permission");
    r.onHook(t);
    await flush();
    expect(store.pendingApproval).toMatchObject({ requestId: t.request_id, tool: "Bash", consent: false });
    expect(store.pendingApproval.command).toBe(`Bash · ${t.tool_input.command}`);
    expect(ids("approval_ack")).toEqual([t.request_id]);
    expect(ids("recap_note_request")).toEqual([t.request_id]);
    expect(calls("recap_observe")).toHaveLength(1);
    expect(store.isPinned).toBe(true);
    expect(log.played).toContain("approval");
    expect(store.tasks[0]!.state).toBe("approval");
  });

  it("a consent prompt shows the card marked as consent with the first three apps", () => {
    const { r, store } = setup();
    r.onHook(line("consent"));
    expect(store.pendingApproval).toMatchObject({ consent: true, tool: "Computer access", command: "Computer access · Finder, Safari, Notes…" });
  });
});

describe("answers", () => {
  it("Allow on a permission request decides it and reports it to the recap", async () => {
    const { r, store, log } = setup();
    const t = line("permission");
    r.onHook(t);
    r.decide("allow");
    await flush();
    expect(calls("approval_decision")).toEqual([{ requestId: t.request_id, decision: "allow" }]);
    expect(calls("recap_decision")).toEqual([{ requestId: t.request_id, decision: "allow" }]);
    expect(calls("log_line").map((a) => a.message)).toContain(`decide allow req=${t.request_id}`);
    expect(store.pendingApproval).toBeNull();
    expect(store.isPinned).toBe(false);
    expect(store.tasks[0]!.state).toBe("working");
    expect(log.answered).toBe(1);
    expect(log.played.at(-1)).toBe("approve");
  });

  it("a consent decision skips the recap and, when allowed, asks to confirm in Claude's window", async () => {
    const { r, log } = setup();
    r.onHook(line("consent"));
    r.decide("allow");
    await flush();
    expect(calls("approval_decision")).toHaveLength(1);
    expect(calls("recap_decision")).toEqual([]);
    expect(log.notices).toEqual(["Allowed. Now confirm in Claude's window too."]);
  });

  it("deciding with nothing pending only logs", async () => {
    const { r } = setup();
    r.decide("deny");
    await flush();
    expect(calls("log_line").map((a) => a.message)).toEqual(["decide deny req=none"]);
    expect(calls("approval_decision")).toEqual([]);
  });

  it("demo ids call no command", async () => {
    const { r, store } = setup();
    r.onHook(line("permission", { request_id: "demo:1" }));
    r.decide("allow");
    r.onHook(line("question", { request_id: "demo:2" }));
    r.answerQuestion({ "Question 1?": "Red" });
    r.onHook(line("question", { request_id: "demo:3" }));
    r.questionInTerminal();
    await flush();
    for (const c of ["approval_decision", "recap_decision", "question_answer", "approval_decline"]) expect(calls(c)).toEqual([]);
    expect(store.pendingQuestion).toBeNull();
  });

  it("a question answered sends the answers; in the terminal it is declined", async () => {
    const { r, store } = setup();
    const q = line("question");
    r.onHook(q);
    expect(store.tasks[0]!.state).toBe("question");
    r.answerQuestion({ "Question 1?": ["Red", "Blue"] });
    await flush();
    expect(calls("question_answer")).toEqual([{ requestId: q.request_id, answers: { "Question 1?": ["Red", "Blue"] } }]);
    expect(store.tasks[0]!.state).toBe("working");
    const again = line("question", { request_id: "4242-99" });
    r.onHook(again);
    r.questionInTerminal();
    await flush();
    expect(ids("approval_decline")).toEqual(["4242-99"]);
  });
});

describe("timers", () => {
  it("an unanswered approval is released after 110 s and its view left", () => {
    const { r, store, log } = setup();
    r.onHook(line("permission"));
    vi.advanceTimersByTime(110_000 - 1);
    expect(store.pendingApproval).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(store.pendingApproval).toBeNull();
    expect(store.isPinned).toBe(false);
    expect(store.tasks[0]!.state).toBe("working");
    expect(log.views).toEqual([store.defaultView]);
  });

  it("an unanswered question is cleared after 125 s", () => {
    const { r, store } = setup();
    r.onHook(line("question"));
    vi.advanceTimersByTime(125_000 - 1);
    expect(store.pendingQuestion).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(store.pendingQuestion).toBeNull();
    expect(store.view).toBe(store.defaultView);
  });

  it("a card answered before its timer is not touched by it", () => {
    const { r, store } = setup();
    r.onHook(line("permission"));
    r.decide("deny");
    r.onHook(line("permission_edit"));
    vi.advanceTimersByTime(110_000 - 1);
    expect(store.pendingApproval?.tool).toBe("Edit");
  });
});

describe("paused and the end of a turn", () => {
  it("while paused every waiting request is declined, counted, and nothing reaches the recap", async () => {
    const { r, store } = setup();
    store.suspended = true;
    const names: Line[] = ["prompt", "permission", "question", "consent", "stop"];
    for (const n of names) r.onHook(line(n));
    await flush();
    expect(ids("approval_decline")).toEqual([LINES.permission.request_id, LINES.question.request_id, LINES.consent.request_id]);
    expect(store.awayClaude).toBe(3);
    expect(shell.calls.filter((c) => c.command.startsWith("recap_"))).toEqual([]);
    expect(calls("approval_ack")).toEqual([]);
    expect(r.sessions.records.size).toBe(0);
  });

  // B's card survives A's prompt and end; B's own prompt takes the card away and answers B's hook.
  it.each(["permission", "question"] as const)("with two sessions, only a session's own events take its %s card, declining it", async (kind) => {
    const { r, store } = setup();
    const a = (name: Line) => line(name, { session_id: "A", cwd: "/home/me/projA" });
    const b = (name: Line) => line(name, { session_id: "B", cwd: "/home/me/projB" });
    r.onHook(a("prompt"));
    r.onHook(b("prompt"));
    r.onHook(b(kind));
    const pending = () => (kind === "permission" ? store.pendingApproval : store.pendingQuestion);
    for (const e of ["prompt", "stop", "stop_failure"] as const) {
      r.onHook(a(e));
      expect(pending()?.requestId).toBe(LINES[kind].request_id);
    }
    await flush();
    expect(calls("approval_decline")).toEqual([]);
    r.onHook(b("prompt"));
    await flush();
    expect(pending()).toBeNull();
    expect(ids("approval_decline")).toEqual([LINES[kind].request_id]);
    expect(store.tasks[0]!.state).toBe("thinking");
    // The card is free again: the next request of A shows.
    r.onHook(a("permission_edit"));
    expect(store.pendingApproval?.requestId).toBe(LINES.permission_edit.request_id);
  });

  it("a request's wait ended on the native side drops its card at once, and the next request shows", async () => {
    const { r, store } = setup();
    r.onHook(line("permission"));
    r.handle("hook-ended", { request_id: "another", reason: "gone" });
    expect(store.pendingApproval?.requestId).toBe(LINES.permission.request_id);
    r.handle("hook-ended", { request_id: LINES.permission.request_id, reason: "gone" });
    expect(store.pendingApproval).toBeNull();
    expect(store.view).not.toBe("approval");
    r.onHook(line("question"));
    expect(store.pendingQuestion?.requestId).toBe(LINES.question.request_id);
    r.handle("hook-ended", { request_id: LINES.question.request_id, reason: "timeout" });
    expect(store.pendingQuestion).toBeNull();
    r.onHook(line("permission_edit"));
    await flush();
    expect(store.pendingApproval?.requestId).toBe(LINES.permission_edit.request_id);
    expect(calls("approval_decline")).toEqual([]);
  });

  it("an answer that comes after the request ended says so", async () => {
    const { r, host } = setup();
    const notes: string[] = [];
    host.agentNote = (text) => notes.push(text);
    shell.fail("approval_decision", "expired");
    r.onHook(line("permission"));
    r.decide("allow");
    await flush();
    expect(notes).toEqual(["That request had already ended — answer in the terminal."]);
    shell.answer("approval_decision", null);
    r.onHook(line("permission_edit"));
    r.decide("deny");
    await flush();
    expect(notes).toHaveLength(1);
  });

  it("Stop finishes the task; 5.2 s later Claude's goes idle and an external one is removed", () => {
    const { r, store, log } = setup();
    r.onHook(line("prompt"));
    r.onHook(line("external_pre"));
    r.onHook(line("stop"));
    r.onHook({ ...line("stop"), tovel_agent: "cursor" });
    expect(store.tasks[0]).toMatchObject({ state: "finished", pillBadge: "finished" });
    expect(log.played).toContain("finish");
    vi.advanceTimersByTime(5_200 - 1);
    expect(store.tasks.some((t) => t.id === "agent_cursor")).toBe(true);
    vi.advanceTimersByTime(1);
    expect(store.tasks[0]).toMatchObject({ state: "idle", pillBadge: null });
    expect(store.tasks.some((t) => t.id === "agent_cursor")).toBe(false);
  });

  it("Stop with a question held in Claude's window shows the finished view", () => {
    const { r, log } = setup(true);
    r.onHook(line("prompt"));
    r.onHook(line("pre_bash", { tool_name: "mcp__ccd_turn__wrap_up", tool_input: { ask: "Ship it?", actions: [{ label: "Yes" }, { action: "no" }] } }));
    r.onHook(line("stop"));
    expect(log.views).toContain("finished");
  });

  it("a rate-limit notification marks the task, a StopFailure errs it", () => {
    const { r, store, log } = setup();
    r.onHook(line("notification_rate"));
    expect(store.tasks[0]!.state).toBe("ratelimit");
    expect(log.played).toContain("rate");
    r.onHook(line("stop_failure"));
    expect(store.tasks[0]).toMatchObject({ state: "error", pillBadge: "error" });
  });

  it("the agent's words become a step and its session's saying", () => {
    const { r, store } = setup();
    r.onHook(line("prompt"));
    r.onMessage({ sessionId: "s1", text: "Looking at the cart." });
    r.onMessage({ sessionId: "s1", text: "Looking at the cart." });
    expect(store.tasks[0]!.steps.filter((s) => s === "Looking at the cart.")).toHaveLength(1);
    expect(r.sessions.get("s1")?.now).toBe("Looking at the cart.");
  });
});
