// The "finance" view: one card per connected bank with its logo or colour, the
// cash in its accounts, the next card bill and the latest transactions, and a
// refresh that asks the banks for fresh data.
import type { IslandStore } from "../../engine";
import { getAppLanguage, translate as t } from "../../engine/i18n";
import { button, el, eyeGlyph } from "../dom";
import { viewElement, type View, type ViewContext } from "../views";
import { manualSheet, type ManualHooks } from "./manual_view";
import { bankCash, bankTroubleText, flagged, isCard, nextBill, recentTransactions, snapshotErrorText, type Bank, type FinanceModel } from "./model";

const RECENT = 3;
const MASK = "••••";

const locale = () => (getAppLanguage() === "en" ? "en-US" : "pt-BR");

export function money(value: number, currency = "BRL"): string {
  try {
    return new Intl.NumberFormat(locale(), { style: "currency", currency: currency || "BRL" }).format(value);
  } catch {
    return value.toFixed(2);
  }
}

function shortDay(day: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(day);
  if (!m) return day;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).toLocaleDateString(locale(), { day: "numeric", month: "short" });
}

export interface FinanceViewHooks {
  refresh(): void;
  // The last snapshot error as native code gave it.
  error(): string;
  now(): number;
  sheet: ManualHooks;
}

const banksOn = (store: IslandStore) => typeof store.settings.financeBanks === "string" && store.settings.financeBanks.trim() !== "";
const sheetOn = (store: IslandStore) => typeof store.settings.calendarAccount === "string" && store.settings.calendarAccount !== "";

// The manual sheet is shown when it is the only one kept, or chosen while both are.
export function sheetShown(store: IslandStore): boolean {
  if (!sheetOn(store)) return false;
  return !banksOn(store) || store.financeMode === "manual";
}

function statusText(store: IslandStore, error: string): string | null {
  if (store.financeStatus === "ok") return null;
  if (store.financeStatus === "loading") return t("Loading…");
  return snapshotErrorText(store.financeStatus === "error" ? error : store.financeStatus);
}

export function financeView(ctx: ViewContext, hooks: FinanceViewHooks): View & { onEnter(run: () => Promise<void> | void): void } {
  const { doc, store } = ctx;
  const root = viewElement(doc, "finance");
  let drawn = "";
  // Amounts stay hidden while the user masked them (here or in the daily summary).
  const shown = (value: number, currency?: string) => (store.financeVisible === false ? MASK : money(value, currency));

  const mark = (bank: Bank) => {
    if (bank.logo) {
      const img = el(doc, "img", "fin-logo");
      img.src = bank.logo;
      img.alt = "";
      return img;
    }
    return el(doc, "span", "fin-mark", (bank.name.trim()[0] ?? "?").toUpperCase());
  };

  const line = (label: string, amount: string, cls: string) => {
    const row = el(doc, "div", `fin-line ${cls}`);
    row.append(el(doc, "span", "fin-label", label), el(doc, "span", "fin-amount", amount));
    return row;
  };

  const card = (bank: Bank) => {
    const box = el(doc, "article", "fin-bank");
    box.dataset.item = bank.itemId;
    if (bank.color) box.style.setProperty("--bank", bank.color);
    if (flagged(bank)) box.classList.add("flagged");
    const head = el(doc, "header", "fin-bank-head");
    head.append(mark(bank), el(doc, "span", "fin-bank-name", bank.name || t("Bank")));
    box.append(head);
    const trouble = bankTroubleText(bank);
    if (trouble) box.append(el(doc, "div", "fin-trouble", trouble));
    if (bank.error) return box;
    const currency = bank.accounts[0]?.currency ?? "BRL";
    if (bank.accounts.some((a) => !isCard(a))) box.append(line(t("Balance"), shown(bankCash(bank), currency), "fin-balance"));
    for (const a of bank.accounts.filter(isCard)) {
      const bill = nextBill(a, hooks.now());
      const label = bill ? t("Card bill · due {day}", { day: shortDay(bill.dueDate) }) : t("Card bill");
      box.append(line(label, shown(bill ? bill.total : Math.abs(a.balance), a.currency), "fin-bill"));
    }
    const recent = recentTransactions(bank, RECENT);
    if (recent.length) {
      const txs = el(doc, "ul", "fin-txs");
      for (const tx of recent) {
        const item = el(doc, "li", "fin-tx");
        const out = tx.kind === "DEBIT";
        const desc = tx.instalment ? `${tx.description} (${tx.instalment})` : tx.description;
        item.append(el(doc, "span", "fin-tx-desc", desc || t("Transaction")), el(doc, "span", `fin-tx-amount${out ? " out" : " in"}`, store.financeVisible === false ? MASK : (out ? "−" : "+") + money(Math.abs(tx.amount), currency)));
        txs.append(item);
      }
      box.append(txs);
    } else if (bank.accounts.length === 0) {
      box.append(el(doc, "div", "fin-empty", t("No accounts in this connection.")));
    }
    return box;
  };

  const sheet = manualSheet(ctx, hooks.sheet);
  // Both kept: a switch between the spreadsheet and the banks.
  const modes = () => {
    const bar = el(doc, "div", "fin-modes");
    bar.setAttribute("role", "tablist");
    for (const [mode, label] of [["manual", t("Sheet")], ["banks", t("Banks")]] as const) {
      const b = button(doc, `fin-mode${store.financeMode === mode ? " on" : ""}`, label, () => {
        if (store.financeMode === mode) return;
        store.financeMode = mode;
        store.notify();
        if (ctx.store.view === "finance") void hooksEntered();
      });
      b.setAttribute("role", "tab");
      b.setAttribute("aria-selected", String(store.financeMode === mode));
      b.dataset.mode = mode;
      bar.append(b);
    }
    return bar;
  };
  let hooksEntered: () => Promise<void> | void = () => {};

  const sync = () => {
    const model = store.finance as FinanceModel | null;
    const connected = banksOn(store);
    const both = connected && sheetOn(store);
    const showSheet = sheetShown(store);
    const error = hooks.error();
    const key = JSON.stringify([connected, both, showSheet, store.financeMode, store.financeStatus, store.financeSyncing, store.financeAt, store.financeVisible, error, getAppLanguage(), model?.banks, showSheet ? sheet.key() : null]);
    if (key === drawn) return;
    drawn = key;
    root.replaceChildren();
    if (both) root.append(modes());
    if (showSheet) {
      sheet.draw(root);
      return;
    }
    if (!connected) {
      const box = el(doc, "div", "fin-status");
      box.append(el(doc, "span", "", t("Connect your banks first: Settings → Connections → Finances.")));
      box.append(button(doc, "fin-btn", t("Open settings"), () => ctx.actions.openSettingsWindow("finance")));
      root.append(box);
      return;
    }
    const head = el(doc, "div", "fin-head");
    const banks = model?.banks ?? [];
    const cash = banks.reduce((sum, b) => sum + (b.error ? 0 : bankCash(b)), 0);
    const total = el(doc, "div", "fin-total");
    total.append(el(doc, "span", "fin-label", t("In your accounts")), el(doc, "span", "fin-total-amount", model ? shown(cash, model.currency) : "—"));
    head.append(total);
    if (store.financeAt > 0)
      head.append(el(doc, "span", "fin-updated", t("Updated at {time}", { time: new Date(store.financeAt).toLocaleTimeString(locale(), { hour: "2-digit", minute: "2-digit" }) })));
    const visible = store.financeVisible !== false;
    const eye = button(doc, "fin-btn fin-eye", "", () => {
      store.financeVisible = !visible;
      store.notify();
    });
    eye.append(eyeGlyph(doc, visible));
    eye.setAttribute("aria-label", visible ? t("Hide amounts") : t("Show amounts"));
    eye.title = eye.getAttribute("aria-label") ?? "";
    head.append(eye);
    const refresh = button(doc, "fin-btn fin-refresh", store.financeSyncing ? t("Refreshing…") : t("Refresh"), () => hooks.refresh());
    refresh.disabled = store.financeSyncing;
    head.append(refresh);
    root.append(head);
    const status = statusText(store, error);
    // A failed reload keeps the last banks under its message.
    if (status) root.append(el(doc, "div", store.financeStatus === "loading" ? "fin-status" : "fin-status fin-error", status));
    if (banks.length) {
      const row = el(doc, "div", "fin-banks");
      for (const bank of banks) row.append(card(bank));
      root.append(row);
    } else if (store.financeStatus === "ok") {
      root.append(el(doc, "div", "fin-status", t("No bank data yet.")));
    }
  };

  return {
    name: "finance",
    el: root,
    sync,
    // What a change of mode runs: the panel's own entering.
    onEnter(run: () => Promise<void> | void) {
      hooksEntered = run;
    },
  };
}
