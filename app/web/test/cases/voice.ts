// The voice catalogue's sentence rules on the page's engine: they lean on
// Unicode normalisation, property escapes and look-behind in regular
// expressions, which each engine must give alike.
import type { PageCase } from "./case";

export const VOICE_CASES: PageCase[] = [
  {
    name: "the sentence rules read Portuguese alike",
    async run(d, expect) {
      const read = await d.evaluate(() => {
        const v = (window as any).voiceRules;
        return {
          phrase: v.command_phrases("ei, Tovel, Abre o Gmail!"),
          confirm: v.command_phrases("Tovel: PODE CONFIRMAR.")?.id ?? null,
          normal: v.normalise_sentence("Ação —  JÁ, já! e-mail..."),
          message: v.message_after_saying("manda pra Ana dizendo que chego às 8"),
          wordOnly: v.message_after_saying("desdizendo tudo"),
          note: v.note_quick_rule("Tovel, põe pão na minha lista de compras!"),
          news: v.news_quick_rule("Me mostra as últimas notícias do Flamengo?"),
        };
      });
      expect(read).toEqual({
        phrase: { id: "mail.open", slots: { conta: "gmail" } },
        confirm: "confirm",
        normal: "acao ja ja e-mail",
        message: "chego às 8",
        wordOnly: "",
        note: { texto: "pão", nota: "minha lista de compras" },
        news: { id: "news.topic", slots: { topico: "Flamengo" } },
      });
    },
  },
];
