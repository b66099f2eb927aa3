/**
 * Tovel: a ponte entre o Tovel e a sua agenda e a sua planilha de finanças.
 *
 * Este script roda na sua própria conta do Google e só responde a quem
 * conhece a chave abaixo, a mesma que o Tovel guarda no seu computador.
 * Não compartilhe este código nem o endereço do app da Web: juntos, eles dão
 * acesso à sua agenda.
 *
 * Para instalar:
 *  1. Em script.google.com, crie um "Novo projeto", substitua o conteúdo pelo
 *     código que o Tovel copiou e salve.
 *  2. "Implantar" → "Nova implantação" → tipo "App da Web", executar como
 *     "Eu", quem pode acessar: "Qualquer pessoa". Autorize o acesso à agenda.
 *  3. Copie o "URL do app da Web" e cole nas configurações do Tovel.
 *  4. Para finanças e notas, rode também a função autorizar uma vez
 *     ("Executar") e aceite as permissões pedidas.
 *
 * Para atualizar sem mudar o endereço: cole o código novo sobre o antigo,
 * salve, e em "Gerenciar implantações" → editar → "Versão: Nova versão" →
 * "Implantar". Depois rode autorizar de novo.
 */

const KEY = "__TOVEL_KEY__";

// As onze cores de evento do Google Agenda.
const EVENT_COLORS = {
  "1": "#7986CB",
  "2": "#33B679",
  "3": "#8E24AA",
  "4": "#E67C73",
  "5": "#F6BF26",
  "6": "#F4511E",
  "7": "#039BE5",
  "8": "#616161",
  "9": "#3F51B5",
  "10": "#0B8043",
  "11": "#D50000",
};

// Rode uma vez pelo editor para o Google pedir as permissões.
function autorizar() {
  CalendarApp.getDefaultCalendar();
  Logger.log("Pronto: a agenda, as planilhas e as notas estão autorizadas.");
}

function doGet() {
  return ContentService.createTextOutput("Tovel: a ponte da sua agenda está funcionando.");
}

/** @param {GoogleAppsScript.Events.DoPost} e */
function doPost(e) {
  let out;
  try {
    const req = JSON.parse(e.postData.contents);
    if (req.key !== KEY) throw new Error("badKey");
    out = { ok: true, data: run(req) };
  } catch (err) {
    const message = err && /** @type {any} */ (err).message;
    out = { ok: false, error: message ? String(message) : String(err) };
  }
  return ContentService.createTextOutput(JSON.stringify(out)).setMimeType(
    ContentService.MimeType.JSON,
  );
}

/** @param {any} req */
function run(req) {
  switch (req.action) {
    case "hello":
      return { version: 5, email: Session.getEffectiveUser().getEmail() };
    case "events":
      return listEvents(req.from, req.to);
    case "create":
      return write(calendar(req.calendarId), req, null);
    case "update": {
      const cal = calendar(req.calendarId);
      return write(cal, req, find(cal, req.id, req.start));
    }
    case "delete": {
      const cal = calendar(req.calendarId);
      find(cal, req.id, req.start).deleteEvent();
      return {};
    }
  }
  throw new Error("badAction");
}

/** @param {string} id */
function calendar(id) {
  const cal = id ? CalendarApp.getCalendarById(id) : null;
  if (!cal) throw new Error("notFound");
  return cal;
}

/**
 * @param {number} from
 * @param {number} to
 */
function listEvents(from, to) {
  const start = new Date(from);
  const end = new Date(to);
  /** @type {object[]} */
  const calendars = [];
  /** @type {{start: number}[]} */
  const events = [];
  CalendarApp.getAllCalendars().forEach(function (cal) {
    if (cal.isHidden()) return;
    calendars.push({
      id: cal.getId(),
      name: cal.getName(),
      color: cal.getColor(),
      writable: cal.isOwnedByMe(),
    });
    if (!cal.isSelected()) return;
    cal.getEvents(start, end).forEach(function (ev) {
      events.push(eventJson(ev, cal));
    });
  });
  // A ordenação é estável: eventos que começam juntos ficam na ordem lida.
  events.sort(function (a, b) {
    return a.start - b.start;
  });
  return {
    email: Session.getEffectiveUser().getEmail(),
    defaultCalendar: CalendarApp.getDefaultCalendar().getId(),
    calendars: calendars,
    events: events,
  };
}

/** @param {unknown} key */
function colorKey(key) {
  const text = key === undefined || key === null ? "" : String(key);
  return Object.prototype.hasOwnProperty.call(EVENT_COLORS, text) ? text : "";
}

/**
 * @param {GoogleAppsScript.Calendar.CalendarEvent} ev
 * @param {GoogleAppsScript.Calendar.Calendar} cal
 */
function eventJson(ev, cal) {
  const own = colorKey(ev.getColor());
  /** @type {{[k: string]: unknown, start: number}} */
  const out = {
    calendarId: cal.getId(),
    id: ev.getId(),
    title: ev.getTitle(),
    location: ev.getLocation(),
    description: ev.getDescription(),
    allDay: ev.isAllDayEvent(),
    recurring: ev.isRecurringEvent(),
    color: own ? EVENT_COLORS[/** @type {keyof typeof EVENT_COLORS} */ (own)] : cal.getColor(),
    colorId: own,
    start: ev.getStartTime().getTime(),
    end: ev.getEndTime().getTime(),
  };
  if (out.allDay) {
    const tz = Session.getScriptTimeZone();
    out.startDay = Utilities.formatDate(ev.getStartTime(), tz, "yyyy-MM-dd");
    out.endDay = Utilities.formatDate(ev.getEndTime(), tz, "yyyy-MM-dd");
  }
  return out;
}

// Uma ocorrência de um evento repetido é achada pelo id e pelo início; a
// série nunca é tomada só pelo id.
/**
 * @param {GoogleAppsScript.Calendar.Calendar} cal
 * @param {string} id
 * @param {number} start
 */
function find(cal, id, start) {
  const at = Number(start);
  const near = cal.getEvents(new Date(at), new Date(at + 60000));
  for (let i = 0; i < near.length; i++) {
    if (near[i].getId() === id && near[i].getStartTime().getTime() === at) return near[i];
  }
  const ev = cal.getEventById(id);
  if (ev && !ev.isRecurringEvent()) return ev;
  throw new Error("notFound");
}

/** @param {string} text */
function day(text) {
  const parts = String(text).split("-");
  return Utilities.parseDate(
    parts[0] + "-" + parts[1] + "-" + parts[2],
    Session.getScriptTimeZone(),
    "yyyy-MM-dd",
  );
}

/**
 * @param {GoogleAppsScript.Calendar.Calendar} cal
 * @param {any} req
 * @param {GoogleAppsScript.Calendar.CalendarEvent | null} ev
 */
function write(cal, req, ev) {
  const title = String(req.title || "").trim() || "(sem título)";
  if (!ev) {
    ev = req.allDay
      ? cal.createAllDayEvent(title, day(req.startDay), day(req.endDay))
      : cal.createEvent(title, new Date(req.start), new Date(req.end));
  } else {
    ev.setTitle(title);
    if (req.allDay) ev.setAllDayDates(day(req.startDay), day(req.endDay));
    else ev.setTime(new Date(req.newStart), new Date(req.end));
  }
  ev.setLocation(req.location || "");
  ev.setDescription(req.description || "");
  setEventColor(ev, req.colorId);
  return eventJson(ev, cal);
}

/**
 * @param {GoogleAppsScript.Calendar.CalendarEvent} ev
 * @param {unknown} id
 */
function setEventColor(ev, id) {
  if (id === undefined || id === null) return;
  const want = colorKey(id);
  if (want === colorKey(ev.getColor())) return;
  if (want) {
    ev.setColor(want);
    return;
  }
  // Sem chave: volta à cor da agenda. O evento já está salvo se nada servir.
  try {
    ev.setColor("");
  } catch (_) {
    try {
      ev.setColor("0");
    } catch (_again) {
      // fica como está
    }
  }
}
