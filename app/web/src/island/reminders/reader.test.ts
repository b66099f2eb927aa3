// The Portuguese reader on a fixed clock in São Paulo's time (no daylight saving).
import { describe, expect, it } from "vitest";
import { answerDone, fromRead } from "./list";
import { readReminder } from "./reader";
import { eventReminders, paymentReminders } from "./auto";
import { ASK_WHEN, confirmation, dayList, NO_TIME_SPOKEN, readSpoken } from "./voice";

process.env.TZ = "America/Sao_Paulo";

// 10 March 2026 at h:m, `days` later.
const at = (h: number, m = 0, days = 0) => new Date(2026, 2, 10 + days, h, m).getTime();
const hm = (t: number | null) => {
  if (t === null) return null;
  const d = new Date(t);
  const day = d.getDate() === 10 ? "" : d.getDate() === 11 ? "+1 " : `${d.getDate()} `;
  return `${day}${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}:${String(d.getSeconds()).padStart(2, "0")}`;
};

describe("reading a reminder", () => {
  // [typed text, typed at, due, rings, title]
  const cases: [string, number, string | null, string | null, string][] = [
    ["reunião às 15h", at(14, 58), "15:00:00", "14:58:30", "Reunião"],
    ["reunião às 15h", at(10), "15:00:00", "14:55:00", "Reunião"],
    ["às 3", at(10), "15:00:00", "15:00:00", ""],
    ["às 3", at(16), "+1 03:00:00", "+1 03:00:00", ""],
    ["amanhã às 4", at(10), "+1 16:00:00", "+1 16:00:00", ""],
    ["amanhã às 9", at(10), "+1 09:00:00", "+1 09:00:00", ""],
    ["amanhã de noite", at(10), "+1 19:00:00", "+1 19:00:00", ""],
    ["amanhã à tarde pagar o aluguel", at(10), "+1 14:00:00", "+1 14:00:00", "Pagar o aluguel"],
    ["pra amanhã comprar pão", at(22), "+1 09:00:00", "+1 09:00:00", "Comprar pão"],
    ["me lembra de ligar pro João daqui a 20 minutos", at(10), "10:20:00", "10:20:00", "Ligar pro João"],
    ["tirar o bolo do forno em meia hora", at(10), "10:30:00", "10:30:00", "Tirar o bolo do forno"],
    ["dentro de 1 hora e meia buscar a Ana", at(10), "11:30:00", "11:30:00", "Buscar a Ana"],
    ["daqui a duas horas e 15 minutos", at(10), "12:15:00", "12:15:00", ""],
    ["em 1h30 sair", at(10), "11:30:00", "11:30:00", "Sair"],
    ["daqui 2,5 horas", at(10), "12:30:00", "12:30:00", ""],
    ["daqui a 30min", at(10), "10:30:00", "10:30:00", ""],
    ["almoço ao meio-dia", at(10), "12:00:00", "12:00:00", "Almoço"],
    ["almoço ao meio dia e meia", at(13), "+1 12:30:00", "+1 12:30:00", "Almoço"],
    ["tomar o remédio à meia-noite", at(21), "+1 00:00:00", "+1 00:00:00", "Tomar o remédio"],
    ["às 8 da noite jantar", at(10), "20:00:00", "20:00:00", "Jantar"],
    ["às 3 da manhã", at(10), "+1 03:00:00", "+1 03:00:00", ""],
    ["às 12 da madrugada", at(10), "+1 00:00:00", "+1 00:00:00", ""],
    ["às 3 e meia da tarde", at(10), "15:30:00", "15:30:00", ""],
    ["às vinte e uma horas", at(10), "21:00:00", "21:00:00", ""],
    ["pagar a conta 16:45", at(10), "16:45:00", "16:45:00", "Pagar a conta"],
    ["lá pelas 5 passar no mercado", at(10), "17:00:00", "17:00:00", "Passar no mercado"],
    ["consulta no dentista às 16h 15 minutos antes", at(10), "16:00:00", "15:45:00", "Consulta no dentista"],
    ["ei Tovel, por favor me lembra que eu tenho que estudar às 19h", at(10), "19:00:00", "19:00:00", "Estudar"],
    ["você pode me lembrar de regar as plantas hoje às 18h?", at(10), "18:00:00", "18:00:00", "Regar as plantas"],
    ["Lembrete: Call com o Pedro às 11:30", at(10), "11:30:00", "11:25:00", "Call com o Pedro"],
    ["comprar pão", at(10), null, null, "Comprar pão"],
  ];
  it.each(cases)("%s at %#", (text, now, due, rings, title) => {
    const r = readReminder(text, now);
    expect(hm(r.due)).toBe(due);
    expect(r.title).toBe(title);
    const made = fromRead(r, now, "Lembrete");
    expect(hm(made?.at ?? null)).toBe(rings);
    if (made) expect(made.title).toBe(title || "Lembrete");
  });

  // [text, typed at, every, until, first due]
  const series: [string, number, number | undefined, string | undefined, string][] = [
    ["beber água a cada 30 minutos até as 18h", at(17), 30, "18:00:00", "17:30:00"],
    ["alongar de hora em hora", at(10), 60, "23:59:00", "11:00:00"],
    ["toda hora olhar o forno", at(10), 60, "23:59:00", "11:00:00"],
    ["de meia em meia hora", at(10), 30, "23:59:00", "10:30:00"],
    ["de 15 em 15 minutos", at(10), 15, "23:59:00", "10:15:00"],
    ["a cada 2 horas a partir das 14h tomar remédio", at(10), 120, "23:59:00", "14:00:00"],
    ["cada 1 hora e meia até o meio-dia", at(9), 90, "12:00:00", "10:30:00"],
    ["a cada 10 min a partir de agora até as 5", at(16), 10, "17:00:00", "16:10:00"],
    // the first reminder would already fall after the end: a plain reminder
    ["a cada 30 minutos até as 18h", at(19), undefined, undefined, "19:30:00"],
    // more than 720 minutes is no repetition
    ["a cada 13 horas", at(10), undefined, undefined, ""],
  ];
  it.each(series)("repeats: %s", (text, now, every, until, first) => {
    const r = readReminder(text, now);
    expect(r.every).toBe(every);
    expect(r.until === undefined ? undefined : hm(r.until)).toBe(until);
    expect(r.due === null ? "" : hm(r.due)).toBe(first);
    if (every !== undefined) expect(r.early).toBe(0);
  });

  it("rings a series at each occurrence on Done until its end", () => {
    const now = at(17);
    const first = fromRead(readReminder("a cada 30 minutos até as 18h", now), now, "Lembrete")!;
    expect(hm(first.at)).toBe("17:30:00");
    const second = answerDone(first, at(17, 30));
    expect([hm(second.due), hm(second.at), second.done]).toEqual(["18:00:00", "18:00:00", undefined]);
    expect(answerDone(second, at(18)).done).toBe(true);
    // answered late, it skips the occurrences already past
    const late = answerDone({ ...first, until: at(23, 59) }, at(19, 10));
    expect(hm(late.due)).toBe("19:30:00");
  });

  it("answers in Portuguese", () => {
    const now = at(10);
    const say = (text: string) => {
      const read = readReminder(text, now);
      const r = fromRead(read, now, "Lembrete");
      return r ? confirmation(r, read) : NO_TIME_SPOKEN;
    };
    expect(say("reunião às 15h")).toBe("Anotado: 15:00 — Reunião. Aviso 5 min antes.");
    expect(say("ligar pra mãe daqui a 20 minutos")).toBe("Anotado: 10:20 — Ligar pra mãe.");
    expect(say("beber água a cada 90 minutos até as 18h")).toBe("Anotado: Beber água, a cada 1 h 30, até 18:00. O primeiro às 11:30.");
    expect(say("alongar de hora em hora")).toBe("Anotado: Alongar, a cada hora. O primeiro às 11:00.");
    expect(say("pausa a cada 2 horas")).toBe("Anotado: Pausa, a cada 2 h. O primeiro às 12:00.");
    expect(say("comprar pão")).toBe(NO_TIME_SPOKEN);
    expect(ASK_WHEN).toBe("Para quando?");

    const make = (text: string) => fromRead(readReminder(text, now), now, "Lembrete")!;
    expect(dayList([], now)).toBe("Nenhum lembrete para hoje.");
    expect(dayList([make("reunião às 15h")], now)).toBe("Um lembrete: 15:00 Reunião.");
    const list = [make("reunião às 15h"), make("alongar a cada 45 minutos"), { ...make("dormir às 23h"), done: true }, make("amanhã às 9")];
    expect(dayList(list, now)).toBe("2 lembretes: 10:45 Alongar (a cada 45 min); 15:00 Reunião.");
  });
});

describe("a spoken request", () => {
  // [slots, text, due, every, until said, title]
  const cases: [Record<string, unknown>, string, string | null, number | undefined, boolean, string][] = [
    [{ minutes: 20, title: "ligar pra mãe" }, "me lembra de ligar pra mãe", "10:20:00", undefined, false, "Ligar pra mãe"],
    [{ time: "15:30" }, "reunião com a Ana", "15:30:00", undefined, false, "Reunião com a Ana"],
    [{ time: "09:00" }, "academia", "+1 09:00:00", undefined, false, "Academia"],
    [{ minutes: 20 }, "dentista às 16h", "16:00:00", undefined, false, "Dentista"],
    [{ every: 45, until: "18:00" }, "alongar", "10:45:00", 45, true, "Alongar"],
    [{ every: 45, until: "09:00" }, "alongar", "10:45:00", 45, false, "Alongar"],
    [{ title: "pão", minutes: 0, every: 900 }, "", null, undefined, false, "pão"],
  ];
  it.each(cases)("%j with %s", (slots, text, due, every, untilSaid, title) => {
    const r = readSpoken(slots, text, at(10));
    expect([hm(r.due), r.every, r.untilSaid, r.title]).toEqual([due, every, untilSaid, title]);
  });
});

describe("automatic reminders", () => {
  it("makes today's events and expenses into reminders", () => {
    const now = at(10);
    const events = {
      events: [
        { id: "a", title: "Feriado", start: at(0), end: at(0, 0, 1), allDay: true },
        { id: "b", title: "Dentista", start: at(14), end: at(15), location: "Centro" },
        { id: "c", title: "Passou", start: at(8), end: at(9) },
        { id: "d", title: "Amanhã", start: at(9, 0, 1), end: at(10, 0, 1) },
        { id: "e", title: "", start: at(9, 30), end: at(11) },
        { id: "f", title: "Ontem", start: at(0, 0, -1), end: at(0), allDay: true },
        { title: "sem id", start: at(12) },
      ],
    };
    expect(eventReminders(events, now, "Dia inteiro", "Lembrete")).toEqual([
      { id: "ev:a:2026-03-10", kind: "event", title: "Feriado", due: at(9), at: at(9), allDay: true, detail: "Dia inteiro" },
      { id: `ev:b:${at(14)}`, kind: "event", title: "Dentista", due: at(14), at: at(13, 45), detail: "Centro" },
      { id: `ev:e:${at(9, 30)}`, kind: "event", title: "Lembrete", due: at(9, 30), at: at(9, 15) },
    ]);
    const entries = [
      { day: "2026-03-10", kind: "despesa", label: "Luz", amount: 120.5 },
      { day: "2026-03-10", kind: "recebimento", label: "Salário", amount: 5000 },
      { day: 10, kind: "despesa", label: "Internet" },
      { day: "2026-03-11", kind: "despesa", label: "Água", amount: 80 },
    ];
    expect(paymentReminders(entries, now, (n) => `R$ ${n}`)).toEqual([
      { id: "pay:despesa:Luz:2026-03-10", kind: "payment", title: "Luz", due: at(9), at: at(9), allDay: true, detail: "R$ 120.5" },
      { id: "pay:despesa:Internet:2026-03-10", kind: "payment", title: "Internet", due: at(9), at: at(9), allDay: true },
    ]);
  });
});
