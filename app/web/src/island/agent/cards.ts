// The approval card (a permission request or a consent prompt) and the
// question view.
import { markInvisible, markInvisibleName, NativeApi } from "../../engine";
import { translate as T } from "../../engine/i18n";
import { button, h, logWhenSettled } from "./dom";
import type { PendingApproval, PendingQuestion, QuestionItem } from "./requests";
import { lastComponent } from "./sessions";

export const PREVIEW_LINES = 6;

export interface PreviewLine {
  kind: "add" | "del" | "plain";
  text: string;
}

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Rec) : {});
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const lines = (text: string): string[] => {
  if (text === "") return [];
  const parts = text.split(/\r\n|\r|\n/);
  if (parts[parts.length - 1] === "") parts.pop();
  return parts;
};

// The changed lines of one edit: the lines both texts share at the start and the end are dropped.
export function editLines(oldText: string, newText: string): PreviewLine[] {
  const a = lines(oldText);
  const b = lines(newText);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let end = 0;
  while (end < a.length - start && end < b.length - start && a[a.length - 1 - end] === b[b.length - 1 - end]) end++;
  return [
    ...a.slice(start, a.length - end).map((text) => ({ kind: "del" as const, text })),
    ...b.slice(start, b.length - end).map((text) => ({ kind: "add" as const, text })),
  ];
}

export function approvalPreview(p: PendingApproval): { headline: string; lines: PreviewLine[] } {
  const input = rec(p.input);
  const file = str(input.file_path);
  let out: PreviewLine[];
  let headline: string;
  if ((p.tool === "Edit" || p.tool === "MultiEdit") && file !== "") {
    const edits = p.tool === "MultiEdit" && Array.isArray(input.edits) ? input.edits : [input];
    out = edits.flatMap((e) => editLines(str(rec(e).old_string), str(rec(e).new_string)));
    headline = T("Wants to edit {file}", { file: markInvisibleName(lastComponent(file)) });
  } else if (p.tool === "Write" && file !== "") {
    out = lines(str(input.content)).map((text) => ({ kind: "add", text }));
    headline = T("Wants to write {file}", { file: markInvisibleName(lastComponent(file)) });
  } else if (str(input.command).trim() !== "" && !p.consent) {
    out = lines(str(input.command)).map((text) => ({ kind: "plain", text }));
    headline = T("Wants to run a command");
  } else {
    out = [{ kind: "plain", text: p.command }];
    headline = T("Wants to use {tool}", { tool: markInvisibleName(p.tool) });
  }
  return { headline, lines: out.map((l) => ({ kind: l.kind, text: markInvisible(l.text) })) };
}

// What is allowed is read whole before Allow: lines wrap instead of being
// cut, the preview scrolls, and past the first lines "+N more lines" is a
// button that shows the rest (the preview, that button and Deny are reached
// by Tab as well as Allow).
// The request whose whole preview is open; a redraw of the view keeps it open.
let expandedRequest: string | null = null;

export function approvalCard(doc: Document, p: PendingApproval, decide: (d: string) => void): HTMLElement {
  const { headline, lines: all } = approvalPreview(p);
  const preview = h(doc, "div", "ap-preview");
  preview.tabIndex = 0;
  const expanded = expandedRequest === p.requestId;
  const draw = (count: number) => {
    preview.replaceChildren(...all.slice(0, count).map((l) => h(doc, "div", `ap-line ap-${l.kind}`, l.text)));
  };
  draw(expanded ? all.length : PREVIEW_LINES);
  let more: HTMLElement | null = null;
  if (!expanded && all.length > PREVIEW_LINES) {
    more = button(doc, "ap-more", T("+{count} more lines", { count: all.length - PREVIEW_LINES }), () => {
      expandedRequest = p.requestId;
      draw(all.length);
      card.classList.add("expanded");
      more?.remove();
      preview.focus();
      preview.scrollTop = preview.scrollHeight;
      void NativeApi.log(`approval card expanded req=${p.requestId}`);
    });
  }
  const deny = button(doc, "ap-btn ap-deny", "", () => decide("deny"));
  deny.append(h(doc, "span", "ap-label", T("Deny")), h(doc, "kbd", "ap-key", T("N")));
  const allow = button(doc, "ap-btn ap-allow", "", () => decide("allow"));
  allow.append(h(doc, "span", "ap-label", T("Allow")), h(doc, "kbd", "ap-key", T("Y")));
  const card = h(
    doc,
    "div",
    (p.consent ? "ap-card consent" : "ap-card") + (expanded ? " expanded" : ""),
    undefined,
    h(doc, "div", "ap-head", headline),
    h(doc, "div", "ap-command", markInvisible(p.command)),
    preview,
    more,
    h(doc, "div", "ap-buttons", undefined, deny, allow),
  );
  card.dataset.request = p.requestId;
  logWhenSettled(card, `approval card req=${p.requestId}`, more ? { more, deny, allow } : { deny, allow }, (line) => void NativeApi.log(line), true);
  return card;
}

const LETTERS = ["A", "B", "C", "D"];

// One question at a time; the answers go out once the last one is answered.
export class QuestionView {
  readonly el: HTMLElement;
  private shownFor: PendingQuestion | null = null;
  private shownIndex = -1;
  private picked = new Set<number>();
  private other = false;
  private field: HTMLInputElement | null = null;
  private lang = "";

  constructor(
    private readonly doc: Document,
    private readonly current: () => PendingQuestion | null,
    private readonly language: () => string,
    private readonly answer: (answers: Record<string, unknown>) => void,
    private readonly terminal: () => void,
  ) {
    this.el = h(doc, "div", "ask-card");
    doc.addEventListener("keydown", (e) => this.key(e));
  }

  sync(): void {
    const q = this.current();
    if (q === this.shownFor && q?.index === this.shownIndex && this.lang === this.language()) return;
    if (q !== this.shownFor || q?.index !== this.shownIndex) {
      this.picked.clear();
      this.other = false;
    }
    this.shownFor = q;
    this.shownIndex = q?.index ?? -1;
    this.lang = this.language();
    this.draw();
  }

  private item(): QuestionItem | null {
    const q = this.current();
    // Other parts of the page (and their tests) may hold a question of another shape.
    return q && Array.isArray(q.items) ? (q.items[q.index] ?? null) : null;
  }

  private draw(): void {
    const { doc } = this;
    this.el.replaceChildren();
    this.field = null;
    const q = this.current();
    const item = this.item();
    if (!q || !item) return;
    const last = q.index === q.items.length - 1;
    const top = h(doc, "div", "ask-top");
    if (item.header !== "") top.append(h(doc, "span", "ask-header", item.headerCut ? `${item.header}…` : item.header));
    if (q.items.length > 1) top.append(h(doc, "span", "ask-count", `${q.index + 1}/${q.items.length}`));
    this.el.append(top, h(doc, "div", "ask-question", item.question));
    if (this.other) {
      const field = h(doc, "input", "ask-other-field");
      field.type = "text";
      field.placeholder = T("Type your answer…");
      field.addEventListener("keydown", (e) => {
        if (e.key === "Enter" && !e.isComposing) this.sendOther();
      });
      this.field = field;
      this.el.append(
        field,
        h(
          doc,
          "div",
          "ask-actions",
          undefined,
          button(doc, "ask-back", T("Back"), () => {
            this.other = false;
            this.draw();
          }),
          button(doc, "ask-send", last ? T("Send") : T("Next"), () => this.sendOther()),
        ),
      );
      return;
    }
    if (item.multiSelect) this.el.append(h(doc, "div", "ask-hint", T("Pick one or more")));
    const list = h(doc, "div", "ask-options");
    const shown: Record<string, HTMLElement> = {};
    item.options.forEach((o, i) => {
      const b = button(doc, "ask-option", "", () => this.pick(i));
      shown[LETTERS[i]!] = b;
      b.classList.toggle("picked", this.picked.has(i));
      b.append(h(doc, "span", "ask-letter", LETTERS[i]), h(doc, "span", "ask-label", o.label));
      if (o.description !== "") b.append(h(doc, "span", "ask-desc", o.description));
      list.append(b);
    });
    const actions = h(
      doc,
      "div",
      "ask-actions",
      undefined,
      button(doc, "ask-terminal", T("Answer in terminal"), () => this.terminal()),
      button(doc, "ask-other", T("Other…"), () => {
        this.other = true;
        this.draw();
        this.field?.focus();
      }),
    );
    if (item.multiSelect) {
      const send = button(doc, "ask-send", last ? T("Send") : T("Next"), () => this.sendPicked());
      send.disabled = this.picked.size === 0;
      actions.append(send);
    }
    this.el.append(list, actions);
    logWhenSettled(list, `question card req=${q.requestId} ${q.index + 1}/${q.items.length}`, shown, (line) => void NativeApi.log(line), true);
  }

  pick(i: number): void {
    const item = this.item();
    if (!item || i < 0 || i >= item.options.length) return;
    if (!item.multiSelect) {
      this.store(item.options[i]!.label);
      return;
    }
    if (this.picked.has(i)) this.picked.delete(i);
    else this.picked.add(i);
    this.draw();
  }

  private sendPicked(): void {
    const item = this.item();
    if (!item || this.picked.size === 0) return;
    this.store(item.options.filter((_, i) => this.picked.has(i)).map((o) => o.label));
  }

  private sendOther(): void {
    const text = this.field?.value.trim() ?? "";
    if (text !== "") this.store(text);
  }

  private store(value: unknown): void {
    const q = this.current();
    const item = this.item();
    if (!q || !item) return;
    q.answers[item.question] = value;
    if (q.index < q.items.length - 1) {
      q.index++;
      this.sync();
      return;
    }
    this.answer(q.answers);
  }

  private key(e: KeyboardEvent): void {
    if (!this.el.isConnected || this.el.closest(".view:not(.on)") || !this.current() || this.other) return;
    const active = this.doc.activeElement;
    if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) return;
    const k = e.key.toUpperCase();
    const i = LETTERS.indexOf(k) >= 0 ? LETTERS.indexOf(k) : ["1", "2", "3", "4"].indexOf(k);
    if (i < 0) return;
    e.preventDefault();
    this.pick(i);
  }
}
