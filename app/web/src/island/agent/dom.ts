// Element building for the agent's views. Every text goes in as a text node:
// the agent's words and the hook payloads may carry markup.
import { viewport } from "../../engine/viewport";
import { el } from "../dom";

export function h<K extends keyof HTMLElementTagNameMap>(
  doc: Document,
  tag: K,
  cls?: string,
  text?: string,
  ...children: (Node | null | false | undefined)[]
): HTMLElementTagNameMap[K] {
  const e = el(doc, tag, cls, text);
  for (const c of children) if (c) e.append(c);
  return e;
}

export function button(doc: Document, cls: string, text: string, onClick: () => void): HTMLButtonElement {
  const b = h(doc, "button", cls, text);
  b.type = "button";
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    onClick();
  });
  return b;
}

// Once a card has kept its place for a moment inside the window, one log line
// says where its buttons sit on the page ("label name=x,y,w,h …"): a trace of what was on
// screen, which the end-to-end test also clicks by. One line per card; with
// `once`, one per label, so a card drawn again for the same request is not
// logged again.
const SETTLED_MS = 500;
const LOOK_MS = 100;
const LOOK_FOR_MS = 15_000;
const LOGGED_KEPT = 64;
const logged: string[] = [];

export function logWhenSettled(card: HTMLElement, label: string, buttons: Record<string, HTMLElement>, log: (line: string) => void, once = false): void {
  const win = card.ownerDocument.defaultView;
  if (!win || (once && logged.includes(label))) return;
  const started = Date.now();
  let last = "";
  let since = 0;
  const look = () => {
    if ((once && logged.includes(label)) || Date.now() - started > LOOK_FOR_MS) return;
    // A card taken off screen before it settled is not logged; its redrawn copy may be.
    if (!card.isConnected) return;
    const rects = Object.entries(buttons).map(([name, b]) => [name, b.getBoundingClientRect()] as const);
    const inside = rects.every(([, r]) => r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= win.innerWidth && r.bottom <= win.innerHeight);
    // Page coordinates, which are the work area's: the window moves with the island.
    const line = `${label} ${rects.map(([name, r]) => `${name}=${Math.round(r.x + viewport.x)},${Math.round(r.y + viewport.y)},${Math.round(r.width)},${Math.round(r.height)}`).join(" ")}`;
    const now = Date.now();
    if (!inside || line !== last) {
      last = inside ? line : "";
      since = now;
    } else if (now - since >= SETTLED_MS) {
      if (once) {
        logged.push(label);
        if (logged.length > LOGGED_KEPT) logged.shift();
      }
      log(line);
      return;
    }
    setTimeout(look, LOOK_MS);
  };
  setTimeout(look, LOOK_MS);
}
