// The settings page "integrations" in Chromium with the shell double: the
// seven services in order with their key chips, the limit of four pills,
// switching one on, and a key saved trimmed with the field emptied.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function integrations(language: string, active: string[], stored: string[]): Promise<SettingsPage> {
  const keys = new Set(stored);
  open = await openSettings(browser(), {
    visible: true,
    settings: { language, activeIntegrations: active },
    answers: {
      secret_present: (a: any) => keys.has(String(a.key)),
      secret_set: (a: any) => {
        if (a.value === "") keys.delete(a.key);
        else keys.add(a.key);
        return null;
      },
      save_settings: () => null,
    },
  });
  await open.page.click('.nav-item[data-page="integrations"]');
  await open.shows(".ig-service");
  await open.page.waitForFunction(() => document.querySelectorAll(".ig-chip .chip").length === 7, null, { timeout: 5000 });
  return open;
}

const switches = (s: SettingsPage) =>
  s.page.$$eval(".ig-switch", (all) => all.map((b) => [(b as HTMLElement).dataset.id, b.getAttribute("aria-checked"), (b as HTMLButtonElement).disabled]));

describe("settings: integrations", () => {
  test("lists the services with their keys, and four pills at most", async () => {
    const s = await integrations("en", ["integration_resend", "integration_n8n", "integration_vercel", "integration_github"], ["vercel-token", "n8n-url"]);
    expect(await texts(s.page, ".ig-row-name")).toEqual(["Stripe", "GitHub", "Vercel", "n8n", "Resend", "Notion", "Cal.com"]);
    expect(await texts(s.page, ".ig-chip")).toEqual(["No key", "No key", "Key saved", "No key", "No key", "No key", "No key"]);
    expect(await switches(s)).toEqual([
      ["integration_stripe", "false", true],
      ["integration_github", "true", false],
      ["integration_vercel", "true", false],
      ["integration_n8n", "true", false],
      ["integration_resend", "true", false],
      ["integration_notion", "false", true],
      ["integration_calcom", "false", true],
    ]);
    expect(await texts(s.page, ".ig-limit")).toEqual(["Up to 4 integrations show as pills on the island: 4 of 4 in use."]);
    // A stored field shows its marker; a row missing a key shows its guide.
    expect(await s.page.getAttribute('.ig-field[data-key="vercel-token"]', "placeholder")).toBe("••••••••  (stored)");
    expect(await s.page.getAttribute('.ig-field[data-key="n8n-url"]', "placeholder")).toBe("••••••••  (stored)");
    expect(await s.page.locator('.ig-service[data-id="integration_n8n"] .ig-guide').count()).toBe(1);
    expect(await s.page.locator('.ig-service[data-id="integration_vercel"] .ig-guide').count()).toBe(0);
    expect(s.errors).toEqual([]);
  });

  test("switches one on and saves a trimmed key, in Portuguese", async () => {
    const s = await integrations("pt-BR", ["integration_vercel"], []);
    await s.page.click('.ig-switch[data-id="integration_stripe"]');
    expect((s.calls("save_settings").at(-1)?.args as any)?.settings?.activeIntegrations).toEqual(["integration_vercel", "integration_stripe"]);
    await s.shows(".ig-service");
    const field = '.ig-field[data-key="stripe-api-key"]';
    await s.page.waitForSelector(field);
    expect(await s.page.getAttribute(field, "placeholder")).toBe("sk_live_…");
    await s.page.fill(field, "  sk_live_123  ");
    await s.page.click('.ig-service[data-id="integration_stripe"] .ig-save');
    await s.page.waitForFunction((f) => document.querySelector(f)?.getAttribute("placeholder")?.includes("(stored)"), field, { timeout: 5000 });
    expect(s.calls("secret_set").map((c) => c.args)).toEqual([{ key: "stripe-api-key", value: "sk_live_123" }]);
    expect(await s.page.inputValue(field)).toBe("");
    expect(await texts(s.page, '.ig-service[data-id="integration_stripe"] .ig-chip')).toEqual(["Chave salva"]);
    expect(await texts(s.page, ".ig-limit")).toEqual(["Até 4 integrações aparecem como pílulas na ilha: 2 de 4 em uso."]);
  });
});
