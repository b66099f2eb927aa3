// The overview's badges: the mail accounts with unread mail or a lost
// connection, WhatsApp's unread chats, and the apps' message counts.
import type { IslandStore } from "../../engine";
import { translate } from "../../engine/i18n";

export interface MailBadge {
  account: string;
  provider: "gmail" | "outlook";
  label: string;
  // The unread count, or null when the account asks to be connected again.
  count: number | null;
}

const kindOf = (account: string) => account.split("-")[0];
const numberOf = (account: string) => {
  const n = Number(account.split("-")[1] ?? "1");
  return Number.isFinite(n) ? n : 99;
};
const PROVIDERS = { gmail: "Gmail", outlook: "Outlook" } as const;

export function providerName(account: string): string {
  const kind = kindOf(account);
  return kind === "outlook" ? PROVIDERS.outlook : PROVIDERS.gmail;
}

// Gmail accounts before Outlook ones, each kind by its account number.
export function accountOrder(a: string, b: string): number {
  const ka = kindOf(a) === "outlook" ? 1 : 0;
  const kb = kindOf(b) === "outlook" ? 1 : 0;
  return ka - kb || numberOf(a) - numberOf(b) || a.localeCompare(b);
}

export function accountLabel(account: string, address: string): string {
  const at = address.indexOf("@");
  if (at > 0) return address.slice(0, at);
  return `${providerName(account)} ${numberOf(account)}`;
}

const unreadOf = (items: unknown[]) => items.filter((i) => !!i && typeof i === "object" && (i as { unread?: unknown }).unread === true).length;

export function mailBadges(store: Pick<IslandStore, "mailInboxes" | "mailAddress">): MailBadge[] {
  const out: MailBadge[] = [];
  const accounts = Object.keys(store.mailInboxes).sort(accountOrder);
  for (const account of accounts) {
    const inbox = store.mailInboxes[account];
    const address = store.mailAddress(account);
    const connected = address !== "" || inbox.status !== "none";
    if (!connected) continue;
    const unread = unreadOf(inbox.items);
    const reconnect = inbox.status === "reconnect";
    if (unread > 0) out.push({ account, provider: kindOf(account) === "outlook" ? "outlook" : "gmail", label: accountLabel(account, address), count: unread });
    else if (reconnect) out.push({ account, provider: kindOf(account) === "outlook" ? "outlook" : "gmail", label: accountLabel(account, address), count: null });
  }
  return out;
}

export function mailBadgeText(b: MailBadge): string {
  return `${b.label} · ${b.count === null ? translate("reconnect") : b.count}`;
}
