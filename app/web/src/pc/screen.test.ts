// The screen-control loop against a scripted model, fake input commands and
// a fake clock: the checks of each action, the questions, the user's own
// input and the ends of a run.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ShellDouble } from "../../test/shell-double";
import { pcHooks, registerPcHooks } from "./hooks";
import type { Msg } from "./planner";
import { action_note, action_risk, check_action, learn_caps, run_screen_goal, screen_prompt, type Answer, type ScreenAction, type ScreenHooks } from "./screen";
import type { Confirmation } from "./tools";

const SHOT = { png: "UE5H", w: 1366, h: 768, x: 1920, y: 0, scale: 1 };

let shell: ShellDouble;
let uninstall: () => void;
let asked: Msg[][];
let shotTimes: number[];
let questions: Confirmation[];
let answers: Answer[];
let learned: boolean[];
let notes: string[];

function model(...replies: (string | Error)[]): void {
  shell.on("pc_ask", ({ messages }) => {
    asked.push(JSON.parse(JSON.stringify(messages)));
    const next = replies.shift();
    if (next === undefined) throw new Error("the model was asked once too often");
    if (next instanceof Error) throw next;
    return next;
  });
}
const act = (o: Record<string, unknown>) => JSON.stringify(o);

function hooks(extra: Partial<ScreenHooks> = {}): ScreenHooks {
  return {
    stopped: () => false,
    clear: () => true,
    confirm: (q) => (questions.push(q), answers.shift() ?? "yes"),
    learned: (v) => void learned.push(v),
    note: (t) => void notes.push(t),
    ...extra,
  };
}

// Runs the loop with the fake clock moving until it settles.
async function run(goal = "abrir o menu", h = hooks(), thousandths = false): Promise<string | Error> {
  let settled: string | Error | undefined;
  run_screen_goal(goal, h, undefined, thousandths).then(
    (v) => (settled = v),
    (e) => (settled = e instanceof Error ? e : new Error(String(e))),
  );
  for (let i = 0; i < 5000 && settled === undefined; i++) await vi.advanceTimersByTimeAsync(100);
  return settled ?? new Error("the run never ended");
}
const failure = async (p: Promise<string | Error>) => {
  const r = await p;
  return r instanceof Error ? r.message : `done: ${r}`;
};
const inputs = () => shell.calls.filter((c) => ["pc_click", "pc_type", "pc_keys", "pc_scroll"].includes(c.command));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 1, 9, 0, 0));
  shell = new ShellDouble();
  uninstall = shell.install();
  asked = [];
  shotTimes = [];
  questions = [];
  answers = [];
  learned = [];
  notes = [];
  for (const k of Object.keys(pcHooks)) delete (pcHooks as Record<string, unknown>)[k];
  shell.on("pc_shot", () => (shotTimes.push(Date.now()), SHOT));
  for (const c of ["pc_input_mark", "pc_click", "pc_type", "pc_keys", "pc_scroll"]) shell.answer(c, null);
  shell.answer("pc_user_input", false);
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

describe("check_action", () => {
  const b = { w: 1366, h: 768 };
  test.each([
    [{ acao: "clicar", x: 1366, y: 768, alvo: "OK" }, { acao: "clicar", x: 1366, y: 768, alvo: "OK" }],
    [{ acao: "clicar", x: 1367, y: 10 }, "Coordenadas fora da captura (1366×768)."],
    [{ action: "duplo_clique", x: "10", y: "0", alvo: 5 }, { acao: "duplo_clique", x: 10, y: 0 }],
    [{ acao: "clique_direito", x: -1, y: 5 }, "Coordenadas fora da captura (1366×768)."],
    [{ acao: "clicar", y: 5 }, "Coordenadas fora da captura (1366×768)."],
    [{ acao: "digitar", texto: "" }, { acao: "digitar", texto: "" }],
    [{ acao: "digitar" }, 'Falta "texto".'],
    [{ acao: "tecla", teclas: " Ctrl + S " }, { acao: "tecla", teclas: "ctrl+s" }],
    [{ acao: "tecla", teclas: "  " }, 'Falta "teclas".'],
    [{ acao: "rolar", x: 5, y: 5, quantidade: "-2.6" }, { acao: "rolar", x: 5, y: 5, quantidade: -3 }],
    [{ acao: "rolar", x: 5, y: 5 }, "Rolar precisa de x, y e quantidade."],
    [{ acao: "esperar", segundos: 60 }, { acao: "esperar", segundos: 10 }],
    [{ acao: "esperar", segundos: 0.1 }, { acao: "esperar", segundos: 0.5 }],
    [{ acao: "esperar", segundos: "muito" }, { acao: "esperar", segundos: 1 }],
    [{ acao: "pronto", resumo: 3 }, { acao: "pronto" }],
    [{ acao: "nao_consigo", motivo: "Sem rede" }, { acao: "nao_consigo", motivo: "Sem rede" }],
    [{ acao: "voar" }, 'Ação "voar" não existe.'],
    [null, 'Responda com UM objeto JSON com "acao".'],
  ])("%o", (given, checked) => expect(check_action(given, b)).toEqual(checked));

  test.each([
    [{ acao: "clicar", x: 1, y: 1, alvo: "Enviar" }, "Clicar em “Enviar”?"],
    [{ acao: "duplo_clique", x: 1, y: 1, alvo: "Instalar agora" }, "Clicar em “Instalar agora”?"],
    [{ acao: "clique_direito", x: 1, y: 1, alvo: "Enviar" }, null],
    [{ acao: "clicar", x: 1, y: 1, alvo: "Reenviar código" }, null],
    [{ acao: "tecla", teclas: "alt+f4" }, "Apertar ALT+F4?"],
    [{ acao: "tecla", teclas: "shift+delete" }, "Apertar SHIFT+DELETE?"],
    [{ acao: "tecla", teclas: "ctrl+s" }, null],
  ])("risk of %o", (action, question) => expect(action_risk(action as ScreenAction)?.question ?? null).toBe(question));

  test.each([
    [{ acao: "clicar", x: 1, y: 1, alvo: "OK" }, "Clicando em OK"],
    [{ acao: "clicar", x: 1, y: 1 }, "Clicando"],
    [{ acao: "duplo_clique", x: 1, y: 1, alvo: "a.txt" }, "Abrindo a.txt"],
    [{ acao: "clique_direito", x: 1, y: 1 }, "Clique direito"],
    [{ acao: "digitar", texto: "a".repeat(31) }, `Escrevendo “${"a".repeat(30)}…”`],
    [{ acao: "tecla", teclas: "ctrl+s" }, "Apertando CTRL+S"],
    [{ acao: "rolar", x: 1, y: 1, quantidade: -1 }, "Rolando para baixo"],
    [{ acao: "rolar", x: 1, y: 1, quantidade: 2 }, "Rolando para cima"],
    [{ acao: "esperar", segundos: 1 }, "Esperando a tela"],
  ])("note of %o", (action, note) => expect(action_note(action as ScreenAction)).toBe(note));

  test("the prompt names the frame of each mode", () => {
    expect(screen_prompt("abrir", SHOT, false)).toContain("A cada vez você recebe uma captura da tela (1366×768 px, coordenadas a partir do canto superior esquerdo).");
    const t = screen_prompt("abrir o menu", SHOT, true);
    expect(t.startsWith("Você controla o mouse e o teclado de um PC Windows para cumprir este objetivo: abrir o menu\n\nA cada vez")).toBe(true);
    expect(t).toContain("(coordenadas relativas de 0 a 1000 nos dois eixos, a partir do canto superior esquerdo)");
    expect(t.split("\n").filter((l) => l.startsWith('{"acao": '))).toHaveLength(7);
    expect(t.endsWith("5. Quando o objetivo estiver cumprido, responda pronto.")).toBe(true);
  });
});

describe("run_screen_goal", () => {
  test("three actions and pronto", async () => {
    model(
      act({ acao: "clicar", x: 40, y: 700, alvo: "Iniciar" }),
      "Vou digitar:\n```json\n" + act({ acao: "digitar", texto: "gedit" }) + "\n```",
      act({ acao: "tecla", teclas: "Enter" }),
      act({ acao: "pronto", resumo: "Abri o gedit" }),
    );
    expect(await run()).toBe("Abri o gedit");
    expect(inputs().map((c) => [c.command, c.args])).toEqual([
      ["pc_click", { x: 40, y: 700, sx: 1920, sy: 0, scale: 1, button: "left", double: false }],
      ["pc_type", { text: "gedit", id: null, name: null, here: true }],
      ["pc_keys", { combo: "enter" }],
    ]);
    expect(learned).toEqual([true]);
    expect(notes).toEqual(["Clicando em Iniciar", "Escrevendo “gedit”", "Apertando ENTER"]);
    const last = asked[3];
    expect(last[0]).toEqual({ role: "user", text: "Objetivo: abrir o menu\n\nCaptura atual:" });
    expect(last.filter((m) => m.image)).toEqual([{ role: "user", text: "Captura atual:", image: "UE5H" }]);
    expect(last.map((m) => m.text).filter((t) => t.startsWith("Feito"))).toEqual([
      "Feito: Clicando em Iniciar.",
      "Feito: Escrevendo “gedit”.",
      "Feito: Apertando ENTER.",
    ]);
    // 700 ms after each action before the next capture.
    expect(shotTimes.slice(1).map((t, i) => t - shotTimes[i])).toEqual([700, 700, 700]);
  });

  test("thousandths are turned into the capture's pixels; double and right clicks, scrolling", async () => {
    model(
      act({ acao: "clicar", x: 500, y: 500 }),
      act({ acao: "clique_direito", x: 1000, y: 0 }),
      act({ acao: "duplo_clique", x: 0, y: 1000 }),
      act({ acao: "rolar", x: 250, y: 250, quantidade: -2 }),
      act({ acao: "pronto" }),
    );
    expect(await run("x", hooks(), true)).toBe("Feito na tela.");
    expect(inputs().map((c) => [c.command, c.args.x, c.args.y, c.args.button ?? c.args.notches, c.args.double])).toEqual([
      ["pc_click", 683, 384, "left", false],
      ["pc_click", 1366, 0, "right", false],
      ["pc_click", 0, 768, "left", true],
      ["pc_scroll", 342, 192, -2, undefined],
    ]);
  });

  test("esperar waits at most 10 s, 1 s without seconds", async () => {
    model(act({ acao: "esperar", segundos: 60 }), act({ acao: "esperar" }), act({ acao: "pronto" }));
    await run();
    expect(shotTimes.slice(1).map((t, i) => t - shotTimes[i])).toEqual([10700, 1700]);
  });

  test("the 41st action asks first; a no stops", async () => {
    model(...Array.from({ length: 40 }, () => act({ acao: "tecla", teclas: "tab" })), act({ acao: "tecla", teclas: "tab" }), act({ acao: "pronto" }));
    answers = ["yes"];
    expect(await run()).toBe("Feito na tela.");
    expect(questions).toEqual([{ question: "Continuar?", detail: "Já foram 40 ações na tela.", yes: "Continuar", kind: "limit" }]);
    expect(asked).toHaveLength(42);
    expect(inputs()).toHaveLength(41);

    asked = [];
    questions = [];
    answers = ["skip"];
    model(...Array.from({ length: 40 }, () => act({ acao: "tecla", teclas: "tab" })));
    expect(await failure(run())).toBe("Parado.");
    expect(asked).toHaveLength(40);
  });

  test("a model that refuses images is remembered as tools only", async () => {
    model(new Error("Error: 400 this model does not support image_url content"));
    expect(await failure(run())).toBe("Esta IA não consegue ver a tela. Escolha outra em Chat e IA (Claude, Gemini ou OpenAI veem).");
    expect(learned).toEqual([false]);
    learned = [];
    model(act({ acao: "tecla", teclas: "tab" }), new Error("Error: invalid image"));
    expect(await failure(run())).toBe("invalid image");
    expect(learned).toEqual([true]);
  });

  test("risky actions ask; skip tells the model and looks again; stop stops", async () => {
    model(act({ acao: "clicar", x: 1, y: 1, alvo: "Enviar" }), act({ acao: "tecla", teclas: "alt+f4" }), act({ acao: "pronto" }));
    answers = ["skip", "yes"];
    expect(await run()).toBe("Feito na tela.");
    expect(questions).toEqual([
      { question: "Clicar em “Enviar”?", detail: "Isso pode enviar, apagar, instalar ou pagar algo.", yes: "Clicar", kind: "risk" },
      { question: "Apertar ALT+F4?", detail: "Isso pode fechar ou enviar algo.", yes: "Apertar", kind: "risk" },
    ]);
    expect(asked[1].at(-2)).toEqual({ role: "user", text: "O usuário não deixou essa ação. Tente outro caminho ou responda nao_consigo." });
    expect(asked[1].at(-1)).toEqual({ role: "user", text: "Captura atual:", image: "UE5H" });
    expect(inputs().map((c) => c.command)).toEqual(["pc_keys"]);
    expect(shotTimes).toHaveLength(3);

    model(act({ acao: "clicar", x: 1, y: 1, alvo: "Comprar" }));
    answers = ["stop"];
    expect(await failure(run())).toBe("Parado.");
  });

  test("the user's input before a turn and during one", async () => {
    const replies = [false, true, true, false, false];
    shell.on("pc_user_input", () => replies.shift() ?? false);
    model(act({ acao: "clicar", x: 1, y: 1, alvo: "OK" }), act({ acao: "clicar", x: 2, y: 2, alvo: "OK" }), act({ acao: "pronto" }));
    expect(await run()).toBe("Feito na tela.");
    expect(questions.map((q) => [q.detail, q.kind])).toEqual([
      ["Você mexeu no mouse ou no teclado, então eu parei.", "resume"],
      ["Você mexeu no mouse ou no teclado, então eu parei.", "resume"],
    ]);
    expect(asked[1].at(-2)).toEqual({ role: "user", text: "A tela pode ter mudado; olhe de novo." });
    expect(inputs().map((c) => c.args.x)).toEqual([2]);
    expect(shell.commands().filter((c) => c === "pc_input_mark")).toHaveLength(3);

    shell.answer("pc_user_input", true);
    answers = ["stop"];
    expect(await failure(run())).toBe("Parado.");
  });

  test("many actions still work; only the seventh correction fails the run", async () => {
    model(...Array.from({ length: 12 }, (_, i) => act({ acao: "tecla", teclas: `f${i + 1}` })), "hmm", act({ acao: "pronto", resumo: "ok" }));
    expect(await run()).toBe("ok");
    const wrong = Array.from({ length: 6 }, () => "não sei");
    model(...wrong, act({ acao: "pronto", resumo: "enfim" }));
    expect(await run()).toBe("enfim");
    model(act({ acao: "tecla", teclas: "tab" }), ...wrong, act({ acao: "voar" }));
    expect(await failure(run())).toBe("A IA não está respondendo como devia.");
    expect(asked.at(-1)!.filter((m) => m.text === 'Responda com UM objeto JSON com "acao".')).toHaveLength(6);
  });

  test("the ends of a run", async () => {
    expect(await failure(run("x", hooks({ stopped: () => true })))).toBe("Parado.");
    expect(await failure(run("x", hooks({ clear: async () => false })))).toBe("Parado.");
    model(act({ acao: "nao_consigo", motivo: "Não acho o botão" }));
    expect(await failure(run())).toBe("Não acho o botão");
    model(act({ acao: "nao_consigo" }));
    expect(await failure(run())).toBe("Não consegui fazer isso na tela.");
    model(act({ acao: "clicar", x: 1, y: 1 }));
    shell.fail("pc_click", "Allow screen captures for online AIs in Settings → Ações no PC first.");
    expect(await failure(run())).toBe("Allow screen captures for online AIs in Settings → Ações no PC first.");
    shell.answer("pc_shot", null);
    expect(await failure(run())).toBe("Não deu para ver a tela.");
    shell.fail("pc_shot", "Error: Ligue antes as Ações no PC nas Configurações.");
    expect(await failure(run())).toBe("Ligue antes as Ações no PC nas Configurações.");
  });
});

describe("learn_caps", () => {
  test("saves only a change", async () => {
    let settings: Record<string, unknown> = { pcCaps: { "ollama:llava": "tools" }, theme: "dark" };
    registerPcHooks({ settings: () => settings });
    shell.on("save_settings", ({ settings: s }) => void (settings = s as Record<string, unknown>));
    expect(await learn_caps({ provider: "ollama", model: "llava" }, false)).toBe(false);
    expect(await learn_caps({ provider: "ollama", model: "llava" }, true)).toBe(true);
    expect(settings).toEqual({ pcCaps: { "ollama:llava": "screen" }, theme: "dark" });
    expect(await learn_caps({ provider: "openai", model: "m" }, false)).toBe(true);
    expect(settings.pcCaps).toEqual({ "ollama:llava": "screen", "openai:m": "tools" });
    expect(shell.commands()).toEqual(["save_settings", "save_settings"]);
  });
});
