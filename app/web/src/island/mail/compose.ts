// The "mail" view: the form that writes a new mail, a reply, a forward or a
// saved draft, and sends it with mail_send. The draft lives in the store
// (`mailDraft`); whoever fills it from outside (a reply, a dropped file, a
// voice command) raises `mailDraftRev`, so the form takes the new values.
import { errorText, NativeApi, type IslandStore } from "../../engine";
import { getCatalogLanguage, translate as t, translateIn } from "../../engine/i18n";
import { button, el } from "../dom";
import { viewElement, type Actions, type View } from "../views";
import { connectedAccounts, mailErrorText, type OpenedMail } from "./inbox";

export interface MailDraft {
  from: string;
  to: string;
  subject: string;
  body: string;
  attachment: { name: string; path: string } | null;
  inReplyTo: string | null;
  references: string | null;
  forwardUid: number | null;
  forwardFolder: string | null;
  draftUid: number | null;
}

// What the form shows besides the draft: the send under way, its failure, or its success.
interface SendState {
  busy: boolean;
  error: string | null;
  sent: boolean;
}

export function emptyDraft(store: IslandStore): MailDraft {
  return {
    from: connectedAccounts(store)[0] ?? "",
    to: "",
    subject: "",
    body: "",
    attachment: null,
    inReplyTo: null,
    references: null,
    forwardUid: null,
    forwardFolder: null,
    draftUid: null,
  };
}

// The recipients as typed: split at commas, semicolons and blanks.
export function splitRecipients(text: string): string[] {
  return text
    .split(/[,;\s]+/)
    .map((a) => a.trim())
    .filter((a) => a !== "");
}

// The native side's address check: at most 254 bytes, an "@" neither first
// nor last, no blanks, controls or the characters <>(),;:"[]\.
export function validAddress(text: string): boolean {
  const at = text.indexOf("@");
  if (at <= 0 || at === text.length - 1 || new TextEncoder().encode(text).length > 254) return false;
  return !/[\s\u0000-\u001f\u007f-\u009f<>(),;:"[\]\\]/u.test(text);
}

const withPrefix = (prefix: string, subject: string) => (subject.toLowerCase().startsWith(prefix.toLowerCase()) ? subject : `${prefix} ${subject}`.trim());

// A reply to the opened mail, from the account it came to.
export function replyDraft(store: IslandStore, mail: OpenedMail, body = ""): MailDraft {
  const opened = mail as OpenedMail & { messageId?: unknown; references?: unknown };
  const id = typeof opened.messageId === "string" && opened.messageId ? opened.messageId : null;
  return {
    ...emptyDraft(store),
    from: mail.account,
    to: mail.fromAddress,
    subject: withPrefix("Re:", mail.subject),
    body,
    inReplyTo: id,
    references: id && typeof opened.references === "string" ? opened.references : null,
  };
}

// A forward of the opened mail with its attachments; a draft of the drafts
// folder is sent as it is and then leaves the folder.
export function forwardDraft(store: IslandStore, mail: OpenedMail, folder: string): MailDraft {
  const quoted = [`---------- ${t("Forwarded message")} ----------`, `${translateIn("mail", "From")}: ${mail.fromName ? `${mail.fromName} <${mail.fromAddress}>` : mail.fromAddress}`, `${t("Subject")}: ${mail.subject}`, "", mail.text].join("\n");
  return { ...emptyDraft(store), from: mail.account, subject: withPrefix("Fwd:", mail.subject), body: `\n\n${quoted}`, forwardUid: mail.uid, forwardFolder: folder };
}

export function draftOfDraft(store: IslandStore, mail: OpenedMail): MailDraft {
  return { ...emptyDraft(store), from: mail.account, to: mail.to.join(", "), subject: mail.subject, body: mail.text, forwardUid: mail.uid, forwardFolder: "drafts", draftUid: mail.uid };
}

// The words a failed send is shown with.
export function sendErrorText(code: string): string {
  switch (code) {
    case "api: invalid recipient":
      return t("Check the recipients: one of the addresses is not valid.");
    case "attachment":
      return t("The attached file can no longer be read. Drop it on the island again.");
    case "tooBig":
      return t("The message is too big: attachments can have 25 MB at most.");
    case "tooBigOutlook":
      return t("Outlook takes messages of about 3 MB at most. Remove the attachment or send it from Gmail.");
    case "noAccount":
      return t("Choose the account to send from.");
    case "api: not found":
      return t("The message with the attachments to send is no longer there.");
    default:
      return mailErrorText(code);
  }
}

// The argument of mail_send, or the text that says why the form cannot send yet.
export function outgoingMail(draft: MailDraft): { mail: Record<string, unknown> } | { error: string } {
  if (!draft.from) return { error: sendErrorText("noAccount") };
  const to = splitRecipients(draft.to);
  if (to.length === 0) return { error: t("Add at least one recipient.") };
  const bad = to.find((a) => !validAddress(a));
  if (bad !== undefined) return { error: t("“{address}” is not an email address.", { address: bad }) };
  return {
    mail: {
      from: draft.from,
      to,
      subject: draft.subject,
      body: draft.body,
      attachment: draft.attachment?.path ?? null,
      inReplyTo: draft.inReplyTo,
      references: draft.references,
      forwardUid: draft.forwardUid,
      forwardFolder: draft.forwardFolder,
      draftUid: draft.draftUid,
    },
  };
}

const SENT_SHOWN_MS = 2400;

// `setSending` tells the island that a send runs (it then neither folds nor drags).
export function composeView(doc: Document, store: IslandStore, actions: Actions, setSending: (on: boolean) => void): View {
  const root = viewElement(doc, "mail");
  const state: SendState = { busy: false, error: null, sent: false };
  let drawn = "";
  let drawnRev = -1;
  let sentTimer: ReturnType<typeof setTimeout> | null = null;

  // The form's draft before the user has written anything: it joins the
  // store with the first change.
  let fresh: MailDraft | null = null;
  const draft = (): MailDraft => (store.mailDraft as MailDraft | null) ?? (fresh ??= emptyDraft(store));
  const keep = (d: MailDraft) => {
    if (!store.mailDraft) store.mailDraft = d;
  };

  const send = async () => {
    if (state.busy) return;
    const d = draft();
    const built = outgoingMail(d);
    if ("error" in built) {
      state.error = built.error;
      store.notify();
      return;
    }
    state.busy = true;
    state.error = null;
    setSending(true);
    store.notify();
    try {
      await NativeApi.mailSend(built.mail);
      store.mailDraft = null;
      fresh = null;
      store.mailDraftRev++;
      state.sent = true;
      if (sentTimer) clearTimeout(sentTimer);
      sentTimer = setTimeout(() => {
        sentTimer = null;
        state.sent = false;
        if (store.view === "mail" && !store.mailDraft) actions.setView("inbox");
        store.notify();
      }, SENT_SHOWN_MS);
    } catch (e) {
      state.error = sendErrorText(errorText(e));
    } finally {
      state.busy = false;
      setSending(false);
      store.notify();
    }
  };

  const discard = () => {
    if (state.busy) return;
    store.mailDraft = null;
    fresh = null;
    store.mailDraftRev++;
    state.error = null;
    actions.setView("inbox");
    store.notify();
  };

  const field = (label: string, control: HTMLElement, cls = "") => {
    const f = el(doc, "label", `mail-field${cls ? ` ${cls}` : ""}`);
    f.append(el(doc, "span", "mail-label", label), control);
    return f;
  };

  const drawForm = (accounts: string[]) => {
    const d = draft();
    if (!accounts.includes(d.from)) d.from = accounts[0] ?? "";
    const form = el(doc, "form", "mail-compose");
    form.addEventListener("submit", (ev) => {
      ev.preventDefault();
      void send();
    });
    const typed = (control: HTMLInputElement | HTMLTextAreaElement, set: (v: string) => void) => {
      control.disabled = state.busy;
      control.addEventListener("input", () => {
        set(control.value);
        keep(d);
        if (state.error) {
          state.error = null;
          store.notify();
        }
      });
      return control;
    };

    const head = el(doc, "div", "mail-compose-head");
    head.append(el(doc, "span", "mail-compose-title", d.draftUid !== null ? t("Draft") : d.inReplyTo ? t("Reply") : d.forwardUid !== null ? t("Forward") : t("New email")));
    const from = el(doc, "select", "mail-input mail-from");
    for (const id of accounts) {
      const o = el(doc, "option", "", store.mailAddress(id));
      o.value = id;
      from.append(o);
    }
    from.value = d.from;
    from.disabled = state.busy || d.forwardUid !== null;
    from.addEventListener("change", () => {
      d.from = from.value;
      keep(d);
    });
    head.append(field(translateIn("mail", "From"), from, "mail-field-from"));

    const to = el(doc, "input", "mail-input mail-to");
    to.type = "text";
    to.value = d.to;
    to.placeholder = t("name@example.com, …");
    to.spellcheck = false;
    to.autocomplete = "off";
    typed(to, (v) => (d.to = v));
    const subject = el(doc, "input", "mail-input mail-subject");
    subject.type = "text";
    subject.value = d.subject;
    subject.maxLength = 500;
    typed(subject, (v) => (d.subject = v));
    const body = el(doc, "textarea", "mail-input mail-body");
    body.value = d.body;
    body.placeholder = t("Write your message…");
    typed(body, (v) => (d.body = v));

    const foot = el(doc, "div", "mail-compose-foot");
    if (d.attachment) {
      const chip = el(doc, "span", "mail-attachment");
      chip.append(el(doc, "span", "mail-attachment-name", d.attachment.name));
      const remove = button(doc, "mail-attachment-remove", "×", () => {
        d.attachment = null;
        keep(d);
        store.notify();
      });
      remove.setAttribute("aria-label", t("Remove the attachment"));
      remove.disabled = state.busy;
      chip.append(remove);
      foot.append(chip);
    }
    if (d.forwardUid !== null && d.draftUid === null) foot.append(el(doc, "span", "mail-note", t("The original attachments go along.")));
    if (state.error) foot.append(el(doc, "span", "mail-compose-error", state.error));
    const buttons = el(doc, "div", "mail-compose-buttons");
    const sendBtn = el(doc, "button", "mail-btn primary mail-send", state.busy ? t("Sending…") : t("Send"));
    sendBtn.type = "submit";
    sendBtn.disabled = state.busy;
    const cancel = button(doc, "mail-btn mail-discard", t("Discard"), discard);
    cancel.disabled = state.busy;
    buttons.append(cancel, sendBtn);
    foot.append(buttons);

    form.append(head, field(t("To"), to), field(t("Subject"), subject), body, foot);
    queueMicrotask(() => {
      if (!root.contains(to) || state.busy || root.contains(doc.activeElement)) return;
      (d.to ? body : to).focus();
    });
    return form;
  };

  const sync = () => {
    const accounts = connectedAccounts(store);
    const rev = store.mailDraftRev;
    const d = draft();
    // Typing changes the draft in place; only what the form cannot know redraws it.
    const key = JSON.stringify([accounts, accounts.map((id) => store.mailAddress(id)), state, d.attachment, d.from, getCatalogLanguage()]);
    if (key === drawn && rev === drawnRev) return;
    drawn = key;
    drawnRev = rev;
    root.replaceChildren();
    if (state.sent && !store.mailDraft) {
      const done = el(doc, "div", "mail-sent");
      done.append(el(doc, "span", "mail-sent-text", t("Email sent.")));
      done.append(button(doc, "mail-btn", t("Inbox"), () => actions.setView("inbox")));
      root.append(done);
      return;
    }
    if (accounts.length === 0) {
      root.append(el(doc, "div", "inbox-status", t("Connect an email first: Settings → Connections → Email.")));
      root.append(button(doc, "mail-btn mail-settings", t("Open Settings"), () => actions.openSettingsWindow("mail")));
      return;
    }
    root.append(drawForm(accounts));
  };

  return {
    name: "mail",
    el: root,
    sync,
    focus() {
      const target = root.querySelector<HTMLElement>(".mail-to:not(:disabled)");
      if (target && !root.contains(doc.activeElement)) target.focus();
    },
    escape() {
      if (state.busy) return true;
      return false;
    },
  };
}

// Opens the form with a new draft made of the given parts.
export function openComposer(store: IslandStore, actions: Actions, draft: Partial<MailDraft>): void {
  store.mailDraft = { ...emptyDraft(store), ...draft };
  store.mailDraftRev++;
  actions.setView("mail");
  store.notify();
}
