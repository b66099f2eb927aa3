// The task runner against a scripted shell and a virtual clock: approval,
// the steps and their questions, stops, limits, the history and undo.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { CommandError } from "../../engine/bridge";
import type { PlanResult } from "../../pc/planner";
import { ToolError, type PcTool } from "../../pc/tools";
import {
  PcTaskRunner,
  isPcRequest,
  newTaskId,
  recentHistory,
  resolveHints,
  ringOf,
  taskMarkdown,
  type HistoryEntry,
  type PcState,
  type RunnerHost,
} from "./runner";

const DAY = 86_400_000;
let shell: ShellDouble;
let uninstall: () => void;
let history: unknown[];
let host: RunnerHost & { sounds: string[]; chats: unknown[][]; views: string[]; settingsValue: Record<string, unknown>; isSuspended: boolean; notes: string[]; undoneIds: string[] };

function makeHost(): typeof host {
  const h = {
    state: { pc: null as PcState | null, pcQuiet: false },
    sounds: [] as string[],
    chats: [] as unknown[][],
    views: [] as string[],
    notes: [] as string[],
    undoneIds: [] as string[],
    settingsValue: {} as Record<string, unknown>,
    isSuspended: false,
    alert: (v: string) => h.views.push(`alert:${v}`),
    setView: (v: string) => h.views.push(v),
    takeKeyboard: () => {},
    working: () => {},
    celebrate: () => {},
    learned: () => h.views.push("learned"),
    chatTask: (...a: unknown[]) => h.chats.push(a),
    undone: (id: string) => h.undoneIds.push(id),
    screen: (on: boolean) => h.views.push(`screen:${on}`),
    play: (s: string) => h.sounds.push(s),
    thinking: () => {},
    changed: () => {},
    defaultView: () => h.views.push("default"),
    note: (t: string) => h.notes.push(t),
    compact: () => false,
    expanded: () => true,
    view: () => "pc",
    suspended: () => h.isSuspended,
    fullscreenQuiet: () => false,
    agentWaiting: () => false,
    settings: () => h.settingsValue,
    pcActionsOn: () => true,
  };
  return h;
}

// A tool that records its runs and answers from a script.
function tool(run: PcTool["run"], extra: Partial<PcTool> = {}): PcTool {
  return { about: "", run, ...extra };
}
const ok = tool(async (a) => ({ say: "", undo: [{ kind: "created", path: String(a.path ?? "/x") }] }), { files: true });

const steps = (n: number, name = "ok") => Array.from({ length: n }, (_, i) => ({ faz: `passo ${i + 1}`, tool: name, args: { path: `/home/u/${i + 1}` } }));
const planOf = (s: PlanResult extends infer R ? R : never) => async () => s;

function runner(plan: PlanResult, tools: Record<string, PcTool> = { ok }) {
  return new PcTaskRunner(host, { plan: planOf(plan), tools, now: () => Date.now(), random: () => 0.5 });
}

const phase = () => host.state.pc?.phase;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 11, 1, 12));
  shell = new ShellDouble();
  uninstall = shell.install();
  history = [];
  shell
    .on("pc_history_load", () => history)
    .on("pc_history_save", ({ list }) => {
      history = list as unknown[];
      return null;
    })
    .answer("pc_watch_escape", null)
    .answer("pc_mark_front", null)
    .on("pc_resolve", ({ paths }) => paths)
    .answer("pc_idle_ms", 5000)
    .answer("pc_place", { x: 1, y: 2 })
    .answer("pc_restore_place", null);
  host = makeHost();
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

describe("approval", () => {
  test.each([
    ["6 steps, complex", 6, "complex", "done"],
    ["7 steps, complex", 7, "complex", "plan"],
    ["1 step, always", 1, "always", "plan"],
  ])("%s", async (_, n, approve, expected) => {
    host.settingsValue = { pcApprove: approve };
    const r = runner({ kind: "plan", summary: "Feito", steps: steps(n) });
    await r.ask("cria as pastas");
    await vi.advanceTimersByTimeAsync(0);
    expect(phase()).toBe(expected);
    if (expected === "plan") {
      expect(shell.commands()).not.toContain("pc_watch_escape");
      await r.run();
      expect(phase()).toBe("done");
      expect(host.state.pc!.line).toBe("Feito");
    }
  });

  test("a plan waiting for approval goes back to the view after 45 s in quiet mode", async () => {
    host.compact = () => true;
    const r = runner({ kind: "plan", summary: "S", steps: steps(7) });
    await r.ask("organiza tudo", true);
    expect(host.state.pcQuiet).toBe(true);
    expect(host.views).not.toContain("alert:pc");
    await vi.advanceTimersByTimeAsync(44_999);
    expect(host.views).not.toContain("alert:pc");
    await vi.advanceTimersByTimeAsync(1);
    expect(host.views).toContain("alert:pc");
  });
});

describe("running", () => {
  test("a native command failing midway keeps the records its error carries", async () => {
    const native = tool(async () => {
      throw new CommandError("partial", "/home/u/1: Permission denied (os error 13)", { undo: [{ kind: "created", path: "/home/u/1a" }] });
    });
    const r = runner({ kind: "plan", summary: "S", steps: [{ faz: "um", tool: "native", args: {} }, ...steps(1)] }, { ok, native });
    await r.ask("cria pastas");
    expect(host.state.pc!.line).toBe("Parei no passo 1: /home/u/1: Permission denied (os error 13)");
    expect(host.state.pc!.canUndo).toBe(true);
    expect((history[0] as HistoryEntry).undo).toEqual([{ kind: "created", path: "/home/u/1a" }]);
  });

  test("the third step failing stops with its number and keeps steps 1 and 2 undoable", async () => {
    const bad = tool(async () => {
      throw new ToolError("/home/u/3: Permission denied (os error 13)", [{ kind: "created", path: "/home/u/3a" }]);
    });
    const r = runner({ kind: "plan", summary: "S", steps: [...steps(2), { faz: "três", tool: "bad", args: {} }, ...steps(1)] }, { ok, bad });
    await r.ask("cria pastas");
    const pc = host.state.pc!;
    expect(pc.line).toBe("Parei no passo 3: /home/u/3: Permission denied (os error 13)");
    expect(pc.steps.map((s) => s.status)).toEqual(["done", "done", "failed", "skipped"]);
    expect(pc.canUndo).toBe(true);
    const entry = history[0] as HistoryEntry;
    expect(entry.undo.map((u) => u.path)).toEqual(["/home/u/1", "/home/u/2", "/home/u/3a"]);
    expect(shell.calls.filter((c) => c.command === "pc_watch_escape").map((c) => c.args.on)).toEqual([true, false]);
    expect(host.sounds.at(-1)).toBe("error");

    shell.on("pc_undo", ({ records }) => {
      expect(records).toEqual(entry.undo);
      return [];
    });
    expect(await r.undo()).toBe("Desfeito: tudo voltou como estava.");
    expect((history[0] as HistoryEntry).undone).toBe(true);
    // The chat's row of the task follows.
    expect(host.undoneIds).toEqual([pc.taskId]);
    expect(await r.undo()).toBeNull();
    expect(host.undoneIds).toHaveLength(1);
  });

  test("an undo with failures lists them", async () => {
    const r = runner({ kind: "plan", summary: "S", steps: steps(1) });
    await r.ask("cria");
    shell.answer("pc_undo", ["a: gone", "b: not empty"]);
    expect(await r.undo()).toBe("Desfeito, menos: a: gone; b: not empty");
    expect(host.sounds.at(-1)).toBe("error");
  });

  test("an existing name asks to replace; Pular marks Já existia and goes on; Substituir runs again with replace", async () => {
    const seen: unknown[] = [];
    const move = tool(async (a) => {
      seen.push(a.replace);
      if (a.replace !== true) throw new Error("exists:foto.png");
      return { undo: [{ kind: "moved", from: "/a", to: "/b" }] };
    }, { files: true });
    const r = runner({ kind: "plan", summary: "S", steps: [{ faz: "m1", tool: "move", args: {} }, { faz: "m2", tool: "move", args: {} }, ...steps(1)] }, { ok, move });
    const done = r.ask("move as fotos");
    await vi.advanceTimersByTimeAsync(0);
    expect(phase()).toBe("confirm");
    expect(host.state.pc!.confirm).toMatchObject({ question: 'Substituir "foto.png"?', kind: "replace", yes: "Substituir" });
    r.answer("skip");
    await vi.advanceTimersByTimeAsync(0);
    expect(host.state.pc!.steps[0]).toMatchObject({ status: "skipped", note: "Já existia" });
    r.answer("yes");
    await done;
    expect(seen).toEqual([undefined, undefined, true]);
    expect(host.state.pc!.steps.map((s) => s.status)).toEqual(["skipped", "done", "done"]);
  });

  test("a stop during a confirmation ends with the count of steps done", async () => {
    const risky = tool(async () => ({}), { risk: async () => ({ question: "Fechar?", detail: "", yes: "Fechar" }) });
    const r = runner({ kind: "plan", summary: "S", steps: [...steps(2), { faz: "r", tool: "risky", args: {} }, ...steps(1)] }, { ok, risky });
    const done = r.ask("fecha");
    await vi.advanceTimersByTimeAsync(0);
    expect(host.state.pc!.confirm?.kind).toBe("risk");
    r.stop();
    await done;
    expect(host.state.pc!.line).toBe("Parei. 2 de 4 passos feitos.");
    expect(host.sounds.at(-1)).toBe("pop");
  });

  test("an unknown tool is skipped; a Parado. failure stops", async () => {
    const halt = tool(async () => {
      throw new Error("Parado.");
    });
    const r = runner({ kind: "plan", summary: "S", steps: [{ faz: "x", tool: "nope", args: {} }, { faz: "h", tool: "halt", args: {} }, ...steps(1)] }, { ok, halt });
    await r.ask("faz");
    expect(host.state.pc!.steps.map((s) => [s.status, s.note])).toEqual([["skipped", "Ferramenta desconhecida"], ["skipped", "Parado"], ["skipped", ""]]);
    expect(host.state.pc!.line).toBe("Parei. 0 de 3 passos feitos.");
  });

  test("after 50 steps the runner asks to go on; after 10 minutes it asks at every step", async () => {
    host.settingsValue = { pcApprove: "complex" };
    const r = runner({ kind: "plan", summary: "S", steps: steps(52) });
    await r.ask("muitos");
    const run = r.run();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.state.pc!.confirm).toMatchObject({ question: "Continuar?", detail: "Já foram 50 passos.", kind: "limit" });
    r.answer("yes");
    await run;
    expect(host.state.pc!.line).toBe("S");

    const slow = tool(async () => {
      vi.setSystemTime(Date.now() + 6 * 60_000);
      return {};
    });
    const r2 = runner({ kind: "plan", summary: "S", steps: steps(4, "slow") }, { slow });
    const asked: string[] = [];
    const run2 = r2.ask("lento");
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(0);
      if (host.state.pc?.phase === "confirm") {
        asked.push(host.state.pc.confirm!.detail);
        r2.answer(i < 1 ? "yes" : "stop");
      }
    }
    await run2;
    expect(asked).toEqual(["Já foram 2 passos.", "Já foram 3 passos."]);
    expect(host.state.pc!.line).toBe("Parei. 3 de 4 passos feitos.");
  });

  test("a hands step waits for 2 s of idle, asks after 30 s and remembers the place", async () => {
    let idle = 0;
    shell.on("pc_idle_ms", () => idle);
    const hands = tool(async () => ({}), { hands: true });
    const r = runner({ kind: "plan", summary: "S", steps: [{ faz: "colar", tool: "hands", args: {} }] }, { hands });
    const done = r.ask("cola o texto");
    await vi.advanceTimersByTimeAsync(600);
    expect(host.state.pc!.steps[0].note).toBe("Esperando você parar de usar o mouse e o teclado…");
    await vi.advanceTimersByTimeAsync(29_400);
    expect(host.state.pc!.confirm).toMatchObject({ question: "Posso usar o mouse e o teclado agora?", kind: "idle", yes: "Pode" });
    r.answer("yes");
    await done;
    expect(host.state.pc!.steps[0]).toMatchObject({ status: "done", note: "" });
    expect(shell.calls.find((c) => c.command === "pc_restore_place")?.args.place).toEqual({ x: 1, y: 2 });

    idle = 2000;
    const r2 = runner({ kind: "plan", summary: "S", steps: [{ faz: "colar", tool: "hands", args: {} }] }, { hands });
    await r2.ask("cola de novo");
    expect(host.state.pc!.steps[0].status).toBe("done");
  });

  test("waitAwake polls while suspended and asks to go on", async () => {
    host.isSuspended = true;
    const r = runner({ kind: "plan", summary: "S", steps: steps(2) });
    const done = r.ask("cria");
    await vi.advanceTimersByTimeAsync(4000);
    expect(phase()).toBe("running");
    host.isSuspended = false;
    await vi.advanceTimersByTimeAsync(400 + 899);
    expect(phase()).toBe("running");
    await vi.advanceTimersByTimeAsync(1);
    expect(host.state.pc!.confirm).toMatchObject({ question: "Continuar a tarefa?", kind: "resume" });
    r.answer("stop");
    await done;
    expect(host.state.pc!.line).toBe("Parei. 0 de 2 passos feitos.");
  });

  test("quiet mode shows the pill for 3.5 s after success, 9 s after a failure", async () => {
    host.compact = () => true;
    const r = runner({ kind: "plan", summary: "S", steps: steps(1) });
    await r.ask("cria", true);
    await vi.advanceTimersByTimeAsync(3499);
    expect(host.views).not.toContain("alert:pc");
    await vi.advanceTimersByTimeAsync(1);
    expect(host.views).toContain("alert:pc");

    host.views.length = 0;
    const bad = tool(async () => {
      throw new Error("no");
    });
    const r2 = runner({ kind: "plan", summary: "S", steps: [{ faz: "b", tool: "bad", args: {} }] }, { bad });
    await r2.ask("falha", true);
    await vi.advanceTimersByTimeAsync(8999);
    expect(host.views).not.toContain("alert:pc");
    await vi.advanceTimersByTimeAsync(1);
    expect(host.views).toContain("alert:pc");
  });

  test("file paths pass pc_resolve with hints from the plan; open steps get front", async () => {
    const got: unknown[] = [];
    const open = tool(async (a) => (got.push(a), {}));
    shell.on("pc_resolve", ({ paths }) => (paths as string[]).map((p) => p.replace("Docs", "Documentos")));
    const r = runner(
      { kind: "plan", summary: "S", steps: [{ faz: "m", tool: "ok", args: { items: [" /home/u/Docs / a.txt "], dest: "/home/u/Docs/Novos/" } }, { faz: "o", tool: "open_file", args: { path: "/home/u/Docs/a.txt" } }] },
      { ok, open_file: open },
    );
    await r.ask("abra o a.txt");
    const calls = shell.calls.filter((c) => c.command === "pc_resolve");
    expect(calls[0].args).toEqual({ paths: ["/home/u/Docs/a.txt", "/home/u/Docs/Novos/"], hints: ["/home/u/Docs", "/home/u/Docs/Novos", "/home/u/Docs/a.txt"] });
    expect(got[0]).toEqual({ path: "/home/u/Documentos/a.txt", front: true });
  });
});

describe("planning", () => {
  test("an answer, a failure and a superseded planning", async () => {
    const r = new PcTaskRunner(host, { plan: async () => ({ kind: "answer", text: "" }) });
    await r.ask("oi");
    expect(host.state.pc).toMatchObject({ phase: "answer", line: "Tudo bem." });

    const r2 = new PcTaskRunner(host, {
      plan: async () => {
        throw new Error("Error: api: offline");
      },
    });
    await r2.ask("faz");
    expect(host.state.pc).toMatchObject({ phase: "error", line: "api: offline" });
    expect(host.sounds.at(-1)).toBe("error");

    let release: (v: PlanResult) => void = () => {};
    const r3 = new PcTaskRunner(host, { plan: () => new Promise((res) => (release = res)) });
    const first = r3.ask("primeiro");
    r3.cancel();
    release({ kind: "answer", text: "tarde demais" });
    await first;
    expect(host.state.pc).toBeNull();
  });

  test("runLater waits while suspended and reports a failure as a note", async () => {
    host.isSuspended = true;
    const bad = tool(async () => {
      throw new Error("sem rede");
    });
    const r = runner({ kind: "answer", text: "" }, { bad });
    const done = r.runLater({ tool: "bad", args: {}, faz: "abrir o site" });
    await vi.advanceTimersByTimeAsync(6000);
    expect(host.notes).toEqual([]);
    host.isSuspended = false;
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(host.notes).toEqual(["Não deu para fazer “abrir o site”: sem rede"]);
  });

  test("the stop event from the watch reaches a running task", async () => {
    const wait = tool(() => new Promise(() => {}), { risk: async () => ({ question: "?", detail: "", yes: "Sim" }) });
    const r = runner({ kind: "plan", summary: "S", steps: [{ faz: "w", tool: "wait", args: {} }] }, { wait });
    const done = r.ask("espera");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.busy).toBe(true);
    r.stop();
    await done;
    expect(r.busy).toBe(false);
    expect(host.state.pc!.phase).toBe("done");
  });
});

describe("rules", () => {
  test("task ids: base-36 time and four random characters", () => {
    expect(newTaskId(1_700_000_000_000, () => 0.99)).toBe((1_700_000_000_000).toString(36) + "zzzz");
    expect(newTaskId(35, () => 0)).toBe("z0000");
  });

  test("history keeps 30 days and drops what is not an entry", () => {
    const now = Date.UTC(2026, 11, 1);
    const e = (id: string, days: number) => ({ id, at: now - days * DAY, request: "", summary: "", steps: [], undo: [], undone: false });
    expect(recentHistory([e("a", 1), e("b", 31), { id: 3 }, "x", e("c", 30)], now).map((x) => x.id)).toEqual(["a", "c"]);
    expect(recentHistory({ not: "a list" }, now)).toEqual([]);
  });

  test("a saved history drops a 31-day-old entry", async () => {
    history = [{ id: "old", at: Date.now() - 31 * DAY, request: "", summary: "", steps: [], undo: [], undone: false }];
    await runner({ kind: "plan", summary: "S", steps: steps(1) }).ask("cria");
    expect((history as HistoryEntry[]).map((h) => h.request)).toEqual(["cria"]);
  });

  test("the chat line of a finished task", () => {
    expect(
      taskMarkdown("Pronto!", [
        { faz: "a", status: "done", note: "" },
        { faz: "b", status: "failed", note: "erro" },
        { faz: "c", status: "skipped", note: "Parado" },
        { faz: "d", status: "todo", note: "" },
      ]),
    ).toBe("**Pronto!**\n\n- ✓ a\n- ✕ b — erro\n- – c — Parado\n- · d");
  });

  test("resolve hints: parents of absolute paths and the folder values", () => {
    expect(resolveHints([{ args: { items: ["/h/a/x.txt", "rel.txt"], dest: "/h/b/" } }, { args: { folder: "Documentos" } }])).toEqual(["/h/a", "/h", "/h/b"]);
  });

  test("the ring's arc, label, mark and tooltip", () => {
    const pc = (phase: PcState["phase"], statuses: string[], extra: Partial<PcState> = {}) =>
      ({ phase, steps: statuses.map((status, i) => ({ faz: `f${i + 1}`, status })), line: "olhando", confirm: null, ...extra }) as PcState;
    expect(ringOf(pc("thinking", []))).toEqual({ share: 0, label: "…", mark: "thinking", tooltip: "olhando" });
    expect(ringOf(pc("running", ["done", "skipped", "doing", "todo"]))).toEqual({ share: 0.5, label: "2/4", mark: null, tooltip: "3. f3" });
    expect(ringOf(pc("plan", ["todo", "todo"]))?.tooltip).toBe("f1");
    expect(ringOf(pc("confirm", ["failed", "todo"], { confirm: { question: "Fechar?", detail: "", yes: "", kind: "risk" } }))).toMatchObject({ share: 0.5, mark: "asking", tooltip: "Fechar?" });
    expect(ringOf(null)).toBeNull();
    expect(ringOf(pc("error", []))).toBeNull();
    expect(ringOf(pc("ask", []))).toBeNull();
  });

  test.each([
    ["organiza minha pasta de downloads", true],
    ["move os PDFs para Documentos", true],
    ["Você pode me abrir o bloco de notas?", true],
    ["ei tovel, por favor cria uma pasta", true],
    ["eu queria que você apagasse os prints", true],
    ["vai lá e fecha o chrome", true],
    ["tira um print", true],
    ["põe o volume no máximo", true],
    ["manda esses arquivos pra lixeira", true],
    ["entra no site do banco", true],
    ["roda o jogo", true],
    ["toca lofi no youtube", true],
    ["abrir", true],
    ["o que é uma abelha?", false],
    ["manda um beijo", false],
    ["entra em contato comigo amanhã", true],
    ["criatividade é importante", false],
    ["movimento das marés", false],
    ["roda gigante é legal", false],
    ["me explica a crise de 29", false],
  ])("PC request %s → %s", (text, expected) => {
    expect(isPcRequest(text)).toBe(expected);
  });
});
