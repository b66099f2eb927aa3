// The PC pages' planner, tools and screen loop in Chromium on the built island
// page, the shell double playing the native side and a scripted model.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const PLACES = {
  profile: "/home/ana",
  folders: [
    ["documents", "/home/ana/Documentos"],
    ["downloads", "/home/ana/Downloads"],
  ],
  roots: ["/home/ana"],
  provider: "claude",
  model: "claude-x",
  screen: "yes",
  cloud: true,
  coords: "pixels",
};

async function island(): Promise<IslandPage> {
  open = await openIsland(browser(), { path: "island-test.html", settings: { language: "pt-BR", pcActions: true, pcScreenCloud: true } });
  open.shell.answer("pc_places", PLACES).answer("pc_windows", []).answer("pc_find", []);
  return open;
}

function model(p: IslandPage, ...answers: string[]): void {
  p.shell.on("pc_ask", () => {
    const next = answers.shift();
    if (next === undefined) throw new Error("the model was asked once too often");
    return next;
  });
}

// Runs a page function on the PC modules, moving the paused clock until it settles.
async function inPage<R>(p: IslandPage, body: string, arg: unknown = null): Promise<R> {
  await p.page.evaluate(
    ([source, a]) => {
      const w = window as any;
      w.__pcResult = undefined;
      new Function("pc", "arg", `return (async () => { ${source} })();`)(w.pcPages, a).then(
        (v: unknown) => (w.__pcResult = { ok: true, v }),
        (e: unknown) => (w.__pcResult = { ok: false, v: String((e as Error)?.message ?? e) }),
      );
    },
    [body, arg] as [string, unknown],
  );
  for (let i = 0; i < 200; i++) {
    const result = await p.page.evaluate(() => (window as any).__pcResult);
    if (result) {
      if (!result.ok) throw new Error(result.v);
      return result.v as R;
    }
    await p.run(250);
  }
  throw new Error("the page's run never ended");
}

describe("PC pages on the island page", () => {
  it("plans a move of the .log files after one look, checks it and runs it through pc_transfer", async () => {
    const p = await island();
    const downloads = "/home/ana/Downloads";
    p.shell.on("pc_list", ({ path }) =>
      path === downloads
        ? [
            { name: "a.log", path: `${downloads}/a.log`, dir: false, size: 2048, modified: 0 },
            { name: "b.LOG", path: `${downloads}/b.LOG`, dir: false, size: 10, modified: 0 },
            { name: "c.txt", path: `${downloads}/c.txt`, dir: false, size: 10, modified: 0 },
          ]
        : [],
    );
    p.shell.on("pc_transfer", ({ items, dest }) => (items as string[]).map((from) => ({ kind: "moved", from, to: `${dest}/${from.split("/").pop()}` })));
    model(
      p,
      JSON.stringify({ olhar: { ferramenta: "list_folder", args: { path: downloads } } }),
      "```json\n" +
        JSON.stringify({
          plano: {
            resumo: "Mover os .log para Documentos/logs",
            passos: [
              { faz: "Ver a pasta", ferramenta: "list_folder", args: { path: downloads } },
              { faz: "Mover os .log", ferramenta: "move", args: { items: [`${downloads}/*.log`], dest: "/home/ana/Documentos/logs" } },
            ],
          },
        }) +
        "\n```",
    );
    const done = await inPage<{ looked: string[]; plan: any; risk: unknown; result: any }>(
      p,
      `const looked = [];
       const plan = await pc.plan_task(arg, { looking: (t) => looked.push(t) });
       const step = plan.steps[0];
       const tool = pc.PcTools[step.tool];
       const risk = await tool.risk(step.args);
       const result = await tool.run(step.args);
       return { looked, plan, risk, result };`,
      "move os .log de Downloads para Documentos/logs",
    );
    expect(done.looked).toEqual(["Olhando Downloads…"]);
    expect(done.plan).toEqual({
      kind: "plan",
      summary: "Mover os .log para Documentos/logs",
      steps: [{ faz: "Mover os .log", tool: "move", args: { items: [`${downloads}/*.log`], dest: "/home/ana/Documentos/logs" } }],
    });
    expect(done.risk).toBeNull();
    expect(p.calls("pc_ask")).toHaveLength(2);
    const second = p.calls("pc_ask")[1].args.messages as { role: string; text: string }[];
    expect(second.at(-1)!.text).toBe("Resultado de list_folder:\na.log · 2 KB · 1970-01-01\nb.LOG · 10 B · 1970-01-01\nc.txt · 10 B · 1970-01-01");
    expect(p.calls("pc_transfer").map((c) => c.args)).toEqual([
      { items: [`${downloads}/a.log`, `${downloads}/b.LOG`], dest: "/home/ana/Documentos/logs", replace: false, copy: false },
    ]);
    expect(done.result.undo).toHaveLength(2);
  });

  it("does a screen goal in three actions and pronto", async () => {
    const p = await island();
    p.shell.answer("pc_shot", { png: "UE5H", w: 1366, h: 768, x: 0, y: 0, scale: 1 });
    for (const c of ["pc_input_mark", "pc_click", "pc_type", "pc_keys"]) p.shell.answer(c, null);
    p.shell.answer("pc_user_input", false);
    model(
      p,
      JSON.stringify({ acao: "clicar", x: 683, y: 30, alvo: "Pesquisar" }),
      JSON.stringify({ acao: "digitar", texto: "gatos" }),
      JSON.stringify({ acao: "tecla", teclas: "enter" }),
      JSON.stringify({ acao: "pronto", resumo: "Pesquisei gatos" }),
    );
    const summary = await inPage<string>(
      p,
      `return pc.run_screen_goal(arg, { stopped: () => false, clear: () => true, confirm: () => "stop" });`,
      "pesquisar gatos no site aberto",
    );
    expect(summary).toBe("Pesquisei gatos");
    expect(p.shell.commands().filter((c) => ["pc_click", "pc_type", "pc_keys"].includes(c))).toEqual(["pc_click", "pc_type", "pc_keys"]);
    const asks = p.calls("pc_ask").map((c) => c.args.messages as { image?: string }[]);
    expect(asks.map((m) => m.filter((x) => x.image).length)).toEqual([1, 1, 1, 1]);
    const shots = await p.timed("pc_shot");
    // The clock moves in steps of 250 ms here, so a pause of 700 ms shows as 700 to 950.
    const gaps = shots.slice(1).map((s, i) => s.at - shots[i].at);
    expect(gaps.every((g) => g >= 700 && g < 950)).toBe(true);
  });

  it("answers prose at once, and gives up on a model that keeps answering prose", async () => {
    const p = await island();
    model(p, "Oi! Eu sou o Tovel.");
    expect(await inPage(p, "return pc.plan_task(arg);", "oi")).toEqual({ kind: "answer", text: "Oi! Eu sou o Tovel." });
    model(p, JSON.stringify({ olhar: { ferramenta: "list_windows" } }), ...Array.from({ length: 10 }, () => "Vou fazer isso agora."));
    expect(await inPage(p, "return pc.plan_task(arg);", "fecha tudo")).toEqual({
      kind: "answer",
      text: "Não consegui montar um plano. Tente dizer de outro jeito.",
    });
    const last = p.calls("pc_ask").at(-1)!.args.messages as { text: string }[];
    expect(last.at(-1)!.text).toBe("Responda só com UM objeto JSON, num dos três formatos.");
    expect(p.errors).toEqual([]);
  });
});
