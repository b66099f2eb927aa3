// The update view's drawing: the title, the line below it, the progress bar,
// the badge, the buttons and the "What's new" panel, rebuilt only when what
// they show has changed.
import { translate } from "../../engine/i18n";
import { noteLines, updateTexts, type UpdateState } from "./state";

export type UpdateAction = "now" | "later" | "retry" | "close" | "notes" | "back";

const LABELS: Record<UpdateAction, string> = {
  now: "Update",
  later: "Not now",
  retry: "Try again",
  close: "Close",
  notes: "What's new",
  back: "Back",
};

export class UpdatePanel {
  private drawn = "";

  constructor(
    readonly el: HTMLElement,
    private readonly act: (action: UpdateAction) => void,
  ) {}

  render(state: UpdateState | null, notesOpen: boolean): void {
    const key = JSON.stringify([state, notesOpen && state?.phase === "offer", translate("Update")]);
    if (key === this.drawn) return;
    this.drawn = key;
    const doc = this.el.ownerDocument;
    this.el.replaceChildren();
    if (!state) return;
    const texts = updateTexts(state);
    const card = doc.createElement("div");
    card.className = "update-card";
    card.classList.toggle("festive", texts.festive);
    card.dataset.phase = state.phase;

    if (notesOpen && state.phase === "offer") {
      card.classList.add("notes");
      card.append(text(doc, "h2", "update-title", translate("What's new in Tovel {version}", { version: state.version })));
      const list = doc.createElement("ul");
      list.className = "update-notes";
      for (const line of noteLines(state.notes)) list.append(text(doc, "li", "", line));
      card.append(list, this.buttons(doc, ["now", "back"]));
      this.el.append(card);
      return;
    }

    if (texts.festive) card.append(text(doc, "span", "update-badge", translate("NEW")));
    card.append(text(doc, "h2", "update-title", texts.title));
    if (texts.line) card.append(text(doc, "p", "update-line", texts.line));
    if (texts.bar !== null) {
      const bar = doc.createElement("div");
      bar.className = "update-bar";
      const fill = doc.createElement("div");
      fill.className = "update-fill";
      fill.style.width = `${texts.bar}%`;
      bar.append(fill);
      card.append(bar);
    }
    if (texts.notes) {
      const link = doc.createElement("button");
      link.type = "button";
      link.className = "update-link";
      link.dataset.action = "notes";
      link.textContent = translate(LABELS.notes);
      link.addEventListener("click", () => this.act("notes"));
      card.append(link);
    }
    if (texts.buttons.length > 0) card.append(this.buttons(doc, texts.buttons));
    this.el.append(card);
  }

  private buttons(doc: Document, actions: readonly UpdateAction[]): HTMLElement {
    const row = doc.createElement("div");
    row.className = "update-buttons";
    for (const action of actions) {
      const b = doc.createElement("button");
      b.type = "button";
      b.className = action === "now" || action === "retry" ? "update-button primary" : "update-button";
      b.dataset.action = action;
      b.textContent = translate(LABELS[action]);
      b.addEventListener("click", () => this.act(action));
      row.append(b);
    }
    return row;
  }
}

function text(doc: Document, tag: string, cls: string, content: string): HTMLElement {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  e.textContent = content;
  return e;
}
