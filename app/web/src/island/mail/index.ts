// Mail on the island: the inbox and the composer, and the inbox updates.
import { NativeApi, type MailSnapshot } from "../../engine";
import type { View, ViewContext } from "../views";
import { composeView, openComposer, type MailDraft } from "./compose";
import "./compose.css";
import { inboxView } from "./inbox";
import "./mail.css";

const isSnapshot = (v: unknown): v is MailSnapshot =>
  typeof v === "object" && v !== null && typeof (v as MailSnapshot).account === "string" && (v as MailSnapshot).account !== "";

export function mountMail(ctx: ViewContext) {
  const { store } = ctx;
  // Every inbox checked now; the answer is the cached snapshots, taken as at
  // load (no new-mail notice), and the checked ones follow as events.
  const refreshInbox = async (): Promise<boolean> => {
    const answer = await NativeApi.mailInbox(true);
    if (!Array.isArray(answer)) return false;
    for (const snapshot of answer) if (isSnapshot(snapshot)) mail.inbox({ ...snapshot, fresh: [] });
    return true;
  };
  const mail = {
    views: [] as View[],
    // True while a mail is being sent (the island then neither collapses nor drags).
    sending: false,
    // Opens the composer on a new draft; a file joins the draft being written instead.
    compose(draft: Partial<MailDraft>): void {
      const current = store.mailDraft as MailDraft | null;
      if (current && draft.attachment && Object.keys(draft).length === 1) {
        current.attachment = draft.attachment;
        store.mailDraftRev++;
        ctx.actions.setView("mail");
        store.notify();
        return;
      }
      openComposer(store, ctx.actions, draft);
    },
    animating: () => false,
    entered(_view: string): void {},
    // One account's inbox; the mail notices come with the notices work.
    inbox(snapshot: unknown): void {
      if (!isSnapshot(snapshot)) return;
      const items = Array.isArray(snapshot.items) ? snapshot.items : [];
      store.mailInboxes[snapshot.account] = {
        account: snapshot.account,
        folder: typeof snapshot.folder === "string" ? snapshot.folder : "inbox",
        status: typeof snapshot.status === "string" ? snapshot.status : "none",
        items,
        total: Number.isFinite(snapshot.total) ? snapshot.total : items.length,
        fresh: Array.isArray(snapshot.fresh) ? snapshot.fresh : [],
      };
      store.notify();
    },
    folder(snapshot: unknown): void {
      if (!isSnapshot(snapshot) || typeof snapshot.folder !== "string") return;
      store.mailFolderLists[`${snapshot.account}:${snapshot.folder}`] = { ...snapshot, items: Array.isArray(snapshot.items) ? snapshot.items : [] };
      store.notify();
    },
    // The unread mail over all inboxes.
    unread(): number {
      let n = 0;
      for (const inbox of Object.values(store.mailInboxes)) {
        for (const item of inbox.items) if (item && typeof item === "object" && (item as { unread?: unknown }).unread === true) n++;
      }
      return n;
    },
  };
  mail.views = [
    composeView(ctx.doc, store, ctx.actions, (on) => {
      mail.sending = on;
    }),
    inboxView(ctx.doc, store, ctx.actions, refreshInbox),
  ];
  return mail;
}
export type Mail = ReturnType<typeof mountMail>;
