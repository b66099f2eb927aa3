// The voice commands of the bank data: the balance, the month's spending, a
// card's bill, and opening the panel. They answer from the loaded snapshot;
// a snapshot not loaded yet is asked for and the user told to try again.
import { getAppLanguage, translate as t } from "../../engine/i18n";
import { normalise_sentence } from "../../engine/voice_catalogue";
import type { ActionRun, VoiceAction } from "../voice/actions";
import { dayText, isCard, nextBill, type FinanceModel } from "./model";
import { money } from "./view";

const said = (text: string) => normalise_sentence(text);
// Whether the words said occur in a name, accents and case aside.
const names = (name: string, what: string) => what !== "" && ` ${said(name)} `.includes(` ${what} `);

function loaded(run: ActionRun): FinanceModel | null {
  const { store } = run.hooks;
  if (typeof store.settings.financeBanks !== "string" || store.settings.financeBanks.trim() === "") {
    run.show("error", t("Connect your banks first: Settings → Connections → Finances."));
    return null;
  }
  if (!store.finance || store.financeStatus !== "ok") {
    void run.hooks.finance.load(false);
    run.show("error", t("Finances are still loading. Try again in a moment."));
    return null;
  }
  return store.finance as FinanceModel;
}

function shortDay(day: string): string {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(getAppLanguage() === "en" ? "en-US" : "pt-BR", { day: "numeric", month: "long" });
}

export const FINANCE_VOICE_ACTIONS: Record<string, VoiceAction> = {
  "finance.open": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.actions.setView("finance");
  },
  "finance.balance": (run) => {
    const model = loaded(run);
    if (!model) return;
    const asked = said(run.slots.contaOuCartao ?? "");
    const accounts = model.banks.flatMap((b) => b.accounts.filter((a) => !isCard(a)).map((a) => ({ bank: b.name, a })));
    const chosen = asked ? accounts.filter(({ bank, a }) => names(`${bank} ${a.name}`, asked)) : accounts;
    if (asked && chosen.length === 0) {
      run.show("error", t("I didn't find the account “{conta}”.", { conta: run.slots.contaOuCartao ?? "" }));
      return;
    }
    const total = money(
      chosen.reduce((sum, { a }) => sum + a.balance, 0),
      model.currency,
    );
    const message = asked ? t("Your balance at {name} is {amount}.", { name: chosen[0].bank || chosen[0].a.name, amount: total }) : t("Your balance is {amount}.", { amount: total });
    run.show("done", message, { speak: true });
  },
  "finance.spending": (run) => {
    const model = loaded(run);
    if (!model) return;
    const month = dayText(Date.now()).slice(0, 7);
    const category = said(run.slots.categoria ?? "");
    let spent = 0;
    for (const bank of model.banks)
      for (const a of bank.accounts)
        for (const tx of a.transactions)
          if (tx.kind === "DEBIT" && tx.date.startsWith(month) && (!category || names(tx.category ?? "", category))) spent += Math.abs(tx.amount);
    const amount = money(spent, model.currency);
    const message = category ? t("You spent {amount} on {category} this month.", { amount, category: run.slots.categoria ?? "" }) : t("You spent {amount} this month.", { amount });
    run.show("done", message, { speak: true });
  },
  "finance.bill": (run) => {
    const model = loaded(run);
    if (!model) return;
    const cards = model.banks.flatMap((b) => b.accounts.filter(isCard).map((a) => ({ bank: b.name, a, label: a.name && a.name !== b.name ? `${b.name} ${a.name}` : b.name })));
    const asked = said(run.slots.cartao ?? "");
    if (cards.length === 0) {
      run.show("error", t("None of your banks has a credit card."));
      return;
    }
    const chosen = asked ? cards.filter((c) => names(c.label, asked)) : cards;
    if (asked && chosen.length === 0) {
      run.show("error", t("I didn't find the card “{cartao}”.", { cartao: run.slots.cartao ?? "" }));
      return;
    }
    if (chosen.length > 1) {
      run.ask("cartao", t("Which card?"));
      return;
    }
    const { a, label } = chosen[0];
    const bill = nextBill(a, Date.now());
    const amount = money(bill ? bill.total : Math.abs(a.balance), a.currency);
    const message = bill
      ? t("The {card} bill is {amount}, due on {day}.", { card: label, amount, day: shortDay(bill.dueDate) })
      : t("The {card} bill is {amount}.", { card: label, amount });
    run.show("done", message, { speak: true });
  },
};
