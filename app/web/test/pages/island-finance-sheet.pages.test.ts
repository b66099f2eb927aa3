// The manual finance sheet in the island's finance panel on the built page
// with the shell double standing in for native code's local copy: the
// entries drawn from manual_fin_load and synced at the start, an entry added
// and one deleted through manual_fin_write and shown at once, the panel drawn
// again when manual-fin brings the synced copy, the sync's errors, the switch
// to the banks when both are kept, in English and Portuguese.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const NOW = Date.UTC(2026, 11, 21, 15, 0); // 12:00 in São Paulo
type Row = Record<string, unknown>;
interface Store { url: string; sheets: Record<string, Row[]>; pending: { sheet: string; op: string; row: Row }[]; syncedAt: number }

const entry = (id: string, data: string, descricao: string, valor: number, tipo = "gasto", extra: Row = {}): Row => ({ id, data, tipo, descricao, valor, categoria: "", conta: "", cartao: "", atualizado: "", ...extra });

function sheetStore(): Store {
  return {
    url: "https://docs.google.com/spreadsheets/d/abc/edit",
    sheets: {
      Contas: [{ id: "c1", nome: "Nubank", saldo_inicial: 100, desde: "", arquivada: "" }],
      Lancamentos: [
        entry("l1", "2026-12-20", "Mercado", 120.5, "gasto", { categoria: "Comida", conta: "c1" }),
        entry("l2", "2026-12-05", "Salário", 3000, "recebimento", { conta: "c1" }),
        entry("l3", "2026-11-30", "Luz", 80),
      ],
    },
    pending: [],
    syncedAt: NOW - 30 * 60_000,
  };
}

// Native code's copy, as manual_finance keeps it: changes applied and queued.
function nativeSheet(start: Store) {
  let store: Store = structuredClone(start);
  return {
    get: () => structuredClone(store),
    set: (s: Store) => (store = structuredClone(s)),
    write(ops: Store["pending"]) {
      for (const op of ops) {
        const rows = (store.sheets[op.sheet] ??= []);
        const at = rows.findIndex((r) => r.id === op.row.id);
        if (op.op === "upsert") at >= 0 ? (rows[at] = op.row) : rows.push(op.row);
        else if (at >= 0) rows.splice(at, 1);
        store.pending.push(op);
      }
      return structuredClone(store);
    },
  };
}

async function ready(options: { language?: string; settings?: Record<string, unknown>; sync?: (n: ReturnType<typeof nativeSheet>) => unknown } = {}) {
  const native = nativeSheet(sheetStore());
  const p = (open = await openIsland(browser(), {
    time: NOW,
    timezoneId: "America/Sao_Paulo",
    settings: { language: options.language ?? "en", calendarAccount: "ana@gmail.com", ...options.settings },
    handlers: {
      manual_fin_load: () => native.get(),
      manual_fin_write: (a) => native.write(a.ops as Store["pending"]),
      manual_fin_sync: () => (options.sync ? options.sync(native) : native.get()),
    },
    answers: { finance_snapshot: { banks: [] } },
  }));
  await p.run(7000);
  await p.c((c) => c.setView("finance"));
  await p.run(600);
  return { p, native };
}

const view = `.view[data-view="finance"]`;
// Number formats put no-break spaces where the tests write plain ones.
const texts = async (p: IslandPage, selector: string) => (await p.page.locator(`${view} ${selector}`).allTextContents()).map((s) => s.replace(/[\u00a0\u202f]/g, " "));

describe("island finance sheet", () => {
  it("draws the month, the sync state and the latest entries, synced once at the start", async () => {
    const { p } = await ready();
    expect(p.calls("manual_fin_load").length).toBe(1);
    // At the start, as a Google account is connected; not again on opening, 30 s later.
    expect(p.calls("manual_fin_sync").length).toBe(1);
    expect(await texts(p, ".fin-m-spent")).toEqual(["−R$120.50"]);
    expect(await texts(p, ".fin-m-received")).toEqual(["+R$3,000.00"]);
    expect(await texts(p, ".fin-m-entry")).toEqual(["Dec 20MercadoComida−R$120.50×", "Dec 5Salário+R$3,000.00×", "Nov 30Luz−R$80.00×"]);
    expect(await texts(p, ".fin-m-state")).toEqual(["Synced at 11:30 AM"]);
    expect(await p.page.locator(`${view} .fin-modes`).count()).toBe(0);
    await p.page.locator(`${view} .fin-m-open`).click();
    expect(p.calls("open_url").map((c) => c.args.url)).toEqual(["https://docs.google.com/spreadsheets/d/abc/edit"]);
    expect(await p.c((c) => c.store.manual.accounts)).toEqual([{ id: "c1", name: "Nubank", color: "", balance: 2979.5 }]);
    expect(p.errors).toEqual([]);
  });

  it("adds an entry and deletes one through manual_fin_write, showing the change at once", async () => {
    const { p } = await ready();
    await p.page.locator(`${view} .fin-m-label`).fill("Padaria");
    await p.page.locator(`${view} .fin-m-amount`).fill("12,90");
    await p.page.locator(`${view} .fin-m-add`).click();
    await p.run(50);
    const [add] = p.calls("manual_fin_write");
    expect(add.args.ops).toEqual([{ sheet: "Lancamentos", op: "upsert", row: {
      id: expect.any(String), data: "2026-12-21", tipo: "gasto", descricao: "Padaria", valor: 12.9, categoria: "", conta: "", cartao: "", atualizado: expect.stringMatching(/^2026-12-21T15:00:\d\d\.\d{3}Z$/) } }]);
    expect((await texts(p, ".fin-m-entry"))[0]).toBe("Dec 21Padaria−R$12.90×");
    expect(await texts(p, ".fin-m-state")).toEqual(["1 change waiting"]);
    expect(await p.page.locator(`${view} .fin-m-label`).inputValue()).toBe("");

    // Income on another day.
    await p.page.locator(`${view} .fin-m-label`).fill("Pix da Bia");
    await p.page.locator(`${view} .fin-m-amount`).fill("50");
    await p.page.locator(`${view} .fin-m-kind`).selectOption("recebimento");
    await p.page.locator(`${view} .fin-m-day`).fill("2026-12-19");
    await p.page.locator(`${view} .fin-m-label`).press("Enter");
    await p.run(50);
    expect((p.calls("manual_fin_write")[1].args.ops as { row: Row }[])[0].row).toMatchObject({ data: "2026-12-19", tipo: "recebimento", valor: 50 });
    expect(await texts(p, ".fin-m-received")).toEqual(["+R$3,050.00"]);

    await p.page.locator(`${view} .fin-m-entry[data-id="l1"] .fin-m-del`).click();
    await p.run(50);
    expect(p.calls("manual_fin_write")[2].args.ops).toEqual([{ sheet: "Lancamentos", op: "delete", row: { id: "l1" } }]);
    expect(await texts(p, ".fin-m-desc")).toEqual(["Padaria", "Pix da Bia", "Salário", "Luz"]);
    expect(await texts(p, ".fin-m-state")).toEqual(["3 changes waiting"]);
  });

  it("refuses an entry without a text or an amount", async () => {
    const { p } = await ready();
    for (const [label, amount] of [["", "10"], ["Café", ""], ["Café", "-3"], ["Café", "abc"]]) {
      await p.page.locator(`${view} .fin-m-label`).fill(label);
      await p.page.locator(`${view} .fin-m-amount`).fill(amount);
      await p.page.locator(`${view} .fin-m-add`).click();
      await p.run(50);
      expect(await texts(p, ".fin-m-error")).toEqual(["Write what it was and an amount above zero."]);
    }
    expect(p.calls("manual_fin_write")).toEqual([]);
  });

  it("draws the synced copy manual-fin brings, and syncs on Sync", async () => {
    const { p, native } = await ready();
    const synced = native.get();
    synced.sheets.Lancamentos = [entry("l9", "2026-12-21", "Feira", 42)];
    synced.syncedAt = NOW + 5_000;
    await p.emit("manual-fin", synced);
    await p.run(50);
    expect(await texts(p, ".fin-m-entry")).toEqual(["Dec 21Feira−R$42.00×"]);
    expect(await texts(p, ".fin-m-state")).toEqual(["Synced at 12:00 PM"]);
    await p.page.locator(`${view} .fin-m-sync`).click();
    await p.run(50);
    expect(p.calls("manual_fin_sync").length).toBe(2);
  });

  it("says why a sync failed, keeping the entries under the message", async () => {
    const cases: [string, string][] = [
      ["oldScript", "The script you deployed is older than the finance sheet. Copy it again in Settings → Calendar and deploy a new version."],
      ["noAccess", "The script may not use your spreadsheets yet. Run autorizar once in the script editor."],
      ["offline", "Offline: your changes stay on this PC and go to the sheet later."],
      ["api: Lock timeout", "The sheet could not be synced: Lock timeout"],
    ];
    for (const [error, said] of cases) {
      const { p } = await ready({ sync: () => { throw new Error(error); } });
      expect(await texts(p, ".fin-status")).toEqual([said]);
      expect((await texts(p, ".fin-m-entry")).length).toBe(3);
      await open?.close();
      open = null;
    }
  });

  it("switches between the sheet and the banks when both are kept", async () => {
    const { p } = await ready({ settings: { financeBanks: "Nubank" } });
    expect(await texts(p, ".fin-mode")).toEqual(["Sheet", "Banks"]);
    expect(await p.page.locator(`${view} .fin-mode.on`).textContent()).toBe("Sheet");
    expect(p.calls("finance_snapshot")).toEqual([]);
    await p.page.locator(`${view} .fin-mode[data-mode="banks"]`).click();
    await p.run(200);
    expect(p.calls("finance_snapshot").length).toBe(1);
    expect(await p.page.locator(`${view} .fin-m-list`).count()).toBe(0);
    expect(await texts(p, ".fin-status")).toEqual(["No bank data yet."]);
  });

  it("speaks Portuguese", async () => {
    const { p } = await ready({ language: "pt-BR" });
    expect(await texts(p, ".fin-m-entry")).toEqual(["20 de dez.MercadoComida−R$ 120,50×", "5 de dez.Salário+R$ 3.000,00×", "30 de nov.Luz−R$ 80,00×"]);
    expect(await texts(p, ".fin-m-state")).toEqual(["Sincronizado às 11:30"]);
    expect(await p.page.locator(`${view} .fin-m-label`).getAttribute("placeholder")).toBe("O que foi?");
    expect(await texts(p, ".fin-m-kind option")).toEqual(["Gasto", "Entrada"]);
    expect(await p.page.locator(`${view} .fin-m-del`).first().getAttribute("aria-label")).toBe("Apagar “Mercado”");
  });
});
