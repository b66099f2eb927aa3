// The plain surfaces the notices land on: the notification isle's cards and
// the WhatsApp pop-ups beside the island, and the priority banner over an
// open view. Their full looks belong to their features; these show the texts
// (always as text, never as markup), take a click and leave on time.
import { keepInside, type Rect, type Size } from "../geometry_types";
import type { Isle } from "../isles";

export interface Card {
  id: number;
  app: string;
  appId?: string;
  sender: string;
  text: string;
  icon?: unknown;
  ms: number;
  onOpen?: () => void;
  actions?: { label: string; primary?: boolean; run: () => void }[];
}

export interface Popup {
  key: string;
  kind: "msg" | "call" | "summary";
  chat?: string;
  id?: string;
  name: string;
  lines?: { author: string; text: string }[];
  count: number;
  vip: boolean;
  video?: boolean;
  from?: string[];
  at: number;
}

const GAP = 10;
const WIDTH = 300;
// The least room kept between a column and the work area's edges.
const INSET = 8;

function text(doc: Document, cls: string, value: string): HTMLElement {
  const e = doc.createElement("div");
  e.className = cls;
  e.textContent = value;
  return e;
}

// A column of boxes beside the island, below it on the top edge and above it on the bottom one.
abstract class Column implements Isle {
  readonly el: HTMLElement;
  private box: Rect | null = null;
  private shown = false;

  constructor(
    protected readonly doc: Document,
    id: string,
    private readonly edge: () => string,
  ) {
    this.el = doc.createElement("div");
    this.el.id = id;
    this.el.className = "isle notice-column";
    this.el.hidden = true;
  }

  protected abstract get empty(): boolean;

  sync(mode: string, blocked: boolean): void {
    this.shown = !blocked && mode !== "hidden" && !this.empty;
    this.el.hidden = !this.shown;
  }

  layout(island: Rect, screen: Size): void {
    if (!this.shown) {
      this.box = null;
      return;
    }
    const h = this.el.offsetHeight;
    const edge = this.edge();
    let x = island.x + island.w / 2 - WIDTH / 2;
    let y = island.y + island.h + GAP;
    if (edge === "bottom") y = island.y - GAP - h;
    else if (edge === "left") [x, y] = [island.x + island.w + GAP, island.y];
    else if (edge === "right") [x, y] = [island.x - GAP - WIDTH, island.y];
    const box = keepInside({ x, y, w: WIDTH, h }, screen, INSET);
    this.el.style.transform = `translate(${Math.round(box.x)}px, ${Math.round(box.y)}px)`;
    this.el.style.width = `${WIDTH}px`;
    this.box = box;
  }

  hitRect(): Rect | null {
    return this.shown ? this.box : null;
  }

  animating(): boolean {
    return false;
  }
}

export class NoticeIsle extends Column {
  cards: Card[] = [];
  private readonly timers = new Map<number, ReturnType<typeof setTimeout>>();
  private lastId = 0;

  protected get empty(): boolean {
    return this.cards.length === 0;
  }

  push(card: Omit<Card, "id"> & { id?: number }): number {
    const id = card.id ?? Math.max(Date.now(), this.lastId + 1);
    this.lastId = id;
    this.cards = [{ ...card, id }, ...this.cards.filter((c) => c.id !== id)];
    this.timers.set(
      id,
      setTimeout(() => this.remove(id), Math.max(0, card.ms)),
    );
    this.render();
    return id;
  }

  remove(id: number): void {
    const t = this.timers.get(id);
    if (t !== undefined) clearTimeout(t);
    this.timers.delete(id);
    const before = this.cards.length;
    this.cards = this.cards.filter((c) => c.id !== id);
    if (this.cards.length !== before) this.render();
  }

  private render(): void {
    const d = this.doc;
    this.el.replaceChildren(
      ...this.cards.map((c) => {
        const card = d.createElement("div");
        card.className = "notice-card";
        card.dataset.id = String(c.id);
        card.append(text(d, "notice-app", c.app), text(d, "notice-title", c.sender), text(d, "notice-text", c.text));
        if (c.onOpen) {
          card.addEventListener("click", () => {
            this.remove(c.id);
            c.onOpen?.();
          });
        }
        for (const a of c.actions ?? []) {
          const b = d.createElement("button");
          b.type = "button";
          b.className = a.primary ? "btn primary" : "btn";
          b.textContent = a.label;
          b.addEventListener("click", (e) => {
            e.stopPropagation();
            this.remove(c.id);
            a.run();
          });
          card.append(b);
        }
        return card;
      }),
    );
    this.el.hidden = this.cards.length === 0 || this.el.hidden;
  }
}

export class PopupIsle extends Column {
  popups: Popup[] = [];
  onOpen: (p: Popup) => void = () => {};

  protected get empty(): boolean {
    return this.popups.length === 0;
  }

  push(p: Popup): void {
    this.popups = [p, ...this.popups.filter((x) => x.key !== p.key)];
    this.render();
  }

  remove(key: string): void {
    const before = this.popups.length;
    this.popups = this.popups.filter((p) => p.key !== key);
    if (this.popups.length !== before) this.render();
  }

  private render(): void {
    const d = this.doc;
    this.el.replaceChildren(
      ...this.popups.map((p) => {
        const box = d.createElement("div");
        box.className = `wa-popup ${p.kind}${p.vip ? " vip" : ""}`;
        box.dataset.key = p.key;
        box.append(text(d, "wa-popup-name", p.name));
        for (const l of p.lines ?? []) box.append(text(d, "wa-popup-line", p.lines!.length > 1 || l.author !== p.name ? `${l.author}: ${l.text}` : l.text));
        if (p.kind === "summary") box.append(text(d, "wa-popup-line", (p.from ?? []).join(", ")));
        box.addEventListener("click", () => {
          this.remove(p.key);
          this.onOpen(p);
        });
        return box;
      }),
    );
  }
}

// The priority banner's texts inside its element.
export function renderBanner(el: HTMLElement, banner: { name?: unknown; author?: unknown; text?: unknown; count?: unknown } | null): void {
  el.hidden = !banner;
  if (!banner) {
    el.replaceChildren();
    return;
  }
  const d = el.ownerDocument;
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  const count = Number(banner.count);
  const line = str(banner.author) && str(banner.author) !== str(banner.name) ? `${str(banner.author)}: ${str(banner.text)}` : str(banner.text);
  el.replaceChildren(text(d, "banner-name", str(banner.name)), text(d, "banner-text", line));
  if (count > 1) el.append(text(d, "banner-count", String(count)));
}
