// WhatsApp's connection as the island and the settings page show it: the
// pairing code drawn from its rows, and the words for each state.
import { translate as t } from "./i18n";

export interface WaState {
  state: string;
  qr?: string[];
  byUser?: boolean;
  progress?: number;
}

export function asWaState(v: unknown): WaState {
  if (!v || typeof v !== "object" || typeof (v as WaState).state !== "string") return { state: "off" };
  return v as WaState;
}

// Rows of "0"/"1" as native code checked them: n rows of n characters.
export function qrRowsOk(rows: unknown): rows is string[] {
  if (!Array.isArray(rows) || rows.length < 21 || rows.length > 177) return false;
  return rows.every((r) => typeof r === "string" && r.length === rows.length && /^[01]+$/.test(r));
}

const SVG = "http://www.w3.org/2000/svg";

// The code as one SVG path (one unit a module) inside a four-module quiet
// zone, dark on light whatever the theme, so a phone reads it.
export function qrSvg(doc: Document, rows: readonly string[], cls = "wa-qr"): SVGSVGElement {
  const n = rows.length;
  const quiet = 4;
  const svg = doc.createElementNS(SVG, "svg");
  svg.setAttribute("class", cls);
  svg.setAttribute("viewBox", `0 0 ${n + 2 * quiet} ${n + 2 * quiet}`);
  svg.setAttribute("shape-rendering", "crispEdges");
  svg.setAttribute("role", "img");
  const back = doc.createElementNS(SVG, "rect");
  back.setAttribute("width", String(n + 2 * quiet));
  back.setAttribute("height", String(n + 2 * quiet));
  back.setAttribute("fill", "#fff");
  const parts: string[] = [];
  rows.forEach((row, r) => {
    for (let c = 0; c < n; ) {
      if (row[c] !== "1") {
        c++;
        continue;
      }
      let end = c;
      while (end < n && row[end] === "1") end++;
      parts.push(`M${c + quiet} ${r + quiet}h${end - c}v1h${c - end}z`);
      c = end;
    }
  });
  const path = doc.createElementNS(SVG, "path");
  path.setAttribute("d", parts.join(""));
  path.setAttribute("fill", "#111");
  svg.append(back, path);
  return svg;
}

export function syncingProgress(s: WaState): number {
  const p = Number(s.progress);
  return Number.isFinite(p) ? Math.max(0, Math.min(100, Math.round(p))) : 0;
}

// The title and the line under it for a state. `loggedOut` marks a code that
// came back after WhatsApp had been ready (the phone ended the link).
export function waStateTexts(s: WaState, loggedOut: boolean): { title: string; text: string } {
  switch (s.state) {
    case "off":
      return { title: t("WhatsApp is off"), text: t("Turn it on in Settings → WhatsApp to see your chats here.") };
    case "qr":
    case "qrExpired": {
      const title = s.byUser === true ? t("You logged out of WhatsApp") : loggedOut ? t("This computer was disconnected from WhatsApp") : t("Connect WhatsApp");
      const text = s.state === "qrExpired" ? t("The code expired. Ask for a new one.") : t("On your phone open WhatsApp → Linked devices → Link a device, and scan this code.");
      return { title, text };
    }
    case "syncing":
      return { title: t("Loading your chats…"), text: t("{progress}% done. Keep your phone online.", { progress: syncingProgress(s) }) };
    case "ready":
      return { title: t("WhatsApp is connected"), text: "" };
    case "offline":
      return { title: t("Couldn't reach WhatsApp Web"), text: t("Check your internet connection. Tovel tries again every minute.") };
    default:
      return { title: t("Connecting to WhatsApp…"), text: t("Opening WhatsApp Web.") };
  }
}

// What the page says for a failed wa_action.
export function waActionErrorText(error: string): string {
  if (error === "off") return t("WhatsApp is off. Turn it on in Settings → WhatsApp.");
  if (error === "noWindow") return t("WhatsApp could not start in this session.");
  // A file sent after the answer (wa-failed).
  if (error === "noFile" || error === "noPath") return t("Only a file dropped on the island or picked here can be sent.");
  if (error === "tooBig") return t("The file is too big for WhatsApp (up to 2 GB).");
  if (error === "badData" || error === "noBytes") return t("The file came damaged. Try again.");
  return t("WhatsApp answered: {text}", { text: error.replace(/^api: /, "") });
}
