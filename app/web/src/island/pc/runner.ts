// One PC task from the request to its history entry: planning, the approval
// of big plans, the steps one at a time with their questions, the stop key,
// and the history with its undo records.
import { CommandError, errorText } from "../../engine/bridge";
import { NativeApi } from "../../engine/native";
import { type PcHooks, type LaterStep } from "../../pc/hooks";
import { asksToShow, plan_task, read_youtube, type PcPlaces, type PlanHooks, type PlanResult } from "../../pc/planner";
import { learn_caps, run_screen_goal, type Answer } from "../../pc/screen";
import { collapse, fold, type Args } from "../../pc/text";
import { loadHistory, recentHistory, undoHistoryTask, type HistoryEntry } from "./history";
import { PcTools, ToolError, type Confirmation, type PcTool, type Undo } from "../../pc/tools";
import { isTeachable, type Blank, type RecipeStep } from "./teach";
import { Teacher, type TeachDraft } from "./teaching";

export const STEPS_PER_CONFIRM = 50;
export const RUN_MINUTES_BEFORE_CONFIRM = 10;
export const AUTO_RUN_MAX_STEPS = 6;
export const IDLE_NEEDED_MS = 2000;
export const IDLE_WAIT_BEFORE_ASK_MS = 30_000;
export const CORRECTION_WINDOW_MS = 180_000;
export const PLAN_SHOW_MS = 45_000;
const HANDS_POLL_MS = 300;
const AWAKE_POLL_MS = 400;
const AWAKE_SETTLE_MS = 900;
const LATER_POLL_MS = 2000;
const STOPPED = "Parado.";

export type Phase = "ask" | "thinking" | "answer" | "plan" | "confirm" | "running" | "done" | "error";
export type StepStatus = "todo" | "doing" | "done" | "failed" | "skipped";

export interface PcStep {
  faz: string;
  tool: string;
  args: Args;
  status: StepStatus;
  note: string;
}

export interface PcState {
  phase: Phase;
  request: string;
  line: string;
  summary: string;
  steps: PcStep[];
  confirm: (Confirmation & { kind: string }) | null;
  taskId: string | null;
  canUndo: boolean;
  undone: boolean;
  made: string | null;
  answered: string | null;
  teachable: boolean;
  basis: string;
  learned?: boolean;
  // The correction applied to the request, and the recipe, teaching, blank
  // question and field text of the teaching.
  correction?: { before: string; fix: string } | null;
  recipeId?: string | null;
  teach?: TeachDraft | null;
  blank?: { name: Blank; question: string; said: string } | null;
  draft?: string | null;
}


// What the runner needs of the island.
export interface RunnerHost {
  state: { pc: PcState | null; pcQuiet: boolean };
  alert(view: string): void;
  setView(view: string): void;
  takeKeyboard(): void;
  working(files: boolean): void;
  celebrate(): void;
  learned(): void;
  chatTask(markdown: string, taskId: string, canUndo: boolean, request: string): void;
  // A finished task's changes were undone, wherever that was asked for.
  undone?(taskId: string): void;
  screen(on: boolean): void;
  play(sound: string): void;
  thinking(on: boolean): void;
  changed(): void;
  defaultView(): void;
  note(text: string): void;
  compact(): boolean;
  expanded(): boolean;
  view(): string;
  suspended(): boolean;
  fullscreenQuiet(): boolean;
  agentWaiting(): boolean;
  settings(): Record<string, unknown>;
  pcActionsOn(): boolean;
}

export interface RunnerDeps {
  plan: (request: string, hooks: PlanHooks, ownOnly: boolean) => Promise<PlanResult>;
  tools: Record<string, PcTool>;
  screenGoal: typeof run_screen_goal;
  now: () => number;
  random: () => number;
}

const defaultDeps: RunnerDeps = {
  plan: plan_task,
  tools: PcTools,
  screenGoal: run_screen_goal,
  now: () => Date.now(),
  random: () => Math.random(),
};

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// ---- pure rules

// The current time in milliseconds in base 36 and four random base-36 characters.
export function newTaskId(now: number, random: () => number): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return now.toString(36) + tail;
}


const MARKS: Record<string, string> = { done: "✓", failed: "✕", skipped: "–" };
export const stepMark = (status: string) => MARKS[status] ?? "·";

// The finished task as the chat shows it.
export function taskMarkdown(summary: string, steps: readonly { faz: string; status: string; note: string }[]): string {
  const lines = steps.map((s) => `- ${stepMark(s.status)} ${s.faz}${s.note ? ` — ${s.note}` : ""}`);
  return [`**${summary}**`, "", ...lines].join("\n");
}

const finished = (s: { status: string }) => s.status === "done" || s.status === "skipped" || s.status === "failed";

// The steps that ran to the end, out of all.
export function stepCounts(steps: readonly { status: string }[]): { done: number; total: number } {
  return { done: steps.filter((s) => s.status === "done").length, total: steps.length };
}

// The ring beside the island while a task is shown.
export function ringOf(pc: PcState | null): { share: number; label: string; mark: "asking" | "thinking" | null; tooltip: string } | null {
  // An answer or an error without steps has nothing to count.
  if (!pc || pc.phase === "ask" || (pc.phase !== "thinking" && pc.steps.length === 0)) return null;
  const total = pc.steps.length;
  const share = total ? pc.steps.filter(finished).length / total : 0;
  const label = pc.phase === "thinking" ? "…" : `${pc.steps.filter(finished).length}/${total}`;
  const mark = pc.phase === "confirm" ? "asking" : pc.phase === "thinking" ? "thinking" : null;
  let tooltip = "";
  if (pc.phase === "thinking") tooltip = pc.line;
  else if (pc.phase === "confirm" && pc.confirm) tooltip = pc.confirm.question;
  else {
    const doing = pc.steps.findIndex((s) => s.status === "doing");
    const next = pc.steps.find((s) => s.status === "todo");
    tooltip = doing >= 0 ? `${doing + 1}. ${pc.steps[doing].faz}` : (next?.faz ?? pc.line);
  }
  return { share, label, mark, tooltip };
}

// ---- the PC-request test

const OPENING = new RegExp(
  "^(?:(?:ei|oi|ok),?\\s+)?(?:tovel,?\\s+)?(?:(?:por favor|pfv|pf),?\\s+)?(?:(?:" +
    [
      "(?:eu\\s+)?(?:quero|queria|preciso|precisava|gostaria)(?:\\s+que)?(?:\\s+(?:voce|vc|tu))?(?:\\s+me)?",
      "(?:voce|vc|tu)\\s+(?:pode|poderia|consegue|conseguiria|podia)(?:\\s+me)?",
      "(?:pode|poderia|podia|consegue|conseguiria|da pra|tem como)(?:\\s+me)?",
      "vai(?:\\s+la)?(?:\\s+e)?",
      "me",
    ].join("|") +
    "),?\\s+)?",
);

const STEMS_A =
  "organiz|arrum|cri|renome|renomei|apag|apagu|delet|copi|pesquis|procur|busq|busqu|digit|fech|minimiz|maximiz|aument|abaix|coloq|coloqu|bot|toq|toqu|limp|separ|junt|guard|acess|inici|execut|baix|instal";
const VERB = new RegExp(
  "^(?:" +
    [
      `(?:${STEMS_A})(?:a|e|ar|asse)`,
      "(?:mov|escrev)(?:a|e|er|esse)",
      "(?:abr|exclu|diminu)(?:a|e|i|ir|isse)",
      "(?:tira|tire|tirar|tirasse)\\s+um print",
      "(?:poe|ponha|pusesse)",
      "(?:manda|mande|mandar|mandasse)\\b.*\\blixeira",
      "(?:entra|entre|entrar|entrasse)\\s+(?:no|na|em)",
      "(?:roda|rode|rodar|rodasse)\\s+o",
    ].join("|") +
    ")(?![a-z0-9])",
);

// Whether a typed chat message is a task for the PC rather than a question.
export function isPcRequest(text: string): boolean {
  const s = fold(collapse(text));
  if (read_youtube(text)) return true;
  return VERB.test(s.replace(OPENING, ""));
}

// The hints of pc_resolve: the parent folders of absolute path arguments and the folder arguments themselves.
export function resolveHints(steps: readonly { args: Args }[]): string[] {
  const hints: string[] = [];
  const add = (h: string) => {
    if (h && !hints.includes(h)) hints.push(h);
  };
  for (const step of steps) {
    for (const [key, v] of Object.entries(step.args)) {
      for (const p of Array.isArray(v) ? v : [v]) {
        if (typeof p !== "string") continue;
        const path = cleanPath(p);
        if (!["items", "dest", "path", "folder"].includes(key) || !path.startsWith("/")) continue;
        const parent = path.replace(/\/+$/, "").replace(/\/[^/]*$/, "");
        if (parent) add(parent);
        if (key !== "items") add(path.replace(/\/+$/, "") || "/");
      }
    }
  }
  return hints;
}

export const cleanPath = (p: string) => p.trim().replace(/\s*([\\/])\s*/g, "$1");

const BROWSER_ASKED = /(?:no|pelo|com o|na)\s+(?:google|navegador|bing|chrome|edge|firefox|youtube)\b/;
const SEE_ASKED = /\b(?:ver|veja|mostr\w*|abr\w*)\b/;

// ---- the runner

export { HISTORY_DAYS, loadHistory, recentHistory, type HistoryEntry } from "./history";

export class PcTaskRunner {
  private planning = 0;
  private running = false;
  private stopping = false;
  private waiter: ((choice: Answer | "stop") => void) | null = null;
  private quiet = false;
  private wantsShow = false;
  private place: unknown = null;
  private quietTimer: ReturnType<typeof setTimeout> | null = null;
  private previous: { text: string; at: number } | null = null;
  private readonly deps: RunnerDeps;
  readonly teacher: Teacher;

  constructor(
    private readonly host: RunnerHost,
    deps: Partial<RunnerDeps> = {},
  ) {
    this.deps = { ...defaultDeps, ...deps };
    const r = this;
    this.teacher = new Teacher({
      host,
      deps: this.deps,
      get busy() {
        return r.busy;
      },
      state: () => this.pc,
      set: (pc) => this.set(pc),
      patch: (change) => this.patch(change),
      show: (ms) => this.show(ms),
      quietFor: (quiet) => {
        this.quiet = quiet && this.host.compact();
      },
      fresh,
      plan: (text, state) => this.plan(text, state),
      run: () => this.run(),
      previous: () => {
        const prev = this.previous;
        return prev && this.deps.now() - prev.at < CORRECTION_WINDOW_MS ? prev.text : null;
      },
    });
  }

  get busy(): boolean {
    return this.running || this.planning > 0;
  }

  private get pc(): PcState | null {
    return this.host.state.pc;
  }

  private set(pc: PcState | null): void {
    this.host.state.pc = pc;
    this.host.changed();
  }

  private patch(change: Partial<PcState>): void {
    if (this.pc) Object.assign(this.pc, change);
    this.host.changed();
  }

  // The hooks the PC pages call back into.
  hooks(): PcHooks {
    return {
      screenStep: (goal) => this.screenStep(goal),
      takeHands: () => this.takeHands(),
      runLater: (step) => this.runLater(step),
      settings: () => this.host.settings(),
      pcActionsOn: () => this.host.pcActionsOn(),
      recipeLines: () => this.teacher.lines(),
    };
  }

  open(): void {
    if (this.busy && this.pc) {
      this.host.setView("pc");
      return;
    }
    void NativeApi.pcMarkFront();
    this.set(fresh("ask", ""));
    this.host.setView("pc");
    this.host.takeKeyboard();
  }

  private show(ms?: number): void {
    if (this.quiet) {
      this.host.state.pcQuiet = true;
      this.host.changed();
      if (ms === undefined) return;
      const shown = this.pc;
      if (this.quietTimer !== null) clearTimeout(this.quietTimer);
      this.quietTimer = setTimeout(() => {
        this.quietTimer = null;
        if (this.pc !== shown || !shown) return;
        this.quiet = false;
        this.host.state.pcQuiet = false;
        this.host.alert("pc");
      }, ms);
      return;
    }
    this.host.alert("pc");
  }

  async ask(text: string, quiet = false): Promise<void> {
    const request = text.trim();
    if (!request || this.running) return;
    const taken = this.teacher.take(request, quiet);
    if (taken) return taken;
    const correction = this.teacher.correction(request);
    const basis = correction?.basis ?? request;
    this.quiet = quiet && this.host.compact();
    const state = fresh("thinking", request);
    state.line = "Pensando…";
    state.basis = basis;
    state.correction = correction ? { before: correction.before, fix: correction.fix } : null;
    this.set(state);
    this.show();
    const result = await this.plan(this.teacher.enrich(basis), state);
    if (!result) return;
    if (result.kind === "answer") {
      const line = result.text || "Tudo bem.";
      this.set({ ...state, phase: "answer", line, teachable: isTeachable(line) });
      this.previous = { text: basis, at: this.deps.now() };
      this.host.play("finish");
      this.show(Math.min(14_000, 4000 + 60 * line.length));
      return;
    }
    const steps: PcStep[] = this.teacher
      .expand(result.steps)
      .map((s) => ({ faz: s.faz, tool: s.tool, args: { ...s.args }, status: "todo", note: "" }));
    const plan: PcState = { ...state, phase: "plan", line: "", summary: result.summary, steps };
    this.set(plan);
    const approve = this.host.settings().pcApprove === "always" || steps.length > AUTO_RUN_MAX_STEPS;
    if (approve) {
      this.host.play("pop");
      this.show(PLAN_SHOW_MS);
      return;
    }
    if (this.pc === plan && !this.stopping) await this.run();
  }

  // Plans a text while `state` is shown; null when a newer planning or a stop
  // cancelled it, or when it failed (the failure is then shown).
  private async plan(text: string, state: PcState): Promise<PlanResult | null> {
    this.stopping = false;
    const number = ++this.planning;
    this.host.thinking(true);
    const cancelled = () => this.planning !== number || this.stopping;
    let result: PlanResult;
    try {
      result = await this.deps.plan(text, { looking: (line) => !cancelled() && this.patch({ line }), cancelled }, !this.host.pcActionsOn());
    } catch (e) {
      if (cancelled()) return null;
      this.planning = 0;
      this.host.thinking(false);
      this.set({ ...state, phase: "error", line: errorText(e).replace(/^Error:\s*/, "") });
      this.host.play("error");
      this.show(8000);
      return null;
    }
    if (cancelled()) return null;
    this.planning = 0;
    this.host.thinking(false);
    return result;
  }

  async run(): Promise<void> {
    const pc = this.pc;
    if (!pc || pc.phase !== "plan" || this.running) return;
    this.running = true;
    this.stopping = false;
    const d = this.deps;
    const taskId = newTaskId(d.now(), d.random);
    const started = d.now();
    this.patch({ phase: "running", taskId, line: "" });
    void NativeApi.pcWatchEscape(true);
    this.host.working(pc.steps.some((s) => d.tools[s.tool]?.files === true));
    this.wantsShow = asksToShow(pc.request) || asksToShow(pc.basis);
    this.place = null;
    const undo: Undo[] = [];
    let failure: { n: number; text: string } | null = null;
    let stopped = false;
    let sinceAsk = 0;
    const hints = resolveHints(pc.steps);
    // The plan as made, before the steps' arguments are filled in for running.
    const planned: RecipeStep[] = pc.steps.map((s) => ({ faz: s.faz, tool: s.tool, args: structuredClone(s.args) }));
    try {
      for (let i = 0; i < pc.steps.length; i++) {
        const step = pc.steps[i];
        if (this.stopping || !(await this.waitAwake())) {
          stopped = true;
          break;
        }
        if (sinceAsk >= STEPS_PER_CONFIRM || d.now() - started > RUN_MINUTES_BEFORE_CONFIRM * 60_000) {
          const more = await this.confirm({ question: "Continuar?", detail: `Já foram ${i} passos.`, yes: "Continuar", kind: "limit" });
          if (more !== "yes") {
            stopped = true;
            break;
          }
          sinceAsk = 0;
        }
        sinceAsk++;
        const tool = d.tools[step.tool];
        if (!tool) {
          this.mark(step, "skipped", "Ferramenta desconhecida");
          continue;
        }
        if (tool.files || step.tool === "open_file") await resolveArgs(step.args, hints);
        let risk: Confirmation | null = null;
        try {
          risk = (await tool.risk?.(step.args)) ?? null;
        } catch (e) {
          failure = { n: i + 1, text: errorText(e) };
          this.mark(step, "failed", failure.text);
          break;
        }
        if (risk) {
          const choice = await this.confirm({ ...risk, kind: "risk" });
          if (choice === "skip") {
            this.mark(step, "skipped", "");
            continue;
          }
          if (choice !== "yes") {
            this.mark(step, "skipped", "Parado");
            stopped = true;
            break;
          }
        }
        this.mark(step, "doing", "");
        if (tool.hands && !(await this.takeHands())) {
          this.mark(step, "skipped", "Parado");
          stopped = true;
          break;
        }
        if (["open_app", "open_file", "open_site"].includes(step.tool)) step.args.front = this.wantsShow;
        if (step.tool === "search_web") {
          const asked = fold(pc.request);
          step.args.browser = BROWSER_ASKED.test(asked) || SEE_ASKED.test(asked);
          step.args.ask = pc.request;
        }
        const outcome = await this.runStep(step, tool, undo);
        if (outcome === "stop") {
          stopped = true;
          break;
        }
        if (outcome !== "ok") {
          failure = { n: i + 1, text: outcome.failed };
          break;
        }
      }
    } finally {
      if (this.place !== null) void NativeApi.pcRestorePlace(this.place);
      void NativeApi.pcWatchEscape(false);
      this.host.working(false);
      this.running = false;
    }
    await this.finish(pc, taskId, undo, failure, stopped, planned);
  }

  // One step with its replace question; "ok", "stop" or the failure.
  private async runStep(step: PcStep, tool: PcTool, undo: Undo[]): Promise<"ok" | "stop" | { failed: string }> {
    for (;;) {
      try {
        const result = await tool.run(step.args);
        const r = typeof result === "string" ? {} : result;
        undo.push(...(r.undo ?? []));
        if (r.made) this.patch({ made: r.made });
        if (r.answered) this.patch({ answered: r.answered });
        this.mark(step, "done", r.say ?? "");
        return "ok";
      } catch (e) {
        // A tool's own failure, or a native command's that failed midway
        // (its error carries the records of what it did).
        if (e instanceof ToolError) undo.push(...e.undo);
        else if (e instanceof CommandError && Array.isArray(e.undo)) undo.push(...(e.undo as Undo[]));
        const text = errorText(e);
        const exists = /^exists:(.*)$/s.exec(text);
        if (exists && step.args.replace !== true) {
          const choice = await this.confirm({
            question: `Substituir "${exists[1]}"?`,
            detail: "Já existe um com esse nome. O que está lá vai para a Lixeira.",
            yes: "Substituir",
            kind: "replace",
          });
          if (choice === "yes") {
            step.args.replace = true;
            this.mark(step, "doing", "");
            continue;
          }
          this.mark(step, "skipped", "Já existia");
          return choice === "stop" ? "stop" : "ok";
        }
        if (text === STOPPED || this.stopping) {
          this.mark(step, "skipped", "Parado");
          return "stop";
        }
        this.mark(step, "failed", text);
        return { failed: text };
      }
    }
  }

  private mark(step: PcStep, status: StepStatus, note: string): void {
    step.status = status;
    step.note = note;
    this.host.changed();
  }

  private async finish(
    pc: PcState,
    taskId: string,
    undo: Undo[],
    failure: { n: number; text: string } | null,
    stopped: boolean,
    planned: RecipeStep[],
  ): Promise<void> {
    const { done, total } = stepCounts(pc.steps);
    const ok = !failure && !stopped;
    const line = await this.teacher.tested(
      pc,
      ok,
      failure ? `Parei no passo ${failure.n}: ${failure.text}` : stopped ? `Parei. ${done} de ${total} passos feitos.` : pc.summary || "Pronto!",
    );
    for (const s of pc.steps) if (s.status === "todo" || s.status === "doing") s.status = "skipped";
    this.patch({ phase: "done", line, canUndo: undo.length > 0, confirm: null });
    // A recipe or a teaching is not what a correction refers to.
    if (!pc.teach && !pc.recipeId) this.previous = { text: pc.basis, at: this.deps.now() };
    if (ok) {
      this.host.play("finish");
      if (pc.learned) this.host.learned();
      else this.host.celebrate();
      this.teacher.done(pc.basis, planned);
    } else this.host.play(failure ? "error" : "pop");
    if (this.quiet) {
      const ms =
        pc.made || failure || stopped ? 9000 : pc.answered ? Math.min(15_000, 5000 + 60 * pc.answered.length) : 3500;
      this.show(ms);
    } else if (failure || this.host.view() === "pc" || !this.host.expanded()) this.show();

    const entry: HistoryEntry = {
      id: taskId,
      at: this.deps.now(),
      request: pc.request,
      summary: line,
      steps: pc.steps.map((s) => ({ faz: s.faz, status: s.status, note: s.note })),
      undo,
      undone: false,
    };
    const list = await loadHistory(this.deps.now());
    await NativeApi.pcHistorySave(recentHistory([entry, ...list], this.deps.now()));
    this.host.chatTask(taskMarkdown(line, entry.steps), taskId, undo.length > 0, pc.request);
  }

  // A confirmation: the card asks, the answer comes through `answer`.
  private confirm(c: Confirmation & { kind: string }): Promise<Answer | "stop"> {
    if (this.stopping) return Promise.resolve("stop");
    this.patch({ phase: "confirm", confirm: c });
    this.show();
    this.host.play("pop");
    return new Promise((resolve) => {
      this.waiter = (choice) => {
        this.waiter = null;
        if (this.pc?.phase === "confirm") this.patch({ phase: "running", confirm: null });
        resolve(choice);
      };
    });
  }

  answer(choice: Answer): void {
    this.waiter?.(choice);
  }

  stop(): void {
    if (!this.running && this.planning === 0) return;
    this.stopping = true;
    if (this.planning > 0 && !this.running) {
      this.planning = 0;
      this.host.thinking(false);
      this.set(null);
      this.host.defaultView();
    }
    this.waiter?.("stop");
  }

  cancel(): void {
    if (this.running) return this.stop();
    this.planning = 0;
    this.host.thinking(false);
    this.set(null);
    this.host.state.pcQuiet = false;
    this.host.defaultView();
  }

  // Undoes a finished task by id; the line says what came back.
  async undo(taskId?: string): Promise<string | null> {
    const id = taskId ?? this.pc?.taskId;
    if (!id) return null;
    const failures = await undoHistoryTask(id, this.deps.now());
    if (failures === null) return null;
    this.host.undone?.(id);
    const line = failures.length ? `Desfeito, menos: ${failures.join("; ")}` : "Desfeito: tudo voltou como estava.";
    this.host.play(failures.length ? "error" : "pop");
    if (this.pc?.taskId === id) this.patch({ undone: true, canUndo: false, line });
    return line;
  }

  // Waits until the user leaves the mouse and keyboard; false when the task must stop.
  async takeHands(): Promise<boolean> {
    const began = this.deps.now();
    let asked = false;
    const note = (text: string) => {
      const doing = this.pc?.steps.find((s) => s.status === "doing");
      if (doing && doing.note !== text) this.mark(doing, "doing", text);
    };
    try {
      for (;;) {
        if (this.stopping) return false;
        if (this.host.fullscreenQuiet()) note("Esperando a tela cheia acabar…");
        else if ((await NativeApi.pcIdleMs()) >= IDLE_NEEDED_MS) break;
        else {
          note("Esperando você parar de usar o mouse e o teclado…");
          if (!asked && this.deps.now() - began >= IDLE_WAIT_BEFORE_ASK_MS) {
            asked = true;
            const choice = await this.confirm({
              question: "Posso usar o mouse e o teclado agora?",
              detail: "Este passo precisa deles por um instante. Depois o Tovel devolve tudo como estava.",
              yes: "Pode",
              kind: "idle",
            });
            if (choice !== "yes") return false;
            break;
          }
        }
        await sleep(HANDS_POLL_MS);
      }
    } finally {
      note("");
    }
    if (!this.wantsShow && this.place === null) this.place = await NativeApi.pcPlace();
    return true;
  }

  // Goes on at once unless the island is tucked away; then asks once it is back.
  async waitAwake(): Promise<boolean> {
    if (!this.host.suspended()) return true;
    while (this.host.suspended()) {
      if (this.stopping) return false;
      await sleep(AWAKE_POLL_MS);
    }
    await sleep(AWAKE_SETTLE_MS);
    const choice = await this.confirm({ question: "Continuar a tarefa?", detail: "Ela parou enquanto o Tovel estava recolhido.", yes: "Continuar", kind: "resume" });
    return choice === "yes";
  }

  async screenStep(goal: string): Promise<string> {
    const places = await NativeApi.pcPlaces<PcPlaces>();
    this.host.screen(true);
    try {
      return await this.deps.screenGoal(
        goal,
        {
          stopped: () => this.stopping,
          confirm: async (c) => {
            this.host.screen(false);
            const choice = await this.confirm({ ...c, kind: c.kind ?? "risk" });
            if (choice === "yes") this.host.screen(true);
            return choice;
          },
          moved: () => this.host.screen(true),
          note: (text) => {
            const doing = this.pc?.steps.find((s) => s.status === "doing");
            if (doing) this.mark(doing, "doing", text);
          },
          clear: async () => {
            let waited = false;
            while (this.host.agentWaiting() || this.host.fullscreenQuiet()) {
              if (this.stopping) return false;
              if (!waited) this.host.screen(false);
              waited = true;
              await sleep(AWAKE_POLL_MS);
            }
            const wasSuspended = this.host.suspended();
            if (!(await this.waitAwake())) return false;
            if (waited || wasSuspended) this.host.screen(true);
            return true;
          },
          learned: (canSee) => void learn_caps(places, canSee),
        },
        undefined,
        places?.coords === "thousandths",
      );
    } finally {
      this.host.screen(false);
    }
  }

  // A step for later: it waits while the island is tucked away or quiet for a full-screen program.
  async runLater(step: LaterStep): Promise<void> {
    while (this.host.suspended() || this.host.fullscreenQuiet()) await sleep(LATER_POLL_MS);
    const tool = this.deps.tools[step.tool];
    try {
      if (!tool) throw new Error("Ferramenta desconhecida");
      await tool.run(step.tool === "search_web" ? { ...step.args, browser: true } : step.args);
      this.host.play("pop");
    } catch (e) {
      this.host.note(`Não deu para fazer “${step.faz}”: ${errorText(e)}`);
      this.host.play("error");
    }
  }
}

export function fresh(phase: Phase, request: string): PcState {
  return {
    phase,
    request,
    line: "",
    summary: "",
    steps: [],
    confirm: null,
    taskId: null,
    canUndo: false,
    undone: false,
    made: null,
    answered: null,
    teachable: false,
    basis: request,
  };
}


// The path arguments through pc_resolve, in one call.
async function resolveArgs(args: Args, hints: string[]): Promise<void> {
  const keys = ["items", "dest", "path", "folder"].filter((k) => typeof args[k] === "string" || Array.isArray(args[k]));
  const paths: string[] = [];
  for (const k of keys) {
    const v = args[k];
    for (const p of Array.isArray(v) ? v : [v]) if (typeof p === "string") paths.push(cleanPath(p));
  }
  if (!paths.length) return;
  const resolved = await NativeApi.pcResolve<unknown>(paths, hints);
  const out = Array.isArray(resolved) && resolved.length === paths.length ? resolved.map(String) : paths;
  let at = 0;
  for (const k of keys) {
    const v = args[k];
    if (Array.isArray(v)) args[k] = v.filter((p) => typeof p === "string").map(() => out[at++]);
    else args[k] = out[at++];
  }
}
