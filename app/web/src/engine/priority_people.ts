// The priority people that count: entries with an id of their own and at
// least one WhatsApp chat or mail address to match messages against.

export interface PriorityPerson {
  id: string;
  name?: string;
  wa: string[];
  mail: string[];
  [key: string]: unknown;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

// Chat ids trimmed; addresses trimmed and in lower case, only those with an "@".
export function valid_priority_people(list: unknown): PriorityPerson[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: PriorityPerson[] = [];
  for (const entry of list) {
    if (!entry || typeof entry !== "object" || Array.isArray(entry)) continue;
    const id = (entry as { id?: unknown }).id;
    if (typeof id !== "string" || id === "" || seen.has(id)) continue;
    const wa = texts((entry as { wa?: unknown }).wa).map((w) => w.trim()).filter(Boolean);
    const mail = texts((entry as { mail?: unknown }).mail).map((m) => m.trim().toLowerCase()).filter((m) => m.includes("@"));
    if (wa.length === 0 && mail.length === 0) continue;
    seen.add(id);
    out.push({ ...(entry as object), id, wa, mail } as PriorityPerson);
  }
  return out;
}
