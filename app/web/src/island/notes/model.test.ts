// The notes' editor text and their merge with Drive: lines to blocks and
// back, a pulled document against a note changed here, documents gone from
// Drive, and a push answered while the note changed again.
import { describe, expect, it } from "vitest";
import { applyPushed, blocksToText, mergePulled, pushOps, readNotes, textToBlocks, type NotesState } from "./model";

const state = (notes: Record<string, unknown>[], deleted: { id: string; docId: string }[] = []): NotesState =>
  readNotes({ notes, tabs: ["Geral"], deleted });
const note = (id: string, docId: string, extra: Record<string, unknown> = {}) => ({ id, tab: "Geral", title: id, blocks: [], changed: 1, docId, modified: 5, dirty: false, ...extra });

describe("notes model", () => {
  it("turns the editor's lines into blocks and back", () => {
    const text = "### Semana\n- pão\n[ ] café\n[x] leite\nsó texto\n\n";
    const blocks = textToBlocks(text);
    expect(blocks).toEqual([
      { k: "h3", runs: [{ t: "Semana" }] }, { k: "li", runs: [{ t: "pão" }] }, { k: "check", runs: [{ t: "café" }] },
      { k: "check", runs: [{ t: "leite" }], done: 1 }, { k: "p", runs: [{ t: "só texto" }] }]);
    expect(blocksToText(blocks)).toBe("### Semana\n- pão\n[ ] café\n[x] leite\nsó texto");
    // A bold run from Docs reads as its text.
    expect(blocksToText([{ k: "p", runs: [{ t: "a", b: 1 }, { t: "b" }] }])).toBe("ab");
  });

  it("merges a pull: changed here wins, new documents come in, lost ones go when the list is whole", () => {
    const before = state([note("kept", "d1"), note("mine", "d2", { dirty: true }), note("gone", "d3"), note("local", "")], [{ id: "x", docId: "d4" }]);
    const docs = [
      { docId: "d1", tab: "Casa", title: "Novo", modified: 9, blocks: [{ k: "p", runs: [{ t: "de lá" }] }] },
      { docId: "d2", tab: "Geral", title: "De lá", modified: 9, blocks: [] },
      { docId: "d5", tab: "Geral", title: "Nova", modified: 7, blocks: [] },
      { docId: "d4", tab: "Geral", title: "Apagada aqui", modified: 7, blocks: [] },
    ];
    let n = 0;
    const partial = mergePulled(before, docs, false, () => `new${++n}`);
    expect(partial.notes.map((x) => [x.id, x.title, x.tab])).toEqual([["kept", "Novo", "Casa"], ["mine", "mine", "Geral"], ["gone", "gone", "Geral"], ["local", "local", "Geral"], ["new1", "Nova", "Geral"]]);
    expect(partial.tabs).toEqual(["Geral", "Casa"]);
    const whole = mergePulled(before, docs, true, () => "new");
    expect(whole.notes.map((x) => x.id)).toEqual(["kept", "mine", "local", "new"]);
  });

  it("keeps a note changed during its push to be pushed again", () => {
    const s = state([note("a", ""), note("b", "d2", { dirty: true })], [{ id: "z", docId: "d9" }]);
    const ops = pushOps(s);
    expect(ops.map((o) => `${o.op}:${o.id}`)).toEqual(["delete:z", "upsert:a", "upsert:b"]);
    s.notes[1].title = "changed meanwhile";
    const after = applyPushed(s, ops, [{ id: "z", deleted: true }, { id: "a", docId: "d1", modified: 10 }, { id: "b", docId: "d2", modified: 11 }]);
    expect(after.deleted).toEqual([]);
    expect(after.notes.map((x) => [x.docId, x.modified, x.dirty])).toEqual([["d1", 10, false], ["d2", 11, true]]);
    expect(pushOps(after).map((o) => o.id)).toEqual(["b"]);
  });
});
