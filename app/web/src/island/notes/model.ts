// The notes as the island keeps them in notes.json: notes in tabs, each with
// the Docs document it is mirrored to, and the sync with the web app (pull
// what changed in Drive, merge, push what changed here).

export interface Run {
  t: string;
  b?: 1;
  i?: 1;
  u?: 1;
  s?: 1;
  hl?: string;
}
export interface Block {
  k: "p" | "h3" | "li" | "check";
  runs: Run[];
  done?: 1;
}
export interface Note {
  id: string;
  tab: string;
  title: string;
  blocks: Block[];
  changed: number; // ms; the last change made here
  docId: string; // "" until pushed
  modified: number; // the document's time as last pulled or pushed
  dirty: boolean; // changed here since the last push
}
export interface NotesState {
  notes: Note[];
  tabs: string[];
  // Documents to remove from Drive at the next push.
  deleted: { id: string; docId: string }[];
  syncedAt: number;
}

export const GENERAL = "Geral";
export const PULLS = 8;
export const PUSH_BATCH = 6;

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const rec = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const KINDS = ["p", "h3", "li", "check"] as const;

export function readBlocks(v: unknown): Block[] {
  if (!Array.isArray(v)) return [];
  return v.map((b) => {
    const o = rec(b);
    const k = (KINDS as readonly string[]).includes(str(o.k)) ? (o.k as Block["k"]) : "p";
    const runs = (Array.isArray(o.runs) ? o.runs : []).map((r) => {
      const x = rec(r);
      const run: Run = { t: str(x.t) };
      for (const f of ["b", "i", "u", "s"] as const) if (x[f] === 1) run[f] = 1;
      if (str(x.hl)) run.hl = str(x.hl);
      return run;
    });
    const block: Block = { k, runs };
    if (o.done === 1) block.done = 1;
    return block;
  });
}

export function readNotes(raw: unknown): NotesState {
  const o = rec(raw);
  const notes = (Array.isArray(o.notes) ? o.notes : [])
    .map((n) => rec(n))
    .filter((n) => str(n.id) !== "")
    .map((n) => ({ id: str(n.id), tab: str(n.tab) || GENERAL, title: str(n.title), blocks: readBlocks(n.blocks), changed: num(n.changed), docId: str(n.docId), modified: num(n.modified), dirty: n.dirty === true }));
  const tabs = (Array.isArray(o.tabs) ? o.tabs : []).map(str).filter((t) => t !== "");
  for (const n of notes) if (!tabs.includes(n.tab)) tabs.push(n.tab);
  if (tabs.length === 0) tabs.push(GENERAL);
  const deleted = (Array.isArray(o.deleted) ? o.deleted : []).map((d) => rec(d)).filter((d) => str(d.docId) !== "").map((d) => ({ id: str(d.id), docId: str(d.docId) }));
  return { notes, tabs, deleted, syncedAt: num(o.syncedAt) };
}

// The editor's text: one line a block; "### " a heading, "- " a bullet, "[ ] " and "[x] " checks.
export function blocksToText(blocks: Block[]): string {
  return blocks
    .map((b) => {
      const text = b.runs.map((r) => r.t).join("");
      if (b.k === "h3") return `### ${text}`;
      if (b.k === "li") return `- ${text}`;
      if (b.k === "check") return `${b.done ? "[x]" : "[ ]"} ${text}`;
      return text;
    })
    .join("\n");
}

export function textToBlocks(text: string): Block[] {
  const blocks = text.split("\n").map((line): Block => {
    let m: RegExpExecArray | null;
    if ((m = /^### (.*)$/.exec(line))) return { k: "h3", runs: [{ t: m[1] }] };
    if ((m = /^[-•] (.*)$/.exec(line))) return { k: "li", runs: [{ t: m[1] }] };
    if ((m = /^\[([ xX])\] ?(.*)$/.exec(line))) return m[1] === " " ? { k: "check", runs: [{ t: m[2] }] } : { k: "check", runs: [{ t: m[2] }], done: 1 };
    return { k: "p", runs: line ? [{ t: line }] : [] };
  });
  while (blocks.length && blocks[blocks.length - 1].k === "p" && blocks[blocks.length - 1].runs.every((r) => r.t.trim() === "")) blocks.pop();
  return blocks;
}

// The first line with words, for the list.
export function preview(note: Note): string {
  for (const b of note.blocks) {
    const t = b.runs.map((r) => r.t).join("").trim();
    if (t) return t;
  }
  return "";
}

export function knownTimes(state: NotesState): Record<string, number> {
  const known: Record<string, number> = {};
  for (const n of state.notes) if (n.docId && n.modified) known[n.docId] = n.modified;
  return known;
}

// What one or more pulls brought: documents changed in Drive replace notes
// not changed here; new documents become notes; documents gone from Drive
// take away notes not changed here (only when every document was listed).
export function mergePulled(state: NotesState, docs: unknown[], complete: boolean, newId: () => string): NotesState {
  const notes = state.notes.map((n) => ({ ...n }));
  const seen = new Set<string>();
  for (const raw of docs) {
    const d = rec(raw);
    const docId = str(d.docId);
    if (!docId) continue;
    seen.add(docId);
    const tab = str(d.tab) || GENERAL;
    const here = notes.find((n) => n.docId === docId);
    if (!Array.isArray(d.blocks)) continue;
    const pulled = { tab, title: str(d.title), blocks: readBlocks(d.blocks), modified: num(d.modified) };
    if (here) {
      if (!here.dirty) Object.assign(here, pulled, { changed: pulled.modified });
    } else if (!state.deleted.some((x) => x.docId === docId)) {
      notes.push({ id: newId(), docId, dirty: false, changed: pulled.modified, ...pulled });
    }
  }
  const kept = complete ? notes.filter((n) => !n.docId || n.dirty || seen.has(n.docId)) : notes;
  const tabs = [...state.tabs];
  for (const n of kept) if (!tabs.includes(n.tab)) tabs.push(n.tab);
  return { ...state, notes: kept, tabs };
}

export type PushOp =
  | { op: "delete"; id: string; docId: string }
  | { op: "upsert"; id: string; docId: string; tab: string; title: string; blocks: Block[] };

export function pushOps(state: NotesState): PushOp[] {
  const ops: PushOp[] = state.deleted.map((d) => ({ op: "delete", id: d.id, docId: d.docId }));
  // A note never mirrored goes too, as one made before mirroring was switched on.
  for (const n of state.notes) if (n.dirty || !n.docId) ops.push({ op: "upsert", id: n.id, docId: n.docId, tab: n.tab, title: n.title, blocks: n.blocks });
  return ops;
}

// The results of one push: documents and times kept, deletions forgotten.
// A note changed again while the push was under way stays to be pushed.
export function applyPushed(state: NotesState, sent: PushOp[], results: unknown[]): NotesState {
  const notes = state.notes.map((n) => ({ ...n }));
  let deleted = state.deleted;
  for (const raw of results) {
    const r = rec(raw);
    const id = str(r.id);
    if (r.deleted === true) {
      deleted = deleted.filter((d) => d.id !== id);
      continue;
    }
    const note = notes.find((n) => n.id === id);
    const op = sent.find((o) => o.id === id && o.op === "upsert");
    if (!note || !op || op.op !== "upsert") continue;
    note.docId = str(r.docId) || note.docId;
    note.modified = num(r.modified) || note.modified;
    if (note.title === op.title && note.tab === op.tab && JSON.stringify(note.blocks) === JSON.stringify(op.blocks)) note.dirty = false;
  }
  return { ...state, notes, deleted };
}
