// The settings page "mail": the connected accounts with their Disconnect
// buttons, the form that connects a Gmail account with an app password, and
// the Outlook sign-in with the user's own client id.
import { errorText } from "../../engine/bridge";
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import type { SettingsContext } from "../context";
import { block, button, el, footnote, formRow, group, input, notice, row } from "../widgets";

interface Account {
  id: string;
  provider: "gmail" | "outlook";
  address: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

// The accounts in the settings, main slots first, then the extra ones in order.
export function mailAccountList(accounts: unknown): Account[] {
  const a = (accounts && typeof accounts === "object" ? accounts : {}) as Record<string, unknown>;
  const out: Account[] = [];
  if (text(a.gmail)) out.push({ id: "gmail", provider: "gmail", address: text(a.gmail) });
  if (text(a.outlook)) out.push({ id: "outlook", provider: "outlook", address: text(a.outlook) });
  for (const e of Array.isArray(a.extra) ? a.extra : []) {
    const id = text(e?.id);
    const provider = id.split("-")[0];
    if ((provider === "gmail" || provider === "outlook") && text(e?.address)) out.push({ id, provider, address: text(e.address) });
  }
  return out;
}

// What the page says for a failed connect: the short codes in the user's
// words, any other text without its "api: ".
export function connectErrorText(error: string): string {
  switch (error) {
    case "badPassword":
      return t("Gmail did not accept this address and app password.");
    case "tooManyAccounts":
      return t("Four Gmail accounts are already connected. Remove one first.");
    case "offline":
      return t("Could not reach Gmail. Check your internet connection.");
    case "tooBig":
      return t("Gmail refused the login as too large.");
    default:
      return t("Could not connect: {error}", { error: error.startsWith("api: ") ? error.slice(5) : error });
  }
}

// Five groups of 8-4-4-4-12 hexadecimal digits, as native code checks it too.
export function isClientId(text: string): boolean {
  return /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/.test(text);
}

export function outlookErrorText(error: string): string {
  switch (error) {
    case "badClient":
      return t("This is not a valid application (client) ID.");
    case "adminConsent":
      return t("Your organisation's administrator must approve this app first.");
    case "cancelled":
      return t("The Outlook sign-in was cancelled.");
    case "timeout":
      return t("The Outlook sign-in took too long. Try again.");
    case "reconnect":
      return t("Outlook refused the sign-in. Try again.");
    case "offline":
      return t("Could not reach Outlook. Check your internet connection.");
    case "tooManyAccounts":
      return t("Four Outlook accounts are already connected. Remove one first.");
    default:
      return t("Could not connect: {error}", { error: error.startsWith("api: ") ? error.slice(5) : error });
  }
}

function outlookForm(ctx: SettingsContext): HTMLElement {
  const accounts = (ctx.settings.mailAccounts ?? {}) as Record<string, unknown>;
  const client = input(text(accounts.outlookClient), "00000000-0000-0000-0000-000000000000");
  client.classList.add("mail-outlook-client");
  client.autocomplete = "off";
  client.spellcheck = false;
  const notices = el("div", "mail-outlook-notices");
  const connect = button(
    t("Connect Outlook"),
    async () => {
      const id = client.value.trim();
      if (!isClientId(id)) {
        notices.replaceChildren(notice(outlookErrorText("badClient"), "err"));
        return;
      }
      connect.disabled = true;
      notices.replaceChildren(notice(t("Sign in to Outlook in the window that opened…")));
      try {
        const reply = await NativeApi.mailConnectOutlook<{ address?: unknown }>(id);
        notices.replaceChildren(notice(t("Connected as {address}.", { address: text(reply?.address) }), "ok"));
      } catch (e) {
        notices.replaceChildren(notice(outlookErrorText(errorText(e)), "err"));
      } finally {
        connect.disabled = false;
      }
    },
    "mail-connect-outlook",
  );
  return group(
    t("Add an Outlook account"),
    block(
      footnote(t("Register an app with the Microsoft identity platform as a public client with the redirect address http://localhost, then paste its application (client) ID here. The sign-in opens in a window of its own.")),
      formRow(t("Client ID"), client),
      row("", null, connect),
      notices,
    ),
  );
}

// An account's row with its Disconnect button. On success the native side
// saves the settings without it, and the settings-changed that follows
// redraws the page; a failure is said in `notices` and the row stays.
function accountRow(a: Account, notices: HTMLElement): HTMLElement {
  const off = button(
    t("Disconnect"),
    async () => {
      off.disabled = true;
      notices.replaceChildren();
      try {
        await NativeApi.mailDisconnect(a.id);
      } catch (e) {
        const error = errorText(e);
        notices.replaceChildren(
          notice(t("Could not disconnect {address}: {error}", { address: a.address, error: error.startsWith("api: ") ? error.slice(5) : error }), "err"),
        );
        off.disabled = false;
      }
    },
    "mail-disconnect",
  );
  const r = row(a.address, a.provider === "gmail" ? t("Gmail") : t("Outlook"), off);
  r.classList.add("mail-account");
  r.dataset.account = a.id;
  return r;
}

export function buildMail(ctx: SettingsContext): HTMLElement[] {
  const accounts = mailAccountList(ctx.settings.mailAccounts);
  const accountNotices = el("div", "mail-account-notices");
  const list = accounts.length ? [...accounts.map((a) => accountRow(a, accountNotices)), accountNotices] : [footnote(t("No mail account is connected yet."))];

  const address = input("", t("you@gmail.com"), "email");
  address.classList.add("mail-address");
  address.autocomplete = "off";
  const password = input("", t("16-letter app password"), "password");
  password.classList.add("mail-password");
  const notices = el("div", "mail-notices");
  const connect = button(
    t("Connect Gmail"),
    async () => {
      connect.disabled = true;
      notices.replaceChildren(notice(t("Checking with Gmail…")));
      try {
        const reply = await NativeApi.mailConnect<{ address?: unknown }>("gmail", address.value, password.value);
        password.value = "";
        notices.replaceChildren(notice(t("Connected as {address}.", { address: text(reply?.address) || address.value.trim() }), "ok"));
        address.value = "";
      } catch (e) {
        notices.replaceChildren(notice(connectErrorText(errorText(e)), "err"));
      } finally {
        connect.disabled = false;
      }
    },
    "mail-connect",
  );

  return [
    group(t("Accounts"), ...list),
    group(
      t("Add a Gmail account"),
      block(
        footnote(t("Turn on two-step verification in your Google account, create an app password there and paste the sixteen letters Google shows.")),
        formRow(t("Address"), address),
        formRow(t("App password"), password),
        row("", null, connect),
        notices,
      ),
    ),
    outlookForm(ctx),
  ];
}
