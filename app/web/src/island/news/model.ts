// The news tab's state: the news store with its lists and articles, the
// feed, article and summary requests with their limits, the icons and the
// morning headlines. The panel draws from it; the island controller owns it.
import { errorText } from "../../engine/bridge";
import {
  emptyNewsStore,
  extractStoryText,
  feedRequestFor,
  localDay,
  markRead,
  mergeSimilarStories,
  needsArticle,
  normaliseNewsStore,
  parseNewsFeed,
  parseTrendsFeed,
  pickMorningHeadlines,
  putArticle,
  putList,
  putSummary,
  readPageHead,
  siteOf,
  STORY_TEXT_MIN,
  type NewsArticle,
  type NewsItem,
  type NewsStore,
} from "./rules";

export const FRESH_MS = 15 * 60_000;
export const MORNING_TOP_MS = 60 * 60_000;
export const SAVE_MS = 800;
export const PARALLEL_ARTICLES = 3;
export const QUEUE_MAX = 40;
export const MORNING_HOUR = 6;
export const QUIET_WAIT_MS = 60_000;
export const AGGREGATOR = "news.google.com";
export const FAVICONS = "www.google.com";
const TRENDS = "#trends";

// The native commands the news uses, so tests can stand in for them.
export interface NewsApi {
  newsFeed(kind: string, value: string): Promise<unknown>;
  newsArticle(item: { id?: string; url?: string }): Promise<unknown>;
  newsPage(url: string): Promise<unknown>;
  newsSummarize(title: string, source: string, text: string): Promise<unknown>;
  newsCanSummarize(): Promise<unknown>;
  newsLoad(): Promise<unknown>;
  newsSave(store: NewsStore): Promise<unknown>;
  newsIcon(site: string): Promise<unknown>;
  aiStatus(): Promise<unknown>;
  aiQuiet(): Promise<unknown>;
  log(message: string): Promise<unknown>;
}

export interface NewsDeps {
  api: NewsApi;
  // Whether the page runs inside the program (a command channel exists).
  inside(): boolean;
  now(): number;
  settings(): Record<string, unknown>;
  redraw(): void;
}

export type ListState = "loading" | "idle" | "offline" | "error";

const str = (v: unknown) => (typeof v === "string" ? v : "");
const reason = (e: unknown) => errorText(e).replace(/^Error: /, "");
const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export function hiddenSites(settings: Record<string, unknown>): string[] {
  return Array.isArray(settings.newsHidden) ? settings.newsHidden.filter((x): x is string => typeof x === "string") : [];
}

export class NewsModel {
  data: NewsStore = emptyNewsStore();
  timer: ReturnType<typeof setTimeout> | null = null;
  readonly loading = new Map<string, Promise<void>>();
  readonly states = new Map<string, "idle" | "offline" | "error">();
  queue: NewsItem[] = [];
  readonly asking = new Set<string>();
  running = 0;
  readonly summing = new Set<string>();
  ahead = false;
  readonly summaryErrors = new Map<string, string>();
  gemini = false;
  // Domain → the icon's data address, or its pending request.
  private readonly icons = new Map<string, string | Promise<string | null>>();

  constructor(private readonly deps: NewsDeps) {}

  private get api() {
    return this.deps.api;
  }

  async start(): Promise<void> {
    let loaded: unknown = null;
    try {
      loaded = await this.api.newsLoad();
    } catch {
      loaded = null;
    }
    const store = normaliseNewsStore(loaded);
    const added = this.data.topics.filter((t) => !store.topics.some((x) => x.id === t.id || x.name.toLowerCase() === t.name.toLowerCase()));
    this.data = added.length ? { ...store, topics: [...store.topics, ...added] } : store;
    this.deps.redraw();
    await this.checkGemini();
  }

  async checkGemini(): Promise<void> {
    let can = false;
    if (this.deps.inside()) {
      try {
        can = (await this.api.newsCanSummarize()) === true;
      } catch {
        can = false;
      }
    }
    if (can !== this.gemini) {
      this.gemini = can;
      this.deps.redraw();
    }
  }

  change(edit: (store: NewsStore) => NewsStore): void {
    this.data = edit(this.data);
    this.saveSoon();
    this.deps.redraw();
  }

  saveSoon(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.api.newsSave(this.data).catch(() => void this.api.log("news: could not save").catch(() => {}));
    }, SAVE_MS);
  }

  stateOf(key: string): ListState {
    return this.loading.has(key) ? "loading" : (this.states.get(key) ?? "idle");
  }

  private fresh(at: number | undefined): boolean {
    return at !== undefined && this.deps.now() - at < FRESH_MS;
  }

  refresh(key: string, force = false): Promise<void> {
    if (!force && this.fresh(this.data.lists[key]?.at)) return Promise.resolve();
    const running = this.loading.get(key);
    if (running) return running;
    const request = feedRequestFor(this.data, key);
    if (!request || !this.deps.inside()) return Promise.resolve();
    const job = (async () => {
      try {
        const text = str(await this.api.newsFeed(request.kind, request.value));
        const stories = mergeSimilarStories(parseNewsFeed(text));
        this.states.set(key, "idle");
        this.change((s) => putList(s, key, stories, this.deps.now()));
      } catch (e) {
        const text = reason(e);
        this.states.set(key, text === "offline" ? "offline" : "error");
        void this.api.log(`news: ${key} failed (${text.slice(0, 80)})`).catch(() => {});
      } finally {
        this.loading.delete(key);
        this.deps.redraw();
      }
    })();
    this.loading.set(key, job);
    this.deps.redraw();
    return job;
  }

  refreshTrends(force = false): Promise<void> {
    if (!force && this.fresh(this.data.trends?.at)) return Promise.resolve();
    const running = this.loading.get(TRENDS);
    if (running) return running;
    if (!this.deps.inside()) return Promise.resolve();
    const job = (async () => {
      try {
        const items = parseTrendsFeed(str(await this.api.newsFeed("trends", "")));
        if (items.length) this.change((s) => ({ ...s, trends: { at: this.deps.now(), items } }));
      } catch {
        // the strip keeps the trends it had
      } finally {
        this.loading.delete(TRENDS);
        this.deps.redraw();
      }
    })();
    this.loading.set(TRENDS, job);
    return job;
  }

  article(id: string): NewsArticle | undefined {
    return this.data.articles[id];
  }

  reading(id: string): boolean {
    return this.asking.has(id);
  }

  want(story: NewsItem): void {
    if (!this.deps.inside() || this.asking.has(story.id) || !needsArticle(this.data, story.id, this.deps.now())) return;
    this.queue = [story, ...this.queue.filter((s) => s.id !== story.id)].slice(0, QUEUE_MAX);
    this.pump();
  }

  private pump(): void {
    while (this.running < PARALLEL_ARTICLES && this.queue.length > 0) {
      const story = this.queue.shift() as NewsItem;
      if (this.asking.has(story.id)) continue;
      this.running++;
      void this.fetchArticle(story).finally(() => {
        this.running--;
        this.pump();
      });
    }
  }

  async ensureArticle(story: NewsItem): Promise<NewsArticle | undefined> {
    if (!this.deps.inside() || !needsArticle(this.data, story.id, this.deps.now())) return this.article(story.id);
    return this.fetchArticle(story);
  }

  async fetchArticle(story: NewsItem): Promise<NewsArticle> {
    const id = story.id;
    this.asking.add(id);
    this.deps.redraw();
    const old = this.data.articles[id];
    let article: NewsArticle;
    try {
      const given = story.link.startsWith(`https://${AGGREGATOR}/`) ? { id } : { url: story.link };
      const got = (await this.api.newsArticle(given)) as { url?: unknown; head?: unknown } | null;
      const url = str(got?.url);
      const head = str(got?.head);
      const { image, excerpt } = readPageHead(head, url);
      article = { ...old, url, image, excerpt, at: this.deps.now() };
      if (head === "") article.failed = 1;
      else delete article.failed;
    } catch {
      article = { ...old, url: old?.url ?? "", image: old?.image ?? "", excerpt: old?.excerpt ?? "", at: this.deps.now(), failed: 1 };
    }
    this.change((s) => putArticle(s, id, article));
    this.asking.delete(id);
    this.deps.redraw();
    return article;
  }

  summarizing(id: string): boolean {
    return this.summing.has(id);
  }

  summaryError(id: string): string {
    return this.summaryErrors.get(id) ?? "";
  }

  async summarize(story: NewsItem, background = false): Promise<void> {
    const id = story.id;
    if (!this.deps.inside() || this.summing.has(id)) return;
    this.summing.add(id);
    if (!background) this.summaryErrors.delete(id);
    this.deps.redraw();
    try {
      let article = this.data.articles[id];
      if (!article?.url) article = await this.fetchArticle(story);
      let text = "";
      if (article.url) {
        try {
          text = extractStoryText(str(await this.api.newsPage(article.url)));
        } catch {
          text = "";
        }
      }
      const partial = text.length < STORY_TEXT_MIN;
      const input = partial ? (article.excerpt ?? "") : text;
      if (input.trim() === "") throw new Error("noText");
      const summary = str(await this.api.newsSummarize(story.title, story.source, input)).trim();
      this.change((s) => {
        const next = putSummary(s, id, summary, partial, this.deps.now());
        return background ? next : markRead(next, id);
      });
    } catch (e) {
      if (!background) this.summaryErrors.set(id, reason(e));
    } finally {
      this.summing.delete(id);
      this.deps.redraw();
    }
  }

  morningDue(now: number): boolean {
    const s = this.deps.settings();
    return this.deps.inside() && s.newsOn !== false && s.newsMorning === true && new Date(now).getHours() >= MORNING_HOUR && this.data.morningDay !== localDay(now);
  }

  // The day's morning headlines, or null when the top list could not be had.
  async morning(): Promise<NewsItem[] | null> {
    await this.refresh("top");
    for (const t of [...this.data.topics]) await this.refresh(`q:${t.id}`);
    const now = this.deps.now();
    const top = this.data.lists.top;
    const picks = top && now - top.at < MORNING_TOP_MS ? pickMorningHeadlines(this.data, hiddenSites(this.deps.settings())) : [];
    if (picks.length === 0) return null;
    this.change((s) => ({ ...putList(s, "m:", picks, now), morningDay: localDay(now) }));
    return picks;
  }

  // Summaries of the morning stories while the PC is idle, with the local model only.
  async summarizeAhead(stories: readonly NewsItem[]): Promise<void> {
    if (!this.deps.inside() || this.ahead) return;
    this.ahead = true;
    try {
      let ready = false;
      try {
        ready = ((await this.api.aiStatus()) as { ready?: unknown } | null)?.ready === true;
      } catch {
        ready = false;
      }
      if (!ready) return;
      const day = localDay(this.deps.now());
      for (const story of stories) {
        // Bounded by the day: the run ends when the date changes.
        while (!this.data.articles[story.id]?.summary) {
          if (localDay(this.deps.now()) !== day) return;
          let quiet = false;
          try {
            quiet = (await this.api.aiQuiet()) === true;
          } catch {
            quiet = false;
          }
          if (quiet) {
            await this.summarize(story, true);
            break;
          }
          await wait(QUIET_WAIT_MS);
        }
      }
    } finally {
      this.ahead = false;
    }
  }

  linkOf(story: NewsItem): string {
    return this.article(story.id)?.url || story.link;
  }

  iconOf(story: Pick<NewsItem, "site" | "link">): string {
    const site = story.site || siteOf(story.link);
    return site ? `https://${FAVICONS}/s2/favicons?domain=${encodeURIComponent(site)}&sz=64` : "";
  }

  // Hands the story's icon to `set` (at once when known, else when it arrives); "" without a site.
  icon(story: Pick<NewsItem, "site" | "link">, set: (src: string) => void): void {
    const site = story.site || siteOf(story.link);
    const service = this.iconOf(story);
    if (!site) return set("");
    const known = this.icons.get(site);
    if (typeof known === "string") return set(known);
    if (!this.deps.inside()) return set(service);
    let pending = known;
    if (!pending) {
      pending = this.api.newsIcon(site).then(
        (data) => {
          const url = str(data);
          if (!url.startsWith("data:image/")) throw new Error("not a picture");
          this.icons.set(site, url);
          return url;
        },
      ).catch(() => {
        this.icons.delete(site);
        return null;
      });
      this.icons.set(site, pending);
    }
    void pending.then((url) => set(url ?? service));
  }
}
