// The island's news tab on the built page with the shell double: the panel
// drawn from a fixture store (the morning tab only while its list is from
// today, the trends chips, the rows and the story pane), the parts redrawn
// only when what they show changes, feed text shown as text, a story kept as a
// note until that note is gone, a hidden site, and the topic manager's drag.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const NOW = Date.UTC(2026, 11, 28, 12, 0);
const EVIL = `<img src=x onerror="window.__pwned=1">Alerta`;
const item = (id: string, title: string, source: string, site: string, extra: Record<string, unknown> = {}) => ({
  id,
  title,
  source,
  site,
  link: `https://news.google.com/rss/articles/${id}?oc=5`,
  published: NOW - 2 * 3_600_000,
  others: [],
  ...extra,
});
const TOP = [
  item("a1", "Chuva forte alaga ruas de São Paulo", "Folha", "folha.uol.com.br", { others: [{ title: "Temporal em SP", source: "g1", link: "https://g1.globo.com/x" }] }),
  item("a2", EVIL, "Blog", "blog.test", { link: `javascript:alert('x')"` }),
  item("a3", "Selic fica em 11,25%", "Valor", "valor.globo.com", { published: NOW - 30 * 60_000 }),
];
const store = (morningAt: number) => ({
  v: 1,
  topics: [
    { id: "g", name: "Grêmio" },
    { id: "l", name: "Lula" },
    { id: "i", name: "IA" },
  ],
  lists: { top: { at: NOW - 60_000, items: TOP }, "m:": { at: morningAt, items: TOP.slice(0, 1) } },
  articles: { a1: { url: "https://www1.folha.uol.com.br/x", image: "", excerpt: "Temporal derrubou árvores.", at: NOW - 60_000 } },
  read: [],
  trends: { at: NOW - 60_000, items: Array.from({ length: 14 }, (_, n) => ({ title: `Trend ${n}`, traffic: `${n}00+`, picture: "", news: [] })) },
});

async function ready(options: { morningAt?: number; language?: string } = {}) {
  const saved: any[] = [];
  const notes: any[] = [];
  const settings: any[] = [];
  const p = (open = await openIsland(browser(), {
    time: NOW,
    timezoneId: "America/Sao_Paulo",
    settings: { language: options.language ?? "en", newsOn: true },
    handlers: {
      news_load: () => store(options.morningAt ?? NOW - 3_600_000),
      news_save: (a) => void saved.push(a.store),
      news_feed: () => "<rss><channel></channel></rss>",
      news_can_summarize: () => true,
      // As the native guard does, an address that is no public web address is refused.
      news_article: (a) => {
        if (a.url !== undefined && !String(a.url).startsWith("https://")) throw new Error("badUrl");
        return { url: "https://blog.test/p", head: `<meta name="description" content="Um trecho.">` };
      },
      news_icon: () => "data:image/png;base64,iVBORw0KGgo=",
      notes_load: () => ({ notes: [], tabs: ["Geral"], deleted: [], syncedAt: 0 }),
      notes_save: (a) => void notes.push(a.store),
      save_settings: (a) => void settings.push(a.settings),
      news_page: () => `<p>${"A chuva forte alagou ruas e deixou bairros sem energia elétrica. ".repeat(3)}</p>`,
      news_summarize: (a) => `Resumo de ${a.title}`,
      speech_say: () => new Promise(() => {}),
    },
  }));
  await p.run(1000);
  await p.c((c) => c.setView("news"));
  await p.run(600);
  return { p, saved, notes, settings };
}

const view = `.view[data-view="news"]`;
const texts = async (p: IslandPage, selector: string) => (await p.page.locator(`${view} ${selector}`).allTextContents()).map((s) => s.replace(/[\u00a0\u202f]/g, " "));
const draws = (p: IslandPage) => p.c((c) => ({ ...c.news.panel.draws }));

describe("island news", () => {
  it("draws the tabs, trends and rows of the stored lists, the morning tab while it is from today", async () => {
    const { p } = await ready();
    expect(await texts(p, ".news-tab")).toEqual(["Good morning", "Top stories", "Brazil", "World", "Business", "Technology", "Sports", "Entertainment", "Health", "Science", "Grêmio", "Lula", "IA", "+"]);
    expect(await texts(p, ".news-chip")).toEqual(Array.from({ length: 12 }, (_, n) => `Trend ${n}`));
    expect(await p.page.locator(`${view} .news-chip`).first().getAttribute("title")).toBe("Trend 0 · 000+");
    expect(await texts(p, ".news-row-title")).toEqual(TOP.map((i) => i.title));
    expect(await texts(p, ".news-row-meta")).toEqual(["Folha· 2 h ago+1 source", "Blog· 2 h ago", "Valor· 30 min ago"]);
    expect(await texts(p, ".news-status")).toEqual(["Updated 1 min ago"]);
    expect(await texts(p, ".news-pick")).toEqual(["Pick a story to read it here."]);
    // Both lists are younger than 15 minutes: entering asks for neither.
    expect(p.calls("news_feed")).toEqual([]);
    expect(p.errors).toEqual([]);

    await p.page.locator(`${view} .news-order-btn`).nth(1).click();
    await p.run(50);
    expect(await texts(p, ".news-row-title")).toEqual([TOP[2].title, TOP[0].title, TOP[1].title]);
    await p.page.locator(`${view} .news-refresh`).click();
    await p.run(50);
    expect(p.calls("news_feed").map((c) => c.args.kind)).toEqual(["top", "trends"]);
  });

  it("leaves the morning tab out when its list is from yesterday, and in Portuguese", async () => {
    const { p } = await ready({ morningAt: NOW - 24 * 3_600_000, language: "pt-BR" });
    const tabs = await texts(p, ".news-tab");
    expect(tabs.slice(0, 3)).toEqual(["Em alta", "Brasil", "Mundo"]);
    expect(tabs.some((t) => t.includes("Bom dia"))).toBe(false);
    expect(await texts(p, ".news-order-btn")).toEqual(["Destaque", "Recentes"]);
    expect(await texts(p, ".news-trending")).toEqual(["Em alta agora"]);
  });

  it("opens a story in the pane and redraws only the parts whose inputs changed", async () => {
    const { p } = await ready();
    const before = await draws(p);
    await p.c((c) => c.store.notify());
    await p.run(100);
    expect(await draws(p)).toEqual(before);
    await p.page.locator(`${view} .news-row[data-id="a1"]`).click();
    await p.run(100);
    const after = await draws(p);
    expect({ side: after.side - before.side, head: after.head - before.head, trends: after.trends - before.trends }).toEqual({ side: 0, head: 0, trends: 0 });
    expect(after.list).toBeGreaterThan(before.list);
    expect(after.story).toBeGreaterThan(before.story);
    expect(await texts(p, ".news-title")).toEqual([TOP[0].title]);
    expect(await texts(p, ".news-excerpt")).toEqual(["Temporal derrubou árvores."]);
    expect(await texts(p, ".news-actions .news-btn")).toEqual(["Open", "Summarize", "Listen", "Save as note"]);
    expect(await texts(p, ".news-other")).toEqual(["g1Temporal em SP"]);
    expect(await p.page.locator(`${view} .news-meta .news-icon`).getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(p.calls("news_icon").map((c) => c.args.site).sort()).toEqual(["blog.test", "folha.uol.com.br", "valor.globo.com"]);
  });

  it("shows feed text as text and keeps only its words in the saved note, until the note is gone", async () => {
    const { p, notes } = await ready();
    const row = p.page.locator(`${view} .news-row[data-id="a2"]`);
    expect(await row.locator(".news-row-title img").count()).toBe(0);
    await row.click();
    await p.run(200);
    expect(p.calls("news_article").map((c) => c.args)).toContainEqual({ url: TOP[1].link });
    expect(await texts(p, ".news-title")).toEqual([EVIL]);
    expect(await p.page.evaluate(() => (window as any).__pwned)).toBeUndefined();
    const save = p.page.locator(`${view} .news-save`);
    await save.click();
    await p.run(600);
    const note = notes.at(-1).notes[0];
    expect(notes.at(-1).tabs).toContain("News");
    expect(note).toMatchObject({ tab: "News", title: EVIL });
    // The refused page left no excerpt: the note is the meta line and the feed's link, as text.
    expect(note.blocks).toEqual([
      { k: "p", runs: [{ t: "Blog · Dec 28, 07:00 AM", b: 1 }] },
      { k: "p", runs: [{ t: TOP[1].link }] },
    ]);
    expect(await save.isDisabled()).toBe(true);
    expect(await save.textContent()).toBe("Saved in notes");
    await p.c((c) => c.setView("notes"));
    await p.run(300);
    await p.page.locator(`.view[data-view="notes"] .notes-tab[data-tab="News"]`).click();
    await p.run(50);
    await p.page.locator(`.view[data-view="notes"] .notes-item .notes-open`).first().click();
    await p.run(50);
    await p.page.locator(`.view[data-view="notes"] .notes-delete`).click();
    await p.run(300);
    await p.c((c) => c.setView("news"));
    await p.run(300);
    await p.page.locator(`${view} .news-row[data-id="a2"]`).click();
    await p.run(100);
    expect(await p.page.locator(`${view} .news-save`).isDisabled()).toBe(false);
    expect(p.errors).toEqual([]);
  });

  it("hides a story's site from the list and the settings keep it", async () => {
    const { p, settings } = await ready();
    await p.page.locator(`${view} .news-row[data-id="a3"]`).click();
    await p.run(100);
    expect(await texts(p, ".news-hide")).toEqual(["Don't show news from Valor"]);
    await p.page.locator(`${view} .news-hide`).click();
    await p.run(100);
    expect(settings.at(-1).newsHidden).toEqual(["valor.globo.com"]);
    expect(await texts(p, ".news-row-title")).toEqual([TOP[0].title, TOP[1].title]);
    expect(await texts(p, ".news-pick")).toEqual(["Pick a story to read it here."]);
  });

  it("adds a topic, switches to an existing one of the same name, and moves topics by the grip", async () => {
    const { p, saved } = await ready();
    await p.page.locator(`${view} .news-plus`).click();
    await p.run(50);
    await p.page.locator(`${view} .news-new-topic`).fill("  grêmio ");
    await p.page.locator(`${view} .news-new-topic`).press("Enter");
    await p.run(50);
    expect(await texts(p, ".news-tab.on")).toEqual(["Grêmio"]);
    expect((await texts(p, ".news-tab")).filter((t) => t === "Grêmio")).toHaveLength(1);
    expect(p.calls("news_feed").at(-1)?.args).toEqual({ kind: "search", value: "Grêmio" });

    await p.page.locator(`${view} .news-menu-btn`).click();
    await p.run(50);
    await p.page.locator(`${view} .news-menu-item`).click();
    await p.run(50);
    const names = async () => p.page.locator(`${view} .news-topic-name`).evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
    expect(await names()).toEqual(["Grêmio", "Lula", "IA"]);
    const grip = await p.page.locator(`${view} .news-topic-row[data-id="g"] .news-grip`).boundingBox();
    const last = await p.page.locator(`${view} .news-topic-row[data-id="i"]`).boundingBox();
    if (!grip || !last) throw new Error("no rows");
    await p.page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await p.page.mouse.down();
    await p.page.mouse.move(grip.x + grip.width / 2, last.y + last.height - 2, { steps: 4 });
    await p.page.mouse.up();
    await p.run(900);
    expect(await names()).toEqual(["Lula", "IA", "Grêmio"]);
    expect(saved.at(-1).topics.map((t: { id: string }) => t.id)).toEqual(["l", "i", "g"]);

    // A renamed topic's list is gone: its tab looks for news under the new name.
    await p.c((c) => c.news.model.change((s: any) => ({ ...s, lists: { ...s.lists, "q:l": { at: Date.now(), items: s.lists.top.items } } })));
    const name = p.page.locator(`${view} .news-topic-row[data-id="l"] .news-topic-name`);
    await name.fill("Lula da Silva");
    await name.press("Enter");
    await p.run(900);
    expect(saved.at(-1).topics[0]).toEqual({ id: "l", name: "Lula da Silva" });
    expect(saved.at(-1).lists["q:l"]).toBeUndefined();
    let answer: (text: string) => void = () => {};
    p.shell.on("news_feed", () => new Promise((r) => (answer = r)));
    await p.page.locator(`${view} .news-btn`, { hasText: "Back" }).click();
    await p.page.locator(`${view} .news-tab[data-key="q:l"]`).click();
    await p.run(50);
    expect(await texts(p, ".news-empty")).toEqual(["Looking for news…"]);
    expect(p.calls("news_feed").at(-1)?.args).toEqual({ kind: "search", value: "Lula da Silva" });
    answer("<rss></rss>");
    await p.run(50);
    expect(await texts(p, ".news-empty")).toEqual(["No news here."]);
  });

  it("offers the morning headlines at 6 am once, after a failed top list five minutes later, without background summaries when the local model is not ready", async () => {
    // 5:58 in São Paulo: the first check, 45 s after the store loaded, is before 6:00; the next at 6:03 finds no top list.
    const at = Date.UTC(2026, 11, 28, 8, 58, 0);
    let feeds = 0;
    const p = (open = await openIsland(browser(), {
      time: at,
      timezoneId: "America/Sao_Paulo",
      settings: { language: "en", newsOn: true, newsMorning: true },
      handlers: {
        news_load: () => ({ v: 1, topics: [], lists: {}, articles: {}, read: [] }),
        news_feed: (a) => {
          if (a.kind !== "top") return "<rss></rss>";
          if (++feeds === 1) throw new Error("offline");
          return `<rss><channel>${["Chuva alaga cidade inteira", "Selic sobe de novo", "Dólar cai forte", "Vacina chega hoje", "Eclipse visto ontem", "Café fica caro"]
            .map((t, n) => `<item><title>${t}</title><link>https://news.google.com/rss/articles/m${n}</link><guid>m${n}</guid></item>`)
            .join("")}</channel></rss>`;
        },
        ai_status: () => ({ ready: false }),
        news_icon: () => "data:image/png;base64,iVBORw0KGgo=",
      },
    }));
    await p.run(50_000);
    expect(p.calls("news_feed")).toEqual([]);
    await p.run(300_000);
    expect(p.calls("news_feed").map((c) => c.args.kind)).toEqual(["top"]);
    expect(await p.page.locator(".notice-card").count()).toBe(0);
    await p.run(300_000);
    expect(await p.page.locator(".notice-card .notice-title").allTextContents()).toEqual(["Your 5 morning headlines"]);
    expect(await p.page.locator(".notice-card .notice-text").allTextContents()).toEqual(["Chuva alaga cidade inteira"]);
    expect(p.calls("ai_status")).toHaveLength(1);
    expect(p.calls("ai_quiet")).toEqual([]);
    expect(p.calls("news_summarize")).toEqual([]);
    await p.page.locator(".notice-card .btn.primary").click();
    await p.run(600);
    expect(await p.c((c) => [c.store.view, c.news.panel.shownKey(), c.news.panel.selected])).toEqual(["news", "m:", "m0"]);
    await p.run(600_000);
    expect(p.calls("news_feed").filter((c) => c.args.kind === "top")).toHaveLength(2);
    expect(p.errors).toEqual([]);
  });

  it("summarises a story from its excerpt when the page is short, reads it aloud, and searches a trend", async () => {
    const { p } = await ready();
    await p.page.locator(`${view} .news-row[data-id="a1"]`).click();
    await p.run(100);
    await p.page.locator(`${view} .news-summarize`).click();
    await p.run(300);
    expect(p.calls("news_page").map((c) => c.args.url)).toEqual(["https://www1.folha.uol.com.br/x"]);
    expect(p.calls("news_summarize").map((c) => c.args)).toEqual([{ title: TOP[0].title, source: "Folha", text: "Temporal derrubou árvores." }]);
    expect(await texts(p, ".news-summary")).toEqual([`SummaryResumo de ${TOP[0].title}Summary of the excerpt only: the site wouldn't let the whole story be read.`]);
    expect(await p.page.locator(`${view} .news-summarize`).count()).toBe(0);
    expect(await p.page.locator(`${view} .news-row[data-id="a1"].read`).count()).toBe(1);

    await p.page.locator(`${view} .news-listen`).click();
    await p.run(100);
    expect(await texts(p, ".news-listen")).toEqual(["Stop"]);
    expect(p.calls("speech_say").at(-1)?.args.text).toBe(`Resumo de ${TOP[0].title}`);
    await p.page.locator(`${view} .news-listen`).click();
    await p.run(100);
    expect(await texts(p, ".news-listen")).toEqual(["Listen"]);
    expect(p.calls("speech_stop").length).toBeGreaterThan(0);

    await p.page.locator(`${view} .news-chip`).nth(2).click();
    await p.run(100);
    expect(p.calls("news_feed").at(-1)?.args).toEqual({ kind: "search", value: "Trend 2" });
    expect(await texts(p, ".news-chip.on")).toEqual(["Trend 2"]);
    await p.page.locator(`${view} .news-close-search`).click();
    await p.run(100);
    expect(await texts(p, ".news-chip.on")).toEqual([]);
    expect(await texts(p, ".news-row-title")).toEqual(TOP.map((i) => i.title));
    expect(p.errors).toEqual([]);
  });
});
