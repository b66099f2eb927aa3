// The settings page "finance" in Chromium with the shell double: the banks
// connected through Pluggy, the form's call to finance_connect with what was
// typed, its errors in the user's words in both languages, and disconnecting.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function finance(language: string, financeBanks: string, answers: Record<string, (args: any) => unknown> = {}): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, settings: { language, financeBanks }, answers });
  await open.page.click('.nav-item[data-page="finance"]');
  await open.shows(".fin-connect");
  return open;
}

async function connectWith(s: SettingsPage, id: string, secret: string, items: string): Promise<string> {
  await s.page.fill(".fin-client-id", id);
  await s.page.fill(".fin-client-secret", secret);
  await s.page.fill(".fin-items", items);
  await s.page.click(".fin-connect");
  await s.page.waitForFunction(() => !document.querySelector(".fin-connect")?.hasAttribute("disabled"), null, { timeout: 5000 });
  return (await texts(s.page, ".fin-notices")).join(" ");
}

const ITEM = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

describe("settings: finance", () => {
  test("connects with what was typed and names the connected banks", async () => {
    const s = await finance("en", "", { finance_connect: () => "Nubank, Inter" });
    expect(await texts(s.page, ".group-card")).toContainEqual(expect.stringContaining("No bank is connected yet."));
    const items = `"${ITEM}"\n${ITEM.toUpperCase()}`;
    expect(await connectWith(s, " client ", "secret", items)).toBe("Connected: Nubank, Inter.");
    // Native code trims and reads the items; the page passes them as typed.
    expect(s.calls("finance_connect").map((c) => c.args)).toEqual([{ clientId: " client ", clientSecret: "secret", items }]);
    expect(await s.page.inputValue(".fin-client-secret")).toBe("");
    expect(s.errors).toEqual([]);
  });

  test("shows the connected banks and disconnects them", async () => {
    const s = await finance("en", "Nubank, Inter", { finance_disconnect: () => null });
    expect(await texts(s.page, ".fin-connected .setting-name")).toEqual(["Nubank, Inter"]);
    expect(await texts(s.page, ".fin-connect")).toEqual(["Connect again"]);
    await s.page.click(".fin-disconnect");
    await s.page.waitForFunction(() => !document.querySelector(".fin-disconnect")?.hasAttribute("disabled"), null, { timeout: 5000 }).catch(() => {});
    expect(s.calls("finance_disconnect")).toHaveLength(1);
    // The disconnect's own settings-changed clears the banks.
    await s.emit("settings-changed", { language: "en", financeBanks: "" });
    await s.shows(".fin-connect");
    expect(await texts(s.page, ".fin-connected")).toEqual([]);
  });

  const codes: [string, string, string][] = [
    ["auth", "Pluggy refused this client ID or client secret.", "O Pluggy recusou este client ID ou client secret."],
    ["badItems", `No valid item ID. An item ID looks like ${ITEM}.`, `Nenhum item ID válido. Um item ID tem a forma ${ITEM}.`],
    [`item: ${ITEM}`, `Pluggy did not find the item ${ITEM}.`, `O Pluggy não encontrou o item ${ITEM}.`],
    ["offline", "No internet connection. Try again once you are online.", "Sem conexão com a internet. Tente de novo quando estiver on-line."],
    ["api: HTTP 402 pay", "Pluggy answered: HTTP 402 pay", "O Pluggy respondeu: HTTP 402 pay"],
  ];
  test("shows each failure in both languages", async () => {
    for (const [code, en, pt] of codes)
      for (const [language, want] of [["en", en], ["pt-BR", pt]]) {
        const s = await finance(language, "", {
          finance_connect: () => {
            throw new Error(code);
          },
        });
        expect(await connectWith(s, "id", "secret", ITEM)).toBe(want);
        await s.close();
        open = null;
      }
  });
});

describe("settings: finance sheet", () => {
  const SHEET = {
    url: "https://docs.google.com/spreadsheets/d/abc/edit",
    sheets: { Contas: [{ id: "c1", nome: "Nubank" }], Cartoes: [], Lancamentos: [{ id: "l1", data: "2026-12-20", tipo: "gasto", descricao: "Mercado", valor: 10 }, { id: "l2", data: "2026-12-21", tipo: "gasto", descricao: "Pão", valor: 5 }] },
    pending: [],
    syncedAt: 1,
  };
  async function sheet(language: string, calendarAccount: string, answers: Record<string, (args: any) => unknown> = {}) {
    open = await openSettings(browser(), { visible: true, settings: { language, calendarAccount, financeBanks: "" }, answers });
    await open.page.click('.nav-item[data-page="finance"]');
    return open;
  }

  test("reads the sheet on demand and offers to open it", async () => {
    const s = await sheet("en", "ana@gmail.com", { manual_fin_sync: () => SHEET, open_url: () => null });
    await s.shows(".fin-sheet-read");
    expect(s.calls("manual_fin_sync")).toEqual([]);
    await s.page.click(".fin-sheet-read");
    await s.shows(".fin-sheet-open");
    expect(await texts(s.page, ".fin-sheet-notices .notice")).toEqual(["In step with your sheet: 2 entries, 1 account, 0 cards."]);
    await s.page.click(".fin-sheet-open");
    await expect.poll(() => s.calls("open_url").map((c) => c.args.url)).toEqual([SHEET.url]);
  });

  test("says why the sheet could not be read, and leads to Calendar without an account", async () => {
    const s = await sheet("pt-BR", "ana@gmail.com", { manual_fin_sync: () => { throw new Error("oldScript"); } });
    await s.shows(".fin-sheet-read");
    await s.page.click(".fin-sheet-read");
    await expect.poll(() => texts(s.page, ".fin-sheet-notices .notice")).toEqual(["O script que você implantou é mais antigo que a planilha de finanças. Copie-o de novo em Configurações → Agenda e implante uma nova versão."]);
    await open?.close();
    const none = await sheet("en", "");
    await none.shows(".fin-sheet-calendar");
    expect(none.calls("manual_fin_sync")).toEqual([]);
  });
});
