// The settings page "teach" in Chromium with the shell double: the recipe
// rows and their editor (name, phrase chips and their refusals, moves, redo
// by the island, the test on the island), the facts, and the empty texts.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const EMIT = "plugin:event|emit_to";
const step = (faz: string, tool = "tovel") => ({ faz, tool, args: {} });
const RECIPES = [
  { id: "r1", name: "Manda oi", phrases: ["manda oi pro {pessoa}"], steps: [step("WhatsApp pro {pessoa}")], said: "", on: true, at: 1 },
  { not: "a recipe" },
  { id: "r2", name: "Modo obra", phrases: ["modo obra", "hora da obra"], steps: [step("Abrir o Revit", "open_app"), step("Ligar o pomodoro"), step("Tocar música")], said: "", on: false, at: 2 },
];

async function teach(settings: Record<string, unknown>): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, settings: { language: "pt-BR", ...settings } });
  await open.page.click('.nav-item[data-page="teach"]');
  await open.shows(".group");
  return open;
}

const edit = async (s: SettingsPage, id: string) => {
  await s.page.locator(`.teach-recipe[data-id="${id}"] button`, { hasText: "Editar" }).click();
  await s.run(50);
};
const emitted = (s: SettingsPage) => s.calls(EMIT).map((c) => c.args);

describe("settings: teach", () => {
  test("nothing taught shows the empty texts and the closing note", async () => {
    const s = await teach({ recipes: [], facts: [] });
    const notes = await texts(s.page, ".footnote");
    expect(notes).toContain("Nenhuma receita ainda. Ensine a primeira pela voz ou pelo chat.");
    expect(notes).toContain("Nada ainda. Diga “aprende que…” ou “guarda que…”, ou escreva aqui.");
    expect(notes.at(-1)).toMatch(/^Tudo isso fica só neste PC\./);
    expect(s.errors).toEqual([]);
  });

  test("recipe rows: phrases, the PC note, the steps; the switch and delete keep damaged entries", async () => {
    const s = await teach({ recipes: RECIPES, pcActions: false });
    expect(await texts(s.page, ".teach-recipe .setting-name")).toEqual(["Manda oi", "Modo obra"]);
    expect(await texts(s.page, ".teach-recipe .setting-about")).toEqual([
      "“manda oi pro [pessoa]” · 1 passo: WhatsApp pro [pessoa]",
      "“modo obra”, “hora da obra” · precisa das Ações no PC · 3 passos: Abrir o Revit · Ligar o pomodoro · Tocar música",
    ]);
    await s.page.locator('.teach-recipe[data-id="r2"] .switch').click();
    await s.run(50);
    expect(s.saves().at(-1)!.recipes[2].on).toBe(true);
    await s.page.locator('.teach-recipe[data-id="r1"] .teach-delete').click();
    await s.run(50);
    expect(s.saves().at(-1)!.recipes.map((r: { id?: string }) => r.id)).toEqual([undefined, "r2"]);
    expect(await texts(s.page, ".teach-recipe .setting-name")).toEqual(["Modo obra"]);
    expect(s.errors).toEqual([]);
  });

  test("the editor: name, chips with the last locked, phrase refusals, moves and the last step locked", async () => {
    const s = await teach({ recipes: RECIPES });
    await edit(s, "r1");
    expect(await s.page.locator(".teach-chip .teach-delete").isDisabled()).toBe(true);
    expect(await s.page.locator(".teach-step .teach-delete").isDisabled()).toBe(true);
    const add = async (text: string) => {
      await s.page.fill(".teach-phrase-field", text);
      await s.page.locator(".teach-phrase-add").click();
      await s.run(50);
      return texts(s.page, ".teach-editor .teach-message .notice");
    };
    expect(await add("pausa a música")).toEqual(["“pausa a música” já é um comando do Tovel, e os comandos dele vêm primeiro. Escolha outra frase."]);
    expect(await add("Manda oi pro fulano!")).toEqual(["Essa frase já está aqui."]);
    expect(await add("“hora da obra”")).toEqual(["Essa frase já dispara a receita “Modo obra”."]);
    expect(s.saves()).toEqual([]);
    expect(await add("“fala com alguém”.")).toEqual([]);
    expect(s.saves().at(-1)!.recipes[0].phrases).toEqual(["manda oi pro {pessoa}", "fala com {pessoa}"]);
    expect(await texts(s.page, ".teach-chip")).toEqual(["“manda oi pro [pessoa]”×", "“fala com [pessoa]”×"]);
    expect(await s.page.locator(".teach-chip .teach-delete").first().isDisabled()).toBe(false);

    await s.page.fill(".teach-name", "Dizer oi");
    await s.page.press(".teach-name", "Enter");
    await s.run(50);
    expect(s.saves().at(-1)!.recipes[0].name).toBe("Dizer oi");

    await s.page.locator('.teach-recipe[data-id="r1"] button', { hasText: "Fechar" }).click();
    await edit(s, "r2");
    expect(await s.page.locator(".teach-step .teach-move").first().isDisabled()).toBe(true);
    await s.page.locator(".teach-step").nth(1).locator(".teach-move", { hasText: "↓" }).click();
    await s.run(50);
    expect(s.saves().at(-1)!.recipes[2].steps.map((x: { faz: string }) => x.faz)).toEqual(["Abrir o Revit", "Tocar música", "Ligar o pomodoro"]);
    await s.page.locator(".teach-step").nth(1).locator(".teach-move", { hasText: "↑" }).click();
    await s.run(50);
    expect(await texts(s.page, ".teach-step-text")).toEqual(["Tocar música", "Abrir o Revit", "Ligar o pomodoro"]);
    expect(s.errors).toEqual([]);
  });

  test("Refazer asks the island and reads “Refazendo com a IA…” until it is done; Testar sends the id and closes", async () => {
    const s = await teach({ recipes: RECIPES });
    await edit(s, "r2");
    const redo = async (index: number, words: string) => {
      const item = s.page.locator(".teach-step").nth(index);
      await item.locator(".teach-redo-open").click();
      await item.locator(".teach-redo input").fill(words);
      await item.locator(".teach-redo-send").click();
      await s.run(50);
    };
    await redo(1, "liga o pomodoro de 50 minutos");
    expect(emitted(s).at(-1)).toEqual({ target: "island", event: "teach-redo", payload: { id: "r2", index: 1, words: "liga o pomodoro de 50 minutos" } });
    expect(await texts(s.page, ".teach-step-text")).toEqual(["Abrir o Revit", "Refazendo com a IA…", "Tocar música"]);
    await s.emit("teach-redo-done", { id: "r2", index: 1, error: "Não consegui transformar isso num passo." });
    await s.run(50);
    expect(await texts(s.page, ".teach-step-text")).toEqual(["Abrir o Revit", "Ligar o pomodoro", "Tocar música"]);
    expect(await texts(s.page, ".teach-step .notice")).toEqual(["Não consegui transformar isso num passo."]);

    await redo(1, "liga o pomodoro longo");
    expect(await texts(s.page, ".teach-step .notice")).toEqual([]);
    await s.emit("teach-redo-done", { id: "r2", index: 1, error: null });
    await s.run(50);
    expect(await texts(s.page, ".teach-step-text")).toEqual(["Abrir o Revit", "Ligar o pomodoro", "Tocar música"]);
    expect(await texts(s.page, ".teach-step .notice")).toEqual([]);

    await s.page.locator(".teach-test").click();
    // The way out plays in real time before the window is asked to go back.
    await s.page
      .waitForFunction(() => (window as any).__calls.some((c: { command: string }) => c.command === "settings_back"), undefined, { polling: 50, timeout: 5000 })
      .catch(() => s.run(100));
    await s.run(50);
    expect(emitted(s).at(-1)).toEqual({ target: "island", event: "teach-test", payload: "r2" });
    expect(s.calls("settings_back")).toHaveLength(1);
    expect(s.errors).toEqual([]);
  });

  test("facts: the alias sentence, adding with its checks, and deleting", async () => {
    const facts = [{ id: "a", text: "O projeto é D:\\Obras\\Casa", at: 2 }, { id: "b", text: "Eu trabalho de casa", at: 1 }, { broken: 1 }];
    const s = await teach({ recipes: [], facts });
    expect(await texts(s.page, ".teach-fact .setting-name")).toEqual(["O projeto é D:\\Obras\\Casa", "Eu trabalho de casa"]);
    expect(await texts(s.page, ".teach-fact .setting-about")).toEqual(["Quando você disser “projeto”, ele entende “D:\\Obras\\Casa”."]);
    await s.page.fill(".teach-fact-field", "Revit");
    await s.page.locator(".teach-fact-add").click();
    await s.run(50);
    expect(await texts(s.page, ".teach-message .notice")).toEqual(["Escreva pelo menos duas palavras."]);
    await s.page.fill(".teach-fact-field", "o projeto fica em D:\\Obras\\Novo!");
    await s.page.press(".teach-fact-field", "Enter");
    await s.run(50);
    expect(s.saves().at(-1)!.facts.map((f: { text?: string }) => f.text)).toEqual(["O projeto fica em D:\\Obras\\Novo", "Eu trabalho de casa", undefined]);
    await s.page.locator(".teach-fact", { hasText: "Eu trabalho" }).locator(".teach-delete").click();
    await s.run(50);
    expect(s.saves().at(-1)!.facts).toEqual([expect.objectContaining({ text: "O projeto fica em D:\\Obras\\Novo" }), { broken: 1 }]);
    expect(s.errors).toEqual([]);
  });
});
