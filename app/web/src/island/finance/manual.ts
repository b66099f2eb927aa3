// The manual finance sheet as the pages read it: the local copy native code
// keeps (the spreadsheet's tabs as rows, the queued changes, the last sync)
// turned into accounts, cards and entries, and the changes the view sends.
import { translate as t } from "../../engine/i18n";

export const ENTRIES = "Lancamentos";
// The island asks for a sync when the view opens unless the last is this fresh.
export const FRESH_MS = 60_000;
// And every so often while it stays open.
export const EVERY_MS = 15 * 60_000;

export interface ManualEntry {
  id: string;
  day: string;
  kind: string; // "gasto", "recebimento", "transferencia", "pagamento_fatura"
  label: string;
  amount: number;
  category: string;
  account: string;
  card: string;
  skipped: boolean;
}

export interface ManualModel {
  accounts: { id: string; name: string; color: string; balance: number }[];
  cards: { id: string; name: string; color: string }[];
  categories: { id: string; name: string; kind: string }[];
  recurring: Record<string, unknown>[];
  entries: ManualEntry[];
  url: string;
  pending: number;
  syncedAt: number;
  paymentKept: boolean;
  currency: string;
}

export interface FinOp {
  sheet: string;
  op: "upsert" | "delete";
  row: Record<string, unknown>;
}

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const rows = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter((r) => r && typeof r === "object" && !Array.isArray(r)) : []);
const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown) => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v.replace(",", ".")) : NaN;
  return Number.isFinite(n) ? n : 0;
};

export function manualModel(raw: unknown): ManualModel {
  const store = rec(raw);
  const sheets = rec(store.sheets);
  const entries: ManualEntry[] = rows(sheets[ENTRIES])
    .map((r) => ({
      id: str(r.id),
      day: str(r.data).slice(0, 10),
      kind: str(r.tipo) || "gasto",
      label: str(r.descricao),
      amount: Math.abs(num(r.valor)),
      category: str(r.categoria),
      account: str(r.conta),
      card: str(r.cartao),
      skipped: str(r.situacao) === "pulado",
    }))
    .filter((e) => e.id !== "");
  const accounts = rows(sheets.Contas)
    .filter((r) => str(r.id) !== "" && str(r.arquivada) !== "sim")
    .map((r) => {
      const id = str(r.id);
      const since = str(r.desde);
      let balance = num(r.saldo_inicial);
      for (const e of entries) {
        if (e.skipped || (since && e.day < since)) continue;
        if (e.account === id && e.kind === "recebimento") balance += e.amount;
        else if (e.account === id && e.card === "") balance -= e.amount;
      }
      return { id, name: str(r.nome), color: str(r.cor), balance: Math.round(balance * 100) / 100 };
    });
  return {
    accounts,
    cards: rows(sheets.Cartoes).filter((r) => str(r.id) !== "" && str(r.arquivado) !== "sim").map((r) => ({ id: str(r.id), name: str(r.nome), color: str(r.cor) })),
    categories: rows(sheets.Categorias).filter((r) => str(r.id) !== "").map((r) => ({ id: str(r.id), name: str(r.nome), kind: str(r.tipo) })),
    recurring: rows(sheets.Recorrentes),
    entries,
    url: str(store.url),
    pending: Array.isArray(store.pending) ? store.pending.length : 0,
    syncedAt: typeof store.syncedAt === "number" ? store.syncedAt : 0,
    paymentKept: true,
    currency: "BRL",
  };
}

// The newest first; entries of one day in the sheet's order.
export function latestEntries(model: ManualModel, count: number): ManualEntry[] {
  return model.entries
    .map((e, i) => ({ e, i }))
    .sort((a, b) => (a.e.day === b.e.day ? b.i - a.i : a.e.day < b.e.day ? 1 : -1))
    .slice(0, count)
    .map(({ e }) => e);
}

// What the month's entries spent and brought in (yyyy-MM).
export function monthTotals(model: ManualModel, month: string): { spent: number; received: number } {
  let spent = 0;
  let received = 0;
  for (const e of model.entries) {
    if (e.skipped || !e.day.startsWith(month)) continue;
    if (e.kind === "recebimento") received += e.amount;
    else if (e.kind === "gasto") spent += e.amount;
  }
  return { spent, received };
}

export function newId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `m${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10)}`;
}

// A new entry as a change of the sheet; amounts keep at most two decimals.
export function entryOp(entry: { label: string; amount: number; kind: string; day: string; category?: string; account?: string; card?: string }, now: number, id = newId()): FinOp {
  return {
    sheet: ENTRIES,
    op: "upsert",
    row: {
      id,
      data: entry.day,
      tipo: entry.kind,
      descricao: entry.label,
      valor: Math.round(Math.abs(entry.amount) * 100) / 100,
      categoria: entry.category ?? "",
      conta: entry.account ?? "",
      cartao: entry.card ?? "",
      atualizado: new Date(now).toISOString(),
    },
  };
}

export function deleteOp(id: string, sheet = ENTRIES): FinOp {
  return { sheet, op: "delete", row: { id } };
}

// A failed sync in the user's words; "none" and "offline" are states.
export function manualErrorText(error: string): string {
  if (error === "none") return t("Connect your Google account first: Settings → Calendar.");
  if (error === "offline") return t("Offline: your changes stay on this PC and go to the sheet later.");
  if (error === "oldScript") return t("The script you deployed is older than the finance sheet. Copy it again in Settings → Calendar and deploy a new version.");
  if (error === "noAccess") return t("The script may not use your spreadsheets yet. Run autorizar once in the script editor.");
  if (error === "badKey") return t("The script's key no longer matches. Copy the script again in Settings → Calendar.");
  if (error === "access") return t("The web app asks for a sign-in. Deploy it with access for anyone.");
  return t("The sheet could not be synced: {text}", { text: error.replace(/^api: /, "") });
}
