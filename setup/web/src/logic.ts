// The setup page's rules that need no page: versions, the screen to offer,
// error texts, the folder's short form, the language and the progress curve.

export type Lang = "en" | "pt";

// What `setup_info` answers, as the page reads it.
export interface SetupInfo {
  mode: "install" | "uninstall";
  version: string;
  installed: string | null;
  running: boolean;
  ready: boolean;
  theme: string;
  dir: string;
}

export type ChoiceScreen = "first" | "update" | "same" | "newer";

// English when the reported language starts with "en", Portuguese for anything else.
export function languageOf(reported: unknown): Lang {
  return typeof reported === "string" && reported.toLowerCase().startsWith("en") ? "en" : "pt";
}

// 1.0.33 → "1.0.33 Beta", 1.2.0 → "1.2 Beta"; versions before 1 and other shapes unchanged.
export function versionLabel(version: string): string {
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(version);
  if (!m || Number(m[1]) < 1) return version;
  const shown = Number(m[3]) === 0 ? `${m[1]}.${m[2]}` : version;
  return `${shown} Beta`;
}

function versionPart(part: string | undefined): number {
  const digits = /^\d+/.exec(part ?? "");
  return digits ? parseInt(digits[0], 10) : 0;
}

// Part by part, a missing part or one without leading digits counting 0.
export function compareVersions(a: string, b: string): number {
  const pa = a.split(".");
  const pb = b.split(".");
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = versionPart(pa[i]) - versionPart(pb[i]);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

export function chooseScreen(info: Pick<SetupInfo, "version" | "installed">): ChoiceScreen {
  if (info.installed === null || info.installed === undefined) return "first";
  const c = compareVersions(info.version, info.installed);
  return c > 0 ? "update" : c === 0 ? "same" : "newer";
}

// A command's error text without the "Error:" the web view may put in front.
export function stripError(text: string): string {
  return text.replace(/^Error:\s*/, "");
}

const INSTALL_CODES = ["empty", "noAccess", "badDir"] as const;
const UNINSTALL_CODES = ["missing"] as const;
export type ErrorCode = (typeof INSTALL_CODES)[number] | (typeof UNINSTALL_CODES)[number];

// The text a failed run shows: the page's own words for the codes, anything
// else (an installer's exit code, a file-system error) as it came.
export function failureText(run: "install" | "uninstall", error: string, words: (code: ErrorCode) => string): string {
  const text = stripError(error);
  const codes: readonly string[] = run === "install" ? INSTALL_CODES : UNINSTALL_CODES;
  return codes.includes(text) ? words(text as ErrorCode) : text;
}

export const FOLDER_MAX = 27;

// At most 27 characters: the first 11, "…" and the last 15.
export function shortFolder(folder: string): string {
  const chars = Array.from(folder);
  if (chars.length <= FOLDER_MAX) return folder;
  return `${chars.slice(0, 11).join("")}…${chars.slice(-15).join("")}`;
}

// The fill of a running bar, t seconds after it was made: it nears 90 % and never gets there.
export function progressFraction(t: number): number {
  return 0.9 * (1 - Math.exp(-Math.max(0, t) / 2.4));
}

// Where the stage's mascot looks for a pointer dx, dy from the canvas centre (y downward).
export function lookToward(dx: number, dy: number): { x: number; y: number } {
  return { x: Math.tanh(dx / 260), y: -Math.tanh(dy / 200) };
}
