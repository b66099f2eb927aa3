// @vitest-environment jsdom
// The approval card's preview and the question view's answers, on the lines
// the built tovel-hook sent; markup in the agent's input stays text.
import { describe, expect, it } from "vitest";
import LINES from "./fixtures/hook_lines.json";
import { approvalCard, approvalPreview, editLines, QuestionView } from "./cards";
import { approvalCommand, parseQuestions, type PendingApproval, type PendingQuestion } from "./requests";

const approval = (tool: string, input: unknown, consent = false): PendingApproval => ({
  requestId: "1-0",
  sessionId: "s1",
  key: "s1",
  tool,
  command: approvalCommand(tool, input),
  input,
  consent,
});

describe("the approval card", () => {
  it("puts the agent's markup in as text", () => {
    const t = LINES.permission;
    const card = approvalCard(document, approval(t.tool_name, t.tool_input), () => {});
    document.body.append(card);
    expect(card.querySelector("img")).toBeNull();
    expect(card.querySelector(".ap-line")!.textContent).toBe(t.tool_input.command);
    expect((window as any).pwned).toBeUndefined();
    card.remove();
  });

  it.each([
    ["an edit shows the changed lines only", "Edit", LINES.permission_edit.tool_input, "Wants to edit cart.ts", ["-b", "-c", "+B", "+C"]],
    ["a write shows its lines as added", "Write", { file_path: "/a/N.md", content: "x\ny\n" }, "Wants to write N.md", ["+x", "+y"]],
    ["a command shows its lines", "Bash", { command: "a\nb" }, "Wants to run a command", [" a", " b"]],
    ["any other tool its command text", "WebFetch", { url: " https://x.test " }, "Wants to use WebFetch", [" WebFetch · https://x.test"]],
  ])("%s", (_name, tool, input, headline, want) => {
    const p = approvalPreview(approval(tool, input));
    expect(p.headline).toBe(headline);
    expect(p.lines.map((l) => (l.kind === "add" ? "+" : l.kind === "del" ? "-" : " ") + l.text)).toEqual(want);
  });

  it("shows at most 6 lines and counts the rest", () => {
    const card = approvalCard(document, approval("Bash", { command: "1\n2\n3\n4\n5\n6\n7\n8\n9" }), () => {});
    expect(card.querySelectorAll(".ap-line")).toHaveLength(6);
    expect(card.querySelector(".ap-more")!.textContent).toBe("+3 more lines");
  });

  it("edit lines drop the shared start and end", () => {
    expect(editLines("a\nb\nc", "a\nc")).toEqual([{ kind: "del", text: "b" }]);
    expect(editLines("same", "same")).toEqual([]);
  });

  it("its buttons decide", () => {
    const got: string[] = [];
    const card = approvalCard(document, approval("Bash", { command: "ls" }), (d) => got.push(d));
    (card.querySelector(".ap-deny") as HTMLElement).click();
    (card.querySelector(".ap-allow") as HTMLElement).click();
    expect(got).toEqual(["deny", "allow"]);
  });
});

function question(name: keyof typeof LINES): { view: QuestionView; sent: Record<string, unknown>[]; terminal: number[] } {
  const items = parseQuestions((LINES[name] as any).tool_input)!;
  const q: PendingQuestion = { requestId: "1-1", sessionId: "s1", key: "s1", items, index: 0, answers: {} };
  const sent: Record<string, unknown>[] = [];
  const terminal: number[] = [];
  const view = new QuestionView(document, () => q, () => "en", (a) => sent.push(structuredClone(a)), () => terminal.push(1));
  document.body.replaceChildren(view.el);
  view.sync();
  return { view, sent, terminal };
}
const press = (text: string) => {
  const b = [...document.querySelectorAll("button")].find((x) => x.textContent?.includes(text));
  if (!b) throw new Error(`no button ${text}`);
  b.click();
};

describe("the question view", () => {
  it("parses headers to 12 characters and refuses five questions or a missing label", () => {
    expect(parseQuestions(LINES.question.tool_input)![0]).toMatchObject({ header: "A header lon", headerCut: true });
    expect(parseQuestions({ questions: [{ ...LINES.question.tool_input.questions[0], header: "Twelve chars" }] })![0]).toMatchObject({ header: "Twelve chars", headerCut: false });
    expect(parseQuestions(LINES.question_five.tool_input)).toBeNull();
    expect(parseQuestions(LINES.question_nolabel.tool_input)).toBeNull();
  });

  it("shows a cut header with an ellipsis", () => {
    question("question");
    expect(document.querySelector(".ask-header")!.textContent).toBe("A header lon…");
  });

  it("a single choice is answered by its label", () => {
    const { sent } = question("question");
    press("Blue");
    expect(sent).toEqual([{ "Question 1?": "Blue" }]);
  });

  it("a multiple choice is sent as the labels picked, in option order", () => {
    const { sent } = question("question_multi");
    press("Blue");
    press("Red");
    press("Send");
    expect(sent).toEqual([{ "Question 1?": ["Red", "Blue"] }]);
  });

  it("Other… sends the typed text; with two questions the answers go out together, and the keys pick", () => {
    const { sent } = question("question_two");
    expect(document.querySelector(".ask-count")!.textContent).toBe("1/2");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "b" }));
    expect(sent).toEqual([]);
    expect(document.querySelector(".ask-count")!.textContent).toBe("2/2");
    press("Other…");
    const field = document.querySelector("input")!;
    field.value = "  Purple  ";
    press("Send");
    expect(sent).toEqual([{ "Question 1?": "Blue", "Question 2?": "Purple" }]);
  });

  it("Answer in terminal hands it back", () => {
    const { terminal, sent } = question("question");
    press("Answer in terminal");
    expect(terminal).toEqual([1]);
    expect(sent).toEqual([]);
  });
});
