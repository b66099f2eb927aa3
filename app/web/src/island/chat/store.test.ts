import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { setCatalogLanguage } from "../../engine/i18n";
import { ACTIVITY_ID, autoTitle, ChatStore, DAY, MINUTE, type ChatNative, type Conversation } from "./store";

const NOW = Date.UTC(2026, 11, 20, 15, 0);

function setup(saved: unknown = {}) {
  const calls: [string, unknown?][] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const native: ChatNative = {
    load: async () => {
      if (saved instanceof Error) throw saved;
      return structuredClone(saved);
    },
    save: async (data) => void calls.push(["save", structuredClone(data)]),
    reset: async () => void calls.push(["reset"]),
    resume: async (turns) => void calls.push(["resume", turns]),
  };
  const clock = { t: NOW };
  const store = new ChatStore(native, {
    now: () => clock.t,
    random: () => 0.5,
    setTimeout: (fn, ms) => timers.push({ fn, ms }) - 1,
    clearTimeout: (h) => {
      timers[h as number] = { fn: () => {}, ms: -1 };
    },
  });
  const history = () => calls.filter(([c]) => c !== "save");
  return { store, calls, history, clock, timers };
}

function conv(id: string, updated: number, messages: Partial<Conversation["messages"][number]>[] = [{ role: "user", content: "oi" }]): Conversation {
  return {
    id,
    title: id,
    titled: "auto",
    created: updated,
    updated,
    messages: messages.map((m, i) => ({ id: i + 1, role: "user", content: "", at: updated, ...m })) as Conversation["messages"],
  };
}

beforeEach(() => setCatalogLanguage("pt-BR"));
afterEach(() => setCatalogLanguage("en"));

describe("loading", () => {
  test.each([
    ["a list that is an object", { v: 1, list: { a: conv("a", NOW) }, current: "a" }],
    ["a list that is a text", { v: 1, list: "nope", current: null }],
    ["no list", { v: 1 }],
    ["an array instead of the store", [conv("a", NOW)]],
    ["a failed load", new Error("disk")],
  ])("%s loads as an empty store", async (_, saved) => {
    const { store } = setup(saved);
    await store.load();
    expect(store.list).toEqual([]);
    expect(store.current).toBeNull();
  });

  test("entries without a text id or a message array are left out; ids continue after the largest", async () => {
    const good = conv("a", NOW - MINUTE, [
      { id: 7, role: "user", content: "q" },
      { id: 3, role: "assistant", content: "r" },
    ]);
    const { store } = setup({ v: 1, list: [good, { id: 5, messages: [] }, { id: "b", messages: "x" }, null], current: null });
    await store.load();
    expect(store.list.map((c) => c.id)).toEqual(["a"]);
    expect(store.push({ role: "user", content: "novo" }).id).toBe(8);
  });

  const answered = [
    { role: "user" as const, content: "q1", ai: true },
    { role: "assistant" as const, content: "r1", ai: true },
    { role: "user" as const, content: "sem resposta" },
  ];
  test.each([
    [59, "a", [["resume", [{ role: "user", content: "q1" }, { role: "assistant", content: "r1" }]]]],
    [60, null, []],
  ])("the saved open conversation, %i minutes old, is selected: %s, and the native histories continue it", async (minutes, selected, histories) => {
    const { store, history } = setup({ v: 1, list: [conv("a", NOW - minutes * MINUTE, answered)], current: "a" });
    await store.load();
    expect(store.current).toBe(selected);
    expect(history()).toEqual(histories);
  });
});

describe("pruning", () => {
  test("conversations at 30 days and empty ones go, the activity log keeps its last 7 days", async () => {
    const log = conv(ACTIVITY_ID, NOW - DAY, [
      { id: 1, content: "old", at: NOW - 7 * DAY },
      { id: 2, content: "recent", at: NOW - 7 * DAY + MINUTE },
    ]);
    const { store } = setup({
      v: 1,
      list: [log, conv("fresh", NOW - 30 * DAY + MINUTE), conv("stale", NOW - 30 * DAY), conv("empty", NOW, [])],
      current: null,
    });
    await store.load();
    expect(store.list.map((c) => c.id)).toEqual([ACTIVITY_ID, "fresh"]);
    expect(store.find(ACTIVITY_ID)!.messages.map((m) => m.content)).toEqual(["recent"]);
  });

  test("a save 400 ms after the last change prunes first and writes v, list and current", async () => {
    const { store, calls, clock, timers } = setup();
    await store.load();
    store.push({ role: "user", content: "primeira" });
    store.push({ role: "user", content: "segunda" });
    const live = timers.filter((t) => t.ms === 400);
    expect(live).toHaveLength(1);
    clock.t += 31 * DAY;
    timers[timers.length - 1].fn();
    await Promise.resolve();
    expect(calls.filter(([c]) => c === "save")).toEqual([["save", { v: 1, list: [], current: null }]]);
  });
});

describe("automatic titles", () => {
  test.each([
    ["um dois três quatro cinco seis sete oito nove dez", "Um dois três quatro cinco seis…"],
    ["\n   \n  como   faço\tisso?  \nsegunda linha", "Como faço isso"],
    ["supercalifragilistico expialidoso e mais palavras", "Supercalifragilistico expialidoso e mai…"],
    [`${"a".repeat(38)} bbbb`, `A${"a".repeat(37)}…`],
    ["ok!!!", "Ok"],
    ["  ?!  ", "Nova conversa"],
    ["", "Nova conversa"],
  ])("%j → %j", (text, title) => {
    expect(autoTitle(text)).toBe(title);
    expect([...autoTitle(text)].length).toBeLessThanOrEqual(40);
  });

  test("the first message of no conversation creates one with its id and an automatic title", () => {
    const { store } = setup();
    store.push({ role: "user", content: "qual a capital da frança" });
    const c = store.open!;
    expect(c).toMatchObject({ title: "Qual a capital da frança", titled: "auto", created: NOW, updated: NOW });
    expect(c.id).toBe(`${NOW.toString(36)}iiii`);
  });
});

describe("the native histories follow the open conversation", () => {
  async function two() {
    const a = conv("a", NOW, [
      { id: 1, role: "user", content: "q1", ai: true },
      { id: 2, role: "assistant", content: "r1", ai: true },
      { id: 3, role: "user", content: "unanswered" },
    ]);
    const s = setup({ v: 1, list: [a, conv("b", NOW - MINUTE)], current: null });
    await s.store.load();
    return s;
  }

  test("opening sends the answered turns, an unanswered conversation resets, opening the open one does nothing", async () => {
    const { store, history } = await two();
    expect(store.select("a")).toBe(true);
    expect(store.select("a")).toBe(true);
    store.select("b");
    await Promise.resolve();
    expect(history()).toEqual([
      [
        "resume",
        [
          { role: "user", content: "q1" },
          { role: "assistant", content: "r1" },
        ],
      ],
      ["reset"],
    ]);
  });

  test("nothing opens while an answer is awaited", async () => {
    const { store, history } = await two();
    store.busy = true;
    expect(store.select("a")).toBe(false);
    expect(store.select(null)).toBe(false);
    expect(store.current).toBeNull();
    expect(history()).toEqual([]);
  });

  test.each([
    [59 * MINUTE, "a", []],
    [60 * MINUTE, null, [["reset"]]],
  ])("the panel shown %i ms after the last update keeps %s", async (age, kept, calls) => {
    const { store, history, clock } = await two();
    store.select("a");
    const before = history().length;
    clock.t += age;
    store.shown();
    expect(store.current).toBe(kept);
    expect(history().slice(before)).toEqual(calls);
  });

  test("the panel shown on the activity log starts a new conversation", async () => {
    const { store } = setup();
    store.pushActivity({ role: "assistant", content: "feito" });
    store.select(ACTIVITY_ID);
    store.shown();
    expect(store.current).toBeNull();
  });
});

describe("removing and renaming", () => {
  test("a removed conversation comes back with undo; the activity log is only emptied", async () => {
    const { store } = setup({ v: 1, list: [conv("a", NOW), conv("b", NOW)], current: null });
    await store.load();
    store.pushActivity({ role: "assistant", content: "tarefa" });
    const back = store.remove("a")!;
    expect(store.list.map((c) => c.id)).toEqual([ACTIVITY_ID, "b"]);
    back();
    expect(store.list.map((c) => c.id)).toEqual([ACTIVITY_ID, "a", "b"]);
    const refill = store.remove(ACTIVITY_ID)!;
    expect(store.find(ACTIVITY_ID)!.messages).toEqual([]);
    refill();
    expect(store.find(ACTIVITY_ID)!.messages.map((m) => m.content)).toEqual(["tarefa"]);
  });

  test("an AI title lands only while the title is automatic, cut to 60; the activity log keeps its name", () => {
    const { store } = setup();
    store.push({ role: "user", content: "pergunta" });
    const id = store.current!;
    store.aiTitle(id, "x".repeat(80));
    expect(store.open!.title).toBe("x".repeat(60));
    store.rename(id, "  Meu título  ");
    store.aiTitle(id, "Outro");
    expect(store.open).toMatchObject({ title: "Meu título", titled: "user" });
    store.pushActivity({ role: "assistant", content: "x" });
    store.rename(ACTIVITY_ID, "outro nome");
    expect(store.find(ACTIVITY_ID)!.title).toBe("Atividades do Tovel");
  });
});
