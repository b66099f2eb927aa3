// The settings page "finance": the manual sheet in the user's spreadsheet,
// read on demand; the banks connected through Pluggy, the guide and form
// that connect them with the user's own client, and disconnecting.
import { errorText } from "../../engine/bridge";
import { translate as t, translatePlural } from "../../engine/i18n";
import { manualErrorText, manualModel } from "../../island/finance/manual";
import { NativeApi } from "../../engine/native";
import type { SettingsContext } from "../context";
import { block, button, el, footnote, formRow, group, input, notice, row } from "../widgets";
import "./finance.css";

const text = (v: unknown) => (typeof v === "string" ? v : "");

export const ITEM_FORM = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// A failed connect in the user's words; the provider's own texts without "api: ".
export function financeErrorText(error: string): string {
  if (error === "auth") return t("Pluggy refused this client ID or client secret.");
  if (error === "badItems") return t("No valid item ID. An item ID looks like {form}.", { form: ITEM_FORM });
  if (error.startsWith("item: ")) return t("Pluggy did not find the item {id}.", { id: error.slice(6) });
  if (error === "offline") return t("No internet connection. Try again once you are online.");
  return t("Pluggy answered: {text}", { text: error.replace(/^api: /, "") });
}

export function buildFinance(ctx: SettingsContext): HTMLElement[] {
  const banks = text(ctx.settings.financeBanks).trim();
  const state = el("div", "fin-state-notices");
  const connected = banks
    ? (() => {
        const disconnect = button(
          t("Disconnect"),
          async () => {
            disconnect.disabled = true;
            try {
              await NativeApi.financeDisconnect();
              ctx.refresh();
            } catch (e) {
              state.replaceChildren(notice(financeErrorText(errorText(e)), "err"));
              disconnect.disabled = false;
            }
          },
          "fin-disconnect",
        );
        const r = row(banks, t("Connected through Pluggy"), disconnect);
        r.classList.add("fin-connected");
        return r;
      })()
    : footnote(t("No bank is connected yet."));

  const id = input("", t("Client ID"));
  id.classList.add("fin-client-id");
  const secret = input("", t("Client secret"), "password");
  secret.classList.add("fin-client-secret");
  const items = el("textarea", "fin-items");
  items.placeholder = ITEM_FORM;
  items.spellcheck = false;
  const notices = el("div", "fin-notices");
  const connect = button(
    banks ? t("Connect again") : t("Connect banks"),
    async () => {
      connect.disabled = true;
      notices.replaceChildren(notice(t("Checking with Pluggy…")));
      try {
        const names = await NativeApi.financeConnect<string>(id.value, secret.value, items.value);
        secret.value = "";
        notices.replaceChildren(notice(t("Connected: {banks}.", { banks: text(names) }), "ok"));
      } catch (e) {
        notices.replaceChildren(notice(financeErrorText(errorText(e)), "err"));
      } finally {
        connect.disabled = false;
      }
    },
    "main-btn fin-connect",
  );

  const steps = el(
    "ol",
    "fin-steps",
    el("li", "", t("Link your banks in MeuPluggy (meu.pluggy.ai).")),
    el("li", "", t("Create an application in Pluggy's dashboard (dashboard.pluggy.ai) and copy its client ID and client secret.")),
    el("li", "", t("In the dashboard, connect MeuPluggy to the application and copy the item ID of each connection.")),
  );

  return [
    sheetGroup(ctx),
    group(t("Banks through Pluggy"), connected, state),
    group(
      banks ? t("Change the connected banks") : t("Connect your banks"),
      block(
        steps,
        formRow(t("Client ID"), id),
        formRow(t("Client secret"), secret),
        formRow(t("Item IDs, one per line"), items),
        footnote(t("Connecting again replaces the whole list: give every item you want to see.")),
        row("", null, connect),
        notices,
      ),
    ),
  ];
}

// The manual sheet: it lives in the Google account connected for the calendar
// and is read here only when asked.
function sheetGroup(ctx: SettingsContext): HTMLElement {
  if (text(ctx.settings.calendarAccount) === "")
    return group(t("Finance sheet"), block(footnote(t("Your own finance sheet lives in your Google Drive. Connect your Google account in Calendar first.")), row("", null, button(t("Open Calendar"), () => ctx.show("calendar"), "fin-sheet-calendar"))));
  const notices = el("div", "fin-sheet-notices");
  const read = button(
    t("Read the sheet now"),
    async () => {
      read.disabled = true;
      notices.replaceChildren(notice(t("Reading your sheet…")));
      try {
        const sheet = manualModel(await NativeApi.manualFinSync());
        const what = [translatePlural("{count} entry", "{count} entries", sheet.entries.length), translatePlural("{count} account", "{count} accounts", sheet.accounts.length), translatePlural("{count} card", "{count} cards", sheet.cards.length)].join(", ");
        notices.replaceChildren(notice(t("In step with your sheet: {what}.", { what }), "ok"));
        if (sheet.url) notices.append(row("", null, button(t("Open sheet"), () => void NativeApi.openUrl(sheet.url), "fin-sheet-open")));
      } catch (e) {
        notices.replaceChildren(notice(manualErrorText(errorText(e)), "err"));
      } finally {
        read.disabled = false;
      }
    },
    "fin-sheet-read",
  );
  return group(t("Finance sheet"), row(t("Your spreadsheet “Tovel — Finanças”"), t("Kept on this PC by the island and synced with your Google account {account}.", { account: text(ctx.settings.calendarAccount) }), read), notices);
}
