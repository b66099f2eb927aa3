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
