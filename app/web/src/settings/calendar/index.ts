// The settings page "calendar": the connected account, the set-up guide for
// the script that bridges to Google (copy, deploy, paste its address), and
// disconnecting. The script's key never reaches the page: copying only tells
// whether it worked.
import { errorText } from "../../engine/bridge";
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import type { SettingsContext } from "../context";
import { block, button, el, footnote, formRow, group, input, notice, row, type NoticeKind } from "../widgets";
import "./calendar.css";

const text = (v: unknown) => (typeof v === "string" ? v : "");

// What the page says for a failed connect: the short codes in the user's
// words, any other text as the script's error without its "api: ".
export function calendarConnectError(error: string): string {
  switch (error) {
    case "badUrl":
      return t("This is not a web-app address: it starts with https://script.google.com/macros/ and ends in /exec.");
    case "access":
      return t("Google asked for a sign-in: in the deployment, “Who has access” must be “Anyone”.");
    case "badKey":
      return t("The deployed script has another key. Copy the script again, paste it over the old code and deploy a new version.");
    case "offline":
      return t("Could not reach Google. Check your internet connection.");
    default:
      return t("The script answered: {error}", { error: error.replace(/^api: /, "") });
  }
}

// A notice that outlives the redraws a change of the settings brings.
const CARRIED_MS = 8000;
let carried: { text: string; kind: NoticeKind; until: number } | null = null;
const carry = (text: string, kind: NoticeKind) => (carried = { text, kind, until: Date.now() + CARRIED_MS });

function copyButton(notices: HTMLElement, label: string): HTMLButtonElement {
  const copy = button(
    label,
    async () => {
      copy.disabled = true;
      carried = null;
      try {
        await NativeApi.calendarCopyScript();
        notices.replaceChildren(notice(t("The script is on the clipboard. Paste it into the Apps Script editor."), "ok"));
      } catch (e) {
        notices.replaceChildren(notice(t("Could not copy the script: {error}", { error: errorText(e) }), "err"));
      } finally {
        copy.disabled = false;
      }
    },
    "calendar-copy",
  );
  return copy;
}

function steps(items: string[]): HTMLElement {
  const list = el("ol", "calendar-steps");
  for (const s of items) list.append(el("li", "", s));
  return list;
}

function connectForm(ctx: SettingsContext, notices: HTMLElement, label: string): HTMLElement[] {
  const url = input("", "https://script.google.com/macros/s/…/exec", "url");
  url.classList.add("calendar-url");
  const connect = button(
    label,
    async () => {
      connect.disabled = true;
      notices.replaceChildren(notice(t("Checking with Google…")));
      try {
        const account = text(await NativeApi.calendarConnect<string>(url.value));
        carry(t("Connected as {account}.", { account }), "ok");
        // The native side saved the account and announces it; the page shows it at once.
        ctx.settings.calendarAccount = account;
        ctx.refresh();
      } catch (e) {
        notices.replaceChildren(notice(calendarConnectError(errorText(e)), "err"));
      } finally {
        connect.disabled = false;
      }
    },
    "calendar-connect",
  );
  url.addEventListener("keydown", (e) => {
    if (e.key === "Enter") connect.click();
  });
  return [formRow(t("Web app URL"), url), row("", null, connect)];
}

export function buildCalendar(ctx: SettingsContext): HTMLElement[] {
  const account = text(ctx.settings.calendarAccount);
  const top = el("div", "calendar-notices");
  const notices = el("div", "calendar-notices");
  if (carried && Date.now() < carried.until) top.append(notice(carried.text, carried.kind));
  else carried = null;
  if (account) {
    const disconnect = button(
      t("Disconnect"),
      async () => {
        disconnect.disabled = true;
        try {
          await NativeApi.calendarDisconnect();
          carry(t("Disconnected. To end the bridge for good, also delete the script project in your Google account."), "plain");
          ctx.settings.calendarAccount = "";
          ctx.refresh();
        } catch (e) {
          top.replaceChildren(notice(t("Could not disconnect: {error}", { error: errorText(e) }), "err"));
          disconnect.disabled = false;
        }
      },
      "calendar-disconnect",
    );
    const status = row(account, t("Google Calendar, through the script in your account"), disconnect);
    status.classList.add("calendar-account");
    return [
      group(t("Account"), status, top),
      group(
        t("Update the script"),
        block(
          footnote(t("When Tovel asks for a newer script, copy it and replace the old code without changing its address.")),
          steps([
            t("Copy the script and paste it over the old code in the Apps Script editor, then save."),
            t("Deploy → Manage deployments → edit → Version: New version → Deploy."),
            t("Run “autorizar” once more if Google asks for new permissions."),
          ]),
          row("", null, copyButton(notices, t("Copy script"))),
          footnote(t("Moved the script to a new deployment? Paste its address here.")),
          ...connectForm(ctx, notices, t("Connect again")),
          notices,
        ),
      ),
    ];
  }
  return [
    group(t("Account"), footnote(t("Google Calendar is not connected yet.")), top),
    group(
      t("Connect Google Calendar"),
      block(
        footnote(t("Tovel reaches your calendar through a small script that runs in your own Google account and answers only to the key Tovel keeps. Don't share the script or its address: together they open your calendar.")),
        steps([
          t("Copy the script."),
          t("At script.google.com make a new project, replace its code with the script and save."),
          t("Deploy → New deployment → type “Web app”, execute as “Me”, who has access “Anyone”. Google asks for the calendar permission."),
          t("Copy the “Web app URL” and paste it below."),
          t("For the finance sheet and notes, also run “autorizar” once in the editor."),
        ]),
        row("", null, copyButton(notices, t("Copy script"))),
        ...connectForm(ctx, notices, t("Connect")),
        notices,
      ),
    ),
  ];
}
