// The news view: topic tabs, the trends strip, the story list and the story
// pane, and the topic manager. Every feed text goes in as text; pictures load
// only from https (or the icons' data addresses) without a referrer. Each
// part is rebuilt only when the inputs it shows have changed.
import type { IslandStore } from "../../engine";
import { button, el } from "../dom";
import { glyph } from "../rail/icons";
import { viewElement, type View } from "../views";
import { hiddenSites, type NewsModel } from "./model";
import { storyNote, type NotesPort } from "./note";
import {
  addTopic,
  FIXED_KEYS,
  hideSite,
  localDay,
  markRead,
  MORNING_KEY,
  moveTopic,
  newspaperDue,
  noteNewspaper,
  orderItems,
  relativeTime,
  removeTopic,
  renameTopic,
  visibleItems,
  type NewsItem,
} from "./rules";
import { locale, newsText as tx, timeTexts, topicNames } from "./texts";

export const TRENDS_SHOWN = 12;
export const OTHERS_SHOWN = 8;
const NEAR_PX = 60;

export interface PanelHost {
  model: NewsModel;
  store: IslandStore;
  doc: Document;
  now(): number;
  openUrl(url: string): void;
  saveSettings(): void;
  notes: NotesPort;
  speak(text: string, voiceName: string | null, onEnd: () => void): void;
  hush(): void;
  mascot: { free(): boolean; playNewspaper(): void; endNewspaper(): void };
}

type Part = "side" | "head" | "trends" | "list" | "story" | "manager";

const randomId = () => Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
const safePicture = (src: string) => /^https:\/\//i.test(src) || src.startsWith("data:image/");

export class NewsPanel implements View {
  readonly name = "news";
  readonly el: HTMLElement;
  topicKey = "top";
  searchKey: string | null = null;
  order: "top" | "recent" = "top";
  selected: string | null = null;
  mode: "news" | "topics" = "news";
  menuOpen = false;
  typing = false;
  editing = false;
  speaking: string | null = null;
  // How often each part was rebuilt (the page tests count them).
  readonly draws: Record<Part, number> = { side: 0, head: 0, trends: 0, list: 0, story: 0, manager: 0 };
  private readonly sigs = new Map<Part, string>();
  private readonly parts: Record<Part, HTMLElement>;
  private readonly body: HTMLElement;
  private readonly observer: IntersectionObserver | null;
  private readonly rowStory = new WeakMap<Element, NewsItem>();

  constructor(private readonly host: PanelHost) {
    const { doc } = host;
    this.el = viewElement(doc, "news");
    const root = el(doc, "div", "news");
    const head = el(doc, "div", "news-head");
    const trends = el(doc, "div", "news-trends");
    this.body = el(doc, "div", "news-body");
    const side = el(doc, "div", "news-side");
    const list = el(doc, "div", "news-list");
    const column = el(doc, "div", "news-column");
    column.append(side, list);
    const story = el(doc, "div", "news-story");
    const manager = el(doc, "div", "news-manager");
    this.body.append(column, story);
    root.append(head, trends, this.body, manager);
    this.el.append(root);
    this.parts = { side, head, trends, list, story, manager };
    for (const strip of [head, trends]) strip.addEventListener("wheel", (e) => this.sideways(e), { passive: false });
    doc.addEventListener("pointerdown", (e) => {
      if (this.menuOpen && !(e.target instanceof Node && head.querySelector(".news-menu-wrap")?.contains(e.target))) {
        this.menuOpen = false;
        this.redraw();
      }
    });
    const IO = (doc.defaultView as (Window & typeof globalThis) | null)?.IntersectionObserver;
    this.observer = IO
      ? new IO(
          (entries) => {
            for (const e of entries) {
              const s = e.isIntersecting ? this.rowStory.get(e.target) : undefined;
              if (s) this.host.model.want(s);
            }
          },
          { root: list, rootMargin: `${NEAR_PX}px 0px` },
        )
      : null;
  }

  private get model() {
    return this.host.model;
  }

  private hidden(): string[] {
    return hiddenSites(this.host.store.settings as Record<string, unknown>);
  }

  shownKey(): string {
    return this.searchKey ?? this.topicKey;
  }

  shownItems(): NewsItem[] {
    return orderItems(visibleItems(this.model.data.lists[this.shownKey()]?.items ?? [], this.hidden()), this.order);
  }

  shownIds(): string[] {
    return this.shownItems().map((i) => i.id);
  }

  current(): NewsItem | null {
    const items = this.shownItems();
    return items.find((i) => i.id === this.selected) ?? items[0] ?? null;
  }

  private morningToday(): boolean {
    const m = this.model.data.lists[MORNING_KEY];
    return !!m && localDay(m.at) === localDay(this.host.now());
  }

  enter(): void {
    if (this.shownKey() === MORNING_KEY && !this.morningToday()) this.topicKey = "top";
    const key = this.shownKey();
    void Promise.all([this.model.refresh(key), this.model.refreshTrends()]).then(() => this.readNewspaper());
    this.redraw();
  }

  show(key: string, id: string | null): void {
    if (key.startsWith("s:")) this.searchKey = key;
    else {
      this.topicKey = key;
      this.searchKey = null;
    }
    this.mode = "news";
    this.selected = id;
    const story = id ? this.shownItems().find((i) => i.id === id) : undefined;
    if (story) this.model.want(story);
    void this.model.refresh(this.shownKey());
    this.redraw();
  }

  openMorning(): void {
    this.searchKey = null;
    this.topicKey = MORNING_KEY;
    this.mode = "news";
    this.selected = this.model.data.lists[MORNING_KEY]?.items[0]?.id ?? null;
    this.redraw();
  }

  private readNewspaper(): void {
    const { store } = this.host;
    if (store.mode !== "expanded" || store.view !== "news") return;
    const ids = this.shownIds();
    if (!newspaperDue(this.model.data, ids, this.host.now()) || !this.host.mascot.free()) return;
    this.model.change((s) => noteNewspaper(s, ids, this.host.now()));
    this.host.mascot.playNewspaper();
  }

  private redraw(): void {
    this.sync();
  }

  sync(): void {
    const { data } = this.model;
    if (this.topicKey.startsWith("q:") && !data.topics.some((t) => `q:${t.id}` === this.topicKey)) this.topicKey = "top";
    const now = this.host.now();
    const key = this.shownKey();
    const list = data.lists[key];
    const state = this.model.stateOf(key);
    const items = this.shownItems();
    const quiet = this.typing || this.editing;
    const minute = Math.floor(now / 60_000);
    this.part("side", [key, state, list?.at ?? 0, this.order, minute], () => this.drawSide(state, list?.at ?? 0, now));
    const article = (i: NewsItem) => this.model.article(i.id);
    this.part("list", [key, state, list ? list.at : -1, this.selected, items.map((i) => [i.id, i.title, data.read.includes(i.id), article(i)?.image ?? ""]), minute], () =>
      this.drawList(items, state, !!list, now),
    );
    this.body.hidden = this.mode !== "news";
    this.parts.manager.hidden = this.mode !== "topics";
    if (quiet) return;
    this.part("head", [data.topics, this.topicKey, this.searchKey, this.morningToday(), this.menuOpen, this.typing, this.mode], () => this.drawHead());
    this.part("trends", [(data.trends?.items ?? []).slice(0, TRENDS_SHOWN).map((t) => [t.title, t.traffic]), this.searchKey], () => this.drawTrends());
    const cur = items.find((i) => i.id === this.selected) ?? null;
    const a = cur ? article(cur) : undefined;
    this.part(
      "story",
      [cur, a, cur ? this.model.reading(cur.id) : false, cur ? this.model.summarizing(cur.id) : false, cur ? this.model.summaryError(cur.id) : "", this.model.gemini, this.speaking, cur ? this.host.notes.has(this.model.linkOf(cur)) : false, state, minute],
      () => this.drawStory(cur, state, now),
    );
    if (this.mode === "topics") this.part("manager", [data.topics], () => this.drawManager());
  }

  private part(name: Part, inputs: unknown, draw: () => void): void {
    const sig = JSON.stringify(inputs);
    if (this.sigs.get(name) === sig) return;
    this.sigs.set(name, sig);
    this.draws[name]++;
    draw();
  }

  private sideways(e: WheelEvent): void {
    if (e.deltaY === 0 || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
    const strip = (e.currentTarget as HTMLElement).querySelector<HTMLElement>(".news-scroll");
    if (!strip) return;
    strip.scrollLeft += e.deltaY;
    e.preventDefault();
  }

  // ---- parts

  private drawSide(state: string, at: number, now: number): void {
    const { doc } = this.host;
    const side = this.parts.side;
    const loading = state === "loading";
    const refresh = button(doc, "news-btn news-refresh", loading ? tx.refreshing() : tx.refresh(), () => {
      void this.model.refresh(this.shownKey(), true);
      void this.model.refreshTrends(true);
    });
    refresh.disabled = loading;
    const order = el(doc, "div", "news-order");
    for (const [value, label] of [
      ["top", tx.orderTop()],
      ["recent", tx.orderRecent()],
    ] as const) {
      const b = button(doc, `news-order-btn${this.order === value ? " on" : ""}`, label, () => {
        this.order = value;
        this.redraw();
      });
      b.setAttribute("aria-pressed", String(this.order === value));
      order.append(b);
    }
    const time = relativeTime(at, now, timeTexts(), locale());
    let status: HTMLElement | null = null;
    if (state === "offline") status = el(doc, "div", "news-status warn", tx.offline(time));
    else if (state === "error") status = el(doc, "div", "news-status warn", tx.failed());
    else if (at > 0) status = el(doc, "div", "news-status", tx.updated(time));
    side.replaceChildren(refresh, order, ...(status ? [status] : []));
  }

  private drawHead(): void {
    const { doc } = this.host;
    const names = topicNames();
    const tabs = el(doc, "div", "news-tabs news-scroll");
    const tab = (key: string, label: string, extra = "") => {
      const b = button(doc, `news-tab${extra}${this.searchKey === null && this.topicKey === key && this.mode === "news" ? " on" : ""}`, label, () => {
        this.topicKey = key;
        this.searchKey = null;
        this.mode = "news";
        this.selected = null;
        void this.model.refresh(key);
        this.redraw();
      });
      b.dataset.key = key;
      return b;
    };
    if (this.morningToday()) {
      const morning = tab(MORNING_KEY, tx.morningChip(), " morning");
      morning.prepend(glyph(doc, "sun", 14));
      tabs.append(morning);
    }
    for (const key of FIXED_KEYS) tabs.append(tab(key, names[key]));
    for (const t of this.model.data.topics) tabs.append(tab(`q:${t.id}`, t.name));
    if (this.typing) {
      const input = el(doc, "input", "news-new-topic");
      input.placeholder = tx.topicName();
      input.spellcheck = false;
      let done = false;
      const finish = (add: boolean) => {
        if (done) return;
        done = true;
        this.typing = false;
        const name = input.value;
        if (add && name.trim()) this.addTopicNamed(name);
        else this.redraw();
      };
      input.addEventListener("keydown", (e) => {
        if (e.key === "Enter") finish(true);
        else if (e.key === "Escape") {
          e.stopPropagation();
          finish(false);
        }
      });
      input.addEventListener("blur", () => finish(true));
      tabs.append(input);
      queueMicrotask(() => input.focus());
    } else {
      const plus = button(doc, "news-tab news-plus", "+", () => {
        this.typing = true;
        // While typing, sync leaves the head alone: draw the field now.
        this.sigs.delete("head");
        this.draws.head++;
        this.drawHead();
      });
      plus.title = tx.newTopic();
      plus.setAttribute("aria-label", tx.newTopic());
      tabs.append(plus);
    }
    const wrap = el(doc, "div", "news-menu-wrap");
    const menuBtn = button(doc, "news-btn news-menu-btn", "⋯", () => {
      this.menuOpen = !this.menuOpen;
      this.redraw();
    });
    menuBtn.title = tx.menu();
    menuBtn.setAttribute("aria-label", tx.menu());
    wrap.append(menuBtn);
    if (this.menuOpen) {
      const menu = el(doc, "div", "news-menu");
      menu.append(
        button(doc, "news-menu-item", tx.manage(), () => {
          this.menuOpen = false;
          this.mode = "topics";
          this.redraw();
        }),
      );
      wrap.append(menu);
    }
    this.parts.head.replaceChildren(tabs, wrap);
  }

  private addTopicNamed(name: string): void {
    const clean = name.trim().replace(/\s+/g, " ");
    const existing = this.model.data.topics.find((t) => t.name.toLowerCase() === clean.toLowerCase());
    if (!existing) this.model.change((s) => addTopic(s, clean, randomId()));
    const topic = this.model.data.topics.find((t) => t.name.toLowerCase() === clean.toLowerCase());
    if (topic) {
      this.topicKey = `q:${topic.id}`;
      this.searchKey = null;
      this.mode = "news";
      this.selected = null;
      void this.model.refresh(this.topicKey);
    }
    this.redraw();
  }

  private drawTrends(): void {
    const { doc } = this.host;
    const strip = el(doc, "div", "news-chips news-scroll");
    const label = el(doc, "span", "news-trending");
    label.append(glyph(doc, "flame", 14), doc.createTextNode(tx.trending()));
    strip.append(label);
    for (const trend of (this.model.data.trends?.items ?? []).slice(0, TRENDS_SHOWN)) {
      const key = `s:${trend.title}`;
      const chip = button(doc, `news-chip${this.searchKey === key ? " on" : ""}`, trend.title, () => {
        if (this.searchKey === key) this.searchKey = null;
        else {
          this.searchKey = key;
          this.mode = "news";
          this.selected = null;
          void this.model.refresh(key);
        }
        this.redraw();
      });
      chip.title = trend.traffic ? `${trend.title} · ${trend.traffic}` : trend.title;
      strip.append(chip);
    }
    const parts: HTMLElement[] = [strip];
    if (this.searchKey) {
      const close = button(doc, "news-btn news-close-search", "✕", () => {
        this.searchKey = null;
        this.redraw();
      });
      close.title = tx.closeSearch();
      close.setAttribute("aria-label", tx.closeSearch());
      parts.push(close);
    }
    this.parts.trends.replaceChildren(...parts);
  }

  private picture(img: HTMLImageElement, story: NewsItem): void {
    img.loading = "lazy";
    img.referrerPolicy = "no-referrer";
    img.alt = "";
    const image = this.model.article(story.id)?.image ?? "";
    const useIcon = () =>
      this.model.icon(story, (src) => {
        if (src && safePicture(src)) {
          img.onerror = () => img.remove();
          img.src = src;
        } else img.remove();
      });
    if (image && safePicture(image)) {
      img.onerror = () => useIcon();
      img.src = image;
    } else useIcon();
  }

  private drawList(items: NewsItem[], state: string, loaded: boolean, now: number): void {
    const { doc } = this.host;
    const list = this.parts.list;
    this.observer?.disconnect();
    if (items.length === 0) {
      const text = state === "loading" || (!loaded && state === "idle") ? tx.loading() : state === "offline" ? tx.emptyOffline() : state === "error" ? tx.failed() : tx.empty();
      list.replaceChildren(el(doc, "div", "news-empty", text));
      return;
    }
    const rows = items.map((story) => {
      const read = this.model.data.read.includes(story.id);
      const row = button(doc, `news-row${story.id === this.selected ? " on" : ""}${read ? " read" : ""}`, "", () => this.choose(story));
      row.dataset.id = story.id;
      const thumb = el(doc, "img", "news-thumb");
      this.picture(thumb, story);
      const text = el(doc, "div", "news-row-text");
      const meta = el(doc, "div", "news-row-meta");
      meta.append(el(doc, "span", "news-source", story.source));
      const when = relativeTime(story.published, now, timeTexts(), locale());
      if (when) meta.append(el(doc, "span", "news-when", `· ${when}`));
      if (story.others.length) meta.append(el(doc, "span", "news-more", tx.more(story.others.length)));
      text.append(el(doc, "div", "news-row-title", story.title), meta);
      row.append(thumb, text);
      this.rowStory.set(row, story);
      return row;
    });
    list.replaceChildren(...rows);
    if (this.observer) for (const r of rows) this.observer.observe(r);
  }

  private choose(story: NewsItem): void {
    this.selected = story.id;
    this.model.want(story);
    this.host.mascot.endNewspaper();
    this.redraw();
  }

  private drawStory(story: NewsItem | null, state: string, now: number): void {
    const { doc } = this.host;
    const pane = this.parts.story;
    if (!story) {
      const sign = el(doc, "div", "news-pick-sign");
      sign.append(glyph(doc, "news", 36, 1.4));
      pane.replaceChildren(sign, el(doc, "div", "news-pick", tx.pick()));
      return;
    }
    const article = this.model.article(story.id);
    const out: HTMLElement[] = [];
    if (article?.image && safePicture(article.image)) {
      const img = el(doc, "img", "news-picture");
      img.loading = "lazy";
      img.referrerPolicy = "no-referrer";
      img.alt = "";
      img.onerror = () => img.remove();
      img.src = article.image;
      out.push(img);
    }
    out.push(el(doc, "h3", "news-title", story.title));
    const meta = el(doc, "div", "news-meta");
    const icon = el(doc, "img", "news-icon");
    icon.alt = "";
    icon.referrerPolicy = "no-referrer";
    this.model.icon(story, (src) => {
      if (src && safePicture(src)) icon.src = src;
      else icon.remove();
    });
    meta.append(icon, el(doc, "span", "news-source", story.source || story.site));
    const when = relativeTime(story.published, now, timeTexts(), locale());
    if (when) meta.append(el(doc, "span", "news-when", `· ${when}`));
    out.push(meta);
    const reading = this.model.reading(story.id) || (!article && state !== "offline");
    out.push(el(doc, "p", `news-excerpt${article?.excerpt ? "" : " muted"}`, article?.excerpt || (reading ? tx.readingPage() : tx.noExcerpt())));
    if (article?.summary) {
      const box = el(doc, "div", "news-summary");
      box.append(el(doc, "div", "news-summary-title", tx.summaryTitle()), el(doc, "p", "news-summary-text", article.summary));
      if (article.partial) box.append(el(doc, "div", "news-partial", tx.partial()));
      out.push(box);
    }
    const error = this.model.summaryError(story.id);
    if (error) out.push(el(doc, "div", "news-error", tx.summaryError(error)));
    const actions = el(doc, "div", "news-actions");
    const link = this.model.linkOf(story);
    actions.append(
      button(doc, "news-btn primary", tx.open(), () => {
        this.model.change((s) => markRead(s, story.id));
        this.host.openUrl(link);
      }),
    );
    if (this.model.gemini) {
      if (!article?.summary) {
        const busy = this.model.summarizing(story.id);
        const b = button(doc, "news-btn news-summarize", busy ? tx.summarizing() : tx.summarize(), () => void this.model.summarize(story));
        b.disabled = busy;
        actions.append(b);
      }
      const speakingThis = this.speaking === story.id;
      actions.append(button(doc, "news-btn news-listen", speakingThis ? tx.stop() : tx.listen(), () => this.listen(story)));
    }
    const saved = this.host.notes.has(link);
    const save = button(doc, `news-btn news-save${saved ? " saved" : ""}`, saved ? tx.saved() : tx.save(), () => this.saveNote(story));
    save.disabled = saved;
    actions.append(save);
    out.push(actions);
    const site = story.source || story.site;
    if (site) {
      out.push(
        button(doc, "news-hide", tx.hideSite(site), () => {
          const s = this.host.store.settings as Record<string, unknown>;
          s.newsHidden = hideSite(this.hidden(), story);
          this.host.saveSettings();
          this.selected = null;
          this.redraw();
        }),
      );
    }
    if (story.others.length) {
      const also = el(doc, "div", "news-also");
      also.append(el(doc, "div", "news-also-title", tx.alsoIn()));
      for (const o of story.others.slice(0, OTHERS_SHOWN)) {
        const b = button(doc, "news-other", "", () => this.host.openUrl(o.link));
        b.append(el(doc, "span", "news-other-source", o.source), el(doc, "span", "news-other-title", o.title));
        also.append(b);
      }
      out.push(also);
    }
    pane.replaceChildren(...out);
  }

  private listen(story: NewsItem): void {
    if (this.speaking === story.id) {
      this.speaking = null;
      this.host.hush();
      this.redraw();
      return;
    }
    const a = this.model.article(story.id);
    const text = a?.summary || [story.title, a?.excerpt].filter(Boolean).join(". ");
    const voice = this.host.store.settings.voiceName;
    this.speaking = story.id;
    this.host.hush();
    this.host.speak(text, typeof voice === "string" ? voice : null, () => {
      if (this.speaking === story.id) this.speaking = null;
      this.redraw();
    });
    this.redraw();
  }

  private saveNote(story: NewsItem): void {
    const link = this.model.linkOf(story);
    if (this.host.notes.has(link)) return;
    this.host.notes.add(storyNote(story, this.model.article(story.id), link, { tab: tx.notesTab(), summaryTitle: tx.summaryTitle() }, locale()));
    this.sigs.delete("story");
    this.redraw();
  }

  private drawManager(): void {
    const { doc } = this.host;
    const head = el(doc, "div", "news-manager-head");
    head.append(
      button(doc, "news-btn", `‹ ${tx.back()}`, () => {
        this.mode = "news";
        this.redraw();
      }),
      el(doc, "h3", "news-manager-title", tx.manage()),
    );
    const topics = this.model.data.topics;
    if (topics.length === 0) {
      this.parts.manager.replaceChildren(head, el(doc, "div", "news-empty", tx.manageEmpty()));
      return;
    }
    const rows = el(doc, "div", "news-topic-rows");
    for (const topic of topics) {
      const row = el(doc, "div", "news-topic-row");
      row.dataset.id = topic.id;
      const grip = el(doc, "span", "news-grip", "⠿");
      grip.addEventListener("pointerdown", (e) => this.drag(e, row, rows, topic.id));
      const name = el(doc, "input", "news-topic-name");
      name.value = topic.name;
      name.spellcheck = false;
      name.addEventListener("focus", () => (this.editing = true));
      name.addEventListener("keydown", (e) => {
        if (e.key === "Enter") name.blur();
      });
      name.addEventListener("change", () => {
        const next = name.value.trim();
        if (!next) name.value = topic.name;
        else this.model.change((s) => renameTopic(s, topic.id, next));
      });
      name.addEventListener("blur", () => {
        this.editing = false;
        this.redraw();
      });
      const remove = button(doc, "news-btn news-remove", tx.remove(), () => {
        this.model.change((s) => removeTopic(s, topic.id));
        if (this.topicKey === `q:${topic.id}`) this.topicKey = "top";
        this.redraw();
      });
      row.append(grip, name, remove);
      rows.append(row);
    }
    this.parts.manager.replaceChildren(head, rows);
  }

  private drag(e: PointerEvent, row: HTMLElement, rows: HTMLElement, id: string): void {
    e.preventDefault();
    const startY = e.clientY;
    row.classList.add("dragging");
    const move = (m: PointerEvent) => {
      row.style.transform = `translateY(${m.clientY - startY}px)`;
    };
    const up = (u: PointerEvent) => {
      this.host.doc.removeEventListener("pointermove", move);
      this.host.doc.removeEventListener("pointerup", up);
      row.classList.remove("dragging");
      row.style.transform = "";
      const others = [...rows.children].filter((r) => r !== row);
      const index = others.filter((r) => {
        const b = r.getBoundingClientRect();
        return b.top + b.height / 2 < u.clientY;
      }).length;
      this.model.change((s) => moveTopic(s, id, index));
    };
    this.host.doc.addEventListener("pointermove", move);
    this.host.doc.addEventListener("pointerup", up);
  }
}
