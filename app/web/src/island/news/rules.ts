// The news tab's pure rules: reading the aggregator's and the trends feeds,
// the publishers' page heads and story texts, and keeping the news store in
// shape. No DOM, timer or network here: every function takes values and
// answers new ones, leaving its inputs as they were.
import { normalise_sentence } from "../../engine/voice_catalogue";

export interface NewsOther {
  title: string;
  source: string;
  link: string;
}
export interface NewsItem {
  id: string;
  title: string;
  source: string;
  site: string;
  link: string;
  published: number;
  others: NewsOther[];
}
export interface NewsList {
  at: number;
  items: NewsItem[];
}
export interface NewsArticle {
  url: string;
  image: string;
  excerpt: string;
  at: number;
  failed?: 1;
  summary?: string;
  partial?: 1;
}
export interface NewsTopic {
  id: string;
  name: string;
}
export interface TrendNews {
  title: string;
  url: string;
  source: string;
  picture: string;
}
export interface TrendItem {
  title: string;
  traffic: string;
  picture: string;
  news: TrendNews[];
}
export interface NewsStore {
  v: 1;
  topics: NewsTopic[];
  lists: Record<string, NewsList>;
  articles: Record<string, NewsArticle>;
  read: string[];
  trends?: { at: number; items: TrendItem[] };
  morningDay?: string;
  paperDay?: string;
  paperSeen?: string[];
}

export const LIST_ITEMS = 30;
export const ARTICLES_KEPT = 600;
export const SEARCHES_KEPT = 5;
export const READ_KEPT = 500;
export const PAPER_SEEN_KEPT = 60;
export const ARTICLE_RETRY_MS = 60 * 60_000;
export const EXCERPT_MAX = 420;
export const STORY_TEXT_MIN = 400;
export const PARAGRAPH_MIN = 60;
export const MORNING_KEY = "m:";
export const FIXED_KEYS = ["top", "NATION", "WORLD", "BUSINESS", "TECHNOLOGY", "SPORTS", "ENTERTAINMENT", "HEALTH", "SCIENCE"] as const;
const SECTIONS: readonly string[] = FIXED_KEYS.slice(1);

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const collapse = (s: string) => s.replace(/\s+/g, " ").trim();

// ---- text ----

export function tagText(xml: string, tag: string): string {
  const name = escapeRe(tag);
  const m = new RegExp(`<${name}(?:\\s[^>]*)?>([\\s\\S]*?)</${name}\\s*>`, "i").exec(xml);
  if (!m) return "";
  const inner = m[1].trim();
  const cdata = /^<!\[CDATA\[([\s\S]*?)\]\]>$/.exec(inner);
  return cdata && !cdata[1].includes("]]>") ? cdata[1] : inner;
}

const MARKS: Record<string, string> = { acute: "\u0301", grave: "\u0300", circ: "\u0302", tilde: "\u0303", uml: "\u0308", cedil: "\u0327" };
const NAMED: Record<string, string> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: " ",
  ndash: "–",
  mdash: "—",
  lsquo: "‘",
  rsquo: "’",
  ldquo: "“",
  rdquo: "”",
  laquo: "«",
  raquo: "»",
  hellip: "…",
  ordm: "º",
  ordf: "ª",
  deg: "°",
  middot: "·",
  bull: "•",
};

export function decodeEntities(text: string): string {
  return text.replace(/&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z]+);/g, (whole, name: string) => {
    if (name.startsWith("#")) {
      const n = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return n > 0 && n < 0x110000 ? String.fromCodePoint(n) : whole;
    }
    const mark = name.length > 1 ? MARKS[name.slice(1).toLowerCase()] : undefined;
    if (mark) return (name[0] + mark).normalize("NFC");
    const named = Object.hasOwn(NAMED, name) ? NAMED[name] : Object.hasOwn(NAMED, name.toLowerCase()) ? NAMED[name.toLowerCase()] : undefined;
    return named ?? whole;
  });
}

export function plainText(html: string): string {
  return collapse(decodeEntities(decodeEntities(html).replace(/<[^>]*>/g, "")));
}

export function siteOf(address: string): string {
  const a = address.trim();
  const m = /^https?:\/\/([^/?#:]*)/i.exec(a);
  return m ? m[1].toLowerCase().replace(/^www\./, "") : "";
}

// ---- feeds ----

// The contents of every `<tag …>…</tag>`, in order, each up to its first
// closing tag. Pages often leave paragraphs open: an opening with no closing
// after it ends the walk at once, where a lazy pattern would read on to the
// end of the page for each such opening.
export const elements = (xml: string, tag: string): string[] => {
  const name = escapeRe(tag);
  const open = new RegExp(`<${name}(?:\\s[^>]*)?>`, "gi");
  const close = new RegExp(`</${name}\\s*>`, "gi");
  const out: string[] = [];
  let shut: RegExpExecArray | null = null;
  for (let m = open.exec(xml); m; m = open.exec(xml)) {
    const from = m.index + m[0].length;
    if (!shut || shut.index < from) {
      close.lastIndex = from;
      shut = close.exec(xml);
      if (!shut) break;
    }
    out.push(xml.slice(from, shut.index));
    open.lastIndex = shut.index + shut[0].length;
  }
  return out;
};

// An anchor (first attribute a quoted href), then blanks or no-break spaces, then a font element.
const OTHER = /<a\s+href\s*=\s*"([^"]+)"[^>]*>((?:(?!<\/a\s*>)[\s\S])*)<\/a\s*>(?:\s|&nbsp;|\u00a0)*<font(?:\s[^>]*)?>((?:(?!<\/font\s*>)[\s\S])*)<\/font\s*>/gi;

export function parseNewsFeed(rss: string): NewsItem[] {
  const items: NewsItem[] = [];
  for (const item of elements(rss, "item")) {
    const src = /<source\s+url\s*=\s*"([^"]*)"[^>]*>([\s\S]*?)<\/source\s*>/i.exec(item);
    const source = src ? plainText(src[2]) : "";
    const site = src ? siteOf(decodeEntities(src[1])) : "";
    let title = plainText(tagText(item, "title"));
    if (source && title.endsWith(` - ${source}`)) title = title.slice(0, -(source.length + 3)).trim();
    const link = decodeEntities(tagText(item, "link")).trim();
    const id = plainText(tagText(item, "guid")) || link;
    if (!title || !link) continue;
    const date = Date.parse(tagText(item, "pubDate"));
    const published = Number.isFinite(date) ? date : 0;
    const others: NewsOther[] = [];
    for (const m of decodeEntities(tagText(item, "description")).matchAll(OTHER)) {
      const other = { title: plainText(m[2]), source: plainText(m[3]), link: decodeEntities(m[1]) };
      if (other.link === link || (other.source === source && other.title === title)) continue;
      others.push(other);
    }
    items.push({ id, title, source, site, link, published, others });
  }
  return items;
}

const STOP = new Set(["para", "como", "sobre", "apos", "pela", "pelo", "mais"]);
const titleWords = (title: string) =>
  new Set(
    title
      .toLowerCase()
      .normalize("NFD")
      .replace(/[\u0300-\u036f]/g, "")
      .split(/[^a-z0-9]+/)
      .filter((w) => w.length >= 4 && !STOP.has(w)),
  );

const similarWords = (x: Set<string>, y: Set<string>) => {
  if (x.size < 3 || y.size < 3) return false;
  let shared = 0;
  for (const w of x) if (y.has(w)) shared++;
  return shared >= 0.6 * Math.min(x.size, y.size);
};

export function similarTitles(a: string, b: string): boolean {
  return similarWords(titleWords(a), titleWords(b));
}

export function mergeSimilarStories(items: readonly NewsItem[]): NewsItem[] {
  const kept: NewsItem[] = [];
  const words: Set<string>[] = [];
  for (const item of items) {
    const mine = titleWords(item.title);
    const at = kept.findIndex((k, i) => k.id === item.id || similarWords(words[i], mine));
    const same = at < 0 ? undefined : kept[at];
    if (!same) {
      // Past the 30 kept, a story like none of them changes nothing that is answered.
      if (kept.length >= LIST_ITEMS) continue;
      kept.push({ ...item, others: item.others.map((o) => ({ ...o })) });
      words.push(mine);
      continue;
    }
    if (same.id === item.id) continue;
    for (const o of [{ title: item.title, source: item.source, link: item.link }, ...item.others]) {
      if (o.source !== same.source && !same.others.some((x) => x.source === o.source)) same.others.push({ ...o });
    }
  }
  return kept;
}

export function parseTrendsFeed(rss: string): TrendItem[] {
  const trends: TrendItem[] = [];
  for (const item of elements(rss, "item")) {
    const title = plainText(tagText(item, "title"));
    if (!title) continue;
    const news: TrendNews[] = [];
    for (const x of elements(item, "ht:news_item")) {
      const url = decodeEntities(tagText(x, "ht:news_item_url")).trim();
      if (!url) continue;
      news.push({
        title: plainText(tagText(x, "ht:news_item_title")),
        url,
        source: plainText(tagText(x, "ht:news_item_source")),
        picture: decodeEntities(tagText(x, "ht:news_item_picture")).trim(),
      });
    }
    trends.push({ title, traffic: plainText(tagText(item, "ht:approx_traffic")), picture: decodeEntities(tagText(item, "ht:picture")).trim(), news });
  }
  return trends;
}

// ---- publisher pages ----

const IMAGE_KEYS = ["og:image", "og:image:url", "og:image:secure_url", "twitter:image", "twitter:image:src", "image"];
const EXCERPT_KEYS = ["og:description", "description", "twitter:description"];

export function readPageHead(head: string, pageAddress: string): { image: string; excerpt: string } {
  const table = new Map<string, string>();
  for (const tag of head.matchAll(/<meta\b((?:[^>"']|"[^"]*"|'[^']*')*)>/gi)) {
    const attrs = new Map<string, string>();
    for (const a of tag[1].matchAll(/([A-Za-z:_-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/g)) {
      const name = a[1].toLowerCase();
      if (!attrs.has(name)) attrs.set(name, a[2] ?? a[3] ?? a[4] ?? "");
    }
    const key = (attrs.get("property") || attrs.get("name") || attrs.get("itemprop") || "").toLowerCase();
    const content = attrs.get("content");
    if (key && content !== undefined && !table.has(key)) table.set(key, decodeEntities(content).trim());
  }
  const first = (keys: string[]) => keys.map((k) => table.get(k) ?? "").find((v) => v !== "") ?? "";
  let image = first(IMAGE_KEYS);
  if (image) {
    try {
      image = new URL(image, pageAddress).href;
    } catch {
      image = "";
    }
    if (/^http:\/\//i.test(image)) image = `https://${image.slice(7)}`;
    if (!image.startsWith("https://")) image = "";
  }
  let excerpt = collapse(first(EXCERPT_KEYS));
  if (excerpt.length > EXCERPT_MAX) excerpt = `${excerpt.slice(0, EXCERPT_MAX - 3).replace(/\s+\S*$/, "")}…`;
  return { image, excerpt };
}

const DROPPED = ["script", "style", "noscript", "svg", "nav", "header", "footer", "aside", "form", "figure", "figcaption"];

// The page without its comments and the dropped elements (each from its
// opening to the first closing of its name), in one walk: an opening that is
// never closed is passed over at once instead of read to the end of the page.
export function withoutDropped(page: string): string {
  const end = page.lastIndexOf("-->");
  const html = end < 0 ? page : page.slice(0, end + 3).replace(/<!--[\s\S]*?-->/g, "") + page.slice(end + 3);
  const open = new RegExp(`<(${DROPPED.join("|")})\\b[^>]*>`, "gi");
  const closes = new Map<string, { re: RegExp; at: RegExpExecArray | null; none: boolean }>();
  let out = "";
  let kept = 0;
  for (let m = open.exec(html); m; m = open.exec(html)) {
    const name = m[1].toLowerCase();
    let c = closes.get(name);
    if (!c) closes.set(name, (c = { re: new RegExp(`</${name}\\s*>`, "gi"), at: null, none: false }));
    const from = m.index + m[0].length;
    if (!c.none && (!c.at || c.at.index < from)) {
      c.re.lastIndex = from;
      c.at = c.re.exec(html);
      c.none = !c.at;
    }
    if (c.none || !c.at) {
      open.lastIndex = m.index + 1;  // as a pattern would go on: from the next character
      continue;
    }
    out += html.slice(kept, m.index);
    kept = open.lastIndex = c.at.index + c.at[0].length;
  }
  return out + html.slice(kept);
}

export function extractStoryText(page: string): string {
  let longest = "";
  for (const m of page.matchAll(/"articleBody"\s*:\s*("(?:[^"\\]|\\.)*")/g)) {
    try {
      const body = JSON.parse(m[1]) as string;
      const text = body.replace(/<[^>]*>/g, " ");
      if (text.length > longest.length) longest = text;
    } catch {
      // a literal that is not JSON is skipped
    }
  }
  const structured = decodeEntities(longest)
    .replace(/[ \t\r\f\v]+/g, " ")
    .replace(/\s*\n\s*/g, "\n")
    .trim();
  if (structured.length >= STORY_TEXT_MIN) return structured;
  const body = withoutDropped(page);
  const kept: string[] = [];
  for (const p of elements(body, "p")) {
    const text = plainText(p);
    if (text.length >= PARAGRAPH_MIN && /[.!?:;"”)]$/.test(text) && !kept.includes(text)) kept.push(text);
  }
  const paragraphs = kept.join("\n");
  return paragraphs.length > structured.length ? paragraphs : structured;
}

// ---- the store ----

const isRec = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function emptyNewsStore(): NewsStore {
  return { v: 1, topics: [], lists: {}, articles: {}, read: [] };
}

export function normaliseNewsStore(value: unknown): NewsStore {
  const store = emptyNewsStore();
  if (!isRec(value)) return store;
  if (Array.isArray(value.topics))
    for (const t of value.topics)
      if (isRec(t) && typeof t.id === "string" && typeof t.name === "string" && t.name.trim() !== "") store.topics.push({ id: t.id, name: t.name.trim() });
  if (isRec(value.lists))
    for (const [k, l] of Object.entries(value.lists)) if (isRec(l) && isNum(l.at) && Array.isArray(l.items)) store.lists[k] = { at: l.at, items: l.items as NewsItem[] };
  const trends = value.trends;
  if (isRec(trends) && isNum(trends.at) && Array.isArray(trends.items)) store.trends = { at: trends.at, items: trends.items as TrendItem[] };
  if (isRec(value.articles))
    for (const [k, a] of Object.entries(value.articles)) if (isRec(a) && typeof a.url === "string" && isNum(a.at)) store.articles[k] = a as unknown as NewsArticle;
  if (Array.isArray(value.read)) store.read = value.read.filter((x): x is string => typeof x === "string").slice(-READ_KEPT);
  if (typeof value.morningDay === "string") store.morningDay = value.morningDay;
  if (typeof value.paperDay === "string") store.paperDay = value.paperDay;
  if (Array.isArray(value.paperSeen)) store.paperSeen = value.paperSeen.filter((x): x is string => typeof x === "string").slice(0, PAPER_SEEN_KEPT);
  return store;
}

export function feedRequestFor(store: NewsStore, key: string): { kind: string; value: string } | null {
  if (key === "top") return { kind: "top", value: "" };
  if (SECTIONS.includes(key)) return { kind: "topic", value: key };
  if (key.startsWith("s:") && key.length > 2) return { kind: "search", value: key.slice(2) };
  if (key.startsWith("q:")) {
    const topic = store.topics.find((t) => t.id === key.slice(2));
    if (topic) return { kind: "search", value: topic.name };
  }
  return null;
}

export function putList(store: NewsStore, key: string, items: NewsItem[], at: number): NewsStore {
  const lists: Record<string, NewsList> = { ...store.lists, [key]: { at, items } };
  const searches = Object.keys(lists)
    .filter((k) => k.startsWith("s:"))
    .sort((a, b) => lists[b].at - lists[a].at);
  for (const k of searches.slice(SEARCHES_KEPT)) delete lists[k];
  for (const k of Object.keys(lists)) if (k.startsWith("q:") && !store.topics.some((t) => t.id === k.slice(2))) delete lists[k];
  return { ...store, lists };
}

export function putArticle(store: NewsStore, id: string, article: NewsArticle): NewsStore {
  const articles = { ...store.articles, [id]: article };
  const ids = Object.keys(articles);
  if (ids.length > ARTICLES_KEPT) {
    ids.sort((a, b) => articles[a].at - articles[b].at);
    for (const k of ids.slice(0, ids.length - ARTICLES_KEPT)) delete articles[k];
  }
  return { ...store, articles };
}

export function needsArticle(store: NewsStore, id: string, now: number): boolean {
  const a = store.articles[id];
  return !a || (a.failed === 1 && now - a.at > ARTICLE_RETRY_MS);
}

export function putSummary(store: NewsStore, id: string, summary: string, partial: boolean, now: number): NewsStore {
  const article: NewsArticle = { ...(store.articles[id] ?? { url: "", image: "", excerpt: "", at: now }), summary };
  if (partial) article.partial = 1;
  else delete article.partial;
  return putArticle(store, id, article);
}

export function markRead(store: NewsStore, id: string): NewsStore {
  if (store.read.includes(id)) return store;
  return { ...store, read: [...store.read, id].slice(-READ_KEPT) };
}

const topicName = (name: string) => name.trim().replace(/\s+/g, " ");
const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function addTopic(store: NewsStore, name: string, id: string): NewsStore {
  const n = topicName(name);
  if (!n || store.topics.some((t) => sameName(t.name, n))) return store;
  return { ...store, topics: [...store.topics, { id, name: n }] };
}

export function renameTopic(store: NewsStore, id: string, name: string): NewsStore {
  const n = topicName(name);
  if (!n || store.topics.some((t) => t.id !== id && sameName(t.name, n)) || !store.topics.some((t) => t.id === id)) return store;
  const lists = { ...store.lists };
  delete lists[`q:${id}`];
  return { ...store, topics: store.topics.map((t) => (t.id === id ? { id, name: n } : t)), lists };
}

export function removeTopic(store: NewsStore, id: string): NewsStore {
  const lists = { ...store.lists };
  delete lists[`q:${id}`];
  return { ...store, topics: store.topics.filter((t) => t.id !== id), lists };
}

export function moveTopic(store: NewsStore, id: string, index: number): NewsStore {
  const topic = store.topics.find((t) => t.id === id);
  if (!topic) return store;
  const rest = store.topics.filter((t) => t.id !== id);
  const at = Math.max(0, Math.min(rest.length, Math.trunc(Number.isFinite(index) ? index : 0)));
  rest.splice(at, 0, topic);
  return { ...store, topics: rest };
}

export function visibleItems(items: readonly NewsItem[], hidden: readonly string[]): NewsItem[] {
  const h = new Set(hidden.map((x) => x.toLowerCase()));
  return items.filter((i) => !h.has(i.site) && !h.has((i.source ?? "").toLowerCase()));
}

export function hideSite(hidden: readonly string[], item: Pick<NewsItem, "site" | "source">): string[] {
  const key = (item.site || item.source || "").trim().toLowerCase();
  return key && !hidden.includes(key) ? [...hidden, key] : [...hidden];
}

export function orderItems(items: readonly NewsItem[], order: "top" | "recent"): NewsItem[] {
  return order === "recent" ? [...items].sort((a, b) => b.published - a.published) : [...items];
}

export function pickMorningHeadlines(store: NewsStore, hidden: readonly string[]): NewsItem[] {
  const picks: NewsItem[] = [];
  const dup = (x: NewsItem) => picks.some((p) => p.id === x.id || similarTitles(p.title, x.title));
  const top = visibleItems(store.lists.top?.items ?? [], hidden);
  const fill = (n: number) => {
    for (const x of top) {
      if (picks.length >= n) return;
      if (!dup(x)) picks.push(x);
    }
  };
  fill(3);
  for (const t of store.topics) {
    if (picks.length >= 5) break;
    const x = visibleItems(store.lists[`q:${t.id}`]?.items ?? [], hidden).find((i) => !dup(i));
    if (x) picks.push(x);
  }
  fill(5);
  return picks;
}

export function localDay(time: number): string {
  const d = new Date(time);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export function newspaperDue(store: NewsStore, ids: readonly string[], now: number): boolean {
  if (ids.length === 0) return false;
  if (store.paperDay !== localDay(now)) return true;
  const seen = store.paperSeen ?? [];
  return ids.some((id) => !seen.includes(id));
}

export function noteNewspaper(store: NewsStore, ids: readonly string[], now: number): NewsStore {
  const day = localDay(now);
  const all = store.paperDay === day ? [...ids, ...(store.paperSeen ?? [])] : [...ids];
  return { ...store, paperDay: day, paperSeen: [...new Set(all)].slice(0, PAPER_SEEN_KEPT) };
}

export interface TimeTexts {
  now: string;
  minutes(n: number): string;
  hours(n: number): string;
  yesterday: string;
}

export function relativeTime(at: number, now: number, texts: TimeTexts, locale: string): string {
  if (at === 0) return "";
  const m = Math.floor((now - at) / 60_000);
  if (m < 1) return texts.now;
  if (m < 60) return texts.minutes(m);
  const h = Math.floor(m / 60);
  if (h < 24) return texts.hours(h);
  if (h < 48) return texts.yesterday;
  return new Date(at).toLocaleDateString(locale, { day: "numeric", month: "short" });
}

// ---- voice ----

const SYNONYMS: Record<string, string[]> = {
  top: ["em alta", "principais", "destaques", "hoje", "do dia", "de hoje", "do brasil hoje"],
  NATION: ["brasil", "nacional", "nacionais", "pais", "politica"],
  WORLD: ["mundo", "internacional", "internacionais", "exterior"],
  BUSINESS: ["economia", "negocios", "mercado", "financas", "dinheiro"],
  TECHNOLOGY: ["tecnologia", "tech", "tecnologias"],
  SPORTS: ["esporte", "esportes", "futebol"],
  ENTERTAINMENT: ["entretenimento", "famosos", "cultura", "celebridades"],
  HEALTH: ["saude", "medicina"],
  SCIENCE: ["ciencia", "ciencias"],
};

export function topicKeyForWords(store: NewsStore, words: string, names: Readonly<Record<string, string>>): string | null {
  const spoken = words.replace(/[?.!]+$/, "");
  const said = normalise_sentence(spoken);
  const w = said.replace(/^(?:sobre|de|do|da|dos|das|o|a|os|as|no|na)\s+/, "").replace(/^(?:o|a|os|as)\s+/, "");
  if (!w || /^(?:sobre|de|do|da|dos|das|o|a|os|as|no|na)$/.test(w)) return null;
  // Synonyms such as "do dia" start with a word the line above takes away.
  for (const key of FIXED_KEYS) if (normalise_sentence(names[key] ?? "") === w || SYNONYMS[key].includes(w) || SYNONYMS[key].includes(said)) return key;
  const norm = store.topics.map((t) => ({ t, n: normalise_sentence(t.name) }));
  const hit = norm.find((x) => x.n === w) ?? norm.find((x) => x.n !== "" && (x.n.includes(w) || w.includes(x.n)));
  if (hit) return `q:${hit.t.id}`;
  const rest = spoken
    .trim()
    .replace(/^(?:sobre|de|do|da|dos|das|no|na)\s+/i, "")
    .replace(/^(?:o|a|os|as)\s+/i, "")
    .trim();
  return rest ? `s:${rest}` : null;
}

const spokenItem = (i: Pick<NewsItem, "title" | "source">) => (i.source ? `${i.title} (${i.source}).` : `${i.title}.`);

export function headlinesSpeech(items: readonly NewsItem[], count: number, lead: string): string {
  if (items.length === 0) return "";
  return [lead, ...items.slice(0, count).map(spokenItem)].join(" ");
}

export function storySpeech(item: Pick<NewsItem, "title" | "source">, excerpt: string): string {
  return excerpt ? `${spokenItem(item)} ${excerpt}` : spokenItem(item);
}

const ORDINALS: [string[], number][] = [
  [["primeira", "primeiro"], 1],
  [["segunda", "segundo"], 2],
  [["terceira", "terceiro"], 3],
  [["quarta", "quarto"], 4],
  [["quinta", "quinto"], 5],
];

export function ordinalIn(words: string): number | null {
  const list = normalise_sentence(words).split(" ");
  for (const [names, n] of ORDINALS) if (names.some((x) => list.includes(x))) return n;
  const d = list.find((x) => /^[0-9]{1,2}$/.test(x));
  const n = d ? Number(d) : 0;
  return n > 0 ? n : null;
}

export { news_quick_rule as newsPhraseIntent } from "../../engine/voice_catalogue";
