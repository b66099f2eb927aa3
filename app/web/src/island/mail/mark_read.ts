// Marking mail read on the server from the island: chosen messages, or every
// unread message of an inbox (every folder but spam means the inbox) or of
// the spam folder. The lists change only once the server took it.
import { NativeApi, type IslandStore, type MailSnapshot } from "../../engine";

// The folders whose whole unread mail the island offers to mark read.
export const MARK_ALL_FOLDERS: readonly string[] = ["inbox", "spam"];

const isUnread = (item: unknown) => !!item && typeof item === "object" && (item as { unread?: unknown }).unread === true;

export function hasUnread(list: MailSnapshot): boolean {
  return list.total > 0 || list.items.some(isUnread);
}

function readAll(list: MailSnapshot | undefined): void {
  if (!list) return;
  for (const item of list.items) if (isUnread(item)) (item as { unread: boolean }).unread = false;
  list.total = 0;
}

// Every unread message of the account's inbox or spam folder; the number
// marked. The native side sends the inbox's new snapshot; the spam list is
// the page's own to change. Throws the native error.
export async function markAllRead(store: IslandStore, account: string, folder: string): Promise<number> {
  const marked = Number(await NativeApi.mailMarkAllRead(account, folder));
  readAll(folder === "spam" ? store.mailFolderLists[`${account}:spam`] : store.mailInboxes[account]);
  store.notify();
  return Number.isFinite(marked) ? marked : 0;
}

// Messages of one folder by their uids (Gmail numbers each folder on its
// own, so only that folder's list changes here); throws the native error.
export async function markRead(store: IslandStore, account: string, folder: string, uids: number[]): Promise<void> {
  await NativeApi.mailMarkRead(account, folder, uids);
  const list = folder === "inbox" ? store.mailInboxes[account] : store.mailFolderLists[`${account}:${folder}`];
  for (const item of list?.items ?? []) {
    if (!isUnread(item) || !uids.includes((item as { uid?: unknown }).uid as number)) continue;
    (item as { unread: boolean }).unread = false;
    if (list.total > 0) list.total--;
  }
  store.notify();
}
