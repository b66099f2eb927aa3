import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  build_understand,
  CANCEL_WORDS,
  command_phrases,
  command_suggestions,
  CONFIRM_WORDS,
  looks_like_command,
  message_after_saying,
  news_quick_rule,
  next_missing_slot,
  normalise_sentence,
  note_quick_rule,
  read_understood,
  recogniser_phrases,
  SCHEMA_SLOTS,
  view_suggestions,
  voiceCommand,
  VOICE_AREAS,
  VOICE_COMMANDS,
} from "./voice_catalogue";

const golden = (name: string) => readFileSync(new URL(`./voice_golden/${name}`, import.meta.url), "utf8");

describe("the catalogue", () => {
  it("holds 62 commands with unique ids, known areas and slots the schema names", () => {
    expect(VOICE_COMMANDS).toHaveLength(62);
    expect(new Set(VOICE_COMMANDS.map((c) => c.id)).size).toBe(62);
    const areas = new Set(VOICE_AREAS.map((a) => a.id));
    for (const c of VOICE_COMMANDS) {
      expect(areas.has(c.area), c.id).toBe(true);
      for (const s of c.slots ?? []) expect(SCHEMA_SLOTS, `${c.id}.${s.name}`).toContain(s.name);
    }
  });

  it("keeps the answer schema's slots in order, the news topic and position after the thirty", () => {
    expect(SCHEMA_SLOTS.slice(28)).toEqual(["ate", "nota", "topico", "posicao"]);
    const { schema } = build_understand(new Date(2026, 0, 1), null) as { schema: any };
    expect(Object.keys(schema.properties.slots.properties)).toEqual(SCHEMA_SLOTS);
  });
});

describe("command_phrases", () => {
  it.each([
    ["ei, Tovel, Abre o Gmail!", { id: "mail.open", slots: { conta: "gmail" } }],
    ["Tovel: abre o outlook", { id: "mail.open", slots: { conta: "outlook" } }],
    ["  LÊ a primeira notícia.", { id: "news.read", slots: { posicao: "1" } }],
    ["Deixa pra lá", { id: "cancel", slots: {} }],
    ["abre o gmail agora", null],
    // without the wake word nothing is taken off the front
    ["oi abre o gmail", null],
    ["ok, abre o gmail", null],
    ["tovelabre o gmail", null],
  ])("%s", (sentence, want) => {
    expect(command_phrases(sentence)).toEqual(want);
  });

  it("gives a confirmation word over a command's phrase of the same words", () => {
    // "pode criar" and "faz isso" are confirmations whatever command said them before
    for (const word of CONFIRM_WORDS) expect(command_phrases(word)?.id, word).toBe("confirm");
    for (const word of CANCEL_WORDS) expect(command_phrases(`Tovel, ${word}`)?.id, word).toBe("cancel");
  });

  it("hands out copies of the fixed slots", () => {
    command_phrases("abre o gmail")!.slots.conta = "changed";
    expect(command_phrases("abre o gmail")!.slots).toEqual({ conta: "gmail" });
  });
});

describe("normalise_sentence", () => {
  it.each([
    ["Ação, JÁ!", "acao ja"],
    ["  mande para ana@x.com.  ", "mande para ana@x.com"],
    ["--e-mail... agora -", "e-mail agora"],
    ["r$ 50,90", "r 50 90"],
  ])("%s", (sentence, want) => expect(normalise_sentence(sentence)).toBe(want));
});

describe("recogniser_phrases", () => {
  const words = [...CONFIRM_WORDS, ...CANCEL_WORDS];
  const threeForms = words.flatMap((w) => [w, `Tovel ${w}`, `Ei Tovel ${w}`]);

  it("ends with the confirmation and cancellation words in three forms while waiting", () => {
    const list = recogniser_phrases(true);
    expect(list.slice(-threeForms.length)).toEqual(threeForms);
    expect(list.slice(0, 3)).toEqual(["abre o email", "Tovel abre o email", "Ei Tovel abre o email"]);
  });

  it("leaves them out when nothing waits", () => {
    const list = recogniser_phrases(false);
    expect(list.length).toBe(recogniser_phrases(true).length - threeForms.length);
    expect(list).not.toContain("confirma");
    expect(list.at(-1)).toBe("Ei Tovel mensagens importantes");
  });
});

describe("build_understand", () => {
  // Thursday 2026-01-01 09:05, local time
  const now = new Date(2026, 0, 1, 9, 5);
  const answer = { kind: "answer" as const, question: "Que horas?", slot: "hora", id: "calendar.create", slots: { titulo: "Dentista", data: "2026-01-02" } };

  it("writes the instructions for an awaited answer, word for word", () => {
    const u = build_understand(now, answer);
    expect(u.instruction).toBe(golden("instruction_answer.txt").trimEnd());
    expect(u.localInstruction).toBe(golden("local_answer.txt").trimEnd());
  });

  it("writes the waiting line of a confirmation and none when nothing waits", () => {
    const confirm = build_understand(now, { kind: "confirm", summary: "criar “Dentista” amanhã às 15:00" }).instruction.split("\n");
    expect(confirm.at(-1)).toBe(
      'Tovel is waiting for the user to confirm: criar “Dentista” amanhã às 15:00. If the sentence confirms it ("confirma", "pode", "sim"), return "confirm"; if it cancels it ("cancela", "não"), return "cancel"; otherwise treat it as a new command.',
    );
    const none = build_understand(now, null);
    expect(none.instruction.split("\n").at(-1)).toMatch(/^- priority\.unread: /);
    expect(none.localInstruction.split("\n").slice(-2)[0]).toBe("Today is quinta-feira, 2026-01-01; the local time is 09:05.");
  });

  it("describes the answer with texto for the cloud and without it for the local model", () => {
    const u = build_understand(now, null) as { schema: any; localSchema: any };
    expect(u.schema.required).toEqual(["texto", "comando"]);
    expect(Object.keys(u.schema.properties)).toEqual(["texto", "comando", "slots"]);
    expect(u.schema.properties.comando.enum.slice(-4)).toEqual(["priority.unread", "confirm", "cancel", "nenhum"]);
    expect(u.schema.properties.comando.enum).toHaveLength(65);
    expect(u.localSchema.required).toEqual(["comando"]);
    expect(Object.keys(u.localSchema.properties)).toEqual(["comando", "slots"]);
  });
});

describe("read_understood", () => {
  it.each([
    [
      "a calendar event keeps only its own filled slots",
      { texto: " marca dentista amanhã ", comando: "calendar.create", slots: { data: "2026-01-02", hora: "nenhum", valor: "30", titulo: "  " } },
      { id: "calendar.create", slots: { data: "2026-01-02" }, text: "marca dentista amanhã" },
    ],
    ["none of the catalogue", { texto: "que calor", comando: "nenhum", slots: { texto: "x" } }, { id: null, slots: {}, text: "que calor" }],
    ["a confirmation", { texto: "pode", comando: "confirm", slots: { pessoa: "Ana" } }, { id: "confirm", slots: {}, text: "pode" }],
    ["empty words in any case", { comando: "mail.compose", slots: { pessoa: "NULL", mensagem: "None", assunto: "Nenhuma" } }, { id: "mail.compose", slots: {}, text: "" }],
    ["values that are not text", { texto: 3, comando: "mail.compose", slots: { pessoa: 7 } }, { id: "mail.compose", slots: {}, text: "" }],
    ["an answer that is no object", ["mail.open"], { id: null, slots: {}, text: "" }],
  ])("%s", (_name, answer, want) => expect(read_understood(answer)).toEqual(want));
});

describe("next_missing_slot", () => {
  const create = voiceCommand("calendar.create")!;
  it.each([
    [{}, "titulo"],
    [{ titulo: "Dentista", data: "2026-01-02" }, "hora"],
    [{ titulo: "Dentista", data: "2026-01-02", diaTodo: " SIM " }, null],
    [{ titulo: "Dentista", data: "2026-01-02", diaTodo: "não" }, "hora"],
    // slots without a question are never asked for
    [{ titulo: "Dentista", data: "2026-01-02", hora: "15:00" }, null],
  ])("%j → %s", (slots, want) => expect(next_missing_slot(create, slots)?.name ?? null).toBe(want));
});

describe("suggestions", () => {
  const ids = (list: { id: string }[]) => list.map((c) => c.id);
  it.each([
    ["marca uma reunião", ["calendar.create"]],
    ["qual meu saldo no banco", ["finance.balance"]],
    ["paguei a fatura", ["finance.payBill", "finance.bill", "finance.add"]],
    ["quero ouvir uma playlist", ["music.play"]],
    // a two-word phrase matched whole beats a longer text matched as far
    ["resumo da semana", ["news.summarize", "tovel.weekRecap", "mail.summary"]],
  ])("%s", (sentence, first) => expect(ids(command_suggestions(sentence)).slice(0, first.length)).toEqual(first));

  it("gives nothing for a sentence without words and honours the count", () => {
    expect(command_suggestions("o a de, tovel?")).toEqual([]);
    expect(command_suggestions("notícias", 5)).toHaveLength(5);
  });

  it("offers a view's commands in catalogue order, else the overview's", () => {
    expect(ids(view_suggestions("calendar"))).toEqual(["calendar.create", "calendar.day", "calendar.open"]);
    expect(ids(view_suggestions("news", 2))).toEqual(["news.today", "news.topic"]);
    expect(ids(view_suggestions("upload"))).toEqual(ids(view_suggestions("overview")));
  });
});

describe("typed sentences", () => {
  it.each([
    ["Tovel, toca Djavan", true],
    ["ei tovel: me manda um e-mail", true],
    ["qual a capital da França?", false],
    ["tovel", false],
  ])("looks_like_command(%s) = %s", (sentence, want) => expect(looks_like_command(sentence)).toBe(want));

  it.each([
    ["manda pra Ana dizendo que chego às 8", "chego às 8"],
    ["escreve um email falando Que saudade", "saudade"],
    ["email pra mãe, DIZENDO: oi", ": oi"],
    ["responde o contador desdizendo tudo", ""],
    ["manda um email pro João", ""],
  ])("message_after_saying(%s)", (sentence, want) => expect(message_after_saying(sentence)).toBe(want));

  it.each([
    ["Tovel, anota leite na lista do mercado.", { texto: "leite", nota: "lista do mercado" }],
    ["põe pão na chapa na minha lista de compras!", { texto: "pão na chapa", nota: "minha lista de compras" }],
    ["Anota na aba Trabalho: ligar pro contador", { aba: "Trabalho", texto: "ligar pro contador" }],
    ["escreve em aba casa – trocar a lâmpada", { aba: "casa", texto: "trocar a lâmpada" }],
    ["anota leite", null],
    ["coloca música na sala", null],
  ])("note_quick_rule(%s)", (sentence, want) => expect(note_quick_rule(sentence)).toEqual(want));

  it.each([
    ["Ei Tovel, para de acompanhar as notícias sobre Copa do Mundo?", { id: "news.unfollow", slots: { topico: "Copa do Mundo" } }],
    ["parar de seguir economia", { id: "news.unfollow", slots: { topico: "economia" } }],
    ["acompanha as noticias de tecnologia", { id: "news.follow", slots: { topico: "tecnologia" } }],
    ["Me mostra as últimas notícias do Flamengo!", { id: "news.topic", slots: { topico: "Flamengo" } }],
    ["notícias de hoje", null],
    ["acompanha tecnologia", null],
  ])("news_quick_rule(%s)", (sentence, want) => expect(news_quick_rule(sentence)).toEqual(want));
});
