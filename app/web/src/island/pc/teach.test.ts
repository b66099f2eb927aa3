// The teaching rules: the sentences that teach, recipes matched with their
// blanks, facts with their aliases, what goes with a request to the planner,
// and the store updates that keep damaged entries.
import { describe, expect, test } from "vitest";
import { PcTools } from "../../pc/tools";
import {
  add_fact,
  blankAnswer,
  enrich_request,
  expand_recipes,
  factAlias,
  facts_note,
  isTeachable,
  keep_recipe,
  match_recipe,
  missingBlank,
  needsPc,
  parse_correction,
  parse_fact,
  parse_keep_last,
  parse_teach,
  readFacts,
  readRecipes,
  recipe_lines,
  recogniser_recipe_phrases,
  stripGreeting,
  teachName,
  withBlanks,
  type Fact,
  type Recipe,
} from "./teach";

const recipe = (id: string, phrases: string[], extra: Partial<Recipe> = {}): Recipe => ({
  id,
  name: extra.name ?? phrases[0],
  phrases,
  steps: [{ faz: `passo de ${id}`, tool: "open_app", args: { name: id } }],
  said: "",
  on: true,
  at: 0,
  ...extra,
});
const fact = (text: string, id = text): Fact => ({ id, text, at: 0 });

describe("teaching sentences", () => {
  test.each([
    ["straight quotes", 'aprende: quando eu disser "modo trabalho", abre o Revit', "modo trabalho", "abre o Revit"],
    ["curly quotes", "Ei Tovel, aprende quando eu disser “bom dia”: abre o email e a agenda.", "bom dia", "abre o email e a agenda"],
    ["guillemets", "ensina que quando eu falar «hora do café» liga a música", "hora do café", "liga a música"],
    ["single quotes", "grava quando eu pedir 'foco', liga o pomodoro", "foco", "liga o pomodoro"],
    ["a comma", "aprende: quando eu disser modo jogo, fecha o Slack", "modo jogo", "fecha o Slack"],
    ["a colon", "aprende quando eu disser modo jogo: fecha o Slack", "modo jogo", "fecha o Slack"],
    ["a semicolon", "aprende quando eu disser modo jogo; fecha o Slack", "modo jogo", "fecha o Slack"],
    ["a dash", "aprende quando eu disser modo jogo — fecha o Slack", "modo jogo", "fecha o Slack"],
    ["an en dash", "aprende quando eu disser modo jogo – fecha o Slack", "modo jogo", "fecha o Slack"],
    ["você", "aprende quando eu disser modo jogo você fecha o Slack", "modo jogo", "fecha o Slack"],
    ["vc", "aprende quando eu disser modo jogo vc fecha o Slack", "modo jogo", "fecha o Slack"],
    ["tu", "aprende quando eu disser modo jogo tu fecha o Slack", "modo jogo", "tu fecha o Slack"],
    ["é pra", "aprende quando eu disser modo jogo é pra fechar o Slack", "modo jogo", "é pra fechar o Slack"],
    ["e pra você", "aprende quando eu disser modo jogo e pra você fechar o Slack", "modo jogo", "fechar o Slack"],
    ["e para", "aprende quando eu disser modo jogo e para fechar o Slack", "modo jogo", "e para fechar o Slack"],
    ["é para", "aprende quando eu disser modo jogo é para fechar o Slack", "modo jogo", "é para fechar o Slack"],
    ["faca", "aprende quando eu disser modo jogo faca silencio", "modo jogo", "faca silencio"],
    ["quero que", "aprende quando eu disser modo jogo quero que feche o Slack", "modo jogo", "quero que feche o Slack"],
    ["eu quero que", "aprende quando eu disser modo jogo eu quero que feche o Slack", "modo jogo", "eu quero que feche o Slack"],
    ["faz", "memoriza quando eu disser modo jogo faz o Slack fechar", "modo jogo", "faz o Slack fechar"],
    ["faça", "aprende quando eu disser modo jogo faça silêncio total", "modo jogo", "faça silêncio total"],
    ["no split", "aprende quando eu disser modo jogo", "", "modo jogo"],
    ["a split at the start", "aprende quando eu disser você abre o Slack", "", "abre o Slack"],
    ["no what", 'aprende quando eu disser "modo jogo"', "modo jogo", ""],
  ])("%s", (_, text, phrase, what) => {
    expect(parse_teach(text)).toEqual({ phrase, what });
  });

  test("other sentences are no teaching", () => {
    for (const text of ["aprende que o projeto fica em D:\\Obras", "quando eu disser oi, abre o email", "abre o Revit"]) expect(parse_teach(text)).toBeNull();
  });

  test.each([
    ["salva isso como modo foco", "modo foco"],
    ["Tovel, guarda essa tarefa com o nome de “Backup”.", "Backup"],
    ["salvar o que você acabou de fazer como limpeza", "limpeza"],
    ["aprende isso aí como faxina!", "faxina"],
    ["salva o arquivo como pdf", null],
    ["salva isso", null],
  ])("keep last: %s", (text, name) => {
    expect(parse_keep_last(text)).toBe(name);
  });

  test.each([
    ["aprende que o projeto fica em D:\\Obras.", "O projeto fica em D:\\Obras"],
    ["Ei tovel guarda: minha mãe se chama Ana", "Minha mãe se chama Ana"],
    ["fica sabendo que eu trabalho de casa", "Eu trabalho de casa"],
    ["aprende que o projeto fica onde?", null],
    ["aprende que Ana", null],
    ["aprende que quando eu disser oi, abre o email", null],
    ["o projeto fica em D:\\Obras", null],
  ])("fact: %s", (text, expected) => {
    expect(parse_fact(text)).toBe(expected);
  });

  test.each([
    ["não, na pasta Fotos.", "na pasta Fotos"],
    ["Tovel, nada disso: é no Chrome", "é no Chrome"],
    ["na verdade o arquivo de ontem", "o arquivo de ontem"],
    ["o certo é a pasta Downloads", "a pasta Downloads"],
    ["não, Fotos", null],
    ["não quero isso", null],
  ])("correction: %s", (text, fix) => {
    expect(parse_correction(text)).toBe(fix);
  });

  test("greetings come off up to three times; the teachable answers", () => {
    expect(stripGreeting("Ei Tovel, por favor, tovel: abre")).toBe("abre");
    expect(stripGreeting("tovelzinho abre")).toBe("tovelzinho abre");
    expect(isTeachable("Não consigo mexer no Revit.")).toBe(true);
    expect(isTeachable("Isso está fora do meu alcance")).toBe(true);
    expect(isTeachable("Não há ferramenta para isso")).toBe(true);
    expect(isTeachable("Abri o Revit.")).toBe(false);
  });

  test("placeholder words become blanks, and the name stops before them", () => {
    expect(withBlanks("manda oi pro Fulano")).toBe("manda oi pro {pessoa}");
    expect(withBlanks("manda tal arquivo pra alguém às tal hora dizendo tal coisa")).toBe("manda {arquivo} pra {pessoa} às {horario} dizendo {texto}");
    expect(withBlanks("fulanos")).toBe("fulanos");
    expect(teachName("manda oi pro fulano")).toBe("manda oi");
    expect(teachName("fulano")).toBe("fulano");
  });
});

describe("matching recipes", () => {
  const oi = recipe("oi", ["manda oi pro {pessoa}"], { name: "Manda oi" });

  test.each([
    ["a name", "manda oi pro Ana", { pessoa: "Ana" }],
    ["a name of several words", "Tovel, manda oi pro João da Silva.", { pessoa: "João da Silva" }],
    ["start words first", "executa manda oi pra Bia", { pessoa: "Bia" }],
    ["no name", "manda oi", { pessoa: "" }],
  ])("a blank takes %s", (_, text, slots) => {
    expect(match_recipe(text, [oi])).toEqual({ recipe: oi, slots });
  });

  test("a blank in the middle takes the shortest run that lets the rest match", () => {
    const r = recipe("m", ["escreve {texto} no bloco {arquivo}"]);
    expect(match_recipe("escreve bom dia no bloco notas.txt", [r])?.slots).toEqual({ texto: "bom dia", arquivo: "notas.txt" });
    expect(match_recipe("escreve no bloco notas.txt", [r])).toBeNull();
  });

  test("the higher score wins, the first on a tie, and off recipes never match", () => {
    const a = recipe("a", ["abrir projeto"]);
    const b = recipe("b", ["abrir projeto novo"]);
    expect(match_recipe("abrir projeto novo", [a, b])?.recipe.id).toBe("b");
    expect(match_recipe("abrir o projeto", [a, b])?.recipe.id).toBe("a");
    expect(match_recipe("liga projeto abrir", [a])?.recipe.id).toBe("a");
    expect(match_recipe("abrir projeto antigo", [a])).toBeNull();
    const twin = recipe("c", ["projeto abrir"]);
    expect(match_recipe("abrir projeto", [a, twin])?.recipe.id).toBe("a");
    expect(match_recipe("abrir projeto", [{ ...a, on: false }])).toBeNull();
    expect(match_recipe("ei tovel", [recipe("d", ["ei tovel"])])).toBeNull();
  });

  test("a missing blank is the first empty one of the first blank phrase; answers lose their lead", () => {
    const r = recipe("r", ["modo foco", "manda {texto} pro {pessoa}"]);
    expect(missingBlank(r, { texto: "oi" })).toBe("pessoa");
    expect(missingBlank(r, { texto: "oi", pessoa: "Ana" })).toBeNull();
    expect(missingBlank(recipe("s", ["modo foco"]), {})).toBeNull();
    expect(blankAnswer("pro Ana.")).toBe("Ana");
    expect(blankAnswer("é pra Bia Souza")).toBe("Bia Souza");
    expect(blankAnswer("às 15h")).toBe("15h");
    expect(blankAnswer("o")).toBe("o");
  });
});

describe("facts and what goes with a request", () => {
  test.each([
    ["o projeto é D:\\Obras\\Casa Nova", { from: "projeto", to: "D:\\Obras\\Casa Nova", path: true }],
    ["O projeto é a pasta /home/u/Obras", { from: "projeto", to: "/home/u/Obras", path: true }],
    ["Minha mãe se chama Ana Maria.", { from: "mãe", to: "Ana Maria", path: false }],
    ["zap quer dizer WhatsApp", { from: "zap", to: "WhatsApp", path: false }],
    ["Eu trabalho de casa", null],
    ["o cliente novo que ligou ontem cedo é Pedro", null],
  ])("alias of %s", (text, alias) => {
    expect(factAlias(text)).toEqual(alias);
  });

  test("a path alias takes its article; the message part and other words stay", () => {
    const facts = [fact("O projeto é D:\\Obras\\Casa"), fact("Zap quer dizer WhatsApp"), fact("Zap do trabalho quer dizer Slack")];
    expect(enrich_request("abre o projeto", [facts[0]], [])).toMatch(/^abre D:\\Obras\\Casa\n\n\(O que o usuário me ensinou/);
    const out = enrich_request("manda no zap do trabalho dizendo o zap caiu", facts, []).split("\n\n")[0];
    expect(out).toBe("manda no Slack dizendo o zap caiu");
    expect(enrich_request("abre o Zap, e o zapzap", facts, []).split("\n\n")[0]).toBe("abre o WhatsApp, e o zapzap");
  });

  test("at most eight related facts, newest first; a request with none gets no note", () => {
    const facts = Array.from({ length: 9 }, (_, i) => fact(`Revit versão ${i + 1} está instalado`, String(i)));
    const note = facts_note("abre o Revit", facts);
    expect(note.startsWith("\n\n(O que o usuário me ensinou e pode servir aqui:\n- Revit versão 1 está instalado\n")).toBe(true);
    expect(note).toContain("- Revit versão 8 está instalado)");
    expect(note).not.toContain("versão 9");
    expect(facts_note("abre o email para mim", facts)).toBe("");
    expect(facts_note("manda pro zap", [fact("Zap é WhatsApp")])).toContain("- Zap é WhatsApp");
  });

  test("the recipes a request cites, with the blanks of their first blank phrase", () => {
    const r = [recipe("a", ["modo trabalho"], { name: "Modo trabalho" }), recipe("b", ["manda oi pro {pessoa}"], { name: "Manda oi" }), recipe("c", ["xy"])];
    const note = enrich_request("liga o modo trabalho e depois manda oi pra Ana", [], r);
    expect(note).toBe(
      "liga o modo trabalho e depois manda oi pra Ana\n\n(Receitas que o usuário ensinou e que este pedido cita — use a ferramenta recipe para cada uma, não monte os passos dela:\n" +
        '- {"ferramenta": "recipe", "args": {"nome": "Modo trabalho"}}\n- {"ferramenta": "recipe", "args": {"nome": "Manda oi", "lacunas": {"pessoa": "…"}}})',
    );
    expect(enrich_request("xy", [], r)).toBe("xy");
  });

  test("add_fact replaces the same text and the same alias, keeps damaged entries", () => {
    const list = [{ id: "1", text: "O projeto é D:\\Velho", at: 1 }, { broken: true }, { id: "2", text: "Eu trabalho de casa", at: 2 }];
    const out = add_fact(list, "O projeto fica em D:\\Novo", 36 ** 3);
    expect(out).toEqual([{ id: "1000", text: "O projeto fica em D:\\Novo", at: 36 ** 3 }, { broken: true }, list[2]]);
    expect(add_fact(out, "eu trabalho de casa!", 5).map((f) => (f as Fact).text)).toEqual(["eu trabalho de casa!", "O projeto fica em D:\\Novo", undefined]);
  });
});

describe("recipes in plans and in the store", () => {
  test("a self-calling recipe is expanded once; its inner call stays and fails", async () => {
    const self = recipe("s", ["ciclo"], { name: "Ciclo", steps: [{ faz: "abre", tool: "open_app", args: { name: "x" } }, { faz: "de novo", tool: "recipe", args: { nome: "ciclo" } }] });
    const out = expand_recipes(self.steps, [self]);
    expect(out.map((s) => s.tool)).toEqual(["open_app", "open_app", "recipe"]);
    await expect(PcTools.recipe.run(out[2].args)).rejects.toThrow("A receita “ciclo” não existe mais.");
  });

  test("nested recipes fill their blanks from lacunas, three deep at most", () => {
    const chain = Array.from({ length: 5 }, (_, i) =>
      recipe(`r${i}`, [`nivel ${i}`], { steps: [{ faz: `nível ${i} {pessoa}`, tool: "open_app", args: {} }, { faz: "mais", tool: "recipe", args: { nome: `nivel ${i + 1}`, lacunas: { pessoa: "Ana" } } }] }),
    );
    const out = expand_recipes([{ faz: "início", tool: "recipe", args: { name: "Nível 0" } }], chain);
    expect(out.map((s) => s.faz)).toEqual(["nível 0 {pessoa}", "nível 1 Ana", "nível 2 Ana", "mais"]);
    expect(expand_recipes([{ faz: "x", tool: "recipe", args: { nome: "nenhuma" } }], chain)[0].tool).toBe("recipe");
  });

  test("recipe_lines shows blanks in brackets and names the first phrase's blanks", () => {
    const lines = recipe_lines([
      recipe("a", ["manda oi pro {pessoa} às {horario}", "oi pro {pessoa}"], { name: "Manda oi" }),
      recipe("b", ["modo foco"], { name: "Foco" }),
      recipe("c", ["desligada"], { on: false }),
    ]);
    expect(lines).toEqual(['  - "Manda oi": quando o usuário diz "manda oi pro [pessoa] às [horário]" ou "oi pro [pessoa]" (lacunas: pessoa, horario)', '  - "Foco": quando o usuário diz "modo foco"']);
    // The speech recogniser hears the phrases of the active recipes, a blank phrase up to its first blank.
    expect(recogniser_recipe_phrases([recipe("a", ["manda oi pro {pessoa} às {horario}", "{pessoa} chegou", "modo foco"]), recipe("c", ["desligada"], { on: false })])).toEqual([
      "manda oi pro",
      "modo foco",
    ]);
  });

  test("keep_recipe replaces by folded phrase keeping id and phrases, else puts a new one first", () => {
    const list = [{ junk: 1 }, { id: "a", name: "Modo foco", phrases: ["Modo Foco!", "foco total"], steps: [], said: "", on: false, at: 1 }];
    const teaching = { name: "“modo foco”.", phrase: "tovel, modo foco", said: "liga o pomodoro", steps: [{ faz: "Pomodoro", tool: "tovel", args: {} }] };
    const replaced = keep_recipe(list, teaching, 100);
    expect(replaced).toEqual([{ junk: 1 }, { id: "a", name: "Modo foco", phrases: ["Modo Foco!", "foco total"], steps: teaching.steps, said: "liga o pomodoro", on: true, at: 100 }]);
    const added = keep_recipe(list, { ...teaching, name: "", phrase: "modo jogo" }, 36 * 36);
    expect(added[0]).toEqual({ id: "100", phrases: ["modo jogo"], name: "Modo jogo", steps: teaching.steps, said: "liga o pomodoro", on: true, at: 1296 });
    expect(added.slice(1)).toEqual(list);
  });

  test("damaged entries are skipped on reading", () => {
    expect(readRecipes([{ id: 1, name: "x", phrases: [], steps: [] }, { id: "a", name: "A", phrases: ["a"], steps: [{ faz: "f", tool: "t" }, 3] }, null]).map((r) => [r.id, r.on, r.steps])).toEqual([
      ["a", true, [{ faz: "f", tool: "t", args: {} }]],
    ]);
    expect(readFacts([{ id: "1", text: " " }, { id: "2", text: "Ok então" }, "x"]).map((f) => f.id)).toEqual(["2"]);
    expect(readRecipes("nope")).toEqual([]);
  });

  test("a recipe needs the PC when a step, or the step inside a later, is no own command", () => {
    expect(needsPc([{ faz: "", tool: "tovel", args: {} }, { faz: "", tool: "later", args: { passo: { ferramenta: "tovel" } } }], PcTools)).toBe(false);
    expect(needsPc([{ faz: "", tool: "later", args: { passo: { ferramenta: "open_app" } } }], PcTools)).toBe(true);
    expect(needsPc([{ faz: "", tool: "move", args: {} }], PcTools)).toBe(true);
  });
});
