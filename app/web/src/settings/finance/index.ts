// The settings page "finance", its bank part: the banks connected through
// Pluggy, the guide and form that connect them with the user's own client,
// and disconnecting.
import { errorText } from "../../engine/bridge";
import { translate as t } from "../../engine/i18n";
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
