// Reads a typed or spoken reminder in Portuguese: tomorrow, a repetition and
// its end, the due time (relative, noon or midnight, a clock time), an early
// warning and the title in the user's own words. Times are local.

export interface ReadReminder {
  // What is left of the user's words; "" when nothing is.
  title: string;
  // Epoch ms, or null when the text says no time.
  due: number | null;
  // Minutes before `due` the reminder rings.
  early: number;
  every?: number;
  until?: number;
  // The end of the series was said (not the 23:59 default).
  untilSaid: boolean;
  tomorrow: boolean;
  relative: boolean;
}

interface Word {
  n: string;
  src: number;
}

const NUMBER_WORDS: Readonly<Record<string, number>> = {
  um: 1, uma: 1, dois: 2, duas: 2, tres: 3, quatro: 4, cinco: 5, seis: 6, sete: 7, oito: 8, nove: 9, dez: 10,
  onze: 11, doze: 12, treze: 13, quatorze: 14, catorze: 14, quinze: 15, dezesseis: 16, dezessete: 17, dezoito: 18,
  dezenove: 19, vinte: 20, trinta: 30, quarenta: 40, cinquenta: 50,
};
const TENS = new Set(["vinte", "trinta", "quarenta", "cinquenta"]);
const MINUTE_UNITS = new Set(["minuto", "minutos", "minutu", "min", "mins", "mim", "mn", "m"]);
const HOUR_UNITS = new Set(["hora", "horas", "ora", "oras", "hr", "hrs", "hs", "h"]);
const DAY_PARTS = new Set(["manha", "tarde", "noite", "madrugada"]);
const MEETING_WORDS = new Set([
  "reuniao", "reunioes", "compromisso", "consulta", "entrevista", "call", "meeting", "aula", "encontro", "dentista",
  "medico", "medica", "exame", "voo", "apresentacao",
]);
const CLOCK_INTROS = [["as"], ["pras"], ["para", "as"], ["ate", "as"], ["la", "pelas"], ["umas"]];
const REQUESTS = [
  ["me", "lembra"], ["me", "lembrar"], ["me", "lembre"], ["lembra", "me"], ["lembre", "me"], ["me", "avisa"], ["me", "avisar"],
  ["cria", "um", "lembrete"], ["criar", "um", "lembrete"], ["anota", "que"], ["anota", "ai"], ["lembrete"],
];
const LEADING = new Set(["de", "que", "para", "pra", "pro", "do", "da", "sobre", "e", "ai", "la", "hoje", "um", "uma"]);
const TRAILING = new Set(["de", "que", "para", "pra", "e", "ai", "hoje"]);
const MAX_RELATIVE = 1440;
const MAX_EVERY = 720;
const MAX_EARLY = 120;

export function normalize(text: string): string {
  return words(text)
    .map((w) => w.n)
    .join(" ");
}

// The normalised words, each with the index of the user's word it came from.
function words(text: string): Word[] {
  const out: Word[] = [];
  text
    .split(/\s+/)
    .filter(Boolean)
    .forEach((token, src) => {
      const s = token
        .normalize("NFD")
        .replace(/\p{M}/gu, "")
        .toLowerCase()
        .replace(/(\d),(\d)/g, "$1.$2")
        .replace(/(\d{1,2}):(\d{2})/g, "$1h$2")
        .replace(/[^\p{L}\p{N}@.]/gu, " ");
      for (let part of s.split(" ")) {
        part = part.replace(/^\.+|\.+$/g, "");
        if (!part) continue;
        // "30min", "2horas": the number and its unit apart.
        const glued = /^(\d+(?:\.\d)?)([a-z]+)$/.exec(part);
        if (glued && glued[2] !== "h" && (MINUTE_UNITS.has(glued[2]) || HOUR_UNITS.has(glued[2]))) {
          out.push({ n: glued[1], src }, { n: glued[2], src });
        } else out.push({ n: part, src });
      }
    });
  return out;
}

interface Num {
  value: number;
  len: number;
}

function numberAt(ws: Word[], i: number): Num | null {
  const w = ws[i]?.n;
  if (w === undefined) return null;
  if (/^\d+(\.\d)?$/.test(w)) return { value: Number(w), len: 1 };
  const v = NUMBER_WORDS[w];
  if (v === undefined) return null;
  // "vinte e cinco"
  if (TENS.has(w) && ws[i + 1]?.n === "e") {
    const unit = NUMBER_WORDS[ws[i + 2]?.n ?? ""];
    if (unit !== undefined && unit < 10) return { value: v + unit, len: 3 };
  }
  return { value: v, len: 1 };
}

const is = (ws: Word[], i: number, ...seq: string[]) => seq.every((s, k) => ws[i + k]?.n === s);

// "e meia" or "e" and minutes after an hour; 0 words when neither follows.
function extraMinutes(ws: Word[], i: number): { minutes: number; len: number } {
  if (is(ws, i, "e", "meia")) return { minutes: 30, len: 2 };
  if (ws[i]?.n === "e") {
    const n = numberAt(ws, i + 1);
    if (n && Number.isInteger(n.value) && n.value < 60) {
      const unit = MINUTE_UNITS.has(ws[i + 1 + n.len]?.n ?? "") ? 1 : 0;
      return { minutes: n.value, len: 1 + n.len + unit };
    }
  }
  return { minutes: 0, len: 0 };
}

// A length of time: "meia hora", hours (and minutes), "1h30", minutes; `hourWord` takes a bare "hora".
function durationAt(ws: Word[], i: number, hourWord: boolean): { minutes: number; len: number } | null {
  if (is(ws, i, "meia", "hora")) return { minutes: 30, len: 2 };
  if (hourWord && HOUR_UNITS.has(ws[i]?.n ?? "") && ws[i]?.n !== "h") return { minutes: 60, len: 1 };
  const hm = /^(\d{1,2})h(\d{1,2})?$/.exec(ws[i]?.n ?? "");
  if (hm) {
    if (hm[2] !== undefined) {
      const unit = MINUTE_UNITS.has(ws[i + 1]?.n ?? "") ? 1 : 0;
      return { minutes: Number(hm[1]) * 60 + Number(hm[2]), len: 1 + unit };
    }
    const extra = extraMinutes(ws, i + 1);
    return { minutes: Number(hm[1]) * 60 + extra.minutes, len: 1 + extra.len };
  }
  const n = numberAt(ws, i);
  if (!n) return null;
  const unit = ws[i + n.len]?.n ?? "";
  if (HOUR_UNITS.has(unit)) {
    const extra = extraMinutes(ws, i + n.len + 1);
    return { minutes: Math.round(n.value * 60) + extra.minutes, len: n.len + 1 + extra.len };
  }
  if (MINUTE_UNITS.has(unit)) return { minutes: Math.round(n.value), len: n.len + 1 };
  return null;
}

// A length of time said alone, as a slot of a spoken command holds it ("20", "20 minutos",
// "meia hora", "a cada 2 horas", "de hora em hora"): its minutes, or null for anything else.
export function readLength(text: string): number | null {
  const ws = words(text);
  const i = is(ws, 0, "a", "cada") ? 2 : ws[0]?.n === "cada" || ws[0]?.n === "de" ? 1 : 0;
  if (is(ws, i, "hora", "em", "hora") && ws.length === i + 3) return 60;
  const d = durationAt(ws, i, true);
  if (d) return i + d.len === ws.length ? d.minutes : null;
  const n = numberAt(ws, i);
  return n && i + n.len === ws.length ? Math.round(n.value) : null;
}

interface Clock {
  hour: number;
  minute: number;
  part: string | null;
  len: number;
}

// An hour (with minutes, "e meia", a part of the day) at i, without the words before it.
function hourAt(ws: Word[], i: number, bare: boolean): Clock | null {
  let hour: number;
  let minute = 0;
  let len: number;
  let minutesSaid = false;
  const hm = /^(\d{1,2})h(\d{2})?$/.exec(ws[i]?.n ?? "");
  if (hm) {
    hour = Number(hm[1]);
    if (hm[2] !== undefined) {
      minute = Number(hm[2]);
      minutesSaid = true;
    }
    len = 1;
  } else {
    if (bare) return null;
    const n = numberAt(ws, i);
    if (!n || !Number.isInteger(n.value)) return null;
    hour = n.value;
    len = n.len;
    if (["h", "hora", "horas"].includes(ws[i + len]?.n ?? "")) len++;
  }
  if (!minutesSaid) {
    const extra = extraMinutes(ws, i + len);
    minute = extra.minutes;
    len += extra.len;
  }
  let part: string | null = null;
  if ((ws[i + len]?.n === "da" || ws[i + len]?.n === "de") && DAY_PARTS.has(ws[i + len + 1]?.n ?? "")) {
    part = ws[i + len + 1].n;
    len += 2;
  }
  if (part === "tarde" || part === "noite") {
    if (hour < 12) hour += 12;
  } else if (part !== null && hour === 12) hour = 0;
  if (hour > 23 || minute > 59) return null;
  return { hour, minute, part, len };
}

function clockAt(ws: Word[], i: number): Clock | null {
  for (const intro of CLOCK_INTROS) {
    if (!is(ws, i, ...intro)) continue;
    const c = hourAt(ws, i + intro.length, false);
    if (c) return { ...c, len: c.len + intro.length };
  }
  return hourAt(ws, i, true);
}

// "meio dia" / "meia noite" with the word before it and the minutes after it.
function noonAt(ws: Word[], i: number): Clock | null {
  let lead = 0;
  if (["ao", "a", "as", "pro", "pelo"].includes(ws[i]?.n ?? "")) lead = 1;
  const k = i + lead;
  const hour = is(ws, k, "meio", "dia") ? 12 : is(ws, k, "meia", "noite") ? 0 : -1;
  if (hour < 0) return null;
  const extra = extraMinutes(ws, k + 2);
  return { hour, minute: extra.minutes, part: null, len: lead + 2 + extra.len };
}

function find<T extends { len: number }>(ws: Word[], at: (i: number) => T | null): { i: number; m: T } | null {
  for (let i = 0; i < ws.length; i++) {
    const m = at(i);
    if (m) return { i, m };
  }
  return null;
}

const cut = (ws: Word[], i: number, len: number): Word[] => [...ws.slice(0, i), ...ws.slice(i + len)];

function localAt(now: number, days: number, hour: number, minute: number): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, hour, minute, 0, 0).getTime();
}

function repetitionAt(ws: Word[], i: number): { minutes: number; len: number } | null {
  const lead = is(ws, i, "a", "cada") ? 2 : ws[i]?.n === "cada" ? 1 : 0;
  if (lead > 0) {
    const d = durationAt(ws, i + lead, true);
    return d ? { minutes: d.minutes, len: lead + d.len } : null;
  }
  if (is(ws, i, "de", "hora", "em", "hora")) return { minutes: 60, len: 4 };
  if (is(ws, i, "toda", "hora")) return { minutes: 60, len: 2 };
  if (is(ws, i, "todas", "as", "horas")) return { minutes: 60, len: 3 };
  if (is(ws, i, "de", "meia", "em", "meia", "hora")) return { minutes: 30, len: 5 };
  if (ws[i]?.n === "de") {
    const a = numberAt(ws, i + 1);
    if (!a || ws[i + 1 + a.len]?.n !== "em") return null;
    const d = durationAt(ws, i + 2 + a.len, false);
    const b = numberAt(ws, i + 2 + a.len);
    if (!d || !b || b.value !== a.value) return null;
    return { minutes: d.minutes, len: 2 + a.len + d.len };
  }
  return null;
}

function untilAt(ws: Word[], i: number): Clock | null {
  if (ws[i]?.n !== "ate") return null;
  const lead = ["as", "ao", "o", "a"].includes(ws[i + 1]?.n ?? "") ? 1 : 0;
  const c = noonAt(ws, i + 1 + lead) ?? hourAt(ws, i + 1 + lead, false);
  return c ? { ...c, len: c.len + 1 + lead } : null;
}

// Reads the text; `due` is null when it says no time.
export function readReminder(text: string, now: number): ReadReminder {
  let ws = words(text);
  let tomorrow = false;
  let relative = false;
  let due: number | null = null;
  let early: number | null = null;
  let every: number | undefined;
  let until: number | undefined;
  let untilSaid = false;

  // "a partir de agora" says nothing; "a partir de/das" before a time reads as "as".
  const from = find(ws, (i) => (is(ws, i, "a", "partir", "de", "agora") ? { len: 4 } : null));
  if (from) ws = cut(ws, from.i, from.m.len);
  for (let guard = 0; guard < 4; guard++) {
    const start = find(ws, (i) => {
      if (!is(ws, i, "a", "partir")) return null;
      const len = ws[i + 2]?.n === "de" || ws[i + 2]?.n === "das" || ws[i + 2]?.n === "da" ? 3 : 0;
      return len && hourAt(ws, i + len, false) ? { len } : null;
    });
    if (!start) break;
    ws = [...ws.slice(0, start.i), { n: "as", src: ws[start.i].src }, ...ws.slice(start.i + start.m.len)];
  }

  const tom = find(ws, (i) => (ws[i].n === "amanha" ? { len: 1 } : null));
  if (tom) {
    tomorrow = true;
    const before = tom.i > 0 && ["de", "pra", "para"].includes(ws[tom.i - 1].n) ? 1 : 0;
    ws = cut(ws, tom.i - before, 1 + before);
  }

  const warn = find(ws, (i) => {
    const n = numberAt(ws, i);
    if (!n || !MINUTE_UNITS.has(ws[i + n.len]?.n ?? "") || ws[i + n.len + 1]?.n !== "antes") return null;
    return n.value >= 1 && n.value <= MAX_EARLY ? { minutes: Math.round(n.value), len: n.len + 2 } : null;
  });
  if (warn) {
    early = warn.m.minutes;
    ws = cut(ws, warn.i, warn.m.len);
  }

  const rep = find(ws, (i) => {
    const r = repetitionAt(ws, i);
    return r && r.minutes >= 1 && r.minutes <= MAX_EVERY ? r : null;
  });
  if (rep) {
    every = rep.m.minutes;
    ws = cut(ws, rep.i, rep.m.len);
    const end = find(ws, (i) => untilAt(ws, i));
    const cap = localAt(now, 0, 23, 59);
    until = cap;
    if (end) {
      const { hour, minute, part } = end.m;
      let t = localAt(now, 0, hour, minute);
      if (t <= now && part === null && hour >= 1 && hour <= 11) t = localAt(now, 0, hour + 12, minute);
      until = Math.min(t, cap);
      untilSaid = true;
      ws = cut(ws, end.i, end.m.len);
    }
  }

  const rel = find(ws, (i) => {
    let lead = 0;
    if (ws[i].n === "daqui") lead = ws[i + 1]?.n === "a" || ws[i + 1]?.n === "ha" ? 2 : 1;
    else if (is(ws, i, "dentro", "de")) lead = 2;
    else if (ws[i].n === "em") lead = 1;
    if (!lead) return null;
    const d = durationAt(ws, i + lead, false);
    return d && d.minutes >= 1 && d.minutes <= MAX_RELATIVE ? { minutes: d.minutes, len: lead + d.len } : null;
  });
  let clock: { c: Clock; noon: boolean } | null = null;
  if (rel) {
    relative = true;
    due = now + rel.m.minutes * 60_000;
    ws = cut(ws, rel.i, rel.m.len);
  } else {
    const noon = find(ws, (i) => noonAt(ws, i));
    const hit = noon ?? find(ws, (i) => clockAt(ws, i));
    if (hit) {
      clock = { c: hit.m, noon: noon !== null };
      ws = cut(ws, hit.i, hit.m.len);
    }
  }

  if (clock) {
    const { hour, minute, part } = clock.c;
    if (tomorrow) {
      const h = !clock.noon && part === null && hour >= 1 && hour <= 5 ? hour + 12 : hour;
      due = localAt(now, 1, h, minute);
    } else {
      due = localAt(now, 0, hour, minute);
      if (due <= now) {
        const later = localAt(now, 0, hour + 12, minute);
        due = !clock.noon && part === null && hour >= 1 && hour <= 11 && later > now ? later : localAt(now, 1, hour, minute);
      }
    }
  } else if (tomorrow && !relative) {
    const p = find(ws, (i) => {
      const lead = ["de", "pela", "na", "a"].includes(ws[i].n) ? 1 : 0;
      const w = ws[i + lead]?.n ?? "";
      return w === "tarde" || w === "noite" || w === "manha" ? { part: w, len: lead + 1 } : null;
    });
    const hour = p?.m.part === "tarde" ? 14 : p?.m.part === "noite" ? 19 : 9;
    if (p) ws = cut(ws, p.i, p.m.len);
    due = localAt(now, 1, hour, 0);
  }
  if (due === null && every !== undefined) due = now + every * 60_000;

  const title = cleanTitle(ws, text);
  const meeting = words(title).some((w) => MEETING_WORDS.has(w.n));
  const warning = early ?? (every !== undefined ? 0 : meeting ? 5 : 0);
  const out: ReadReminder = { title, due, early: warning, untilSaid, tomorrow, relative };
  if (every !== undefined && until !== undefined && due !== null && due <= until) {
    out.every = every;
    out.until = until;
  } else out.untilSaid = false;
  return out;
}

function cleanTitle(input: Word[], text: string): string {
  let ws = input;
  const leadName = ws[0] && ["ei", "oi", "ok"].includes(ws[0].n) ? 1 : 0;
  if (ws[leadName]?.n === "tovel") ws = ws.slice(leadName + 1);
  for (let guard = 0; guard < 8; guard++) {
    const hit = find(ws, (i) => (is(ws, i, "por", "favor") ? { len: 2 } : ws[i].n === "pfv" || ws[i].n === "pf" ? { len: 1 } : null));
    if (!hit) break;
    ws = cut(ws, hit.i, hit.m.len);
  }
  for (let guard = 0; guard < 4; guard++) {
    const hit = find(ws, (i) => {
      for (const r of REQUESTS) {
        if (!is(ws, i, ...r)) continue;
        let start = i;
        if (ws[start - 1]?.n === "pode") start--;
        if (ws[start - 1]?.n === "voce") start--;
        return { start, len: i - start + r.length };
      }
      return null;
    });
    if (!hit) break;
    ws = cut(ws, hit.m.start, hit.m.len);
  }
  for (let k = 0; k < 4 && ws.length > 0; k++) {
    const w = ws[0].n;
    let len = 0;
    if (LEADING.has(w)) len = 1;
    else {
      if (w === "eu" && ws[1]?.n === "tenho") len = 2;
      else if (["tenho", "preciso", "vou", "devo"].includes(w)) len = 1;
      if (len && (ws[len]?.n === "que" || ws[len]?.n === "de")) len++;
    }
    if (!len) break;
    ws = ws.slice(len);
  }
  if (ws.length > 0 && TRAILING.has(ws[ws.length - 1].n)) ws = ws.slice(0, -1);
  const tokens = text.split(/\s+/).filter(Boolean);
  const kept = [...new Set(ws.map((w) => w.src))].map((i) => tokens[i]);
  const joined = kept.join(" ").replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, "");
  return joined ? joined[0].toLocaleUpperCase("pt-BR") + joined.slice(1) : "";
}
