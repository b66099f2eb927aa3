// A story saved as a note. The feed's texts and link are outside input and
// the notes page renders the HTML: every inserted text is escaped and the
// link goes in as text, never as an address.
import type { Block } from "../notes/model";
import type { NewsArticle, NewsItem } from "./rules";

export interface StoryNote {
  tab: string;
  title: string;
  html: string;
  blocks: Block[];
}

// Where saved stories go: the island's notes.
export interface NotesPort {
  // Whether a note not in the trash holds this link.
  has(link: string): boolean;
  add(note: StoryNote): void;
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

export function noteMeta(story: NewsItem, locale: string): string {
  const parts = [story.source];
  if (story.published > 0)
    parts.push(new Date(story.published).toLocaleString(locale, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }));
  return parts.filter(Boolean).join(" · ");
}

export function storyNote(
  story: NewsItem,
  article: NewsArticle | undefined,
  link: string,
  texts: { tab: string; summaryTitle: string },
  locale: string,
): StoryNote {
  const meta = noteMeta(story, locale);
  const html = [`<div><b>${escapeHtml(meta)}</b></div>`, `<div>${escapeHtml(link)}</div>`];
  const blocks: Block[] = [
    { k: "p", runs: [{ t: meta, b: 1 }] },
    { k: "p", runs: [{ t: link }] },
  ];
  if (article?.summary) {
    html.push(`<h3>${escapeHtml(texts.summaryTitle)}</h3>`, `<div>${escapeHtml(article.summary)}</div>`);
    blocks.push({ k: "h3", runs: [{ t: texts.summaryTitle }] }, { k: "p", runs: [{ t: article.summary }] });
  } else if (article?.excerpt) {
    html.push("<div><br></div>", `<div>${escapeHtml(article.excerpt)}</div>`);
    blocks.push({ k: "p", runs: [] }, { k: "p", runs: [{ t: article.excerpt }] });
  }
  return { tab: texts.tab, title: story.title, html: html.join(""), blocks };
}
