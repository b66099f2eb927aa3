// What the user teaches the PC assistant in words: recipes (a phrase with
// fixed steps, maybe with blanks filled each time), facts (sentences that go
// with related requests, some of them aliases) and corrections of the last
// request. Pure rules over the settings' `recipes` and `facts` lists; the
// runner's operations that use them live in `teaching.ts`.
import { command_phrases } from "../../engine/voice_catalogue";
import { fold, isObject, type Args } from "../../pc/text";

export const RECIPE_DEPTH = 3;
export const FACTS_PER_REQUEST = 8;
export const BLANK_WINDOW_MS = 60_000;
export const BLANK_SHOW_MS = 30_000;

export type Blank = "pessoa" | "texto" | "arquivo" | "horario";
export const BLANKS: readonly Blank[] = ["pessoa", "texto", "arquivo", "horario"];

export const BLANK_QUESTIONS: Readonly<Record<Blank, string>> = {
  pessoa: "Pra quem?",
  texto: "O quê?",
  arquivo: "Qual arquivo?",
  horario: "Que horas?",
};
const BLANK_SHOWN: Readonly<Record<Blank, string>> = { pessoa: "pessoa", texto: "texto", arquivo: "arquivo", horario: "horário" };
const BLANK_DRAFT: Readonly<Record<Blank, string>> = { pessoa: "fulano", texto: "tal coisa", arquivo: "tal arquivo", horario: "tal hora" };

// The words that become blanks when teaching, searched in this order.
const PLACEHOLDERS: readonly (readonly [Blank, readonly string[]])[] = [
  ["arquivo", ["tal arquivo", "arquivo tal", "arquivo x"]],
  ["horario", ["tal hora", "tal horario", "tal horário", "x horas", "hora tal", "tal momento"]],
  ["texto", ["tal coisa", "alguma coisa", "tal texto", "tal mensagem", "coisa tal"]],
  ["pessoa", ["fulano", "fulana", "ciclano", "beltrano", "tal pessoa", "alguém", "alguem"]],
];

const STOP_WORDS = new Set(
  "o a os as um uma de do da dos das no na e pra pro para por favor tovel ei oi ai agora ja aquele aquela meu minha".split(" "),
);
const START_WORDS = new Set(
  "ativa ativar ative liga ligar ligue roda rodar rode executa executar execute faz fazer faca inicia iniciar inicie comeca comecar comece entra entrar entre aciona acionar bota coloca".split(
    " ",
  ),
);
// Left out of the fact keywords: articles, pronouns, prepositions, frequent verbs and the assistant's name.
const COMMON_WORDS = new Set(
  (
    "que com sem por para pra pro pelo pela nos nas dos das uns umas isso isto esse essa este esta aquilo ele ela eles elas " +
    "voce voces meu minha meus minhas seu sua seus suas nosso nossa mais menos muito pouco tudo todo toda todos todas " +
    "quando onde como qual quais porque mas nao sim tem ter tenho temos fica ficar esta estao estou ser sao era foi vai vou " +
    "faz fazer faca abre abrir abra quero queria pode poder deve sempre nunca ainda agora depois antes aqui ali tovel"
  ).split(" "),
);

const BLANK_MARK = /\{(pessoa|texto|arquivo|horario)\}/g;
const QUOTES = "\"'“”‘’«»";

// ---- words

// Lower case, accents removed, every run of other characters one blank, trimmed.
export const foldText = (s: string): string => fold(s).replace(/[^a-z0-9]+/g, " ").trim();
const words = (s: string): string[] => {
  const f = foldText(s);
  return f ? f.split(" ") : [];
};

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const wholeWord = (w: string) => new RegExp(`(?<![\\p{L}\\p{N}])${escapeRe(w)}(?![\\p{L}\\p{N}])`, "giu");

const GREETING = /^(?:(?:ei|oi|e\s+a[ií]|a[ií])[\s,]*)?tovel(?:[,!.:]|\s)\s*/i;
const PLEASE = /^por favor[,\s]\s*/i;

// Up to three leading greetings ("ei tovel,", "por favor") removed.
export function stripGreeting(text: string): string {
  let s = text.trim();
  for (let i = 0; i < 3; i++) {
    const next = s.replace(GREETING, "").replace(PLEASE, "").trim();
    if (next === s) break;
    s = next;
  }
  return s;
}

const upperFirst = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);
const lowerFirst = (s: string) => (s ? s[0].toLowerCase() + s.slice(1) : s);
export { lowerFirst, upperFirst };

// Quotes around a text and its end punctuation removed.
export function bare(text: string): string {
  let s = text.trim();
  for (let i = 0; i < 4; i++) {
    const next = s
      .replace(new RegExp(`^[${QUOTES}\\s]+|[${QUOTES}\\s]+$`, "g"), "")
      .replace(/[.!?,;:…]+$/, "")
      .trim();
    if (next === s) break;
    s = next;
  }
  return s;
}

// Whether a phrase is one of the assistant's own commands (confirming and cancelling aside).
export function isOwnCommand(phrase: string): boolean {
  const hit = command_phrases(phrase);
  return !!hit && hit.id !== "confirm" && hit.id !== "cancel";
}

// ---- blanks

// The placeholder words of a text made blanks ("fulano" → "{pessoa}").
export function withBlanks(text: string): string {
  let s = text;
  for (const [blank, list] of PLACEHOLDERS) for (const w of list) s = s.replace(wholeWord(w), `{${blank}}`);
  return s;
}

// Every text inside a value with its placeholder words made blanks.
export function deepBlanks<T>(value: T): T {
  return mapTexts(value, withBlanks);
}

function mapTexts<T>(value: T, fn: (s: string) => string): T {
  if (typeof value === "string") return fn(value) as T;
  if (Array.isArray(value)) return value.map((v) => mapTexts(v, fn)) as T;
  if (isObject(value)) return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, mapTexts(v, fn)])) as T;
  return value;
}

export const blanksOf = (phrase: string): Blank[] => [...phrase.matchAll(BLANK_MARK)].map((m) => m[1] as Blank);

// "[pessoa]" for the user; "fulano" in a teaching draft.
export const shownPhrase = (phrase: string) => phrase.replace(BLANK_MARK, (_, b: Blank) => `[${BLANK_SHOWN[b]}]`);
export const draftPhrase = (phrase: string) => phrase.replace(BLANK_MARK, (_, b: Blank) => BLANK_DRAFT[b]);

// The blanks of a value filled from the slots; blanks without a value stay.
export function fillBlanks<T>(value: T, slots: Readonly<Record<string, string>>): T {
  return mapTexts(value, (s) => s.replace(BLANK_MARK, (whole, b: string) => (slots[b]?.trim() ? slots[b].trim() : whole)));
}

// ---- the stored lists

export interface RecipeStep {
  faz: string;
  tool: string;
  args: Args;
}

export interface Recipe {
  id: string;
  name: string;
  phrases: string[];
  steps: RecipeStep[];
  said: string;
  on: boolean;
  at: number;
}

export interface Fact {
  id: string;
  text: string;
  at: number;
}

export function readRecipe(v: unknown): Recipe | null {
  if (!isObject(v) || typeof v.id !== "string" || typeof v.name !== "string" || !Array.isArray(v.phrases) || !Array.isArray(v.steps)) return null;
  return {
    id: v.id,
    name: v.name,
    phrases: v.phrases.filter((p): p is string => typeof p === "string" && p.trim() !== ""),
    steps: v.steps.filter(isObject).map((s) => ({
      faz: typeof s.faz === "string" ? s.faz : "",
      tool: typeof s.tool === "string" ? s.tool : "",
      args: isObject(s.args) ? s.args : {},
    })),
    said: typeof v.said === "string" ? v.said : "",
    on: v.on !== false,
    at: typeof v.at === "number" ? v.at : 0,
  };
}

export function readFact(v: unknown): Fact | null {
  if (!isObject(v) || typeof v.id !== "string" || typeof v.text !== "string" || !v.text.trim()) return null;
  return { id: v.id, text: v.text, at: typeof v.at === "number" ? v.at : 0 };
}

// The entries that read; damaged ones are skipped (and kept by the store updates).
export const readRecipes = (list: unknown): Recipe[] => (Array.isArray(list) ? list.map(readRecipe).filter((r): r is Recipe => r !== null) : []);
export const readFacts = (list: unknown): Fact[] => (Array.isArray(list) ? list.map(readFact).filter((f): f is Fact => f !== null) : []);
const rawList = (list: unknown): unknown[] => (Array.isArray(list) ? list : []);

// ---- teaching sentences

const TEACH =
  /^(?:aprend[ae]r?|ensin[ae]r?|grav[ae]|memoriz[ae])\b\s*(?:isso|uma coisa|um comando|uma receita)?\s*[:,]?\s*(?:que\s+)?quando eu (?:disser|falar|pedir|mandar|digitar|escrever)\s+([\s\S]+)$/i;
const CLOSING: Readonly<Record<string, string>> = { '"': '"', "'": "'", "“": "”", "”": "”", "‘": "’", "’": "’", "«": "»" };
const SPLIT = /, |: |; | — | – |(?<=^|\s)(?:voce|você|vc|tu|e pra|é pra|e para|é para|eu quero que|quero que|faz|faca|faça)(?=\s)/i;
const WHAT_LEAD = /^(?:(?:e\s+)?(?:pra|para)\s+(?:voce|você)\s+|voce\s+|você\s+|vc\s+)/i;

// "aprende: quando eu disser “modo trabalho”, abre o Revit" → the phrase and what to do.
export function parse_teach(text: string): { phrase: string; what: string } | null {
  const m = TEACH.exec(stripGreeting(text));
  if (!m) return null;
  const rest = m[1].trim();
  let phrase = "";
  let what = "";
  const close = CLOSING[rest[0]];
  const end = close ? rest.indexOf(close, 1) : -1;
  if (close && end > 0) {
    phrase = rest.slice(1, end);
    what = rest.slice(end + 1).replace(/^\s*[,:;]/, "");
  } else {
    const body = close ? rest.slice(1) : rest;
    const split = SPLIT.exec(body);
    if (split && split.index > 0) {
      phrase = body.slice(0, split.index);
      const sep = split[0];
      what = /^[,:;—–\s]/.test(sep) ? body.slice(split.index + sep.length) : body.slice(split.index);
    } else what = body;
  }
  return { phrase: bare(phrase), what: what.trim().replace(WHAT_LEAD, "").replace(/[.!]+$/, "").trim() };
}

const KEEP_LAST =
  /^(?:salv[ae]r?|grav[ae]|guard[ae]|aprend[ae])\s+(?:isso(?:\s+a[ií])?|isto|essa tarefa|esta tarefa|esse pedido|o que (?:voc[eê]|vc) (?:fez|acabou de fazer))\s+(?:como|com o nome(?: de)?)\s+([\s\S]+)$/i;

// "salva isso como modo foco" → the name.
export function parse_keep_last(text: string): string | null {
  const m = KEEP_LAST.exec(stripGreeting(text));
  const name = m ? bare(m[1]) : "";
  return name || null;
}

const FACT_LEAD = /^(?:(?:ei|oi)[\s,]*)?tovel[\s,!.:]*/i;
const FACT =
  /^(?:aprend[ae]r?|guard[ae]r?|grav[ae]|memoriz[ae]|fica sabendo|saiba)\s*(?:isso\s*[:,]?\s*)?(?:que\s+|:\s*)([\s\S]+)$/i;
const WHEN_I_SAY = /^quando eu (?:disser|falar|pedir|mandar|digitar|escrever)\b/i;

// "aprende que o projeto fica em D:\Obras" → "O projeto fica em D:\Obras"; null for anything else.
export function parse_fact(text: string): string | null {
  const m = FACT.exec(text.trim().replace(FACT_LEAD, ""));
  if (!m) return null;
  const fact = m[1].trim().replace(/[.!]+$/, "").trim();
  if (!fact || WHEN_I_SAY.test(fact) || fact.endsWith("?") || fact.split(/\s+/).length < 2) return null;
  return upperFirst(fact);
}

const CORRECTION = /^(?:n[aã]o|nada disso|errado|errou|na verdade|eu quis dizer|quis dizer|o certo [eé]|n[aã]o era isso)\s*[,!.:;—–-]\s*([\s\S]+)$/i;
const CORRECTION_PLAIN = /^(?:na verdade|eu quis dizer|quis dizer|o certo [eé])\s+([\s\S]+)$/i;

// "não, na pasta Fotos" → "na pasta Fotos"; null when it is no correction.
export function parse_correction(text: string): string | null {
  const s = text.trim().replace(/^tovel[\s,!.:]*/i, "");
  const m = CORRECTION.exec(s) ?? CORRECTION_PLAIN.exec(s);
  if (!m) return null;
  const fix = m[1].trim().replace(/[.!]+$/, "").trim();
  return fix.split(/\s+/).filter(Boolean).length >= 2 ? fix : null;
}

// An answer that says the assistant cannot do it.
const TEACHABLE =
  /\bn[aã]o (?:consigo|consegui|sei|posso|tenho como|d[aá] pra|d[aá] para|h[aá] (?:uma )?ferramenta|tenho (?:uma |o |a )?(?:ferramenta|controle|acesso|permiss[aã]o|como))|n[aã]o [eé] poss[ií]vel|fora do (?:meu )?alcance|n[aã]o est[aá] (?:entre|na lista)|\bsem (?:acesso|controle)\b/i;
export const isTeachable = (answer: string) => TEACHABLE.test(answer);

// The text field's start for teaching what a request asked.
export const teachMeDraft = (request: string) => `aprende: quando eu disser “${request.trim().replace(/[.!?…]+$/, "")}”, `;

// ---- aliases

export interface Alias {
  from: string;
  to: string;
  path: boolean;
}

const ALIAS = /^(.+?)\s+(?:é|eh|=|significa|quer dizer|se chama|fica em|está em|esta em)\s+(.+)$/i;
const ARTICLE = /^(?:o|a|os|as|um|uma|meu|minha|meus|minhas)\s+/i;
// A drive path, or on this system one from the root or the home folder.
const PATH = /(?:[A-Za-z]:[\\/]|(?<![^\s])~?\/).*$/;

// "o projeto é D:\Obras\X" → from "projeto", to "D:\Obras\X"; null when the fact is no alias.
export function factAlias(text: string): Alias | null {
  const m = ALIAS.exec(text.trim());
  if (!m) return null;
  const from = m[1].trim().replace(ARTICLE, "").trim();
  let to = m[2].trim().replace(ARTICLE, "").replace(/[.!]+$/, "").trim();
  const n = words(from).length;
  if (n < 1 || n > 4 || !to) return null;
  const path = PATH.exec(to);
  if (path) to = path[0].trim();
  return { from, to, path: !!path };
}

// ---- store updates

// The fact put first; one with the same text, or the same alias, goes.
export function add_fact(facts: unknown, text: string, now: number): unknown[] {
  const key = foldText(text);
  const alias = factAlias(text);
  const from = alias ? foldText(alias.from) : null;
  const kept = rawList(facts).filter((v) => {
    const f = readFact(v);
    if (!f) return true;
    if (foldText(f.text) === key) return false;
    const a = factAlias(f.text);
    return !(from !== null && a && foldText(a.from) === from);
  });
  return [{ id: now.toString(36), text, at: now }, ...kept];
}

export interface Teaching {
  name: string;
  phrase: string;
  said: string;
  steps: RecipeStep[];
}

const phraseKey = (p: string) => foldText(stripGreeting(p));

// A taught recipe saved: it replaces the recipe that already has its phrase
// (keeping that one's id and phrases), else goes first as a new one.
export function keep_recipe(recipes: unknown, teaching: Teaching, now: number): unknown[] {
  const name = upperFirst(bare(teaching.name || teaching.phrase));
  const key = phraseKey(teaching.phrase);
  const list = rawList(recipes);
  const at = list.findIndex((v) => readRecipe(v)?.phrases.some((p) => phraseKey(p) === key));
  const fields = { name, steps: teaching.steps, said: teaching.said, on: true, at: now };
  if (at >= 0) {
    const old = list[at] as Args;
    return list.map((v, i) => (i === at ? { ...old, ...fields, id: old.id, phrases: old.phrases } : v));
  }
  return [{ id: now.toString(36), phrases: [teaching.phrase], ...fields }, ...list];
}

const NAME_CUT = /\s*\b(?:pra|pro|para|de|a)?\s*(?:fulano|fulana|alguém|alguem|tal coisa|tal hora|tal arquivo)(?![\p{L}\p{N}]).*$/iu;

// The recipe's display name from the phrase as said: the part before its placeholder words.
export const teachName = (phrase: string) => phrase.replace(NAME_CUT, "").trim() || phrase;

// ---- matching a request

interface Token {
  word: string;
  at: number;
}

// The request's folded words with the index of the original word each came from.
function tokens(text: string): { originals: string[]; words: Token[] } {
  const originals = text.split(/\s+/).filter(Boolean);
  const list: Token[] = [];
  originals.forEach((o, at) => {
    for (const w of words(o)) list.push({ word: w, at });
  });
  return { originals, words: list };
}

type Part = { word: string } | { blank: Blank };

function phraseParts(phrase: string): Part[] {
  const parts: Part[] = [];
  let last = 0;
  for (const m of phrase.matchAll(BLANK_MARK)) {
    for (const w of words(phrase.slice(last, m.index))) if (!STOP_WORDS.has(w)) parts.push({ word: w });
    parts.push({ blank: m[1] as Blank });
    last = m.index! + m[0].length;
  }
  for (const w of words(phrase.slice(last))) if (!STOP_WORDS.has(w)) parts.push({ word: w });
  return parts;
}

// The blanks' spans when the parts match the words from `from` to the end; the shortest span each.
function matchParts(parts: Part[], ws: Token[], pi: number, ti: number, spans: [Blank, number, number][]): [Blank, number, number][] | null {
  if (pi === parts.length) return ti === ws.length ? spans : null;
  const part = parts[pi];
  if ("word" in part) return ti < ws.length && ws[ti].word === part.word ? matchParts(parts, ws, pi + 1, ti + 1, spans) : null;
  if (pi === parts.length - 1) return [...spans, [part.blank, ti, ws.length]];
  for (let end = ti + 1; end <= ws.length; end++) {
    const found = matchParts(parts, ws, pi + 1, end, [...spans, [part.blank, ti, end]]);
    if (found) return found;
  }
  return null;
}

function blankValue(originals: string[], ws: Token[], from: number, to: number): string {
  if (from >= to) return "";
  return originals
    .slice(ws[from].at, ws[to - 1].at + 1)
    .join(" ")
    .replace(/[,;.!?]+$/, "")
    .trim();
}

function phraseScore(phrase: string, text: string, all: { originals: string[]; words: Token[] }): { score: number; slots: Record<string, string> } | null {
  const parts = phraseParts(phrase);
  const count = parts.filter((p) => "word" in p).length;
  if (count === 0) return null;
  const ws = all.words.filter((t) => !STOP_WORDS.has(t.word));
  if (parts.some((p) => "blank" in p)) {
    // The request may start with start words before the phrase.
    for (let start = 0; start <= ws.length; start++) {
      const spans = matchParts(parts, ws, 0, start, []);
      if (spans) {
        const slots: Record<string, string> = {};
        for (const [b, from, to] of spans) if (!slots[b]) slots[b] = blankValue(all.originals, ws, from, to);
        return { score: count, slots };
      }
      if (start < ws.length && !START_WORDS.has(ws[start].word)) break;
    }
    return null;
  }
  const mine = parts.map((p) => (p as { word: string }).word);
  if (foldText(text) === foldText(phrase)) return { score: count, slots: {} };
  const theirs = ws.map((t) => t.word).filter((w) => !START_WORDS.has(w) || mine.includes(w));
  return theirs.length === mine.length && mine.every((w) => theirs.includes(w)) ? { score: count, slots: {} } : null;
}

// The active recipe a request says, with the blanks it filled; the highest score wins, the first on a tie.
export function match_recipe(text: string, recipes: readonly Recipe[]): { recipe: Recipe; slots: Record<string, string> } | null {
  const said = stripGreeting(text);
  const all = tokens(said);
  let best: { recipe: Recipe; slots: Record<string, string>; score: number } | null = null;
  for (const recipe of recipes) {
    if (!recipe.on) continue;
    for (const phrase of recipe.phrases) {
      const hit = phraseScore(phrase, said, all);
      if (hit && (!best || hit.score > best.score)) best = { recipe, slots: hit.slots, score: hit.score };
    }
  }
  return best ? { recipe: best.recipe, slots: best.slots } : null;
}

// ---- what goes with a request to the planner

const MESSAGE_PART = /( dizendo | falando | escrevendo | com a mensagem | com o texto | que diz |: )/i;

// One character folded to a letter or digit, or a blank; lengths stay those of the text.
const foldChars = (chars: string[]) => chars.map((c) => {
  const f = fold(c);
  return /^[a-z0-9]$/.test(f) ? f : " ";
}).join("");

function wordPattern(from: string): RegExp | null {
  const ws = words(from);
  return ws.length ? new RegExp(`(?<![a-z0-9])${ws.map(escapeRe).join(" +")}(?![a-z0-9])`, "g") : null;
}

function applyAlias(text: string, alias: Alias): string {
  const re = wordPattern(alias.from);
  if (!re) return text;
  const chars = Array.from(text);
  const folded = foldChars(chars);
  let out = "";
  let last = 0;
  for (const m of folded.matchAll(re)) {
    let start = m.index;
    // "abre o projeto" → "abre D:\Obras": the article goes with the words a path replaces.
    if (alias.path) {
      const before = /(?<![a-z0-9])(?:o|a|os|as|meu|minha) +$/.exec(folded.slice(last, start));
      if (before) start = last + before.index;
    }
    out += chars.slice(last, start).join("") + alias.to;
    last = m.index + m[0].length;
  }
  return out + chars.slice(last).join("");
}

// The request's words as the user's aliases mean them; a message part stays as said.
export function applyAliases(text: string, facts: readonly Fact[]): string {
  const cut = MESSAGE_PART.exec(text);
  let head = cut ? text.slice(0, cut.index) : text;
  const tail = cut ? text.slice(cut.index) : "";
  const aliases = facts
    .map((f) => factAlias(f.text))
    .filter((a): a is Alias => a !== null)
    .sort((a, b) => b.from.length - a.from.length);
  for (const a of aliases) head = applyAlias(head, a);
  return head + tail;
}

const has = (folded: string, phrase: string) => {
  const re = wordPattern(phrase);
  return !!re && re.test(folded);
};

// The facts that go with a text: the alias said in it, or a shared word of three letters or more; at most 8.
export function related_facts(text: string, facts: readonly Fact[]): Fact[] {
  const folded = foldText(text);
  const mine = new Set(words(text).filter((w) => w.length >= 3 && !COMMON_WORDS.has(w)));
  return facts
    .filter((f) => {
      const a = factAlias(f.text);
      if (a && has(folded, a.from)) return true;
      return words(f.text).some((w) => mine.has(w));
    })
    .slice(0, FACTS_PER_REQUEST);
}

// The facts note for a text, or "" when none is related.
export function facts_note(text: string, facts: readonly Fact[]): string {
  const list = related_facts(text, facts);
  if (!list.length) return "";
  return `\n\n(O que o usuário me ensinou e pode servir aqui:\n${list.map((f) => `- ${f.text}`).join("\n")})`;
}

const firstBlankPhrase = (r: Recipe) => r.phrases.find((p) => blanksOf(p).length > 0) ?? null;

// The note on the recipes a request cites by name or by a phrase's start.
export function recipes_note(text: string, recipes: readonly Recipe[]): string {
  const folded = foldText(text);
  const cited = recipes.filter((r) => {
    if (!r.on) return false;
    const heads = [r.name, ...r.phrases.map((p) => p.split(BLANK_MARK)[0])].map(foldText).filter((h) => h.length >= 3);
    return heads.some((h) => has(folded, h));
  });
  if (!cited.length) return "";
  const lines = cited.map((r) => {
    const blanks = [...new Set(blanksOf(firstBlankPhrase(r) ?? ""))];
    const lacunas = blanks.length ? `, "lacunas": {${blanks.map((b) => `"${b}": "…"`).join(", ")}}` : "";
    return `- {"ferramenta": "recipe", "args": {"nome": ${JSON.stringify(r.name)}${lacunas}}}`;
  });
  return `\n\n(Receitas que o usuário ensinou e que este pedido cita — use a ferramenta recipe para cada uma, não monte os passos dela:\n${lines.join("\n")})`;
}

// The planner's input: the aliases applied, the related facts and the cited recipes appended.
export function enrich_request(text: string, facts: readonly Fact[], recipes: readonly Recipe[]): string {
  return applyAliases(text, facts) + facts_note(text, facts) + recipes_note(text, recipes);
}

// ---- recipes inside plans

// `recipe` steps replaced by the steps of the recipe they name, 3 deep at most and never in a cycle.
export function expand_recipes(steps: readonly RecipeStep[], recipes: readonly Recipe[], depth = 0, chain: readonly string[] = []): RecipeStep[] {
  const out: RecipeStep[] = [];
  for (const step of steps) {
    const nome = step.tool === "recipe" ? (typeof step.args.nome === "string" ? step.args.nome : typeof step.args.name === "string" ? step.args.name : "") : "";
    const key = foldText(nome);
    const found = key ? recipes.find((r) => foldText(r.name) === key || r.phrases.some((p) => foldText(p) === key)) : undefined;
    if (!found || depth >= RECIPE_DEPTH || chain.includes(found.id)) {
      out.push(step);
      continue;
    }
    const lacunas = isObject(step.args.lacunas) ? (step.args.lacunas as Record<string, unknown>) : {};
    const slots = Object.fromEntries(Object.entries(lacunas).filter(([, v]) => typeof v === "string")) as Record<string, string>;
    out.push(...expand_recipes(fillBlanks(found.steps, slots), recipes, depth + 1, [...chain, found.id]));
  }
  return out;
}

// The `recipe` tool's lines for the model, one per active recipe.
export function recipe_lines(recipes: readonly Recipe[]): string[] {
  return recipes
    .filter((r) => r.on)
    .map((r) => {
      const blanks = [...new Set(blanksOf(r.phrases[0] ?? ""))];
      const said = r.phrases.map((p) => `"${shownPhrase(p)}"`).join(" ou ");
      return `  - "${r.name}": quando o usuário diz ${said}${blanks.length ? ` (lacunas: ${blanks.join(", ")})` : ""}`;
    });
}

// The phrases the speech recogniser is told of: each active recipe's phrases, a blank phrase up to its first blank.
export function recogniser_recipe_phrases(recipes: readonly Recipe[]): string[] {
  const out: string[] = [];
  for (const r of recipes) {
    if (!r.on) continue;
    for (const p of r.phrases) {
      const head = p.split(BLANK_MARK)[0].trim();
      if (head && !out.includes(head)) out.push(head);
    }
  }
  return out;
}

// The first blank of the recipe's first blank phrase that has no value yet.
export function missingBlank(recipe: Recipe, slots: Readonly<Record<string, string>>): Blank | null {
  const phrase = firstBlankPhrase(recipe);
  if (!phrase) return null;
  return blanksOf(phrase).find((b) => !slots[b]?.trim()) ?? null;
}

// A blank's answer: "pro Ana." → "Ana".
export function blankAnswer(answer: string): string {
  const s = answer
    .trim()
    .replace(/^(?:(?:é|e)\s+)?(?:pra|pro|para|a|o|às|as)\s+/i, "")
    .replace(/[.!]+$/, "")
    .trim();
  return s || answer.trim();
}

// Whether steps (or the step inside a `later`) use a tool of the PC rather than the assistant's own.
export function needsPc(steps: readonly RecipeStep[], tools: Readonly<Record<string, { tovel?: true }>>): boolean {
  return steps.some((s) => {
    const inner = s.tool === "later" && isObject(s.args.passo) ? s.args.passo : null;
    const id = inner ? String(inner.ferramenta ?? inner.tool ?? "") : s.tool;
    const tool = tools[id];
    return !!tool && !tool.tovel;
  });
}
