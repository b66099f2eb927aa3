// The settings page's frame: the side bar (mascot, greeting, version, search,
// the pages by section, the licences link), the top bar (title, head widget,
// lead, maximize and back) and the open page. Pages are built by their own
// modules from the widgets; the frame switches, searches and animates them.
import { translate as t } from "../engine/i18n";
import { icon } from "./icons";
import { normalise, SearchIndex, displayVersion, type IndexEntry } from "./search";
import { el, notice } from "./widgets";

export interface PageContext {
  // Whether this build only feeds the search index.
  readonly offscreen: boolean;
  // Runs when the page is replaced or its build thrown away.
  cleanup(fn: () => void): void;
}

export interface PageEntry<C extends PageContext = PageContext> {
  id: string;
  name: string;
  lead?: string;
  icon: string;
  build(ctx: C): Promise<Node[]> | Node[];
  head?(ctx: C): Promise<Node | null> | Node | null;
}

export interface Section {
  id: string;
  title: string;
  pages: readonly string[];
}

export interface ShellHost<C extends PageContext> {
  // A context for one build; `cleanups` collects what the build leaves behind.
  context(page: string, offscreen: boolean, cleanups: (() => void)[]): C;
  version(): string;
  greeting(): string;
  toggleMaximize(): void;
  reducedMotion(): boolean;
  // The frame's layout moved: the glass shapes follow.
  layoutChanged?(): void;
}

export const ENTRANCE_MS = 260;
export const ENTRANCE_REDUCED_MS = 120;
export const LEAVE_MS = 160;
export const LEAVE_REDUCED_MS = 90;
export const FOUND_MS = 1800;
const EASE_OUT = "cubic-bezier(0.22, 1, 0.36, 1)";

const MIT = `Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.`;
const COPYRIGHT = "Copyright (c) 2025 the Tovel authors";

const IGNORED_FOR_MAXIMIZE = "button, input, select, textarea, a, canvas";

function visible(e: Element): boolean {
  const r = e.getBoundingClientRect();
  const view = e.ownerDocument.defaultView!;
  return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < view.innerHeight && r.left < view.innerWidth;
}

export class SettingsShell<C extends PageContext = PageContext> {
  readonly side: HTMLElement;
  readonly main: HTMLElement;
  readonly pageEl: HTMLElement;
  readonly scroll: HTMLElement;
  private readonly nav: HTMLElement;
  private readonly results: HTMLElement;
  private readonly searchBox: HTMLInputElement;
  private readonly greetingBtn: HTMLButtonElement;
  private readonly versionEl: HTMLElement;
  private readonly titleEl: HTMLElement;
  private readonly headEl: HTMLElement;
  private readonly leadEl: HTMLElement;
  private readonly heading: HTMLElement;
  private readonly windowButtons: HTMLElement;
  private readonly footText: HTMLElement;
  private readonly footLink: HTMLButtonElement;
  private readonly loadNotice: HTMLElement;
  private readonly saveNotice: HTMLElement;
  private saveFailure: string | null = null;
  private readonly maxBtn: HTMLButtonElement;
  private readonly backBtn: HTMLButtonElement;
  readonly canvas: HTMLCanvasElement;
  private open = "";
  private builds = 0;
  private special = false;
  private index: SearchIndex | null = null;
  private indexing: Promise<SearchIndex> | null = null;
  private cleanups: (() => void)[] = [];
  private foundTimer = 0;
  onBack: (() => void) | null = null;

  constructor(
    readonly frame: HTMLElement,
    readonly pages: readonly PageEntry<C>[],
    readonly sections: readonly Section[],
    private readonly host: ShellHost<C>,
  ) {
    const doc = frame.ownerDocument;
    this.canvas = el("canvas", "mascot");
    this.greetingBtn = el("button", "greeting");
    this.greetingBtn.type = "button";
    this.greetingBtn.addEventListener("click", () => void this.show("profile"));
    this.versionEl = el("span", "version");
    const brand = el("div", "brand", this.canvas, el("div", "brand-text", this.greetingBtn, this.versionEl));
    this.searchBox = el("input", "search-box");
    this.searchBox.type = "search";
    this.searchBox.autocomplete = "off";
    this.searchBox.spellcheck = false;
    const search = el("div", "search", icon("search", 15), this.searchBox);
    this.nav = el("nav", "nav");
    this.results = el("div", "results");
    this.results.hidden = true;
    this.footText = el("span", "foot-text");
    this.footLink = el("button", "foot-link");
    this.footLink.type = "button";
    this.footLink.addEventListener("click", () => this.showLicences());
    const foot = el("div", "foot", this.footText, this.footLink);
    this.side = el("aside", "side", brand, search, this.nav, this.results, foot);

    this.titleEl = el("h1", "title");
    this.headEl = el("span", "head-widget");
    this.leadEl = el("p", "lead");
    this.heading = el("div", "heading", el("div", "title-line", this.titleEl, this.headEl), this.leadEl);
    this.maxBtn = el("button", "win-btn maximize", icon("maximize", 14));
    this.maxBtn.type = "button";
    this.maxBtn.addEventListener("click", () => host.toggleMaximize());
    this.backBtn = el("button", "win-btn back", icon("back", 14));
    this.backBtn.type = "button";
    this.backBtn.addEventListener("click", () => this.onBack?.());
    this.windowButtons = el("div", "window-buttons", this.maxBtn, this.backBtn);
    const top = el("header", "top-bar", this.heading, this.windowButtons);
    this.loadNotice = el("div", "load-notice");
    this.loadNotice.hidden = true;
    this.pageEl = el("div", "page");
    this.saveNotice = el("div", "save-notice");
    this.saveNotice.hidden = true;
    this.scroll = el("div", "scroll", this.loadNotice, this.saveNotice, this.pageEl);
    this.main = el("main", "main", top, this.scroll);
    frame.replaceChildren(this.side, this.main);

    for (const area of [brand, top]) {
      area.addEventListener("dblclick", (e) => {
        if (e.button !== 0 || (e.target as Element).closest(IGNORED_FOR_MAXIMIZE)) return;
        host.toggleMaximize();
      });
    }
    this.searchBox.addEventListener("input", () => void this.search(this.searchBox.value));
    this.searchBox.addEventListener("keydown", (e) => {
      if (e.key === "Escape") {
        e.preventDefault();
        this.clearSearch();
      } else if (e.key === "Enter") {
        e.preventDefault();
        this.results.querySelector<HTMLButtonElement>(".search-hit")?.click();
      }
    });
    doc.addEventListener("keydown", (e) => this.keys(e));
    this.scroll.addEventListener("scroll", () => host.layoutChanged?.(), { passive: true });
    this.buildNav();
    this.label();
  }

  current(): string {
    return this.open;
  }

  private entry(id: string): PageEntry<C> | undefined {
    return this.pages.find((p) => p.id === id);
  }

  private buildNav(): void {
    const item = (id: string) => {
      const p = this.entry(id);
      if (!p) return null;
      const b = el("button", "nav-item", icon(p.icon, 17), el("span", "nav-name"));
      b.type = "button";
      b.dataset.page = id;
      b.addEventListener("click", () => void this.show(id));
      return b;
    };
    const parts: (Node | null)[] = [item(this.pages[0].id)];
    for (const s of this.sections) {
      const title = el("h4", "nav-section");
      title.dataset.section = s.id;
      parts.push(title, ...s.pages.map(item));
    }
    this.nav.replaceChildren(...parts.filter((p): p is HTMLElement => p !== null));
  }

  // Every text of the frame in the current language.
  label(): void {
    for (const b of this.nav.querySelectorAll<HTMLElement>(".nav-item")) {
      b.querySelector(".nav-name")!.textContent = t(this.entry(b.dataset.page!)!.name);
    }
    for (const h of this.nav.querySelectorAll<HTMLElement>(".nav-section")) {
      h.textContent = t(this.sections.find((s) => s.id === h.dataset.section)!.title);
    }
    this.greetingBtn.textContent = this.host.greeting();
    this.versionEl.textContent = `v${displayVersion(this.host.version())}`;
    this.searchBox.placeholder = t("Search settings");
    this.footLink.textContent = t("Licences");
    this.maxBtn.setAttribute("aria-label", t("Maximize"));
    this.maxBtn.title = t("Maximize");
    this.backBtn.setAttribute("aria-label", t("Back to the island"));
    this.backBtn.title = t("Back to the island");
    this.loadNotice.replaceChildren(notice(t("Your settings couldn't be loaded yet, so nothing can be changed. Trying again…"), "warn"));
    this.showSaveFailure();
  }

  // A save that did not go through, with its reason, until one goes through.
  setSaveFailure(reason: string | null): void {
    this.saveFailure = reason;
    this.showSaveFailure();
  }

  private showSaveFailure(): void {
    const reason = this.saveFailure;
    this.saveNotice.hidden = reason === null;
    this.saveNotice.replaceChildren(...(reason === null ? [] : [notice(t("That change wasn't saved, so it was put back: {reason}", { reason }), "err")]));
    this.footText.textContent = reason === null ? t("Changes are saved as you make them.") : t("The last change wasn't saved.");
    this.footText.classList.toggle("bad", reason !== null);
  }

  // While the stored settings are unknown the page can't be used.
  setUnloaded(on: boolean): void {
    this.loadNotice.hidden = !on;
    this.main.classList.toggle("unloaded", on);
    for (const e of [this.pageEl, this.headEl]) e.inert = on;
  }

  private markNav(id: string | null): void {
    for (const b of this.nav.querySelectorAll<HTMLElement>(".nav-item")) {
      const on = b.dataset.page === id;
      b.classList.toggle("on", on);
      if (on) b.setAttribute("aria-current", "page");
      else b.removeAttribute("aria-current");
    }
  }

  private takeCleanups(next: (() => void)[]): void {
    const old = this.cleanups;
    this.cleanups = next;
    for (const fn of old) fn();
  }

  async show(id: string, animate = true): Promise<void> {
    const wasSpecial = this.special;
    this.special = false;
    const entry = this.entry(id) ?? this.pages[0];
    const inPlace = entry.id === this.open && this.pageEl.childElementCount > 0 && !wasSpecial;
    this.open = entry.id;
    this.markNav(entry.id);
    const token = ++this.builds;
    const cleanups: (() => void)[] = [];
    const ctx = this.host.context(entry.id, false, cleanups);
    let blocks: Node[] = [];
    let head: Node | null = null;
    try {
      [blocks, head] = await Promise.all([entry.build(ctx), entry.head?.(ctx) ?? null]);
    } catch (e) {
      console.warn(`[tovel] settings page ${entry.id} failed`, e);
      blocks = [];
      head = null;
    }
    if (token !== this.builds) {
      for (const fn of cleanups) fn();
      return;
    }
    this.takeCleanups(cleanups);
    this.titleEl.textContent = t(entry.name);
    this.leadEl.textContent = entry.lead ? t(entry.lead) : "";
    this.headEl.replaceChildren(...(head ? [head] : []));
    const top = inPlace ? this.scroll.scrollTop : 0;
    this.pageEl.replaceChildren(...blocks);
    this.scroll.scrollTop = top;
    if (animate && !inPlace) this.entrance(this.pageParts(), 20);
    this.host.layoutChanged?.();
  }

  // The open page again (or the licences view), and the frame's labels.
  async redraw(): Promise<void> {
    this.label();
    if (this.special) this.showLicences();
    else await this.show(this.open || this.pages[0].id, false);
  }

  // A page's own refresh: only when it is open.
  refresh(ids: readonly string[]): void {
    if (!this.special && ids.includes(this.open)) void this.redraw();
  }

  private pageParts(): Element[][] {
    const glass = this.frame.ownerDocument.documentElement.dataset.style === "glass";
    const parts: Element[][] = [[this.heading, this.windowButtons]];
    for (const child of this.pageEl.children) {
      const card = glass ? child.querySelector(":scope > .group-card") : null;
      if (card) {
        const title = child.querySelector(":scope > .group-title");
        if (title) parts.push([title]);
        for (const r of card.children) parts.push([r]);
      } else parts.push([child]);
    }
    return parts;
  }

  private sideParts(): Element[][] {
    const parts: Element[][] = [];
    for (const child of this.side.children) {
      if (child === this.nav) for (const n of this.nav.children) parts.push([n]);
      else parts.push([child]);
    }
    return parts;
  }

  // Fades and lifts each group in; answers the sequence's length in ms.
  entrance(groups: Element[][], stagger = 30): number {
    const reduced = this.host.reducedMotion();
    const shown = groups.filter((g) => g.some(visible));
    const ms = reduced ? ENTRANCE_REDUCED_MS : ENTRANCE_MS;
    shown.forEach((g, i) => {
      for (const e of g) {
        const fadeOnly = reduced || e.classList.contains("slide-pill");
        const from = fadeOnly ? { opacity: 0 } : { opacity: 0, transform: "translateY(8px)" };
        const to = fadeOnly ? { opacity: 1 } : { opacity: 1, transform: "none" };
        e.animate([from, to], { duration: ms, delay: i * stagger, easing: reduced ? "linear" : EASE_OUT, fill: "backwards" });
      }
    });
    return shown.length === 0 ? 0 : (shown.length - 1) * stagger + ms;
  }

  // The side bar and the page come in; resolves when the last part is in.
  playEntrance(): { length: number; done: Promise<void> } {
    const side = this.sideParts();
    const length = this.entrance([...side, ...this.pageParts()]);
    const view = this.frame.ownerDocument.defaultView!;
    return { length, done: new Promise((ok) => view.setTimeout(ok, length)) };
  }

  playLeave(): Promise<void> {
    const reduced = this.host.reducedMotion();
    const groups = [...this.sideParts(), ...this.pageParts()].filter((g) => g.some(visible)).reverse();
    const ms = reduced ? LEAVE_REDUCED_MS : LEAVE_MS;
    const animations: Animation[] = [];
    groups.forEach((g, i) => {
      for (const e of g) {
        const to = reduced ? { opacity: 0 } : { opacity: 0, transform: "translateY(8px)" };
        animations.push(e.animate([{ opacity: 1, transform: "none" }, to], { duration: ms, delay: reduced ? 0 : i * 18, easing: "ease-in", fill: "forwards" }));
      }
    });
    return Promise.all(animations.map((a) => a.finished.catch(() => undefined))).then(() => undefined);
  }

  cancelAnimations(): void {
    for (const a of this.frame.getAnimations({ subtree: true })) a.cancel();
  }

  // The licences view: the program, its version, and the open-source notice.
  showLicences(): void {
    this.special = true;
    ++this.builds;
    this.takeCleanups([]);
    this.markNav(null);
    this.titleEl.textContent = t("Licences");
    this.leadEl.textContent = t("What Tovel is made with.");
    this.headEl.replaceChildren();
    const about = el(
      "section",
      "group",
      el(
        "div",
        "group-card",
        el("div", "setting", el("div", "setting-text", el("div", "setting-name", "Tovel"), el("div", "setting-about", `v${this.host.version()}`))),
        el("p", "footnote", t("Tovel is free to use. The open-source code inside it keeps its own licence, below.")),
      ),
    );
    const mit = el("section", "group", el("h3", "group-title", t("Open source")), el("div", "group-card", el("pre", "licence", `MIT License\n\n${COPYRIGHT}\n\n${MIT}`)));
    this.pageEl.replaceChildren(about, mit);
    this.scroll.scrollTop = 0;
    this.host.layoutChanged?.();
  }

  // --- search

  private async ensureIndex(): Promise<SearchIndex> {
    if (this.index) return this.index;
    this.indexing ??= this.buildIndex().then((index) => {
      this.index = index;
      this.indexing = null;
      return index;
    });
    return this.indexing;
  }

  // Every page's name and lead, and the rows, groups and folds of every page
  // but the overview, built off screen.
  async buildIndex(): Promise<SearchIndex> {
    const index = new SearchIndex();
    for (const p of this.pages) {
      index.add({ page: p.id, pageName: t(p.name), name: t(p.name), about: p.lead ? t(p.lead) : "" });
    }
    for (const p of this.pages) {
      if (p.id === this.pages[0].id) continue;
      const cleanups: (() => void)[] = [];
      try {
        const holder = this.frame.ownerDocument.createElement("div");
        holder.append(...(await p.build(this.host.context(p.id, true, cleanups))));
        const pageName = t(p.name);
        for (const s of holder.querySelectorAll(".setting")) {
          const name = s.querySelector(".setting-name")?.textContent ?? "";
          const about = s.querySelector(".setting-about")?.textContent ?? "";
          index.add({ page: p.id, pageName, name, about });
        }
        for (const h of holder.querySelectorAll(".group-title, .fold-title")) {
          index.add({ page: p.id, pageName, name: h.textContent ?? "", about: "" });
        }
      } catch {
        // a page that fails to build is left out of the search
      } finally {
        for (const fn of cleanups) fn();
      }
    }
    return index;
  }

  // The index follows the language.
  dropIndex(): void {
    this.index = null;
    this.indexing = null;
  }

  async search(query: string): Promise<void> {
    const typed = query.trim() !== "";
    this.nav.hidden = typed;
    this.results.hidden = !typed;
    if (!typed) {
      this.results.replaceChildren();
      return;
    }
    const index = await this.ensureIndex();
    if (this.searchBox.value !== query) return;
    const hits = index.query(query);
    if (hits.length === 0) {
      this.results.replaceChildren(el("p", "no-results", t("Nothing by that name. Try another word.")));
      return;
    }
    this.results.replaceChildren(...hits.map((h) => this.hitButton(h)));
  }

  private hitButton(h: IndexEntry): HTMLButtonElement {
    const page = this.entry(h.page)!;
    const b = el("button", "search-hit", icon(page.icon, 15), el("span", "hit-name", h.name), el("span", "hit-page", h.pageName));
    b.type = "button";
    b.addEventListener("click", () => void this.choose(h));
    return b;
  }

  clearSearch(): void {
    this.searchBox.value = "";
    void this.search("");
  }

  // Opens the result's page and shows the row it names.
  async choose(h: IndexEntry): Promise<void> {
    this.clearSearch();
    await this.show(h.page);
    const wanted = normalise(h.name);
    const found = [...this.pageEl.querySelectorAll<HTMLElement>(".setting-name, .group-title, .fold-title")].find(
      (e) => normalise(e.textContent ?? "") === wanted,
    );
    if (!found) return;
    const f = found.closest(".fold");
    if (f && !f.classList.contains("open")) f.querySelector<HTMLElement>(".fold-head")?.click();
    const target = found.closest<HTMLElement>(".setting, .group, .fold") ?? found;
    target.scrollIntoView({ block: "center", behavior: this.host.reducedMotion() ? "auto" : "smooth" });
    const view = this.frame.ownerDocument.defaultView!;
    target.classList.add("found");
    view.clearTimeout(this.foundTimer);
    this.foundTimer = view.setTimeout(() => target.classList.remove("found"), FOUND_MS);
  }

  private keys(e: KeyboardEvent): void {
    if (e.defaultPrevented) return;
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "f") {
      e.preventDefault();
      this.searchBox.focus();
      this.searchBox.select();
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey || [...e.key].length !== 1 || e.key === " ") return;
    const active = this.frame.ownerDocument.activeElement;
    const idle = !active || active === this.frame.ownerDocument.body || active instanceof HTMLButtonElement;
    if (!idle) return;
    e.preventDefault();
    this.searchBox.focus();
    this.searchBox.value = e.key;
    void this.search(e.key);
  }
}
