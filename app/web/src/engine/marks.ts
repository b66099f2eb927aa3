// Characters that change how text reads without being seen: bidi controls
// (which can show "fdp.exe" for "exe.pdf"), zero-width and other invisible
// format characters, and control characters. Where the user must read text
// as it is (a command to allow, a path, a file name) each is shown as a mark
// naming its code point.
const HIDDEN =
  /[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u00AD\u061C\u180E\u200B-\u200F\u2028-\u202E\u2060-\u206F\uFEFF\uFFF9-\uFFFB]/g;

const mark = (c: string) => `⟨U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}⟩`;

// Tabs and line feeds stay: a command's lines are its own. A hook payload may
// lack the field, so anything but a text is no text.
export function markInvisible(text: string | null | undefined): string {
  return typeof text === "string" ? text.replace(HIDDEN, mark) : "";
}

// A path or a file name is one line: its line feeds are marked too.
export function markInvisibleName(text: string | null | undefined): string {
  return markInvisible(text).replace(/\n/g, mark);
}
