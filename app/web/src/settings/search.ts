// The settings search: every page's names and about texts, compared without
// accents and case.

export const MAX_RESULTS = 40;

export interface IndexEntry {
  page: string;
  pageName: string;
  name: string;
  about: string;
}

interface Prepared extends IndexEntry {
  n: string;
  all: string;
}

export const normalise = (text: string) => text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

export class SearchIndex {
  private readonly entries: Prepared[] = [];
  private readonly keys = new Set<string>();

  add(entry: IndexEntry): void {
    const key = `${entry.page}\n${entry.name}`;
    if (!entry.name.trim() || this.keys.has(key)) return;
    this.keys.add(key);
    const n = normalise(entry.name);
    this.entries.push({ ...entry, n, all: `${n} ${normalise(entry.about)} ${normalise(entry.pageName)}` });
  }

  get size(): number {
    return this.entries.length;
  }

  // The best matches first: 2 for each word in the name, 1 more when the
  // name starts with the first word.
  query(text: string, max = MAX_RESULTS): IndexEntry[] {
    const words = normalise(text).split(/\s+/).filter(Boolean);
    if (words.length === 0) return [];
    const scored: { e: Prepared; score: number }[] = [];
    for (const e of this.entries) {
      if (!words.every((w) => e.all.includes(w))) continue;
      let score = 0;
      for (const w of words) if (e.n.includes(w)) score += 2;
      if (e.n.startsWith(words[0])) score += 1;
      scored.push({ e, score });
    }
    scored.sort((a, b) => b.score - a.score);
    return scored.slice(0, max).map(({ e }) => ({ page: e.page, pageName: e.pageName, name: e.name, about: e.about }));
  }
}

// Three numbers from 1 on are a beta: "1.0.33 Beta", and "1.0 Beta" for 1.0.0.
export function displayVersion(version: string): string {
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(version.trim());
  if (!m || Number(m[1]) < 1) return version;
  const shown = m[3] === "0" || Number(m[3]) === 0 ? `${m[1]}.${m[2]}` : `${m[1]}.${m[2]}.${m[3]}`;
  return `${shown} Beta`;
}
