// The settings page "mail" in Chromium with the shell double: the connected
// accounts and their Disconnect, the Gmail form's call to mail_connect, and
// its answers in the user's words in both languages.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function mail(language: string, mailAccounts: unknown, connect: (args: any) => unknown, outlook: (args: any) => unknown = () => null): Promise<SettingsPage> {
  open = await openSettings(browser(), {
    visible: true,
    settings: { language, mailAccounts },
    answers: { mail_connect: connect, mail_connect_outlook: outlook },
  });
  await open.page.click('.nav-item[data-page="mail"]');
  await open.shows(".mail-connect");
  return open;
}

async function connectWith(s: SettingsPage, address: string, password: string): Promise<string> {
  await s.page.fill(".mail-address", address);
  await s.page.fill(".mail-password", password);
  await s.page.click(".mail-connect");
  await s.page.waitForFunction(() => !document.querySelector(".mail-connect")?.hasAttribute("disabled"), null, { timeout: 5000 });
  return (await texts(s.page, ".mail-notices")).join(" ");
}

const none = { gmail: "", outlook: "", outlookClient: "", extra: [] };

describe("settings: mail", () => {
  test("lists the connected accounts, main slots first", async () => {
    const s = await mail("en", { gmail: "ana@gmail.com", outlook: "o@live.com", outlookClient: "", extra: [{ id: "outlook-2", address: "p@live.com" }, { id: "gmail-3", address: "c@gmail.com" }] }, () => null);
    expect(await s.page.$$eval(".mail-account", (els) => els.map((e) => (e as HTMLElement).dataset.account))).toEqual(["gmail", "outlook", "outlook-2", "gmail-3"]);
    expect((await texts(s.page, ".mail-account")).join("|")).toContain("c@gmail.com");
    expect(s.errors).toEqual([]);
  });

  test("Disconnect removes the account by its id; a refused one says why and stays", async () => {
    const accounts = { gmail: "ana@gmail.com", outlook: "", outlookClient: "", extra: [{ id: "outlook-2", address: "p@live.com" }] };
    const s = await mail("en", accounts, () => null);
    // As the native side does: the settings without the account, then the answer.
    s.shell.on("mail_disconnect", async () => {
      await s.emit("settings-changed", { ...s.stored(), mailAccounts: { ...accounts, extra: [] } });
      return null;
    });
    await s.page.click('.mail-account[data-account="outlook-2"] .mail-disconnect');
    await s.page.waitForFunction(() => !document.querySelector('.mail-account[data-account="outlook-2"]'), null, { timeout: 5000 });
    expect(s.calls("mail_disconnect").map((c) => c.args)).toEqual([{ account: "outlook-2" }]);
    expect(await s.page.$$eval(".mail-account", (els) => els.map((e) => (e as HTMLElement).dataset.account))).toEqual(["gmail"]);

    s.shell.fail("mail_disconnect", "api: the keyring is locked");
    await s.page.click('.mail-account[data-account="gmail"] .mail-disconnect');
    await s.page.waitForFunction(() => document.querySelector(".mail-account-notices")?.textContent !== "", null, { timeout: 5000 });
    expect(await texts(s.page, ".mail-account-notices")).toEqual(["Could not disconnect ana@gmail.com: the keyring is locked"]);
    expect(await s.page.isDisabled('.mail-account[data-account="gmail"] .mail-disconnect')).toBe(false);
    expect(s.errors).toEqual([]);
  });

  test("Disconnect's failure in Portuguese", async () => {
    const s = await mail("pt-BR", { ...none, gmail: "ana@gmail.com" }, () => null);
    s.shell.fail("mail_disconnect", "api: unsupported");
    await s.page.click(".mail-disconnect");
    await s.page.waitForFunction(() => document.querySelector(".mail-account-notices")?.textContent !== "", null, { timeout: 5000 });
    expect(await texts(s.page, ".mail-account-notices")).toEqual(["Não foi possível desconectar ana@gmail.com: unsupported"]);
    expect(await texts(s.page, ".mail-disconnect")).toEqual(["Desconectar"]);
  });

  test("connects with what was typed and confirms the reply's address", async () => {
    const s = await mail("en", none, () => ({ id: "gmail", provider: "gmail", address: "ana@gmail.com" }));
    expect(await texts(s.page, ".group-card")).toContainEqual(expect.stringContaining("No mail account is connected yet."));
    const said = await connectWith(s, "  ana@gmail.com ", "abcd efgh ijkl mnop");
    // An address field gives its value without the spaces around it.
    expect(s.calls("mail_connect").map((c) => c.args)).toEqual([{ provider: "gmail", address: "ana@gmail.com", password: "abcd efgh ijkl mnop" }]);
    expect(said).toBe("Connected as ana@gmail.com.");
    expect(await s.page.inputValue(".mail-password")).toBe("");
  });

  const codes: [string, string, string][] = [
    ["badPassword", "Gmail did not accept this address and app password.", "O Gmail não aceitou este endereço e senha de app."],
    ["tooManyAccounts", "Four Gmail accounts are already connected. Remove one first.", "Já há quatro contas do Gmail conectadas. Remova uma primeiro."],
    ["offline", "Could not reach Gmail. Check your internet connection.", "Não foi possível falar com o Gmail. Verifique sua conexão com a internet."],
    ["api: certificate verify failed", "Could not connect: certificate verify failed", "Não foi possível conectar: certificate verify failed"],
  ];
  for (const [code, en, pt] of codes) {
    test(`shows ${code} in both languages`, async () => {
      for (const [language, want] of [["en", en], ["pt-BR", pt]]) {
        const s = await mail(language, none, () => {
          throw new Error(code);
        });
        expect(await connectWith(s, "ana@gmail.com", "x")).toBe(want);
        await s.close();
        open = null;
      }
    });
  }

  const client = "0a1b2c3d-4e5f-6789-ABCD-ef0123456789";
  async function connectOutlook(s: SettingsPage, id: string): Promise<string> {
    await s.page.fill(".mail-outlook-client", id);
    await s.page.click(".mail-connect-outlook");
    await s.page.waitForFunction(() => !document.querySelector(".mail-connect-outlook")?.hasAttribute("disabled"), null, { timeout: 5000 });
    return (await texts(s.page, ".mail-outlook-notices")).join(" ");
  }

  test("Outlook: the stored client id, a trimmed call and the reply's address", async () => {
    const s = await mail("en", { ...none, outlookClient: client }, () => null, () => ({ id: "outlook", provider: "outlook", address: "ana@contoso.com" }));
    expect(await s.page.inputValue(".mail-outlook-client")).toBe(client);
    expect(await connectOutlook(s, `  ${client} `)).toBe("Connected as ana@contoso.com.");
    expect(s.calls("mail_connect_outlook").map((c) => c.args)).toEqual([{ clientId: client }]);
    expect(s.errors).toEqual([]);
  });

  test("Outlook: a client id in braces is refused without a call", async () => {
    const s = await mail("pt-BR", none, () => null);
    expect(await connectOutlook(s, `{${client}}`)).toBe("Este não é um ID de aplicativo (cliente) válido.");
    expect(s.calls("mail_connect_outlook")).toEqual([]);
  });

  const outlookCodes: [string, string, string][] = [
    ["cancelled", "The Outlook sign-in was cancelled.", "O login do Outlook foi cancelado."],
    ["timeout", "The Outlook sign-in took too long. Try again.", "O login do Outlook demorou demais. Tente de novo."],
    ["adminConsent", "Your organisation's administrator must approve this app first.", "O administrador da sua organização precisa aprovar este app primeiro."],
    ["api: no code", "Could not connect: no code", "Não foi possível conectar: no code"],
  ];
  for (const [code, en, pt] of outlookCodes) {
    test(`Outlook: shows ${code} in both languages`, async () => {
      for (const [language, want] of [["en", en], ["pt-BR", pt]]) {
        const s = await mail(language, none, () => null, () => {
          throw new Error(code);
        });
        expect(await connectOutlook(s, client)).toBe(want);
        await s.close();
        open = null;
      }
    });
  }
});
