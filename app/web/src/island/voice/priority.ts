// The important people by voice: a person found among the WhatsApp chats and
// the mail contacts made priority or taken off, their list in the settings,
// and what they sent that is still unread. Also what the controller asks of
// them: the recogniser's phrases with their names, the sentence that names
// one, and a spoken person read through the aliases the user taught.
import type { IslandStore } from "../../engine";
import { translate as t, translatePlural } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import { valid_priority_people, type PriorityPerson } from "../../engine/priority_people";
import { normalise_sentence, strip_wake_word, type Slots } from "../../engine/voice_catalogue";
import type { MailRow } from "../mail/inbox";
import { priorityByMail, priorityByWa } from "../notices/priority";
import { applyAliases, readFacts } from "../pc/teach";
import type { ActionRun, VoiceAction, VoiceHooks } from "./actions";
import { whatsappReady as waReady } from "./messages";

type Rec = Record<string, any>;
const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.map(str).filter(Boolean) : []);

// How many of each source lend their names to the recogniser.
const PHRASE_CHATS = 40;
const PHRASE_GROUPS = 10;
const PHRASE_CONTACTS = 20;
const NAME_MAX = 40;
const ARTICLES = ["", "a ", "o "];
// Past this many senders the answer says "and more".
const SENDERS_SAID = 3;
// At most this many names in "I found …".
const NAMES_OFFERED = 5;

// A name as the recogniser can take it, or "" when it cannot.
export function phraseName(raw: string): string {
  const name = raw.normalize("NFC").replace(/[^\p{L}\p{N}\s'-]/gu, " ").replace(/\s+/g, " ").trim();
  return /\p{L}/u.test(name) && Array.from(name).length <= NAME_MAX ? name : "";
}

const ownsChat = (people: PriorityPerson[], id: unknown) => typeof id === "string" && people.some((p) => p.wa.includes(id.trim()));
const ownsAddress = (people: PriorityPerson[], address: unknown) => typeof address === "string" && people.some((p) => p.mail.includes(address.trim().toLowerCase()));

// "marca … como prioridade" for the names the user may say, and "tira … da
// prioridade" for those of priority people; each also after "Tovel".
export function priorityPhrases(store: IslandStore): string[] {
  const s = store.settings;
  const people = valid_priority_people(s.priorityPeople);
  const names: [string, boolean][] = people.map((p) => [str(p.name), true]);
  if (waReady(store)) {
    const chats = store.waChats.filter((c: Rec) => c && typeof c.id === "string" && c.archived !== true);
    const some = [...chats.filter((c: Rec) => c.group !== true).slice(0, PHRASE_CHATS), ...chats.filter((c: Rec) => c.group === true).slice(0, PHRASE_GROUPS)];
    for (const c of some) names.push([str(c.name), ownsChat(people, c.id)]);
  }
  const contacts = Array.isArray(s.mailContacts) ? (s.mailContacts as Rec[]).slice(0, PHRASE_CONTACTS) : [];
  for (const c of contacts) if (c && typeof c === "object") names.push([str(c.nick) || str(c.name), ownsAddress(people, c.address)]);
  const out = new Set<string>();
  for (const [raw, priority] of names) {
    const name = phraseName(raw);
    if (!name) continue;
    for (const article of ARTICLES) {
      out.add(`marca ${article}${name} como prioridade`);
      if (priority) out.add(`tira ${article}${name} da prioridade`);
    }
  }
  return [...out].flatMap((p) => [p, `Tovel ${p}`]);
}

const MARK = /^marca\s+(.+?)\s+como\s+prioridade$/iu;
const UNMARK = /^tira\s+(.+?)\s+da\s+prioridade$/iu;

// A sentence that marks or unmarks a person, as the phrases above say it.
export function prioritySentence(text: string): { id: string; slots: Slots } | null {
  const said = strip_wake_word(text).replace(/[.!?…]+$/u, "").replace(/\s+/g, " ").trim();
  const mark = MARK.exec(said);
  const hit = mark ?? UNMARK.exec(said);
  if (!hit) return null;
  const pessoa = hit[1].replace(/^(?:a|o)\s+/iu, "").trim();
  return pessoa ? { id: mark ? "priority.mark" : "priority.unmark", slots: { pessoa } } : null;
}

// "minha irmã" read through a taught "minha irmã é a Beatriz Lima" is "Beatriz Lima".
export function resolvePerson(name: string, facts: unknown): string {
  const read = applyAliases(name, readFacts(facts));
  if (read === name) return name;
  return read.replace(/^(?:(?:o|a|os|as|meu|minha|meus|minhas)\s+)+/iu, "").trim() || read;
}

// What the controller asks of the important people, over the island's store.
export function priorityHooks(store: IslandStore): Pick<VoiceHooks, "priorityPhrases" | "prioritySentence" | "resolvePerson"> {
  return {
    priorityPhrases: () => priorityPhrases(store),
    prioritySentence: (text) => prioritySentence(text),
    resolvePerson: (name) => resolvePerson(name, store.settings.facts),
  };
}

// ---- finding the person said

// One chat or mail contact that a spoken name may mean.
interface Known {
  name: string;
  said: string[];
  wa?: string;
  mail?: string;
  group: boolean;
  muted: boolean;
}

function known(store: IslandStore): Known[] {
  const out: Known[] = [];
  if (waReady(store)) {
    for (const c of store.waChats as Rec[]) {
      const name = str(c?.name);
      if (typeof c?.id !== "string" || !c.id.trim() || !name) continue;
      out.push({ name, said: [normalise_sentence(name)], wa: c.id.trim(), group: c.group === true, muted: c.muted === true });
    }
  }
  const contacts = Array.isArray(store.settings.mailContacts) ? (store.settings.mailContacts as Rec[]) : [];
  for (const c of contacts) {
    const address = str(c?.address).toLowerCase();
    if (!address.includes("@")) continue;
    const name = str(c.name) || str(c.nick) || address;
    out.push({ name, said: [str(c.nick), str(c.name), address].map(normalise_sentence).filter(Boolean), mail: address, group: false, muted: false });
  }
  return out;
}

const wanted = (said: string) => normalise_sentence(said).replace(/^(?:a|o)\s+/, "");

// The entries a name means: those called exactly that, else those whose name holds it.
function matching<T>(entries: T[], names: (e: T) => string[], want: string): T[] {
  const exact = entries.filter((e) => names(e).includes(want));
  return exact.length ? exact : entries.filter((e) => names(e).some((n) => ` ${n} `.includes(` ${want} `)));
}

// "a", "a and b", "a, b and c".
function listed(names: string[]): string {
  if (names.length < 2) return names[0] ?? "";
  return t("{first} and {second}", { first: names.slice(0, -1).join(", "), second: names[names.length - 1] });
}

const distinctNames = (names: string[]) => [...new Map(names.map((n) => [normalise_sentence(n), n])).values()];

type Found = { person: Known[] } | { many: string[] } | null;

// The chats and contacts of the one person the name means (grouped by their
// name, so a chat and a contact of the same name are one person).
function findPerson(store: IslandStore, said: string): Found {
  const want = wanted(said);
  if (!want) return null;
  const all = known(store);
  const hits = matching(all, (k) => k.said, want);
  if (!hits.length) return null;
  const names = distinctNames(hits.map((k) => k.name));
  if (names.length > 1) return { many: names };
  const key = normalise_sentence(names[0]);
  return { person: all.filter((k) => normalise_sentence(k.name) === key || hits.includes(k)) };
}

// ---- the saved list

const randomId = () => `p${Date.now().toString(36)}${Math.floor(Math.random() * 36 ** 6).toString(36)}`;
const rawPeople = (store: IslandStore): Rec[] => (Array.isArray(store.settings.priorityPeople) ? [...store.settings.priorityPeople] : []);

// The list written through the settings' save; put back as it was when the save fails.
async function keep(run: ActionRun, next: unknown[], before: unknown): Promise<boolean> {
  const { store } = run.hooks;
  store.settings.priorityPeople = next;
  store.notify();
  if ((await NativeApi.saveSettings(store.settings)) === null) return true;
  store.settings.priorityPeople = before;
  store.notify();
  run.show("error", t("I couldn't save that. Try again."));
  return false;
}

function putBack(store: IslandStore, before: unknown): void {
  store.settings.priorityPeople = Array.isArray(before) ? before : [];
  store.notify();
  void NativeApi.saveSettings(store.settings);
}

const union = (a: string[], b: string[]) => [...new Set([...a, ...b])];

const mark: VoiceAction = async (run) => {
  const { store } = run.hooks;
  const said = (run.slots.pessoa ?? "").trim();
  if (!said) return run.ask("pessoa", t("Who? Say the person's name."));
  const found = findPerson(store, said);
  if (!found) return run.show("error", t("I couldn't find “{p}” on WhatsApp or among your email contacts.", { p: said }));
  if ("many" in found) return run.show("error", t("I found {names}. Say the full name.", { names: listed(found.many.slice(0, NAMES_OFFERED)) }));
  const wa = found.person.flatMap((k) => (k.wa ? [k.wa] : []));
  const mail = found.person.flatMap((k) => (k.mail ? [k.mail] : []));
  const before = store.settings.priorityPeople;
  const list = rawPeople(store);
  // Someone already there with one of these chats or addresses gains the others.
  const at = list.findIndex((p) => p && typeof p === "object" && (texts(p.wa).some((w) => wa.includes(w)) || texts(p.mail).some((m) => mail.includes(m.toLowerCase()))));
  let name = found.person[0].name;
  if (at >= 0) {
    const p = list[at];
    name = str(p.name) || name;
    list[at] = { ...p, wa: union(texts(p.wa), wa), mail: union(texts(p.mail), mail) };
  } else {
    list.push({ id: randomId(), name, wa, mail, sound: "", group: found.person.some((k) => k.wa && k.group), at: Date.now() });
  }
  if (!(await keep(run, valid_priority_people(list), before))) return;
  const muted = found.person.some((k) => k.wa && k.muted);
  const done = t("Done: {name} is high priority now.", { name });
  run.show("done", muted ? `${done} ${t("The chat is muted, so its notices don't come.")}` : done, { undo: () => putBack(store, before) });
};

const unmark: VoiceAction = async (run) => {
  const { store } = run.hooks;
  const said = (run.slots.pessoa ?? "").trim();
  if (!said) return run.ask("pessoa", t("Who? Say the person's name."));
  const people = valid_priority_people(store.settings.priorityPeople);
  const all = known(store);
  // A person answers to their own name and to those of their chats and contacts.
  const names = (p: PriorityPerson) => [str(p.name), ...all.filter((k) => (k.wa && p.wa.includes(k.wa)) || (k.mail && p.mail.includes(k.mail))).flatMap((k) => k.said)].map(normalise_sentence).filter(Boolean);
  const want = wanted(said);
  const hits = want ? matching(people, names, want) : [];
  if (!hits.length) return run.show("error", t("“{p}” isn't among your important people.", { p: said }));
  const shown = (p: PriorityPerson) => str(p.name) || all.find((k) => (k.wa && p.wa.includes(k.wa)) || (k.mail && p.mail.includes(k.mail)))?.name || said;
  if (hits.length > 1) return run.show("error", t("I found {names}. Say the full name.", { names: listed(distinctNames(hits.map(shown)).slice(0, NAMES_OFFERED)) }));
  const before = store.settings.priorityPeople;
  const gone = hits[0];
  if (!(await keep(run, valid_priority_people(rawPeople(store).filter((p) => p?.id !== gone.id)), before))) return;
  run.show("done", t("Done: {name} is off high priority.", { name: shown(gone) }), { undo: () => putBack(store, before) });
};

export const PRIORITY_VOICE_ACTIONS: Record<string, VoiceAction> = {
  "priority.mark": mark,
  "priority.unmark": unmark,
  "priority.list": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.actions.openSettingsWindow("priority");
  },
  "priority.unread": (run) => {
    const { store } = run.hooks;
    const s = store.settings;
    let count = 0;
    const senders: string[] = [];
    const from = (name: string) => {
      if (name && !senders.includes(name)) senders.push(name);
    };
    if (waReady(store)) {
      for (const chat of store.waChats as Rec[]) {
        const n = Math.max(0, Math.floor(Number(chat?.unread) || 0));
        const person = n ? priorityByWa(s, chat.id) : null;
        if (!person) continue;
        count += n;
        from(person.name || str(chat.name));
      }
    }
    for (const inbox of Object.values(store.mailInboxes))
      for (const item of inbox.items) {
        const m = item as MailRow;
        const person = m && m.unread === true ? priorityByMail(s, m.fromAddress) : null;
        if (!person) continue;
        count++;
        from(person.name || str(m.fromName) || str(m.fromAddress));
      }
    if (count === 0) return run.show("done", t("Nothing from important people for now."), { speak: true });
    const names = senders.length > SENDERS_SAID ? t("{names} and more", { names: senders.slice(0, SENDERS_SAID).join(", ") }) : listed(senders);
    run.show("done", translatePlural("One important message, from {names}.", "{count} important messages, from {names}.", count, { names }), { speak: true });
  },
};
