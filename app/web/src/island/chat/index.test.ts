// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { IslandStore } from "../../engine";
import { setCatalogLanguage } from "../../engine/i18n";
import type { Actions, ViewContext } from "../views";
import { mountChat, type ChatHooks, type ChatReply } from ".";
import { modelLabel, providerChoices, providerLabel } from "./providers";

const NOW = Date.UTC(2026, 11, 20, 15, 0);

interface Pending {
  query: string;
  context: unknown;
  answer(r: Partial<ChatReply>): Promise<void>;
  fail(e: string): Promise<void>;
}

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

async function setup(settings: Record<string, unknown> = {}, over: Partial<ChatHooks> = {}) {
  const store = new IslandStore();
  store.settings = { ...store.settings, chatProvider: "claude", model: "claude-haiku-4-5", ...settings };
  store.view = "prompt";
  store.mode = "expanded";
  const calls: [string, ...unknown[]][] = [];
  const sent: Pending[] = [];
  const sounds: string[] = [];
  const deltas: ((text: string) => void)[] = [];
  // Each stop's native end, which the test lets go.
  const cancels: (() => void)[] = [];
  const actions = { setView: (v: string) => (store.view = v) } as unknown as Actions;
  const ctx = { store, actions, doc: document, sounds: { play: (s: string) => sounds.push(s) } } as unknown as ViewContext;
  const chat = mountChat(ctx, {
    native: {
      load: async () => ({}),
      save: async () => null,
      reset: async () => void calls.push(["chat_reset"]),
      resume: async (turns) => void calls.push(["chat_resume", turns.map((t) => `${t.role}:${t.content}`)]),
    },
    send: (query, context) =>
      new Promise((ok, no) =>
        sent.push({
          query,
          context,
          answer: async (r) => {
            ok({ text: "", searched: false, sources: [], ...r });
            await settle();
          },
          fail: async (e) => {
            no(new Error(e));
            await settle();
          },
        }),
      ),
    cancel: () =>
      new Promise<void>((ok) => {
        calls.push(["chat_stop"]);
        cancels.push(ok);
      }),
    onDelta: (handler) => void deltas.push(handler),
    title: async (q, a) => {
      calls.push(["chat_title", q, a]);
      return "Título da IA";
    },
    secretPresent: async (key) => key === "anthropic-api-key",
    aiReady: async () => false,
    saveSettings: async (s) => void calls.push(["save_settings", s.chatProvider]),
    clock: { now: () => NOW, random: () => 0.1, setTimeout: () => 0, clearTimeout: () => {} },
    ...over,
  });
  document.body.replaceChildren(chat.views[0].el, chat.isle.el);
  chat.views[0].reveal?.();
  await settle();
  const el = chat.views[0].el;
  const field = el.querySelector<HTMLTextAreaElement>(".chat-field")!;
  const sync = () => chat.views[0].sync();
  const type = async (text: string) => {
    field.value = text;
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    sync();
  };
  const answers = () => [...el.querySelectorAll(".chat-msg.assistant .chat-md")].map((e) => e.textContent);
  const history = () => calls.filter(([c]) => c === "chat_reset" || c === "chat_resume" || c === "chat_stop");
  const delta = async (text: string) => {
    for (const d of deltas) d(text);
    await settle();
    sync();
  };
  return { store, chat, el, field, calls, history, sent, sounds, type, sync, answers, delta, cancels };
}

beforeEach(() => setCatalogLanguage("pt-BR"));
afterEach(() => setCatalogLanguage("en"));

describe("labels of who answers", () => {
  test.each([
    ["claude", { model: "claude-haiku-4-5" }, "Claude · Haiku 4.5"],
    ["claude", { model: "claude-opus-5" }, "Claude · Opus 5"],
    ["gemini", { geminiModel: "gemini-3.1-pro-preview" }, "Gemini · 3.1 Pro"],
    ["gemini", { geminiModel: "gemini-3.5-flash-lite" }, "Gemini · 3.5 Flash Lite"],
    ["tovel", {}, "Tovel · no seu PC"],
    ["openai", { chatModels: { openai: " gpt-4o-mini " } }, "OpenAI · gpt-4o-mini"],
    ["ollama", { chatModels: {} }, "Ollama"],
    ["custom", { chatModels: { custom: "qwen3" } }, "Servidor local · qwen3"],
    ["google", {}, "google"],
  ])("%s with %j → %s", (id, settings, label) => {
    expect(providerLabel(id, settings)).toBe(label);
  });

  test("two digits apart become a version; others stay words", () => {
    expect(modelLabel("claude-sonnet-4-5-20250929", "claude-")).toBe("Sonnet 4.5.20250929");
    expect(modelLabel("claude-3-haiku", "claude-")).toBe("3 Haiku");
  });

  test.each([
    [{ chatProvider: "claude" }, false, [], ["claude"]],
    [{ chatProvider: "claude" }, true, ["gemini-api-key", "openrouter-api-key"], ["tovel", "claude", "gemini", "openrouter"]],
    [{ chatProvider: "tovel", lmstudioUrl: "http://127.0.0.1:1234", customUrl: "" }, false, [], ["tovel", "lmstudio"]],
    [{ chatProvider: "google" }, false, ["openai-api-key"], ["openai", "google"]],
  ])("offered for %j (local AI ready: %s, keys %j): %j", (settings, aiReady, keys, offered) => {
    expect(providerChoices(settings, { aiReady, secrets: new Set(keys) })).toEqual(offered);
  });
});

describe("asking", () => {
  test("an answer lands with its sources, its label and the finish sound; the first one asks for a title", async () => {
    const s = await setup();
    await s.type("  qual o clima hoje?  ");
    expect(s.sent.map((p) => [p.query, p.context])).toEqual([["qual o clima hoje?", null]]);
    const sources = [1, 2, 3, 4, 5].map((n) => ({ title: `Fonte ${n}`, url: `https://www.site${n}.com/a` }));
    await s.sent[0].answer({ text: "Ensolarado, veja https://tempo.com.", sources });
    s.sync();
    expect(s.answers()).toEqual(["Ensolarado, veja https://tempo.com."]);
    expect([...s.el.querySelectorAll(".chat-source")].map((b) => b.textContent)).toEqual(["site1.com", "site2.com", "site3.com"]);
    expect(s.el.querySelector(".chat-source-more")!.textContent).toBe("+2");
    expect(s.el.querySelector(".chat-by")!.textContent).toBe("Claude · Haiku 4.5");
    expect(s.sounds).toContain("finish");
    expect(s.calls.filter(([c]) => c === "chat_title")).toEqual([["chat_title", "qual o clima hoje?", "Ensolarado, veja https://tempo.com."]]);
    expect(s.chat.store.open).toMatchObject({ title: "Título da IA", titled: "ai" });
    expect(s.chat.store.open!.messages.map((m) => m.ai)).toEqual([true, true]);
  });

  test("an answer through a stand-in says so and is labelled by it", async () => {
    const s = await setup({ chatProvider: "tovel" });
    await s.type("oi");
    await s.sent[0].answer({ text: "Olá", via: "Gemini" });
    s.sync();
    expect(s.el.querySelector(".chat-via")!.textContent).toBe("Respondido pelo Gemini: a IA do Tovel não respondeu");
    expect(s.el.querySelector(".chat-by")!.textContent).toBe("Gemini");
  });

  test("a staged file goes as the context, with the question for files when nothing is typed", async () => {
    const s = await setup();
    s.store.promptContext = { kind: "file", name: "a.pdf", path: "/inbox/a.pdf" };
    await s.type("   ");
    expect(s.sent.map((p) => [p.query, p.context])).toEqual([["Me fala sobre este arquivo.", { kind: "file", name: "a.pdf", path: "/inbox/a.pdf" }]]);
    expect(s.store.promptContext).toBeNull();
    expect(s.chat.store.open!.messages[0].file).toEqual({ name: "a.pdf", path: "/inbox/a.pdf" });
  });

  test("a failure goes to the note view without its 'Error: ', and the question is not sent back later", async () => {
    const s = await setup();
    await s.type("pergunta");
    await s.sent[0].fail("Error: Falta a chave da API.");
    expect(s.store.view).toBe("note");
    expect(s.store.noteMessage).toBe("Falta a chave da API.");
    expect(s.sounds).toContain("error");
    expect(s.chat.store.open!.messages.map((m) => [m.content, m.ai ?? false])).toEqual([["pergunta", false]]);
  });

  test("a message the voice handler takes is not sent to the chat", async () => {
    const s = await setup({}, { typed: (t) => t === "abre o gmail" });
    await s.type("abre o gmail");
    expect(s.sent).toEqual([]);
    await s.type("e agora?");
    expect(s.sent.map((p) => p.query)).toEqual(["e agora?"]);
  });
});

describe("while an answer is awaited", () => {
  test("the selector is disabled and a second question waits its turn", async () => {
    const s = await setup();
    const selector = s.el.querySelector<HTMLSelectElement>(".chat-provider")!;
    expect(selector.disabled).toBe(false);
    await s.type("primeira");
    expect(selector.disabled).toBe(true);
    expect(s.chat.startNew()).toBe(false);
    await s.type("segunda");
    expect(s.sent).toHaveLength(1);
    await s.sent[0].answer({ text: "ok" });
    s.sync();
    expect(selector.disabled).toBe(false);
  });

  test("stop, then ask again: only the second answer shows and the native histories forget the first", async () => {
    const s = await setup();
    await s.type("zero");
    await s.sent[0].answer({ text: "r0" });
    await s.type("primeira");
    s.el.querySelector<HTMLButtonElement>(".chat-send")!.click();
    s.sync();
    expect(s.el.querySelector(".chat-thinking")).toBeNull();
    const before = s.history().length;
    await s.type("segunda");
    // The next question waits until the stopped one has ended natively and
    // the histories hold what the page shows.
    expect(s.sent).toHaveLength(2);
    expect(s.history().slice(before)).toEqual([["chat_stop"]]);
    await s.sent[1].answer({ text: "resposta velha" });
    s.cancels[0]();
    await settle();
    expect(s.history().slice(before)).toEqual([["chat_stop"], ["chat_resume", ["user:zero", "assistant:r0"]]]);
    expect(s.sent.map((p) => p.query)).toEqual(["zero", "primeira", "segunda"]);
    await s.sent[2].answer({ text: "resposta nova" });
    expect(s.history().slice(before)).toHaveLength(2);
    s.sync();
    expect(s.answers()).toEqual(["r0", "resposta nova"]);
    expect(s.chat.store.open!.messages.map((m) => [m.content, m.ai ?? false])).toEqual([
      ["zero", true],
      ["r0", true],
      ["primeira", false],
      ["segunda", true],
      ["resposta nova", true],
    ]);
  });
});

describe("a streamed answer", () => {
  test("draws as it arrives, hides nothing but blank pieces, and gives way to the final answer", async () => {
    const s = await setup({ chatProvider: "ollama" });
    await s.type("conta até três");
    await s.delta("   ");
    expect(s.el.querySelector(".chat-thinking")).not.toBeNull();
    await s.delta("Um,");
    expect(s.el.querySelector(".chat-thinking")).toBeNull();
    expect(s.el.querySelector(".chat-streaming .chat-md")!.textContent).toBe("Um,");
    await s.delta("Um, **dois**");
    expect(s.el.querySelector(".chat-streaming strong")!.textContent).toBe("dois");
    await s.sent[0].answer({ text: "Um, dois, três." });
    s.sync();
    expect(s.el.querySelector(".chat-streaming")).toBeNull();
    expect(s.answers()).toEqual(["Um, dois, três."]);
    // A late piece draws nothing once the answer is in.
    await s.delta("Um, dois, três. e mais");
    expect(s.answers()).toEqual(["Um, dois, três."]);
  });

  test("a stopped answer's pieces stop drawing, and the next question starts from Thinking…", async () => {
    const s = await setup({ chatProvider: "ollama" });
    await s.type("primeira");
    await s.delta("meia resp");
    s.el.querySelector<HTMLButtonElement>(".chat-send")!.click();
    s.sync();
    expect(s.el.querySelector(".chat-streaming")).toBeNull();
    await s.delta("meia resposta");
    expect(s.el.querySelector(".chat-streaming")).toBeNull();
    await s.type("segunda");
    await s.delta("meia resposta velha");
    expect(s.el.querySelector(".chat-streaming")).toBeNull();
    expect(s.el.querySelector(".chat-thinking")).not.toBeNull();
  });
});

test("dictation puts the text of the listen's reply into the composer, after what is typed", async () => {
  const replies: unknown[] = [{ text: "que horas são", offline: false, understood: null }, { text: "", offline: true, understood: null }];
  const s = await setup({}, { listen: async () => replies.shift() });
  s.field.value = "oi,";
  const mic = s.el.querySelector<HTMLButtonElement>(".chat-mic")!;
  mic.click();
  await settle();
  s.sync();
  expect(s.field.value).toBe("oi, que horas são");
  mic.click();
  await settle();
  s.sync();
  expect(s.field.value).toBe("oi, que horas são");
  expect(s.field.placeholder).toBe("Não ouvi nada");
});

test("an answer whose conversation was deleted meanwhile lands nowhere", async () => {
  const s = await setup();
  await s.type("pergunta");
  s.chat.store.remove(s.chat.store.current!);
  await s.sent[0].answer({ text: "resposta" });
  s.sync();
  expect(s.chat.store.list).toEqual([]);
  expect(s.el.querySelector(".chat-thinking")).toBeNull();
  expect(s.el.querySelector<HTMLSelectElement>(".chat-provider")!.disabled).toBe(false);
});

describe("the native histories", () => {
  test("a provider change saves it and resyncs; a re-ask drops the old exchange first", async () => {
    const s = await setup({}, { secretPresent: async () => true });
    await s.type("um");
    await s.sent[0].answer({ text: "r1" });
    await s.type("dois");
    await s.sent[1].answer({ text: "r2" });
    s.sync();
    const selector = s.el.querySelector<HTMLSelectElement>(".chat-provider")!;
    selector.value = "gemini";
    selector.dispatchEvent(new Event("change"));
    await settle();
    expect(s.calls.slice(-2)).toEqual([
      ["save_settings", "gemini"],
      ["chat_resume", ["user:um", "assistant:r1", "user:dois", "assistant:r2"]],
    ]);
    const redo = [...s.el.querySelectorAll<HTMLButtonElement>(".chat-redo")];
    expect(redo).toHaveLength(1);
    redo[0].click();
    await settle();
    expect(s.history().at(-1)).toEqual(["chat_resume", ["user:um", "assistant:r1"]]);
    expect(s.sent.map((p) => p.query)).toEqual(["um", "dois", "dois"]);
    await s.sent[2].answer({ text: "r2 de novo" });
    s.sync();
    expect(s.answers()).toEqual(["r1", "r2 de novo"]);
  });

  test("a new conversation resets them and opens none", async () => {
    const s = await setup();
    await s.type("um");
    await s.sent[0].answer({ text: "r1" });
    expect(s.chat.startNew()).toBe(true);
    expect(s.history().at(-1)).toEqual(["chat_reset"]);
    expect(s.chat.store.current).toBeNull();
  });
});

test("the title renames on Enter; Escape cancels without reaching the island's keys", async () => {
  const s = await setup();
  await s.type("primeira pergunta");
  await s.sent[0].answer({ text: "ok" });
  s.sync();
  let islandHeard = 0;
  document.addEventListener("keydown", () => islandHeard++, true);
  const title = s.el.querySelector<HTMLButtonElement>(".chat-title")!;
  const input = s.el.querySelector<HTMLInputElement>(".chat-title-input")!;
  title.click();
  s.sync();
  input.value = "Outro nome";
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  s.sync();
  expect([s.chat.store.open!.title, islandHeard]).toEqual(["Título da IA", 0]);
  title.click();
  s.sync();
  input.value = "  Meu nome  ";
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  s.sync();
  expect(s.chat.store.open).toMatchObject({ title: "Meu nome", titled: "user" });
  expect(title.textContent).toBe("Meu nome");
});

describe("the conversation list", () => {
  test("searching ignores case and accents and shows a snippet; deleting offers undo", async () => {
    const s = await setup();
    await s.type("como fazer pão de queijo em casa");
    await s.sent[0].answer({ text: "Use polvilho azedo e queijo meia-cura." });
    s.store.chatListOpen = true;
    s.chat.isle.sync("expanded", false);
    const search = s.chat.isle.el.querySelector<HTMLInputElement>(".chat-search")!;
    search.value = "POLVILHO";
    search.dispatchEvent(new Event("input"));
    s.sync();
    const rows = () => [...s.chat.isle.el.querySelectorAll(".chat-row")];
    expect(rows().map((r) => r.querySelector(".chat-row-snippet")?.textContent)).toEqual(["Use polvilho azedo e queijo meia-cura."]);
    search.value = "pao";
    search.dispatchEvent(new Event("input"));
    s.sync();
    expect(rows()).toHaveLength(1);
    search.value = "nada disso";
    search.dispatchEvent(new Event("input"));
    s.sync();
    expect(s.chat.isle.el.querySelector(".chat-rows-empty")!.textContent).toBe("Nada encontrado");
    search.value = "";
    search.dispatchEvent(new Event("input"));
    s.sync();
    rows()[0].querySelector<HTMLButtonElement>(".chat-row-delete")!.click();
    s.sync();
    expect(s.chat.isle.el.querySelector(".chat-rows-empty")!.textContent).toBe("Nenhuma conversa ainda");
    expect(s.chat.isle.el.querySelector(".chat-undo-text")!.textContent).toBe("Conversa apagada");
    s.chat.isle.el.querySelector<HTMLButtonElement>(".chat-undo-btn")!.click();
    s.sync();
    expect(rows()).toHaveLength(1);
  });

  test.each([
    ["top", { x: 100, y: 16, w: 932, h: 224 }, { x: 240, y: 252, w: 300, h: 300 }],
    ["bottom", { x: 100, y: 800, w: 932, h: 224 }, { x: 240, y: 488, w: 300, h: 300 }],
    ["left", { x: 16, y: 100, w: 932, h: 224 }, { x: 960, y: 100, w: 300, h: 224 }],
    ["right", { x: 900, y: 100, w: 932, h: 224 }, { x: 588, y: 100, w: 300, h: 224 }],
    ["top", { x: 1700, y: 16, w: 932, h: 224 }, { x: 1612, y: 252, w: 300, h: 300 }],
  ])("the isle on the %s edge beside %j sits at %j", async (edge, island, box) => {
    const s = await setup({}, { edge: () => edge });
    s.store.chatListOpen = true;
    s.chat.isle.sync("expanded", false);
    s.chat.isle.layout(island, { width: 1920, height: 1080 });
    expect(s.chat.isle.hitRect()).toEqual(box);
    s.store.view = "overview";
    s.chat.isle.sync("expanded", false);
    expect(s.chat.isle.hitRect()).toBeNull();
  });
});
