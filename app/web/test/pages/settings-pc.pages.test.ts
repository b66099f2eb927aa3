// The settings page "pc" in Chromium with the shell double: the approval
// choice, the planning AI's label, the screen switch for online AIs, the
// folder checks of this system and the tasks of the last 30 days with undo.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const PLACES = { profile: "/home/u", folders: [], roots: ["/home/u"], provider: "claude", model: "m1", screen: "try", cloud: true, coords: "pixels" };
const task = (id: string, undo: unknown[], undone = false) => ({
  id,
  at: Date.now() - 3_600_000,
  request: `pedido ${id}`,
  summary: "Pronto!",
  steps: [{ faz: "a", status: "done", note: "" }, { faz: "b", status: "skipped", note: "" }],
  undo,
  undone,
});

async function pc(settings: Record<string, unknown>, history: unknown[] = []): Promise<SettingsPage> {
  open = await openSettings(browser(), {
    visible: true,
    settings: { language: "pt-BR", ...settings },
    answers: { pc_places: PLACES, pc_history_load: history, pc_history_save: null, pc_undo: ["b: gone"] },
  });
  await open.page.click('.nav-item[data-page="pc"]');
  await open.shows(".group");
  return open;
}

describe("settings: PC actions", () => {
  test("folders: a full path is added once, others refused with their message, and Tirar removes one", async () => {
    const s = await pc({ pcActions: true, pcFolders: ["/mnt/Fotos"], pcCaps: { "claude:m1": "screen" } });
    expect(await texts(s.page, ".setting-name")).toEqual(expect.arrayContaining(["Pedir aprovação", "IA que planeja", "Capturas da tela para IAs online", "/home/u", "/mnt/Fotos"]));
    expect(await texts(s.page, ".setting-about")).toContain("Ferramentas + tela");
    // The field takes the row up to its button.
    const field = (await s.page.locator(".pc-folder-field").boundingBox())!;
    const button = (await s.page.locator(".pc-folder-add button").boundingBox())!;
    expect(button.x - (field.x + field.width)).toBeLessThan(24);
    const add = async (text: string) => {
      await s.page.fill(".pc-folder-field", text);
      await s.page.locator("button", { hasText: "Adicionar" }).click();
      await s.run(50);
      return texts(s.page, ".pc-folder-message .notice");
    };
    expect(await add("Projetos")).toEqual(["Escreva o caminho completo da pasta, como /home/voce/Projetos."]);
    expect(await add("/")).toEqual(["Essa pasta é do Windows: o Tovel não mexe nela."]);
    expect(await add("/usr/share")).toEqual(["Essa pasta é do Windows: o Tovel não mexe nela."]);
    expect(await add("/home/u/Projetos/")).toEqual([]);
    expect(await add("/HOME/U/projetos")).toEqual([]);
    expect(s.saves().map((r) => r.pcFolders)).toEqual([["/mnt/Fotos", "/home/u/Projetos"]]);
    await s.page.locator(".pc-folders .setting", { hasText: "/mnt/Fotos" }).locator("button", { hasText: "Tirar" }).click();
    await s.run(50);
    expect(s.saves().at(-1)!.pcFolders).toEqual(["/home/u/Projetos"]);
    expect(s.errors).toEqual([]);
  });

  test("the tasks of the last 30 days with their undo; off shows only the notice and the tasks", async () => {
    const s = await pc({ pcActions: false }, [task("t1", [{ kind: "created", path: "/home/u/P" }]), task("t2", [], false), task("t3", [{ kind: "created", path: "/x" }], true)]);
    expect(await texts(s.page, ".setting-name")).not.toContain("IA que planeja");
    expect(await texts(s.page, ".pc-task .setting-name")).toEqual(["pedido t1", "pedido t2", "pedido t3"]);
    const lines = await texts(s.page, ".pc-task .setting-about");
    expect(lines[0]).toMatch(/^\d\d\/\d\d \d\d:\d\d · 1 de 2 passos$/);
    expect(lines[2]).toMatch(/ · desfeita$/);
    expect(await s.page.locator(".pc-task button", { hasText: "Desfazer" }).count()).toBe(1);
    await s.page.locator(".pc-task button", { hasText: "Desfazer" }).click();
    await s.run(100);
    expect(await texts(s.page, ".pc-undone")).toEqual(["Desfeito, menos: b: gone"]);
    expect(s.calls("pc_undo")[0].args.records).toEqual([{ kind: "created", path: "/home/u/P" }]);
    expect((s.calls("pc_history_save").at(-1)!.args.list as { undone: boolean }[])[0].undone).toBe(true);
    expect(s.errors).toEqual([]);
  });
});
