// The Workshop on the built island page with the shell double: the session
// chips, the substitute of a dropped session, the limit card's countdown and
// the choice buttons of a question asked in Claude's window; and a request
// answered from the card.
import { afterEach, describe, expect, it } from "vitest";
import LINES from "../../src/island/agent/fixtures/hook_lines.json";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const QUIET = ["recap_observe", "recap_note_request", "recap_decision", "approval_ack", "approval_decision", "approval_decline", "question_answer", "file_line_count", "codex_plan_usage", "open_claude_app"];

async function resting(): Promise<IslandPage> {
  const answers = Object.fromEntries(QUIET.map((c) => [c, null]));
  open = await openIsland(browser(), { answers, settings: { language: "en" } });
  await open.run(7000);
  return open;
}

type Line = keyof typeof LINES;
const line = (name: Line, extra: Record<string, unknown> = {}) => ({ ...structuredClone(LINES[name]), ...extra });
const texts = (p: IslandPage, selector: string) => p.page.$$eval(selector, (els) => els.map((e) => e.textContent ?? ""));
const shown = (view: string, selector: string) => `.view.on[data-view="${view}"] ${selector}`;

describe("the Workshop", () => {
  it("shows four chips and +1 for five sessions; the fifth picked from the list takes the fourth chip", async () => {
    const p = await resting();
    for (let i = 1; i <= 5; i++) {
      await p.emit("hook", line("prompt", { session_id: `s${i}`, cwd: `/home/me/project${i}` }));
      await p.run(1000);
    }
    await p.c((c) => c.alert("claude"));
    await p.run(800);
    expect(await texts(p, shown("claude", ".ws-chip:not(.ws-more) .ws-chip-name"))).toEqual(["project5", "project4", "project3", "project2"]);
    expect(await texts(p, shown("claude", ".ws-more"))).toEqual(["+1"]);
    await p.page.click(shown("claude", ".ws-more"));
    await p.run(100);
    expect(await texts(p, shown("claude", ".ws-list-row .ws-list-name"))).toEqual(["project1"]);
    await p.page.click(shown("claude", ".ws-list-row"));
    await p.run(100);
    expect(await texts(p, shown("claude", ".ws-chip:not(.ws-more) .ws-chip-name"))).toEqual(["project5", "project4", "project3", "project1"]);
    expect(await texts(p, shown("claude", ".ws-chip.selected .ws-chip-name"))).toEqual(["project1"]);
  });

  it("a finished view for a dropped session shows the substitute: Session finished with the task's last step", async () => {
    const p = await resting();
    await p.emit("hook", line("prompt"));
    await p.emit("hook", line("stop"));
    await p.c((c) => c.agent.requests.sessions.drop("s1"));
    await p.c((c) => c.alert("finished"));
    await p.run(800);
    expect(await texts(p, shown("finished", ".ws-state-title"))).toEqual(["Session finished"]);
    expect(await texts(p, shown("finished", ".ws-now"))).toEqual(["Task complete"]);
  });

  it("a rate-limited session shows no back-at line without a future reset, and one with it", async () => {
    const p = await resting();
    await p.emit("hook", line("prompt"));
    await p.emit("hook", line("notification_rate"));
    await p.c((c) => c.alert("claude"));
    await p.run(800);
    expect(await texts(p, shown("claude", ".ws-state-title"))).toEqual(["Limit reached"]);
    expect(await texts(p, shown("claude", ".ws-back"))).toEqual([]);
    const now = await p.page.evaluate(() => Date.now());
    // A record four hours old still gives the countdown, but no header ring.
    const usage = { fiveHour: { usedPct: 100, resetsAt: now / 1000 + 5430 }, sevenDay: null, updatedAt: now / 1000 - 4 * 3600 };
    await p.emit("plan-usage", usage);
    await p.run(100);
    expect((await texts(p, shown("claude", ".ws-back")))[0]).toMatch(/^back at \d\d:\d\d/);
    expect(await texts(p, shown("claude", ".ws-in"))).toEqual(["in 1 h 30"]);
    expect(await texts(p, shown("claude", ".ws-ring-text"))).toEqual([]);
    await p.emit("plan-usage", { ...usage, updatedAt: now / 1000 });
    await p.run(100);
    expect(await texts(p, shown("claude", ".ws-ring-text"))).toEqual(["5h · 100%"]);
  });

  for (const outcome of ["success", "noClaude"] as const) {
    it(`a choice of a question in Claude's window: ${outcome === "success" ? "the buttons go once answered" : "they stay with the note when the app is not open"}`, async () => {
      const p = await resting();
      if (outcome === "success") p.shell.answer("reply_to_claude", null);
      else p.shell.fail("reply_to_claude", "noClaude");
      await p.emit("hook", line("prompt"));
      await p.emit("hook", line("pre_bash", { tool_name: "mcp__ccd_turn__wrap_up", tool_input: { ask: "Ship <b>it</b>?", actions: [{ label: "Yes" }, { action: "Not yet" }, {}] } }));
      await p.emit("hook", line("stop"));
      await p.run(800);
      expect(await p.c((c) => [c.store.view, c.fsm.state])).toEqual(["finished", "home"]);
      expect(await texts(p, shown("finished", ".ws-asks"))).toEqual(["Ship <b>it</b>?"]);
      expect(await texts(p, shown("finished", ".ws-choice"))).toEqual(["Yes", "Not yet"]);
      await p.page.click(shown("finished", ".ws-choice"));
      await p.run(100);
      expect(p.calls("reply_to_claude").map((c) => c.args)).toEqual([{ text: "Yes" }]);
      if (outcome === "success") {
        expect(await texts(p, shown("finished", ".ws-choice"))).toEqual([]);
      } else {
        expect(await texts(p, shown("finished", ".ws-choice"))).toEqual(["Yes", "Not yet"]);
        expect(await texts(p, shown("finished", ".ws-note.error"))).toEqual(["The Claude app isn't open."]);
      }
    });
  }

  it("a permission request opens the card; Allow answers it and the island closes again", async () => {
    const p = await resting();
    await p.emit("hook", line("permission"));
    await p.run(800);
    expect(await p.c((c) => [c.store.view, c.fsm.state, c.store.isPinned])).toEqual(["approval", "home", true]);
    expect(await texts(p, shown("approval", ".ap-line"))).toEqual([LINES.permission.tool_input.command]);
    expect(await p.page.$$(shown("approval", ".ap-line img"))).toEqual([]);
    expect(p.calls("approval_ack").map((c) => c.args)).toEqual([{ requestId: LINES.permission.request_id }]);
    await p.page.click(shown("approval", ".ap-allow"));
    await p.run(800);
    expect(p.calls("approval_decision").map((c) => c.args)).toEqual([{ requestId: LINES.permission.request_id, decision: "allow" }]);
    expect(await p.c((c) => [c.store.pendingApproval, c.fsm.state])).toEqual([null, "petit"]);
  });
});

describe("the Workshop with several sessions", () => {
  const of = (session: string, project: string) => (name: Line, extra: Record<string, unknown> = {}) => line(name, { session_id: session, cwd: `/home/me/${project}`, ...extra });

  it("B's card survives A's prompt and Stop; B's own prompt takes it away and declines its request", async () => {
    const p = await resting();
    const a = of("A", "projA");
    const b = of("B", "projB");
    await p.emit("hook", a("prompt"));
    await p.emit("hook", b("prompt"));
    await p.emit("hook", b("permission"));
    await p.run(800);
    await p.emit("hook", a("prompt"));
    await p.emit("hook", a("stop"));
    await p.run(800);
    expect(await p.c((c) => c.store.pendingApproval?.requestId)).toBe(LINES.permission.request_id);
    await p.c((c) => c.alert("approval"));
    await p.run(800);
    expect(await texts(p, shown("approval", ".ws-chip.selected .ws-chip-name"))).toEqual(["projB"]);
    expect(await texts(p, shown("approval", ".ap-command"))).toEqual([`Bash · ${LINES.permission.tool_input.command}`]);
    expect(p.calls("approval_decline")).toEqual([]);
    await p.emit("hook", b("prompt"));
    await p.run(300);
    expect(await p.c((c) => c.store.pendingApproval)).toBeNull();
    expect(p.calls("approval_decline").map((c) => c.args)).toEqual([{ requestId: LINES.permission.request_id }]);
  });

  it("a request of a session not heard of shows under its own new chip, not under the focused one", async () => {
    const p = await resting();
    await p.emit("hook", of("A", "projA")("prompt"));
    await p.emit("hook", of("A", "projA")("stop"));
    await p.emit("hook", of("F", "projF")("permission"));
    await p.run(800);
    expect(await p.c((c) => c.store.view)).toBe("approval");
    expect(await texts(p, shown("approval", ".ws-chip-name"))).toEqual(["projF", "projA"]);
    expect(await texts(p, shown("approval", ".ws-chip.selected .ws-chip-name"))).toEqual(["projF"]);
    expect(await texts(p, shown("approval", ".ws-meta .ws-project"))).toEqual(["projF"]);
  });

  it("a StopFailure shows the Workshop's error card with the failure", async () => {
    const p = await resting();
    await p.emit("hook", line("prompt"));
    await p.emit("hook", line("stop_failure", { message: undefined, error: "Request failed: network error" }));
    await p.c((c) => c.alert("error"));
    await p.run(800);
    expect(await texts(p, shown("error", ".ws-state-title"))).toEqual(["Stopped"]);
    expect(await texts(p, shown("error", ".ws-now"))).toEqual(["Request failed: network error"]);
    expect(await texts(p, shown("error", ".ws-ok"))).toEqual(["OK"]);
  });

  for (const words of [true, false]) {
    it(`the finished card's last message ${words ? "is the Stop payload's" : "comes from the transcript read at Stop"}`, async () => {
      const p = await resting();
      await p.emit("hook", line("prompt"));
      await p.emit("claude-message", { sessionId: "s1", text: "Looking at the cart." });
      if (words) {
        await p.emit("hook", line("stop", { last_assistant_message: "## Fixed the **cart** total.\n\nAll `tests` pass." }));
      } else {
        await p.emit("hook", line("stop"));
        await p.emit("claude-message", { sessionId: "s1", text: "Fixed the cart total." });
      }
      await p.c((c) => c.alert("finished"));
      await p.run(800);
      expect(await texts(p, shown("finished", ".ws-label"))).toEqual(["Last message"]);
      expect(await texts(p, shown("finished", ".ws-now"))).toEqual([words ? "Fixed the cart total. All tests pass." : "Fixed the cart total."]);
    });
  }

  it("the agent bar sends to the session in view, so the text reaches the terminal it runs in", async () => {
    const p = await resting();
    p.shell.answer("send_to_agent", null);
    p.shell.answer("focus_window", null);
    await p.emit("hook", of("T", "projT")("prompt"));
    await p.c((c) => c.alert("claude"));
    await p.run(800);
    // Shift+Enter starts a second line of the same message; Enter sends it.
    await p.page.click(shown("claude", ".ws-bar-input"));
    await p.page.keyboard.type("run the tests");
    await p.page.keyboard.press("Shift+Enter");
    await p.page.keyboard.type("then the build");
    await p.page.keyboard.press("Enter");
    await p.run(300);
    expect(p.calls("send_to_agent").map((c) => c.args)).toEqual([{ agent: "claude", text: "run the tests\nthen the build", sessionId: "T" }]);
  });

  // The motion itself is checked in both engines with the agent cards; here, that the agent's own events start it.
  for (const reduced of [false, true]) {
    it(`a new saying and a task just done ${reduced ? "stand still under reduced motion" : "are animated as the agent's events come"}`, async () => {
      const answers = Object.fromEntries(QUIET.map((c) => [c, null]));
      open = await openIsland(browser(), { answers, settings: { language: "en" }, reducedMotion: reduced });
      const p = open;
      await p.run(7000);
      await p.emit("hook", line("prompt"));
      await p.emit("claude-message", { sessionId: "s1", text: "Looking at the cart." });
      await p.c((c) => c.alert("claude"));
      await p.run(800);
      const animation = (selector: string, pseudo: string | null = null) =>
        p.page.$eval(shown("claude", selector), (el, pseudo) => getComputedStyle(el, pseudo).animationName, pseudo);
      expect(await animation(".ws-card .ws-now")).toBe("none");
      await p.emit("claude-message", { sessionId: "s1", text: "Fixing the total." });
      await p.run(100);
      expect(await texts(p, shown("claude", ".ws-card .ws-now"))).toEqual(["Fixing the total."]);
      expect(await animation(".ws-card .ws-now")).toBe(reduced ? "none" : "ws-slide-in");
      expect(await animation(".ws-messages .ws-message")).toBe(reduced ? "none" : "ws-slide-down");
      await p.emit("hook", line("post_todo"));
      await p.run(100);
      expect(await animation(".ws-todo.completed", "::before")).toBe(reduced ? "none" : "ws-mark");
    });
  }

  it("a request whose wait ended natively loses its card at once, and the next request shows its card", async () => {
    const p = await resting();
    await p.emit("hook", line("permission"));
    await p.run(800);
    await p.emit("hook-ended", { request_id: LINES.permission.request_id, reason: "gone" });
    await p.run(300);
    expect(await p.c((c) => [c.store.pendingApproval, c.store.isPinned])).toEqual([null, false]);
    await p.emit("hook", line("permission_edit"));
    await p.run(800);
    expect(await p.c((c) => [c.store.view, c.store.pendingApproval?.requestId])).toEqual(["approval", LINES.permission_edit.request_id]);
    expect(p.calls("approval_decline")).toEqual([]);
  });
});

describe("the notice of the agent waiting in its own window", () => {
  const offer = () => line("pre_bash", { tool_name: "mcp__ccd_session__start_session", tool_input: { initiation: "offer" } });
  const cards = (p: IslandPage) => texts(p, ".notice-card");

  it("a session offer raises the card, clicking it opens the Claude app, and the next tool use withdraws it", async () => {
    const p = await resting();
    await p.emit("hook", line("prompt"));
    await p.emit("hook", offer());
    await p.run(300);
    const [card] = await cards(p);
    expect(card).toContain("Claude is asking you");
    expect(card).toContain("A new session is waiting for your choice in Claude's window.");
    await p.page.click(".notice-card");
    await p.run(100);
    expect(p.calls("open_claude_app")).toHaveLength(1);

    await p.emit("hook", offer());
    await p.run(300);
    expect(await cards(p)).toHaveLength(1);
    await p.emit("hook", line("post_edit"));
    await p.run(300);
    expect(await cards(p)).toEqual([]);
  });

  it("allowing a consent prompt asks the user to confirm in Claude's window too", async () => {
    const p = await resting();
    await p.emit("hook", line("consent"));
    await p.run(800);
    await p.page.click(shown("approval", ".ap-allow"));
    await p.run(300);
    const [card] = await cards(p);
    expect(card).toContain("Claude is asking you");
    expect(card).toContain("Allowed. Now confirm in Claude's window too.");
  });
});
