import { describe, expect, it } from "vitest";
import {
  addTopic,
  decodeEntities,
  elements,
  emptyNewsStore,
  extractStoryText,
  feedRequestFor,
  hideSite,
  markRead,
  mergeSimilarStories,
  moveTopic,
  needsArticle,
  newsPhraseIntent,
  newspaperDue,
  normaliseNewsStore,
  withoutDropped,
  noteNewspaper,
  ordinalIn,
  orderItems,
  parseNewsFeed,
  pickMorningHeadlines,
  plainText,
  putArticle,
  putList,
  putSummary,
  readPageHead,
  relativeTime,
  removeTopic,
  renameTopic,
  siteOf,
  similarTitles,
  tagText,
  topicKeyForWords,
  headlinesSpeech,
  storySpeech,
  visibleItems,
  localDay,
  type NewsItem,
  type NewsStore,
} from "./rules";

const item = (id: string, title: string, extra: Partial<NewsItem> = {}): NewsItem => ({
  id,
  title,
  source: "",
  site: "",
  link: `https://x.test/${id}`,
  published: 0,
  others: [],
  ...extra,
});
const rss = (...items: string[]) => `<rss><channel>${items.map((i) => `<item>${i}</item>`).join("\n")}</channel></rss>`;

describe("text functions", () => {
  it.each([
    ["&eacute;", "é"],
    ["&#233;", "é"],
    ["&#xE9;&#XE9;", "éé"],
    ["&Ccedil;&atilde;&Uuml;", "ÇãÜ"],
    ["&#0;", "&#0;"],
    ["&#1114112;", "&#1114112;"],
    ["&zzz; &euro;", "&zzz; &euro;"],
    ["a&nbsp;b", "a b"],
    ["&AMP;&quot;&hellip;&laquo;&ordm;", '&"…«º'],
    ["&amp;eacute;", "&eacute;"],
  ])("decodeEntities(%s)", (given, want) => expect(decodeEntities(given)).toBe(want));

  it.each([
    ["<p>Tom &amp;amp; <b>Jerry</b></p>\n ", "Tom & Jerry"],
    ["a&nbsp;&nbsp;\u00a0b", "a b"],
    ["&lt;img src=x onerror=alert(1)&gt;", ""],
    ["1 < 2", "1 < 2"],
  ])("plainText(%j)", (given, want) => expect(plainText(given)).toBe(want));

  it("tagText takes the first element, any case, and one CDATA section", () => {
    expect(tagText("<a><Title x='1'> <![CDATA[<b>x</b>]]> </TITLE><title>2</title>", "title")).toBe("<b>x</b>");
    expect(tagText("<title><![CDATA[a]]><![CDATA[b]]></title>", "title")).toBe("<![CDATA[a]]><![CDATA[b]]>");
    expect(tagText("<titles>no</titles>", "title")).toBe("");
  });

  it.each([
    [" HTTPS://www.Folha.UOL.com.br:443/x", "folha.uol.com.br"],
    ["http://www.www.a.com?q", "www.a.com"],
    ["https://g1.globo.com#top", "g1.globo.com"],
    ["ftp://a.com", ""],
    ["javascript:alert(1)", ""],
  ])("siteOf(%s)", (given, want) => expect(siteOf(given)).toBe(want));
});

describe("parseNewsFeed", () => {
  it("cuts the source from the end of a title only", () => {
    const feed = rss(
      `<title>Alta - Folha - Folha</title><link>https://a/1</link><source url="https://www.folha.com">Folha</source>`,
      `<title>Folha - Folha diz</title><link>https://a/2</link><source url="https://folha.com">Folha</source>`,
    );
    expect(parseNewsFeed(feed).map((i) => i.title)).toEqual(["Alta - Folha", "Folha - Folha diz"]);
  });
  it("takes the link as id without a guid and drops items without a link or title", () => {
    const items = parseNewsFeed(rss(`<title>A</title><link> https://a/1?x=1&amp;y=2 </link>`, `<title>B</title><guid>g</guid>`, `<link>https://a/3</link>`));
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ id: "https://a/1?x=1&y=2", link: "https://a/1?x=1&y=2", published: 0, source: "", site: "" });
  });
  it("lists other publishers, skipping the item itself", () => {
    const desc = `&lt;a href="https://a/1"&gt;A&lt;/a&gt;&amp;nbsp;&lt;font&gt;S&lt;/font&gt;&lt;a href="https://b/2"&gt;Same&lt;/a&gt; &lt;FONT color=x&gt;S&lt;/FONT&gt;&lt;a href="https://c/3"&gt;C&lt;/a&gt;&lt;font&gt;T&lt;/font&gt;&lt;a href=""&gt;E&lt;/a&gt;&lt;font&gt;U&lt;/font&gt;`;
    const [i] = parseNewsFeed(rss(`<title>Same</title><link>https://a/1</link><description>${desc}</description><source url="https://s.com">S</source>`));
    expect(i.others).toEqual([{ title: "C", source: "T", link: "https://c/3" }]);
  });
});

describe("similar titles and merging", () => {
  it.each([
    ["Lula veta o PL da IA", "Lula veta o PL da IA", false], // two long words only
    ["Chuva forte alaga ruas de São Paulo", "Chuva forte alaga avenidas", true],
    ["Chuva forte alaga ruas para sobre como mais", "chuva FORTE alaga pela", true],
    ["Governo anuncia pacote econômico hoje", "Governo pacote fiscal sobre meta", false],
  ])("similarTitles(%s, %s)", (a, b, want) => expect(similarTitles(a, b)).toBe(want));

  it("merges three of four long words, the source listed once", () => {
    const a = item("1", "Chuva forte alaga cidade", { source: "Folha" });
    const b = item("2", "Chuva forte alaga bairros", { source: "g1", others: [{ title: "x", source: "g1", link: "l" }, { title: "y", source: "Folha", link: "m" }, { title: "z", source: "UOL", link: "n" }] });
    const merged = mergeSimilarStories([a, b, item("1", "duplicate id")]);
    expect(merged).toHaveLength(1);
    expect(merged[0].others.map((o) => o.source)).toEqual(["g1", "UOL"]);
    expect(a.others).toEqual([]);
  });
  it("keeps at most 30, and a later story still joins one of them", () => {
    const many = Array.from({ length: 40 }, (_, n) => item(String(n), `t${n}`));
    const merged = mergeSimilarStories([item("c", "Chuva forte alaga cidade", { source: "Folha" }), ...many, item("late", "Chuva forte alaga bairros", { source: "UOL" })]);
    expect(merged).toHaveLength(30);
    expect(merged[0].others).toEqual([{ title: "Chuva forte alaga bairros", source: "UOL", link: "https://x.test/late" }]);
  });
});

describe("readPageHead", () => {
  const head = (image: string, description = "d") => `<meta property="og:image" content="${image}"><meta name=description content='${description}'>`;
  it.each([
    ["/img/a.jpg", "https://site.com/news/x", "https://site.com/img/a.jpg"],
    ["img/a.jpg", "https://site.com/news/x", "https://site.com/news/img/a.jpg"],
    ["http://cdn.site.com/a.jpg", "https://site.com/", "https://cdn.site.com/a.jpg"],
    ["HTTP://cdn.site.com/a.jpg", "https://site.com/", "https://cdn.site.com/a.jpg"],
    ["data:image/png;base64,AAAA", "https://site.com/", ""],
    ["javascript:alert(1)", "https://site.com/", ""],
    ["/a.jpg", "not an address", ""],
  ])("image %s on %s", (image, page, want) => expect(readPageHead(head(image), page).image).toBe(want));

  it("cuts an excerpt over 420 characters at a word", () => {
    const exact = `${"palavra ".repeat(52)}abcd`; // 420
    expect(exact.length).toBe(420);
    expect(readPageHead(head("", exact), "https://a/").excerpt).toBe(exact);
    const over = `${exact}e`;
    const cut = readPageHead(head("", over), "https://a/").excerpt;
    expect(cut).toBe(`${"palavra ".repeat(51)}palavra…`);
    expect(cut.length).toBeLessThanOrEqual(418);
  });
  it("takes the first tag of a key and the first key with a value", () => {
    const h = `<META PROPERTY="og:description" CONTENT=""><meta property="og:description" content="second"><meta name="twitter:description" content="  a \n  b "><meta itemprop=image content="https://i/x.png">`;
    expect(readPageHead(h, "https://a/")).toEqual({ image: "https://i/x.png", excerpt: "a b" });
  });
});

describe("extractStoryText", () => {
  const sentence = (n: number, c = "x") => `${c.repeat(n - 1)}.`;
  const page = (structured: number, paragraphs: number[]) =>
    `<script type="application/ld+json">{"articleBody": ${JSON.stringify(sentence(structured))}}</script>${paragraphs.map((n, i) => `<p>${sentence(n, "abc"[i])}</p>`).join("")}`;
  it.each([
    [399, [150, 150], 399],
    [399, [250, 250], 501],
    [400, [300, 300], 400],
  ])("structured %i against paragraphs %j", (s, p, want) => expect(extractStoryText(page(s, p)).length).toBe(want));
  it("drops page furniture, short, unfinished and repeated paragraphs", () => {
    const p = (t: string) => `<p>${t}</p>`;
    const long = "Um parágrafo da notícia que tem mais de sessenta caracteres e termina.";
    const html = [p(long), `<nav>${p(`${long} nav`)}</nav>`, `<!-- ${p(`${long} c`)} -->`, p("Curto."), p(`${long} sem ponto`), p(long), p(`“${long}”`)].join("");
    expect(extractStoryText(html)).toBe(`${long}\n“${long}”`);
  });
  // The walks read pages as the lazy patterns do, on any mix of open,
  // closed, nested, crossed and never-closed tags in either case.
  it("reads elements and drops furniture as the plain patterns would", () => {
    const tokens = ["<p>", "</p>", "<P class=x>", "</p >", "<pre>", "<nav>", "</NAV>", "<script>", "</Script>", "<svg x='<p>'>", "<nav a='<script>'>", "</svg>", "<figcaption>", "</figcaption>", "<figure>", "</figure>", "<form-x>", "</form>", "<!--", "-->", "<!-->", "texto. ", "<"];
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    const dropped = new RegExp(`<(script|style|noscript|svg|nav|header|footer|aside|form|figure|figcaption)\\b[^>]*>[\\s\\S]*?</\\1\\s*>`, "gi");
    for (let k = 0; k < 3000; k++) {
      const html = Array.from({ length: next() % 24 }, () => tokens[next() % tokens.length]).join("");
      expect(elements(html, "p"), html).toEqual([...html.matchAll(/<p(?:\s[^>]*)?>([\s\S]*?)<\/p\s*>/gi)].map((m) => m[1]));
      expect(withoutDropped(html), html).toBe(html.replace(/<!--[\s\S]*?-->/g, "").replace(dropped, ""));
    }
  });
  it("joins tags out of the body and keeps its line breaks", () => {
    const body = `${"a ".repeat(200)}<b>b</b>\n \n  c&amp;d`;
    expect(extractStoryText(`"articleBody" : ${JSON.stringify(body)}`)).toBe(`${"a ".repeat(200).trim()} b\nc&d`);
  });
});

describe("the store", () => {
  it.each([
    [null],
    [[1, 2]],
    ["text"],
    [{ topics: "x", lists: [], articles: 3, read: {} }],
  ])("normaliseNewsStore(%j) is empty", (v) => expect(normaliseNewsStore(v)).toEqual(emptyNewsStore()));
  it("keeps the usable parts of a damaged store", () => {
    const s = normaliseNewsStore({
      topics: [{ id: "a", name: "  Grêmio " }, { id: "b", name: "  " }, { id: 3, name: "x" }, "z"],
      lists: { top: { at: 5, items: [1] }, bad: { at: "5", items: [] }, worse: null },
      trends: { at: 1, items: {} },
      articles: { x: { url: "", at: 1, summary: "s" }, y: { url: 1, at: 1 } },
      read: ["a", 1, ...Array.from({ length: 600 }, (_, n) => `r${n}`)],
      morningDay: "2026-12-28",
      paperDay: 4,
      paperSeen: Array.from({ length: 70 }, (_, n) => `p${n}`),
    });
    expect(s.topics).toEqual([{ id: "a", name: "Grêmio" }]);
    expect(Object.keys(s.lists)).toEqual(["top"]);
    expect(s.trends).toBeUndefined();
    expect(Object.keys(s.articles)).toEqual(["x"]);
    expect(s.read).toHaveLength(500);
    expect(s.read[499]).toBe("r599");
    expect(s.morningDay).toBe("2026-12-28");
    expect(s.paperDay).toBeUndefined();
    expect(s.paperSeen?.[59]).toBe("p59");
    expect(s.paperSeen).toHaveLength(60);
  });

  const withTopic: NewsStore = { ...emptyNewsStore(), topics: [{ id: "t1", name: "Grêmio" }] };
  it.each([
    ["top", { kind: "top", value: "" }],
    ["SPORTS", { kind: "topic", value: "SPORTS" }],
    ["s:Lula", { kind: "search", value: "Lula" }],
    ["s:", null],
    ["q:t1", { kind: "search", value: "Grêmio" }],
    ["q:gone", null],
    ["m:", null],
    ["sports", null],
  ])("feedRequestFor(%s)", (key, want) => expect(feedRequestFor(withTopic, key)).toEqual(want));

  it("putList drops the oldest sixth search list and lists of gone topics only", () => {
    let s: NewsStore = { ...withTopic, lists: { top: { at: 0, items: [] }, SPORTS: { at: 0, items: [] }, "q:t1": { at: 0, items: [] }, "q:old": { at: 9, items: [] } } };
    for (const [n, at] of [3, 1, 4, 5, 9].entries()) s = putList(s, `s:${n}`, [], at);
    expect(Object.keys(s.lists).sort()).toEqual(["SPORTS", "q:t1", "s:0", "s:1", "s:2", "s:3", "s:4", "top"]);
    s = putList(s, "s:new", [], 7);
    expect(Object.keys(s.lists).sort()).toEqual(["SPORTS", "q:t1", "s:0", "s:2", "s:3", "s:4", "s:new", "top"]);
  });

  it("articles: 600 kept, failed ones asked again after an hour, summaries", () => {
    let s = emptyNewsStore();
    for (let n = 0; n < 601; n++) s = putArticle(s, `a${n}`, { url: "", image: "", excerpt: "", at: 1000 - n });
    expect(Object.keys(s.articles)).toHaveLength(600);
    expect(s.articles.a600).toBeUndefined();
    s = putArticle(s, "f", { url: "", image: "", excerpt: "", at: 5000, failed: 1 });
    expect([needsArticle(s, "none", 0), needsArticle(s, "a1", 1e12), needsArticle(s, "f", 3_605_000), needsArticle(s, "f", 3_605_001)]).toEqual([true, false, false, true]);
    s = putSummary(s, "new", "resumo", true, 1e7);
    expect(s.articles.new).toEqual({ url: "", image: "", excerpt: "", at: 1e7, summary: "resumo", partial: 1 });
    expect(putSummary(s, "new", "outro", false, 2e7).articles.new).toEqual({ url: "", image: "", excerpt: "", at: 1e7, summary: "outro" });
  });

  it("read ids: once each, the last 500", () => {
    let s = emptyNewsStore();
    for (let n = 0; n < 502; n++) s = markRead(s, `r${n}`);
    expect(markRead(s, "r501")).toBe(s);
    expect(s.read[0]).toBe("r2");
  });

  it("topics: add, duplicate names, rename, remove, move", () => {
    let s = addTopic(emptyNewsStore(), "  Grêmio   Porto  Alegre ", "a");
    expect(s.topics).toEqual([{ id: "a", name: "Grêmio Porto Alegre" }]);
    expect(addTopic(s, "GRÊMIO porto alegre", "b")).toBe(s);
    expect(addTopic(s, "   ", "b")).toBe(s);
    s = addTopic(addTopic(s, "Lula", "b"), "IA", "c");
    s = putList(s, "q:a", [item("1", "x")], 1);
    expect(renameTopic(s, "a", "lula")).toBe(s);
    const renamed = renameTopic(s, "a", " Inter ");
    expect(renamed.topics[0].name).toBe("Inter");
    expect(renamed.lists["q:a"]).toBeUndefined();
    expect(renameTopic(s, "a", "GRÊMIO PORTO ALEGRE").topics[0].name).toBe("GRÊMIO PORTO ALEGRE");
    expect(removeTopic(s, "a")).toMatchObject({ topics: [{ id: "b" }, { id: "c" }], lists: {} });
    expect(moveTopic(s, "a", 9).topics.map((t) => t.id)).toEqual(["b", "c", "a"]);
    expect(moveTopic(s, "c", -3).topics.map((t) => t.id)).toEqual(["c", "a", "b"]);
    expect(moveTopic(s, "a", 1).topics.map((t) => t.id)).toEqual(["b", "a", "c"]);
  });

  it("hidden sites: by site or by the lower-case source", () => {
    const items = [item("1", "a", { site: "folha.com", source: "Folha" }), item("2", "b", { source: "Rádio X" }), item("3", "c", { site: "g1.com" })];
    expect(hideSite([], { site: "", source: " Rádio X " })).toEqual(["rádio x"]);
    expect(hideSite(["folha.com"], { site: "folha.com", source: "F" })).toEqual(["folha.com"]);
    expect(visibleItems(items, ["FOLHA.COM", "rádio x"]).map((i) => i.id)).toEqual(["3"]);
  });

  it("orders by date, newest first and stable", () => {
    const items = [item("a", "a", { published: 1 }), item("b", "b", { published: 3 }), item("c", "c", { published: 1 })];
    expect(orderItems(items, "recent").map((i) => i.id)).toEqual(["b", "a", "c"]);
    expect(orderItems(items, "top").map((i) => i.id)).toEqual(["a", "b", "c"]);
  });

  describe("morning picks", () => {
    const top = [
      item("t1", "Chuva forte alaga cidade hoje"),
      item("t2", "Chuva forte alaga cidade inteira"),
      item("t3", "Selic"),
      item("t4", "Dólar"),
      item("t5", "Copa", { site: "hidden.com" }),
      item("t6", "Vacina"),
      item("t7", "Eclipse"),
    ];
    const base: NewsStore = { ...emptyNewsStore(), lists: { top: { at: 0, items: top } } };
    it("no topics: five distinct visible top stories", () => {
      expect(pickMorningHeadlines(base, ["hidden.com"]).map((i) => i.id)).toEqual(["t1", "t3", "t4", "t6", "t7"]);
    });
    it("four topics: three top stories and the first new story of the first two topics", () => {
      const topics = ["a", "b", "c", "d"].map((id) => ({ id, name: id }));
      const lists = { ...base.lists, "q:a": { at: 0, items: [item("t1", "same id"), item("a1", "A")] }, "q:b": { at: 0, items: [item("b1", "B")] }, "q:c": { at: 0, items: [item("c1", "C")] }, "q:d": { at: 0, items: [item("d1", "D")] } };
      expect(pickMorningHeadlines({ ...base, topics, lists }, []).map((i) => i.id)).toEqual(["t1", "t3", "t4", "a1", "b1"]);
    });
  });

  it("the newspaper: due once a day and for new stories", () => {
    const now = new Date(2026, 11, 28, 9).getTime();
    const s = noteNewspaper(emptyNewsStore(), ["a", "b"], now);
    expect(s.paperDay).toBe("2026-12-28");
    expect([newspaperDue(s, [], now), newspaperDue(s, ["a"], now), newspaperDue(s, ["a", "c"], now), newspaperDue(s, ["a"], now + 86_400_000)]).toEqual([false, false, true, true]);
    expect(noteNewspaper(s, ["c", "a"], now).paperSeen).toEqual(["c", "a", "b"]);
    expect(noteNewspaper(s, ["c"], now + 86_400_000).paperSeen).toEqual(["c"]);
    expect(localDay(new Date(2026, 0, 5, 0, 0).getTime())).toBe("2026-01-05");
  });

  it.each([
    [0, ""],
    [59_999, "now"],
    [60_000, "1m"],
    [59 * 60_000, "59m"],
    [60 * 60_000, "1h"],
    [23 * 3_600_000 + 3_599_999, "23h"],
    [24 * 3_600_000, "yesterday"],
    [48 * 3_600_000, "date"],
  ])("relativeTime %i ms ago", (ago, want) => {
    const now = new Date(2026, 11, 28, 12).getTime();
    const texts = { now: "now", minutes: (n: number) => `${n}m`, hours: (n: number) => `${n}h`, yesterday: "yesterday" };
    const got = relativeTime(ago === 0 ? 0 : now - ago, now, texts, "pt-BR");
    expect(got).toBe(want === "date" ? "26 de dez." : want);
  });
});

describe("voice", () => {
  const names = { top: "Em alta", NATION: "Brasil", WORLD: "Mundo", BUSINESS: "Economia", TECHNOLOGY: "Tecnologia", SPORTS: "Esportes", ENTERTAINMENT: "Entretenimento", HEALTH: "Saúde", SCIENCE: "Ciência" };
  const store: NewsStore = { ...emptyNewsStore(), topics: [{ id: "g", name: "Grêmio" }, { id: "i", name: "Inteligência Artificial" }] };
  it.each([
    ["de hoje?", "top"],
    ["do Brasil hoje", "top"],
    ["sobre a política", "NATION"],
    ["de Saúde!", "HEALTH"],
    ["do futebol", "SPORTS"],
    ["das finanças", "BUSINESS"],
    ["do grêmio", "q:g"],
    ["inteligência", "q:i"],
    ["sobre o Lula.", "s:Lula"],
    ["da Copa do Mundo", "s:Copa do Mundo"],
    ["de", null],
    ["", null],
  ])("topicKeyForWords(%s)", (words, want) => expect(topicKeyForWords(store, words, names)).toBe(want));

  it("headlines and a story as speech", () => {
    const items = [item("1", "Chuva", { source: "g1" }), item("2", "Selic"), item("3", "Dólar")];
    expect(headlinesSpeech(items, 2, "As notícias:")).toBe("As notícias: Chuva (g1). Selic.");
    expect(headlinesSpeech([], 3, "x")).toBe("");
    expect(storySpeech(items[0], "Alaga ruas.")).toBe("Chuva (g1). Alaga ruas.");
    expect(storySpeech(items[1], "")).toBe("Selic.");
  });

  it.each([
    ["lê a segunda notícia", 2],
    ["a quinta e a primeira", 1],
    ["a notícia 12", 12],
    ["número 0", null],
    ["a 123", null],
    ["essa", null],
  ])("ordinalIn(%s)", (words, want) => expect(ordinalIn(words)).toBe(want));

  it.each([
    ["Tovel, acompanha as notícias do Grêmio", { id: "news.follow", slots: { topico: "Grêmio" } }],
    ["para de acompanhar o Grêmio?", { id: "news.unfollow", slots: { topico: "o Grêmio" } }],
    ["quais as notícias de hoje?", null],
    ["me mostra as últimas notícias sobre a Copa", { id: "news.topic", slots: { topico: "a Copa" } }],
  ])("newsPhraseIntent(%s)", (s, want) => expect(newsPhraseIntent(s)).toEqual(want));
});
