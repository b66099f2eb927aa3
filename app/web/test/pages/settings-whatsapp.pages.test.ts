// The settings page "whatsapp" in Chromium with the shell double: the
// connection from wa_state and "wa-state" (the code to scan, the sync, ready,
// offline), a new code, a retry, logging out on a second click within four
// seconds, and the switch, in both languages.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const code = (n = 21) => Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => ((r * 7 + c * 3) % 5 < 2 ? "1" : "0")).join(""));

async function whatsapp(language: string, on: boolean, state: unknown): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, settings: { language, whatsapp: on }, answers: { wa_state: state, wa_action: null } });
  await open.page.click('.nav-item[data-page="whatsapp"]');
  await open.shows(".wa-settings-card");
  await open.run(50);
  return open;
}

const title = (s: SettingsPage) => texts(s.page, ".wa-settings-title");
const buttons = (s: SettingsPage) => texts(s.page, ".wa-settings-buttons button");

describe("settings: WhatsApp", () => {
  test("follows the connection and offers what each state allows", async () => {
    const s = await whatsapp("en", true, { state: "qr", qr: code() });
    expect(await title(s)).toEqual(["Connect WhatsApp Not connected"]);
    expect(await s.page.locator(".wa-settings-qr .wa-qr").count()).toBe(1);
    expect(await buttons(s)).toEqual(["New code"]);
    await s.page.click(".wa-reload");
    await s.run(20);
    expect(s.calls("wa_action").map((c) => c.args)).toEqual([{ what: "reloadQr" }]);

    // An expired code keeps the last one drawn, dimmed.
    await s.emit("wa-state", { state: "qrExpired" });
    await s.run(20);
    expect(await s.page.locator(".wa-settings-qr.expired .wa-qr").count()).toBe(1);

    await s.emit("wa-state", { state: "syncing", progress: 30 });
    await s.run(20);
    expect(await title(s)).toEqual(["Loading your chats… Connecting…"]);
    expect(await s.page.$eval(".wa-settings-progress > span", (e) => (e as HTMLElement).style.width)).toBe("30%");
    expect(await s.page.locator(".wa-settings-qr").count()).toBe(0);

    await s.emit("wa-state", { state: "offline" });
    await s.run(20);
    expect(await buttons(s)).toEqual(["Try again", "Log out"]);
    await s.page.click(".wa-retry");
    await s.run(20);
    expect(s.calls("wa_action").at(-1)?.args).toEqual({ what: "retry" });

    await s.emit("wa-state", { state: "ready" });
    await s.run(20);
    expect(await title(s)).toEqual(["WhatsApp is connected Connected"]);
    expect(await buttons(s)).toEqual(["Log out"]);
    expect(s.errors).toEqual([]);
  });

  test("logs out only on a second click within four seconds", async () => {
    const s = await whatsapp("pt-BR", true, { state: "ready" });
    await s.page.click(".wa-logout");
    await s.run(20);
    expect(await buttons(s)).toEqual(["Clique de novo para sair"]);
    await s.run(4100);
    expect(await buttons(s)).toEqual(["Sair"]);
    expect(s.calls("wa_action")).toEqual([]);
    await s.page.click(".wa-logout");
    await s.run(3000);
    await s.page.click(".wa-logout");
    await s.run(20);
    expect(s.calls("wa_action").map((c) => c.args)).toEqual([{ what: "logout" }]);
    expect(await buttons(s)).toEqual(["Sair"]);
  });

  test("switched off it says so; the switch turns it on and the page follows", async () => {
    const s = await whatsapp("pt-BR", false, { state: "off" });
    expect(await title(s)).toEqual(["O WhatsApp está desligado Desligado"]);
    expect(await buttons(s)).toEqual([]);
    await s.page.click(".head-widget .switch");
    await s.run(50);
    expect(s.stored().whatsapp).toBe(true);
    await s.shows(".wa-logout");
    expect(await title(s)).toEqual(["Conectando ao WhatsApp… Conectando…"]);
    await s.emit("wa-state", { state: "qr", qr: code(25) });
    await s.run(20);
    expect(await title(s)).toEqual(["Conecte o WhatsApp Não conectado"]);
    expect(await texts(s.page, ".wa-settings-text")).toEqual(["No celular, abra o WhatsApp → Dispositivos conectados → Conectar dispositivo e leia este código."]);
    expect(s.errors).toEqual([]);
  });
});
