import { describe, expect, it } from "vitest";
import { loadScript } from "./apps_script_mock";
import { FakeGoogle, type FakeFolder } from "./google_mock";

const KEY = "k".repeat(32);

function world() {
  const google = new FakeGoogle();
  const script = loadScript({ key: KEY, email: "me@x", zone: "UTC", calendars: [], defaultId: "", google });
  const call = (req: Record<string, unknown>) => {
    const out = script.call(req);
    if (!out.ok) throw new Error(out.error);
    return out.data;
  };
  const root = (): FakeFolder => google.drive.getFolderById(google.props.get("TOVEL_NOTES_ID") ?? "");
  return { google, script, call, root };
}

describe("the notes halves of the bridge script", () => {
  it("pulls every tab folder's documents, opening 15 changed ones and saying there is more", () => {
    const { google, call, root } = world();
    call({ action: "notes_pull" });
    const work = root().createFolder("Trabalho");
    const home = root().createFolder("Casa");
    const docs = Array.from({ length: 20 }, (_, i) => {
      const doc = google.doc(`Nota ${i}`, i < 12 ? work : home);
      doc.body.children = [];
      doc.body.appendParagraph(`texto ${i}`);
      return doc;
    });
    google.doc("Solta", root()); // directly in the root: not listed
    const first = call({ action: "notes_pull", known: {} });
    expect(first.url).toBe(root().getUrl());
    expect(first.docs.length).toBe(20);
    expect(first.docs.filter((d: { blocks?: unknown }) => d.blocks).length).toBe(15);
    expect(first.more).toBe(true);
    expect(first.docs[0]).toEqual({ docId: docs[0].getId(), tab: "Trabalho", title: "Nota 0", modified: docs[0].file.updated,
      blocks: [{ k: "p", runs: [{ t: "texto 0" }] }] });
    expect(first.docs[19].tab).toBe("Casa");
    // Known to the page: opened again only when changed more than 5 s later.
    const known: Record<string, number> = {};
    for (const d of first.docs) known[d.docId] = d.modified;
    known[docs[1].getId()] = docs[1].file.updated - 5000;
    known[docs[2].getId()] = docs[2].file.updated - 5001;
    known[docs[3].getId()] = 0;
    const second = call({ action: "notes_pull", known });
    const opened = second.docs.filter((d: { blocks?: unknown }) => d.blocks).map((d: { title: string }) => d.title);
    expect(opened).toEqual(["Nota 2", "Nota 3"]);
    expect(second.more).toBe(false);
    docs[5].file.trashed = true;
    expect(call({ action: "notes_pull", known }).docs.length).toBe(19);
  });

  it("pushes new documents into their tab's folder, reuses live ones and replaces trashed ones", () => {
    const { google, call, root } = world();
    const made = call({ action: "notes_push", ops: [
      { op: "upsert", id: "n1", tab: "", title: "", blocks: [{ k: "p", runs: [{ t: "oi" }] }] },
      { op: "upsert", id: "n2", tab: "Casa", title: "Compras", blocks: [] },
    ] });
    expect(made.url).toBe(root().getUrl());
    const [one, two] = made.results;
    const file1 = google.drive.getFileById(one.docId);
    expect([one.id, file1.name, file1.parents[0].name, file1.parents[0].parent]).toEqual(["n1", "Sem título", "Geral", root()]);
    expect(one.modified).toBe(file1.updated);
    expect(google.drive.getFileById(two.docId).parents[0].name).toBe("Casa");
    expect(root().folders().map((f) => f.name)).toEqual(["Geral", "Casa"]);

    // The same note renamed and moved to another tab keeps its document.
    const again = call({ action: "notes_push", ops: [{ op: "upsert", id: "n1", docId: one.docId, tab: "Casa", title: "Oi", blocks: [] }] });
    expect(again.results[0].docId).toBe(one.docId);
    expect([file1.name, file1.parents[0].name]).toEqual(["Oi", "Casa"]);
    expect(root().folders().length).toBe(2);

    file1.trashed = true;
    const replaced = call({ action: "notes_push", ops: [{ op: "upsert", id: "n1", docId: one.docId, tab: "Casa", title: "Oi", blocks: [] }] });
    expect(replaced.results[0].docId).not.toBe(one.docId);
    const deleted = call({ action: "notes_push", ops: [{ op: "delete", id: "n2", docId: two.docId }, { op: "delete", id: "n9", docId: "gone" }] });
    expect(deleted.results).toEqual([{ id: "n2", deleted: true }, { id: "n9", deleted: true }]);
    expect(google.drive.getFileById(two.docId).trashed).toBe(true);
  });

  it("writes and reads back blocks: headings, bullets, marks, highlights and ticked checks", () => {
    const { google, call } = world();
    const blocks = [
      { k: "h3", runs: [{ t: "Semana" }] },
      { k: "p", runs: [{ t: "Levar " }, { t: "bolo", b: 1, i: 1 }, { t: " e ", u: 1 }, { t: "velas", s: 1, hl: "pink" }] },
      { k: "li", runs: [{ t: "primeiro" }] },
      { k: "check", done: 1, runs: [{ t: "comprar pão" }] },
      { k: "check", runs: [{ t: "ligar", hl: "green" }] },
      { k: "p", runs: [{ t: "fim", hl: "purple" }] },
    ];
    const pushed = call({ action: "notes_push", ops: [{ op: "upsert", id: "n1", tab: "Geral", title: "Festa", blocks }] });
    const doc = google.drive.getFileById(pushed.results[0].docId).doc!;
    const paras = doc.body.children;
    expect(paras.map((p) => [p.kind, p.heading, p.text])).toEqual([
      ["PARAGRAPH", "HEADING3", "Semana"], ["PARAGRAPH", "NORMAL", "Levar bolo e velas"], ["LIST_ITEM", "NORMAL", "primeiro"],
      ["PARAGRAPH", "NORMAL", "☑ comprar pão"], ["PARAGRAPH", "NORMAL", "☐ ligar"], ["PARAGRAPH", "NORMAL", "fim"]]);
    expect(paras[2].glyph).toBe("BULLET");
    expect(doc.closed).toBe(true);
    // The tick is struck through after its prefix only.
    expect(paras[3].attrs.map((a) => a.s)).toEqual([false, false, ...Array(11).fill(true)]);
    expect(paras[1].attrs[13].bg).toBe("#ffc1dc");
    expect(paras[5].attrs[0].bg).toBeNull();

    const back = call({ action: "notes_pull" }).docs[0].blocks;
    expect(back).toEqual([
      { k: "h3", runs: [{ t: "Semana" }] },
      { k: "p", runs: [{ t: "Levar " }, { t: "bolo", b: 1, i: 1 }, { t: " e ", u: 1 }, { t: "velas", s: 1, hl: "pink" }] },
      { k: "li", runs: [{ t: "primeiro" }] },
      { k: "check", runs: [{ t: "comprar pão" }], done: 1 },
      { k: "check", runs: [{ t: "ligar", hl: "green" }] },
      { k: "p", runs: [{ t: "fim" }] },
    ]);
    // Writing nothing leaves one empty paragraph, as a document must keep.
    call({ action: "notes_push", ops: [{ op: "upsert", id: "n1", docId: pushed.results[0].docId, tab: "Geral", title: "Festa", blocks: [] }] });
    expect(doc.body.children.map((p) => p.text)).toEqual([""]);
  });

  it("reads colours by their nearest highlight, skips tables and drops trailing blank paragraphs", () => {
    const { google, call, root } = world();
    call({ action: "notes_pull" });
    const doc = google.doc("Cores", root().createFolder("Geral"));
    doc.body.children = [];
    const cases: [string | null, string | undefined][] = [
      ["#ffe090", "yellow"], // 255, 224, 144: 11 from yellow
      ["#808080", undefined], ["#FFFFFF", undefined], [null, undefined], ["#bcd9ff", "blue"],
      ["#ffd59a", "orange"], ["red", undefined],
    ];
    for (const [bg] of cases) doc.body.appendParagraph("x").mark(0, 1, { bg });
    doc.body.appendTable();
    doc.body.appendParagraph("   ");
    doc.body.appendParagraph("");
    const blocks = call({ action: "notes_pull" }).docs[0].blocks;
    expect(blocks.map((b: { runs: { hl?: string }[] }) => b.runs[0].hl)).toEqual(cases.map(([, hl]) => hl));
  });
});
