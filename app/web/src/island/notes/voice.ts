// The voice commands of the notes: a line written down, a note made, a note
// opened and read aloud (a checklist's open items only).
import { translate as t } from "../../engine/i18n";
import type { VoiceAction } from "../voice/actions";
import type { Note } from "./model";

// What a note says aloud: its open checks when it has checks, else its lines.
export function spokenNote(note: Note): string {
  const lines = note.blocks.filter((b) => b.k !== "check" || !b.done).map((b) => b.runs.map((r) => r.t).join("").trim()).filter(Boolean);
  return lines.join(", ");
}

export const NOTES_VOICE_ACTIONS: Record<string, VoiceAction> = {
  "notes.add": async (run) => {
    const text = (run.slots.texto ?? "").trim();
    if (!text) return run.ask("texto", t("What should I write down?"));
    const note = await run.hooks.notes.addLine(text, run.slots.nota ?? "", run.slots.aba ?? "");
    run.show("done", t("Written down in “{note}”.", { note: note.title || t("Untitled") }));
  },
  "notes.create": async (run) => {
    const title = (run.slots.titulo ?? "").trim();
    if (!title) return run.ask("titulo", t("What is the note called?"));
    run.hooks.store.voice = null;
    await run.hooks.notes.create(title, "");
  },
  "notes.read": async (run) => {
    const name = (run.slots.nota ?? "").trim();
    if (!name) return run.ask("nota", t("Which note?"));
    const note = await run.hooks.notes.open(name);
    if (!note) return run.show("error", t("I didn't find the note “{note}”.", { note: name }));
    const spoken = spokenNote(note);
    run.show("done", spoken ? `${note.title || t("Untitled")}: ${spoken}.` : t("“{note}” is empty.", { note: note.title || t("Untitled") }), { speak: true });
  },
};
