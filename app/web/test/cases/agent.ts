// The coding agent's approval card and question view, built on the test page
// from lines the built tovel-hook sent: markup in the agent's input stays text,
// and a multiple choice is answered with its labels in option order.
import LINES from "../../src/island/agent/fixtures/hook_lines.json";
import type { PageCase } from "./case";

const MARKUP = LINES.permission;
const MULTI = LINES.question_multi;

export const AGENT_CASES: PageCase[] = [
  {
    name: "the approval card puts the agent's markup in as text",
    async run(d, expect) {
      const shown = await d.evaluate((t) => {
        const a = (window as any).agentCards;
        const input = t.tool_input;
        const card = a.approvalCard(document, { requestId: t.request_id, sessionId: "s1", key: "s1", tool: t.tool_name, command: a.approvalCommand(t.tool_name, input), input, consent: false }, () => {});
        document.body.append(card);
        const out = { images: card.querySelectorAll("img").length, line: card.querySelector(".ap-line")!.textContent, pwned: (window as any).pwned ?? null };
        card.remove();
        return out;
      }, MARKUP);
      expect(shown).toEqual({ images: 0, line: MARKUP.tool_input.command, pwned: null });
    },
  },
  {
    name: "a multiple choice is sent as the labels picked, in option order",
    async run(d, expect) {
      const sent = await d.evaluate((t) => {
        const a = (window as any).agentCards;
        const q = { requestId: t.request_id, sessionId: "s1", key: "s1", items: a.parseQuestions(t.tool_input), index: 0, answers: {} };
        const got: unknown[] = [];
        const view = new a.QuestionView(document, () => q, () => "en", (x: unknown) => got.push(JSON.parse(JSON.stringify(x))), () => {});
        document.body.append(view.el);
        view.sync();
        const press = (text: string) => [...view.el.querySelectorAll("button")].find((b: Element) => b.textContent!.includes(text))!.click();
        press("Blue");
        press("Red");
        press("Send");
        view.el.remove();
        return got;
      }, MULTI);
      expect(sent).toEqual([{ "Question 1?": ["Red", "Blue"] }]);
    },
  },
];
