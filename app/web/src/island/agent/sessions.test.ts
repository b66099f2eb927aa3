// The agent session records as the hook lines the built tovel-hook sent
// change them: the prune, the history's bound, the line counts of edits and
// writes, and which events create or end a record.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { IslandStore } from "../../engine";
import LINES from "./fixtures/hook_lines.json";
import { AgentRequests } from "./requests";
import { cleanPrompt, HISTORY_MAX, lineCount, PRUNE_AFTER_MS, SessionStore } from "./sessions";

type Line = keyof typeof LINES;
const line = (name: Line, extra: Record<string, unknown> = {}) => ({ ...structuredClone(LINES[name]), ...extra }) as Record<string, any>;

let uninstall: () => void;
let shell: ShellDouble;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  shell = new ShellDouble();
  for (const c of ["approval_ack", "approval_decline", "recap_observe", "recap_note_request", "log_line"]) shell.answer(c, null);
  shell.answer("file_line_count", 5);
  uninstall = shell.install();
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

function requests() {
  const store = new IslandStore();
  store.loadIntegrationTasks();
  const r = new AgentRequests({
    store,
    sounds: { play: () => {} },
    isOpen: false,
    alert: () => {},
    reveal: () => {},
    setView: () => {},
    answered: () => {},
    agentWaiting: () => {},
  });
  return { r, s: r.sessions, store };
}

describe("line counts", () => {
  it.each([
    ["", 0],
    [undefined, 0],
    ["one", 1],
    ["one\ntwo\n", 2],
    ["a\r\nb\rc", 3],
    ["\n", 1],
  ])("%j has %i lines", (text, n) => expect(lineCount(text)).toBe(n));

  it("an Edit of one line into three counts 3 added and 1 removed; a Write of two lines with a final break 2", () => {
    const { r, s } = requests();
    r.onHook(line("post_edit"));
    r.onHook(line("post_write"));
    const files = s.get("s1")!.files;
    expect(files.find((f) => f.path.endsWith("Cart.ts"))).toMatchObject({ added: 3, removed: 1 });
    expect(files.find((f) => f.path.endsWith("NOTES.md"))).toMatchObject({ added: 2, removed: 0 });
  });

  it("edits of one file written in another case are summed into one entry", () => {
    const { r, s } = requests();
    r.onHook(line("post_edit"));
    r.onHook(line("post_edit_case"));
    expect(s.get("s1")!.files).toEqual([{ path: "/home/me/shop/src/Cart.ts", added: 4, removed: 3 }]);
  });

  it("a written file's line count from the native side raises its added lines", async () => {
    const { r, s } = requests();
    r.onHook(line("post_write"));
    await new Promise((done) => setImmediate(done));
    expect(shell.calls.find((c) => c.command === "file_line_count")?.args).toEqual({ path: "/home/me/shop/NOTES.md" });
    expect(s.get("s1")!.files[0]!.added).toBe(5);
  });
});

describe("records", () => {
  it("a session silent for more than 30 minutes goes at the next event, an ended one stays", () => {
    const { r, s } = requests();
    r.onHook(line("prompt"));
    r.onHook(line("prompt", { session_id: "done" }));
    r.onHook(line("stop", { session_id: "done" }));
    vi.advanceTimersByTime(PRUNE_AFTER_MS);
    r.onHook(line("session_start", { session_id: "other" }));
    expect(s.get("s1")).toBeDefined();
    vi.advanceTimersByTime(1);
    r.onHook(line("session_start", { session_id: "other" }));
    expect(s.get("s1")).toBeUndefined();
    expect(s.get("done")?.state).toBe("finished");
  });

  it("the 51st saying drops the oldest of the history; the prompt's placeholder never enters it", () => {
    const { r, s } = requests();
    r.onHook(line("prompt"));
    for (let i = 1; i <= HISTORY_MAX + 2; i++) r.onMessage({ sessionId: "s1", text: `saying ${i}` });
    const rec = s.get("s1")!;
    expect(rec.now).toBe(`saying ${HISTORY_MAX + 2}`);
    expect(rec.history).toHaveLength(HISTORY_MAX);
    expect(rec.history[0]!.text).toBe("saying 2");
  });

  it("Stop for an unknown session creates nothing; StopFailure creates an ended record", () => {
    const { r, s } = requests();
    r.onHook(line("stop", { session_id: "never" }));
    expect(s.records.size).toBe(0);
    r.onHook(line("stop_failure", { session_id: "failed" }));
    expect(s.get("failed")).toMatchObject({ state: "error", error: "API Error: overloaded", project: "shop" });
    expect(s.get("failed")!.endedAt).not.toBeNull();
  });

  it("a prompt starts a turn: cleaned text, the tasks of TodoWrite, tools and waiting", () => {
    const { r, s } = requests();
    r.onHook(line("prompt"));
    const rec = s.get("s1")!;
    expect(rec.prompt).toBe("Fix the total");
    expect(rec).toMatchObject({ state: "thinking", held: true, now: "Thinking…" });
    r.onHook(line("pre_read"));
    expect(rec.state).toBe("searching");
    r.onHook(line("post_todo"));
    expect(rec.todos).toEqual([
      { content: "Read the cart", active: "Reading the cart", status: "completed" },
      { content: "Fix the total", active: "Fixing the total", status: "in_progress" },
      { content: "Run the tests", active: "Run the tests", status: "pending" },
    ]);
    r.onHook(line("permission"));
    expect(rec.state).toBe("approval");
    r.onHook(line("pre_bash"));
    expect(rec.state).toBe("approval");
    r.decide("allow");
    expect(rec.state).toBe("working");
  });

  it("an external agent's records are keyed by its task and the session", () => {
    const { r, s } = requests();
    r.onHook(line("external_pre"));
    expect(s.get("agent_cursor:s1")).toMatchObject({ agent: "agent_cursor", name: "Cursor", now: "Runs · ls -la" });
  });

  it("the list puts waiting records first, then running, then ended, latest start first", () => {
    const s = new SessionStore();
    const a = s.ensure("a", "integration_claude", "Claude Code", "#fff", "", 1);
    const b = s.ensure("b", "integration_claude", "Claude Code", "#fff", "", 2);
    const c = s.ensure("c", "integration_claude", "Claude Code", "#fff", "", 3);
    s.stop(c, true, "", 4);
    s.setState(a, "approval", 5);
    expect(s.list().map((x) => x.key)).toEqual(["a", "b", "c"]);
    s.drop("c");
    expect(s.last?.key).toBe("c");
  });

  it.each([
    ["plain", "plain"],
    ["a <system-reminder>x\ny</system-reminder> b", "a b"],
    ["<a-b>x</a-b><c>y</c>end", "end"],
    ["  many \n\t spaces  ", "many spaces"],
    ["unclosed <b>tag", "unclosed <b>tag"],
  ])("cleanPrompt(%j)", (text, want) => expect(cleanPrompt(text)).toBe(want));
});
