// The page "teach": the recipes the user taught, each with its editor (name,
// phrases, steps, redo by the island's AI, a test on the island), and the
// facts the assistant keeps. Every change is one save of the whole copy. Its
// texts are Portuguese only, as the assistant's PC pages are.
import { emitTo, listen } from "../../engine/native";
import {
  add_fact,
  bare,
  factAlias,
  foldText,
  isOwnCommand,
  needsPc,
  readFact,
  readRecipe,
  shownPhrase,
  stripGreeting,
  upperFirst,
  withBlanks,
  type Recipe,
} from "../../island/pc/teach";
import { PcTools } from "../../pc/tools";
import type { SettingsContext } from "../context";
import { button, el, footnote, group, input, notice, toggle } from "../widgets";
import "./teach.css";

// What outlives the page's redraws after each save: the recipe being edited,
// the steps the island is redoing and what came back.
const editing = { id: null as string | null };
const redoing = new Set<string>();
const redoErrors = new Map<string, string>();
const stepKey = (id: string, index: number) => `${id}#${index}`;

// The recipe row's second line.
export function recipeAbout(r: Recipe, actionsOn: boolean): string {
  const phrases = r.phrases.map((p) => `“${shownPhrase(p)}”`).join(", ");
  const pc = !actionsOn && needsPc(r.steps, PcTools) ? " · precisa das Ações no PC" : "";
  const n = r.steps.length;
  const steps = `${n} ${n === 1 ? "passo" : "passos"}: ${r.steps.map((s) => shownPhrase(s.faz)).join(" · ")}`;
  return `${phrases}${pc} · ${steps}`;
}

// Why a phrase cannot be added to recipe `id`, or null.
export function phraseRefusal(phrase: string, id: string, recipes: readonly Recipe[]): string | null {
  if (isOwnCommand(phrase)) return `“${phrase}” já é um comando do Tovel, e os comandos dele vêm primeiro. Escolha outra frase.`;
  const key = foldText(stripGreeting(phrase));
  const owner = recipes.find((r) => r.phrases.some((p) => foldText(stripGreeting(p)) === key));
  if (!owner) return null;
  return owner.id === id ? "Essa frase já está aqui." : `Essa frase já dispara a receita “${owner.name}”.`;
}

// "Quando você disser “{from}”, ele entende “{to}”." for an alias.
export function aliasSentence(text: string): string | null {
  const a = factAlias(text);
  return a ? `Quando você disser “${a.from}”, ele entende “${a.to}”.` : null;
}

const rawList = (v: unknown): unknown[] => (Array.isArray(v) ? [...v] : []);

function recipesEditor(ctx: SettingsContext): HTMLElement {
  const raw = rawList(ctx.settings.recipes);
  const recipes = raw.map(readRecipe).filter((r): r is Recipe => r !== null);
  if (!recipes.length) return group("Receitas", footnote("Nenhuma receita ainda. Ensine a primeira pela voz ou pelo chat."));

  // One recipe changed in place; damaged entries around it stay as they are.
  const change = (id: string, fn: (r: Record<string, unknown>) => Record<string, unknown> | null) => {
    const list = rawList(ctx.settings.recipes).flatMap((v) => {
      if (readRecipe(v)?.id !== id) return [v];
      const next = fn({ ...(v as Record<string, unknown>) });
      return next ? [next] : [];
    });
    ctx.settings.recipes = list;
    void ctx.save();
    ctx.refresh();
  };
  const actionsOn = ctx.settings.pcActions === true;
  const rows = recipes.map((r) => {
    const open = editing.id === r.id;
    const head = el(
      "div",
      `setting teach-recipe${r.on ? "" : " off"}`,
      el("div", "setting-text", el("div", "setting-name", r.name), el("div", "setting-about", recipeAbout(r, actionsOn))),
      el(
        "div",
        "setting-control",
        toggle(r.on, (on) => change(r.id, (v) => ({ ...v, on })), r.name),
        button(open ? "Fechar" : "Editar", () => {
          editing.id = open ? null : r.id;
          ctx.refresh();
        }),
        deleteButton(`Apagar a receita ${r.name}`, () => {
          if (editing.id === r.id) editing.id = null;
          change(r.id, () => null);
        }),
      ),
    );
    head.dataset.id = r.id;
    return open ? el("div", "teach-item open", head, recipeEditor(ctx, r, recipes, change)) : el("div", "teach-item", head);
  });
  return group("Receitas", ...rows);
}

function deleteButton(label: string, onClick: () => void, disabled = false): HTMLButtonElement {
  const b = button("×", onClick, "teach-delete");
  b.setAttribute("aria-label", label);
  b.title = label;
  b.disabled = disabled;
  return b;
}

function recipeEditor(
  ctx: SettingsContext,
  r: Recipe,
  recipes: readonly Recipe[],
  change: (id: string, fn: (v: Record<string, unknown>) => Record<string, unknown> | null) => void,
): HTMLElement {
  const box = el("div", "teach-editor");

  const name = input(r.name, "Nome da receita");
  name.classList.add("teach-name");
  name.setAttribute("aria-label", "Nome da receita");
  const keepName = () => {
    const next = name.value.trim();
    if (next && next !== r.name) change(r.id, (v) => ({ ...v, name: next }));
  };
  name.addEventListener("keydown", (e) => {
    if (e.key === "Enter") keepName();
  });
  name.addEventListener("blur", keepName);

  const chips = el(
    "div",
    "teach-chips",
    ...r.phrases.map((p, i) =>
      el(
        "span",
        "teach-chip",
        `“${shownPhrase(p)}”`,
        deleteButton(`Tirar a frase ${shownPhrase(p)}`, () => change(r.id, (v) => ({ ...v, phrases: r.phrases.filter((_, j) => j !== i) })), r.phrases.length <= 1),
      ),
    ),
  );

  const field = input("", "Outra frase…");
  field.classList.add("teach-phrase-field");
  field.setAttribute("aria-label", "Outra frase que dispara esta receita");
  const phraseMessage = el("div", "teach-message");
  const add = button("Adicionar", () => {
    const phrase = withBlanks(bare(field.value));
    phraseMessage.replaceChildren();
    if (!phrase) return;
    const refusal = phraseRefusal(phrase, r.id, recipes);
    if (refusal) {
      phraseMessage.append(notice(refusal, "warn"));
      return;
    }
    change(r.id, (v) => ({ ...v, phrases: [...r.phrases, phrase] }));
  });
  add.classList.add("teach-phrase-add");
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") add.click();
  });

  const steps = el(
    "ol",
    "teach-steps",
    ...r.steps.map((s, i) => {
      const key = stepKey(r.id, i);
      const swap = (j: number) =>
        change(r.id, (v) => {
          const list = [...r.steps];
          [list[i], list[j]] = [list[j], list[i]];
          return { ...v, steps: list };
        });
      const up = button("↑", () => swap(i - 1), "teach-move");
      up.disabled = i === 0;
      up.setAttribute("aria-label", "Subir o passo");
      const down = button("↓", () => swap(i + 1), "teach-move");
      down.disabled = i === r.steps.length - 1;
      down.setAttribute("aria-label", "Descer o passo");
      const redoBox = el("div", "teach-redo");
      redoBox.hidden = true;
      const words = input("", "Diga como este passo deve ser");
      words.setAttribute("aria-label", "Diga como este passo deve ser");
      const send = button("Refazer", () => {
        const said = words.value.trim();
        if (!said) return;
        redoing.add(key);
        redoErrors.delete(key);
        void emitTo("island", "teach-redo", { id: r.id, index: i, words: said });
        ctx.refresh();
      });
      send.classList.add("teach-redo-send");
      words.addEventListener("keydown", (e) => {
        if (e.key === "Enter") send.click();
      });
      redoBox.append(words, send);
      const redo = button("Refazer", () => {
        redoBox.hidden = !redoBox.hidden;
        if (!redoBox.hidden) words.focus();
      });
      redo.classList.add("teach-redo-open");
      const busy = redoing.has(key);
      redo.disabled = busy;
      const error = redoErrors.get(key);
      return el(
        "li",
        "teach-step",
        el(
          "div",
          "teach-step-row",
          el("span", "teach-step-text", busy ? "Refazendo com a IA…" : shownPhrase(s.faz)),
          up,
          down,
          redo,
          deleteButton("Apagar o passo", () => change(r.id, (v) => ({ ...v, steps: r.steps.filter((_, j) => j !== i) })), r.steps.length <= 1),
        ),
        redoBox,
        error ? notice(error, "warn") : null,
      );
    }),
  );

  const test = button("Testar", () => {
    void emitTo("island", "teach-test", r.id);
    ctx.leave();
  });
  test.classList.add("teach-test");
  box.append(
    el("div", "teach-field", el("label", "form-label", "Nome"), name),
    el("div", "teach-label", "Frases"),
    chips,
    el("div", "teach-add", field, add),
    phraseMessage,
    el("div", "teach-label", "Passos"),
    steps,
    el("div", "teach-test-row", test, el("span", "footnote", "O teste roda na ilha. Passos de risco perguntam antes, como sempre.")),
  );
  return box;
}

function factsEditor(ctx: SettingsContext): HTMLElement {
  const facts = rawList(ctx.settings.facts)
    .map(readFact)
    .filter((f) => f !== null);
  const rows = facts.map((f) => {
    const alias = aliasSentence(f.text);
    const item = el(
      "div",
      "setting teach-fact",
      el("div", "setting-text", el("div", "setting-name", f.text), alias ? el("div", "setting-about", alias) : null),
      el(
        "div",
        "setting-control",
        deleteButton(`Esquecer: ${f.text}`, () => {
          ctx.settings.facts = rawList(ctx.settings.facts).filter((v) => readFact(v)?.id !== f.id);
          void ctx.save();
          ctx.refresh();
        }),
      ),
    );
    return item;
  });
  const field = input("", "O projeto fica em /home/voce/Obras");
  field.classList.add("teach-fact-field");
  field.setAttribute("aria-label", "Algo para ele saber");
  const message = el("div", "teach-message");
  const add = button("Adicionar", () => {
    const text = upperFirst(field.value.trim().replace(/[.!]+$/, "").trim());
    message.replaceChildren();
    if (!text) return;
    if (text.split(/\s+/).length < 2) {
      message.append(notice("Escreva pelo menos duas palavras.", "warn"));
      return;
    }
    ctx.settings.facts = add_fact(ctx.settings.facts, text, Date.now());
    void ctx.save();
    ctx.refresh();
  });
  add.classList.add("teach-fact-add");
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") add.click();
  });
  return group(
    "O que eu sei",
    ...(rows.length ? rows : [footnote("Nada ainda. Diga “aprende que…” ou “guarda que…”, ou escreva aqui.")]),
    el("div", "setting teach-add", field, add),
    message,
  );
}

export function buildTeach(ctx: SettingsContext): Node[] {
  if (!ctx.offscreen) {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen<unknown>("teach-redo-done", (p) => {
      if (!p || typeof p !== "object") return;
      const { id, index, error } = p as Record<string, unknown>;
      if (typeof id !== "string" || typeof index !== "number") return;
      const key = stepKey(id, index);
      redoing.delete(key);
      if (typeof error === "string" && error) redoErrors.set(key, error);
      else redoErrors.delete(key);
      ctx.refresh();
    }).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    ctx.cleanup(() => {
      gone = true;
      unlisten?.();
    });
  }
  const intro = footnote(
    "Ensine o Tovel com as suas palavras, pela voz ou pelo chat. Uma receita: aprende: quando eu disser “modo trabalho”, abre o Revit e liga o Pomodoro. Depois de uma tarefa que deu certo: salva isso como “faxina”. Algo para ele saber: aprende que o projeto fica em /home/voce/Obras.",
  );
  return [
    intro,
    recipesEditor(ctx),
    factsEditor(ctx),
    footnote(
      "Tudo isso fica só neste PC. Quando você pede algo, só o que tem a ver com o pedido vai junto para a IA — e, se a IA for online (Claude, Gemini, OpenAI), sai do seu PC com o pedido.",
    ),
  ];
}
