// Notes: the panel (notes in tabs, a list and an editor) kept in notes.json
// through notes_save, and, while the user mirrors them, their sync with one
// Docs document per note through notes_script.
import { NativeApi } from "../../engine";
import { errorText } from "../../engine/bridge";
import { getAppLanguage, translate as t } from "../../engine/i18n";
import { normalise_sentence } from "../../engine/voice_catalogue";
import { button, el } from "../dom";
import { viewElement, type View, type ViewContext } from "../views";
import { applyPushed, blocksToText, GENERAL, knownTimes, mergePulled, preview, pushOps, PULLS, PUSH_BATCH, readNotes, textToBlocks, type Note, type NotesState } from "./model";
import "./notes.css";

const SAVE_MS = 400;
const FIRST_SYNC_MS = 10_000;
const AFTER_CHANGE_MS = 4_000;
const OPEN_EVERY_MS = 5 * 60_000;

const newId = () => (globalThis.crypto?.randomUUID ? globalThis.crypto.randomUUID() : `n${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`);
const locale = () => (getAppLanguage() === "en" ? "en-US" : "pt-BR");
const said = (text: string) => normalise_sentence(text);
const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

// A failed sync in the user's words; "none" and "offline" are states.
export function notesErrorText(error: string): string {
  if (error === "offline") return t("Offline: your notes stay on this PC and go to Google Docs later.");
  if (error === "none") return t("Connect your Google account first: Settings → Calendar.");
  if (error === "oldScript") return t("The script you deployed is older than notes. Copy it again in Settings → Calendar and deploy a new version.");
  if (error === "noAccess") return t("The script may not use Google Docs yet. Run autorizar once in the script editor.");
  return t("The notes could not be synced: {text}", { text: error.replace(/^api: /, "") });
}

export function mountNotes(ctx: ViewContext, now: () => number = () => Date.now()) {
  const { doc, store } = ctx;
  let state: NotesState = readNotes(null);
  let loaded: Promise<void> | null = null;
  let tab = GENERAL;
  let openId: string | null = null;
  let addingTab = false;
  let syncing = false;
  let syncError = "";
  let rev = 0;
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  let syncTimer: ReturnType<typeof setTimeout> | null = null;
  let openTimer: ReturnType<typeof setInterval> | null = null;
  let mirrored = false;

  const changed = () => {
    rev++;
    store.notify();
  };
  const load = () =>
    (loaded ??= (async () => {
      try {
        state = readNotes(await NativeApi.notesLoad());
      } catch {
        state = readNotes(null);
      }
      if (!state.tabs.includes(tab)) tab = state.tabs[0];
      changed();
    })());
  const save = () => {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void NativeApi.notesSave(state).catch(() => {
        syncError = "save";
        changed();
      });
    }, SAVE_MS);
  };
  const later = (ms: number) => {
    if (!mirrored) return;
    if (syncTimer !== null) clearTimeout(syncTimer);
    syncTimer = setTimeout(() => {
      syncTimer = null;
      void sync();
    }, ms);
  };
  const edit = (note: Note, change: Partial<Note>) => {
    Object.assign(note, change, { changed: now(), dirty: true });
    save();
    later(AFTER_CHANGE_MS);
    changed();
  };

  // Pulls while Drive says there is more, merges, then pushes in batches.
  const sync = async (): Promise<void> => {
    if (syncing || !mirrored) return;
    await load();
    syncing = true;
    changed();
    try {
      let listed: unknown[] = [];
      let complete = true;
      for (let pull = 0; pull < PULLS; pull++) {
        const answer = (await NativeApi.notesScript("notes_pull", { known: knownTimes(state) })) as { docs?: unknown; more?: unknown } | null;
        const got = Array.isArray(answer?.docs) ? answer.docs : [];
        // Documents opened in this pull are known to the next one.
        state = mergePulled(state, got, false, newId);
        listed = got;
        complete = answer?.more !== true;
        if (complete) break;
      }
      // Every pull lists every document: the last one tells what Drive lost.
      if (complete) state = mergePulled(state, listed, true, newId);
      for (let ops = pushOps(state); ops.length; ops = ops.slice(PUSH_BATCH)) {
        const batch = ops.slice(0, PUSH_BATCH);
        const answer = (await NativeApi.notesScript("notes_push", { ops: batch })) as { results?: unknown } | null;
        state = applyPushed(state, batch, Array.isArray(answer?.results) ? answer.results : []);
      }
      state.syncedAt = now();
      syncError = "";
    } catch (e) {
      syncError = errorText(e);
    }
    syncing = false;
    save();
    changed();
  };

  const root = viewElement(doc, "notes");
  let drawn = "";

  const open = (): Note | null => state.notes.find((n) => n.id === openId) ?? null;

  const drawHead = () => {
    const head = el(doc, "div", "notes-head");
    const tabs = el(doc, "div", "notes-tabs");
    for (const name of state.tabs) {
      const b = button(doc, `notes-tab${name === tab ? " on" : ""}`, name, () => {
        tab = name;
        openId = null;
        changed();
      });
      b.dataset.tab = name;
      tabs.append(b);
    }
    if (addingTab) {
      const input = el(doc, "input", "notes-tab-input");
      input.placeholder = t("Tab name");
      input.addEventListener("keydown", (e) => {
        if (e.key === "Escape") {
          addingTab = false;
          changed();
        }
        if (e.key !== "Enter") return;
        const name = input.value.trim();
        addingTab = false;
        if (name && !state.tabs.includes(name)) {
          state.tabs.push(name);
          save();
        }
        if (name) tab = name;
        changed();
      });
      tabs.append(input);
      setTimeout(() => input.focus(), 0);
    } else {
      const add = button(doc, "notes-tab add", "+", () => {
        addingTab = true;
        changed();
      });
      add.setAttribute("aria-label", t("New tab"));
      add.title = t("New tab");
      tabs.append(add);
    }
    head.append(tabs);
    if (mirrored) {
      let said = "";
      if (syncing) said = t("Syncing…");
      else if (state.syncedAt > 0) said = t("Synced at {time}", { time: new Date(state.syncedAt).toLocaleTimeString(locale(), { hour: "2-digit", minute: "2-digit" }) });
      if (said) head.append(el(doc, "span", "notes-state", said));
      const s = button(doc, "notes-btn notes-sync", syncing ? t("Syncing…") : t("Sync"), () => void sync());
      s.disabled = syncing;
      head.append(s);
    }
    head.append(
      button(doc, "notes-btn notes-new", t("New note"), () => {
        const note: Note = { id: newId(), tab, title: "", blocks: [], changed: now(), docId: "", modified: 0, dirty: true };
        state.notes.unshift(note);
        openId = note.id;
        save();
        changed();
        setTimeout(() => root.querySelector<HTMLInputElement>(".notes-title")?.focus(), 0);
      }),
    );
    return head;
  };

  const drawList = () => {
    const notes = state.notes.filter((n) => n.tab === tab).sort((a, b) => b.changed - a.changed);
    if (!notes.length) return el(doc, "div", "notes-status notes-empty", t("No notes in this tab yet."));
    const list = el(doc, "ul", "notes-list");
    for (const n of notes) {
      const item = el(doc, "li", "notes-item");
      item.dataset.id = n.id;
      const b = button(doc, "notes-open", "", () => {
        openId = n.id;
        changed();
      });
      b.append(el(doc, "span", "notes-item-title", n.title || t("Untitled")), el(doc, "span", "notes-item-preview", preview(n)));
      if (n.changed) b.append(el(doc, "span", "notes-item-when", new Date(n.changed).toLocaleDateString(locale(), { day: "numeric", month: "short" })));
      item.append(b);
      list.append(item);
    }
    return list;
  };

  const drawEditor = (note: Note) => {
    const box = el(doc, "div", "notes-editor");
    const bar = el(doc, "div", "notes-bar");
    bar.append(
      button(doc, "notes-btn notes-back", t("Back"), () => {
        openId = null;
        changed();
      }),
    );
    const title = el(doc, "input", "notes-title");
    title.placeholder = t("Title");
    title.value = note.title;
    title.addEventListener("input", () => {
      Object.assign(note, { title: title.value, changed: now(), dirty: true });
      save();
      later(AFTER_CHANGE_MS);
    });
    bar.append(title);
    const del = button(doc, "notes-btn notes-delete", t("Delete"), () => {
      state.notes = state.notes.filter((n) => n.id !== note.id);
      if (note.docId) state.deleted.push({ id: note.id, docId: note.docId });
      openId = null;
      save();
      later(AFTER_CHANGE_MS);
      changed();
    });
    bar.append(del);
    const body = el(doc, "textarea", "notes-body");
    body.value = blocksToText(note.blocks);
    body.placeholder = t("Write here…");
    body.spellcheck = true;
    body.addEventListener("input", () => {
      // Formatting from Docs stays until the text is changed here.
      Object.assign(note, { blocks: textToBlocks(body.value), changed: now(), dirty: true });
      save();
      later(AFTER_CHANGE_MS);
    });
    box.append(bar, body, el(doc, "div", "notes-hint", t("### heading · - bullet · [ ] to do · [x] done")));
    return box;
  };

  const view: View = {
    name: "notes",
    el: root,
    sync() {
      const note = open();
      // The editor is not drawn again while it is open: typing goes on undisturbed.
      const key = JSON.stringify(note ? [note.id, syncError, getAppLanguage()] : [rev, tab, mirrored, syncing, syncError, getAppLanguage(), state.syncedAt]);
      if (key === drawn) return;
      drawn = key;
      root.replaceChildren(drawHead());
      if (syncError && syncError !== "save") root.append(el(doc, "div", syncError === "offline" || syncError === "none" ? "notes-status" : "notes-status notes-error", notesErrorText(syncError)));
      if (syncError === "save") root.append(el(doc, "div", "notes-status notes-error", t("Your notes could not be saved on this PC.")));
      root.append(note ? drawEditor(note) : drawList());
    },
    escape() {
      if (addingTab) {
        addingTab = false;
        changed();
        return true;
      }
      if (!openId) return false;
      openId = null;
      changed();
      return true;
    },
  };

  // What the voice commands do to the notes; each is kept and synced like an edit.
  const named = (name: string, inTab: string | null): Note | null => {
    const what = said(name);
    if (!what) return null;
    const pool = state.notes.filter((n) => !inTab || said(n.tab) === said(inTab)).sort((a, b) => b.changed - a.changed);
    return pool.find((n) => said(n.title) === what) ?? pool.find((n) => ` ${said(n.title)} `.includes(` ${what} `) || what.includes(said(n.title) || "\u0000")) ?? null;
  };
  const tabNamed = (name: string | null) => (name ? (state.tabs.find((x) => said(x) === said(name)) ?? null) : null);
  const make = (title: string, inTab: string): Note => {
    if (!state.tabs.includes(inTab)) state.tabs.push(inTab);
    const note: Note = { id: newId(), tab: inTab, title, blocks: [], changed: now(), docId: "", modified: 0, dirty: true };
    state.notes.unshift(note);
    return note;
  };
  const show = (note: Note) => {
    tab = note.tab;
    openId = note.id;
    ctx.actions.setView("notes");
    changed();
  };
  const voice = {
    // A line added to the note named, or to the latest one of the tab; a note named that is not there is made.
    async addLine(text: string, name: string, tabName: string): Promise<Note> {
      await load();
      const inTab = tabNamed(tabName) ?? (tabName.trim() || null);
      let note = name.trim() ? named(name, inTab) : (state.notes.filter((n) => n.tab === (inTab ?? tab)).sort((a, b) => b.changed - a.changed)[0] ?? null);
      if (!note) note = make(name.trim() ? capital(name.trim()) : t("Notes"), inTab ?? tab);
      const last = note.blocks.at(-1);
      const k = last && (last.k === "check" || last.k === "li") ? last.k : "li";
      edit(note, { blocks: [...note.blocks, { k, runs: [{ t: text }] }] });
      return note;
    },
    async create(title: string, tabName: string): Promise<Note> {
      await load();
      const note = make(capital(title.trim()), tabNamed(tabName) ?? (tabName.trim() || tab));
      edit(note, {});
      show(note);
      return note;
    },
    // The note named, opened; null when there is none.
    async open(name: string): Promise<Note | null> {
      await load();
      const note = named(name, null);
      if (note) show(note);
      return note;
    },
  };

  // Notes that other features keep here (a news story): a note in the tab of that name, made when missing.
  const kept = {
    add(tabName: string, title: string, blocks: Note["blocks"]): void {
      void load().then(() => {
        const inTab = state.tabs.find((x) => x.trim().toLowerCase() === tabName.trim().toLowerCase()) ?? tabName.trim();
        edit(make(title, inTab), { blocks });
        changed();
      });
    },
    // Whether some note's text holds this text.
    holds(text: string): boolean {
      return state.notes.some((n) => n.title.includes(text) || n.blocks.some((b) => b.runs.some((r) => r.t.includes(text))));
    },
  };

  return {
    views: [view],
    load,
    sync,
    voice,
    kept,
    state: () => state,
    // The panel opened: the notes read, synced every 5 minutes while it stays open.
    entered(): void {
      void load();
      if (!mirrored || openTimer !== null) return;
      openTimer = setInterval(() => {
        if (store.view !== "notes" || !mirrored) {
          if (openTimer !== null) clearInterval(openTimer);
          openTimer = null;
          return;
        }
        void sync();
      }, OPEN_EVERY_MS);
    },
    // Mirroring needs the switch and a connected Google account; it starts 10 s after.
    apply(settings: Record<string, unknown>): void {
      const on = settings.notesSync === true && typeof settings.calendarAccount === "string" && settings.calendarAccount !== "";
      const started = on && !mirrored;
      mirrored = on;
      void load();
      if (started) later(FIRST_SYNC_MS);
      changed();
    },
    syncNow(): void {
      void sync();
    },
  };
}
export type Notes = ReturnType<typeof mountNotes>;
