// The media isle beside the compact island: a pill with the cover, the title
// and play/pause while something plays; a click on it unfolds the controls
// (skip, shuffle and repeat where the player has them, the track position,
// the program's volume), and the cover or the title brings the player forward.
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import { MEDIA_SHOWN_AFTER_STOP_MS, type IslandStore } from "../../engine/store";
import { keepInside, type Rect, type Size } from "../geometry_types";
import type { Isle } from "../isles";
import { mediaAction, mediaSeek, mediaVolume, VolumeSender } from "./controls";
import { mediaIcon, type MediaIcon } from "./icons";
import { clock, positionAt, progressAt, readPlaying, type MediaAction, type Playing } from "./rules";
import { Slider } from "./slider";

const GAP = 8;
export const PILL = { w: 176, h: 30 };
export const PANEL = { w: 300, h: 164 };
// Room kept past the Pomodoro pill when the isle must go right of the island.
const BESIDE_POMODORO = 100;
const INSET = 8;
// The controls fold back this long after the pointer left them.
export const FOLD_AFTER_MS = 4000;
// The volume is read again this often while the controls show.
export const VOLUME_READ_MS = 3000;
const REPAINT_MS = 500;
const MOVE_MS = 260;

export interface MediaIsleHost {
  store: IslandStore;
  edge(): string;
  blip(): void;
  now?(): number;
}

function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, cls: string): HTMLElementTagNameMap[K] {
  const e = doc.createElement(tag);
  e.className = cls;
  return e;
}

function iconButton(doc: Document, cls: string, run: () => void): HTMLButtonElement {
  const b = el(doc, "button", `media-btn ${cls}`);
  b.type = "button";
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    run();
  });
  return b;
}

function setIcon(b: HTMLElement, name: MediaIcon, size = 16): void {
  if (b.firstElementChild?.getAttribute("data-icon") === name) return;
  b.replaceChildren(mediaIcon(b.ownerDocument, name, size));
}

function titled(e: HTMLElement, text: string): void {
  e.title = text;
  e.setAttribute("aria-label", text);
}

export class MediaIsle implements Isle {
  readonly el: HTMLElement;
  // Unfolded into the controls.
  full = false;
  volume: number | null = null;

  private readonly pill: HTMLElement;
  private readonly pillCover: HTMLElement;
  private readonly pillTitle: HTMLElement;
  private readonly pillToggle: HTMLButtonElement;
  private readonly pillFill: HTMLElement;
  private readonly panel: HTMLElement;
  private readonly art: HTMLButtonElement;
  private readonly name: HTMLButtonElement;
  private readonly title: HTMLElement;
  private readonly artist: HTMLElement;
  private readonly elapsed: HTMLElement;
  private readonly total: HTMLElement;
  private readonly seek: Slider;
  private readonly buttons: Record<MediaAction, HTMLButtonElement>;
  private readonly volumeIcon: HTMLElement;
  private readonly volumeBar: Slider;
  private readonly volumeRow: HTMLElement;
  private readonly sender: VolumeSender;

  private shown = false;
  private box: Rect | null = null;
  private island: Rect | null = null;
  private screen: Size | null = null;
  private painted = "";
  private coverShown: string | null | undefined = undefined;
  private volumeApp: string | null = null;
  private movedAt = -Infinity;
  private foldTimer: ReturnType<typeof setTimeout> | null = null;
  private readTimer: ReturnType<typeof setTimeout> | null = null;
  private repaintTimer: ReturnType<typeof setTimeout> | null = null;
  private leaveTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    doc: Document,
    private readonly host: MediaIsleHost,
  ) {
    this.el = el(doc, "div", "isle media-isle");
    this.el.id = "media-isle";
    this.el.hidden = true;

    this.pill = el(doc, "div", "media-pill");
    this.pill.setAttribute("role", "button");
    this.pillCover = el(doc, "span", "media-cover");
    this.pillTitle = el(doc, "span", "media-pill-title");
    this.pillToggle = iconButton(doc, "media-toggle", () => this.act("toggle"));
    this.pillFill = el(doc, "span", "media-pill-fill");
    const fillTrack = el(doc, "span", "media-pill-fill-track");
    fillTrack.append(this.pillFill);
    this.pill.append(fillTrack, this.pillCover, this.pillTitle, this.pillToggle);
    this.pill.addEventListener("click", () => {
      this.host.blip();
      this.unfold();
    });

    this.panel = el(doc, "div", "media-panel");
    this.art = iconButton(doc, "media-art media-open", () => this.open());
    this.name = iconButton(doc, "media-name media-open", () => this.open());
    this.title = el(doc, "span", "media-title");
    this.artist = el(doc, "span", "media-artist");
    this.name.append(this.title, this.artist);
    const close = iconButton(doc, "media-close", () => this.fold());
    setIcon(close, "close", 14);
    titled(close, t("Close"));
    const head = el(doc, "div", "media-head");
    head.append(this.art, this.name, close);

    this.elapsed = el(doc, "span", "media-time");
    this.total = el(doc, "span", "media-time");
    this.seek = new Slider(
      doc,
      "media-seek",
      (v) => {
        const p = this.playing();
        if (p) this.elapsed.textContent = clock(v * p.durationMs);
      },
      (v) => {
        const p = this.playing();
        if (p && p.durationMs > 0) void mediaSeek(this.host.store, v * p.durationMs);
      },
    );
    titled(this.seek.el, t("Position"));
    const seekRow = el(doc, "div", "media-seek-row");
    seekRow.append(this.elapsed, this.seek.el, this.total);

    this.buttons = {
      shuffle: iconButton(doc, "media-shuffle", () => this.act("shuffle")),
      prev: iconButton(doc, "media-prev", () => this.act("prev")),
      toggle: iconButton(doc, "media-toggle media-main", () => this.act("toggle")),
      next: iconButton(doc, "media-next", () => this.act("next")),
      repeat: iconButton(doc, "media-repeat", () => this.act("repeat")),
    };
    setIcon(this.buttons.prev, "prev");
    setIcon(this.buttons.next, "next");
    setIcon(this.buttons.shuffle, "shuffle");
    const row = el(doc, "div", "media-buttons");
    row.append(this.buttons.shuffle, this.buttons.prev, this.buttons.toggle, this.buttons.next, this.buttons.repeat);

    this.sender = new VolumeSender((level) => {
      this.volume = level;
      void mediaVolume(level);
    });
    this.volumeIcon = el(doc, "span", "media-volume-icon");
    this.volumeBar = new Slider(
      doc,
      "media-volume",
      (v) => {
        this.paintVolumeIcon(v);
        this.sender.input(v);
      },
      (v) => {
        this.paintVolumeIcon(v);
        this.sender.commit(v);
      },
    );
    this.volumeRow = el(doc, "div", "media-volume-row");
    this.volumeRow.append(this.volumeIcon, this.volumeBar.el);

    this.panel.append(head, seekRow, row, this.volumeRow);
    this.panel.addEventListener("pointerenter", () => this.stopFold());
    this.panel.addEventListener("pointerleave", () => this.foldLater());
    this.panel.addEventListener("pointermove", () => this.stopFold());
    this.panel.addEventListener("keydown", (e) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      this.fold();
    });
    this.el.append(this.pill, this.panel);
  }

  private now(): number {
    return this.host.now ? this.host.now() : Date.now();
  }

  private playing(): Playing | null {
    return readPlaying(this.host.store.media);
  }

  // ---- the isle

  sync(mode: string, blocked: boolean): void {
    const shown = !blocked && mode === "compact" && this.host.store.mediaShown && this.playing() !== null;
    if (shown !== this.shown) this.movedAt = performance.now();
    this.shown = shown;
    this.el.hidden = !shown;
    if (!shown && this.full) this.setFull(false);
    this.paint();
    this.leaveLater();
    if (shown && this.island && this.screen) this.layout(this.island, this.screen);
  }

  // A track that stopped playing leaves 180 s later, with nothing else to redraw the page then.
  private leaveLater(): void {
    if (this.leaveTimer !== null) clearTimeout(this.leaveTimer);
    this.leaveTimer = null;
    const { store } = this.host;
    if (!this.shown || store.mediaStoppedAt === null || store.media?.status === "playing") return;
    const left = store.mediaStoppedAt + MEDIA_SHOWN_AFTER_STOP_MS - performance.now();
    this.leaveTimer = setTimeout(() => store.notify(), Math.max(0, left) + 1);
  }

  layout(island: Rect, screen: Size): void {
    this.island = island;
    this.screen = screen;
    if (!this.shown) {
      this.box = null;
      return;
    }
    const edge = this.edge();
    const { w, h } = this.full ? PANEL : PILL;
    // The pill: left of the island when there is room, else right of the Pomodoro pill's place;
    // above the island on a side edge.
    let px = island.x - GAP - PILL.w;
    if (px < INSET) px = island.x + island.w + GAP + BESIDE_POMODORO;
    let py = island.y + (island.h - PILL.h) / 2;
    if (edge === "left" || edge === "right") {
      px = island.x + (island.w - PILL.w) / 2;
      py = island.y - GAP - PILL.h;
    }
    // The controls unfold from the pill, away from the screen's edge the island sits on.
    let x = px + PILL.w - w;
    let y = py;
    if (edge === "bottom") y = py + PILL.h - h;
    else if (edge === "left") [x, y] = [px, py + PILL.h - h];
    else if (edge === "right") [x, y] = [px + PILL.w - w, py + PILL.h - h];
    const box = keepInside({ x, y, w, h }, screen, INSET);
    this.el.style.transform = `translate(${Math.round(box.x)}px, ${Math.round(box.y)}px)`;
    this.el.style.width = `${w}px`;
    this.el.style.height = `${h}px`;
    this.el.style.borderRadius = this.full ? "18px" : `${PILL.h / 2}px`;
    this.box = box;
  }

  hitRect(): Rect | null {
    return this.shown ? this.box : null;
  }

  animating(): boolean {
    return performance.now() - this.movedAt < MOVE_MS;
  }

  private edge(): string {
    return this.host.edge();
  }

  // ---- folding

  unfold(): void {
    if (!this.shown || this.full) return;
    // It folds again once the pointer has left it.
    this.setFull(true);
  }

  fold(): void {
    if (this.full) this.setFull(false);
  }

  private setFull(on: boolean): void {
    this.full = on;
    this.movedAt = performance.now();
    this.el.dataset.full = String(on);
    this.stopFold();
    if (on) {
      this.readVolume();
    } else if (this.readTimer !== null) {
      clearTimeout(this.readTimer);
      this.readTimer = null;
    }
    this.painted = "";
    this.paint();
    this.host.store.notify();
  }

  private foldLater(): void {
    this.stopFold();
    if (this.full) this.foldTimer = setTimeout(() => this.fold(), FOLD_AFTER_MS);
  }

  private stopFold(): void {
    if (this.foldTimer !== null) clearTimeout(this.foldTimer);
    this.foldTimer = null;
  }

  // ---- commands

  private act(action: MediaAction): void {
    this.host.blip();
    void mediaAction(this.host.store, action);
  }

  private open(): void {
    this.host.blip();
    void NativeApi.mediaOpen();
  }

  // The volume of the program that plays, now and every 3 s while the controls show.
  private readVolume(): void {
    if (this.readTimer !== null) clearTimeout(this.readTimer);
    this.readTimer = null;
    if (!this.full) return;
    this.volumeApp = this.playing()?.app ?? null;
    const sent = this.sender.sent;
    void mediaVolume(null).then((v) => {
      // A level set or a drag since the read keeps its own value.
      if (!this.full || sent !== this.sender.sent || this.volumeBar.dragging) return;
      this.volume = v;
      this.paintVolume();
    });
    this.readTimer = setTimeout(() => this.readVolume(), VOLUME_READ_MS);
  }

  // ---- painting

  private paint(): void {
    const p = this.playing();
    if (!this.shown || !p) {
      this.stopRepaint();
      return;
    }
    if (this.full && p.app !== this.volumeApp) this.readVolume();
    const key = JSON.stringify([p.title, p.artist, p.album, p.app, p.status, p.canPrev, p.canNext, p.canToggle, p.canSeek, p.shuffle, p.repeat, p.durationMs, this.full]);
    if (key !== this.painted) {
      this.painted = key;
      this.paintTexts(p);
    }
    this.paintCover(p.art);
    this.paintTime(p);
    this.repaintLater(p);
  }

  private paintTexts(p: Playing): void {
    const playing = p.status === "playing";
    const line = [p.artist, p.album].filter((s) => s !== "").join(" · ");
    this.el.dataset.status = p.status;
    this.pillTitle.textContent = p.artist ? `${p.title} · ${p.artist}` : p.title;
    titled(this.pill, t("{title}: click for the controls", { title: p.title }));
    this.title.textContent = p.title;
    this.artist.textContent = line;
    this.artist.hidden = line === "";
    const openText = t("Open the player");
    titled(this.art, openText);
    titled(this.name, openText);
    for (const b of [this.pillToggle, this.buttons.toggle]) {
      setIcon(b, playing ? "pause" : "play", b === this.pillToggle ? 14 : 18);
      titled(b, t(playing ? "Pause" : "Play"));
      b.disabled = !p.canToggle;
    }
    this.buttons.prev.disabled = !p.canPrev;
    titled(this.buttons.prev, t("Previous track"));
    this.buttons.next.disabled = !p.canNext;
    titled(this.buttons.next, t("Next track"));
    this.buttons.shuffle.hidden = p.shuffle === null;
    this.buttons.shuffle.classList.toggle("lit", p.shuffle === true);
    titled(this.buttons.shuffle, t(p.shuffle ? "Shuffle: on" : "Shuffle: off"));
    this.buttons.repeat.hidden = p.repeat === null;
    this.buttons.repeat.classList.toggle("lit", p.repeat === "list" || p.repeat === "track");
    setIcon(this.buttons.repeat, p.repeat === "track" ? "repeatOne" : "repeat");
    titled(this.buttons.repeat, t(p.repeat === "track" ? "Repeat: this track" : p.repeat === "list" ? "Repeat: all" : "Repeat: off"));
    this.seek.disabled = !p.canSeek || p.durationMs <= 0;
    this.total.textContent = p.durationMs > 0 ? clock(p.durationMs) : "";
    this.paintVolume();
  }

  private paintCover(art: string | null): void {
    if (art === this.coverShown) return;
    this.coverShown = art;
    const d = this.el.ownerDocument;
    for (const box of [this.pillCover, this.art]) {
      if (art) {
        const img = d.createElement("img");
        img.alt = "";
        img.draggable = false;
        img.src = art;
        box.replaceChildren(img);
      } else {
        box.replaceChildren(mediaIcon(d, "note", box === this.art ? 26 : 14));
      }
    }
  }

  private paintTime(p: Playing): void {
    const now = this.now();
    this.pillFill.style.width = `${(progressAt(p, now) * 100).toFixed(2)}%`;
    if (!this.full) return;
    this.seek.set(progressAt(p, now));
    if (!this.seek.dragging) this.elapsed.textContent = p.durationMs > 0 ? clock(positionAt(p, now)) : "";
  }

  private paintVolume(): void {
    const v = this.volume;
    this.volumeBar.disabled = v === null;
    this.volumeBar.set(v ?? 0);
    this.paintVolumeIcon(v ?? 0);
    titled(this.volumeBar.el, v === null ? t("This player's volume can't be changed from here.") : t("Volume"));
  }

  private paintVolumeIcon(v: number): void {
    setIcon(this.volumeIcon, v <= 0 ? "mute" : "volume", 14);
  }

  private repaintLater(p: Playing): void {
    this.stopRepaint();
    if (p.status !== "playing" || p.durationMs <= 0) return;
    this.repaintTimer = setTimeout(() => {
      this.repaintTimer = null;
      const now = this.playing();
      if (this.shown && now) {
        this.paintTime(now);
        this.repaintLater(now);
      }
    }, REPAINT_MS);
  }

  private stopRepaint(): void {
    if (this.repaintTimer !== null) clearTimeout(this.repaintTimer);
    this.repaintTimer = null;
  }
}
