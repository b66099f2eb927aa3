// The settings page "calendar" in Chromium with the shell double: copying the
// script, connecting with the web app's address (its failures in the user's
// words, in both languages), the connected account and disconnecting.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const URL = "https://script.google.com/macros/s/AKfy-deploy/exec";

async function calendar(language: string, account: string, answers: Record<string, unknown> = {}): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, settings: { language, calendarAccount: account }, answers });
  await open.page.click('.nav-item[data-page="calendar"]');
  await open.shows(".calendar-copy");
  return open;
}

const settled = (s: SettingsPage, selector: string) =>
  s.page.waitForFunction((sel) => !document.querySelector(sel)?.hasAttribute("disabled"), selector, { timeout: 5000 });

describe("settings: calendar", () => {
  test("copies the script, connects with the pasted address and then shows the account", async () => {
    const s = await calendar("en", "", {
      calendar_copy_script: null,
      calendar_connect: async () => {
        // The native side saves the account and announces it, as calendar_connect does.
        await s.emit("settings-changed", { ...s.stored(), calendarAccount: "ana@x.test" });
        return "ana@x.test";
      },
    });
    expect((await texts(s.page, ".calendar-steps li")).length).toBe(5);
    await s.page.click(".calendar-copy");
    await settled(s, ".calendar-copy");
    expect(s.calls("calendar_copy_script")).toHaveLength(1);
    expect(await texts(s.page, ".calendar-notices .notice")).toEqual(["The script is on the clipboard. Paste it into the Apps Script editor."]);

    await s.page.fill(".calendar-url", `  ${URL} `);
    await s.page.click(".calendar-connect");
    await s.shows(".calendar-disconnect");
    expect(s.calls("calendar_connect").map((c) => c.args)).toEqual([{ url: `  ${URL} ` }]);
    expect(await texts(s.page, ".calendar-account .setting-name")).toEqual(["ana@x.test"]);
    expect(await texts(s.page, ".calendar-notices .notice")).toEqual(["Connected as ana@x.test."]);
    expect(s.errors).toEqual([]);
  });

  const codes: [string, string, string][] = [
    ["badUrl", "This is not a web-app address: it starts with https://script.google.com/macros/ and ends in /exec.", "Este não é um endereço de app da Web: ele começa com https://script.google.com/macros/ e termina em /exec."],
    ["access", "Google asked for a sign-in: in the deployment, “Who has access” must be “Anyone”.", "O Google pediu login: na implantação, “Quem pode acessar” precisa ser “Qualquer pessoa”."],
    ["badKey", "The deployed script has another key. Copy the script again, paste it over the old code and deploy a new version.", "O script implantado tem outra chave. Copie o script de novo, cole sobre o código antigo e implante uma nova versão."],
    ["offline", "Could not reach Google. Check your internet connection.", "Não foi possível falar com o Google. Verifique sua conexão com a internet."],
    ["api: badAction", "The script answered: badAction", "O script respondeu: badAction"],
  ];
  for (const [code, en, pt] of codes) {
    test(`a failed connect (${code}) is said in English and Portuguese, and nothing is connected`, async () => {
      for (const [language, said] of [["en", en], ["pt-BR", pt]] as const) {
        const s = await calendar(language, "");
        s.shell.fail("calendar_connect", code);
        await s.page.fill(".calendar-url", URL);
        await s.page.click(".calendar-connect");
        await settled(s, ".calendar-connect");
        expect(await texts(s.page, ".calendar-notices .notice.err")).toEqual([said]);
        expect(await s.page.locator(".calendar-disconnect").count()).toBe(0);
        await s.close();
        open = null;
      }
    });
  }

  test("a copy that fails says why", async () => {
    const s = await calendar("pt-BR", "");
    s.shell.fail("calendar_copy_script", "clipboard busy");
    await s.page.click(".calendar-copy");
    await settled(s, ".calendar-copy");
    expect(await texts(s.page, ".calendar-notices .notice.err")).toEqual(["Não foi possível copiar o script: clipboard busy"]);
  });

  test("connected: shows the account and the update steps, and disconnects", async () => {
    const s = await calendar("pt-BR", "ana@x.test", { calendar_disconnect: null });
    expect(await texts(s.page, ".calendar-account .setting-name")).toEqual(["ana@x.test"]);
    expect(await texts(s.page, ".calendar-steps li")).toContainEqual("Implantar → Gerenciar implantações → editar → Versão: Nova versão → Implantar.");
    await s.page.click(".calendar-disconnect");
    await s.shows(".calendar-connect:not(:disabled)");
    await s.page.waitForFunction(() => !document.querySelector(".calendar-disconnect"), null, { timeout: 5000 });
    expect(s.calls("calendar_disconnect")).toHaveLength(1);
    expect((await texts(s.page, ".calendar-notices .notice")).join(" ")).toContain("apague também o projeto do script");
    expect(await texts(s.page, ".group-card")).toContainEqual(expect.stringContaining("O Google Agenda ainda não está conectado."));
  });
});
