// The news model on a fake clock with the native commands stood in for.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NewsModel, type NewsApi } from "./model";
import { emptyNewsStore, localDay, putList, type NewsItem } from "./rules";

const feed = (...titles: string[]) =>
  `<rss><channel>${titles.map((t, n) => `<item><title>${t}</title><link>https://news.google.com/rss/articles/id${n}?oc=5</link><guid>id${n}</guid><source url="https://site${n}.com">Site ${n}</source></item>`).join("")}</channel></rss>`;
const story = (id: string, extra: Partial<NewsItem> = {}): NewsItem => ({ id, title: `Story ${id}`, source: "S", site: "s.com", link: `https://news.google.com/rss/articles/${id}`, published: 0, others: [], ...extra });

interface Pending<T> {
  resolve(v: T): void;
  reject(e: unknown): void;
}

function setup(options: { inside?: boolean; settings?: Record<string, unknown> } = {}) {
  const settings: Record<string, unknown> = { newsMorning: true, ...options.settings };
  const articles: Pending<unknown>[] = [];
  const api = {
    newsFeed: vi.fn(async (kind: string) => (kind === "trends" ? "<rss></rss>" : feed("Chuva alaga cidade", "Selic sobe", "Dólar cai", "Vacina chega", "Eclipse visto", "Café caro"))),
    newsArticle: vi.fn(() => new Promise((resolve, reject) => articles.push({ resolve, reject }))),
    newsPage: vi.fn(async () => ""),
    newsSummarize: vi.fn(async () => " resumo "),
    newsCanSummarize: vi.fn(async () => true),
    newsLoad: vi.fn(async (): Promise<unknown> => null),
    newsSave: vi.fn(async () => null),
    newsIcon: vi.fn(async () => "data:image/png;base64,AA=="),
    aiStatus: vi.fn(async () => ({ ready: true })),
    aiQuiet: vi.fn(async () => true),
    log: vi.fn(async () => null),
  } satisfies NewsApi;
  const redraws = { n: 0 };
  const model = new NewsModel({ api, inside: () => options.inside ?? true, now: () => Date.now(), settings: () => settings, redraw: () => redraws.n++ });
  return { api, model, settings, articles, redraws };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 28, 9, 0));
});
afterEach(() => vi.useRealTimers());

describe("feeds", () => {
  it("asks once within 15 minutes, once for calls at the same time, and always when forced", async () => {
    const { api, model } = setup();
    await Promise.all([model.refresh("top"), model.refresh("top")]);
    expect(api.newsFeed).toHaveBeenCalledTimes(1);
    expect(api.newsFeed).toHaveBeenCalledWith("top", "");
    expect(model.data.lists.top.items).toHaveLength(6);
    vi.advanceTimersByTime(14 * 60_000);
    await model.refresh("top");
    expect(api.newsFeed).toHaveBeenCalledTimes(1);
    await model.refresh("top", true);
    expect(api.newsFeed).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(15 * 60_000);
    await model.refresh("top");
    expect(api.newsFeed).toHaveBeenCalledTimes(3);
  });

  it("keeps the old list on a failure and tells offline from other errors", async () => {
    const { api, model } = setup();
    await model.refresh("top");
    const before = model.data.lists.top;
    api.newsFeed.mockRejectedValueOnce(new Error("offline"));
    const running = model.refresh("top", true);
    expect(model.stateOf("top")).toBe("loading");
    await running;
    expect(model.stateOf("top")).toBe("offline");
    expect(model.data.lists.top).toBe(before);
    api.newsFeed.mockRejectedValueOnce(new Error(`api: HTTP 503 ${"x".repeat(200)}`));
    await model.refresh("top", true);
    expect(model.stateOf("top")).toBe("error");
    expect(api.log).toHaveBeenLastCalledWith(`news: top failed (api: HTTP 503 ${"x".repeat(66)})`);
  });

  it("saves 800 ms after the last change and logs a failed save", async () => {
    const { api, model } = setup();
    await model.refresh("top");
    vi.advanceTimersByTime(799);
    expect(api.newsSave).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(api.newsSave).toHaveBeenCalledTimes(1);
    api.newsSave.mockRejectedValueOnce(new Error("disk"));
    model.change((s) => s);
    vi.advanceTimersByTime(800);
    await flush();
    expect(api.log).toHaveBeenCalledWith("news: could not save");
  });

  it("keeps topics added before the store loaded", async () => {
    const { api, model } = setup();
    api.newsLoad.mockResolvedValueOnce({ topics: [{ id: "a", name: "Grêmio" }] });
    model.data = { ...model.data, topics: [{ id: "b", name: "Lula" }] };
    await model.start();
    expect(model.data.topics.map((t) => t.id)).toEqual(["a", "b"]);
    expect(model.gemini).toBe(true);
  });
});

describe("articles", () => {
  it("runs three requests at a time from a queue of 40, newest wish first", async () => {
    const { api, model, articles } = setup();
    for (let n = 0; n < 45; n++) model.want(story(`s${n}`));
    expect(api.newsArticle).toHaveBeenCalledTimes(3);
    expect(model.queue).toHaveLength(40);
    expect(model.queue[0].id).toBe("s44");
    articles[0].resolve({ url: "https://pub.com/a", head: `<meta property="og:image" content="/a.jpg"><meta name="description" content="Trecho">` });
    await flush();
    expect(api.newsArticle).toHaveBeenCalledTimes(4);
    expect(api.newsArticle).toHaveBeenLastCalledWith({ id: "s44" });
    expect(model.article("s0")).toEqual({ url: "https://pub.com/a", image: "https://pub.com/a.jpg", excerpt: "Trecho", at: Date.now() });
    articles[1].reject(new Error("offline"));
    await flush();
    expect(model.article("s1")).toMatchObject({ failed: 1, url: "" });
    model.want(story("s1"));
    expect(model.queue.some((s) => s.id === "s1")).toBe(false);
  });

  it("asks the publisher's address for stories from elsewhere and marks an empty head failed", async () => {
    const { api, model, articles } = setup();
    const p = model.fetchArticle(story("x", { link: "https://pub.com/x" }));
    expect(api.newsArticle).toHaveBeenCalledWith({ url: "https://pub.com/x" });
    articles[0].resolve({ url: "https://pub.com/x", head: "" });
    expect(await p).toMatchObject({ url: "https://pub.com/x", failed: 1 });
  });
});

describe("summaries", () => {
  const withArticle = (model: NewsModel, excerpt: string) => {
    model.data = { ...model.data, articles: { a: { url: "https://pub.com/a", image: "", excerpt, at: Date.now() } } };
  };
  it("summarises the page text, or the excerpt marked partial when the page gives under 400 characters", async () => {
    const { api, model } = setup();
    withArticle(model, "O trecho.");
    api.newsPage.mockResolvedValueOnce(`<p>${"Texto da notícia completo. ".repeat(20)}</p>`);
    await model.summarize(story("a"));
    expect(api.newsSummarize).toHaveBeenLastCalledWith("Story a", "S", "Texto da notícia completo. ".repeat(20).trim());
    expect(model.article("a")).toMatchObject({ summary: "resumo" });
    expect(model.article("a")?.partial).toBeUndefined();
    expect(model.data.read).toEqual(["a"]);
    api.newsPage.mockResolvedValueOnce(`<p>${"Curto. ".repeat(10)}</p>`);
    await model.summarize(story("a"));
    expect(api.newsSummarize).toHaveBeenLastCalledWith("Story a", "S", "O trecho.");
    expect(model.article("a")).toMatchObject({ partial: 1 });
  });

  it("an empty excerpt is noText without asking for a summary; one summary per story at a time", async () => {
    const { api, model } = setup();
    withArticle(model, "  ");
    await model.summarize(story("a"));
    expect(model.summaryError("a")).toBe("noText");
    expect(api.newsSummarize).not.toHaveBeenCalled();
    withArticle(model, "Trecho.");
    let answer: (v: string) => void = () => {};
    api.newsSummarize.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const first = model.summarize(story("a"));
    await flush();
    expect(model.summarizing("a")).toBe(true);
    expect(model.summaryError("a")).toBe("");
    await model.summarize(story("a"));
    answer("ok");
    await first;
    expect(api.newsSummarize).toHaveBeenCalledTimes(1);
  });

  it("a failure keeps its code, but not in the background", async () => {
    const { api, model } = setup();
    withArticle(model, "Trecho.");
    api.newsSummarize.mockRejectedValue(new Error("Error: offline"));
    await model.summarize(story("a"), true);
    expect(model.summaryError("a")).toBe("");
    await model.summarize(story("a"));
    expect(model.summaryError("a")).toBe("offline");
  });
});

describe("morning headlines", () => {
  it("is due from 6:00 once a day, and tries again after a failed top list", async () => {
    const { api, model } = setup();
    vi.setSystemTime(new Date(2026, 11, 28, 5, 59));
    expect(model.morningDue(Date.now())).toBe(false);
    vi.setSystemTime(new Date(2026, 11, 28, 6, 0));
    expect(model.morningDue(Date.now())).toBe(true);
    api.newsFeed.mockRejectedValueOnce(new Error("offline"));
    expect(await model.morning()).toBeNull();
    expect(model.morningDue(Date.now())).toBe(true);
    vi.advanceTimersByTime(5 * 60_000);
    const picks = await model.morning();
    expect(picks?.map((p) => p.id)).toEqual(["id0", "id1", "id2", "id3", "id4"]);
    expect(model.data.lists["m:"].items).toEqual(picks);
    expect(model.data.morningDay).toBe(localDay(Date.now()));
    expect(model.morningDue(Date.now())).toBe(false);
    vi.setSystemTime(new Date(2026, 11, 29, 6, 0));
    expect(model.morningDue(Date.now())).toBe(true);
  });

  it.each([
    [{ newsMorning: false }, true],
    [{ newsOn: false }, true],
    [{}, false],
  ])("settings %j, inside the program %s: not due", (settings, inside) => {
    const { model } = setup({ inside, settings });
    vi.setSystemTime(new Date(2026, 11, 28, 7, 0));
    expect(model.morningDue(Date.now())).toBe(false);
  });

  it("leaves hidden sites out of the picks and needs a top list younger than an hour", async () => {
    const { model } = setup({ settings: { newsHidden: ["site0.com"] } });
    await model.refresh("top");
    const stale = setup();
    stale.model.data = putList(emptyNewsStore(), "top", model.data.lists.top.items, Date.now() - 61 * 60_000);
    stale.api.newsFeed.mockRejectedValue(new Error("offline"));
    expect(await stale.model.morning()).toBeNull();
    const picks = await model.morning();
    expect(picks?.map((p) => p.id)).toEqual(["id1", "id2", "id3", "id4", "id5"]);
  });

  it("summarises ahead only with the local model ready, waiting a minute while the PC is busy", async () => {
    const none = setup();
    none.api.aiStatus.mockResolvedValue({ ready: false });
    await none.model.summarizeAhead([story("a")]);
    expect(none.api.newsSummarize).not.toHaveBeenCalled();
    expect(none.api.aiQuiet).not.toHaveBeenCalled();

    const { api, model } = setup();
    model.data = { ...model.data, articles: { a: { url: "https://p/a", image: "", excerpt: "Trecho.", at: Date.now() }, b: { url: "https://p/b", image: "", excerpt: "Outro.", at: Date.now() } } };
    api.aiQuiet.mockResolvedValueOnce(false);
    const run = model.summarizeAhead([story("a"), story("b")]);
    await flush();
    expect(model.ahead).toBe(true);
    expect(api.newsSummarize).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(60_000);
    await run;
    expect(api.newsSummarize).toHaveBeenCalledTimes(2);
    expect(model.ahead).toBe(false);
    expect(model.data.read).toEqual([]);
  });
});

describe("outside the program", () => {
  it("asks nothing and gives the service's icon address", async () => {
    const { api, model } = setup({ inside: false });
    await model.refresh("top", true);
    await model.refreshTrends(true);
    model.want(story("a"));
    await model.summarize(story("a"));
    const icons: string[] = [];
    model.icon({ site: "folha.com", link: "" }, (s) => icons.push(s));
    expect([api.newsFeed, api.newsArticle, api.newsSummarize, api.newsIcon].map((f) => f.mock.calls.length)).toEqual([0, 0, 0, 0]);
    expect(icons).toEqual(["https://www.google.com/s2/favicons?domain=folha.com&sz=64"]);
  });

  it("inside, asks each domain's icon once and falls back to the service on a failure", async () => {
    const { api, model } = setup();
    const got: string[] = [];
    model.icon({ site: "a.com", link: "" }, (s) => got.push(s));
    model.icon({ site: "", link: "https://www.a.com/x" }, (s) => got.push(s));
    await flush();
    model.icon({ site: "a.com", link: "" }, (s) => got.push(s));
    api.newsIcon.mockRejectedValueOnce(new Error("api: empty"));
    model.icon({ site: "b.com", link: "" }, (s) => got.push(s));
    await flush();
    expect(api.newsIcon).toHaveBeenCalledTimes(2);
    expect(got).toEqual(["data:image/png;base64,AA==", "data:image/png;base64,AA==", "data:image/png;base64,AA==", "https://www.google.com/s2/favicons?domain=b.com&sz=64"]);
  });
});
