// The island's mail panel on the built page with the shell double: the inbox
// rows, a row opening its message (from, subject, text, pictures, attachments,
// the web link), the folder tabs calling mail_folder, the account tabs, the
// refresh through mail_inbox, the empty and failed states, in English and
// Portuguese.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const NOW = Date.UTC(2026, 11, 21, 15, 0);
const item = (uid: number, fromName: string, subject: string, unread: boolean, date = NOW - uid * 60_000) => ({
  account: "gmail",
  uid,
  fromName,
  fromAddress: `${fromName.toLowerCase() || "x"}@x.test`,
  subject,
  date,
  unread,
  toName: "Bo",
});
const snapshot = (folder: string, items: unknown[], total: number) => ({ account: "gmail", folder, status: "ok", items, total, fresh: [] });
// A 1 × 1 PNG.
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const OPENED = {
  account: "gmail",
  uid: 5,
  fromName: "Ana Silva",
  fromAddress: "ana@x.test",
  to: ["bo@x.test"],
  cc: [],
  subject: "Fotos da viagem",
  date: NOW - 5 * 60_000,
  text: "Oi Bo,\nseguem as fotos.",
  html: `<p>Oi</p><img src="${PIXEL}"><img src="https://tracker.example/p.gif"><script>window.ran = 1</script>`,
  attachments: ["roteiro.pdf"],
  messageId: "<a@x.test>",
  references: "",
  webUrl: "https://mail.google.com/mail/?authuser=ana@x.test#all/1f",
};

async function ready(language = "en", mailAccounts: unknown = { gmail: "ana@x.test", outlook: "", extra: [] }, inboxes?: unknown[]): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), {
    time: NOW,
    settings: { language, mailAccounts },
  }));
  await p.run(7000);
  for (const inbox of inboxes ?? [snapshot("inbox", [item(5, "Ana Silva", "Fotos da viagem", true), item(9, "", "Sem remetente", false)], 1)])
    await p.emit("mail-inbox", inbox);
  await p.c((c) => c.setView("inbox"));
  await p.run(600);
  return p;
}

const texts = (p: IslandPage, selector: string) => p.page.locator(`.view[data-view="inbox"] ${selector}`).allTextContents();

describe("island mail", () => {
  it("a row opens its message read, with its pictures, attachments and web link", async () => {
    const p = await ready();
    expect(await texts(p, ".inbox-folder")).toEqual(["Inbox1", "Sent", "Drafts", "Spam"]);
    expect(await texts(p, ".inbox-row .inbox-subject")).toEqual(["Fotos da viagem", "Sem remetente"]);
    expect(await texts(p, ".inbox-row.unread .inbox-from")).toEqual(["Ana Silva"]);
    expect(await texts(p, ".inbox-row .inbox-from")).toEqual(["Ana Silva", "x@x.test"]);

    let answer: (v: unknown) => void = () => {};
    p.shell.on("mail_open", () => new Promise((ok) => (answer = ok)));
    await p.page.locator(".inbox-row").first().click();
    await p.run(50);
    expect(p.calls("mail_open").map((c) => c.args)).toEqual([{ account: "gmail", folder: "inbox", uid: 5 }]);
    expect(await texts(p, ".inbox-status")).toEqual(["Opening…"]);
    answer(OPENED);
    await p.run(50);
    expect(await texts(p, ".mail-open-subject")).toEqual(["Fotos da viagem"]);
    expect(await texts(p, ".mail-open-name")).toEqual(["Ana Silva"]);
    expect(await texts(p, ".mail-open-text")).toEqual(["Oi Bo,\nseguem as fotos."]);
    expect(await texts(p, ".mail-open-file")).toEqual(["roteiro.pdf"]);
    const pictures = await p.page.locator(".mail-open-picture").evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).src));
    expect(pictures).toEqual([PIXEL]);
    expect(await p.page.evaluate(() => (window as unknown as { ran?: number }).ran)).toBeUndefined();

    p.shell.answer("open_url", null);
    await p.page.locator(".mail-btn", { hasText: "Open in Gmail" }).click();
    await p.run(50);
    expect(p.calls("open_url").map((c) => c.args)).toEqual([{ url: OPENED.webUrl }]);

    await p.page.locator(".mail-btn", { hasText: "Back" }).click();
    await p.run(50);
    // Back on the list, the row read and the inbox's count one lower.
    expect(await texts(p, ".inbox-row.unread")).toEqual([]);
    expect(await texts(p, ".inbox-folder")).toEqual(["Inbox", "Sent", "Drafts", "Spam"]);

    p.shell.fail("mail_open", "reconnect");
    await p.page.locator(".inbox-row").nth(1).click();
    await p.run(50);
    expect(await texts(p, ".mail-open-error")).toEqual(["Reconnect this account in Settings → Email."]);
    expect(p.errors).toEqual([]);
  });

  it("the folder tabs list sent, drafts and spam and keep the last list when a listing fails", async () => {
    const p = await ready();
    p.shell.answer("mail_folder", snapshot("spam", [item(300, "Promo", "Ganhe já", true)], 7));
    await p.page.locator(".inbox-folder", { hasText: "Spam" }).click();
    await p.run(50);
    expect(p.calls("mail_folder").map((c) => c.args)).toEqual([{ account: "gmail", folder: "spam" }]);
    expect(await texts(p, ".inbox-folder.active")).toEqual(["Spam7"]);
    expect(await texts(p, ".inbox-row .inbox-subject")).toEqual(["Ganhe já"]);

    p.shell.answer("mail_open", { ...OPENED, uid: 300, subject: "Ganhe já" });
    await p.page.locator(".inbox-row").first().click();
    await p.run(50);
    expect(p.calls("mail_open").at(-1)?.args).toEqual({ account: "gmail", folder: "spam", uid: 300 });
    await p.page.keyboard.press("Escape");
    await p.run(50);

    // A failed listing keeps the list it had and says why.
    p.shell.fail("mail_folder", "offline");
    await p.page.locator(".inbox-folder", { hasText: "Inbox" }).click();
    await p.page.locator(".inbox-folder", { hasText: "Spam" }).click();
    await p.run(50);
    expect(await texts(p, ".inbox-row .inbox-subject")).toEqual(["Ganhe já"]);
    expect(await texts(p, ".inbox-status")).toEqual(["Couldn't reach the mail server. Showing the last list."]);
    p.shell.fail("mail_folder", "reconnect");
    await p.page.locator(".inbox-folder", { hasText: "Sent" }).click();
    await p.run(50);
    expect(await texts(p, ".inbox-status")).toEqual(["Reconnect this account in Settings → Email."]);
  });

  it("an account tab per connected account with its unread count; an Outlook message opens in Outlook", async () => {
    const accounts = { gmail: "ana@x.test", outlook: "o@live.test", extra: [{ id: "outlook-2", address: "p@live.test" }, { id: "gmail-3", address: "c@x.test" }] };
    const outlook = (uid: number, subject: string) => ({ ...item(uid, "Caio", subject, true), account: "outlook-2" });
    const p = await ready("en", accounts, [
      snapshot("inbox", [item(5, "Ana Silva", "Fotos da viagem", true)], 1),
      { account: "outlook-2", folder: "inbox", status: "ok", items: [outlook(1, "Relatório"), outlook(2, "Agenda")], total: 3, fresh: [] },
    ]);
    const tabs = p.page.locator('.view[data-view="inbox"] .inbox-account');
    expect(await tabs.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.account))).toEqual(["gmail", "gmail-3", "outlook", "outlook-2"]);
    expect(await tabs.allTextContents()).toEqual(["ana@x.test1", "c@x.test", "o@live.test", "p@live.test3"]);

    await p.page.locator(".inbox-account", { hasText: "p@live.test" }).click();
    await p.run(50);
    expect(await texts(p, ".inbox-account.active")).toEqual(["p@live.test3"]);
    expect(await texts(p, ".inbox-row .inbox-subject")).toEqual(["Relatório", "Agenda"]);
    p.shell.answer("mail_open", { ...OPENED, account: "outlook-2", uid: 2, webUrl: "https://outlook.office.com/owa/?ItemID=2" });
    await p.page.locator(".inbox-row").nth(1).click();
    await p.run(50);
    expect(p.calls("mail_open").map((c) => c.args)).toEqual([{ account: "outlook-2", folder: "inbox", uid: 2 }]);
    expect(await texts(p, ".mail-open-top .mail-btn")).toEqual(["Back", "Open in Outlook", "Reply", "Forward"]);
    // The opened message was unread: the tab's count is one lower.
    expect(await texts(p, ".inbox-account.active")).toEqual(["p@live.test2"]);

    // An account connected but not checked yet.
    await p.page.keyboard.press("Escape");
    await p.page.locator(".inbox-account", { hasText: "o@live.test" }).click();
    await p.run(50);
    expect(await texts(p, ".inbox-status")).toEqual(["Loading…"]);
    expect(p.errors).toEqual([]);
  });

  it("Refresh asks for every inbox and waits for the shown one's next list, at most 30 s", async () => {
    const p = await ready();
    const refresh = p.page.locator('.view[data-view="inbox"] .inbox-refresh');
    expect(await refresh.textContent()).toBe("Refresh");
    // The answer is the cached lists, taken as at load.
    p.shell.answer("mail_inbox", [snapshot("inbox", [item(5, "Ana Silva", "Fotos da viagem", true), item(9, "", "Sem remetente", false)], 1)]);
    await refresh.click();
    await p.run(50);
    expect(p.calls("mail_inbox").at(-1)?.args).toEqual({ refresh: true });
    expect(await refresh.textContent()).toBe("Checking for mail…");
    expect(await refresh.isDisabled()).toBe(true);
    await p.run(5000);
    expect(await refresh.textContent()).toBe("Checking for mail…");
    // The checked inbox arrives.
    await p.emit("mail-inbox", snapshot("inbox", [item(2, "Bia", "Novo", true), item(5, "Ana Silva", "Fotos da viagem", true)], 2));
    await p.run(50);
    expect(await refresh.textContent()).toBe("Refresh");
    expect(await texts(p, ".inbox-row .inbox-subject")).toEqual(["Novo", "Fotos da viagem"]);

    // Nothing arrives: the button comes back after 30 s.
    await refresh.click();
    await p.run(29_000);
    expect(await refresh.isDisabled()).toBe(true);
    await p.run(1100);
    expect(await refresh.isDisabled()).toBe(false);

    // The native side could not be asked.
    p.shell.fail("mail_inbox", "api: gone");
    await refresh.click();
    await p.run(50);
    expect(await texts(p, ".mail-open-error")).toEqual(["Couldn't ask for new mail. Try again."]);
    expect(await refresh.textContent()).toBe("Refresh");

    // In a folder it lists the folder again.
    p.shell.answer("mail_folder", snapshot("sent", [item(40, "Ana", "Enviado", false)], 0));
    await p.page.locator(".inbox-folder", { hasText: "Sent" }).click();
    await p.run(50);
    expect(await texts(p, ".mail-open-error")).toEqual([]);
    p.shell.answer("mail_folder", snapshot("sent", [item(41, "Ana", "Outro", false), item(40, "Ana", "Enviado", false)], 0));
    await refresh.click();
    await p.run(50);
    expect(p.calls("mail_folder").map((c) => c.args)).toEqual([
      { account: "gmail", folder: "sent" },
      { account: "gmail", folder: "sent" },
    ]);
    expect(await texts(p, ".inbox-row .inbox-subject")).toEqual(["Outro", "Enviado"]);
    expect(await refresh.isDisabled()).toBe(false);
  });

  it("says what is missing: a list not there yet, no connection, a sign-in to renew, no mail", async () => {
    const cases: [string, unknown, string, string][] = [
      ["not checked yet", { ...snapshot("inbox", [], 0), status: "none" }, "Loading…", "Carregando…"],
      ["offline without a list", { ...snapshot("inbox", [], 0), status: "offline" }, "Couldn't reach the mail server. Check your internet connection.", "Não foi possível falar com o servidor de email. Verifique sua conexão com a internet."],
      ["offline with the last list", { ...snapshot("inbox", [item(5, "Ana", "Oi", true)], 1), status: "offline" }, "Couldn't reach the mail server. Showing the last list.", "Não foi possível falar com o servidor de email. Mostrando a última lista."],
      ["reconnect", { ...snapshot("inbox", [], 0), status: "reconnect" }, "Reconnect this account in Settings → Email.", "Reconecte esta conta em Configurações → Email."],
      ["empty", snapshot("inbox", [], 0), "No messages.", "Nenhuma mensagem."],
    ];
    for (const language of ["en", "pt-BR"]) {
      const p = await ready(language);
      for (const [name, inbox, en, pt] of cases) {
        await p.emit("mail-inbox", inbox);
        await p.run(50);
        expect(await texts(p, ".inbox-status"), `${name} in ${language}`).toEqual([language === "en" ? en : pt]);
      }
      await p.close();
      open = null;
    }
  });

  it("leads to the settings where no account is connected or one must sign in again", async () => {
    for (const [language, accounts, inboxes, said] of [
      ["pt-BR", { gmail: "", outlook: "", extra: [] }, [], "Conecte um email antes: Configurações → Conexões → Email."],
      ["en", undefined, [{ ...snapshot("inbox", [item(5, "Ana", "Oi", true)], 1), status: "reconnect" }], "Reconnect this account in Settings → Email."],
    ] as const) {
      const p = await ready(language, accounts ?? undefined, [...inboxes]);
      expect(await texts(p, ".inbox-status")).toEqual([said]);
      await p.page.locator(".inbox-settings").click();
      await p.run(1500);
      expect(p.calls("plugin:event|emit_to").map((c) => c.args)).toContainEqual(expect.objectContaining({ event: "settings-focus", payload: "mail" }));
      expect(p.calls("open_settings_window")).toHaveLength(1);
      await p.close();
      open = null;
    }
  });

  it("marks the unread rows with a dot", async () => {
    const p = await ready();
    const marks = await p.page.locator(".inbox-row .inbox-dot").evaluateAll((dots) => dots.map((d) => [getComputedStyle(d).backgroundColor !== "rgba(0, 0, 0, 0)", (d as HTMLElement).title]));
    expect(marks).toEqual([
      [true, "Unread"],
      [false, ""],
    ]);
  });

  it("speaks Portuguese", async () => {
    const p = await ready("pt-BR");
    expect(await texts(p, ".inbox-folder")).toEqual(["Caixa de entrada1", "Enviados", "Rascunhos", "Spam"]);
    p.shell.answer("mail_folder", snapshot("drafts", [], 0));
    await p.page.locator(".inbox-folder", { hasText: "Rascunhos" }).click();
    await p.run(50);
    expect(await texts(p, ".inbox-status")).toEqual(["Nenhuma mensagem."]);
  });
});
