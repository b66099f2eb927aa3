// The voice commands of the bank data: the balance, the month's spending, a
// card's bill, and opening the panel. They answer from the loaded snapshot;
// a snapshot not loaded yet is asked for and the user told to try again.
import { getAppLanguage, translate as t } from "../../engine/i18n";
import { normalise_sentence } from "../../engine/voice_catalogue";
import type { ActionRun, VoiceAction } from "../voice/actions";
import { entryOp, type ManualModel } from "./manual";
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

const isDay = (v: string) => /^\d{4}-\d{2}-\d{2}$/.test(v);

// The account or card the words name in the manual sheet, if any.
function sheetPlace(model: ManualModel | null, said_: string): { conta: string; cartao: string } {
  const what = said(said_);
  if (!model || !what) return { conta: "", cartao: "" };
  const card = model.cards.find((c) => names(c.name, what));
  if (card) return { conta: "", cartao: card.id };
  const account = model.accounts.find((a) => names(a.name, what));
  return { conta: account?.id ?? "", cartao: "" };
}

export const FINANCE_VOICE_ACTIONS: Record<string, VoiceAction> = {
  // A paid card bill written into the manual sheet once confirmed.
  "finance.payBill": (run) => {
    const { store } = run.hooks;
    if (typeof store.settings.calendarAccount !== "string" || store.settings.calendarAccount === "") {
      run.show("error", t("Connect your Google account first: Settings → Calendar."));
      return;
    }
    const model = store.manual as ManualModel | null;
    const cards = model?.cards ?? [];
    if (cards.length === 0) return run.show("error", t("Your finance sheet has no card yet."));
    const asked = said(run.slots.cartao ?? "");
    const chosen = asked ? cards.filter((c) => names(c.name, asked)) : cards;
    if (asked && chosen.length === 0) return run.show("error", t("I didn't find the card “{cartao}”.", { cartao: run.slots.cartao ?? "" }));
    if (chosen.length > 1) return run.ask("cartao", t("Which card?"));
    const amount = Math.round(Number((run.slots.valor ?? "").replace(",", ".")) * 100) / 100;
    if (!Number.isFinite(amount) || amount <= 0) return run.ask("valor", t("How much was it?"));
    const card = chosen[0];
    const from = sheetPlace(model, run.slots.contaOuCartao ?? "");
    const label = t("{card} bill", { card: card.name });
    const op = entryOp({ label, amount, kind: "pagamento_fatura", day: dayText(Date.now()), account: from.conta, card: card.id }, Date.now());
    const value = money(amount);
    run.confirmFirst({
      question: label,
      details: [t("Paid: {amount}", { amount: value }), shortDay(dayText(Date.now()))],
      label: t("Add"),
      run: async () => {
        if (!(await run.hooks.finance.write([op]))) return run.show("error", t("The entry could not be kept on this PC."));
        run.show("done", t("The {card} bill of {amount} is marked paid.", { card: card.name, amount: value }), { speak: true });
      },
    });
  },
  // An expense or an income written into the manual sheet once confirmed.
  "finance.add": (run) => {
    const { store } = run.hooks;
    if (typeof store.settings.calendarAccount !== "string" || store.settings.calendarAccount === "") {
      run.show("error", t("Connect your Google account first: Settings → Calendar."));
      return;
    }
    const amount = Math.round(Number((run.slots.valor ?? "").replace(",", ".")) * 100) / 100;
    if (!Number.isFinite(amount) || amount <= 0) return run.ask("valor", t("How much was it?"));
    const label = (run.slots.descricao ?? "").trim();
    if (!label) return run.ask("descricao", t("What was it?"));
    const income = run.slots.movimento === "entrada";
    const day = isDay(run.slots.data ?? "") ? (run.slots.data as string) : dayText(Date.now());
    const place = sheetPlace(store.manual as ManualModel | null, run.slots.contaOuCartao ?? "");
    const op = entryOp({ label, amount, kind: income ? "recebimento" : "gasto", day, category: (run.slots.categoria ?? "").trim(), account: place.conta, card: place.cartao }, Date.now());
    const parts = Math.trunc(Number(run.slots.parcelas));
    if (!income && parts > 1) op.row.parcelas = parts;
    const value = money(amount);
    run.confirmFirst({
      question: label,
      details: [income ? t("Income of {amount}", { amount: value }) : t("Expense of {amount}", { amount: value }), shortDay(day), String(op.row.categoria)].filter(Boolean),
      label: t("Add"),
      run: async () => {
        const kept = await run.hooks.finance.write([op]);
        if (!kept) return run.show("error", t("The entry could not be kept on this PC."));
        run.show("done", income ? t("Income of {amount} written to your sheet.", { amount: value }) : t("Expense of {amount} written to your sheet.", { amount: value }), { speak: true });
      },
    });
  },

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
