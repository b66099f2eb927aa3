// Who counts as a priority person: the settings' list, matched by WhatsApp id
// or mail address (and the priority mail domains), only while priority is on.

export interface PriorityPerson {
  id: string;
  name: string;
  wa: string[];
  mail: string[];
  sound: string;
  group: boolean;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);
const norm = (s: string) => s.trim().toLowerCase();
// WhatsApp ids come with or without their server part.
const waKey = (s: string) => norm(s).replace(/@.*$/, "").replace(/[^0-9a-z]/g, "");

function people(settings: Record<string, unknown>): PriorityPerson[] {
  if (settings.priorityOn === false || !Array.isArray(settings.priorityPeople)) return [];
  const out: PriorityPerson[] = [];
  for (const p of settings.priorityPeople as Record<string, unknown>[]) {
    if (!p || typeof p !== "object" || typeof p.id !== "string" || p.id === "") continue;
    out.push({
      id: p.id,
      name: typeof p.name === "string" ? p.name : "",
      wa: texts(p.wa).map(waKey).filter(Boolean),
      mail: texts(p.mail).map(norm),
      sound: typeof p.sound === "string" ? p.sound : "",
      group: p.group === true,
    });
  }
  return out;
}

export function priorityByWa(settings: Record<string, unknown>, id: unknown): PriorityPerson | null {
  if (typeof id !== "string" || id === "") return null;
  const key = waKey(id);
  return people(settings).find((p) => p.wa.includes(key)) ?? null;
}

// A person by address, or a stand-in for an address of a priority domain.
export function priorityByMail(settings: Record<string, unknown>, address: unknown): PriorityPerson | null {
  if (typeof address !== "string" || !address.includes("@")) return null;
  const a = norm(address);
  const person = people(settings).find((p) => p.mail.includes(a));
  if (person) return person;
  if (settings.priorityOn === false) return null;
  const domain = a.slice(a.lastIndexOf("@") + 1);
  const domains = texts(settings.priorityDomains).map((d) => norm(d).replace(/^@/, ""));
  return domains.includes(domain) ? { id: `domain:${domain}`, name: "", wa: [], mail: [a], sound: "", group: false } : null;
}

export const PRIORITY_SOUNDS = ["love", "greet", "proud", "peek", "wink", "pop", "blip", "tick", "finish", "send", "gulp", "attach"] as const;

// The sound of a priority person: their own, else the setting, "none" silent, anything else "love".
export function prioritySound(settings: Record<string, unknown>, person: PriorityPerson | null): string | null {
  const pick = person?.sound && person.sound !== "" ? person.sound : settings.prioritySound;
  if (pick === "none") return null;
  return typeof pick === "string" && (PRIORITY_SOUNDS as readonly string[]).includes(pick) ? pick : "love";
}
