// The notices' texts: a WhatsApp message's line and the mail notice's title,
// text and app name.
import { translate } from "../../engine/i18n";

export interface MailItem {
  account: string;
  uid: unknown;
  fromName?: string;
  fromAddress?: string;
  subject?: string;
  date?: number;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

const duration = (s: unknown) => {
  const n = Math.max(0, Math.round(Number(s) || 0));
  return `${Math.floor(n / 60)}:${String(n % 60).padStart(2, "0")}`;
};

// The text of a message by its type: the text, a mark before the caption, or the type's word.
export function messageText(m: Record<string, unknown>): string {
  const type = str(m.type) || "chat";
  const caption = str(m.caption) || str(m.text);
  switch (type) {
    case "chat":
    case "text":
      return str(m.text);
    case "image":
      return `📷 ${caption || translate("Photo")}`;
    case "video":
      return `🎬 ${caption || translate("Video")}`;
    case "document":
      return `📄 ${caption || str(m.filename) || translate("Document")}`;
    case "audio":
    case "ptt":
      return `${translate("Audio")} ${duration(m.seconds ?? m.duration)}`;
    case "sticker":
      return translate("Sticker");
    default:
      return type;
  }
}

const senderOf = (i: MailItem) => str(i.fromName) || str(i.fromAddress);

export function mailNoticeTexts(items: readonly MailItem[]): { title: string; text: string } {
  if (items.length === 1) {
    return { title: translate("New email from {name}", { name: senderOf(items[0]) }), text: str(items[0].subject) || translate("(no subject)") };
  }
  const names = [...new Set(items.map(senderOf).filter(Boolean))];
  let text = "";
  if (names.length <= 2) text = names.length === 2 ? translate("{first} and {second}", { first: names[0], second: names[1] }) : (names[0] ?? "");
  else text = translate("{names} and {count} more", { names: names.slice(0, 2).join(", "), count: names.length - 2 });
  return { title: translate("{count} new emails", { count: items.length }), text };
}

// The card's app: the provider, with the account when it has siblings; "Email" for several accounts.
export function noticeApp(accounts: readonly string[], known: readonly string[], address: (a: string) => string): string {
  if (accounts.length !== 1) return translate("Email");
  const account = accounts[0];
  const kind = account.split("-")[0];
  const provider = kind === "outlook" ? "Outlook" : "Gmail";
  const siblings = known.filter((a) => a.split("-")[0] === kind && address(a) !== "");
  const local = address(account).split("@")[0];
  return siblings.length > 1 && local ? `${provider} · ${local}` : provider;
}
