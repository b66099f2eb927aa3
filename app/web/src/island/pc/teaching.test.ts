// The runner's teaching against a scripted planner and shell on a virtual
// clock: recipes taught with blanks and run, the blank questions, keeping the
// last task, facts and aliases, corrections in and out of their window, and
// the settings page's test and redo.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import type { PlanResult, PlanStep } from "../../pc/planner";
import { PcTools, type PcTool } from "../../pc/tools";
import { PcTaskRunner, type PcState, type RunnerHost } from "./runner";
import { cardOf } from "./view";

let shell: ShellDouble;
let uninstall: () => void;
let host: RunnerHost & { sounds: string[]; views: string[]; settingsValue: Record<string, any>; actionsOn: boolean; keyboard: number };
let planned: string[];
let ran: Record<string, unknown>[];

function makeHost(): typeof host {
  const h = {
    state: { pc: null as PcState | null, pcQuiet: false },
    sounds: [] as string[],
    views: [] as string[],
    settingsValue: { recipes: [], facts: [] } as Record<string, any>,
    actionsOn: true,
    keyboard: 0,
    alert: (v: string) => h.views.push(`alert:${v}`),
    setView: (v: string) => h.views.push(v),
    takeKeyboard: () => void h.keyboard++,
    working: () => {},
    celebrate: () => h.views.push("celebrate"),
    learned: () => h.views.push("learned"),
    chatTask: () => {},
    screen: () => {},
    play: (s: string) => h.sounds.push(s),
    thinking: () => {},
    changed: () => {},
    defaultView: () => h.views.push("default"),
    note: () => {},
    compact: () => false,
    expanded: () => true,
    view: () => "pc",
    suspended: () => false,
    fullscreenQuiet: () => false,
    agentWaiting: () => false,
    settings: () => h.settingsValue,
    pcActionsOn: () => h.actionsOn,
  };
  return h;
}

// A file tool and an own command that record their arguments; "fail" always fails.
const recorder = (extra: Partial<PcTool> = {}): PcTool => ({
  about: "",
  run: async (a) => {
    ran.push(structuredClone(a));
    return { say: "" };
  },
  ...extra,
});
const tools: Record<string, PcTool> = {
  open_app: recorder(),
  tovel: recorder({ tovel: true }),
  recipe: PcTools.recipe,
  fail: { about: "", run: async () => Promise.reject(new Error("sem rede")) },
};

function runner(answers: (text: string) => PlanResult) {
  return new PcTaskRunner(host, {
    plan: async (text) => {
      planned.push(text);
      return answers(text);
    },
    tools,
    now: () => Date.now(),
    random: () => 0.5,
  });
}
const plan = (...steps: PlanStep[]): PlanResult => ({ kind: "plan", summary: "Feito", steps });
const wa = (to: string): PlanStep => ({ faz: `WhatsApp pro ${to}`, tool: "tovel", args: { comando: "whatsapp.send", campos: { pessoa: to, mensagem: "oi" } } });
const pc = () => host.state.pc!;
const saves = () => shell.calls.filter((c) => c.command === "save_settings").length;
const buttons = () => cardOf(pc(), host.actionsOn).buttons.map((b) => b.label);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 11, 1, 12));
  shell = new ShellDouble();
  uninstall = shell.install();
  planned = [];
  ran = [];
  shell
    .answer("pc_history_load", [])
    .answer("pc_history_save", null)
    .answer("pc_watch_escape", null)
    .answer("pc_mark_front", null)
    .answer("save_settings", null)
    .answer("emit_to", null);
  host = makeHost();
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

describe("a recipe with a blank", () => {
  test("fulano becomes {pessoa}; a name fills it, a missing one is asked and answered", async () => {
    const r = runner(() => plan(wa("fulano")));
    await r.ask("aprende: quando eu disser manda oi pro fulano, manda um whatsapp pro fulano dizendo oi");
    expect(planned).toEqual(["manda um whatsapp pro fulano dizendo oi"]);
    expect(pc()).toMatchObject({ phase: "plan", summary: "Quando você disser “manda oi pro [pessoa]”:" });
    expect(buttons()).toEqual(["Salvar", "Corrigir"]);
    expect(cardOf(pc(), true).hint).toBe("As lacunas são preenchidas cada vez que você usar.");
    expect(saves()).toBe(0);

    await r.teacher.teachSave(false);
    const [saved] = host.settingsValue.recipes;
    expect(saved).toMatchObject({ name: "Manda oi", phrases: ["manda oi pro {pessoa}"], said: "manda um whatsapp pro {pessoa} dizendo oi", on: true });
    expect(saved.steps[0]).toEqual({ faz: "WhatsApp pro {pessoa}", tool: "tovel", args: { comando: "whatsapp.send", campos: { pessoa: "{pessoa}", mensagem: "oi" } } });
    expect(saves()).toBe(1);
    expect(pc()).toMatchObject({ learned: true, line: "Quando você disser “manda oi pro [pessoa]”, eu faço isso." });
    expect(host.sounds.at(-1)).toBe("finish");
    expect(host.views).toContain("learned");

    await r.ask("manda oi pro João Pedro");
    expect(pc()).toMatchObject({ phase: "done", summary: "Receita “Manda oi”", basis: "manda um whatsapp pro João Pedro dizendo oi" });
    expect(ran.at(-1)).toMatchObject({ campos: { pessoa: "João Pedro" } });

    await r.ask("manda oi");
    expect(pc()).toMatchObject({ phase: "ask", blank: { name: "pessoa", question: "Pra quem?", said: "manda oi" } });
    const card = cardOf(pc(), true);
    expect([card.title, card.sub, card.placeholder, card.hint]).toEqual(["Pra quem?", "Receita “manda oi”", "Resposta…", "Diga ou escreva a resposta."]);
    await vi.advanceTimersByTimeAsync(59_000);
    await r.ask("pro Ana.");
    expect(ran.at(-1)).toMatchObject({ campos: { pessoa: "Ana" } });
    expect(planned).toHaveLength(1);
  });

  test("an answer after 60 s is a request of its own", async () => {
    host.settingsValue.recipes = [{ id: "a", name: "Manda oi", phrases: ["manda oi pro {pessoa}"], steps: [wa("{pessoa}")], said: "", on: true, at: 0 }];
    const r = runner(() => ({ kind: "answer", text: "Quem é Ana?" }));
    await r.ask("manda oi");
    expect(pc().phase).toBe("ask");
    await vi.advanceTimersByTimeAsync(60_000);
    await r.ask("pro Ana");
    expect(planned).toEqual(["pro Ana"]);
    expect(ran).toEqual([]);
  });
});

describe("teaching", () => {
  test.each([
    ["an own command phrase", "aprende: quando eu disser “pausa a música”, abre o Spotify", "“pausa a música” já é um comando meu, e os meus comandos vêm sempre primeiro. Escolha outra frase para essa receita."],
    ["no phrase", "aprende quando eu disser você abre o Revit", "Não entendi qual é a frase. Diga com aspas ou uma vírgula depois dela, assim: aprende: quando eu disser “modo trabalho”, abre o Revit e liga o Pomodoro."],
    ["no what", "aprende quando eu disser “modo jogo”", "E o que eu faço quando você disser “modo jogo”? Diga tudo junto: aprende: quando eu disser “modo jogo”, …"],
  ])("%s is refused with the error sound for 12 s", async (_, text, line) => {
    host.compact = () => true;
    const r = runner(() => plan(wa("x")));
    await r.ask(text, true);
    expect(pc()).toMatchObject({ phase: "answer", line });
    expect(host.sounds).toEqual(["error"]);
    expect(planned).toEqual([]);
    await vi.advanceTimersByTimeAsync(11_999);
    expect(host.views).not.toContain("alert:pc");
    await vi.advanceTimersByTimeAsync(1);
    expect(host.views).toContain("alert:pc");
  });

  test("Testar e salvar saves after a successful run only; Corrigir puts the sentence back", async () => {
    const sentence = "aprende: quando eu disser “modo trabalho”, abre o Revit";
    let steps = [{ faz: "Abrir o Revit", tool: "fail", args: {} }];
    const r = runner(() => plan(...steps));
    await r.ask(sentence);
    expect(buttons()).toEqual(["Testar e salvar", "Salvar sem testar", "Corrigir"]);
    expect(cardOf(pc(), true).title).toBe("Aprendi assim?");
    await r.teacher.teachSave(true);
    expect(pc()).toMatchObject({ phase: "done", line: "Parei no passo 1: sem rede Não guardei a receita." });
    expect(buttons()).toEqual(["Corrigir", "Salvar mesmo assim", "OK"]);
    expect(saves()).toBe(0);
    r.teacher.teachFix();
    expect(pc()).toMatchObject({ phase: "ask", draft: sentence });
    expect(cardOf(pc(), true).draft).toBe(sentence);

    steps = [{ faz: "Abrir o Revit", tool: "open_app", args: { name: "Revit" } }];
    await r.ask(sentence);
    await r.teacher.teachSave(true);
    expect(pc()).toMatchObject({ phase: "done", learned: true, line: "Quando você disser “modo trabalho”, eu faço isso." });
    expect(cardOf(pc(), true).title).toBe("Aprendi!");
    expect(host.settingsValue.recipes[0]).toMatchObject({ name: "Modo trabalho", phrases: ["modo trabalho"], steps });
    expect(host.views).toContain("learned");
    expect(host.views).not.toContain("celebrate");
  });

  test("a teachable answer offers Me ensinar with the request as a draft", async () => {
    const r = runner(() => ({ kind: "answer", text: "Não consigo mexer no Revit." }));
    await r.ask("desenha uma parede no Revit.");
    expect(buttons()).toEqual(["Me ensinar", "OK"]);
    r.teacher.teachMe();
    expect(pc()).toMatchObject({ phase: "ask", draft: "aprende: quando eu disser “desenha uma parede no Revit”, " });
    expect(host.keyboard).toBe(1);
  });
});

describe("keeping the last task", () => {
  test("before any successful task it is refused; after one it keeps the planned steps", async () => {
    const r = runner(() => plan({ faz: "Abrir o Revit", tool: "open_app", args: { name: "Revit" } }, { faz: "Ligar o pomodoro", tool: "tovel", args: { comando: "pomodoro.start" } }));
    await r.ask("salva isso como modo obra");
    expect(pc()).toMatchObject({
      phase: "answer",
      line: "Ainda não fiz nenhuma tarefa para guardar. Peça a tarefa primeiro e, se der certo, diga “salva isso como …”.",
    });
    expect(host.sounds).toEqual(["error"]);

    await r.ask("abre o revit e liga o pomodoro");
    expect(pc().phase).toBe("done");
    expect(ran[0]).toHaveProperty("front");
    await r.ask("salva isso como “modo obra”");
    expect(pc().line).toBe("Quando você disser “modo obra”, eu faço: Abrir o Revit; Ligar o pomodoro.");
    expect(host.settingsValue.recipes[0]).toMatchObject({
      name: "Modo obra",
      phrases: ["modo obra"],
      said: "abre o revit e liga o pomodoro",
      steps: [
        { faz: "Abrir o Revit", tool: "open_app", args: { name: "Revit" } },
        { faz: "Ligar o pomodoro", tool: "tovel", args: { comando: "pomodoro.start" } },
      ],
    });
    await r.ask("salva isso como pausa a música");
    expect(pc().line).toBe("“pausa a música” já é um comando meu. Escolha outro nome: salva isso como “…”.");
  });
});

describe("running recipes", () => {
  test("a recipe needing the PC while PC actions are off is refused", async () => {
    host.actionsOn = false;
    host.settingsValue.recipes = [
      { id: "a", name: "Modo obra", phrases: ["modo obra"], steps: [{ faz: "Revit", tool: "open_app", args: {} }], said: "", on: true, at: 0 },
      { id: "b", name: "Foco", phrases: ["modo foco"], steps: [{ faz: "Pomodoro", tool: "tovel", args: {} }], said: "", on: true, at: 0 },
    ];
    const r = runner(() => plan());
    await r.ask("ativa o modo obra");
    expect(pc()).toMatchObject({ phase: "answer", line: "A receita “Modo obra” mexe no PC. Ligue as Ações no PC em Configurações para eu fazer." });
    expect(buttons()).toEqual(["OK", "Abrir Configurações"]);
    await r.ask("modo foco");
    expect(pc()).toMatchObject({ phase: "done", line: "Receita “Foco”" });
    expect(ran).toHaveLength(1);
  });

  test("a self-calling recipe fails at its inner call and offers Corrigir receita", async () => {
    host.settingsValue.recipes = [
      {
        id: "c",
        name: "Ciclo",
        phrases: ["ciclo pro {pessoa}"],
        said: "abre e repete pro {pessoa}",
        steps: [{ faz: "abre", tool: "open_app", args: { name: "{pessoa}" } }, { faz: "de novo", tool: "recipe", args: { nome: "ciclo" } }],
        on: true,
        at: 0,
      },
    ];
    const r = runner(() => plan());
    await r.ask("ciclo pro Zé");
    expect(pc().steps.map((s) => s.status)).toEqual(["done", "done", "failed"]);
    expect(pc().line).toBe("Parei no passo 3: A receita “ciclo” não existe mais.");
    expect(buttons()).toContain("Corrigir receita");
    r.teacher.fixRecipe();
    expect(pc().draft).toBe("aprende: quando eu disser “ciclo pro fulano”, abre e repete pro fulano");
  });

  test("Testar waits for nothing to run; Refazer replaces one step and saves", async () => {
    host.settingsValue.recipes = [
      { junk: true },
      { id: "f", name: "Foco", phrases: ["modo foco"], steps: [{ faz: "Um", tool: "tovel", args: {} }, { faz: "Dois", tool: "tovel", args: {} }], said: "", on: true, at: 0 },
    ];
    const r = runner((text) => (text.startsWith("nada") ? { kind: "answer", text: "" } : plan({ faz: "Abrir o fulano", tool: "open_app", args: { name: "fulano" } })));
    await r.teacher.testRecipe("f");
    expect(pc()).toMatchObject({ phase: "done", request: "Foco" });
    expect(await r.teacher.redoStep("f", 2, "abre o chat")).toBe("Esse passo não existe mais.");
    expect(await r.teacher.redoStep("f", 0, "  ")).toBe("Esse passo não existe mais.");
    expect(await r.teacher.redoStep("x", 0, "abre")).toBe("Esse passo não existe mais.");
    expect(await r.teacher.redoStep("f", 0, "nada disso")).toBe("Não consegui transformar isso num passo.");
    expect(saves()).toBe(0);
    expect(await r.teacher.redoStep("f", 1, "abre o fulano")).toBeNull();
    expect(host.settingsValue.recipes[0]).toEqual({ junk: true });
    expect(host.settingsValue.recipes[1].steps).toEqual([
      { faz: "Um", tool: "tovel", args: {} },
      { faz: "Abrir o {pessoa}", tool: "open_app", args: { name: "{pessoa}" } },
    ]);
    expect(saves()).toBe(1);
  });
});

describe("facts and corrections", () => {
  test("a path alias fact is learned and replaces its words before planning", async () => {
    const r = runner(() => ({ kind: "answer", text: "ok" }));
    await r.ask("aprende que o projeto é D:\\Obras\\Casa.");
    expect(pc()).toMatchObject({ phase: "answer", learned: true, line: "Vou lembrar: o projeto é D:\\Obras\\Casa." });
    expect(host.settingsValue.facts).toEqual([{ id: Date.now().toString(36), text: "O projeto é D:\\Obras\\Casa", at: Date.now() }]);
    expect(host.sounds).toEqual(["finish"]);
    await r.ask("abre o projeto");
    expect(planned[0]).toBe("abre D:\\Obras\\Casa\n\n(O que o usuário me ensinou e pode servir aqui:\n- O projeto é D:\\Obras\\Casa)");
  });

  test.each([
    ["at 179 s it re-plans the previous request", 179_000, "move as fotos\n(Correção do usuário para o pedido acima: pra pasta Viagem)"],
    ["at 181 s it is a request of its own", 181_000, "não, pra pasta Viagem"],
  ])("a correction %s", async (_, after, expected) => {
    const r = runner(() => plan({ faz: "Mover", tool: "open_app", args: {} }));
    await r.ask("move as fotos");
    await vi.advanceTimersByTimeAsync(after);
    await r.ask("não, pra pasta Viagem");
    expect(planned[1]).toBe(expected);
    expect(buttons().includes("Aprender isso")).toBe(after < 180_000);
  });

  test("Aprender isso keeps the correction as a fact", async () => {
    const r = runner(() => plan({ faz: "Mover", tool: "open_app", args: {} }));
    await r.ask("move as fotos");
    await r.ask("não, as fotos de hoje");
    await r.teacher.learnCorrection();
    expect(host.settingsValue.facts[0].text).toBe("Quando eu peço “move as fotos”, quero dizer: as fotos de hoje");
    expect(pc()).toMatchObject({ learned: true, line: "Vou lembrar: quando eu peço “move as fotos”, quero dizer: as fotos de hoje." });
    expect(buttons()).not.toContain("Aprender isso");
  });
});
