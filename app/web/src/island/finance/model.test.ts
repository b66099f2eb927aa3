// The bank snapshot as the island reads it: the day asked from, the daily
// summary's figures, the next bill and when a refresh is due.
import { describe, expect, it } from "vitest";
import { financeModel, nextBill, snapshotFrom, syncDue, type Account, type Bank } from "./model";

const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();
const NOW = at(2026, 12, 21);

describe("finance model", () => {
  it("asks from the first day of the previous month, or an earlier day", () => {
    const cases: [number, string, string | null, string][] = [
      [NOW, "", null, "2026-11-01"],
      [at(2026, 1, 15), "", null, "2025-12-01"],
      [NOW, "2026-10-05", null, "2026-10-05"],
      [NOW, "2026-11-20", "2026-09-30", "2026-09-30"],
      [NOW, "not a day!", "2026-11-02", "2026-11-01"],
    ];
    for (const [now, last, asked, from] of cases) expect(snapshotFrom(now, last, asked)).toBe(from);
  });

  it("sums cash, spending per day and the coming bills, and drops what is malformed", () => {
    const model = financeModel(
      {
        banks: [
          {
            itemId: "a",
            name: "Nubank",
            color: "820AD1",
            logo: "https://tracker.example/logo.png",
            accounts: [
              { kind: "BANK", name: "Conta", balance: 100, transactions: [{ date: "2026-12-20T10:00:00Z", amount: -20, kind: "DEBIT" }, { date: "2026-12-20", amount: 50, kind: "CREDIT" }] },
              { kind: "CREDIT", name: "Roxinho", balance: 30, bills: [{ dueDate: "2026-12-28", total: 300 }], transactions: [{ date: "2026-12-19", amount: 7.5, kind: "DEBIT" }] },
              { kind: "CREDIT", name: "Velho", balance: 1, bills: [{ dueDate: "2026-12-01", total: 9 }] },
            ],
          },
          "not a bank",
        ],
      },
      NOW,
    );
    expect(model.banks[0].color).toBe("");
    expect(model.banks[0].logo).toBeNull();
    expect(model.banks[1].accounts).toEqual([]);
    expect(model.accounts).toEqual([{ bank: "Nubank", name: "Conta", cash: 100, currency: "BRL" }]);
    expect(model.spending).toEqual([
      { day: "2026-12-19", amount: 7.5 },
      { day: "2026-12-20", amount: 20 },
    ]);
    expect(model.bills).toEqual([{ name: "Roxinho", bank: "Nubank", card: "Roxinho", dueDate: "2026-12-28", daysLeft: 7, total: 300 }]);
  });

  it("takes a card's first bill not yet due, else its own due date", () => {
    const card = (bills: { dueDate: string; total: number }[], dueDate: string | null) =>
      ({ kind: "CREDIT", balance: -55, bills, credit: { limit: null, available: null, dueDate, brand: null } }) as unknown as Account;
    expect(nextBill(card([{ dueDate: "2027-01-10", total: 2 }, { dueDate: "2026-12-21", total: 1 }], null), NOW)).toEqual({ dueDate: "2026-12-21", total: 1 });
    expect(nextBill(card([{ dueDate: "2026-12-10", total: 1 }], "2027-01-10"), NOW)).toEqual({ dueDate: "2027-01-10", total: 55 });
    expect(nextBill(card([], "2026-12-01"), NOW)).toBeNull();
  });

  it("refreshes banks older than three hours, at most once in three hours", () => {
    const bank = (minutes: number | null) => ({ syncedAt: minutes === null ? null : new Date(NOW - minutes * 60_000).toISOString() }) as Bank;
    expect(syncDue([bank(60), bank(200)], -Infinity, NOW)).toBe(true);
    expect(syncDue([bank(60), bank(170)], -Infinity, NOW)).toBe(false);
    expect(syncDue([bank(200)], NOW - 179 * 60_000, NOW)).toBe(false);
    expect(syncDue([bank(200)], NOW - 181 * 60_000, NOW)).toBe(true);
    expect(syncDue([bank(null)], -Infinity, NOW)).toBe(true);
    expect(syncDue([], -Infinity, NOW)).toBe(false);
  });
});
