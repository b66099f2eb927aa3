// The island's bank panel on the built page with the shell double: the cards
// drawn from finance_snapshot (logo or colour, cash, the next card bill, the
// latest transactions, a bank that could not be read), the refresh through
// finance_sync, the whole-snapshot errors, in English and Portuguese.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const NOW = Date.UTC(2026, 11, 21, 15, 0);
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const ITEM_A = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
const ITEM_B = "ffffffff-0000-1111-2222-333333333333";
const ITEM_C = "aaaaaaaa-0000-1111-2222-333333333333";
const tx = (id: string, date: string, description: string, amount: number, kind: string, instalment: string | null = null) => ({
  id,
  date,
  description,
  amount,
  kind,
  status: "POSTED",
  category: null,
  instalment,
  bill: null,
  operation: null,
});
const account = (id: string, kind: string, name: string, balance: number, extra: Record<string, unknown> = {}) => ({
  id,
  kind,
  subtype: "",
  name,
  number: "",
  balance,
  currency: "BRL",
  credit: null,
  bills: [],
  transactions: [],
  ...extra,
});
const bank = (itemId: string, name: string, extra: Record<string, unknown> = {}) => ({
  itemId,
  name,
  color: "",
  logo: null,
  status: "UPDATED",
  syncedAt: new Date(NOW - 60 * 60_000).toISOString(),
  error: null,
  accounts: [],
  investments: [],
  ...extra,
});
const SNAPSHOT = {
  banks: [
    bank(ITEM_A, "Nubank", {
      color: "#820AD1",
      logo: PIXEL,
      accounts: [
        account("chk", "BANK", "Conta", 1500.5, {
          transactions: [tx("t1", "2026-12-20", "Pix Ana", -20, "DEBIT"), tx("t2", "2026-12-21", "Salário", 3000, "CREDIT"), tx("t0", "2026-12-01", "Antigo", -1, "DEBIT")],
        }),
        account("card", "CREDIT", "Ultravioleta", 250, {
          credit: { limit: 5000, available: 4750, dueDate: "2027-01-10", closeDate: null, minimum: null, brand: "MASTERCARD" },
          bills: [
            { id: "b0", dueDate: "2026-12-10", closeDate: null, total: 999, minimum: null },
            { id: "b1", dueDate: "2027-01-10", closeDate: null, total: 321.5, minimum: null },
          ],
          transactions: [tx("c1", "2026-12-19", "Mercado", 80, "DEBIT", "2/12")],
        }),
      ],
    }),
    bank(ITEM_B, "", { status: "", syncedAt: null, error: "notFound" }),
    bank(ITEM_C, "Inter", { color: "#FF7A00", status: "LOGIN_ERROR", accounts: [account("inter", "BANK", "Conta", 10)] }),
  ],
};

async function ready(language = "en", answers: Record<string, unknown> = { finance_snapshot: SNAPSHOT }, settings: Record<string, unknown> = {}): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), {
    time: NOW,
    timezoneId: "America/Sao_Paulo",
    settings: { language, financeBanks: "Nubank, Inter", ...settings },
    answers,
  }));
  await p.run(7000);
  await p.c((c) => c.setView("finance"));
  await p.run(600);
  return p;
}

const texts = (p: IslandPage, selector: string) => p.page.locator(`.view[data-view="finance"] ${selector}`).allTextContents();

describe("island finance", () => {
  it("draws a card per bank with its logo, cash, next bill and latest transactions", async () => {
    const p = await ready();
    expect(p.calls("finance_snapshot").map((c) => c.args)).toEqual([{ from: "2026-11-01" }]);
    // Updated an hour ago: no refresh asked.
    expect(p.calls("finance_sync")).toEqual([]);
    expect(await texts(p, ".fin-bank-name")).toEqual(["Nubank", "Bank", "Inter"]);
    expect(await texts(p, ".fin-total-amount")).toEqual(["R$1,510.50"]);
    const nubank = `.fin-bank[data-item="${ITEM_A}"]`;
    expect(await p.page.locator(`${nubank} .fin-logo`).getAttribute("src")).toBe(PIXEL);
    expect(await texts(p, `${nubank} .fin-balance .fin-amount`)).toEqual(["R$1,500.50"]);
    expect(await texts(p, `${nubank} .fin-bill`)).toEqual(["Card bill · due Jan 10R$321.50"]);
    expect(await texts(p, `${nubank} .fin-tx`)).toEqual(["Salário+R$3,000.00", "Pix Ana−R$20.00", "Mercado (2/12)−R$80.00"]);
    // A bank without a logo shows its initial on its colour; one in trouble says why.
    expect(await texts(p, `.fin-bank[data-item="${ITEM_C}"] .fin-mark`)).toEqual(["I"]);
    expect(await texts(p, ".fin-bank.flagged .fin-trouble")).toEqual([
      "Pluggy no longer finds this connection. Connect it again.",
      "The bank refused the login. Update it in MeuPluggy.",
    ]);
    expect(await p.c((c) => c.store.financeMode)).toBe("banks");
    // The eye hides every amount, as the daily summary's does, and shows them again.
    await p.page.locator(".fin-eye").click();
    await p.run(50);
    expect(await texts(p, ".fin-total-amount")).toEqual(["••••"]);
    expect(await texts(p, `${nubank} .fin-amount, ${nubank} .fin-tx-amount`)).toEqual(["••••", "••••", "••••", "••••", "••••"]);
    expect(await p.page.locator(".fin-eye").getAttribute("aria-label")).toBe("Show amounts");
    expect(await p.c((c) => c.store.financeVisible)).toBe(false);
    await p.page.locator(".fin-eye").click();
    await p.run(50);
    expect(await texts(p, ".fin-total-amount")).toEqual(["R$1,510.50"]);
    expect(p.errors).toEqual([]);
  });

  it("refreshes through finance_sync and reloads; stale banks refresh on opening", async () => {
    const p = await ready();
    let done: (v: unknown) => void = () => {};
    p.shell.on("finance_sync", () => new Promise((ok) => (done = ok)));
    await p.page.locator(".fin-refresh").click();
    await p.run(50);
    expect(p.calls("finance_sync")).toHaveLength(1);
    expect(await texts(p, ".fin-refresh")).toEqual(["Refreshing…"]);
    expect(await p.page.locator(".fin-refresh").isDisabled()).toBe(true);
    const fresher = { banks: [bank(ITEM_A, "Nubank", { accounts: [account("chk", "BANK", "Conta", 42)] })] };
    p.shell.answer("finance_snapshot", fresher);
    done(null);
    await p.run(50);
    expect(p.calls("finance_snapshot")).toHaveLength(2);
    expect(await texts(p, ".fin-total-amount")).toEqual(["R$42.00"]);
    expect(await texts(p, ".fin-refresh")).toEqual(["Refresh"]);

    const stale = { banks: [bank(ITEM_A, "Nubank", { syncedAt: new Date(NOW - 181 * 60_000).toISOString() })] };
    const q = await ready("en", { finance_snapshot: stale, finance_sync: null });
    expect(q.calls("finance_sync")).toHaveLength(1);
    expect(q.calls("finance_snapshot")).toHaveLength(2);
    // Asked once in three hours, however stale the banks stay.
    await q.c((c) => c.setView("overview"));
    await q.run(6 * 60_000);
    await q.c((c) => c.setView("finance"));
    await q.run(600);
    expect(q.calls("finance_sync")).toHaveLength(1);
    expect(q.calls("finance_snapshot")).toHaveLength(3);
  });

  it("says what stopped the snapshot, and what to do without banks", async () => {
    const cases: [string, string][] = [
      ["offline", "Couldn't reach your banks. Check your internet connection."],
      ["auth", "Pluggy refused the client ID or secret. Connect again in Settings → Finances."],
      ["api: HTTP 500 down", "Pluggy answered: HTTP 500 down"],
    ];
    for (const [error, said] of cases) {
      const p = await ready("en", {});
      p.shell.fail("finance_snapshot", error);
      await p.c((c) => c.finance.load(true));
      await p.run(50);
      expect(await texts(p, ".fin-error")).toEqual([said]);
      await p.close();
      open = null;
    }
    const p = await ready("en", {}, { financeBanks: "" });
    expect(p.calls("finance_snapshot")).toEqual([]);
    expect(await texts(p, ".fin-status")).toEqual(["Connect your banks first: Settings → Connections → Finances.Open settings"]);
  });

  it("speaks Portuguese", async () => {
    const p = await ready("pt-BR");
    expect(await texts(p, ".fin-total .fin-label")).toEqual(["Nas suas contas"]);
    expect(await texts(p, `.fin-bank[data-item="${ITEM_A}"] .fin-bill .fin-label`)).toEqual(["Fatura · vence 10 de jan."]);
    expect(await texts(p, ".fin-total-amount")).toEqual(["R$\u00a01.510,50"]);
    expect(await texts(p, ".fin-refresh")).toEqual(["Atualizar"]);
  });
});
