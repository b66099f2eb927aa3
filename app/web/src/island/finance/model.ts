// The bank snapshot as the island reads it: the day it is asked from, when a
// refresh is due, the totals the daily summary and the voice commands use, and
// the errors in the user's words.
import { translate as t } from "../../engine/i18n";

export const RELOAD_MS = 5 * 60_000;
export const SYNC_AFTER_MS = 180 * 60_000;
const DAY = 86_400_000;

export interface Transaction {
  id: string;
  date: string;
  description: string;
  amount: number;
  kind: string;
  category: string | null;
  instalment: string | null;
}
export interface Bill {
  id: string;
  dueDate: string;
  total: number;
}
export interface Account {
  id: string;
  kind: string;
  name: string;
  number: string;
  balance: number;
  currency: string;
  credit: { limit: number | null; available: number | null; dueDate: string | null; brand: string | null } | null;
  bills: Bill[];
  transactions: Transaction[];
}
export interface Bank {
  itemId: string;
  name: string;
  color: string;
  logo: string | null;
  status: string;
  syncedAt: string | null;
  error: string | null;
  accounts: Account[];
  investments: { id: string; name: string; balance: number }[];
}

// What the store's `finance` holds: the banks, and the figures the daily
// summary's tiles draw (cash per account, spending per day, upcoming bills).
export interface FinanceModel {
  banks: Bank[];
  accounts: { bank: string; name: string; cash: number; currency: string }[];
  spending: { day: string; amount: number }[];
  bills: { name: string; bank: string; card: string; dueDate: string; daysLeft: number; total: number }[];
  currency: string;
}

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const optNum = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const optStr = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

const pad = (n: number) => String(n).padStart(2, "0");
export const dayText = (t: number) => {
  const d = new Date(t);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

// The first day of the previous month, or an earlier day asked for before.
export function snapshotFrom(now: number, lastFrom: string, asked: string | null = null): string {
  const d = new Date(now);
  let from = dayText(new Date(d.getFullYear(), d.getMonth() - 1, 1).getTime());
  for (const other of [lastFrom, asked ?? ""]) if (/^\d{4}-\d{2}-\d{2}$/.test(other) && other < from) from = other;
  return from;
}

function readBank(v: unknown): Bank {
  const b = rec(v);
  return {
    itemId: str(b.itemId),
    name: str(b.name),
    color: /^#[0-9a-fA-F]{6}$/.test(str(b.color)) ? str(b.color) : "",
    logo: /^data:image\/(?:svg\+xml|png|jpeg|webp);base64,/.test(str(b.logo)) ? str(b.logo) : null,
    status: str(b.status),
    syncedAt: optStr(b.syncedAt),
    error: optStr(b.error),
    accounts: list(b.accounts).map((a) => {
      const x = rec(a);
      const credit = x.credit && typeof x.credit === "object" ? rec(x.credit) : null;
      return {
        id: str(x.id),
        kind: str(x.kind),
        name: str(x.name),
        number: str(x.number),
        balance: num(x.balance),
        currency: str(x.currency) || "BRL",
        credit: credit && { limit: optNum(credit.limit), available: optNum(credit.available), dueDate: optStr(credit.dueDate), brand: optStr(credit.brand) },
        bills: list(x.bills).map((y) => ({ id: str(rec(y).id), dueDate: str(rec(y).dueDate), total: num(rec(y).total) })),
        transactions: list(x.transactions).map((y) => {
          const tx = rec(y);
          return { id: str(tx.id), date: str(tx.date), description: str(tx.description), amount: num(tx.amount), kind: str(tx.kind), category: optStr(tx.category), instalment: optStr(tx.instalment) };
        }),
      };
    }),
    investments: list(b.investments).map((y) => ({ id: str(rec(y).id), name: str(rec(y).name), balance: num(rec(y).balance) })),
  };
}

function dayStart(day: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(day);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime() : null;
}

// A card's next bill: the first not yet due among its bills, else the due
// date the card reports with what is spent on it.
export function nextBill(account: Account, now: number): { dueDate: string; total: number } | null {
  const today = dayText(now);
  const coming = account.bills.filter((b) => b.dueDate.slice(0, 10) >= today).sort((a, b) => a.dueDate.localeCompare(b.dueDate));
  if (coming.length) return { dueDate: coming[0].dueDate.slice(0, 10), total: coming[0].total };
  const due = account.credit?.dueDate;
  return due && due.slice(0, 10) >= today ? { dueDate: due.slice(0, 10), total: Math.abs(account.balance) } : null;
}

export const isCard = (a: Account) => a.kind === "CREDIT";

export function financeModel(snapshot: unknown, now: number): FinanceModel {
  const banks = list(rec(snapshot).banks).map(readBank);
  const accounts: FinanceModel["accounts"] = [];
  const perDay = new Map<string, number>();
  const bills: FinanceModel["bills"] = [];
  const today = dayStart(dayText(now)) ?? now;
  for (const bank of banks)
    for (const a of bank.accounts) {
      for (const tx of a.transactions)
        if (tx.kind === "DEBIT" && tx.date.length >= 10) perDay.set(tx.date.slice(0, 10), (perDay.get(tx.date.slice(0, 10)) ?? 0) + Math.abs(tx.amount));
      if (!isCard(a)) {
        accounts.push({ bank: bank.name, name: a.name, cash: a.balance, currency: a.currency });
        continue;
      }
      const bill = nextBill(a, now);
      const due = bill && dayStart(bill.dueDate);
      if (bill && due !== null) bills.push({ name: a.name || bank.name, bank: bank.name, card: a.name, dueDate: bill.dueDate, daysLeft: Math.round((due - today) / DAY), total: bill.total });
    }
  const spending = [...perDay.entries()].sort((a, b) => a[0].localeCompare(b[0])).map(([day, amount]) => ({ day, amount }));
  const currency = banks.flatMap((b) => b.accounts)[0]?.currency ?? "BRL";
  return { banks, accounts, spending, bills, currency };
}

// A bank that needs the user's attention.
export const flagged = (bank: Bank) => bank.error !== null || bank.status === "OUTDATED" || bank.status === "LOGIN_ERROR";

// Due when the oldest bank was updated more than three hours ago and no
// refresh was asked for in the last three hours.
export function syncDue(banks: readonly Bank[], lastAsked: number, now: number): boolean {
  if (now - lastAsked <= SYNC_AFTER_MS) return false;
  const times = banks.map((b) => (b.syncedAt ? Date.parse(b.syncedAt) : NaN)).filter((v) => Number.isFinite(v));
  if (times.length === 0) return banks.length > 0;
  return now - Math.min(...times) > SYNC_AFTER_MS;
}

// A whole-snapshot error in the user's words.
export function snapshotErrorText(error: string): string {
  if (error === "none") return t("Connect your banks first: Settings → Connections → Finances.");
  if (error === "offline") return t("Couldn't reach your banks. Check your internet connection.");
  if (error === "auth") return t("Pluggy refused the client ID or secret. Connect again in Settings → Finances.");
  return t("Pluggy answered: {text}", { text: error.replace(/^api: /, "") });
}

// One bank's trouble, or null when it reads fine.
export function bankTroubleText(bank: Bank): string | null {
  if (bank.error === "notFound") return t("Pluggy no longer finds this connection. Connect it again.");
  if (bank.error) return t("Couldn't read this bank: {text}", { text: bank.error.replace(/^api: /, "") });
  if (bank.status === "LOGIN_ERROR") return t("The bank refused the login. Update it in MeuPluggy.");
  if (bank.status === "OUTDATED") return t("This bank's data is out of date.");
  return null;
}

// The bank's cash: the balances of its accounts that are not cards.
export const bankCash = (bank: Bank) => bank.accounts.filter((a) => !isCard(a)).reduce((sum, a) => sum + a.balance, 0);

// The latest transactions of a bank, newest first.
export function recentTransactions(bank: Bank, count: number): Transaction[] {
  return bank.accounts
    .flatMap((a) => a.transactions)
    .slice()
    .sort((a, b) => b.date.localeCompare(a.date))
    .slice(0, count);
}
