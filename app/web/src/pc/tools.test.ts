// The tool table against a scripted shell: the native calls each tool makes,
// its questions before risky steps and its fallbacks.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ShellDouble } from "../../test/shell-double";
import { pcHooks, registerPcHooks } from "./hooks";
import {
  DANGER_WORDS,
  PcTools,
  SENSITIVE_WINDOW,
  ToolError,
  entryLines,
  expand_items,
  laterDelay,
  pendingLater,
  shortAnswer,
  siteFor,
  tool_lines,
  type FileEntry,
} from "./tools";

let shell: ShellDouble;
let uninstall: () => void;

const file = (path: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name: path.split("/").pop()!,
  path,
  dir: false,
  size: 10,
  modified: Date.UTC(2026, 2, 5),
  ...extra,
});
const dir = (path: string): FileEntry => ({ name: path.split("/").pop()!, path, dir: true, size: 0, modified: null });

// A folder tree for pc_list: path → entries.
function tree(folders: Record<string, FileEntry[]>): void {
  shell.on("pc_list", ({ path }) => {
    const entries = folders[String(path)];
    if (!entries) throw new Error(`${path}: not found (os error 2)`);
    return entries;
  });
}

const args = (command: string) => shell.calls.filter((c) => c.command === command).map((c) => c.args);

beforeEach(() => {
  shell = new ShellDouble();
  uninstall = shell.install();
  for (const k of Object.keys(pcHooks)) delete (pcHooks as Record<string, unknown>)[k];
  registerPcHooks({ pcActionsOn: () => true });
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

describe("tool table", () => {
  test("29 tools in table order with their flags", () => {
    expect(Object.keys(PcTools)).toEqual([
      "list_folder", "find_files", "list_windows", "list_apps", "read_page", "make_folder", "move", "copy", "rename",
      "trash", "organize", "open_app", "open_file", "window", "write_file", "type_text", "paste", "copy_text", "open_site",
      "youtube", "search_web", "read_window", "app", "volume", "screenshot", "screen", "tovel", "recipe", "later",
    ]);
    const flagged = (flag: "look" | "files" | "hands" | "screen" | "tovel") =>
      Object.entries(PcTools).filter(([, t]) => t[flag]).map(([id]) => id);
    expect(flagged("look")).toEqual(["list_folder", "find_files", "list_windows", "list_apps", "read_page", "read_window"]);
    expect(flagged("files")).toEqual(["make_folder", "move", "copy", "rename", "trash", "organize", "write_file"]);
    expect(flagged("hands")).toEqual(["paste", "screen"]);
    expect(flagged("screen")).toEqual(["screen"]);
    expect(flagged("tovel")).toEqual(["youtube", "search_web", "tovel", "recipe", "later"]);
  });

  test("tool lines pick by look, screen and own-only; recipe shows only with recipes", () => {
    expect(tool_lines(true).split("\n")[0]).toBe("- list_folder: lista o que há numa pasta. args: {path}");
    expect(tool_lines(true).split("\n")).toHaveLength(6);
    const plan = tool_lines(false);
    expect(plan).toContain("- screen: controla");
    expect(plan).not.toContain("- recipe:");
    expect(tool_lines(false, false)).not.toContain("- screen:");
    expect(tool_lines(false, true, true).split("\n").map((l) => l.split(":")[0])).toEqual(["- youtube", "- search_web", "- tovel", "- later"]);
    registerPcHooks({ recipeLines: () => ["- bom dia: abre o e-mail"] });
    expect(tool_lines(false)).toContain("As receitas:\n- bom dia: abre o e-mail\n- later:");
  });

  test.each([
    ["Enviar", true], ["enviar agora", true], ["Finalizar compra", true], ["Reenviar", false], ["Postagem", false], ["Salvar", false],
  ])("danger words: %s", (text, hit) => expect(DANGER_WORDS.test(text)).toBe(hit));

  test.each([
    ["Entrar - Conta", true], ["Sign-in", true], ["signin", true], ["Cartao de credito", true], ["Meu Banco", true], ["Bloco de Notas", false],
  ])("sensitive windows: %s", (text, hit) => expect(SENSITIVE_WINDOW.test(text)).toBe(hit));
});

describe("listings", () => {
  test("entry list text", () => {
    expect(entryLines([])).toBe("(vazia)");
    expect(
      entryLines([
        dir("/h/Fotos"),
        file("/h/a.txt", { size: 1023 }),
        file("/h/b.bin", { size: 1536 }),
        file("/h/c.iso", { size: 1572864, modified: null }),
      ]),
    ).toBe("[pasta] Fotos\na.txt · 1023 B · 2026-03-05\nb.bin · 2 KB · 2026-03-05\nc.iso · 1.5 MB · ");
  });

  test("windows, apps and pages", async () => {
    shell.answer("pc_windows", [
      { id: 1, title: "Doc", app: "gedit", minimized: false },
      { id: 2, title: "Web", app: "chrome", minimized: true },
    ]);
    expect(await PcTools.list_windows.run({})).toBe("Doc (gedit)\nWeb (chrome, minimizada)");
    shell.answer("pc_windows", []);
    expect(await PcTools.list_windows.run({})).toBe("(nenhuma)");
    shell.answer("pc_apps", [{ name: "Calculadora" }, { name: "Spotify" }]);
    expect(await PcTools.list_apps.run({ filter: "CALC" })).toBe("Calculadora");
    expect(await PcTools.list_apps.run({ filter: "zzz" })).toBe("(nenhum)");
    shell.answer("pc_read_page", "  ");
    expect(await PcTools.read_page.run({ url: "https://a.b" })).toBe("(sem texto)");
    shell.answer("pc_find", [file("/h/x.log")]);
    await PcTools.find_files.run({ name: "x" });
    expect(args("pc_find")).toEqual([{ root: "~", pattern: "x" }]);
  });
});

describe("expand_items", () => {
  const downloads = "/home/u/Downloads";
  test("matches in the folder, in exactly one subfolder, or an error", async () => {
    tree({
      [downloads]: [file(`${downloads}/a.txt`), dir(`${downloads}/logs`), dir(`${downloads}/old`), dir(`${downloads}/broken`)],
      [`${downloads}/logs`]: [file(`${downloads}/logs/1.LOG`), file(`${downloads}/logs/2.log`), dir(`${downloads}/logs/x.log`)],
      [`${downloads}/old`]: [file(`${downloads}/old/n.txt`)],
    });
    expect(await expand_items({ items: [`${downloads}/*.log`, "/keep/me"] })).toEqual([
      `${downloads}/logs/1.LOG`,
      `${downloads}/logs/2.log`,
      "/keep/me",
    ]);
    expect(await expand_items({ items: `${downloads}/?.txt` })).toEqual([`${downloads}/a.txt`]);

    tree({
      [downloads]: [dir(`${downloads}/logs`), dir(`${downloads}/old`)],
      [`${downloads}/logs`]: [file(`${downloads}/logs/1.log`)],
      [`${downloads}/old`]: [file(`${downloads}/old/2.log`)],
    });
    await expect(expand_items({ items: [`${downloads}/*.log`] })).rejects.toThrow('Nenhum arquivo em Downloads combina com "*.log".');
  });

  test.each(["*.log", "/home/*/x.log"])("a folder part that is not one: %s", async (item) => {
    await expect(expand_items({ items: [item] })).rejects.toThrow(`Não sei qual pasta é "${item}".`);
  });
});

describe("file tools", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => `/h/f${i}.txt`);

  test.each([
    [20, null],
    [21, { question: "Mover 21 itens?", detail: "Para Logs", yes: "Mover" }],
  ])("move of %i items", async (n, confirm) => {
    expect(await PcTools.move.risk!({ items: many(n), dest: "/h/Logs/" })).toEqual(confirm);
  });

  test("copy asks past the limit and sends copy", async () => {
    expect((await PcTools.copy.risk!({ items: many(21), dest: "/h/B" }))?.question).toBe("Copiar 21 itens?");
    shell.answer("pc_transfer", [{ kind: "copied", path: "/h/B/a" }]);
    expect(await PcTools.copy.run({ items: ["/h/a"], dest: "/h/B", replace: "yes" })).toEqual({
      undo: [{ kind: "copied", path: "/h/B/a" }],
    });
    expect(args("pc_transfer")).toEqual([{ items: ["/h/a"], dest: "/h/B", replace: false, copy: true }]);
  });

  test("trash always asks: one name, or four names and more", async () => {
    expect(await PcTools.trash.risk!({ items: ["/h/a.txt"] })).toEqual({
      question: 'Mandar "a.txt" para a Lixeira?',
      detail: "",
      yes: "Mandar",
    });
    expect(await PcTools.trash.risk!({ items: ["/h/a", "/h/b", "/h/c", "/h/d", "/h/e"] })).toEqual({
      question: "Mandar 5 itens para a Lixeira?",
      detail: "a, b, c, d…",
      yes: "Mandar",
    });
    tree({});
    await expect(PcTools.trash.risk!({ items: ["/h/gone/*.txt"] })).rejects.toThrow("not found");
  });

  test("organize by type and by date, one by one where a name is taken", async () => {
    const folder = "/h/Downloads";
    tree({
      [folder]: [
        file(`${folder}/a.JPG`),
        file(`${folder}/b.pdf`),
        file(`${folder}/c.png`),
        file(`${folder}/d`),
        dir(`${folder}/Imagens`),
      ],
    });
    shell.on("pc_transfer", ({ items, dest }) => {
      const list = items as string[];
      if (dest === `${folder}/Imagens` && list.length > 1) throw new Error(`exists:${folder}/Imagens/c.png`);
      if (list[0] === `${folder}/c.png`) throw new Error(`exists:${folder}/Imagens/c.png`);
      return list.map((p) => ({ kind: "moved", from: p, to: `${dest}/x` }));
    });
    const result = await PcTools.organize.run({ folder, by: "type" });
    expect(args("pc_transfer").map((a) => [a.items, a.dest])).toEqual([
      [[`${folder}/a.JPG`, `${folder}/c.png`], `${folder}/Imagens`],
      [[`${folder}/a.JPG`], `${folder}/Imagens`],
      [[`${folder}/c.png`], `${folder}/Imagens`],
      [[`${folder}/b.pdf`], `${folder}/Documentos`],
      [[`${folder}/d`], `${folder}/Outros`],
    ]);
    expect(result).toMatchObject({ say: "3 arquivos em 3 pastas" });
    expect((result as { undo: unknown[] }).undo).toHaveLength(3);

    shell.calls.length = 0;
    shell.on("pc_transfer", ({ items, dest }) => (items as string[]).map((p) => ({ kind: "moved", from: p, to: dest })));
    tree({ [folder]: [file(`${folder}/a.txt`, { modified: new Date(2026, 0, 15).getTime() }), file(`${folder}/b.txt`, { modified: new Date(2025, 11, 2).getTime() })] });
    await PcTools.organize.run({ folder, by: "date" });
    expect(args("pc_transfer").map((a) => a.dest)).toEqual([`${folder}/2026-01 Janeiro`, `${folder}/2025-12 Dezembro`]);
  });

  test("organize keeps the undo records made before another failure, and those of the failed transfer", async () => {
    tree({ "/h/D": [file("/h/D/a.png"), file("/h/D/b.pdf")] });
    const made = { kind: "created", path: "/h/D/Documentos" };
    shell.on("pc_transfer", ({ dest }) => {
      if (String(dest).endsWith("Documentos")) {
        const text = "/h/D/b.pdf: Permission denied (os error 13)";
        throw new Error("\u001etovel-error:" + JSON.stringify({ code: "partial", text, data: { undo: [made] } }));
      }
      return [{ kind: "moved", from: "/h/D/a.png", to: "/h/D/Imagens/a.png" }];
    });
    const failure = await PcTools.organize.run({ folder: "/h/D" }).catch((e) => e);
    expect(failure).toBeInstanceOf(ToolError);
    expect(failure.message).toBe("/h/D/b.pdf: Permission denied (os error 13)");
    expect(failure.undo).toEqual([{ kind: "moved", from: "/h/D/a.png", to: "/h/D/Imagens/a.png" }, made]);
  });

  test("organize asks for more than 20 loose files", async () => {
    tree({ "/h/D": [...many(21).map((p) => file(p)), dir("/h/D/sub")] });
    expect(await PcTools.organize.risk!({ folder: "/h/D" })).toEqual({ question: "Organizar 21 arquivos?", detail: "Em D", yes: "Organizar" });
  });

  test("write_file sends word as a boolean and opens only when asked", async () => {
    shell.answer("pc_write_file", { path: "/h/Documentos/Lista.txt", name: "Lista.txt", folder: "Documentos", undo: [{ kind: "created", path: "/h/Documentos/Lista.txt" }] });
    shell.answer("pc_open_path", null);
    expect(await PcTools.write_file.run({ text: "pão" })).toEqual({
      say: "Criei Lista.txt em Documentos",
      undo: [{ kind: "created", path: "/h/Documentos/Lista.txt" }],
      made: "/h/Documentos/Lista.txt",
    });
    await PcTools.write_file.run({ text: "x", word: "true", open: true });
    expect(args("pc_write_file").map((a) => a.word)).toEqual([false, false]);
    expect(args("pc_open_path")).toEqual([{ path: "/h/Documentos/Lista.txt", front: true }]);
  });

  test("open_file asks for a downloaded file", async () => {
    shell.answer("pc_downloaded", true);
    expect(await PcTools.open_file.risk!({ path: "/h/Downloads/setup.sh" })).toEqual({
      question: 'Abrir "setup.sh"?',
      detail: "Veio da internet.",
      yes: "Abrir",
    });
    shell.answer("pc_downloaded", false);
    expect(await PcTools.open_file.risk!({ path: "/h/a" })).toBeNull();
  });
});

describe("apps, sites and the browser", () => {
  test.each([
    ["netflix", "https://www.netflix.com/"],
    ["o site do youtube", "https://www.youtube.com/"],
    ["YouTube Music", "https://music.youtube.com/"],
    ["Planilhas", "https://sheets.google.com/"],
    ["o zap", "https://web.whatsapp.com/"],
    ["Disney+", "https://www.disneyplus.com/"],
    ["Mercado Livre pelo navegador", "https://www.mercadolivre.com.br/"],
    ["exemplo.com.br/loja", "https://exemplo.com.br/loja"],
    ["https://a.dev/x", "https://a.dev/x"],
    ["Calculadora", null],
  ])("site for %s", (name, url) => expect(siteFor(name)).toBe(url));

  test.each([
    ["netflix", "App not found: netflix", "https://www.netflix.com/", "Abri netflix no navegador"],
    ["Foo Bar", "No app named Foo Bar", "https://www.google.com/search?q=Foo%20Bar", "Não achei o app Foo Bar; abri a pesquisa no navegador"],
  ])("open_app %s falls back to the browser", async (name, error, url, say) => {
    shell.fail("pc_open_app", error).answer("pc_open_web", null);
    expect(await PcTools.open_app.run({ name })).toEqual({ say });
    expect(args("pc_open_web")).toEqual([{ url, front: true }]);
  });

  test("open_app says the opened name; other failures pass on", async () => {
    shell.answer("pc_open_app", "Calculadora");
    expect(await PcTools.open_app.run({ name: "calc", front: false })).toEqual({ say: "Abri Calculadora" });
    expect(args("pc_open_app")).toEqual([{ name: "calc", front: false }]);
    shell.fail("pc_open_app", "Ligue antes as Ações no PC nas Configurações.");
    await expect(PcTools.open_app.run({ name: "calc" })).rejects.toThrow("Ligue antes");
  });

  test.each([
    [{ mode: "play", query: "" }, null, "https://www.youtube.com/", "Abri o YouTube"],
    [{ mode: "xyz", query: "lofi" }, null, "https://www.youtube.com/results?search_query=lofi", "Abri a pesquisa por “lofi” no YouTube"],
    [{ mode: "play", query: "gato" }, { url: "https://y/v1", title: "Gato" }, "https://y/v1", "Abri “Gato” no YouTube"],
    [{ mode: "latest", query: "x" }, { url: "https://y/v2", title: "" }, "https://y/v2", "Abri o vídeo no YouTube"],
    [{ mode: "channel", query: "Canal A" }, { url: "https://y/c", title: "t" }, "https://y/c", "Abri o canal Canal A no YouTube"],
    [{ mode: "play", query: "a b" }, "fail", "https://www.youtube.com/results?search_query=a%20b", "Não achei o vídeo direto; abri a pesquisa por “a b” no YouTube"],
  ])("youtube %o", async (a, found, url, say) => {
    if (found === "fail") shell.fail("pc_youtube", "nothing found");
    else shell.answer("pc_youtube", found);
    shell.answer("pc_open_web", null);
    expect(await PcTools.youtube.run(a)).toEqual({ say });
    expect(args("pc_open_web")).toEqual([{ url, front: true }]);
  });

  test("with PC actions off the browser opens through open_url", async () => {
    registerPcHooks({ pcActionsOn: () => false });
    shell.answer("open_url", null).answer("chat_can_search", false);
    await PcTools.youtube.run({ mode: "home" });
    await PcTools.search_web.run({ query: "clima hoje" });
    expect(shell.commands()).toEqual(["open_url", "chat_can_search", "open_url"]);
    expect(args("open_url")[1]).toEqual({ url: "https://www.google.com/search?q=clima%20hoje" });
  });

  test("search_web answers through the chat and posts the sources", async () => {
    const posted: [string, string][] = [];
    registerPcHooks({ postAnswer: (q, a) => posted.push([q, a]) });
    shell.answer("chat_can_search", true).answer("chat_send", {
      text: "Hoje faz **25 graus** em Recife. Amanhã chove.",
      via: "gemini",
      searched: true,
      sources: [{ title: "[Tempo] Agora", url: "https://t.example/1" }],
    });
    expect(await PcTools.search_web.run({ query: "clima", ask: "como está o clima em Recife?" })).toEqual({
      say: "Pesquisei e respondi",
      answered: "Hoje faz 25 graus em Recife. Amanhã chove.",
    });
    expect(args("chat_send")).toEqual([{ query: "como está o clima em Recife?", context: null }]);
    expect(posted).toEqual([
      ["como está o clima em Recife?", "Hoje faz **25 graus** em Recife. Amanhã chove.\n\n**Fontes**\n- [Tempo Agora](https://t.example/1)"],
    ]);
  });

  test("search_web opens the browser when asked to, when unsearched or when the chat fails", async () => {
    shell.answer("chat_can_search", true).answer("pc_open_web", null).answer("chat_send", { text: "não sei", searched: false });
    expect(await PcTools.search_web.run({ query: "q1" })).toEqual({ say: "Abri a pesquisa no navegador" });
    shell.fail("chat_send", "offline");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await PcTools.search_web.run({ query: "q2" });
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
    await PcTools.search_web.run({ query: "q3", browser: true });
    expect(args("chat_send")).toHaveLength(2);
    expect(args("pc_open_web").map((a) => a.url)).toEqual([1, 2, 3].map((n) => `https://www.google.com/search?q=q${n}`));
  });

  test.each([
    ["Sim.", "Sim."],
    [
      "O Brasil venceu por dois a zero. O jogo foi no Maracanã. Houve muita chuva no segundo tempo, e o público foi grande.",
      "O Brasil venceu por dois a zero. O jogo foi no Maracanã.",
    ],
    ["```js\nx()\n```\n- [Primeiro](http://a) item curto aqui. Segundo *item* aqui também, longo.", "Primeiro item curto aqui. Segundo item aqui também, longo."],
    ["a".repeat(160) + ". Fim.", "a".repeat(147) + "…"],
  ])("short form of %s", (text, short) => expect(shortAnswer(text)).toBe(short));
});

describe("typing", () => {
  test("into a calculator the sum is rewritten", async () => {
    shell.answer("pc_uia_type", null);
    await PcTools.type_text.run({ text: " 12 x 3 = ", window: "Calculadora" });
    await PcTools.type_text.run({ text: "10 ÷ 2 × 3", window: "calculator" });
    expect(args("pc_uia_type")).toEqual([
      { window: "Calculadora", text: "12*3\n" },
      { window: "calculator", text: "10/2*3\n" },
    ]);
  });

  test("a password window is refused before anything runs", async () => {
    await expect(PcTools.type_text.run({ text: "x", window: "Senha do banco" })).rejects.toThrow(
      "O Tovel não escreve em telas de senha ou pagamento.",
    );
    await expect(PcTools.app.run({ target: "OK", action: "click", window: "Login" })).rejects.toThrow(
      "O Tovel não mexe em telas de senha ou pagamento.",
    );
    expect(shell.calls).toEqual([]);
  });

  test.each([
    ["UIA types", { uia: null, post: null }, "Editor", ["pc_uia_type"]],
    ["post types", { uia: "noUia", post: null }, "Editor", ["pc_uia_type", "pc_post_text"]],
    ["keys type", { uia: "noUia", post: "noUia" }, "Editor", ["pc_uia_type", "pc_post_text", "hands", "pc_type"]],
    ["Notepad pastes", { uia: "noUia", post: "noUia" }, "Sem título - Bloco de Notas", ["pc_uia_type", "pc_post_text", "hands", "pc_type", "pc_paste_text"]],
    ["the end pastes after Ctrl+End", { uia: "noUia:end", post: "noUia" }, "Editor", ["pc_uia_type", "pc_post_text", "hands", "pc_type", "pc_keys", "pc_paste_text"]],
  ])("chain: %s", async (_name, script, window, expected) => {
    const seen: string[] = [];
    registerPcHooks({ takeHands: async () => (seen.push("hands"), true) });
    const step = (command: string, outcome: string | null | undefined) =>
      shell.on(command, () => {
        seen.push(command);
        if (outcome) throw new Error(outcome);
        return null;
      });
    step("pc_uia_type", script.uia);
    step("pc_post_text", script.post);
    for (const c of ["pc_type", "pc_keys", "pc_paste_text"]) step(c, null);
    await PcTools.type_text.run({ text: "\n\nolá", window });
    expect(seen).toEqual(expected);
    const typed = args("pc_type");
    if (expected.includes("pc_paste_text")) {
      expect(typed[0]).toEqual({ text: "", id: null, name: window, here: false });
      expect(args("pc_paste_text")[0].text).toBe(expected.includes("pc_keys") ? "\nolá" : "\n\nolá");
    } else if (typed.length) {
      expect(typed[0]).toEqual({ text: "\n\nolá", id: null, name: window, here: false });
    }
    if (expected.includes("pc_keys")) expect(args("pc_keys")).toEqual([{ combo: "ctrl+end" }]);
  });

  test("other failures stop the chain; a refused wait stops with Parado.", async () => {
    shell.fail("pc_uia_type", "Window not found: X");
    await expect(PcTools.type_text.run({ text: "a", window: "X" })).rejects.toThrow("Window not found: X");
    shell.fail("pc_uia_type", "noUia").fail("pc_post_text", "noUia");
    registerPcHooks({ takeHands: async () => false });
    await expect(PcTools.type_text.run({ text: "a" })).rejects.toThrow("Parado.");
    expect(shell.commands()).not.toContain("pc_type");
  });

  test("paste puts the text first, then Ctrl+V", async () => {
    shell.answer("pc_clipboard", null).answer("pc_ctrl", null);
    await PcTools.paste.run({ text: "abc", window: "Editor" });
    await PcTools.paste.run({});
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["pc_clipboard", { text: "abc" }],
      ["pc_ctrl", { letter: "v", id: null, name: "Editor" }],
      ["pc_ctrl", { letter: "v", id: null, name: null }],
    ]);
  });
});

describe("app", () => {
  test.each([
    ["Acrescentar", "append"], ["trocar", "replace"], ["Preencher", "replace"], ["desmarcar", "uncheck"], ["marcar", "check"],
    ["Escolher", "select"], ["abrir menu", "expand"], ["apertar", "click"], ["", "click"],
  ])("action %s is %s", async (word, action) => {
    shell.answer("pc_uia_act", "Feito");
    expect(await PcTools.app.run({ target: "A", action: word })).toEqual({ say: "Feito" });
    expect(args("pc_uia_act")[0]).toEqual({ window: null, target: "A", kind: null, action, text: null });
  });

  test("asks before pressing a dangerous control", async () => {
    expect(await PcTools.app.risk!({ target: "Enviar", action: "clicar" })).toEqual({
      question: "Apertar “Enviar”?",
      detail: "Pode enviar, apagar, comprar ou mudar algo de vez.",
      yes: "Apertar",
    });
    expect(await PcTools.app.risk!({ target: "Enviar", action: "replace" })).toBeNull();
    expect(await PcTools.app.risk!({ target: "Salvar", action: "click" })).toBeNull();
  });

  test("replace without UIA focuses, selects all and types", async () => {
    registerPcHooks({ takeHands: async () => true });
    shell.fail("pc_uia_act", "noUia").answer("pc_type", null).answer("pc_keys", null);
    await PcTools.app.run({ window: "Form", target: "Nome", action: "replace", text: "Ana" });
    expect(shell.calls.slice(1).map((c) => [c.command, c.args])).toEqual([
      ["pc_type", { text: "", id: null, name: "Form", here: false }],
      ["pc_keys", { combo: "ctrl+a" }],
      ["pc_type", { text: "Ana", id: null, name: "Form", here: false }],
    ]);
  });

  test("a click without UIA goes to the screen, or fails without it", async () => {
    shell.fail("pc_uia_act", "noUia");
    await expect(PcTools.app.run({ target: "OK", action: "click" })).rejects.toThrow(
      "Não dá para usar “OK” sem o mouse, e o controle da tela não está disponível.",
    );
    const goals: string[] = [];
    registerPcHooks({ screenStep: async (g) => (goals.push(g), "Cliquei") });
    expect(await PcTools.app.run({ target: "Lembrar", action: "marcar", window: "Config" })).toEqual({ say: "Cliquei" });
    await PcTools.app.run({ target: "OK", action: "click" });
    expect(goals).toEqual(["Na janela Config, clicar na caixa “Lembrar”.", "Na janela da frente, clicar em “OK”."]);
  });
});

describe("own commands", () => {
  test("fields are cleaned and the request passed on", async () => {
    const runs: unknown[] = [];
    registerPcHooks({ runOwnCommand: (id, fields, request) => runs.push([id, fields, request]) });
    await PcTools.tovel.run({
      comando: "mail.compose",
      campos: { pessoa: " Ana ", assunto: "", minutos: "2,5", antes: "0", cada: "x", parcelas: 3, x: null, y: { a: 1 }, z: true },
      pedido: "manda email pra Ana",
    });
    await PcTools.tovel.run({ comando: "mail.compose" });
    expect(runs).toEqual([
      ["mail.compose", { pessoa: "Ana", minutos: "2,5", parcelas: "3", z: "true" }, "manda email pra Ana"],
      ["mail.compose", {}, "mail.compose"],
    ]);
  });

  test("unknown ids, missing runners and understanding", async () => {
    await expect(PcTools.tovel.run({ comando: "mail.compose" })).rejects.toThrow("Os comandos do Tovel não estão prontos.");
    await expect(PcTools.tovel.run({ comando: "nope.x" })).rejects.toThrow('O comando "nope.x" não existe.');
    registerPcHooks({ understandOwn: async (r) => r === "toca jazz" });
    expect(await PcTools.tovel.run({ pedido: "toca jazz" })).toEqual({});
    await expect(PcTools.tovel.run({ pedido: "blá" })).rejects.toThrow("O Tovel não entendeu esse pedido.");
    await expect(PcTools.recipe.run({ nome: "bom dia" })).rejects.toThrow("A receita “bom dia” não existe mais.");
  });
});

describe("later", () => {
  const at = (h: number, m: number) => new Date(2026, 5, 10, h, m, 0, 0);
  test.each([
    [{ hora: "7:30" }, at(8, 0), (23 * 60 + 30) * 60000],
    [{ hora: "15h" }, at(8, 0), 7 * 3600000],
    [{ hora: "15H30" }, at(8, 0), (7 * 60 + 30) * 60000],
    [{ hora: "1530" }, at(8, 0), (7 * 60 + 30) * 60000],
    [{ hora: "9" }, at(8, 0), 3600000],
    [{ hora: "8:00" }, at(8, 0), 24 * 3600000],
    [{ hora: "25h" }, at(8, 0), "Hora inválida."],
    [{ hora: "10:75" }, at(8, 0), "Hora inválida."],
    [{ hora: "meio-dia" }, at(8, 0), "Hora inválida."],
    [{ minutos: 2000 }, at(8, 0), 1440 * 60000],
    [{ minutos: "10" }, at(8, 0), 600000],
    [{ minutos: 0, hora: "9" }, at(8, 0), 3600000],
    [{ minutos: -5 }, at(8, 0), "Diga em quantos minutos (minutos) ou a que horas (hora, HH:MM)."],
  ])("delay of %o", (a, now, delay) => expect(laterDelay(a, now)).toBe(delay));

  test("the step runs when its timer fires", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(at(8, 0));
    const ran: unknown[] = [];
    await expect(PcTools.later.run({ minutos: 5, passo: { ferramenta: "volume", args: {} } })).rejects.toThrow("O agendamento não está pronto.");
    registerPcHooks({ runLater: (step) => void ran.push(step) });
    await expect(PcTools.later.run({ minutos: 5, passo: { ferramenta: "move" } })).rejects.toThrow("Esse passo não pode ser feito mais tarde.");
    await expect(PcTools.later.run({ minutos: 5, passo: "open_app" })).rejects.toThrow("Esse passo não pode ser feito mais tarde.");
    expect(await PcTools.later.run({ hora: "7:30", passo: { tool: "open_app", args: { name: "Spotify" }, faz: "Abrir o Spotify" } })).toEqual({
      say: "Agendado para 07:30",
    });
    expect(pendingLater.size).toBe(1);
    await vi.advanceTimersByTimeAsync((23 * 60 + 29) * 60000);
    expect(ran).toEqual([]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(ran).toEqual([{ tool: "open_app", args: { name: "Spotify" }, faz: "Abrir o Spotify" }]);
    expect(pendingLater.size).toBe(0);
    await PcTools.later.run({ minutos: 1, passo: { ferramenta: "volume", args: [1] } });
    await vi.advanceTimersByTimeAsync(60000);
    expect(ran[1]).toEqual({ tool: "volume", args: {}, faz: "volume" });
  });
});

describe("small tools", () => {
  test("volume, screenshot, window and screen", async () => {
    shell.answer("pc_volume", 40).answer("pc_screenshot", "/h/Imagens/Screenshots/Tovel 2026-01-01 09.00.00.png");
    shell.answer("pc_window", "Documento - gedit");
    expect(await PcTools.volume.run({ set: 40, change: "5", mute: "no" })).toEqual({ say: "Volume em 40%" });
    expect(await PcTools.volume.run({ mute: true })).toEqual({ say: "Som mudo" });
    expect(args("pc_volume")).toEqual([
      { set: 40, change: null, mute: null },
      { set: null, change: null, mute: true },
    ]);
    expect(await PcTools.screenshot.run({})).toEqual({ say: "Salvo em Tovel 2026-01-01 09.00.00.png" });
    expect(await PcTools.window.run({ name: "gedit" })).toEqual({ say: "Documento - gedit" });
    expect(args("pc_window")).toEqual([{ id: null, name: "gedit", action: "focus" }]);
    expect((await PcTools.window.risk!({ name: "gedit", action: "close" }))?.question).toBe('Fechar "gedit"?');
    await expect(PcTools.screen.run({ objetivo: "x" })).rejects.toThrow("O controle da tela não está pronto.");
  });
});
