import { describe, expect, it } from "vitest";
import { loadScript } from "./apps_script_mock";
import { FakeGoogle } from "./google_mock";

const KEY = "k".repeat(32);
const TABS = ["Contas", "Cartoes", "Lancamentos", "Categorias", "Recorrentes"];

function world() {
  const google = new FakeGoogle();
  const script = loadScript({ key: KEY, email: "me@x", zone: "America/Sao_Paulo", calendars: [], defaultId: "", google });
  const call = (req: Record<string, unknown>) => {
    const out = script.call(req);
    if (!out.ok) throw new Error(out.error);
    return out.data;
  };
  const book = () => google.book(google.props.get("TOVEL_FIN_ID") ?? "")!;
  return { google, script, call, book };
}

const entry = (id: string, extra: Record<string, unknown> = {}) => ({ id, data: "2026-01-05", tipo: "gasto", descricao: "Mercado", valor: 120.5, atualizado: "2026-01-05T12:00:00.000Z", ...extra });

describe("the finance sheet halves of the bridge script", () => {
  it("reads a new book: five tabs with bold frozen headers, text formats, the default tab gone", () => {
    const { call, book, google } = world();
    const data = call({ action: "fin_read" });
    expect(Object.keys(data.sheets)).toEqual(TABS);
    for (const tab of TABS) expect(data.sheets[tab]).toEqual([]);
    const b = book();
    expect(b.name).toBe("Tovel — Finanças");
    expect(data.url).toBe(b.getUrl());
    expect(b.sheets.map((s) => s.name)).toEqual(TABS);
    const entries = b.getSheetByName("Lancamentos")!;
    expect(entries.header()).toEqual(["id", "data", "tipo", "descricao", "valor", "categoria", "conta", "cartao", "destino", "parcelas", "recorrente", "situacao", "atualizado", "pagamento"]);
    expect(entries.frozen).toBe(1);
    for (let c = 1; c <= 14; c++) expect(entries.isBold(1, c)).toBe(true);
    // id, data and atualizado keep text from row 2 to the grid's end; valor does not.
    expect([1, 2, 13].map((c) => [entries.formats.get(`2,${c}`), entries.formats.get(`1000,${c}`)])).toEqual([["@", "@"], ["@", "@"], ["@", "@"]]);
    expect(entries.formats.get("2,5")).toBeUndefined();
    expect(entries.formats.get("1,1")).toBeUndefined();
    // The same book the next time; a lost one is made again.
    call({ action: "fin_read" });
    expect(google.books.length).toBe(1);
    google.books = [];
    call({ action: "fin_read" });
    expect(google.books.length).toBe(1);
    expect(google.props.get("TOVEL_FIN_ID")).toBe(google.books[0].id);
  });

  it("writes, replaces and deletes rows by id under the script lock, answering the sheet", () => {
    const { call, book, google } = world();
    const data = call({ action: "fin_write", ops: [
      { sheet: "Lancamentos", op: "upsert", row: entry("l1") },
      { sheet: "Lancamentos", op: "upsert", row: entry("l2", { valor: 7, extra: "ignored" }) },
      { sheet: "Contas", op: "upsert", row: { id: "c1", nome: "Nubank", tipo: "corrente", saldo_inicial: 0 } },
    ] });
    expect(google.locks).toEqual(["wait 20000", "release"]);
    const entries = book().getSheetByName("Lancamentos")!;
    expect(entries.table().slice(1).map((l) => [l[0], l[4], l[12]])).toEqual([["l1", 120.5, "2026-01-05T12:00:00.000Z"], ["l2", 7, "2026-01-05T12:00:00.000Z"]]);
    expect(data.sheets.Lancamentos).toEqual([
      { id: "l1", data: "2026-01-05", tipo: "gasto", descricao: "Mercado", valor: 120.5, categoria: "", conta: "", cartao: "", destino: "", parcelas: "", recorrente: "", situacao: "", atualizado: "2026-01-05T12:00:00.000Z", pagamento: "" },
      expect.objectContaining({ id: "l2", valor: 7 }),
    ]);
    expect(data.sheets.Contas).toEqual([expect.objectContaining({ id: "c1", nome: "Nubank", saldo_inicial: 0, arquivada: "" })]);
    const after = call({ action: "fin_write", ops: [
      { sheet: "Lancamentos", op: "upsert", row: entry("l1", { valor: 99, atualizado: "2026-01-06T00:00:00.000Z" }) },
      { sheet: "Lancamentos", op: "delete", row: { id: "l2" } },
      { sheet: "Lancamentos", op: "delete", row: { id: "never" } },
      { sheet: "Outra", op: "upsert", row: { id: "x" } },
      { sheet: "Contas", op: "upsert", row: { id: "" } },
      { sheet: "Contas", op: "upsert" },
    ] });
    expect(after.sheets.Lancamentos.map((r: { id: string; valor: number }) => [r.id, r.valor])).toEqual([["l1", 99]]);
    expect(after.sheets.Contas.length).toBe(1);
    expect(book().getSheetByName("Outra")).toBeNull();
    expect(call({ action: "fin_write" }).sheets.Lancamentos.length).toBe(1);
  });

  it("keeps a row edited later in the sheet; on equal times the app wins", () => {
    const { call, book } = world();
    call({ action: "fin_write", ops: [{ sheet: "Lancamentos", op: "upsert", row: entry("l1") }] });
    const entries = book().getSheetByName("Lancamentos")!;
    // The user typed over the row in the sheet an hour after the app's change.
    entries.put(2, 4, "Feira");
    entries.put(2, 13, new Date("2026-01-05T13:00:00.000Z"));
    const kept = call({ action: "fin_write", ops: [{ sheet: "Lancamentos", op: "upsert", row: entry("l1", { descricao: "Mercado 2" }) }] });
    expect(kept.sheets.Lancamentos[0]).toMatchObject({ descricao: "Feira", atualizado: "2026-01-05T13:00:00.000Z" });
    const tie = call({ action: "fin_write", ops: [{ sheet: "Lancamentos", op: "upsert", row: entry("l1", { descricao: "Empate", atualizado: "2026-01-05T13:00:00.000Z" }) }] });
    expect(tie.sheets.Lancamentos[0].descricao).toBe("Empate");
    const unstamped = call({ action: "fin_write", ops: [{ sheet: "Lancamentos", op: "upsert", row: { id: "l1", descricao: "Sem hora" } }] });
    expect(unstamped.sheets.Lancamentos[0]).toMatchObject({ descricao: "Sem hora", valor: "" });
  });

  it("returns rows with an id only, days as the script zone's, and other columns kept", () => {
    const { call, book } = world();
    call({ action: "fin_read" });
    const accounts = book().getSheetByName("Contas")!;
    accounts.appendRow(["c1", "Itaú", "corrente", "#f60", 10, new Date(Date.UTC(2026, 0, 5, 2)), "", ""]);
    accounts.appendRow(["  ", "sem id", "", "", 0, "", "", ""]);
    accounts.appendRow(["", "vazio"]);
    accounts.appendRow([7, "número"]);
    const data = call({ action: "fin_read" });
    // 02:00 UTC is still the 4th in São Paulo.
    expect(data.sheets.Contas).toEqual([
      { id: "c1", nome: "Itaú", tipo: "corrente", cor: "#f60", saldo_inicial: 10, desde: "2026-01-04", arquivada: "", atualizado: "" },
      expect.objectContaining({ id: 7, nome: "número" }),
    ]);
  });

  it("appends the columns a newer script added to an old tab, and deletes only empty foreign tabs", () => {
    const { call, google } = world();
    const old = google.services().SpreadsheetApp.create("Tovel — Finanças");
    google.props.set("TOVEL_FIN_ID", old.id);
    const entries = old.insertSheet("Lancamentos");
    entries.getRange(1, 1, 1, 13).setValues([["id", "data", "tipo", "descricao", "valor", "categoria", "conta", "cartao", "destino", "parcelas", "recorrente", "situacao", "atualizado"]]);
    entries.appendRow(["l1", "2026-01-02", "gasto", "Pão", 8, "", "", "", "", "", "", "", ""]);
    old.insertSheet("Anotações").appendRow(["minhas contas"]);
    old.insertSheet("Vazia");
    const data = call({ action: "fin_read" });
    expect(entries.header().slice(12)).toEqual(["atualizado", "pagamento"]);
    expect(entries.isBold(1, 14)).toBe(true);
    expect(data.sheets.Lancamentos[0]).toMatchObject({ id: "l1", descricao: "Pão", pagamento: "" });
    expect(old.sheets.map((s) => s.name)).toEqual(["Lancamentos", "Anotações", ...TABS.filter((t) => t !== "Lancamentos")]);
    // An upsert lands in the appended column.
    call({ action: "fin_write", ops: [{ sheet: "Lancamentos", op: "upsert", row: { id: "l1", pagamento: "pix" } }] });
    expect(entries.table()[1][13]).toBe("pix");
  });

  it("fails a write whose lock does not come in 20 s, and releases the lock after an error", () => {
    const { script, google } = world();
    google.lockBusyMs = 25_000;
    expect(script.call({ action: "fin_write", ops: [] })).toEqual({ ok: false, error: "Lock timeout: another process was holding the lock for too long." });
    google.lockBusyMs = 0;
    script.call({ action: "fin_read" });
    google.books[0].getSheetByName("Contas")!.maxCols = 4;
    const broken = script.call({ action: "fin_write", ops: [{ sheet: "Contas", op: "upsert", row: { id: "c1" } }] });
    expect(broken).toEqual({ ok: false, error: "The coordinates of the range are outside the dimensions of the sheet." });
    expect(google.locks).toEqual(["wait 20000", "release"]);
  });

  it("authorises the book and the notes folder in autorizar", () => {
    const { script, google } = world();
    script.global.autorizar();
    expect(google.books.length).toBe(1);
    expect(google.drive.folders.map((f) => f.name)).toEqual(["Tovel — Notas"]);
    expect(script.log).toEqual(["Pronto: a agenda, as planilhas e as notas estão autorizadas."]);
  });
});
