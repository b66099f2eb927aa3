// The PC view on the built island page with the shell double and the paused
// clock: a typed request planned, approved, asked about, run and undone,
// with the card's buttons and hints and the corner ring in each phase.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const PLACES = { profile: "/home/u", folders: [], roots: ["/home/u"], provider: "claude", model: "m", screen: "no", cloud: true, coords: "pixels" };

// A plan of seven steps: the first asks before a risky move, the last fails.
function plan(n: number) {
  const steps = Array.from({ length: n }, (_, i) => ({ faz: `Criar a pasta ${i + 1}`, ferramenta: "make_folder", args: { path: `/home/u/P${i + 1}` } }));
  return JSON.stringify({ plano: { resumo: "Pastas criadas", passos: steps } });
}

async function ready(answers: Record<string, unknown> = {}): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), {
    settings: { language: "pt-BR", pcActions: true, pcApprove: "complex" },
    answers: { pc_places: PLACES, pc_history_load: [], pc_history_save: null, pc_watch_escape: null, pc_mark_front: null, ...answers },
  }));
  await p.run(7000);
  return p;
}

const card = (p: IslandPage) =>
  p.page.evaluate(() => {
    const v = document.querySelector<HTMLElement>('.view[data-view="pc"]')!;
    const text = (sel: string) => {
      const e = v.querySelector<HTMLElement>(sel);
      return e && !e.hidden ? e.textContent : null;
    };
    const ring = document.querySelector<HTMLElement>(".pc-progress")!;
    return {
      phase: v.dataset.phase,
      title: text(".pc-title"),
      sub: text(".pc-sub"),
      field: !v.querySelector<HTMLElement>(".pc-ask")!.hidden,
      steps: [...v.querySelectorAll(".pc-step")].map((s) => s.textContent),
      buttons: [...v.querySelectorAll<HTMLButtonElement>(".pc-btn")].map((b) => b.textContent),
      hint: text(".pc-hint"),
      ring: ring.hidden
        ? null
        : { label: ring.querySelector(".pc-progress-label")!.textContent, mark: ring.dataset.mark, tip: ring.title, offset: Number(ring.querySelector(".arc")!.getAttribute("stroke-dashoffset")) },
    };
  });

// Each step waits on the shell double's answer, which comes in real time, not
// on the paused clock: the clock moves on until the card reaches the phase.
async function until(p: IslandPage, phase: string) {
  await expect.poll(async () => (await p.run(50), (await card(p)).phase), { timeout: 20_000 }).toBe(phase);
}

const click = async (p: IslandPage, label: string) => {
  await p.page.locator('.view[data-view="pc"] .pc-btn', { hasText: label }).first().click();
  await p.run(50);
};

describe("island PC view", () => {
  it("asks, plans seven steps, waits for Fazer, runs, fails on a step and undoes", async () => {
    let made = 0;
    const p = await ready();
    p.shell.answer("pc_ask", plan(7));
    p.shell.on("pc_make_folder", ({ path }) => {
      if (++made === 7) throw new Error(`${path}: Permission denied (os error 13)`);
      return [{ kind: "created", path }];
    });
    p.shell.on("pc_resolve", ({ paths }) => paths);
    await p.c((c) => c.pcTask());
    await p.run(400);
    expect(await p.c((c) => [c.isOpen, c.store.view])).toEqual([true, "pc"]);
    expect(await card(p)).toMatchObject({ phase: "ask", title: "O que eu faço?", field: true, buttons: [], ring: null });
    expect(await p.page.locator(".pc-field").getAttribute("placeholder")).toBe("Diga o que fazer no PC…");

    await p.page.fill(".pc-field", "cria sete pastas");
    await p.page.press(".pc-field", "Enter");
    await p.run(6000);
    const planned = await card(p);
    expect(planned).toMatchObject({
      phase: "plan",
      title: "Posso fazer assim?",
      sub: "Pastas criadas",
      buttons: ["Fazer", "Cancelar"],
      hint: "Nada é feito antes de você tocar em Fazer.",
      ring: { label: "0/7", mark: "", tip: "Criar a pasta 1" },
    });
    expect(planned.steps[0]).toBe("1Criar a pasta 1");
    expect(p.calls("pc_make_folder")).toEqual([]);

    await click(p, "Fazer");
    await until(p, "done");
    const done = await card(p);
    expect(done).toMatchObject({ phase: "done", title: "Parei", buttons: ["Desfazer", "OK"], ring: { label: "7/7" } });
    expect(done.sub).toBe("Parei no passo 7: /home/u/P7: Permission denied (os error 13)");
    expect(done.steps[6]).toBe("✕Criar a pasta 7 — /home/u/P7: Permission denied (os error 13)");
    expect(p.calls("pc_watch_escape").map((c) => c.args.on)).toEqual([true, false]);
    const saved = p.calls("pc_history_save").at(-1)!.args.list as { undo: unknown[] }[];
    expect(saved[0].undo).toHaveLength(6);

    p.shell.answer("pc_history_load", saved);
    p.shell.answer("pc_undo", []);
    await click(p, "Desfazer");
    await p.run(100);
    expect(await card(p)).toMatchObject({ title: "Desfeito", sub: "Desfeito: tudo voltou como estava.", buttons: ["OK"] });
    expect((p.calls("pc_undo")[0].args.records as unknown[]).length).toBe(6);
    await click(p, "OK");
    expect(await p.c((c) => c.store.pc)).toBeNull();
    expect(p.errors).toEqual([]);
  });

  it("a confirmation shows its buttons, the ring asks, and Esc Esc from the watch stops", async () => {
    const p = await ready({ pc_transfer: [] });
    p.shell.on("pc_resolve", ({ paths }) => paths);
    p.shell.on("pc_list", () => Array.from({ length: 25 }, (_, i) => ({ name: `f${i}`, path: `/home/u/D/f${i}`, dir: false, size: 1, modified: 0 })));
    p.shell.answer(
      "pc_ask",
      JSON.stringify({ plano: { resumo: "Movidos", passos: [{ faz: "Mover tudo", ferramenta: "move", args: { items: ["/home/u/D/*"], dest: "/home/u/E" } }, { faz: "De novo", ferramenta: "move", args: { items: ["/home/u/D/*"], dest: "/home/u/F" } }] } }),
    );
    await p.c((c) => void c.pc.runner.ask("move tudo de D para E"));
    await p.run(6000);
    const asking = await card(p);
    expect(asking).toMatchObject({ phase: "confirm", title: "Mover 25 itens?", sub: "Para E", buttons: ["Mover", "Pular", "Parar"], hint: "Esc duas vezes para parar" });
    expect(asking.ring).toMatchObject({ label: "0/2", mark: "asking", tip: "Mover 25 itens?" });
    await click(p, "Pular");
    await p.run(100);
    const second = await card(p);
    expect(second).toMatchObject({ phase: "confirm", title: "Mover 25 itens?", sub: "Para F" });
    expect(second.ring!.offset).toBeCloseTo((2 * Math.PI * 5.5) / 2, 1);
    await p.emit("pc-stop", null);
    await p.run(100);
    expect(await card(p)).toMatchObject({ phase: "done", title: "Parei", sub: "Parei. 0 de 2 passos feitos.", buttons: ["OK"] });
    expect(p.calls("pc_transfer")).toEqual([]);
    expect(p.errors).toEqual([]);
  });

  it("thinking shows Cancelar and the ring's dots; an error offers the settings when PC actions are off", async () => {
    const p = await ready();
    let answer: (v: unknown) => void = () => {};
    p.shell.on("pc_ask", () => new Promise((r) => (answer = r)));
    await p.c((c) => void c.pc.runner.ask("organiza meus downloads"));
    await p.run(6000);
    expect(await card(p)).toMatchObject({ phase: "thinking", title: "Pensando…", sub: "organiza meus downloads", buttons: ["Cancelar"], ring: { label: "…", mark: "thinking" } });
    answer(JSON.stringify({ resposta: "Para isso é preciso ligar as Ações no PC em Configurações." }));
    await p.run(100);
    expect(await card(p)).toMatchObject({ phase: "answer", title: "Tovel", buttons: ["OK"] });
    await p.c((c) => {
      c.store.settings.pcActions = false;
      c.store.pc = { ...c.store.pc, phase: "error" };
      c.store.notify();
    });
    await p.run(50);
    expect(await card(p)).toMatchObject({ title: "Não deu certo", buttons: ["OK", "Abrir Configurações"] });
    expect(p.errors).toEqual([]);
  });
});
