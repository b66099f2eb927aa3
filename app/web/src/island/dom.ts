// Element building for the island's views. Texts go in as text nodes: what
// the views show may come from mail, messages or an agent and carry markup.

export function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function button(doc: Document, cls: string, text: string, onClick: () => void): HTMLButtonElement {
  const b = el(doc, "button", cls, text);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}
