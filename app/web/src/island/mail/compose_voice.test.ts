// The voice rows that open the mail composer, from the action table.
import { beforeEach, describe, expect, it } from "vitest";
import { IslandStore } from "../../engine";
import { setAppLanguage } from "../../engine/i18n";
import { VOICE_ACTIONS, type ActionRun } from "../voice/actions";
import type { Actions } from "../views";
import type { MailDraft } from "./compose";
import { contactAddress } from "./compose_voice";

beforeEach(() => setAppLanguage("en"));

const row = (fromName: string, fromAddress: string) => ({ account: "gmail", uid: 1, fromName, fromAddress, subject: "", date: 0, unread: false, toName: "" });

function setup(accounts: Record<string, string> = { gmail: "bo@x.test" }) {
  const store = new IslandStore();
  store.settings = { ...store.settings, mailAccounts: { gmail: "", outlook: "", extra: [], ...accounts } };
  store.mailInboxes.gmail = {
    account: "gmail",
    folder: "inbox",
    status: "ok",
    items: [row("Ana Souza", "ana@x.test"), row("Mãe", "mae@familia.test"), row("", "contador@firma.test")],
    total: 0,
    fresh: [],
  };
  const views: string[] = [];
  const shown: [string, string][] = [];
  const actions = { setView: (v: string) => views.push(v) } as unknown as Actions;
  const run = (id: string, slots: Record<string, string>) =>
    VOICE_ACTIONS[id]({
      id,
      slots,
      heard: "",
      typed: false,
      hooks: { store, actions } as unknown as ActionRun["hooks"],
      show: (phase, message) => shown.push([phase, message]),
      ask: () => {},
      confirmFirst: () => {},
      unknown: () => {},
      help: () => {},
    });
  return { store, views, shown, run, draft: () => store.mailDraft as MailDraft | null };
}

describe("voice mail composing", () => {
  it.each([
    ["a name of a sender", "ana", "ana@x.test"],
    ["the whole name, accents aside", "mae", "mae@familia.test"],
    ["the part before the @", "contador", "contador@firma.test"],
    ["an address as said", "caio@y.test", "caio@y.test"],
    ["nobody known", "tia", ""],
  ])("a recipient: %s", (_name, said, address) => {
    expect(contactAddress(setup().store, said)).toBe(address);
  });

  it("mail.compose opens the form with the recipient, the text and a subject of its first six words", () => {
    const s = setup();
    s.run("mail.compose", { pessoa: "Ana", mensagem: "a reunião de amanhã passou para as três horas" });
    expect(s.views).toEqual(["mail"]);
    expect(s.draft()).toMatchObject({ from: "gmail", to: "ana@x.test", subject: "a reunião de amanhã passou para", body: "a reunião de amanhã passou para as três horas", inReplyTo: null });
    const rev = s.store.mailDraftRev;
    s.run("mail.compose", { pessoa: "tia Rosa", mensagem: "oi", assunto: "Visita" });
    expect(s.draft()).toMatchObject({ to: "tia Rosa", subject: "Visita", body: "oi" });
    expect(s.store.mailDraftRev).toBe(rev + 1);
    expect(s.shown).toEqual([]);
  });

  it("mail.compose without an account, mail.reply without an open mail: the catalogue's texts", () => {
    const none = setup({ gmail: "" });
    none.run("mail.compose", { pessoa: "Ana", mensagem: "oi" });
    expect(none.shown).toEqual([["error", "Connect an email first: Settings → Connections → Email."]]);
    setAppLanguage("pt-BR");
    const s = setup();
    s.run("mail.reply", { mensagem: "ok" });
    expect(s.shown).toEqual([["error", "Abra um email antes de responder: diga “abre o último email”."]]);
    expect(s.views).toEqual([]);
  });

  it("mail.reply answers the open mail in its thread", () => {
    const s = setup();
    s.store.mailOpened = { account: "gmail", uid: 3, fromName: "Ana", fromAddress: "ana@x.test", to: [], cc: [], subject: "Re: Plano", date: 0, text: "", html: "", attachments: [], messageId: "<p@x.test>", references: "<o@x.test>", webUrl: "" };
    s.run("mail.reply", { mensagem: "Combinado." });
    expect(s.views).toEqual(["mail"]);
    expect(s.draft()).toMatchObject({ from: "gmail", to: "ana@x.test", subject: "Re: Plano", body: "Combinado.", inReplyTo: "<p@x.test>", references: "<o@x.test>" });
  });
});
