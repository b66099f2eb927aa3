// Teaching in the island's PC view on the built page with the shell double:
// a taught sentence planned and shown for a save, the recipe saved through
// save_settings, and its phrase then running the taught steps at once.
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
const PLAN = JSON.stringify({ plano: { resumo: "Pasta criada", passos: [{ faz: "Criar a pasta Obras", ferramenta: "make_folder", args: { path: "/home/u/Obras" } }] } });

const card = (p: IslandPage) =>
  p.page.evaluate(() => {
    const v = document.querySelector<HTMLElement>('.view[data-view="pc"]')!;
    const text = (sel: string) => v.querySelector<HTMLElement>(sel)?.textContent ?? null;
    return {
      phase: v.dataset.phase,
      title: text(".pc-title"),
      sub: text(".pc-sub"),
      buttons: [...v.querySelectorAll<HTMLButtonElement>(".pc-btn")].map((b) => b.textContent),
      hint: text(".pc-hint"),
    };
  });

describe("island PC view: teaching", () => {
  it("a taught sentence is shown for a save, saved, and its phrase then runs the steps", async () => {
    const p = (open = await openIsland(browser(), {
      settings: { language: "pt-BR", pcActions: true, pcApprove: "complex", recipes: [], facts: [] },
      answers: { pc_places: PLACES, pc_history_load: [], pc_history_save: null, pc_watch_escape: null, pc_mark_front: null, pc_ask: PLAN },
    }));
    await p.run(7000);
    let made = 0;
    p.shell.on("pc_make_folder", ({ path }) => {
      made++;
      return [{ kind: "created", path }];
    });
    p.shell.on("pc_resolve", ({ paths }) => paths);
    await p.c((c) => c.pcTask());
    await p.run(400);
    await p.page.fill(".pc-field", "aprende: quando eu disser “modo obra”, cria a pasta Obras");
    await p.page.press(".pc-field", "Enter");
    await p.run(3000);
    expect(await card(p)).toEqual({
      phase: "plan",
      title: "Aprendi assim?",
      sub: "Quando você disser “modo obra”:",
      buttons: ["Testar e salvar", "Salvar sem testar", "Corrigir"],
      hint: "Nada é guardado antes de você escolher.",
    });
    expect(made).toBe(0);

    await p.page.locator('.view[data-view="pc"] .pc-btn', { hasText: "Salvar sem testar" }).click();
    await p.run(200);
    expect(await card(p)).toMatchObject({ phase: "answer", title: "Aprendi!", sub: "Quando você disser “modo obra”, eu faço isso." });
    const saved = p.calls("save_settings").at(-1)!.args.settings as { recipes: { name: string; phrases: string[]; said: string }[] };
    expect(saved.recipes).toEqual([expect.objectContaining({ name: "Modo obra", phrases: ["modo obra"], said: "cria a pasta Obras" })]);
    expect(made).toBe(0);

    await p.page.locator('.view[data-view="pc"] .pc-btn', { hasText: "OK" }).click();
    await p.c((c) => c.pcTask());
    await p.run(400);
    const asks = p.calls("pc_ask").length;
    await p.page.fill(".pc-field", "ativa o modo obra");
    await p.page.press(".pc-field", "Enter");
    await p.run(3000);
    expect(await card(p)).toMatchObject({ phase: "done", title: "Pronto!", sub: "Receita “Modo obra”" });
    expect(made).toBe(1);
    expect(p.calls("pc_ask")).toHaveLength(asks);
    expect(p.errors).toEqual([]);
  });
});
