// The island's notes panel on the built page with the shell double: the notes
// of notes_load in their tabs, a note opened, edited and kept through
// notes_save, a new note and a deleted one, a new tab; while mirroring, the
// sync through notes_script (pulls with what is known, a document new in
// Drive, pushes in batches with the documents they made), its failures, in
// English and Portuguese.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const NOW = Date.UTC(2026, 11, 21, 15, 0);
const para = (t: string) => ({ k: "p", runs: [{ t }] });
const note = (id: string, tab: string, title: string, blocks: unknown[], extra: Record<string, unknown> = {}) => ({ id, tab, title, blocks, changed: NOW - 3_600_000, docId: "", modified: 0, dirty: false, ...extra });
const STORE = {
  notes: [
    note("n1", "Geral", "Compras", [{ k: "check", runs: [{ t: "pão" }], done: 1 }, { k: "li", runs: [{ t: "leite" }] }], { docId: "d1", modified: NOW - 3_600_000 }),
    note("n2", "Geral", "Ideias", [para("um app de notas"), { k: "h3", runs: [{ t: "Depois" }] }], { changed: NOW - 60_000 }),
    note("n3", "Trabalho", "Reunião", [para("pauta")]),
  ],
  tabs: ["Geral", "Trabalho"],
  deleted: [],
  syncedAt: 0,
};

async function ready(options: { language?: string; settings?: Record<string, unknown>; script?: (a: Record<string, any>) => unknown } = {}) {
  const saved: any[] = [];
  const p = (open = await openIsland(browser(), {
    time: NOW,
    timezoneId: "America/Sao_Paulo",
    settings: { language: options.language ?? "en", ...options.settings },
    handlers: {
      notes_load: () => structuredClone(STORE),
      notes_save: (a) => void saved.push(a.store),
      notes_script: (a) => (options.script ? options.script(a) : null),
    },
  }));
  await p.run(1000);
  await p.c((c) => c.setView("notes"));
  await p.run(600);
  return { p, saved };
}

const view = `.view[data-view="notes"]`;
const texts = async (p: IslandPage, selector: string) => (await p.page.locator(`${view} ${selector}`).allTextContents()).map((s) => s.replace(/[\u00a0\u202f]/g, " "));

describe("island notes", () => {
  it("lists a tab's notes, newest first, and opens, edits and keeps one", async () => {
    const { p, saved } = await ready();
    expect(await texts(p, ".notes-tab")).toEqual(["Geral", "Trabalho", "+"]);
    expect(await texts(p, ".notes-item-title")).toEqual(["Ideias", "Compras"]);
    expect(await texts(p, ".notes-item-preview")).toEqual(["um app de notas", "pão"]);
    await p.page.locator(`${view} .notes-tab[data-tab="Trabalho"]`).click();
    await p.run(50);
    expect(await texts(p, ".notes-item-title")).toEqual(["Reunião"]);
    await p.page.locator(`${view} .notes-tab[data-tab="Geral"]`).click();
    await p.run(50);
    await p.page.locator(`${view} .notes-item[data-id="n1"] .notes-open`).click();
    await p.run(50);
    expect(await p.page.locator(`${view} .notes-title`).inputValue()).toBe("Compras");
    expect(await p.page.locator(`${view} .notes-body`).inputValue()).toBe("[x] pão\n- leite");
    await p.page.locator(`${view} .notes-body`).fill("[x] pão\n- leite\n[ ] café\n### Feira\nbananas");
    await p.page.locator(`${view} .notes-title`).fill("Mercado");
    await p.run(500);
    const last = saved.at(-1);
    const n1 = last.notes.find((n: { id: string }) => n.id === "n1");
    expect(n1).toMatchObject({ title: "Mercado", dirty: true, docId: "d1", blocks: [
      { k: "check", runs: [{ t: "pão" }], done: 1 }, { k: "li", runs: [{ t: "leite" }] }, { k: "check", runs: [{ t: "café" }] }, { k: "h3", runs: [{ t: "Feira" }] }, { k: "p", runs: [{ t: "bananas" }] }] });
    await p.page.locator(`${view} .notes-back`).click();
    await p.run(50);
    expect(await texts(p, ".notes-item-title")).toEqual(["Mercado", "Ideias"]);
    expect(p.calls("notes_script")).toEqual([]);
    expect(p.errors).toEqual([]);
  });

  it("makes a note and a tab, and deletes a note mirrored to a document", async () => {
    const { p, saved } = await ready();
    await p.page.locator(`${view} .notes-tab.add`).click();
    await p.run(50);
    await p.page.locator(`${view} .notes-tab-input`).fill("Casa");
    await p.page.locator(`${view} .notes-tab-input`).press("Enter");
    await p.run(50);
    expect(await texts(p, ".notes-tab")).toEqual(["Geral", "Trabalho", "Casa", "+"]);
    expect(await texts(p, ".notes-empty")).toEqual(["No notes in this tab yet."]);
    await p.page.locator(`${view} .notes-new`).click();
    await p.run(50);
    await p.page.locator(`${view} .notes-body`).fill("consertar a pia");
    await p.run(500);
    const made = saved.at(-1).notes[0];
    expect(made).toMatchObject({ tab: "Casa", title: "", docId: "", dirty: true, blocks: [para("consertar a pia")] });
    expect(saved.at(-1).tabs).toEqual(["Geral", "Trabalho", "Casa"]);
    await p.page.locator(`${view} .notes-back`).click();
    await p.run(50);
    expect(await texts(p, ".notes-item-title")).toEqual(["Untitled"]);

    await p.page.locator(`${view} .notes-tab[data-tab="Geral"]`).click();
    await p.run(50);
    await p.page.locator(`${view} .notes-item[data-id="n1"] .notes-open`).click();
    await p.run(50);
    await p.page.locator(`${view} .notes-delete`).click();
    await p.run(500);
    expect(await texts(p, ".notes-item-title")).toEqual(["Ideias"]);
    expect(saved.at(-1).deleted).toEqual([{ id: "n1", docId: "d1" }]);
  });

  it("syncs while mirroring: pulls with what it knows, takes new documents, pushes in batches", async () => {
    const pulls: any[] = [];
    const pushes: any[] = [];
    const { p, saved } = await ready({
      settings: { notesSync: true, calendarAccount: "ana@gmail.com" },
      script: (a) => {
        if (a.action === "notes_pull") {
          pulls.push(a.body);
          return { url: "u", more: false, docs: [
            { docId: "d1", tab: "Geral", title: "Compras", modified: NOW - 3_600_000 },
            { docId: "d9", tab: "Viagem", title: "Malas", modified: NOW - 5000, blocks: [{ k: "li", runs: [{ t: "meias", b: 1 }] }] },
          ] };
        }
        pushes.push(a.body.ops);
        return { url: "u", results: a.body.ops.map((o: { id: string }, i: number) => ({ id: o.id, docId: `new${pushes.length}-${i}`, modified: NOW + i })) };
      },
    });
    expect(p.calls("notes_script")).toEqual([]);
    await p.run(10_000);
    await expect.poll(() => pushes.length).toBe(1);
    expect(pulls).toEqual([{ known: { d1: NOW - 3_600_000 } }]);
    // n2 and n3 were never pushed: one batch carries both.
    expect(pushes.map((ops) => ops.map((o: { id: string; op: string }) => `${o.op}:${o.id}`))).toEqual([["upsert:n2", "upsert:n3"]]);
    expect(pushes[0][0]).toEqual({ op: "upsert", id: "n2", docId: "", tab: "Geral", title: "Ideias", blocks: STORE.notes[1].blocks });
    await p.run(500);
    const kept = saved.at(-1);
    expect(kept.notes.map((n: { title: string; docId: string; dirty: boolean }) => [n.title, n.docId, n.dirty])).toEqual([
      ["Compras", "d1", false], ["Ideias", "new1-0", false], ["Reunião", "new1-1", false], ["Malas", "d9", false]]);
    expect(kept.tabs).toEqual(["Geral", "Trabalho", "Viagem"]);
    expect(await texts(p, ".notes-tab")).toEqual(["Geral", "Trabalho", "Viagem", "+"]);
    expect((await texts(p, ".notes-state"))[0]).toMatch(/^Synced at /);

    // A change is pushed 4 s after it; the settings page's "sync now" asks at once.
    await p.page.locator(`${view} .notes-item[data-id="n2"] .notes-open`).click();
    await p.run(50);
    await p.page.locator(`${view} .notes-body`).fill("um app de notas melhor");
    await p.run(4_500);
    // The page's calls reach the double over real round trips.
    await expect.poll(() => pushes.length).toBe(2);
    expect(pushes.at(-1).map((o: { id: string; docId: string }) => [o.id, o.docId])).toEqual([["n2", "new1-0"]]);
    await p.emit("notes-sync-now", null);
    await p.run(200);
    await expect.poll(() => pulls.length).toBe(3);
  });

  it("says why a sync failed", async () => {
    for (const [error, said] of [
      ["oldScript", "The script you deployed is older than notes. Copy it again in Settings → Calendar and deploy a new version."],
      ["noAccess", "The script may not use Google Docs yet. Run autorizar once in the script editor."],
      ["offline", "Offline: your notes stay on this PC and go to Google Docs later."],
    ]) {
      const { p } = await ready({ settings: { notesSync: true, calendarAccount: "ana@gmail.com" }, script: () => { throw new Error(error); } });
      // The first sync's timer starts once the settings reach the page and the
      // script's answer comes in real time: the clock moves on until the status shows.
      await p.run(10_500);
      await expect.poll(async () => (await p.run(100), texts(p, ".notes-status")), { timeout: 20_000 }).toEqual([said]);
      await open?.close();
      open = null;
    }
  });

  it("takes what the voice commands write: a line to the note named, a new note, a note opened", async () => {
    const { p, saved } = await ready();
    await p.c((c) => c.notes.voice.addLine("café", "compras", ""));
    await p.run(500);
    expect(saved.at(-1).notes.find((n: { id: string }) => n.id === "n1").blocks.at(-1)).toEqual({ k: "li", runs: [{ t: "café" }] });
    await p.c((c) => c.notes.voice.addLine("levar guarda-chuva", "lembretes", "trabalho"));
    await p.run(500);
    expect(saved.at(-1).notes[0]).toMatchObject({ title: "Lembretes", tab: "Trabalho", blocks: [{ k: "li", runs: [{ t: "levar guarda-chuva" }] }] });
    expect(await p.c((c) => c.notes.voice.open("reuniao").then((n: { id: string } | null) => n?.id))).toBe("n3");
    await p.run(50);
    expect(await p.page.locator(`${view} .notes-body`).inputValue()).toBe("pauta");
    await p.c((c) => c.notes.voice.create("viagem", ""));
    await p.run(50);
    expect(await p.page.locator(`${view} .notes-title`).inputValue()).toBe("Viagem");
  });

  it("speaks Portuguese", async () => {
    const { p } = await ready({ language: "pt-BR" });
    await p.page.locator(`${view} .notes-tab[data-tab="Trabalho"]`).click();
    await p.run(50);
    expect(await texts(p, ".notes-new")).toEqual(["Nova nota"]);
    expect(await p.page.locator(`${view} .notes-tab.add`).getAttribute("aria-label")).toBe("Nova aba");
    await p.page.locator(`${view} .notes-open`).click();
    await p.run(50);
    expect(await texts(p, ".notes-back")).toEqual(["Voltar"]);
    expect(await texts(p, ".notes-hint")).toEqual(["### título · - item · [ ] a fazer · [x] feito"]);
  });
});
