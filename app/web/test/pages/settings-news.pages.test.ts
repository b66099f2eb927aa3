// The settings page "news": the morning headlines switch saved at once, the
// hidden sites each shown again by its button, the empty list's note, in
// English and Portuguese, and the overview's row.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function news(language: string, settings: Record<string, unknown>): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, settings: { language, ...settings } });
  await open.page.click('.nav-item[data-page="news"]');
  await open.shows(".news-morning-switch");
  return open;
}

describe("settings: news", () => {
  test("saves the morning switch and shows hidden sites again", async () => {
    const s = await news("en", { newsMorning: false, newsHidden: ["folha.uol.com.br", "rádio x"] });
    await s.page.click(".news-morning-switch");
    await expect.poll(() => s.stored().newsMorning).toBe(true);
    expect(await texts(s.page, ".news-unhide")).toEqual(["Show again", "Show again"]);
    await s.page.locator(".news-unhide").first().click();
    await expect.poll(() => s.stored().newsHidden).toEqual(["rádio x"]);
    await expect.poll(() => s.page.locator(".news-unhide").count()).toBe(1);
    await s.page.click(".news-unhide");
    await expect.poll(() => s.stored().newsHidden).toEqual([]);
    await s.shows(".notice");
    expect(await texts(s.page, ".notice")).toContain("No sites hidden. A story's “Don't show news from…” hides its site here.");
    expect(s.errors).toEqual([]);
  });

  test("speaks Portuguese", async () => {
    const s = await news("pt-BR", { newsMorning: true, newsHidden: [] });
    expect(await texts(s.page, ".footnote")).toContain(
      "O Tovel lê o Google Notícias e o Google Trends só com a aba aberta, no máximo a cada 15 minutos, e a página de cada notícia para pegar a foto e o começo do texto.",
    );
    expect(await texts(s.page, ".notice")).toContain("Nenhum site oculto. O “Não mostrar notícias de…” de uma notícia oculta o site aqui.");
  });
});
