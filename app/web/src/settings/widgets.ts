// The few elements every settings page is built from. Texts handed in here
// are set as text, never as markup.

export type ChipKind = "ok" | "off" | "plain" | "warn";
export type NoticeKind = "ok" | "err" | "warn" | "plain";

type Child = Node | string | null | undefined | false;

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  cls = "",
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  for (const c of children) if (c !== null && c !== undefined && c !== false) e.append(c);
  return e;
}

export function group(title: string | null, ...rows: Child[]): HTMLElement {
  const card = el("div", "group-card", ...rows);
  return el("section", "group", title ? el("h3", "group-title", title) : null, card);
}

export function row(name: string, about: string | null, ...controls: Child[]): HTMLElement {
  const text = el("div", "setting-text", el("div", "setting-name", name), about ? el("div", "setting-about", about) : null);
  return el("div", "setting", text, el("div", "setting-control", ...controls));
}

export function block(...children: Child[]): HTMLElement {
  return el("div", "block", ...children);
}

export function chip(text: string, kind: ChipKind = "plain"): HTMLElement {
  return el("span", `chip ${kind}`, text);
}

// Showing an ok or err notice makes the side-bar mascot react.
export type NoticeHook = (kind: NoticeKind) => void;
let noticeHook: NoticeHook | null = null;
export function onNotice(hook: NoticeHook | null): void {
  noticeHook = hook;
}

export function notice(text: string, kind: NoticeKind = "plain"): HTMLElement {
  const n = el("div", `notice ${kind}`, text);
  n.setAttribute("role", kind === "err" || kind === "warn" ? "alert" : "status");
  if (kind === "ok" || kind === "err") noticeHook?.(kind);
  return n;
}

export function toggle(on: boolean, onChange: (on: boolean) => void, label?: string): HTMLButtonElement {
  const b = el("button", on ? "switch on" : "switch");
  b.type = "button";
  b.setAttribute("role", "switch");
  b.setAttribute("aria-checked", String(on));
  if (label) b.setAttribute("aria-label", label);
  b.append(el("span", "knob"));
  b.addEventListener("click", () => {
    const next = !b.classList.contains("on");
    b.classList.toggle("on", next);
    b.setAttribute("aria-checked", String(next));
    onChange(next);
  });
  return b;
}

export function fold(title: string, ...body: Child[]): HTMLElement {
  const head = el("div", "fold-head", el("span", "fold-title", title), el("span", "chevron"));
  head.setAttribute("role", "button");
  head.tabIndex = 0;
  head.setAttribute("aria-expanded", "false");
  const f = el("div", "fold", head, el("div", "fold-body", ...body));
  const flip = () => {
    const open = f.classList.toggle("open");
    head.setAttribute("aria-expanded", String(open));
  };
  head.addEventListener("click", (e) => {
    const target = e.target as Element;
    const own = target.closest("button, input, select, a");
    if (own && head.contains(own)) return;
    flip();
  });
  head.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      flip();
    }
  });
  return f;
}

export function seg<T extends string>(options: readonly (readonly [T, string])[], chosen: T, onChoose: (value: T) => void, label?: string): HTMLElement {
  const s = el("div", "seg");
  s.setAttribute("role", "radiogroup");
  if (label) s.setAttribute("aria-label", label);
  const buttons = options.map(([value, text]) => {
    const b = el("button", value === chosen ? "seg-opt on" : "seg-opt", text);
    b.type = "button";
    b.setAttribute("role", "radio");
    b.setAttribute("aria-checked", String(value === chosen));
    b.dataset.value = value;
    b.addEventListener("click", () => {
      if (b.classList.contains("on")) return;
      for (const o of buttons) {
        o.classList.toggle("on", o === b);
        o.setAttribute("aria-checked", String(o === b));
      }
      onChoose(value);
    });
    return b;
  });
  s.append(...buttons);
  return s;
}

export function dot(on: boolean): HTMLElement {
  return el("i", on ? "dot on" : "dot off");
}

export function formRow(label: string, ...controls: Child[]): HTMLElement {
  const id = `f${Math.random().toString(36).slice(2, 9)}`;
  const l = el("label", "form-label", label);
  const first = controls.find((c): c is HTMLElement => c instanceof HTMLElement && /^(INPUT|SELECT|TEXTAREA)$/.test(c.tagName));
  if (first) {
    first.id ||= id;
    l.htmlFor = first.id;
  }
  return el("div", "form-row", l, ...controls);
}

export function input(value: string, placeholder = "", type = "text"): HTMLInputElement {
  const i = el("input", "grow");
  i.type = type;
  i.value = value;
  i.placeholder = placeholder;
  i.autocomplete = type === "password" ? "new-password" : "off";
  i.spellcheck = false;
  return i;
}

export function footnote(text: string): HTMLElement {
  return el("p", "footnote", text);
}

export function button(text: string, onClick: () => void, cls = ""): HTMLButtonElement {
  const b = el("button", cls ? `btn ${cls}` : "btn", text);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

// A secret that is set but never shown.
export function storedMarker(placeholder: string): string {
  return `${placeholder}  (stored)`;
}

export function select(options: readonly (readonly [string, string])[], chosen: string, onChange: (value: string) => void): HTMLSelectElement {
  const s = el("select", "select");
  for (const [value, text] of options) {
    const o = el("option", "", text);
    o.value = value;
    s.append(o);
  }
  s.value = chosen;
  s.addEventListener("change", () => onChange(s.value));
  return s;
}

export function range(min: number, max: number, step: number, value: number, onInput: (v: number) => void): HTMLInputElement {
  const r = el("input", "range");
  r.type = "range";
  r.min = String(min);
  r.max = String(max);
  r.step = String(step);
  r.value = String(value);
  r.addEventListener("input", () => onInput(Number(r.value)));
  return r;
}
