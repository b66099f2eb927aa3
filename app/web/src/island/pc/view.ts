// The PC view's card: title, line, the request field, the steps with their
// marks, the buttons of the phase and its hint; and the small progress ring
// at the island's corner while a task is shown. Texts go in as text nodes.
import { button, el } from "../dom";
import { viewElement, type View, type ViewContext } from "../views";
import { ringOf, stepCounts, type PcState } from "./runner";

export type CardAction =
  | "run"
  | "cancel"
  | "stop"
  | "yes"
  | "skip"
  | "no"
  | "undo"
  | "ok"
  | "settings"
  | "teachTest"
  | "teachSave"
  | "teachFix"
  | "teachMe"
  | "fixRecipe"
  | "learnCorrection";

export interface Card {
  title: string;
  sub: string;
  field: boolean;
  placeholder: string;
  // What the field starts with.
  draft: string;
  steps: { mark: string; text: string; status: string }[];
  buttons: { label: string; action: CardAction; main?: boolean }[];
  hint: string;
}

const MARK: Record<string, string> = { done: "✓", failed: "✕", skipped: "–" };
const PLACEHOLDER = "Diga o que fazer no PC…";

// What the card shows for a state.
export function cardOf(pc: PcState, actionsOn: boolean): Card {
  const { done, total } = stepCounts(pc.steps);
  const steps = pc.phase === "ask" || pc.phase === "thinking" || pc.phase === "answer" || pc.phase === "error"
    ? []
    : pc.steps.map((s, i) => ({ mark: MARK[s.status] ?? String(i + 1), text: s.note ? `${s.faz} — ${s.note}` : s.faz, status: s.status }));
  const card: Card = { title: "", sub: pc.line, field: false, placeholder: PLACEHOLDER, draft: pc.draft ?? "", steps, buttons: [], hint: "" };
  switch (pc.phase) {
    case "ask":
      card.title = pc.blank?.question ?? "O que eu faço?";
      card.field = true;
      card.sub = pc.blank ? `Receita “${pc.blank.said}”` : "";
      if (pc.blank) {
        card.placeholder = "Resposta…";
        card.hint = "Diga ou escreva a resposta.";
      }
      break;
    case "thinking":
      card.title = pc.line || "Pensando…";
      card.sub = pc.request;
      card.buttons = [{ label: "Cancelar", action: "cancel" }];
      break;
    case "plan":
      if (pc.teach) {
        const blanks = /\{(?:pessoa|texto|arquivo|horario)\}/.test(pc.teach.phrase);
        card.title = "Aprendi assim?";
        card.sub = pc.summary;
        card.buttons = blanks
          ? [
              { label: "Salvar", action: "teachSave", main: true },
              { label: "Corrigir", action: "teachFix" },
            ]
          : [
              { label: "Testar e salvar", action: "teachTest", main: true },
              { label: "Salvar sem testar", action: "teachSave" },
              { label: "Corrigir", action: "teachFix" },
            ];
        card.hint = blanks ? "As lacunas são preenchidas cada vez que você usar." : "Nada é guardado antes de você escolher.";
        break;
      }
      card.title = "Posso fazer assim?";
      card.sub = pc.summary;
      card.buttons = [
        { label: "Fazer", action: "run", main: true },
        { label: "Cancelar", action: "cancel" },
      ];
      card.hint = "Nada é feito antes de você tocar em Fazer.";
      break;
    case "running":
      card.title = `Fazendo… ${done}/${total}`;
      card.sub = pc.summary;
      card.buttons = [{ label: "Parar", action: "stop" }];
      card.hint = "Esc duas vezes para parar";
      break;
    case "confirm": {
      const c = pc.confirm;
      card.title = c?.question ?? "";
      card.sub = c?.detail ?? "";
      card.buttons = [{ label: c?.yes || "Sim", action: "yes", main: true }];
      if (c?.kind === "risk" || c?.kind === "replace") card.buttons.push({ label: "Pular", action: "skip" });
      card.buttons.push({ label: c?.kind === "limit" || c?.kind === "resume" ? "Parar aqui" : "Parar", action: "no" });
      card.hint = "Esc duas vezes para parar";
      break;
    }
    case "done":
      card.title = pc.learned ? "Aprendi!" : pc.undone ? "Desfeito" : pc.steps.length > 0 && done === total ? "Pronto!" : "Parei";
      if (pc.teach && !pc.learned)
        card.buttons.push({ label: "Corrigir", action: "teachFix" }, { label: "Salvar mesmo assim", action: "teachSave" });
      if (pc.recipeId && pc.steps.some((s) => s.status === "failed")) card.buttons.push({ label: "Corrigir receita", action: "fixRecipe" });
      if (pc.correction && !pc.learned && pc.steps.length > 0 && done === total) card.buttons.push({ label: "Aprender isso", action: "learnCorrection" });
      if (pc.canUndo && !pc.undone) card.buttons.push({ label: "Desfazer", action: "undo" });
      card.buttons.push({ label: "OK", action: "ok", main: true });
      break;
    case "answer":
    case "error":
      card.title = pc.phase === "error" ? "Não deu certo" : pc.learned ? "Aprendi!" : "Tovel";
      card.buttons = [{ label: "OK", action: "ok", main: true }];
      if (pc.phase === "answer" && pc.teachable) card.buttons.unshift({ label: "Me ensinar", action: "teachMe" });
      if (!actionsOn && /A[cç][oõ]es no PC/i.test(pc.line)) card.buttons.push({ label: "Abrir Configurações", action: "settings" });
      break;
  }
  return card;
}

export interface PcViewHost {
  act(action: CardAction): void;
  ask(text: string): void;
  actionsOn(): boolean;
}

export class PcView implements View {
  readonly name = "pc";
  readonly el: HTMLElement;
  private readonly title: HTMLElement;
  private readonly sub: HTMLElement;
  private readonly field: HTMLInputElement;
  private readonly form: HTMLFormElement;
  private readonly list: HTMLElement;
  private readonly buttons: HTMLElement;
  private readonly hint: HTMLElement;
  private shown = "";

  constructor(
    private readonly ctx: ViewContext,
    private readonly host: PcViewHost,
  ) {
    const d = ctx.doc;
    this.el = viewElement(d, "pc");
    const root = el(d, "div", "pc-card");
    this.title = el(d, "div", "pc-title");
    this.sub = el(d, "div", "pc-sub");
    this.form = el(d, "form", "pc-ask");
    this.field = el(d, "input", "pc-field");
    this.field.type = "text";
    this.field.placeholder = "Diga o que fazer no PC…";
    this.field.setAttribute("aria-label", "Diga o que fazer no PC…");
    this.form.append(this.field);
    this.form.addEventListener("submit", (e) => {
      e.preventDefault();
      const text = this.field.value.trim();
      if (!text) return;
      this.field.value = "";
      this.host.ask(text);
    });
    this.list = el(d, "ol", "pc-steps");
    this.buttons = el(d, "div", "pc-buttons");
    this.hint = el(d, "div", "pc-hint");
    root.append(this.title, this.sub, this.form, this.list, this.buttons, this.hint);
    this.el.append(root);
  }

  sync(): void {
    const pc = this.ctx.store.pc as PcState | null;
    const card = pc ? cardOf(pc, this.host.actionsOn()) : null;
    const key = JSON.stringify(card);
    if (key === this.shown) return;
    this.shown = key;
    const d = this.ctx.doc;
    this.el.dataset.phase = pc?.phase ?? "";
    this.title.textContent = card?.title ?? "";
    this.sub.textContent = card?.sub ?? "";
    this.sub.hidden = !card?.sub;
    this.form.hidden = !card?.field;
    if (card?.field) {
      this.field.placeholder = card.placeholder;
      this.field.setAttribute("aria-label", card.placeholder);
      if (card.draft) {
        this.field.value = card.draft;
        this.field.focus();
        this.field.setSelectionRange(card.draft.length, card.draft.length);
      }
    }
    this.list.replaceChildren(
      ...(card?.steps ?? []).map((s) => {
        const li = el(d, "li", `pc-step ${s.status}`);
        li.append(el(d, "span", "pc-mark", s.mark), el(d, "span", "pc-step-text", s.text));
        return li;
      }),
    );
    this.list.hidden = !card?.steps.length;
    this.buttons.replaceChildren(
      ...(card?.buttons ?? []).map((b) => {
        const btn = button(d, `pc-btn${b.main ? " main" : ""}`, b.label, () => this.host.act(b.action));
        btn.dataset.action = b.action;
        return btn;
      }),
    );
    this.hint.textContent = card?.hint ?? "";
    this.hint.hidden = !card?.hint;
  }

  focus(): void {
    if (!this.form.hidden) this.field.focus();
  }

  card(): boolean {
    return true;
  }

  escape(): boolean {
    const pc = this.ctx.store.pc as PcState | null;
    if (pc?.phase === "ask") {
      this.host.act("cancel");
      return true;
    }
    return false;
  }
}

const SVG = "http://www.w3.org/2000/svg";
const RING_R = 5.5;
export const RING_LENGTH = 2 * Math.PI * RING_R;

// The 14-pixel ring at the island's top corner with the count beside it.
export class PcRing {
  readonly el: HTMLElement;
  private readonly arc: SVGCircleElement;
  private readonly label: HTMLElement;

  constructor(doc: Document) {
    this.el = el(doc, "div", "pc-progress");
    this.el.hidden = true;
    const svg = doc.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", "0 0 14 14");
    svg.setAttribute("aria-hidden", "true");
    const track = doc.createElementNS(SVG, "circle");
    this.arc = doc.createElementNS(SVG, "circle");
    for (const [c, cls] of [
      [track, "track"],
      [this.arc, "arc"],
    ] as const) {
      c.setAttribute("cx", "7");
      c.setAttribute("cy", "7");
      c.setAttribute("r", String(RING_R));
      c.setAttribute("class", cls);
      svg.append(c);
    }
    this.arc.setAttribute("stroke-dasharray", RING_LENGTH.toFixed(2));
    this.label = el(doc, "span", "pc-progress-label");
    this.el.append(svg, this.label);
  }

  sync(pc: PcState | null, rightDock: boolean): void {
    const ring = ringOf(pc);
    this.el.hidden = !ring;
    if (!ring) return;
    this.el.classList.toggle("left", rightDock);
    this.el.dataset.mark = ring.mark ?? "";
    this.arc.setAttribute("stroke-dashoffset", (RING_LENGTH * (1 - ring.share)).toFixed(2));
    this.label.textContent = ring.label;
    this.el.title = ring.tooltip;
  }
}
