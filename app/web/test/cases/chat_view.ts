// The island's chat view in both engines: dictation fills the composer with
// the text of the native reply, and a streamed answer is drawn as its pieces
// arrive and then gives way to the final answer.
import type { PageCase } from "./case";

type Rig = {
  el: HTMLElement;
  field: HTMLTextAreaElement;
  ask(text: string): Promise<void>;
  delta(text: string): Promise<void>;
  answer(text: string): Promise<void>;
  dictate(): Promise<void>;
};

export const CHAT_VIEW_CASES: PageCase[] = [
  {
    name: "dictation puts the reply's text into the composer",
    async run(d, expect) {
      const seen = await d.evaluate(async () => {
        const rig: Rig = (window as any).chatView.mountChatView({ text: "que horas são agora", offline: false, understood: null });
        await rig.dictate();
        return { value: rig.field.value, placeholder: rig.field.placeholder };
      });
      expect(seen).toEqual({ value: "que horas são agora", placeholder: "Ask Tovel anything" });
    },
  },
  {
    name: "a streamed answer shows as it arrives and the final answer takes its place",
    async run(d, expect) {
      const seen = await d.evaluate(async () => {
        const rig: Rig = (window as any).chatView.mountChatView(null);
        const look = () => {
          const streaming = rig.el.querySelector<HTMLElement>(".chat-streaming");
          return {
            thinking: rig.el.querySelector(".chat-thinking") !== null,
            streaming: streaming ? streaming.innerText.trim() : null,
            shown: streaming ? streaming.getBoundingClientRect().height > 0 : false,
            answers: [...rig.el.querySelectorAll(".chat-msg.assistant:not(.chat-streaming) .chat-md")].map((e) => (e.textContent ?? "").trim()),
          };
        };
        await rig.ask("conta até três");
        const before = look();
        await rig.delta("Um,");
        const one = look();
        await rig.delta("Um, **dois**,");
        const two = { ...look(), bold: rig.el.querySelector(".chat-streaming strong")?.textContent ?? null };
        await rig.answer("Um, dois, três.");
        return { before, one, two, after: look() };
      });
      expect(seen).toEqual({
        before: { thinking: true, streaming: null, shown: false, answers: [] },
        one: { thinking: false, streaming: "Um,", shown: true, answers: [] },
        two: { thinking: false, streaming: "Um, dois,", shown: true, answers: [], bold: "dois" },
        after: { thinking: false, streaming: null, shown: false, answers: ["Um, dois, três."] },
      });
    },
  },
];
