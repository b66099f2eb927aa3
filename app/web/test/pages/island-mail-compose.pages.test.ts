// The island's mail composer on the built page with the shell double: a new
// mail from the inbox sent with mail_send (the island held open while it
// runs), the send's failures in the user's words, a reply and a forward of
// the opened message, a draft sent from Drafts, and a file dropped on the
// island going out as the attachment.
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
const ROW = { account: "gmail", uid: 5, fromName: "Ana Silva", fromAddress: "ana@x.test", subject: "Fotos da viagem", date: NOW - 60_000, unread: false, toName: "Bo" };
const OPENED = {
  account: "gmail",
  uid: 5,
  fromName: "Ana Silva",
  fromAddress: "ana@x.test",
  to: ["bo@x.test"],
  cc: [],
  subject: "Fotos da viagem",
  date: NOW - 60_000,
  text: "Oi Bo,\nseguem as fotos.",
  html: "",
  attachments: ["roteiro.pdf"],
  messageId: "<a@x.test>",
  references: "<r@x.test>",
  webUrl: "",
};
const ACCOUNTS = { gmail: "bo@x.test", outlook: "", extra: [{ id: "outlook-2", address: "bo@live.test" }] };

async function ready(language = "en", mailAccounts: unknown = ACCOUNTS): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), { time: NOW, settings: { language, mailAccounts } }));
  await p.run(7000);
  await p.emit("mail-inbox", { account: "gmail", folder: "inbox", status: "ok", items: [ROW], total: 0, fresh: [] });
  await p.c((c) => c.setView("inbox"));
  await p.run(600);
  return p;
}

const compose = (p: IslandPage, selector: string) => p.page.locator(`.view[data-view="mail"] ${selector}`);
const view = (p: IslandPage) => p.c((c) => c.store.view as string);

// The mail_send argument with every key, as the form fills it.
const sent = (mail: Record<string, unknown>) => ({
  mail: { from: "gmail", to: [], subject: "", body: "", attachment: null, inReplyTo: null, references: null, forwardUid: null, forwardFolder: null, draftUid: null, ...mail },
});

describe("the mail composer", () => {
  it("sends a new mail with mail_send and holds the island open while it runs", async () => {
    const p = await ready();
    await p.page.locator(".inbox-compose").click();
    await p.run(50);
    expect(await view(p)).toBe("mail");
    expect(await compose(p, ".mail-compose-title").textContent()).toBe("New email");
    expect(await compose(p, ".mail-from option").allTextContents()).toEqual(["bo@x.test", "bo@live.test"]);
    await compose(p, ".mail-to").fill("caio@y.test; dani@z.test");
    await compose(p, ".mail-subject").fill("Almoço");
    await compose(p, ".mail-body").fill("Amanhã?\nAbraço");

    let answer: (v: unknown) => void = () => {};
    p.shell.on("mail_send", () => new Promise((ok) => (answer = ok)));
    await compose(p, ".mail-send").click();
    await p.run(50);
    expect(p.calls("mail_send").map((c) => c.args)).toEqual([sent({ to: ["caio@y.test", "dani@z.test"], subject: "Almoço", body: "Amanhã?\nAbraço" })]);
    expect(await compose(p, ".mail-send").textContent()).toBe("Sending…");
    expect(await compose(p, ".mail-send").isDisabled()).toBe(true);
    expect(await p.c((c) => c.mail.sending)).toBe(true);
    // Neither the collapse button nor a click outside folds the island meanwhile.
    expect(await p.page.locator("#collapse-btn").isHidden()).toBe(true);
    await p.c((c) => c.collapseByUser());
    await p.run(50);
    expect(await p.c((c) => [c.store.mode, c.store.view])).toEqual(["expanded", "mail"]);

    answer(null);
    await p.run(50);
    expect(await p.c((c) => c.mail.sending)).toBe(false);
    expect(await compose(p, ".mail-sent-text").textContent()).toBe("Email sent.");
    expect(await p.c((c) => c.store.mailDraft)).toBeNull();
    await p.run(2500);
    expect(await view(p)).toBe("inbox");
    expect(p.errors).toEqual([]);
  });

  it.each([
    ["badPassword", "en", "Gmail did not accept this account's app password. Connect it again in Settings → Email."],
    ["offline", "en", "Couldn't reach the mail server. Check your internet connection."],
    ["reconnect", "en", "Reconnect this account in Settings → Email."],
    ["tooBig", "en", "The message is too big: attachments can have 25 MB at most."],
    ["tooBigOutlook", "en", "Outlook takes messages of about 3 MB at most. Remove the attachment or send it from Gmail."],
    ["attachment", "en", "The attached file can no longer be read. Drop it on the island again."],
    ["api: invalid recipient", "en", "Check the recipients: one of the addresses is not valid."],
    ["api: 550 5.1.1 No such user", "en", "The mail server answered: 550 5.1.1 No such user"],
    ["tooBig", "pt-BR", "A mensagem ficou grande demais: os anexos podem ter no máximo 25 MB."],
    ["offline", "pt-BR", "Não foi possível falar com o servidor de email. Verifique sua conexão com a internet."],
  ])("a send failing with %s (%s) says so and keeps the draft", async (code, language, text) => {
    const p = await ready(language);
    await p.c((c) => c.mail.compose({ to: "caio@y.test", subject: "S", body: "B" }));
    await p.run(50);
    p.shell.fail("mail_send", code);
    await compose(p, ".mail-send").click();
    await p.run(50);
    expect(await compose(p, ".mail-compose-error").textContent()).toBe(text);
    expect(await compose(p, ".mail-to").inputValue()).toBe("caio@y.test");
    expect(await p.c((c) => c.mail.sending)).toBe(false);
    expect(await compose(p, ".mail-send").isDisabled()).toBe(false);
    expect(await view(p)).toBe("mail");
  });

  it("checks the recipients before asking the native side", async () => {
    const p = await ready("pt-BR");
    await p.c((c) => c.mail.compose({}));
    await p.run(50);
    await compose(p, ".mail-send").click();
    await p.run(50);
    expect(await compose(p, ".mail-compose-error").textContent()).toBe("Coloque pelo menos um destinatário.");
    await compose(p, ".mail-to").fill("mãe, bo@x.test");
    await compose(p, ".mail-send").click();
    await p.run(50);
    expect(await compose(p, ".mail-compose-error").textContent()).toBe("“mãe” não é um endereço de email.");
    expect(p.calls("mail_send")).toEqual([]);
    expect(await compose(p, ".mail-label").allTextContents()).toEqual(["De", "Para", "Assunto"]);
    await compose(p, ".mail-discard").click();
    await p.run(50);
    expect(await view(p)).toBe("inbox");
    expect(await p.c((c) => c.store.mailDraft)).toBeNull();
  });

  it("replies to and forwards the opened message, and sends a draft from Drafts", async () => {
    const p = await ready();
    p.shell.answer("mail_open", OPENED);
    p.shell.answer("mail_send", null);
    await p.page.locator(".inbox-row").first().click();
    await p.run(50);
    await p.page.locator(".mail-reply").click();
    await p.run(50);
    expect(await compose(p, ".mail-compose-title").textContent()).toBe("Reply");
    expect(await compose(p, ".mail-to").inputValue()).toBe("ana@x.test");
    expect(await compose(p, ".mail-subject").inputValue()).toBe("Re: Fotos da viagem");
    await compose(p, ".mail-body").fill("Lindas!");
    await compose(p, ".mail-send").click();
    await p.run(50);
    expect(p.calls("mail_send").at(-1)?.args).toEqual(sent({ to: ["ana@x.test"], subject: "Re: Fotos da viagem", body: "Lindas!", inReplyTo: "<a@x.test>", references: "<r@x.test>" }));

    // Back in the inbox the message is still open.
    await p.c((c) => c.setView("inbox"));
    await p.run(50);
    await p.page.locator(".mail-forward").click();
    await p.run(50);
    expect(await compose(p, ".mail-note").textContent()).toBe("The original attachments go along.");
    expect(await compose(p, ".mail-from").isDisabled()).toBe(true);
    await compose(p, ".mail-to").fill("caio@y.test");
    await compose(p, ".mail-send").click();
    await p.run(50);
    const forward = p.calls("mail_send").at(-1)?.args.mail as Record<string, unknown>;
    expect(forward).toMatchObject({ to: ["caio@y.test"], subject: "Fwd: Fotos da viagem", forwardUid: 5, forwardFolder: "inbox", draftUid: null, inReplyTo: null });
    expect(String(forward.body)).toContain("Oi Bo,\nseguem as fotos.");

    p.shell.answer("mail_folder", { account: "gmail", folder: "drafts", status: "ok", items: [{ ...ROW, uid: 40, subject: "Plano" }], total: 0, fresh: [] });
    p.shell.answer("mail_open", { ...OPENED, uid: 40, subject: "Plano", to: ["caio@y.test", "dani@z.test"], text: "Rascunho" });
    await p.c((c) => c.setView("inbox"));
    await p.run(50);
    await p.page.locator(".inbox-folder", { hasText: "Drafts" }).click();
    await p.run(50);
    await p.page.locator(".inbox-row").first().click();
    await p.run(50);
    expect(await p.page.locator(".mail-reply").count()).toBe(0);
    await p.page.locator(".mail-edit-draft").click();
    await p.run(50);
    await compose(p, ".mail-send").click();
    await p.run(50);
    expect(p.calls("mail_send").at(-1)?.args).toEqual(
      sent({ to: ["caio@y.test", "dani@z.test"], subject: "Plano", body: "Rascunho", forwardUid: 40, forwardFolder: "drafts", draftUid: 40 }),
    );
    expect(p.errors).toEqual([]);
  });

  it("the upload's Email choice opens the composer with the dropped file attached", async () => {
    const p = await ready();
    p.shell.on("ingest_file", () => ({ name: "relatório.pdf", path: "/inbox/relatório.pdf", size: 9 }));
    await p.emit("island-drag", { type: "enter", paths: ["/d/relatório.pdf"] });
    await p.emit("island-drag", { type: "drop", paths: ["/d/relatório.pdf"] });
    await p.run(6500);
    await p.c((c) => c.upload.choose("email"));
    await p.run(1000);
    expect(await view(p)).toBe("mail");
    expect(await compose(p, ".mail-attachment-name").textContent()).toBe("relatório.pdf");
    await compose(p, ".mail-to").fill("caio@y.test");
    p.shell.answer("mail_send", null);
    await compose(p, ".mail-send").click();
    await p.run(50);
    expect(p.calls("mail_send").at(-1)?.args.mail).toMatchObject({ attachment: "/inbox/relatório.pdf" });

    // A file dropped while a mail is being written joins that mail.
    await p.c((c) => c.mail.compose({ to: "dani@z.test", subject: "Half" }));
    await p.c((c) => c.mail.compose({ attachment: { name: "b.txt", path: "/inbox/b.txt" } }));
    await p.run(50);
    expect(await compose(p, ".mail-to").inputValue()).toBe("dani@z.test");
    expect(await compose(p, ".mail-attachment-name").textContent()).toBe("b.txt");
    await compose(p, ".mail-attachment-remove").click();
    await p.run(50);
    expect(await compose(p, ".mail-attachment").count()).toBe(0);
  });

  it("asks for an account when none is connected", async () => {
    const p = await ready("en", { gmail: "", outlook: "", extra: [] });
    await p.c((c) => c.mail.compose({}));
    await p.run(50);
    expect(await compose(p, ".inbox-status").textContent()).toBe("Connect an email first: Settings → Connections → Email.");
  });
});
