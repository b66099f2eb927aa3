// The voice commands that open the mail composer: a new mail to a person,
// and a reply to the open mail. The user checks the draft and sends it.
import type { IslandStore } from "../../engine";
import { translate as t } from "../../engine/i18n";
import { normalise_sentence } from "../../engine/voice_catalogue";
import type { VoiceAction } from "../voice/actions";
import { openComposer, replyDraft, validAddress } from "./compose";
import { connectedAccounts, type MailRow, type OpenedMail } from "./inbox";

const SUBJECT_WORDS = 6;

// The address a spoken recipient means: an address as said, else the sender
// of a listed mail whose name is the words said or holds them.
export function contactAddress(store: IslandStore, said: string): string {
  const plain = said.trim();
  if (validAddress(plain)) return plain;
  const want = normalise_sentence(plain);
  if (!want) return "";
  const senders: MailRow[] = [];
  for (const inbox of Object.values(store.mailInboxes))
    for (const item of inbox.items) {
      const row = item as MailRow;
      if (row && typeof row.fromAddress === "string" && validAddress(row.fromAddress)) senders.push(row);
    }
  const name = (r: MailRow) => normalise_sentence(typeof r.fromName === "string" ? r.fromName : "");
  const found =
    senders.find((r) => name(r) === want) ??
    senders.find((r) => ` ${name(r)} `.includes(` ${want} `)) ??
    senders.find((r) => normalise_sentence(r.fromAddress.split("@")[0]) === want);
  return found?.fromAddress ?? "";
}

export const MAIL_COMPOSE_VOICE: Record<string, VoiceAction> = {
  "mail.compose": (run) => {
    const { store, actions } = run.hooks;
    if (connectedAccounts(store).length === 0) {
      run.show("error", t("Connect an email first: Settings → Connections → Email."));
      return;
    }
    const said = (run.slots.pessoa ?? "").trim();
    const body = (run.slots.mensagem ?? "").trim();
    const subject = (run.slots.assunto ?? "").trim() || body.split(/\s+/).filter(Boolean).slice(0, SUBJECT_WORDS).join(" ");
    store.voice = null;
    // A name no mail matches stays as said, for the user to complete.
    openComposer(store, actions, { to: contactAddress(store, said) || said, subject, body });
  },
  "mail.reply": (run) => {
    const { store, actions } = run.hooks;
    const opened = store.mailOpened as OpenedMail | null;
    if (!opened) {
      run.show("error", t("Open an email before replying: say “abre o último email”."));
      return;
    }
    store.voice = null;
    openComposer(store, actions, replyDraft(store, opened, (run.slots.mensagem ?? "").trim()));
  },
};
