// The task runner's teaching: a request is first offered to the pending blank
// question, then read as teaching a recipe, keeping the last task, a recipe's
// phrase or a fact; a taught plan is shown for a test or a save, a correction
// can be kept as a fact, and the settings page's test and redo land here.
import { errorText } from "../../engine/bridge";
import { NativeApi } from "../../engine/native";
import type { PlanResult } from "../../pc/planner";
import {
  add_fact,
  BLANK_QUESTIONS,
  BLANK_SHOW_MS,
  BLANK_WINDOW_MS,
  blankAnswer,
  blanksOf,
  deepBlanks,
  draftPhrase,
  enrich_request,
  expand_recipes,
  factAlias,
  facts_note,
  fillBlanks,
  isOwnCommand,
  keep_recipe,
  lowerFirst,
  match_recipe,
  missingBlank,
  needsPc,
  parse_correction,
  parse_fact,
  parse_keep_last,
  parse_teach,
  readFacts,
  readRecipe,
  readRecipes,
  recipe_lines,
  recogniser_recipe_phrases,
  shownPhrase,
  teachMeDraft,
  teachName,
  upperFirst,
  withBlanks,
  type Blank,
  type Recipe,
  type RecipeStep,
} from "./teach";
import type { PcState, RunnerDeps, RunnerHost } from "./runner";

export const TEACH_REFUSAL_MS = 12_000;
export const KEEP_REFUSAL_MS = 10_000;
export const FACT_SHOW_MS = 8000;
export const TEACH_PLAN_MS = 45_000;

// A plan being taught: the recipe it becomes once saved.
export interface TeachDraft {
  name: string;
  phrase: string;
  said: string;
  steps: RecipeStep[];
  sentence: string;
}

// What the teacher needs of the runner.
export interface TeachRunner {
  readonly host: RunnerHost;
  readonly deps: RunnerDeps;
  readonly busy: boolean;
  state(): PcState | null;
  set(pc: PcState | null): void;
  patch(change: Partial<PcState>): void;
  show(ms?: number): void;
  quietFor(quiet: boolean): void;
  fresh(phase: PcState["phase"], request: string): PcState;
  // A planning shown on `state`; null when it was cancelled or failed (the error is shown).
  plan(text: string, state: PcState): Promise<PlanResult | null>;
  run(): Promise<void>;
  // The request a correction may refer to, when it is recent enough.
  previous(): string | null;
}

interface PendingBlank {
  recipeId: string;
  said: string;
  slots: Record<string, string>;
  name: Blank;
  at: number;
}

const answerMs = (line: string) => Math.min(14_000, 4000 + 60 * line.length);

export class Teacher {
  private blank: PendingBlank | null = null;
  private last: { text: string; steps: RecipeStep[] } | null = null;

  constructor(private readonly r: TeachRunner) {}

  recipes(): Recipe[] {
    return readRecipes(this.r.host.settings().recipes);
  }

  private facts() {
    return readFacts(this.r.host.settings().facts);
  }

  enrich(text: string): string {
    return enrich_request(text, this.facts(), this.recipes());
  }

  expand(steps: readonly RecipeStep[]): RecipeStep[] {
    return expand_recipes(steps, this.recipes());
  }

  lines(): string[] {
    return recipe_lines(this.recipes());
  }

  factsFor(text: string): string {
    return facts_note(text, this.facts());
  }

  phrases(): string[] {
    return recogniser_recipe_phrases(this.recipes());
  }

  private pending(): PendingBlank | null {
    const b = this.blank;
    const pc = this.r.state();
    if (!b || pc?.phase !== "ask" || !pc.blank || this.r.deps.now() - b.at >= BLANK_WINDOW_MS) return null;
    return b;
  }

  // Whether a text typed or said elsewhere is for the teaching (or for a correction).
  wants(text: string): boolean {
    return (
      this.pending() !== null ||
      parse_teach(text) !== null ||
      parse_keep_last(text) !== null ||
      match_recipe(text, this.recipes()) !== null ||
      parse_fact(text) !== null ||
      (parse_correction(text) !== null && this.r.previous() !== null)
    );
  }

  // Takes the request when it answers a blank, teaches, keeps the last task,
  // says a recipe or states a fact: the work, or null when it is for planning.
  take(text: string, quiet: boolean): Promise<void> | null {
    const pending = this.pending();
    this.blank = null;
    if (pending) {
      const recipe = this.recipes().find((r) => r.id === pending.recipeId);
      if (recipe) return this.runRecipe(recipe, pending.said, quiet, { ...pending.slots, [pending.name]: blankAnswer(text) });
    }
    const teaching = parse_teach(text);
    if (teaching) return this.teach(teaching, text, quiet);
    const name = parse_keep_last(text);
    if (name !== null) return this.keepLast(name, text, quiet);
    const hit = match_recipe(text, this.recipes());
    if (hit) return this.runRecipe(hit.recipe, text, quiet, hit.slots);
    const fact = parse_fact(text);
    if (fact) return this.learnFact(fact, text, quiet);
    return null;
  }

  // The fix of a correction and the text to plan, when the text corrects a recent request.
  correction(text: string): { before: string; fix: string; basis: string } | null {
    const fix = parse_correction(text);
    const before = fix ? this.r.previous() : null;
    if (!fix || before === null) return null;
    return { before, fix, basis: `${before}\n(Correção do usuário para o pedido acima: ${fix})` };
  }

  private answer(request: string, line: string, sound: string, ms: number, extra: Partial<PcState> = {}): void {
    this.r.set({ ...this.r.fresh("answer", request), line, ...extra });
    this.r.host.play(sound);
    this.r.show(ms);
  }

  private async store(key: "recipes" | "facts", list: unknown[]): Promise<void> {
    const settings = this.r.host.settings();
    settings[key] = list;
    this.r.host.changed();
    await NativeApi.saveSettings(settings);
  }

  private learned(): void {
    this.r.host.play("finish");
    this.r.host.learned();
  }

  async teach(parsed: { phrase: string; what: string }, request: string, quiet: boolean): Promise<void> {
    this.r.quietFor(quiet);
    const { phrase, what } = parsed;
    if (phrase && isOwnCommand(phrase))
      return this.answer(request, `“${phrase}” já é um comando meu, e os meus comandos vêm sempre primeiro. Escolha outra frase para essa receita.`, "error", TEACH_REFUSAL_MS);
    if (!phrase)
      return this.answer(
        request,
        "Não entendi qual é a frase. Diga com aspas ou uma vírgula depois dela, assim: aprende: quando eu disser “modo trabalho”, abre o Revit e liga o Pomodoro.",
        "error",
        TEACH_REFUSAL_MS,
      );
    if (!what)
      return this.answer(request, `E o que eu faço quando você disser “${phrase}”? Diga tudo junto: aprende: quando eu disser “${phrase}”, …`, "error", TEACH_REFUSAL_MS);
    const blanked = withBlanks(phrase);
    const state = this.r.fresh("thinking", request);
    state.line = "Aprendendo…";
    state.basis = what;
    this.r.set(state);
    this.r.show();
    const result = await this.r.plan(this.enrich(what), state);
    if (!result) return;
    if (result.kind === "answer") {
      const line = result.text || "Não consegui transformar isso em passos. Tente dizer de outro jeito.";
      return this.answer(request, line, result.text ? "pop" : "error", answerMs(line), { basis: what });
    }
    const steps = deepBlanks(result.steps.map((s) => ({ faz: s.faz, tool: s.tool, args: { ...s.args } })));
    const teach: TeachDraft = { name: teachName(phrase), phrase: blanked, said: withBlanks(what), steps, sentence: request };
    this.r.set({
      ...state,
      phase: "plan",
      line: "",
      summary: `Quando você disser “${shownPhrase(blanked)}”:`,
      steps: this.expand(steps).map((s) => ({ ...s, args: { ...s.args }, status: "todo", note: "" })),
      teach,
    });
    this.r.host.play("pop");
    this.r.show(TEACH_PLAN_MS);
  }

  // "Testar e salvar" runs the taught plan (a success saves it); the other saves at once.
  async teachSave(test: boolean): Promise<void> {
    const pc = this.r.state();
    if (!pc?.teach || this.r.busy) return;
    if (test) {
      if (pc.phase === "plan") await this.r.run();
      return;
    }
    await this.keep(pc.teach);
    this.answer(pc.request, `Quando você disser “${shownPhrase(pc.teach.phrase)}”, eu faço isso.`, "finish", answerMs(pc.teach.phrase) + 2000, { learned: true });
    this.r.host.learned();
  }

  private async keep(teach: TeachDraft): Promise<void> {
    await this.store("recipes", keep_recipe(this.r.host.settings().recipes, teach, this.r.deps.now()));
  }

  // The end of a teaching's test run: saved after a success; the line to show.
  async tested(pc: PcState, ok: boolean, line: string): Promise<string> {
    if (!pc.teach) return line;
    if (!ok) return `${line} Não guardei a receita.`;
    await this.keep(pc.teach);
    pc.learned = true;
    return `Quando você disser “${shownPhrase(pc.teach.phrase)}”, eu faço isso.`;
  }

  // A successful task, for "salva isso como".
  done(text: string, steps: RecipeStep[]): void {
    this.last = { text, steps };
  }

  private draft(request: string, draft: string): void {
    this.r.set({ ...this.r.fresh("ask", request), draft });
    this.r.show();
    this.r.host.takeKeyboard();
  }

  // "Corrigir": the whole teaching sentence back in the field.
  teachFix(): void {
    const pc = this.r.state();
    if (pc?.teach) this.draft(pc.request, pc.teach.sentence);
  }

  // "Me ensinar", on an answer that it cannot do something.
  teachMe(): void {
    const pc = this.r.state();
    if (pc) this.draft(pc.request, teachMeDraft(pc.request));
  }

  // "Corrigir receita", after a recipe run failed.
  fixRecipe(): void {
    const pc = this.r.state();
    const recipe = this.recipes().find((r) => r.id === pc?.recipeId);
    if (pc && recipe) this.draft(pc.request, `aprende: quando eu disser “${draftPhrase(recipe.phrases[0] ?? recipe.name)}”, ${draftPhrase(recipe.said)}`);
  }

  async keepLast(name: string, request: string, quiet: boolean): Promise<void> {
    this.r.quietFor(quiet);
    if (isOwnCommand(name)) return this.answer(request, `“${name}” já é um comando meu. Escolha outro nome: salva isso como “…”.`, "error", KEEP_REFUSAL_MS);
    const last = this.last;
    if (!last)
      return this.answer(
        request,
        "Ainda não fiz nenhuma tarefa para guardar. Peça a tarefa primeiro e, se der certo, diga “salva isso como …”.",
        "error",
        KEEP_REFUSAL_MS,
      );
    await this.keep({ name, phrase: name, said: last.text, steps: last.steps, sentence: request });
    const line = `Quando você disser “${name}”, eu faço: ${last.steps.map((s) => s.faz).join("; ")}.`;
    this.answer(request, line, "finish", answerMs(line), { learned: true });
    this.r.host.learned();
  }

  async learnFact(fact: string, request: string, quiet: boolean): Promise<void> {
    this.r.quietFor(quiet);
    await this.store("facts", add_fact(this.r.host.settings().facts, fact, this.r.deps.now()));
    this.answer(request, `Vou lembrar: ${lowerFirst(fact)}.`, "finish", FACT_SHOW_MS, { learned: true });
    this.r.host.learned();
  }

  // "Aprender isso", after a corrected request ran through.
  async learnCorrection(): Promise<void> {
    const pc = this.r.state();
    const c = pc?.correction;
    if (!pc || !c) return;
    const before = c.before.split("\n")[0];
    const text = upperFirst(factAlias(c.fix) ? c.fix : `Quando eu peço “${before}”, quero dizer: ${c.fix}`);
    await this.store("facts", add_fact(this.r.host.settings().facts, text, this.r.deps.now()));
    this.r.patch({ line: `Vou lembrar: ${lowerFirst(text)}.`, learned: true, correction: null });
    this.learned();
  }

  // Runs a recipe once its blanks are filled, asking for the first missing one.
  async runRecipe(recipe: Recipe, said: string, quiet: boolean, slots: Record<string, string>): Promise<void> {
    this.r.quietFor(quiet);
    const missing = missingBlank(recipe, slots);
    if (missing) {
      this.blank = { recipeId: recipe.id, said, slots, name: missing, at: this.r.deps.now() };
      this.r.set({ ...this.r.fresh("ask", said), recipeId: recipe.id, blank: { name: missing, question: BLANK_QUESTIONS[missing], said } });
      this.r.host.play("pop");
      this.r.show(BLANK_SHOW_MS);
      this.r.host.takeKeyboard();
      return;
    }
    const steps = this.expand(fillBlanks(recipe.steps, slots));
    if (!this.r.host.pcActionsOn() && needsPc(steps, this.r.deps.tools))
      return this.answer(said, `A receita “${recipe.name}” mexe no PC. Ligue as Ações no PC em Configurações para eu fazer.`, "error", KEEP_REFUSAL_MS);
    this.r.set({
      ...this.r.fresh("plan", said),
      basis: fillBlanks(recipe.said || recipe.name, slots),
      summary: `Receita “${recipe.name}”`,
      steps: steps.map((s) => ({ faz: s.faz, tool: s.tool, args: { ...s.args }, status: "todo", note: "" })),
      recipeId: recipe.id,
    });
    this.r.show();
    await this.r.run();
  }

  // "Testar" on the settings page: the recipe as if its name was said.
  async testRecipe(id: string): Promise<void> {
    if (this.r.busy) return;
    const recipe = this.recipes().find((r) => r.id === id);
    if (recipe) await this.runRecipe(recipe, recipe.name, false, {});
  }

  // "Refazer" on the settings page: step `index` planned again from the user's words; null or the failure's text.
  async redoStep(id: string, index: number, words: string): Promise<string | null> {
    const gone = "Esse passo não existe mais.";
    const recipe = this.recipes().find((r) => r.id === id);
    if (!recipe || !Number.isInteger(index) || index < 0 || index >= recipe.steps.length || !words.trim()) return gone;
    let result: PlanResult;
    try {
      result = await this.r.deps.plan(this.enrich(words.trim()), {}, !this.r.host.pcActionsOn());
    } catch (e) {
      return errorText(e).replace(/^Error:\s*/, "");
    }
    if (result.kind === "answer") return result.text || "Não consegui transformar isso num passo.";
    // The list as it is now: the settings may have changed while planning.
    const list = Array.isArray(this.r.host.settings().recipes) ? [...(this.r.host.settings().recipes as unknown[])] : [];
    const at = list.findIndex((v) => readRecipe(v)?.id === id);
    const now = at >= 0 ? readRecipe(list[at])! : null;
    if (!now || index >= now.steps.length) return gone;
    const steps = [...now.steps];
    steps.splice(index, 1, ...deepBlanks(result.steps.map((s) => ({ faz: s.faz, tool: s.tool, args: { ...s.args } }))));
    list[at] = { ...(list[at] as object), steps };
    await this.store("recipes", list);
    return null;
  }
}
