// The finance voice commands against a loaded snapshot: the balance of all or
// of one bank, the month's spending, a card's bill (asking which card when
// there are several), and what they say before the snapshot is there.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { IslandStore } from "../../engine";
import { setAppLanguage } from "../../engine/i18n";
import type { ActionRun, VoiceHooks } from "../voice/actions";
import { financeModel } from "./model";
import { FINANCE_VOICE_ACTIONS } from "./voice";

const NOW = new Date(2026, 11, 21, 12).getTime();
const SNAPSHOT = {
  banks: [
    {
      name: "Nubank",
      accounts: [
        { kind: "BANK", name: "Conta", balance: 100, transactions: [{ date: "2026-12-20", amount: -20, kind: "DEBIT", category: "Supermercado" }, { date: "2026-11-30", amount: -99, kind: "DEBIT" }] },
        { kind: "CREDIT", name: "Ultravioleta", balance: 40, bills: [{ dueDate: "2027-01-10", total: 321.5 }], transactions: [{ date: "2026-12-02", amount: 5, kind: "DEBIT", category: "Transporte" }] },
      ],
    },
    { name: "Itaú", accounts: [{ kind: "BANK", name: "Corrente", balance: 50.25 }, { kind: "CREDIT", name: "Click", balance: 70 }] },
  ],
};

let store: IslandStore;
let said: { phase: string; message: string; speak?: boolean }[];
let asked: string[];
let loads: number;

function run(id: string, slots: Record<string, string> = {}) {
  const hooks = { store, actions: { setView: (v: string) => said.push({ phase: "view", message: v }) }, finance: { load: async () => void loads++ } } as unknown as VoiceHooks;
  const r = {
    id,
    slots,
    heard: "",
    typed: false,
    hooks,
    show: (phase: string, message: string, o?: { speak?: boolean }) => said.push({ phase, message, speak: o?.speak }),
    ask: (slot: string, question: string) => asked.push(`${slot}:${question}`),
  } as unknown as ActionRun;
  void FINANCE_VOICE_ACTIONS[id](r);
  return said.at(-1);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  setAppLanguage("pt-BR");
  store = new IslandStore();
  store.settings = { financeBanks: "Nubank, Itaú" } as never;
  store.finance = financeModel(SNAPSHOT, NOW);
  store.financeStatus = "ok";
  said = [];
  asked = [];
  loads = 0;
});

describe("finance voice commands", () => {
  it("say the balance, the spending and a bill", () => {
    const cases: [string, Record<string, string>, string][] = [
      ["finance.balance", {}, "Seu saldo é R$\u00a0150,25."],
      ["finance.balance", { contaOuCartao: "itau" }, "Seu saldo no Itaú é R$\u00a050,25."],
      ["finance.balance", { contaOuCartao: "poupança" }, "Não achei a conta “poupança”."],
      ["finance.spending", {}, "Você gastou R$\u00a025,00 este mês."],
      ["finance.spending", { categoria: "supermercado" }, "Você gastou R$\u00a020,00 com supermercado este mês."],
      ["finance.bill", { cartao: "nubank" }, "A fatura do Nubank Ultravioleta está em R$\u00a0321,50, vence em 10 de janeiro."],
      ["finance.bill", { cartao: "Click" }, "A fatura do Itaú Click está em R$\u00a070,00."],
      ["finance.bill", { cartao: "inter" }, "Não achei o cartão “inter”."],
    ];
    for (const [id, slots, message] of cases) expect(run(id, slots), `${id} ${JSON.stringify(slots)}`).toMatchObject({ message, speak: message.startsWith("Não") ? undefined : true });
    // Two cards and none named: which one.
    run("finance.bill");
    expect(asked).toEqual(["cartao:Qual cartão?"]);
  });

  it("ask for the snapshot when it is not there, and for banks when none are connected", () => {
    store.finance = null;
    store.financeStatus = "loading";
    expect(run("finance.balance")).toEqual({ phase: "error", message: "As finanças ainda estão carregando. Tente de novo em instantes.", speak: undefined });
    expect(loads).toBe(1);
    store.settings = { financeBanks: "" } as never;
    expect(run("finance.bill")?.message).toBe("Conecte seus bancos antes: Configurações → Conexões → Finanças.");
    expect(loads).toBe(1);
    run("finance.open");
    expect(said.at(-1)).toEqual({ phase: "view", message: "finance" });
  });
});

describe("finance.add", () => {
  let writes: unknown[][];
  let confirmed: { question: string; details?: string[]; label: string; run: () => void | Promise<void> }[];
  let kept: boolean;
  function add(slots: Record<string, string>) {
    const hooks = { store, finance: { write: async (ops: unknown[]) => (writes.push(ops), kept) } } as unknown as VoiceHooks;
    const r = {
      id: "finance.add",
      slots,
      heard: "",
      typed: false,
      hooks,
      show: (phase: string, message: string, o?: { speak?: boolean }) => said.push({ phase, message, speak: o?.speak }),
      ask: (slot: string, question: string) => asked.push(`${slot}:${question}`),
      confirmFirst: (c: (typeof confirmed)[number]) => confirmed.push(c),
    } as unknown as ActionRun;
    void FINANCE_VOICE_ACTIONS["finance.add"](r);
  }
  beforeEach(() => {
    writes = [];
    confirmed = [];
    kept = true;
    store.settings = { calendarAccount: "ana@gmail.com" } as never;
    store.manual = { ...store.manual, accounts: [{ id: "c1", name: "Nubank", color: "", balance: 0 }], cards: [{ id: "k1", name: "Cartão Inter", color: "" }] };
  });

  it("writes an expense into the sheet once confirmed", async () => {
    add({ valor: "50.90", descricao: "Mercado", categoria: "Comida", contaOuCartao: "inter", parcelas: "3" });
    expect(writes).toEqual([]);
    expect(confirmed[0]).toMatchObject({ question: "Mercado", details: ["Gasto de R$\u00a050,90", "21 de dezembro", "Comida"], label: "Adicionar" });
    await confirmed[0].run();
    expect(writes).toEqual([[{ sheet: "Lancamentos", op: "upsert", row: { id: expect.any(String), data: "2026-12-21", tipo: "gasto", descricao: "Mercado", valor: 50.9, categoria: "Comida", conta: "", cartao: "k1", atualizado: new Date(NOW).toISOString(), parcelas: 3 } }]]);
    expect(said.at(-1)).toEqual({ phase: "done", message: "Gasto de R$\u00a050,90 anotado na sua planilha.", speak: true });
  });

  it("writes an income on the day said into the account named", async () => {
    add({ valor: "1200", descricao: "Freela", movimento: "entrada", data: "2026-12-18", contaOuCartao: "nubank" });
    await confirmed[0].run();
    expect((writes[0][0] as { row: Record<string, unknown> }).row).toMatchObject({ data: "2026-12-18", tipo: "recebimento", conta: "c1", cartao: "", valor: 1200 });
  });

  it("asks for what is missing, and says what stops it", async () => {
    add({ descricao: "Mercado" });
    add({ valor: "0", descricao: "Mercado" });
    add({ valor: "10" });
    expect(asked).toEqual(["valor:Quanto foi?", "valor:Quanto foi?", "descricao:O que foi?"]);
    kept = false;
    add({ valor: "10", descricao: "Café" });
    await confirmed[0].run();
    expect(said.at(-1)).toMatchObject({ phase: "error", message: "Não foi possível guardar o lançamento neste PC." });
    store.settings = {} as never;
    add({ valor: "10", descricao: "Café" });
    expect(said.at(-1)).toMatchObject({ phase: "error", message: "Conecte sua conta do Google antes: Configurações → Agenda." });
  });
});

describe("finance.payBill", () => {
  let writes: unknown[][];
  let confirmed: { question: string; details?: string[]; run: () => void | Promise<void> }[];
  function pay(slots: Record<string, string>) {
    const hooks = { store, finance: { write: async (ops: unknown[]) => (writes.push(ops), true) } } as unknown as VoiceHooks;
    const r = { id: "finance.payBill", slots, heard: "", typed: false, hooks,
      show: (phase: string, message: string, o?: { speak?: boolean }) => said.push({ phase, message, speak: o?.speak }),
      ask: (slot: string, question: string) => asked.push(`${slot}:${question}`),
      confirmFirst: (c: (typeof confirmed)[number]) => confirmed.push(c) } as unknown as ActionRun;
    void FINANCE_VOICE_ACTIONS["finance.payBill"](r);
  }
  beforeEach(() => {
    writes = [];
    confirmed = [];
    store.settings = { calendarAccount: "ana@gmail.com" } as never;
    store.manual = { ...store.manual, accounts: [{ id: "c1", name: "Nubank", color: "", balance: 0 }], cards: [{ id: "k1", name: "Inter", color: "" }, { id: "k2", name: "Itaú Click", color: "" }] };
  });

  it("records the named card's bill paid from the account said, once confirmed", async () => {
    pay({ cartao: "inter", valor: "321.5", contaOuCartao: "nubank" });
    expect(confirmed[0]).toMatchObject({ question: "Fatura do Inter" });
    await confirmed[0].run();
    expect((writes[0][0] as { row: Record<string, unknown> }).row).toMatchObject({ tipo: "pagamento_fatura", cartao: "k1", conta: "c1", valor: 321.5, data: "2026-12-21", descricao: "Fatura do Inter" });
    expect(said.at(-1)).toMatchObject({ phase: "done", speak: true });
  });

  it("asks which card among several and for the amount", () => {
    pay({ valor: "10" });
    pay({ cartao: "click" });
    pay({ cartao: "amex", valor: "10" });
    expect(asked).toEqual(["cartao:Qual cartão?", "valor:Quanto foi?"]);
    expect(said.at(-1)).toMatchObject({ phase: "error", message: "Não achei o cartão “amex”." });
    expect(writes).toEqual([]);
  });
});
