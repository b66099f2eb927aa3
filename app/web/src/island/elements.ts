// The island page's fixed elements: the wake strip, the island with its
// clip, views and rails, the mascot's canvas and glow, the compact island's
// minis and ring, and beside the island the isles and the pause handle.
import { botCanvas } from "../engine";
import { translate } from "../engine/i18n";
import type { View } from "./views";

export interface ElementParts {
  views: readonly View[];
  rail: { left: HTMLElement; right: HTMLElement };
  isles: readonly { el: HTMLElement }[];
  handle: { el: HTMLElement };
  collapse(): void;
}

export function buildElements(root: HTMLElement, parts: ElementParts) {
  const d = root.ownerDocument;
  const win = d.defaultView!;
  const el = <K extends keyof HTMLElementTagNameMap>(tag: K, id?: string, cls?: string) => {
    const e = d.createElement(tag);
    if (id) e.id = id;
    if (cls) e.className = cls;
    return e;
  };
  const wake = el("div", "wake-strip");
  const island = el("div", "island");
  const clip = el("div", "island-clip");
  const greeting = el("canvas", "greeting-canvas");
  greeting.width = 640;
  greeting.height = 150;
  const upload = el("div", "upload-layer");
  const content = el("div", "content");
  const views = el("div", "views");
  const banner = el("div", "priority-banner");
  banner.hidden = true;
  for (const v of parts.views) views.append(v.el);
  views.append(banner);
  const collapse = el("button", "collapse-btn", "rail-btn");
  collapse.type = "button";
  collapse.title = translate("Collapse (Esc)");
  collapse.setAttribute("aria-label", collapse.title);
  collapse.addEventListener("click", () => parts.collapse());
  content.append(parts.rail.left, views, parts.rail.right, collapse);
  const mailCanvas = el("canvas", "mail-canvas");
  clip.append(greeting, upload, content, mailCanvas);
  const glow = el("div", "bot-glow");
  const bot = el("canvas", "bot-canvas");
  const size = botCanvas(96);
  const dpr = Math.min(2, win.devicePixelRatio || 1);
  bot.width = Math.round(size.w * dpr);
  bot.height = Math.round(size.h * dpr);
  bot.style.width = `${size.w}px`;
  bot.style.height = `${size.h}px`;
  const miniGrid = el("div", "mini-grid");
  const pcRing = el("div", "pc-ring");
  pcRing.hidden = true;
  island.append(clip, glow, bot, miniGrid, pcRing);
  root.append(wake, island);
  for (const isle of parts.isles) root.append(isle.el);
  root.append(parts.handle.el);
  return { root, wake, island, clip, greeting, upload, content, views, banner, collapse, mailCanvas, glow, bot, miniGrid, pcRing };
}

export type IslandElements = ReturnType<typeof buildElements>;
