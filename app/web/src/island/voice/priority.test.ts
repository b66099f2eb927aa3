// The important people's voice commands through the real controller, over a
// small island: WhatsApp chats, mail contacts, a saved list and taught facts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { IslandStore } from "../../engine";
import { setAppLanguage } from "../../engine/i18n";
import type { Actions } from "../views";
import type { VoiceHooks } from "./actions";
import { VoiceController, type VoiceState } from "./controller";
import { priorityHooks, prioritySentence } from "./priority";

let shell: ShellDouble;
let uninstall: () => void;
let listens: { args: Record<string, unknown>; ok(v: unknown): void }[];
// What each save wrote of the list, as it was then.
let saved: unknown[];

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 0, 1, 9, 5) });
  setAppLanguage("en");
  shell = new ShellDouble();
  uninstall = shell.install();
  listens = [];
  saved = [];
  shell.on("voice_listen", (args) => new Promise((ok) => listens.push({ args, ok })));
  shell.answer("voice_stop", null);
  shell.on("save_settings", (args) => void saved.push(structuredClone((args.settings as Record<string, unknown>).priorityPeople)));
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

const EVA = { id: "p1", name: "Eva Rocha", wa: ["e@c.us"], mail: [], sound: "wink", group: false, at: 5 };

function setup() {
  const store = new IslandStore();
  store.mode = "expanded";
  store.view = "overview";
  store.settings.whatsapp = true;
  store.waState = { state: "ready" };
  store.waChats = [
    { id: "a@c.us", name: "Ana Souza", unread: 0 },
    { id: "b@c.us", name: "Bia Lima", unread: 0, muted: true },
    { id: "c1@c.us", name: "Carla Dias", unread: 0 },
    { id: "c2@c.us", name: "Carla Mendes", unread: 0 },
    { id: "d@c.us", name: "Diego Alves", unread: 0 },
    { id: "e@c.us", name: "Eva", unread: 0 },
    { id: "g@g.us", name: "Família 🎉!", unread: 0, group: true },
    { id: "o@c.us", name: "Old Friend", unread: 0, archived: true },
  ];
  store.settings.mailContacts = [
    { name: "Ana Souza", address: "Ana@x.com", nick: "" },
    { name: "Diego Alves", address: "diego@x.com", nick: "Di" },
    { name: "Gabriel Reis", address: "gabi@x.com", nick: "" },
    { name: "", address: "n@x.com", nick: "123" },
  ];
  store.settings.priorityPeople = [EVA];
  store.settings.facts = [{ id: "f1", text: "minha irmã é a Carla Dias", at: 1 }];
  const log: string[] = [];
  const actions = {
    setView: (v: string) => {
      store.view = v;
      log.push(`view:${v}`);
    },
    collapse: () => log.push("collapse"),
    openSettingsWindow: (page?: string | null) => log.push(`settings:${page}`),
  } as unknown as Actions;
  const none = () => false;
  const hooks = {
    store,
    actions,
    isOpen: () => true,
    play: () => {},
    notice: () => {},
    speak: (text: string) => log.push(`speak:${text}`),
    hush: () => {},
    chatSay: (text: string) => log.push(`chat:${text}`),
    pcTask: none,
    pcRun: none,
    pcAnswer: none,
    taughtPhrases: () => [],
    ...priorityHooks(store),
  } as unknown as VoiceHooks;
  const voice = new VoiceController(hooks);
  const state = () => store.voice as VoiceState | null;
  const settle = () => vi.advanceTimersByTimeAsync(0);
  // One listen answered with an offline sentence.
  const say = async (text: string) => {
    voice.press("command");
    await settle();
    await vi.advanceTimersByTimeAsync(600);
    voice.release();
    await settle();
    listens[listens.length - 1].ok({ text, offline: true, understood: null });
    await settle();
  };
  return { store, voice, state, log, say };
}

const unread = (s: ReturnType<typeof setup>, id: string, n: number) => {
  s.store.waChats.find((c) => c.id === id).unread = n;
};
const person = (fields: Record<string, unknown>) => expect.objectContaining({ sound: "", group: false, ...fields });

describe("marking and unmarking", () => {
  it.each([
    ["a chat and a contact of one name make one person", "marca a Ana como prioridade", "Done: Ana Souza is high priority now.", [EVA, person({ name: "Ana Souza", wa: ["a@c.us"], mail: ["ana@x.com"] })]],
    ["a contact alone", "marca o Gabriel como prioridade", "Done: Gabriel Reis is high priority now.", [EVA, person({ name: "Gabriel Reis", wa: [], mail: ["gabi@x.com"] })]],
    ["a nickname brings the chat of that contact's name", "Tovel, marca o Di como prioridade.", "Done: Diego Alves is high priority now.", [EVA, person({ name: "Diego Alves", wa: ["d@c.us"], mail: ["diego@x.com"] })]],
    ["a muted chat says its notices do not come", "marca a Bia como prioridade", "Done: Bia Lima is high priority now. The chat is muted, so its notices don't come.", [EVA, person({ name: "Bia Lima", wa: ["b@c.us"] })]],
    ["a group chat", "marca Família como prioridade", "Done: Família 🎉! is high priority now.", [EVA, person({ name: "Família 🎉!", wa: ["g@g.us"], group: true })]],
    ["a person read through a taught alias", "marca minha irmã como prioridade", "Done: Carla Dias is high priority now.", [EVA, person({ name: "Carla Dias", wa: ["c1@c.us"] })]],
    ["several people of that name", "marca a Carla como prioridade", "I found Carla Dias and Carla Mendes. Say the full name.", null],
    ["nobody of that name", "marca o Zé como prioridade", "I couldn't find “Zé” on WhatsApp or among your email contacts.", null],
    ["a priority person taken off, by a chat's name", "tira a Eva da prioridade", "Done: Eva Rocha is off high priority.", []],
    ["someone who is not a priority person", "tira a Ana da prioridade", "“Ana” isn't among your important people.", null],
  ])("%s", async (_name, sentence, message, list) => {
    const s = setup();
    await s.say(sentence);
    expect(s.state()?.message).toBe(message);
    expect(saved).toEqual(list === null ? [] : [list]);
    expect(s.store.settings.priorityPeople).toEqual(list ?? [EVA]);
  });

  it("someone already there gains the chats and addresses found, keeping their fields", async () => {
    const s = setup();
    s.store.settings.priorityPeople = [{ ...EVA, wa: [], mail: ["ana@x.com"], name: "Aninha", note: "kept" }];
    await s.say("marca a Ana Souza como prioridade");
    expect(s.state()?.message).toBe("Done: Aninha is high priority now.");
    expect(saved).toEqual([[{ ...EVA, wa: ["a@c.us"], mail: ["ana@x.com"], name: "Aninha", note: "kept" }]]);
  });

  it("undo puts the list back as it was and saves it", async () => {
    const s = setup();
    await s.say("marca a Ana como prioridade");
    expect(s.store.settings.priorityPeople).toHaveLength(2);
    s.state()?.undo?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.store.settings.priorityPeople).toEqual([EVA]);
    expect(saved.at(-1)).toEqual([EVA]);
  });

  it("a save that fails says so and keeps the list as it was", async () => {
    const s = setup();
    shell.fail("save_settings", "disk full");
    await s.say("marca a Ana como prioridade");
    expect(s.state()).toMatchObject({ phase: "error", message: "I couldn't save that. Try again." });
    expect(s.store.settings.priorityPeople).toEqual([EVA]);
  });

  it("typed in the chat, the sentence is a command answered there", async () => {
    const s = setup();
    expect(await s.voice.typed("marca a Ana como prioridade", true)).toBe(true);
    expect(s.log).toContain("chat:Done: Ana Souza is high priority now.");
  });
});

describe("in Portuguese", () => {
  it.each([
    ["marca a Bia como prioridade", () => {}, "Pronto: Bia Lima agora é alta prioridade. A conversa está silenciada, então os avisos não vêm."],
    ["marca a Carla como prioridade", () => {}, "Achei Carla Dias e Carla Mendes. Diga o nome completo."],
    ["marca o Zé como prioridade", () => {}, "Não achei “Zé” no WhatsApp nem nos contatos de e-mail."],
    ["tira a Eva da prioridade", () => {}, "Pronto: Eva Rocha saiu da alta prioridade."],
    ["tira a Ana da prioridade", () => {}, "“Ana” não está nas pessoas importantes."],
    ["mensagens importantes", () => {}, "Nada de pessoas importantes por enquanto."],
    ["mensagens importantes", (s: ReturnType<typeof setup>) => unread(s, "e@c.us", 1), "Uma mensagem importante, de Eva Rocha."],
    [
      "mensagens importantes",
      (s: ReturnType<typeof setup>) => {
        unread(s, "e@c.us", 3);
        s.store.settings.priorityPeople = [EVA, { id: "p2", name: "Ana Souza", wa: ["a@c.us"], mail: [] }, { id: "p3", name: "Bia Lima", wa: ["b@c.us"], mail: [] }];
        unread(s, "a@c.us", 1);
        unread(s, "b@c.us", 1);
      },
      "5 mensagens importantes, de Ana Souza, Bia Lima e Eva Rocha.",
    ],
  ])("%s: %s", async (sentence, arrange, message) => {
    setAppLanguage("pt-BR");
    const s = setup();
    arrange(s);
    await s.say(sentence);
    expect(s.state()?.message).toBe(message);
  });
});

describe("the sentence", () => {
  it.each([
    ["marca a Ana como prioridade", { id: "priority.mark", slots: { pessoa: "Ana" } }],
    ["Ei Tovel, Marca o João Pedro como prioridade!", { id: "priority.mark", slots: { pessoa: "João Pedro" } }],
    ["tira Eva Rocha da prioridade.", { id: "priority.unmark", slots: { pessoa: "Eva Rocha" } }],
    ["marca a reunião de amanhã", null],
    ["marca como prioridade", null],
  ])("%s", (text, command) => {
    expect(prioritySentence(text)).toEqual(command);
  });
});

describe("the list and the unread", () => {
  it("the list opens the settings' page of the important people", async () => {
    const s = setup();
    await s.say("quem são as pessoas importantes");
    expect(s.log).toContain("settings:priority");
    expect(s.state()).toBeNull();
  });

  const mail = (fromAddress: string, fromName: string, unread = true) => ({ account: "gmail", uid: 1, fromName, fromAddress, subject: "", date: 1, unread, toName: "" });

  it.each([
    ["none", () => {}, "Nothing from important people for now."],
    ["one, from a chat", (s: ReturnType<typeof setup>) => unread(s, "e@c.us", 1), "One important message, from Eva Rocha."],
    [
      "past three senders",
      (s: ReturnType<typeof setup>) => {
        unread(s, "e@c.us", 2);
        unread(s, "a@c.us", 7);
        s.store.settings.priorityPeople = [EVA, ...["f", "g", "h"].map((x) => ({ id: x, name: "", wa: [], mail: [`${x}@x.com`] }))];
        s.store.mailInboxes.gmail.items = [mail("f@x.com", "Fabio"), mail("g@x.com", "Gil"), mail("h@x.com", "Hugo"), mail("h@x.com", "Hugo", false), mail("z@x.com", "Zeca")];
      },
      "5 important messages, from Eva Rocha, Fabio, Gil and more.",
    ],
  ])("unread: %s", async (_name, arrange, message) => {
    const s = setup();
    arrange(s);
    await s.say("tenho mensagem de alguém importante");
    expect(s.state()?.message).toBe(message);
    expect(s.log).toContain(`speak:${message}`);
  });
});

describe("the recogniser's phrases", () => {
  it("offers the names of priority people, chats and contacts when nothing is awaited", async () => {
    const s = setup();
    s.voice.press("command");
    await vi.advanceTimersByTimeAsync(0);
    const phrases = listens[0].args.commands as string[];
    for (const p of [
      "marca a Ana Souza como prioridade",
      "Tovel marca o Ana Souza como prioridade",
      "marca Família como prioridade",
      "marca Di como prioridade",
      "tira Eva Rocha da prioridade",
      "Tovel tira a Eva da prioridade",
    ])
      expect(phrases).toContain(p);
    for (const p of ["tira Ana Souza da prioridade", "marca Old Friend como prioridade", "marca 123 como prioridade"]) expect(phrases).not.toContain(p);
    expect(new Set(phrases).size).toBe(phrases.length);
  });

  it("leaves the chats out while WhatsApp is not ready, and every name while a question waits", async () => {
    const s = setup();
    s.store.waState = { state: "qr" };
    s.voice.press("command");
    await vi.advanceTimersByTimeAsync(0);
    const notReady = listens[0].args.commands as string[];
    expect(notReady).toContain("marca Di como prioridade");
    expect(notReady.some((p) => p.includes("Bia Lima"))).toBe(false);
    listens[0].ok({ text: "marca alguém", offline: false, understood: { texto: "marca alguém", comando: "priority.mark", slots: {} } });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.state()).toMatchObject({ phase: "asking", question: "Quem? Diga o nome da pessoa." });
    s.voice.press("command");
    await vi.advanceTimersByTimeAsync(0);
    expect((listens[1].args.commands as string[]).some((p) => p.includes("prioridade"))).toBe(false);
  });
});
