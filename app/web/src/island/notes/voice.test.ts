// The notes' voice commands against the notes double: what they ask for,
// what they say, and a checklist read aloud by its open items.
import { beforeEach, describe, expect, it } from "vitest";
import { IslandStore } from "../../engine";
import { setAppLanguage } from "../../engine/i18n";
import type { ActionRun, VoiceHooks } from "../voice/actions";
import type { Note } from "./model";
import { NOTES_VOICE_ACTIONS } from "./voice";

const list: Note = { id: "n1", tab: "Geral", title: "Mercado", changed: 0, docId: "", modified: 0, dirty: false, blocks: [
  { k: "check", runs: [{ t: "pão" }], done: 1 }, { k: "check", runs: [{ t: "leite" }] }, { k: "check", runs: [{ t: "café " }, { t: "forte", b: 1 }] }] };

let said: { phase: string; message: string; speak?: boolean }[];
let asked: string[];
let calls: string[];

async function run(id: string, slots: Record<string, string>) {
  const notes = {
    addLine: async (text: string, note: string, tab: string) => (calls.push(`add:${text}:${note}:${tab}`), { ...list, title: note ? "Lista do mercado" : "Notas" }),
    create: async (title: string) => (calls.push(`create:${title}`), { ...list, title }),
    open: async (name: string) => (calls.push(`open:${name}`), name === "mercado" ? list : name === "vazia" ? { ...list, title: "Vazia", blocks: [] } : null),
  };
  const hooks = { store: new IslandStore(), notes } as unknown as VoiceHooks;
  const r = { id, slots, heard: "", typed: false, hooks,
    show: (phase: string, message: string, o?: { speak?: boolean }) => said.push({ phase, message, speak: o?.speak }),
    ask: (slot: string, q: string) => asked.push(`${slot}:${q}`) } as unknown as ActionRun;
  await NOTES_VOICE_ACTIONS[id](r);
}

beforeEach(() => {
  setAppLanguage("pt-BR");
  said = [];
  asked = [];
  calls = [];
});

describe("notes voice commands", () => {
  it("writes a line down in the note named", async () => {
    await run("notes.add", { texto: "leite", nota: "lista do mercado", aba: "" });
    expect(calls).toEqual(["add:leite:lista do mercado:"]);
    expect(said).toEqual([{ phase: "done", message: "Anotado em “Lista do mercado”.", speak: undefined }]);
  });

  it("reads a checklist's open items aloud, and says when there is no such note", async () => {
    await run("notes.read", { nota: "mercado" });
    expect(said.at(-1)).toEqual({ phase: "done", message: "Mercado: leite, café forte.", speak: true });
    await run("notes.read", { nota: "vazia" });
    expect(said.at(-1)?.message).toBe("“Vazia” está vazia.");
    await run("notes.read", { nota: "férias" });
    expect(said.at(-1)).toMatchObject({ phase: "error", message: "Não achei a nota “férias”." });
  });

  it("asks for what is missing", async () => {
    await run("notes.add", {});
    await run("notes.create", {});
    await run("notes.read", {});
    expect(asked).toEqual(["texto:O que eu anoto?", "titulo:Qual o nome da nota?", "nota:Qual nota?"]);
    await run("notes.create", { titulo: "viagem" });
    expect(calls).toEqual(["create:viagem"]);
  });
});
