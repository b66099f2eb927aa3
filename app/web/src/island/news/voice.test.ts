// The news voice commands against an in-memory news: headlines said without
// hidden sites, a story read and summarised, topics followed and dropped.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { IslandStore } from "../../engine";
import type { ActionRun } from "../voice/actions";
import type { NewsVoice } from ".";
import { emptyNewsStore, visibleItems, type NewsItem, type NewsStore } from "./rules";
import { NEWS_VOICE_ACTIONS } from "./voice";

const item = (id: string, source: string, site = ""): NewsItem => ({ id, title: `Title ${id}`, source, site, link: `https://x/${id}`, published: 0, others: [] });

function setup(slots: Record<string, string> = {}, heard = "") {
  const settings: Record<string, unknown> = { newsHidden: ["hidden.com"] };
  let data: NewsStore = {
    ...emptyNewsStore(),
    topics: [{ id: "g", name: "Grêmio" }],
    lists: { top: { at: 0, items: [item("a", "Folha"), item("h", "Hidden", "hidden.com"), item("b", "g1"), item("c", ""), item("d", "UOL")] }, "q:g": { at: 0, items: [item("g1", "ge")] } },
  };
  const shownItems = () => visibleItems(data.lists.top.items, ["hidden.com"]);
  const news = {
    enabled: () => settings.newsOn !== false,
    store: () => data,
    change: (edit: (s: NewsStore) => NewsStore) => void (data = edit(data)),
    refresh: vi.fn(async () => {}),
    open: vi.fn(),
    shown: () => ({ key: "top", items: shownItems(), current: shownItems()[0] }),
    article: vi.fn(async () => ({ url: "", image: "", excerpt: "O trecho.", at: 0 })),
    gemini: () => true,
    summarize: vi.fn(async (): Promise<{ text: string } | { error: string }> => ({ text: "O resumo." })),
  };
  const out: { phase: string; message: string; speak?: boolean }[] = [];
  const asked: string[] = [];
  const run = {
    id: "",
    slots,
    heard,
    typed: false,
    hooks: { news: news as unknown as NewsVoice, store: { settings } as unknown as IslandStore },
    show: (phase: string, message: string, o?: { speak?: boolean }) => void out.push({ phase, message, speak: o?.speak }),
    ask: (slot: string) => void asked.push(slot),
  } as unknown as ActionRun;
  return { run, news, out, asked, settings, data: () => data };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("news voice commands", () => {
  it("says three headlines without hidden sites, then opens the list", async () => {
    const s = setup();
    await NEWS_VOICE_ACTIONS["news.today"](s.run);
    expect(s.out).toEqual([{ phase: "done", message: "Today's headlines: Title a (Folha). Title b (g1). Title c.", speak: true }]);
    expect(s.news.open).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1400);
    expect(s.news.open).toHaveBeenCalledWith("top", null);
  });

  it.each([
    ["do Grêmio", "q:g", "The news about Grêmio: Title g1 (ge)."],
    ["de hoje", "top", "Today's headlines: Title a (Folha). Title b (g1). Title c."],
  ])("news.topic %s", async (topico, key, said) => {
    const s = setup({ topico });
    await NEWS_VOICE_ACTIONS["news.topic"](s.run);
    expect(s.news.refresh).toHaveBeenCalledWith(key);
    expect(s.out[0].message).toBe(said);
  });

  it("a search with nothing found, a missing topic, and the tab switched off", async () => {
    const s = setup({ topico: "sobre a Copa" });
    await NEWS_VOICE_ACTIONS["news.topic"](s.run);
    expect(s.news.refresh).toHaveBeenCalledWith("s:Copa");
    expect(s.out).toEqual([{ phase: "error", message: "I found no news about Copa.", speak: undefined }]);
    const none = setup();
    await NEWS_VOICE_ACTIONS["news.topic"](none.run);
    expect(none.asked).toEqual(["topico"]);
    const off = setup();
    off.settings.newsOn = false;
    await NEWS_VOICE_ACTIONS["news.today"](off.run);
    expect(off.out[0].phase).toBe("error");
    expect(off.news.refresh).not.toHaveBeenCalled();
  });

  it("reads and summarises the story at the position said, or the shown one", async () => {
    const s = setup({ posicao: "2" });
    await NEWS_VOICE_ACTIONS["news.read"](s.run);
    expect(s.news.open).toHaveBeenCalledWith("top", "b");
    expect(s.out[0]).toEqual({ phase: "done", message: "Title b (g1). O trecho.", speak: true });
    const cur = setup({}, "resume essa notícia");
    await NEWS_VOICE_ACTIONS["news.summarize"](cur.run);
    expect(cur.news.summarize).toHaveBeenCalledWith(expect.objectContaining({ id: "a" }));
    expect(cur.out[0].message).toBe("O resumo.");
    const failed = setup({}, "resume a segunda notícia");
    failed.news.summarize.mockResolvedValueOnce({ error: "offline" });
    await NEWS_VOICE_ACTIONS["news.summarize"](failed.run);
    expect(failed.out[0]).toMatchObject({ phase: "error", message: "No internet." });
    const beyond = setup({ posicao: "9" });
    await NEWS_VOICE_ACTIONS["news.read"](beyond.run);
    expect(beyond.out[0].phase).toBe("error");
  });

  it("follows a new topic once and drops a followed one", async () => {
    const s = setup({ topico: "Inter" });
    NEWS_VOICE_ACTIONS["news.follow"](s.run);
    NEWS_VOICE_ACTIONS["news.follow"](s.run);
    expect(s.data().topics.map((t) => t.name)).toEqual(["Grêmio", "Inter"]);
    expect(s.out.map((o) => o.message)).toEqual(["Following the news about Inter.", "You already follow Inter."]);
    const u = setup({ topico: "o grêmio" });
    NEWS_VOICE_ACTIONS["news.unfollow"](u.run);
    expect(u.data().topics).toEqual([]);
    expect(u.data().lists["q:g"]).toBeUndefined();
    const not = setup({ topico: "Lula" });
    NEWS_VOICE_ACTIONS["news.unfollow"](not.run);
    expect(not.out[0]).toMatchObject({ phase: "error", message: "You don't follow Lula." });
  });
});
