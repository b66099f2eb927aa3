// The manual sheet's part of the "finance" view: the month's totals, the
// sync state, a one-line form that adds an entry and the latest entries with
// their delete buttons. Every change goes through manual_fin_write and shows
// at once; the sheet is drawn again when "manual-fin" brings the synced copy.
import type { IslandStore } from "../../engine";
import { getAppLanguage, translate as t, translatePlural } from "../../engine/i18n";
import { button, el } from "../dom";
import type { ViewContext } from "../views";
import { latestEntries, manualErrorText, monthTotals, type ManualModel } from "./manual";

const SHOWN = 40;
const MASK = "••••";

export interface ManualHooks {
  add(entry: { label: string; amount: number; kind: string; day: string }): Promise<boolean>;
  remove(id: string): void;
  sync(): void;
  now(): number;
  money(value: number): string;
}

const locale = () => (getAppLanguage() === "en" ? "en-US" : "pt-BR");

function dayOf(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

function shortDay(day: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return day;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).toLocaleDateString(locale(), { day: "numeric", month: "short" });
}

// What the sheet is drawn from besides the form's own state.
function storeKey(store: IslandStore): unknown[] {
  return [store.manualFinance, store.manualStatus, store.manualSyncing, store.financeVisible];
}

// The form keeps what the user typed across redraws.
interface Draft {
  label: string;
  amount: string;
  kind: string;
  day: string;
  error: string;
}

export function manualSheet(ctx: ViewContext, hooks: ManualHooks) {
  const { doc, store } = ctx;
  const draft: Draft = { label: "", amount: "", kind: "gasto", day: "", error: "" };
  let busy = false;
  // Bumped when the form's message or state changes, so the view redraws.
  let rev = 0;
  const changed = () => {
    rev++;
    store.notify();
  };
  const shown = (v: number) => (store.financeVisible === false ? MASK : hooks.money(v));

  const form = (): HTMLElement => {
    const box = el(doc, "form", "fin-m-form");
    const label = el(doc, "input", "fin-m-input fin-m-label");
    label.placeholder = t("What was it?");
    label.value = draft.label;
    label.addEventListener("input", () => (draft.label = label.value));
    const amount = el(doc, "input", "fin-m-input fin-m-amount");
    amount.inputMode = "decimal";
    amount.placeholder = t("Amount");
    amount.value = draft.amount;
    amount.addEventListener("input", () => (draft.amount = amount.value));
    const kind = el(doc, "select", "fin-m-input fin-m-kind");
    for (const [value, text] of [["gasto", t("Expense")], ["recebimento", t("Income")]]) {
      const o = el(doc, "option", "", text);
      o.value = value;
      kind.append(o);
    }
    kind.value = draft.kind;
    kind.addEventListener("change", () => (draft.kind = kind.value));
    const day = el(doc, "input", "fin-m-input fin-m-day");
    day.type = "date";
    day.value = draft.day || dayOf(hooks.now());
    day.addEventListener("input", () => (draft.day = day.value));
    const add = button(doc, "fin-btn fin-m-add", t("Add"), () => {});
    add.type = "submit";
    add.disabled = busy;
    box.addEventListener("submit", (e) => {
      e.preventDefault();
      const value = Number(draft.amount.replace(/\s/g, "").replace(",", "."));
      if (draft.label.trim() === "" || !Number.isFinite(value) || value <= 0) {
        draft.error = t("Write what it was and an amount above zero.");
        changed();
        return;
      }
      busy = true;
      draft.error = "";
      rev++;
      void hooks.add({ label: draft.label.trim(), amount: value, kind: draft.kind, day: day.value || dayOf(hooks.now()) }).then((ok) => {
        busy = false;
        if (ok) {
          draft.label = "";
          draft.amount = "";
        } else draft.error = t("The entry could not be kept on this PC.");
        changed();
      });
    });
    box.append(label, amount, kind, day, add);
    return box;
  };

  const entryRow = (e: ReturnType<typeof latestEntries>[number]) => {
    const row = el(doc, "li", "fin-m-entry");
    row.dataset.id = e.id;
    const income = e.kind === "recebimento";
    const what = el(doc, "span", "fin-m-what");
    what.append(el(doc, "span", "fin-m-desc", e.label || t("Entry")));
    if (e.category) what.append(el(doc, "span", "fin-m-cat", e.category));
    row.append(
      el(doc, "span", "fin-m-date", shortDay(e.day)),
      what,
      el(doc, "span", `fin-m-value${income ? " in" : " out"}`, store.financeVisible === false ? MASK : (income ? "+" : "−") + hooks.money(e.amount)),
    );
    const del = button(doc, "fin-m-del", "×", () => hooks.remove(e.id));
    del.setAttribute("aria-label", t("Delete “{name}”", { name: e.label || t("Entry") }));
    del.title = del.getAttribute("aria-label") ?? "";
    row.append(del);
    return row;
  };

  return {
    key: () => [rev, ...storeKey(store)],
    draw(root: HTMLElement): void {
      const model = store.manual as ManualModel;
      const head = el(doc, "div", "fin-head");
      const totals = monthTotals(model, dayOf(hooks.now()).slice(0, 7));
      const month = el(doc, "div", "fin-total");
      month.append(el(doc, "span", "fin-label", t("This month")), el(doc, "span", "fin-total-amount fin-m-spent", `−${shown(totals.spent)}`));
      head.append(month);
      const inc = el(doc, "div", "fin-total fin-m-received-box");
      inc.append(el(doc, "span", "fin-label", t("Received")), el(doc, "span", "fin-m-received", `+${shown(totals.received)}`));
      head.append(inc);
      let state = "";
      if (store.manualSyncing) state = t("Syncing…");
      else if (model.pending > 0) state = translatePlural("{count} change waiting", "{count} changes waiting", model.pending);
      else if (model.syncedAt > 0)
        state = t("Synced at {time}", { time: new Date(model.syncedAt).toLocaleTimeString(locale(), { hour: "2-digit", minute: "2-digit" }) });
      if (state) head.append(el(doc, "span", "fin-updated fin-m-state", state));
      if (model.url) head.append(button(doc, "fin-btn fin-m-open", t("Open sheet"), () => ctx.actions.openUrl(model.url)));
      const sync = button(doc, "fin-btn fin-m-sync", store.manualSyncing ? t("Syncing…") : t("Sync"), () => hooks.sync());
      sync.disabled = store.manualSyncing;
      head.append(sync);
      root.append(head);
      const status = store.manualStatus;
      if (status !== "ok" && status !== "loading") root.append(el(doc, "div", status === "offline" ? "fin-status" : "fin-status fin-error", manualErrorText(status)));
      root.append(form());
      if (draft.error) root.append(el(doc, "div", "fin-status fin-error fin-m-error", draft.error));
      const latest = latestEntries(model, SHOWN);
      if (latest.length) {
        const list = el(doc, "ul", "fin-m-list");
        for (const e of latest) list.append(entryRow(e));
        root.append(list);
      } else root.append(el(doc, "div", "fin-status fin-m-empty", t("No entries yet. Add the first one above.")));
    },
  };
}
