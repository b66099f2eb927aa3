// The island's mail panel on the built page with the shell double: the inbox
// rows, a row opening its message (from, subject, text, pictures, attachments,
// the web link), the folder tabs calling mail_folder, in English and Portuguese.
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

async function ready(language = "en"): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), {
    time: NOW,
    settings: { language, mailAccounts: { gmail: "ana@x.test", outlook: "", extra: [] } },
  }));
  await p.run(7000);
  await p.emit("mail-inbox", snapshot("inbox", [item(5, "Ana Silva", "Fotos da viagem", true), item(9, "", "Sem remetente", false)], 1));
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

  it("speaks Portuguese", async () => {
    const p = await ready("pt-BR");
    expect(await texts(p, ".inbox-folder")).toEqual(["Caixa de entrada1", "Enviados", "Rascunhos", "Spam"]);
    p.shell.answer("mail_folder", snapshot("drafts", [], 0));
    await p.page.locator(".inbox-folder", { hasText: "Rascunhos" }).click();
    await p.run(50);
    expect(await texts(p, ".inbox-status")).toEqual(["Nenhuma mensagem."]);
  });
});
