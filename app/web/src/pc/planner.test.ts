// The planner against a scripted model and shell: the JSON protocol, the
// checks and repairs of a plan, the requests settled without a model and
// the two prompts.
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ShellDouble } from "../../test/shell-double";
import { pcHooks, registerPcHooks } from "./hooks";
import {
  check_plan,
  direct_window,
  extract_json_object,
  own_prompt,
  pc_prompt,
  plan_task,
  read_sum,
  read_youtube,
  requested_delay,
  screen_availability,
  type Msg,
  type PcPlaces,
} from "./planner";

const golden = (name: string) => readFileSync(new URL(`./golden/${name}`, import.meta.url), "utf8");

const PLACES: PcPlaces = {
  profile: "/home/ana",
  folders: [
    ["desktop", "/home/ana/Área de Trabalho"],
    ["documents", "/home/ana/Documentos"],
    ["downloads", "/home/ana/Downloads"],
    ["games", "/home/ana/Jogos"],
  ],
  roots: ["/home/ana", "/mnt/dados"],
  provider: "claude",
  model: "claude-x",
  screen: "yes",
  cloud: true,
  coords: "pixels",
};

let shell: ShellDouble;
let uninstall: () => void;
let asked: { system: string; messages: Msg[]; tovelOnly: unknown }[];

// The model's answers in order; each turn's conversation is kept as it was sent.
function model(...answers: (string | Error)[]): void {
  shell.on("pc_ask", ({ system, messages, tovelOnly }) => {
    asked.push({ system: String(system), messages: JSON.parse(JSON.stringify(messages)), tovelOnly });
    const next = answers.shift();
    if (next === undefined) throw new Error("the model was asked once too often");
    if (next instanceof Error) throw next;
    return next;
  });
}
const lastSaid = () => asked[asked.length - 1].messages.at(-1)!.text;
const plan = (passos: unknown[], resumo = "r") => JSON.stringify({ plano: { resumo, passos } });

beforeEach(() => {
  shell = new ShellDouble();
  uninstall = shell.install();
  asked = [];
  for (const k of Object.keys(pcHooks)) delete (pcHooks as Record<string, unknown>)[k];
  registerPcHooks({ pcActionsOn: () => true, settings: () => ({ pcScreenCloud: true, pcCaps: {} }) });
  shell.answer("pc_places", PLACES).answer("pc_windows", []).answer("pc_find", []).answer("pc_list", []);
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

describe("extract_json_object", () => {
  test.each([
    ['{"resposta": "oi"}', { resposta: "oi" }],
    ['Claro!\n```json\n{"plano": {"resumo": "a"}}\n```\nPronto.', { plano: { resumo: "a" } }],
    ['antes {"olhar": {"ferramenta": "list_folder"}} depois {"x": 1}', { olhar: { ferramenta: "list_folder" } }],
    ['{"resposta": "use { e } à vontade"}', { resposta: "use { e } à vontade" }],
    ['{"resposta": "aspas \\" e \\\\ e }"} fim', { resposta: 'aspas " e \\ e }' }],
    ['[{"resposta": "na lista"}]', { resposta: "na lista" }],
    ["[1, 2, 3]", null],
    ['{"resposta": "sem fim"', null],
    ["{resposta: sem aspas}", null],
    ["só texto", null],
  ])("%s", (text, object) => expect(extract_json_object(text)).toEqual(object));
});

describe("screen_availability", () => {
  test.each([
    [null, {}, "o controle da tela não está disponível agora"],
    [{ ...PLACES, screen: "no" }, { pcScreenCloud: true }, "a IA escolhida só usa ferramentas e não vê a tela; para isso, use um modelo Médio ou mais forte em Configurações → IA do Tovel, ou escolha Claude, Gemini ou OpenAI em Chat e IA"],
    [PLACES, { pcScreenCloud: true, pcCaps: { "claude:claude-x": "tools" } }, "o modelo escolhido não vê imagens; escolha outro em Configurações → Chat e IA"],
    [PLACES, { pcCaps: { "claude:claude-x": "screen" } }, "o usuário ainda não permitiu mandar capturas da tela para IAs online (Configurações → Ações no PC)"],
    [PLACES, { pcScreenCloud: true }, true],
    [{ ...PLACES, cloud: false, screen: "try" }, {}, true],
  ])("%#", (places, settings, result) => expect(screen_availability(places as PcPlaces | null, settings)).toBe(result));
});

describe("check_plan", () => {
  const step = (ferramenta: string, args: Record<string, unknown> = {}, faz = "f") => ({ faz, ferramenta, args });
  const steps = (p: unknown, screen = true, own = false, request = "") => {
    const r = check_plan(p, screen, own, request);
    if (typeof r === "string") throw new Error(r);
    return r.steps;
  };

  test("empty plans and unknown tools", () => {
    expect(check_plan(null, true, false, "")).toBe("O plano veio vazio.");
    expect(check_plan({ passos: [] }, true, false, "")).toBe("O plano veio sem passos.");
    expect(check_plan({ passos: [step("list_folder", { path: "/h" }), 3] }, true, false, "")).toBe("O plano veio sem passos.");
    expect(check_plan({ passos: [step("delete_all")] }, true, false, "")).toBe('A ferramenta "delete_all" não existe.');
    expect(check_plan({ passos: [step("screen", { objetivo: "clicar em OK" })] }, false, false, "")).toBe('A ferramenta "screen" não existe.');
    expect(check_plan({ passos: [step("open_app", { name: "Calculadora" })] }, true, true, "")).toBe('A ferramenta "open_app" não existe.');
    expect(check_plan({ passos: [step("list_folder")] }, true, true, "")).toBe('A ferramenta "list_folder" não existe.');
  });

  test("English members, faz fallbacks and the 80-step cap", () => {
    const r = check_plan({ summary: " Tudo ", steps: [{ tool: "volume", args: [1], does: " Mudo " }, { tool: "screenshot" }] }, true, false, "");
    expect(r).toEqual({
      summary: "Tudo",
      steps: [
        { faz: "Mudo", tool: "volume", args: {} },
        { faz: "screenshot", tool: "screenshot", args: {} },
      ],
    });
    expect(steps({ passos: Array.from({ length: 90 }, () => step("screenshot")) })).toHaveLength(80);
  });

  test.each([
    ["move to Lixeira", step("move", { items: ["/h/a"], dest: "Lixeira" }), { tool: "trash", args: { items: ["/h/a"] } }],
    ["copy to the bin path", step("copy", { items: ["/h/a"], dest: "/x/$Recycle.Bin/" }), { tool: "trash", args: { items: ["/h/a"] } }],
    ["move to a folder", step("move", { items: ["/h/a"], dest: "/h/Lixeiras" }), { tool: "move" }],
    ["an own id as tool", step("mail.compose", { pessoa: "Ana", comando: "x" }), { tool: "tovel", args: { comando: "mail.compose", campos: { pessoa: "Ana" } } }],
    ["a tovel-prefixed id", step("tovel.notes.add", { campos: { texto: "pão" } }), { tool: "tovel", args: { comando: "notes.add", campos: { texto: "pão" } } }],
    ["tovel with a prefixed comando", step("tovel", { comando: " tovel:pomodoro.start " }), { tool: "tovel", args: { comando: "pomodoro.start" } }],
    ["open_app YouTube", step("open_app", { name: "o YouTube" }), { tool: "youtube", args: { mode: "home" } }],
    ["later's inner step", step("later", { minutos: 5, passo: { ferramenta: "music.play", args: { busca: "jazz" } } }),
      { tool: "later", args: { minutos: 5, passo: { ferramenta: "tovel", args: { comando: "music.play", campos: { busca: "jazz" } } } } }],
  ])("normalises %s", (_name, given, expected) => expect(steps({ passos: [given] })[0]).toMatchObject(expected));

  test.each([
    ["calendar.open", "abre o calendário do Windows", null],
    ["calendar.open", "abre a calculadora", 'O comando "calendar.open" não é o que foi pedido: para abrir um app do Windows use open_app.'],
    ["mail.open", "abre meu e-mail", null],
    ["mail.open", "abre o Thunderbird", 'O comando "mail.open" não é o que foi pedido: para abrir um app do Windows use open_app.'],
    ["finance.open", "mostra meus gastos", null],
    ["finance.open", "abre o LibreOffice", 'O comando "finance.open" não é o que foi pedido: para abrir um app do Windows use open_app.'],
    ["notes.add", "escreve oi no bloco de notas", 'O "Bloco de Notas" é o app do Windows (Notepad), não as Notas do Tovel: para escrever nele use type_text com window "Bloco de Notas" e o texto pedido (sem open_app se ele já estiver aberto).'],
    ["nope.x", "faz algo", 'O comando "nope.x" não existe: use só os da lista do Tovel, ou as outras ferramentas.'],
  ])("command %s for %s", (comando, request, error) => {
    const r = check_plan({ passos: [step("tovel", { comando })] }, true, false, request);
    expect(typeof r === "string" ? r : null).toBe(error);
  });

  test("own-only texts of the command checks, also inside later", () => {
    expect(check_plan({ passos: [step("tovel", { comando: "calendar.open" })] }, false, true, "abre a calculadora")).toBe(
      'O comando "calendar.open" não é o que foi pedido. Se o pedido é abrir um app do Windows, responda que para isso é preciso ligar as Ações no PC em Configurações.',
    );
    expect(
      check_plan({ passos: [step("later", { minutos: 2, passo: { ferramenta: "tovel", args: { comando: "pc.calc" } } })] }, false, true, "x"),
    ).toMatch(/^O comando "pc.calc" não existe: use só os da lista. Se o pedido precisar abrir apps/);
  });

  test("Bloco de Notas opened and typed into becomes one write_file", () => {
    const passos = [step("open_app", { name: "Bloco de Notas" }), step("type_text", { text: "lista:\npão\n\n" })];
    expect(steps({ passos }, true, false, "abre o bloco de notas, escreve a lista e me mostra")).toEqual([
      { faz: "Criar o arquivo de texto", tool: "write_file", args: { text: "lista:\npão", word: false, open: true } },
    ]);
    expect(steps({ passos: [step("open_app", { name: "Word" }), step("type_text", { text: "Carta", window: "Word" })] }, true, false, "faz uma carta no word")).toEqual([
      { faz: "Criar o documento do Word", tool: "write_file", args: { text: "Carta", word: true, open: false } },
    ]);
    const driven = [...passos, step("window", { name: "Bloco de Notas", action: "maximize" })];
    expect(steps({ passos: driven }, true, false, "x").map((s) => s.tool)).toEqual(["open_app", "type_text", "window"]);
    expect(
      steps({ passos: [step("write_file", { text: "mais uma linha" })] }, true, false, "acrescenta no fim do bloco de notas aberto"),
    ).toEqual([{ faz: "Acrescentar no Bloco de Notas", tool: "type_text", args: { text: "mais uma linha", window: "Bloco de Notas" } }]);
  });

  test("typing merge: window from open_app, Enter and sums into the calculator", () => {
    const passos = [
      step("open_app", { name: "Calculadora" }, "Abrir a calculadora"),
      step("screen", { objetivo: "Digitar doze vezes três na calculadora" }),
      step("screen", { objetivo: "Apertar Enter" }),
    ];
    expect(steps({ passos }, true, false, "quanto é 12 x 3 na calculadora")).toEqual([
      { faz: "Abrir a calculadora", tool: "open_app", args: { name: "Calculadora" } },
      { faz: "f", tool: "type_text", args: { text: "12*3\n", window: "Calculadora" } },
    ]);
    const typed = steps({
      passos: [step("open_app", { name: "gedit" }), step("type_text", { text: "a".repeat(30) }, "x"), step("type_text", { text: "b".repeat(20), window: "gedit" })],
    });
    expect(typed[1]).toEqual({ faz: `Escrever “${"a".repeat(30)}${"b".repeat(9)}…”`, tool: "type_text", args: { text: "a".repeat(30) + "b".repeat(20), window: "gedit" } });
    const clicking = steps({ passos: [step("open_app", { name: "Firefox" }), step("screen", { objetivo: "clicar no campo de busca e digitar gatos" })] });
    expect(clicking[1].tool).toBe("screen");
    const quoted = steps({ passos: [step("open_app", { name: "gedit" }), step("screen", { objetivo: 'escrever "Olá, mundo" no gedit' })] });
    expect(quoted[1]).toMatchObject({ tool: "type_text", args: { text: "Olá, mundo", window: "gedit" } });
  });

  test.each([
    ["daqui 10 minutos abre o Spotify", 10],
    ["daqui a meia hora", 30],
    ["daqui 1,5 h", 90],
    ["daqui duas horas", 120],
    ["daqui três min", 3],
    ["abre agora", null],
  ])("delay of %s", (request, minutes) => expect(requested_delay(request)).toBe(minutes));

  test("daqui 10 minutos wraps the steps that may wait", () => {
    const passos = [step("open_app", { name: "Spotify" }, "Abrir o Spotify"), step("screenshot", {}, "Print"), step("open_site", { url: "u" }, "daqui abre")];
    expect(steps({ passos }, true, false, "daqui 10 minutos abre o Spotify")).toEqual([
      { faz: "Daqui 10 min: Abrir o Spotify", tool: "later", args: { minutos: 10, passo: { ferramenta: "open_app", args: { name: "Spotify" }, faz: "Abrir o Spotify" } } },
      { faz: "Print", tool: "screenshot", args: {} },
      { faz: "daqui abre", tool: "later", args: { minutos: 10, passo: { ferramenta: "open_site", args: { url: "u" }, faz: "daqui abre" } } },
    ]);
    const already = [step("later", { minutos: 10, passo: { ferramenta: "open_app", args: {} } }), step("open_app", { name: "x" })];
    expect(steps({ passos: already }, true, false, "daqui 10 minutos").map((s) => s.tool)).toEqual(["later", "open_app"]);
  });

  test.each([
    ["doze vezes três", "12*3"],
    ["10 dividido por 2", "10/2"],
    ["calcular (2+3) x 4", "(2+3)*4"],
    ["só texto", null],
  ])("sum in %s", (text, sum) => expect(read_sum(text)).toBe(sum));
});

describe("requests settled without the model", () => {
  const chrome = (title: string) => ({ id: 1, title, app: "chrome.exe", minimized: false });

  test.each([
    ["minimiza o Chrome", [chrome("Gmail - Google Chrome")], { name: "chrome", action: "minimize" }, "Minimizar Gmail - Google Chrome"],
    ["Tovel, traz a janela do gedit pra frente!", [{ title: "nota.txt - gedit", app: "gedit" }], { name: "gedit", action: "focus" }, "Trazer para a frente nota.txt - gedit"],
    ["fecha o chrome", [chrome("A"), chrome("A")], { name: "chrome", action: "close" }, "Fechar A"],
    ["minimiza o Chrome", [chrome("A"), chrome("B")], null, null],
    ["minimiza o Chrome e abre o gedit", [chrome("A")], null, null],
    ["minimiza o x", [chrome("x")], null, null],
  ])("%s", (request, windows, args, text) => {
    const r = direct_window(request, windows);
    expect(r ? r : null).toEqual(args ? { kind: "plan", summary: text, steps: [{ faz: text, tool: "window", args }] } : null);
  });

  test.each([
    ["abre o youtube", { mode: "home", query: "" }],
    ["coloca um vídeo de receita de bolo", { mode: "play", query: "receita de bolo" }],
    ["pesquisa gatos engraçados no YouTube", { mode: "search", query: "gatos engraçados" }],
    ["abre o canal do Manual do Mundo no youtube", { mode: "channel", query: "Manual do Mundo" }],
    ["quero ver o último vídeo do Felipe Neto", { mode: "latest", query: "Felipe Neto" }],
    ["toca vídeos sobre astronomia pra mim, por favor", { mode: "play", query: "astronomia" }],
    ["abre a pasta de vídeos", null],
    ["abre o vídeo.mp4 da área de trabalho", null],
    ["me manda o vídeo", null],
    ["abre o arquivo do youtube", { mode: "home", query: "" }],
  ])("youtube reading of %s", (request, read) => expect(read_youtube(request)).toEqual(read));

  test("a YouTube request plans without the model unless it corrects one", async () => {
    expect(await plan_task("quero ver o último vídeo do Felipe Neto")).toEqual({
      kind: "plan",
      summary: "Abrir o vídeo mais recente de Felipe Neto no YouTube",
      steps: [{ faz: "Abrir o vídeo mais recente de Felipe Neto no YouTube", tool: "youtube", args: { mode: "latest", query: "Felipe Neto" } }],
    });
    expect(await plan_task("abre o youtube")).toMatchObject({ summary: "Abrir o YouTube no navegador", steps: [{ args: { mode: "home" } }] });
    model('{"resposta": "ok"}');
    await plan_task("abre o youtube\n(Correção: era o Vimeo)");
    expect(asked).toHaveLength(1);
  });

  test("one Chrome window plans directly; two go to the model with the window list", async () => {
    shell.answer("pc_windows", [{ id: 1, title: "Gmail - Google Chrome", app: "chrome", minimized: false }]);
    expect(await plan_task("minimiza o Chrome")).toMatchObject({ kind: "plan", steps: [{ tool: "window", args: { name: "chrome", action: "minimize" } }] });
    expect(asked).toHaveLength(0);
    shell.answer("pc_windows", [
      { id: 1, title: "Gmail - Google Chrome", app: "chrome", minimized: false },
      { id: 2, title: "Docs - Google Chrome", app: "chrome", minimized: true },
    ]);
    model(plan([{ faz: "Minimizar", ferramenta: "window", args: { name: "Gmail", action: "minimize" } }]));
    expect(await plan_task("minimiza o Chrome")).toMatchObject({ kind: "plan", steps: [{ tool: "window" }] });
    expect(asked[0].messages[0].text).toBe(
      'minimiza o Chrome\n\nJanelas abertas agora (use o nome do app ou do título em "name"):\n- Gmail - Google Chrome (chrome)\n- Docs - Google Chrome (chrome, minimizada)',
    );
    expect(shell.commands().filter((c) => c === "pc_windows")).toHaveLength(2);
  });
});

describe("plan_task rounds", () => {
  test("prose in the first round is the answer; later it is asked again", async () => {
    model("  Cinco mais sete dá doze.  ");
    expect(await plan_task("quanto é 5 + 7?")).toEqual({ kind: "answer", text: "Cinco mais sete dá doze." });
    asked = [];
    model('{"olhar": {"ferramenta": "list_windows"}}', "Vou olhar.", '{"answer": " Pronto "}');
    expect(await plan_task("x")).toEqual({ kind: "answer", text: "Pronto" });
    expect(asked[2].messages.slice(-2)).toEqual([
      { role: "assistant", text: "Vou olhar." },
      { role: "user", text: "Responda só com UM objeto JSON, num dos três formatos." },
    ]);
    expect(asked.every((a) => a.tovelOnly === false)).toBe(true);
  });

  test("looks run their tool, report progress and go back cut to 8,000 characters", async () => {
    const looked: string[] = [];
    shell.answer("pc_list", [{ name: "a.log", path: "/home/ana/Downloads/a.log", dir: false, size: 5, modified: 0 }]);
    shell.on("pc_read_page", () => "x".repeat(9000));
    shell.fail("pc_find", "Error: Turn on Ações no PC in Settings first.");
    model(
      '{"olhar": {"ferramenta": "list_folder", "args": {"path": "/home/ana/Downloads/"}}}',
      '{"look": {"tool": "read_page", "args": {"url": "https://a.b"}}}',
      '{"olhar": {"ferramenta": "find_files", "args": {"name": "x"}}}',
      '{"olhar": {"ferramenta": "move", "args": {}}}',
      '{"olhar": "list_windows"}',
      '{"resposta": "ok"}',
    );
    await plan_task("olha os downloads", { looking: (t) => looked.push(t) });
    expect(looked).toEqual(["Olhando Downloads…", "Lendo a página…", 'Procurando "x"…']);
    const said = asked.map((a) => a.messages.at(-1)!.text);
    expect(said[1]).toBe("Resultado de list_folder:\na.log · 5 B · 1970-01-01");
    expect(said[2]).toBe("Resultado de read_page:\n" + "x".repeat(8000));
    expect(said[3]).toBe("Resultado de find_files:\nErro: Turn on Ações no PC in Settings first.");
    expect(said[4]).toBe('Resultado de move:\n"move" não é uma ferramenta de olhar.');
    expect(said[5]).toBe("Formato não reconhecido. Use olhar, plano ou resposta.");
  });

  test("the ninth look does not run", async () => {
    const looks = Array.from({ length: 9 }, () => '{"olhar": {"ferramenta": "list_windows", "args": {}}}');
    model(...looks, '{"resposta": "ok"}');
    await plan_task("x");
    expect(shell.commands().filter((c) => c === "pc_windows")).toHaveLength(8);
    expect(lastSaid()).toBe("Resultado de list_windows:\nChega de olhar: mande o plano ou a resposta agora, com o que já sabe.");
  });

  test("eleven rounds without a result give up", async () => {
    model(...Array.from({ length: 11 }, () => '{"nada": 1}'));
    expect(await plan_task("x")).toEqual({ kind: "answer", text: "Não consegui montar um plano. Tente dizer de outro jeito." });
    expect(asked).toHaveLength(11);
  });

  test("a refused plan goes back to the model; own-only refuses PC tools", async () => {
    model(plan([{ faz: "Abrir", ferramenta: "open_app", args: { name: "Calculadora" } }]), plan([{ faz: "Pomodoro", ferramenta: "pomodoro.start", args: {} }], "Foco"));
    expect(await plan_task("abre a calculadora e começa um pomodoro", {}, true)).toEqual({
      kind: "plan",
      summary: "Foco",
      steps: [{ faz: "Pomodoro", tool: "tovel", args: { comando: "pomodoro.start", campos: {} } }],
    });
    expect(asked[1].messages.at(-1)!.text).toBe('A ferramenta "open_app" não existe. Mande o plano de novo, só com as ferramentas da lista.');
    expect(asked.every((a) => a.tovelOnly === true)).toBe(true);
    expect(asked[0].messages[0].text).toBe("abre a calculadora e começa um pomodoro");
    expect(shell.commands()).not.toContain("pc_find");
    model('{"olhar": {"ferramenta": "list_windows"}}', '{"resposta": "ok"}');
    await plan_task("x", {}, true);
    expect(lastSaid()).toBe('Resultado de list_windows:\n"list_windows" não é uma ferramenta de olhar.');
  });

  test("cancelling ends with an empty answer; a failing turn fails the planning", async () => {
    let stop = false;
    model('{"olhar": {"ferramenta": "list_windows"}}');
    shell.on("pc_windows", () => ((stop = true), []));
    expect(await plan_task("x", { cancelled: () => stop })).toEqual({ kind: "answer", text: "" });
    model(new Error("Error: The AI did not answer."));
    expect((await plan_task("y").catch((e) => e)).message).toBe("The AI did not answer.");
  });

  test("the named folders go into the first message", async () => {
    shell.on("pc_find", ({ pattern }) =>
      pattern === "Fotos"
        ? [
            { name: "fotos", path: "/home/ana/fotos", dir: true },
            { name: "Fotos", path: "/mnt/dados/Fotos", dir: true },
            { name: "Fotos", path: "/x/Fotos", dir: true },
            { name: "Fotos.txt", path: "/home/ana/Fotos.txt", dir: false },
          ]
        : [],
    );
    shell.on("pc_list", ({ path }) =>
      path === "/home/ana/fotos"
        ? Array.from({ length: 31 }, (_, i) => ({ name: `f${i}`, path: `/home/ana/fotos/f${i}`, dir: i === 0 }))
        : [],
    );
    model('{"resposta": "ok"}');
    await plan_task('move a pasta "Fotos" para a pasta nova chamada Backup');
    expect(asked[0].messages[0].text).toBe(
      'move a pasta "Fotos" para a pasta nova chamada Backup\n\n' +
        "O que existe agora nas pastas citadas (use estes caminhos e nomes exatos; para vários arquivos parecidos, um padrão como pasta/*.log):\n" +
        `- /home/ana/fotos (31 itens): f0/, ${Array.from({ length: 29 }, (_, i) => `f${i + 1}`).join(", ")}, …\n` +
        "- /mnt/dados/Fotos (0 itens): ",
    );
  });

  test("a context that takes longer than 5 s is left out", async () => {
    vi.useFakeTimers();
    shell.on("pc_find", () => new Promise(() => {}));
    model('{"resposta": "ok"}');
    const planning = plan_task("abre a pasta Fotos");
    await vi.advanceTimersByTimeAsync(4999);
    expect(asked).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await planning;
    expect(asked[0].messages[0].text).toBe("abre a pasta Fotos");
  });

  test("without facts the prompt still builds and the screen is out", async () => {
    shell.fail("pc_places", "boom");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    model(plan([{ faz: "Tela", ferramenta: "screen", args: { objetivo: "clicar em OK" } }]), '{"resposta": "ok"}');
    await plan_task("clica em OK");
    warn.mockRestore();
    expect(asked[0].system).toContain("Pasta do usuário: ~\nPastas conhecidas:\nVocê só pode mexer em arquivos dentro de: \n");
    expect(asked[0].system).toContain("12. Você não pode controlar a tela agora: o controle da tela não está disponível agora.");
    expect(asked[0].system).not.toContain("- screen:");
    expect(lastSaid()).toBe('A ferramenta "screen" não existe. Mande o plano de novo, só com as ferramentas da lista.');
  });
});

describe("prompts", () => {
  const now = new Date(2026, 2, 5, 9, 7);
  test("the PC prompt and the own-commands prompt", () => {
    expect(pc_prompt(PLACES, true, now)).toBe(golden("pc_prompt.txt").trimEnd());
    expect(own_prompt(now)).toBe(golden("own_prompt.txt").trimEnd());
  });
});
