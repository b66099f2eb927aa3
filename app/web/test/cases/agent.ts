// The coding agent's approval card and question view, built on the test page
// from lines the built tovel-hook sent: markup in the agent's input stays text,
// and a multiple choice is answered with its labels in option order. And the
// Workshop's motion: a new saying slides in, the one before slides into the
// messages, a task just done gets its mark.
import LINES from "../../src/island/agent/fixtures/hook_lines.json";
import type { Motion } from "../page/workshop";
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
  {
    name: "the Workshop slides a new saying in and the one before into the messages, and marks a task just done",
    async run(d, expect) {
      const seen = await d.evaluate(() => {
        const w = (window as any).workshop.mountWorkshop();
        const out: Record<string, unknown> = {};
        w.say("Reading the cart.");
        out.first = w.motion(".ws-card .ws-now");
        w.say("Fixing the total.");
        out.now = w.motion(".ws-card .ws-now");
        out.before = w.motion(".ws-messages .ws-message");
        w.todos([
          { content: "Read the cart", status: "completed" },
          { content: "Fix the total", status: "in_progress" },
        ]);
        out.mark = w.motion(".ws-todo.completed", "::before");
        out.nowAgain = w.motion(".ws-card .ws-now");
        w.todos([
          { content: "Read the cart", status: "completed" },
          { content: "Fix the total", status: "completed" },
        ]);
        out.marks = w.marked();
        w.remove();
        return out;
      });
      const { first, now, before, mark, nowAgain, marks } = seen as Record<string, Motion | null | unknown>;
      // The first saying drawn is not a new one.
      expect(first).toBeNull();
      expect(nowAgain).toBeNull();
      const moved = (m: unknown, what: string) => {
        expect(m, what).not.toBeNull();
        const { ms, from, to } = m as Motion;
        expect(ms, `${what}: short`).toBeGreaterThan(150);
        expect(ms, `${what}: short`).toBeLessThan(700);
        expect(from.opacity, `${what}: fades in`).toBeLessThan(0.05);
        expect(to.opacity, `${what}: fades in`).toBeGreaterThan(0.95);
        return { from, to };
      };
      const slide = moved(now, "the new saying");
      expect(slide.from.dy, "the new saying comes up from below").toBeGreaterThan(3);
      expect(Math.abs(slide.to.dy)).toBeLessThan(0.5);
      const down = moved(before, "the saying before");
      expect(down.from.dy, "the saying before comes down from above").toBeLessThan(-3);
      expect(Math.abs(down.to.dy)).toBeLessThan(0.5);
      const pop = moved(mark, "the mark");
      expect(pop.from.scale, "the mark grows").toBeLessThan(0.5);
      expect(pop.to.scale).toBeCloseTo(1, 1);
      // Only the task completed just now.
      expect(marks).toEqual([
        ["Read the cart", false],
        ["Fix the total", true],
      ]);
    },
  },
];
