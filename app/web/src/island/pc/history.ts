// The PC task history as the pages keep it: the last 30 days, newest first,
// each task with the undo records of its file changes.
import { errorText } from "../../engine/bridge";
import { NativeApi } from "../../engine/native";
import type { Undo } from "../../pc/tools";

export const HISTORY_DAYS = 30;
const DAY_MS = 86_400_000;

export interface HistoryEntry {
  id: string;
  at: number;
  request: string;
  summary: string;
  steps: { faz: string; status: string; note: string }[];
  undo: Undo[];
  undone: boolean;
}

const isEntry = (v: unknown): v is HistoryEntry =>
  !!v && typeof v === "object" && typeof (v as HistoryEntry).id === "string" && typeof (v as HistoryEntry).at === "number";

// The entries of the last 30 days; anything that is not an entry is dropped.
export function recentHistory(list: unknown, now: number): HistoryEntry[] {
  if (!Array.isArray(list)) return [];
  return list.filter((e): e is HistoryEntry => isEntry(e) && now - e.at <= HISTORY_DAYS * DAY_MS);
}

export async function loadHistory(now: number): Promise<HistoryEntry[]> {
  return recentHistory(await NativeApi.pcHistoryLoad(), now);
}

// Undoes a task's file changes and marks it undone: the texts of what could
// not be undone, or null when the task is gone, undone or changed nothing.
export async function undoHistoryTask(id: string, now: number): Promise<string[] | null> {
  const list = await loadHistory(now);
  const entry = list.find((e) => e.id === id);
  if (!entry || entry.undone || !Array.isArray(entry.undo) || !entry.undo.length) return null;
  let failures: string[];
  try {
    const reply = await NativeApi.pcUndo<unknown>(entry.undo);
    failures = Array.isArray(reply) ? reply.filter((x): x is string => typeof x === "string") : [];
  } catch (e) {
    failures = [errorText(e)];
  }
  entry.undone = true;
  await NativeApi.pcHistorySave(list);
  return failures;
}
