// The folders the assistant may touch besides the user's own: what an added
// entry must look like on this system.
const SYSTEM = ["bin", "boot", "dev", "etc", "opt", "proc", "root", "run", "sbin", "srv", "sys", "usr", "var"];

export const NOT_FULL = "Escreva o caminho completo da pasta, como /home/voce/Projetos.";
export const SYSTEM_FOLDER = "Essa pasta é do Windows: o Tovel não mexe nela.";

// The folder to keep, the message that refuses it, or null for one already in the list.
export function checkFolder(text: string, list: readonly string[]): { folder: string } | { error: string } | null {
  const trimmed = text.trim();
  const folder = trimmed.replace(/\/+$/, "");
  if (!trimmed.startsWith("/")) return { error: NOT_FULL };
  const first = folder.slice(1).split("/")[0];
  if (folder === "" || first.startsWith("lib") || SYSTEM.includes(first)) return { error: SYSTEM_FOLDER };
  if (list.some((f) => f.toLowerCase() === folder.toLowerCase())) return null;
  return { folder };
}
