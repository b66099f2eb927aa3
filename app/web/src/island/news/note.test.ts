// @vitest-environment jsdom
// A story kept as a note: the feed's words and link go in as escaped text.
import { describe, expect, it } from "vitest";
import { escapeHtml, storyNote } from "./note";
import type { NewsItem } from "./rules";

const story = (extra: Partial<NewsItem> = {}): NewsItem => ({
  id: "a",
  title: `<img src=x onerror=alert(1)>`,
  source: `Blog "&" <b>`,
  site: "blog.test",
  link: `javascript:alert('x')"><script>alert(2)</script>`,
  published: new Date(2026, 11, 28, 10, 5).getTime(),
  others: [],
  ...extra,
});
const texts = { tab: "News", summaryTitle: "Summary" };

const elements = (html: string) => {
  const body = document.createElement("div");
  body.innerHTML = html;
  return { tags: [...body.querySelectorAll("*")].map((e) => `${e.tagName.toLowerCase()}${e.attributes.length ? "[attrs]" : ""}`), lines: [...body.children].map((e) => e.textContent) };
};

describe("a story as a note", () => {
  it("escapes the five characters", () => expect(escapeHtml(`a&<>"'`)).toBe("a&amp;&lt;&gt;&quot;&#39;"));

  it.each([
    [{ url: "", image: "", excerpt: "O <i>trecho</i>.", at: 0 }, ["div", "b", "div", "div", "br", "div"], ["", "O <i>trecho</i>."]],
    [{ url: "", image: "", excerpt: "x", at: 0, summary: "<script>x</script> resumo" }, ["div", "b", "div", "h3", "div"], ["Summary", "<script>x</script> resumo"]],
    [undefined, ["div", "b", "div"], []],
  ])("holds only its own elements, every feed text as text (%#)", (article, tags, rest) => {
    const s = story();
    const note = storyNote(s, article, s.link, texts, "en-US");
    const got = elements(note.html);
    expect(got.tags).toEqual(tags);
    expect(got.lines).toEqual([`Blog "&" <b> · Dec 28, 10:05 AM`, s.link, ...rest]);
    expect(note.title).toBe(s.title);
    expect(note.blocks[1]).toEqual({ k: "p", runs: [{ t: s.link }] });
  });

  it("leaves the date out for a story without one", () => {
    expect(storyNote(story({ published: 0, source: "g1" }), undefined, "https://g1/x", texts, "pt-BR").blocks[0]).toEqual({ k: "p", runs: [{ t: "g1", b: 1 }] });
  });
});
