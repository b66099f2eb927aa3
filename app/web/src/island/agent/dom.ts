// Element building for the agent's views. Every text goes in as a text node:
// the agent's words and the hook payloads may carry markup.
export function h<K extends keyof HTMLElementTagNameMap>(
  doc: Document,
  tag: K,
  cls?: string,
  text?: string,
  ...children: (Node | null | false | undefined)[]
): HTMLElementTagNameMap[K] {
  const el = doc.createElement(tag);
  if (cls) el.className = cls;
  if (text !== undefined) el.textContent = text;
  for (const c of children) if (c) el.append(c);
  return el;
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

// Once a card has kept its size for a moment, one log line says where its
// buttons sit in the window ("label name=x,y,w,h …"): a trace of what was on
// screen, which the end-to-end test also clicks by.
const SETTLED_MS = 300;

export function logWhenSettled(card: HTMLElement, label: string, buttons: Record<string, HTMLElement>, log: (line: string) => void): void {
  const win = card.ownerDocument.defaultView as (Window & { ResizeObserver?: typeof ResizeObserver }) | null;
  if (!win?.ResizeObserver) return;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last = "";
  const observer = new win.ResizeObserver(() => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      if (!card.isConnected) {
        observer.disconnect();
        return;
      }
      const parts = Object.entries(buttons).map(([name, b]) => {
        const r = b.getBoundingClientRect();
        return `${name}=${Math.round(r.x)},${Math.round(r.y)},${Math.round(r.width)},${Math.round(r.height)}`;
      });
      const line = `${label} ${parts.join(" ")}`;
      if (line !== last && parts.every((p) => !p.endsWith(",0,0"))) {
        last = line;
        log(line);
      }
    }, SETTLED_MS);
  });
  observer.observe(card);
}
