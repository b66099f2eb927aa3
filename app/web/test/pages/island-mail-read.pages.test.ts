// Marking mail read from the island's mail panel on the built page with the
// shell double: "Mark all read" on the shown inbox or spam folder, "Mark
// read" on an opened message that opening did not mark, and their errors,
// in English and Portuguese.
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
const item = (uid: number, subject: string, unread: boolean) => ({
  account: "gmail",
  uid,
  fromName: "Ana",
  fromAddress: "ana@x.test",
  subject,
  date: NOW - uid * 60_000,
  unread,
  toName: "Bo",
});
const snapshot = (folder: string, items: unknown[], total: number) => ({ account: "gmail", folder, status: "ok", items, total, fresh: [] });
const OPENED = { account: "gmail", uid: 30, fromName: "Ana", fromAddress: "ana@x.test", to: [], cc: [], subject: "Rascunho", date: NOW, text: "Oi", html: "", attachments: [], webUrl: "https://mail.google.com/mail/#all/1" };

async function ready(language = "en"): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), { time: NOW, settings: { language, mailAccounts: { gmail: "ana@x.test", outlook: "", extra: [] } } }));
  await p.run(7000);
  await p.emit("mail-inbox", snapshot("inbox", [item(5, "Fotos", true), item(9, "Lido", false)], 1));
  await p.c((c) => c.setView("inbox"));
  await p.run(600);
  return p;
}

const texts = (p: IslandPage, selector: string) => p.page.locator(`.view[data-view="inbox"] ${selector}`).allTextContents();
// Holds the command's answer until the test gives it.
function held(p: IslandPage, command: string): (v: unknown) => void {
  let answer: (v: unknown) => void = () => {};
  p.shell.on(command, () => new Promise((ok) => (answer = ok)));
  return (v) => answer(v);
}

describe("marking mail read", () => {
  it("Mark all read marks the shown inbox or spam folder and goes once nothing is unread", async () => {
    const p = await ready();
    expect(await texts(p, ".inbox-folders .mail-btn")).toEqual(["Mark all read", "New email", "Refresh"]);
    const give = held(p, "mail_mark_all_read");
    await p.page.locator(".inbox-mark-all").click();
    await p.run(50);
    expect(p.calls("mail_mark_all_read").map((c) => c.args)).toEqual([{ account: "gmail", folder: "inbox" }]);
    expect(await texts(p, ".inbox-mark-all")).toEqual(["Marking as read…"]);
    expect(await p.page.locator(".inbox-mark-all").isDisabled()).toBe(true);
    expect(await texts(p, ".inbox-row.unread")).toHaveLength(1);
    give(1);
    await p.run(50);
    expect(await texts(p, ".inbox-row.unread")).toEqual([]);
    expect(await texts(p, ".inbox-folder")).toEqual(["Inbox", "Sent", "Drafts", "Spam"]);
    expect(await texts(p, ".inbox-mark-all")).toEqual([]);

    // Spam: its own list changes.
    p.shell.answer("mail_folder", snapshot("spam", [item(300, "Promo", true)], 7));
    await p.page.locator(".inbox-folder", { hasText: "Spam" }).click();
    await p.run(50);
    p.shell.answer("mail_mark_all_read", 7);
    await p.page.locator(".inbox-mark-all").click();
    await p.run(50);
    expect(p.calls("mail_mark_all_read").at(-1)?.args).toEqual({ account: "gmail", folder: "spam" });
    expect(await texts(p, ".inbox-folder.active")).toEqual(["Spam"]);
    expect(await texts(p, ".inbox-row.unread")).toEqual([]);

    // Sent has nothing of its own to mark: no button.
    p.shell.answer("mail_folder", snapshot("sent", [item(40, "Enviado", true)], 0));
    await p.page.locator(".inbox-folder", { hasText: "Sent" }).click();
    await p.run(50);
    expect(await texts(p, ".inbox-folders .mail-btn")).toEqual(["New email", "Refresh"]);
    expect(p.errors).toEqual([]);
  });

  it("a refused Mark all read says why, keeps the list and asks for a fresh inbox", async () => {
    for (const [language, said] of [
      ["en", "Couldn't reach the mail server. Check your internet connection."],
      ["pt-BR", "Não foi possível falar com o servidor de email. Verifique sua conexão com a internet."],
    ]) {
      const p = await ready(language);
      p.shell.fail("mail_mark_all_read", "offline");
      p.shell.answer("mail_inbox", []);
      await p.page.locator(".inbox-mark-all").click();
      await p.run(50);
      expect(await texts(p, ".mail-open-error")).toEqual([said]);
      expect(await texts(p, ".inbox-row.unread")).toHaveLength(1);
      expect(await texts(p, ".inbox-mark-all")).toEqual([language === "en" ? "Mark all read" : "Marcar como lidos"]);
      expect(p.calls("mail_inbox").filter((c) => c.args.refresh === true)).toHaveLength(1);
      // Another folder does not show it.
      p.shell.answer("mail_folder", snapshot("sent", [], 0));
      await p.page.locator(".inbox-folder").nth(1).click();
      await p.page.locator(".inbox-folder").nth(0).click();
      await p.run(50);
      expect(await texts(p, ".mail-open-error")).toEqual([]);
      await p.close();
      open = null;
    }
  });

  it("Mark read on an opened message that opening did not mark read", async () => {
    const p = await ready();
    // Gmail's drafts are not marked read by opening.
    p.shell.answer("mail_folder", snapshot("drafts", [item(30, "Rascunho", true), item(31, "Outro", false)], 0));
    await p.page.locator(".inbox-folder", { hasText: "Drafts" }).click();
    await p.run(50);
    p.shell.answer("mail_open", OPENED);
    await p.page.locator(".inbox-row").first().click();
    await p.run(50);
    expect(await texts(p, ".mail-open-top .mail-btn")).toEqual(["Back", "Mark read", "Open in Gmail", "Edit and send"]);
    const give = held(p, "mail_mark_read");
    await p.page.locator(".mail-mark-read").click();
    await p.run(50);
    expect(p.calls("mail_mark_read").map((c) => c.args)).toEqual([{ account: "gmail", folder: "drafts", uids: [30] }]);
    expect(await texts(p, ".mail-mark-read")).toEqual(["Marking as read…"]);
    give(null);
    await p.run(50);
    expect(await texts(p, ".mail-open-top .mail-btn")).toEqual(["Back", "Open in Gmail", "Edit and send"]);
    // A message that was read has no button.
    await p.page.keyboard.press("Escape");
    await p.run(50);
    p.shell.answer("mail_open", { ...OPENED, uid: 31 });
    await p.page.locator(".inbox-row").nth(1).click();
    await p.run(50);
    expect(await texts(p, ".mail-open-top .mail-btn")).toEqual(["Back", "Open in Gmail", "Edit and send"]);
    await p.page.keyboard.press("Escape");
    await p.run(50);

    // The inbox: opening marks it, unless opening failed; the error is shown.
    await p.page.locator(".inbox-folder", { hasText: "Inbox" }).click();
    await p.run(50);
    p.shell.fail("mail_open", "offline");
    await p.page.locator(".inbox-row").first().click();
    await p.run(50);
    expect(await texts(p, ".mail-open-top .mail-btn")).toEqual(["Back", "Mark read"]);
    p.shell.fail("mail_mark_read", "reconnect");
    await p.page.locator(".mail-mark-read").click();
    await p.run(50);
    expect(await texts(p, ".mail-open-error")).toEqual(["Reconnect this account in Settings → Email.", "Couldn't reach the mail server. Check your internet connection."]);
    // The same reason as the opening's is said once.
    p.shell.fail("mail_mark_read", "offline");
    await p.page.locator(".mail-mark-read").click();
    await p.run(50);
    expect(await texts(p, ".mail-open-error")).toEqual(["Couldn't reach the mail server. Check your internet connection."]);
    p.shell.answer("mail_mark_read", null);
    await p.page.locator(".mail-mark-read").click();
    await p.run(50);
    expect(p.calls("mail_mark_read").at(-1)?.args).toEqual({ account: "gmail", folder: "inbox", uids: [5] });
    expect(await texts(p, ".mail-open-top .mail-btn")).toEqual(["Back"]);
    expect(p.errors).toEqual([]);
  });

  it("speaks Portuguese", async () => {
    const p = await ready("pt-BR");
    expect(await texts(p, ".inbox-mark-all")).toEqual(["Marcar como lidos"]);
    p.shell.fail("mail_open", "offline");
    await p.page.locator(".inbox-row").first().click();
    await p.run(50);
    expect(await texts(p, ".mail-mark-read")).toEqual(["Marcar como lido"]);
    p.shell.on("mail_mark_read", () => new Promise(() => {}));
    await p.page.locator(".mail-mark-read").click();
    await p.run(50);
    expect(await texts(p, ".mail-mark-read")).toEqual(["Marcando como lido…"]);
  });
});
