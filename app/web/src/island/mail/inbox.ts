// The "inbox" view: the shown account's list (its inbox or one of the folders
// sent, drafts, spam), and one opened message. Mail text goes in as text only;
// of the message's HTML only its embedded pictures are shown.
import { emptySnapshot, NativeApi, type IslandStore, type MailSnapshot } from "../../engine";
import { getCatalogLanguage, translate as t } from "../../engine/i18n";
import { button, el } from "../dom";
import { viewElement, type Actions, type View } from "../views";
import { draftOfDraft, forwardDraft, openComposer, replyDraft } from "./compose";
import { hasUnread, MARK_ALL_FOLDERS, markAllRead, markRead } from "./mark_read";

export const FOLDERS = ["inbox", "sent", "drafts", "spam"] as const;
// How long a refresh waits for the account's next inbox before it gives up.
export const REFRESH_WAIT_MS = 30_000;
const FOLDER_NAMES: Record<string, string> = { inbox: "Inbox", sent: "Sent", drafts: "Drafts", spam: "Spam" };

export interface MailRow {
  account: string;
  uid: number;
  fromName: string;
  fromAddress: string;
  subject: string;
  date: number;
  unread: boolean;
  toName: string;
}

export interface OpenedMail {
  account: string;
  uid: number;
  fromName: string;
  fromAddress: string;
  to: string[];
  cc: string[];
  subject: string;
  date: number;
  text: string;
  html: string;
  attachments: string[];
  messageId?: string;
  references?: string;
  webUrl: string;
}

// The connected accounts in the order the inbox answers them: per provider
// its main slot, then its extra accounts in the settings' order.
export function connectedAccounts(store: IslandStore): string[] {
  const accounts = store.settings.mailAccounts ?? {};
  const extra: unknown[] = Array.isArray(accounts.extra) ? accounts.extra : [];
  const ids: string[] = [];
  for (const kind of ["gmail", "outlook"]) {
    if (store.mailAddress(kind)) ids.push(kind);
    for (const e of extra) {
      const id = typeof (e as { id?: unknown })?.id === "string" ? (e as { id: string }).id : "";
      if (id !== kind && id.split("-")[0] === kind && !ids.includes(id) && store.mailAddress(id)) ids.push(id);
    }
  }
  return ids;
}

// The list of the shown account and folder; a folder keeps its last list.
export function shownList(store: IslandStore): MailSnapshot {
  const account = store.mailInboxShown;
  if (store.mailFolder === "inbox") return store.mailInboxes[account] ?? emptySnapshot(account);
  return store.mailFolderLists[`${account}:${store.mailFolder}`] ?? emptySnapshot(account, store.mailFolder, "loading");
}

export function mailErrorText(error: string): string {
  if (error === "reconnect") return t("Reconnect this account in Settings → Email.");
  if (error === "badPassword") return t("Gmail did not accept this account's app password. Connect it again in Settings → Email.");
  if (error === "offline") return t("Couldn't reach the mail server. Check your internet connection.");
  return t("The mail server answered: {text}", { text: error.replace(/^api: /, "") });
}

function statusText(list: MailSnapshot): string | null {
  if (list.status === "reconnect") return t("Reconnect this account in Settings → Email.");
  if (list.status === "offline")
    return list.items.length > 0 ? t("Couldn't reach the mail server. Showing the last list.") : t("Couldn't reach the mail server. Check your internet connection.");
  if (list.items.length > 0) return null;
  if (list.status === "none" || list.status === "loading") return t("Loading…");
  return t("No messages.");
}

function dateText(ms: number): string {
  if (!ms) return "";
  const d = new Date(ms);
  const lang = getCatalogLanguage() === "en" ? "en" : "pt-BR";
  const today = new Date();
  const sameDay = d.toDateString() === today.toDateString();
  return sameDay ? d.toLocaleTimeString(lang, { hour: "2-digit", minute: "2-digit" }) : d.toLocaleDateString(lang, { day: "numeric", month: "short" });
}

// The pictures embedded in the message's HTML (data: addresses only; remote
// pictures would tell the sender the mail was read).
export function embeddedPictures(html: string): string[] {
  if (!html) return [];
  const doc = new DOMParser().parseFromString(html, "text/html");
  return [...doc.querySelectorAll("img")].map((img) => img.getAttribute("src") ?? "").filter((src) => /^data:image\//i.test(src));
}

// Opens a row of the shown folder: shown read at once (the inbox's count one
// lower), then the whole message from mail_open.
export async function openMail(store: IslandStore, row: MailRow): Promise<string | null> {
  const folder = store.mailFolder;
  if (row.unread) {
    row.unread = false;
    if (folder === "inbox") {
      const inbox = store.mailInboxes[row.account];
      if (inbox) inbox.total = Math.max(0, inbox.total - 1);
    }
  }
  store.mailOpening = { uid: row.uid, error: null };
  store.mailOpened = null;
  store.notify();
  let error: string | null = null;
  try {
    const mail = (await NativeApi.mailOpen(row.account, folder, row.uid)) as OpenedMail;
    if (store.mailOpening?.uid !== row.uid) return null;
    store.mailOpening = null;
    store.mailOpened = mail;
  } catch (e) {
    if (store.mailOpening?.uid !== row.uid) return null;
    error = mailErrorText(e instanceof Error ? e.message : String(e));
    store.mailOpening = { uid: row.uid, error };
  }
  store.notify();
  return error;
}

const asRow = (v: unknown): MailRow | null => (v && typeof v === "object" && typeof (v as MailRow).uid === "number" ? (v as MailRow) : null);

const provider = (account: string) => account.split("-")[0];

// `refreshInbox` asks the native side to check every inbox now (false when it
// could not be asked).
export function inboxView(doc: Document, store: IslandStore, actions: Actions, refreshInbox: () => Promise<boolean> = async () => false): View {
  const root = viewElement(doc, "inbox");
  let drawn = "";
  // A refresh under way: a folder waits for its listing, the inbox for the
  // account's next snapshot once asked (`before` is the one it had then).
  let checking: { account: string; folder: string; asked: boolean; before: MailSnapshot | undefined } | null = null;
  let refreshFailed = false;
  // Marking the shown list read: under way, or how it failed (by list).
  let markingAll: string | null = null;
  let markAllError: { list: string; text: string } | null = null;
  // The opened message when it was unread as it was opened, and its own marking.
  let openedUnread: string | null = null;
  let openedMark: { key: string; busy: boolean; error: string | null; done: boolean } | null = null;

  const loadFolder = async (account: string, folder: string) => {
    const key = `${account}:${folder}`;
    try {
      const snapshot = (await NativeApi.mailFolder(account, folder)) as MailSnapshot;
      store.mailFolderLists[key] = { ...snapshot, items: Array.isArray(snapshot.items) ? snapshot.items : [] };
    } catch (e) {
      const error = e instanceof Error ? e.message : String(e);
      const last = store.mailFolderLists[key] ?? emptySnapshot(account, folder);
      store.mailFolderLists[key] = { ...last, status: error === "reconnect" ? "reconnect" : "offline" };
    }
    store.notify();
  };

  const showFolder = (folder: string) => {
    refreshFailed = false;
    markAllError = null;
    store.mailFolder = folder;
    store.mailOpened = null;
    store.mailOpening = null;
    store.notify();
    if (folder !== "inbox") void loadFolder(store.mailInboxShown, folder);
  };

  const open = (row: MailRow) => {
    openedUnread = row.unread ? `${row.account}:${store.mailFolder}:${row.uid}` : null;
    openedMark = null;
    void openMail(store, row);
  };

  const errorOf = (e: unknown) => mailErrorText(e instanceof Error ? e.message : String(e));

  const markAll = async () => {
    if (markingAll) return;
    const account = store.mailInboxShown;
    const folder = store.mailFolder;
    const list = `${account}:${folder}`;
    markingAll = list;
    markAllError = null;
    store.notify();
    try {
      await markAllRead(store, account, folder);
    } catch (e) {
      markAllError = { list, text: errorOf(e) };
      // The cached inbox may be behind the server now.
      if (folder === "inbox") void refreshInbox();
    }
    markingAll = null;
    store.notify();
  };

  const markOpened = async (key: string, account: string, folder: string, uid: number) => {
    if (openedMark?.key === key && (openedMark.busy || openedMark.done)) return;
    const mine = { key, busy: true, error: null as string | null, done: false };
    openedMark = mine;
    store.notify();
    try {
      await markRead(store, account, folder, [uid]);
      mine.done = true;
    } catch (e) {
      mine.error = errorOf(e);
    }
    mine.busy = false;
    store.notify();
  };

  const refresh = async () => {
    if (checking) return;
    const account = store.mailInboxShown;
    const folder = store.mailFolder;
    const mine = { account, folder, asked: false, before: undefined as MailSnapshot | undefined };
    checking = mine;
    refreshFailed = false;
    store.notify();
    if (folder !== "inbox") {
      await loadFolder(account, folder);
      if (checking === mine) checking = null;
      store.notify();
      return;
    }
    const asked = await refreshInbox();
    if (checking !== mine) return;
    if (!asked) {
      checking = null;
      refreshFailed = true;
      store.notify();
      return;
    }
    mine.asked = true;
    mine.before = store.mailInboxes[account];
    setTimeout(() => {
      if (checking !== mine) return;
      checking = null;
      store.notify();
    }, REFRESH_WAIT_MS);
    store.notify();
  };

  const back = () => {
    store.mailOpening = null;
    store.mailOpened = null;
    store.notify();
  };

  const drawTabs = (accounts: string[], list: MailSnapshot, listing: boolean) => {
    const bar = el(doc, "div", "inbox-bar");
    if (accounts.length > 1) {
      const row = el(doc, "div", "inbox-accounts");
      for (const id of accounts) {
        const b = button(doc, "inbox-account", store.mailAddress(id), () => {
          store.mailInboxShown = id;
          showFolder(store.mailFolder);
        });
        b.dataset.account = id;
        if (id === store.mailInboxShown) b.classList.add("active");
        const unread = store.mailInboxes[id]?.total ?? 0;
        if (unread > 0) b.append(el(doc, "span", "inbox-badge", String(unread)));
        row.append(b);
      }
      bar.append(row);
    }
    const folders = el(doc, "div", "inbox-folders");
    for (const folder of FOLDERS) {
      const b = button(doc, "inbox-folder", t(FOLDER_NAMES[folder]), () => showFolder(folder));
      b.dataset.folder = folder;
      if (folder === store.mailFolder) b.classList.add("active");
      if (folder === "spam" || folder === "inbox") {
        const count = folder === store.mailFolder ? list.total : folder === "inbox" ? (store.mailInboxes[store.mailInboxShown]?.total ?? 0) : 0;
        if (count > 0) b.append(el(doc, "span", "inbox-badge", String(count)));
      }
      folders.append(b);
    }
    if (listing && MARK_ALL_FOLDERS.includes(store.mailFolder) && (hasUnread(list) || markingAll !== null)) {
      const busy = markingAll !== null;
      const all = button(doc, "mail-btn inbox-mark-all", busy ? t("Marking as read…") : t("Mark all read"), () => void markAll());
      all.disabled = busy;
      folders.append(all);
    }
    if (listing) {
      folders.append(button(doc, "mail-btn inbox-compose", t("New email"), () => openComposer(store, actions, { from: store.mailInboxShown })));
      const busy = checking !== null;
      const again = button(doc, "mail-btn inbox-refresh", busy ? t("Checking for mail…") : t("Refresh"), () => void refresh());
      again.disabled = busy;
      folders.append(again);
    }
    bar.append(folders);
    return bar;
  };

  const drawList = (list: MailSnapshot) => {
    const box = el(doc, "div", "inbox-list");
    if (refreshFailed) box.append(el(doc, "div", "mail-open-error", t("Couldn't ask for new mail. Try again.")));
    const status = statusText(list);
    // Said once: a refused marking often has the list's own reason.
    if (markAllError?.list === `${store.mailInboxShown}:${store.mailFolder}` && markAllError.text !== status) box.append(el(doc, "div", "mail-open-error", markAllError.text));
    if (status) box.append(el(doc, "div", "inbox-status", status));
    if (list.status === "reconnect") box.append(button(doc, "mail-btn inbox-settings", t("Open Settings"), () => actions.openSettingsWindow("mail")));
    for (const item of list.items) {
      const row = asRow(item);
      if (!row) continue;
      const line = button(doc, "inbox-row", "", () => void open(row));
      if (row.unread) line.classList.add("unread");
      const mark = el(doc, "span", "inbox-dot");
      if (row.unread) mark.title = t("Unread");
      line.append(mark);
      const who = store.mailFolder === "sent" || store.mailFolder === "drafts" ? row.toName : row.fromName || row.fromAddress;
      line.append(el(doc, "span", "inbox-from", who), el(doc, "span", "inbox-subject", row.subject || t("(no subject)")), el(doc, "span", "inbox-date", dateText(row.date)));
      box.append(line);
    }
    return box;
  };

  const drawOpened = (mail: OpenedMail | null) => {
    const card = el(doc, "div", "mail-open");
    const top = el(doc, "div", "mail-open-top");
    top.append(button(doc, "mail-btn", t("Back"), back));
    // A message that was unread and that opening did not mark read on the
    // server: opening failed, or Gmail's sent and drafts.
    const opening = store.mailOpening;
    const account = mail?.account ?? store.mailInboxShown;
    const folder = store.mailFolder;
    const uid = mail?.uid ?? opening?.uid;
    const key = `${account}:${folder}:${uid}`;
    const unmarked = !!opening?.error || (provider(account) !== "outlook" && (folder === "sent" || folder === "drafts"));
    const marking = openedMark?.key === key ? openedMark : null;
    if (uid !== undefined && openedUnread === key && unmarked && !marking?.done) {
      const b = button(doc, "mail-btn mail-mark-read", marking?.busy ? t("Marking as read…") : t("Mark read"), () => void markOpened(key, account, folder, uid));
      b.disabled = !!marking?.busy;
      top.append(b);
    }
    if (mail?.webUrl)
      top.append(button(doc, "mail-btn", provider(mail.account) === "outlook" ? t("Open in Outlook") : t("Open in Gmail"), () => actions.openUrl(mail.webUrl)));
    if (mail) {
      if (folder === "drafts") top.append(button(doc, "mail-btn mail-edit-draft", t("Edit and send"), () => openComposer(store, actions, draftOfDraft(store, mail))));
      else {
        top.append(button(doc, "mail-btn mail-reply", t("Reply"), () => openComposer(store, actions, replyDraft(store, mail))));
        top.append(button(doc, "mail-btn mail-forward", t("Forward"), () => openComposer(store, actions, forwardDraft(store, mail, folder))));
      }
    }
    card.append(top);
    if (marking?.error && marking.error !== opening?.error) card.append(el(doc, "div", "mail-open-error", marking.error));
    if (!mail) {
      card.append(el(doc, "div", opening?.error ? "mail-open-error" : "inbox-status", opening?.error ?? t("Opening…")));
      return card;
    }
    card.append(el(doc, "div", "mail-open-subject", mail.subject || t("(no subject)")));
    const from = el(doc, "div", "mail-open-from");
    from.append(el(doc, "span", "mail-open-name", mail.fromName || mail.fromAddress));
    if (mail.fromName) from.append(el(doc, "span", "mail-open-address", mail.fromAddress));
    from.append(el(doc, "span", "inbox-date", dateText(mail.date)));
    card.append(from);
    card.append(el(doc, "div", "mail-open-text", mail.text));
    const pictures = embeddedPictures(mail.html);
    if (pictures.length) {
      const row = el(doc, "div", "mail-open-pictures");
      for (const src of pictures) {
        const img = el(doc, "img", "mail-open-picture");
        img.src = src;
        img.alt = "";
        row.append(img);
      }
      card.append(row);
    }
    if (mail.attachments?.length) {
      const files = el(doc, "div", "mail-open-files");
      files.append(el(doc, "span", "mail-open-files-title", t("Attachments")));
      for (const name of mail.attachments) files.append(el(doc, "span", "mail-open-file", name));
      card.append(files);
    }
    return card;
  };

  const sync = () => {
    const accounts = connectedAccounts(store);
    if (accounts.length > 0 && !accounts.includes(store.mailInboxShown)) store.mailInboxShown = accounts[0];
    // The inbox being checked answered (or the user went elsewhere).
    if (
      checking?.folder === "inbox" &&
      (store.mailInboxShown !== checking.account || store.mailFolder !== "inbox" || (checking.asked && store.mailInboxes[checking.account] !== checking.before))
    )
      checking = null;
    const list = shownList(store);
    const mail = store.mailOpened as OpenedMail | null;
    const opening = store.mailOpening;
    const unread = accounts.map((id) => store.mailInboxes[id]?.total ?? 0);
    const key = JSON.stringify([accounts, unread, store.mailInboxShown, store.mailFolder, list, mail?.uid, mail?.account, opening, checking !== null, refreshFailed, markingAll, markAllError, openedUnread, openedMark, getCatalogLanguage(), store.settings.mailAccounts]);
    if (key === drawn) return;
    drawn = key;
    root.replaceChildren();
    if (accounts.length === 0) {
      root.append(el(doc, "div", "inbox-status", t("Connect an email first: Settings → Connections → Email.")));
      root.append(button(doc, "mail-btn inbox-settings", t("Open Settings"), () => actions.openSettingsWindow("mail")));
      return;
    }
    root.append(drawTabs(accounts, list, !(mail || opening)));
    root.append(mail || opening ? drawOpened(mail) : drawList(list));
  };

  return {
    name: "inbox",
    el: root,
    sync,
    escape() {
      if (!store.mailOpened && !store.mailOpening) return false;
      back();
      return true;
    },
  };
}
