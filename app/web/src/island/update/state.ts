// The island's update state and what the view shows of it: the phases the
// native update events and the buttons move it through, the message for a
// reason, the lines of the release notes and the progress bar.
import { translate } from "../../engine/i18n";
import { reasonOfError, updateMessage } from "../../engine/update_texts";

export { reasonOfError, updateMessage };

export type UpdatePhase = "offer" | "downloading" | "installing" | "upToDate" | "error";

export interface UpdateState {
  version: string;
  phase: UpdatePhase;
  notes: string;
  done: number;
  total: number | null;
  error: string; // the message, in the error phase
}

export interface UpdateInfo {
  version: string;
  notes: string;
}

const busyPhases: ReadonlySet<UpdatePhase> = new Set(["downloading", "installing"]);

export function isWorking(state: UpdateState | null): boolean {
  return state !== null && busyPhases.has(state.phase);
}

// "update-available": null when the event changes nothing (a download is
// under way, or this very offer is shown already).
export function onAvailable(state: UpdateState | null, info: UpdateInfo): UpdateState | null {
  if (isWorking(state)) return null;
  if (state?.phase === "offer" && state.version === info.version) return null;
  return { version: info.version, phase: "offer", notes: info.notes, done: 0, total: null, error: "" };
}

// "update-progress": only while downloading or installing.
export function onProgress(state: UpdateState | null, done: number, total: number | null): UpdateState | null {
  if (!state || !isWorking(state)) return null;
  const phase: UpdatePhase = total !== null && done >= total ? "installing" : "downloading";
  return { ...state, phase, done, total };
}

export function onNone(): UpdateState {
  return { version: "", phase: "upToDate", notes: "", done: 0, total: null, error: "" };
}

export function onFailed(state: UpdateState | null, reason: string): UpdateState {
  return {
    version: state?.version ?? "",
    phase: "error",
    notes: state?.notes ?? "",
    done: 0,
    total: null,
    error: updateMessage(reason),
  };
}

// "Update" or "Try again": null while a download is under way already.
export function onInstall(state: UpdateState | null): UpdateState | null {
  if (isWorking(state)) return null;
  return {
    version: state?.version ?? "",
    phase: "downloading",
    notes: state?.notes ?? "",
    done: 0,
    total: null,
    error: "",
  };
}

// The notes as list lines: a leading "-", "*" or "•" and the blanks around it
// taken off, each line trimmed, the empty ones dropped.
export function noteLines(notes: string): string[] {
  return notes
    .split(/\r?\n/)
    .map((line) => line.replace(/^\s*[-*•]\s*/, "").trim())
    .filter((line) => line.length > 0);
}

// The percentage received, rounded, at most 100; null while the size is unknown.
export function percentDone(done: number, total: number | null): number | null {
  if (total === null) return null;
  if (total <= 0) return 100;
  return Math.min(100, Math.round((done * 100) / total));
}

export interface UpdateTexts {
  title: string;
  line: string;
  festive: boolean; // the badge "NEW" and the festive look
  bar: number | null; // the bar's width in percent; null: no bar
  buttons: ("now" | "later" | "retry" | "close")[];
  notes: boolean; // the link "What's new"
}

export function updateTexts(state: UpdateState): UpdateTexts {
  const pct = percentDone(state.done, state.total);
  const title =
    state.phase === "error"
      ? translate("The update didn't work")
      : state.phase === "upToDate"
        ? translate("Tovel is up to date.")
        : translate("Update available: Tovel {version}", { version: state.version });
  let line = "";
  let bar: number | null = null;
  let buttons: UpdateTexts["buttons"] = [];
  switch (state.phase) {
    case "downloading":
      line = translate("Downloading…") + (pct === null ? "" : ` ${pct}%`);
      bar = pct ?? 8;
      break;
    case "installing":
      line = translate("Installing… Tovel comes back on his own.");
      bar = 100;
      break;
    case "error":
      line = state.error;
      buttons = ["retry", "close"];
      break;
    case "upToDate":
      buttons = ["close"];
      break;
    case "offer":
      line = translate("A new version of Tovel is ready. Your settings and accounts stay as they are.");
      buttons = ["now", "later"];
      break;
  }
  return {
    title,
    line,
    festive: state.phase === "offer" || isWorking(state),
    bar,
    buttons,
    notes: state.phase === "offer" && noteLines(state.notes).length > 0,
  };
}
