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
  finBook();
  notesRoot();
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
    case "fin_read":
      return finRead();
    case "fin_write":
      return finWrite(req.ops || []);
    case "notes_pull":
      return notesPull(req.known || {});
    case "notes_push":
      return notesPush(req.ops || []);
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

// ---- Planilha de finanças ----

const FIN_NAME = "Tovel — Finanças";

// As abas e suas colunas, na ordem da linha 1 de uma aba nova.
const FIN_SHEETS = {
  Contas: ["id", "nome", "tipo", "cor", "saldo_inicial", "desde", "arquivada", "atualizado"],
  Cartoes: ["id", "nome", "cor", "limite", "fechamento", "vencimento", "conta_pagamento",
    "arquivado", "atualizado"],
  Lancamentos: ["id", "data", "tipo", "descricao", "valor", "categoria", "conta", "cartao",
    "destino", "parcelas", "recorrente", "situacao", "atualizado", "pagamento"],
  Categorias: ["id", "nome", "cor", "tipo", "ordem", "atualizado"],
  Recorrentes: ["id", "descricao", "tipo", "valor", "categoria", "conta", "cartao", "frequencia",
    "inicio", "fim", "confirmar", "ativa", "atualizado", "pagamento"],
};

// Colunas de dia.
const FIN_DAYS = ["desde", "data", "inicio", "fim"];

/** @param {string} name */
function finTab(name) {
  return Object.prototype.hasOwnProperty.call(FIN_SHEETS, name)
    ? FIN_SHEETS[/** @type {keyof typeof FIN_SHEETS} */ (name)]
    : null;
}

// A planilha guardada na propriedade; uma nova se ela sumiu.
function finBook() {
  const props = PropertiesService.getScriptProperties();
  const id = props.getProperty("TOVEL_FIN_ID");
  if (id) {
    try {
      return SpreadsheetApp.openById(id);
    } catch (_) {
      // apagada ou sem acesso: cria outra
    }
  }
  const book = SpreadsheetApp.create(FIN_NAME);
  props.setProperty("TOVEL_FIN_ID", book.getId());
  return book;
}

/**
 * @param {GoogleAppsScript.Spreadsheet.Spreadsheet} book
 * @param {string} name
 */
function finSheet(book, name) {
  const columns = finTab(name) || [];
  const old = book.getSheetByName(name);
  if (!old) {
    const sheet = book.insertSheet(name);
    sheet.getRange(1, 1, 1, columns.length).setValues([columns]).setFontWeight("bold");
    sheet.setFrozenRows(1);
    // Ids, dias e horários ficam como texto.
    const rows = sheet.getMaxRows() - 1;
    columns.forEach(function (c, i) {
      if (rows > 0 && (c === "id" || c === "atualizado" || FIN_DAYS.indexOf(c) >= 0))
        sheet.getRange(2, i + 1, rows, 1).setNumberFormat("@");
    });
    return sheet;
  }
  const width = Math.max(old.getLastColumn(), 1);
  const head = old.getRange(1, 1, 1, width).getValues()[0].map(String);
  const filled = head.filter(function (h) {
    return h !== "";
  }).length;
  // Colunas de um script mais novo entram no fim.
  const missing = columns.filter(function (c) {
    return head.indexOf(c) < 0;
  });
  if (missing.length)
    old.getRange(1, filled + 1, 1, missing.length).setValues([missing]).setFontWeight("bold");
  return old;
}

/**
 * @param {unknown} value
 * @param {string} column
 */
function finCell(value, column) {
  if (Object.prototype.toString.call(value) !== "[object Date]") return value;
  const date = /** @type {Date} */ (value);
  if (column === "atualizado") return date.toISOString();
  return Utilities.formatDate(date, Session.getScriptTimeZone(), "yyyy-MM-dd");
}

/** @param {GoogleAppsScript.Spreadsheet.Sheet} sheet */
function finRows(sheet) {
  const last = sheet.getLastRow();
  if (last < 2) return [];
  const values = sheet.getRange(1, 1, last, sheet.getLastColumn()).getValues();
  const names = values[0].map(String);
  /** @type {{[k: string]: unknown}[]} */
  const out = [];
  for (let r = 1; r < values.length; r++) {
    /** @type {{[k: string]: unknown}} */
    const row = {};
    names.forEach(function (n, c) {
      if (n !== "") row[n] = finCell(values[r][c], n);
    });
    const id = row.id === undefined || row.id === null ? "" : String(row.id);
    if (id.trim() !== "") out.push(row);
  }
  return out;
}

function finRead() {
  const book = finBook();
  /** @type {{[k: string]: object[]}} */
  const sheets = {};
  Object.keys(FIN_SHEETS).forEach(function (name) {
    sheets[name] = finRows(finSheet(book, name));
  });
  // Tira a aba vazia que vem com uma planilha nova.
  book.getSheets().forEach(function (sheet) {
    if (finTab(sheet.getName()) || sheet.getLastRow() !== 0) return;
    if (book.getSheets().length > 1) book.deleteSheet(sheet);
  });
  return { url: book.getUrl(), sheets: sheets };
}

/** @param {unknown} v */
function finSet(v) {
  return v !== undefined && v !== null && v !== "";
}

/** @param {any[]} ops */
function finWrite(ops) {
  const lock = LockService.getScriptLock();
  lock.waitLock(20000);
  try {
    const book = finBook();
    (ops || []).forEach(function (op) {
      if (!op || !finTab(op.sheet) || !op.row || !finSet(op.row.id)) return;
      const sheet = finSheet(book, op.sheet);
      const names = sheet.getRange(1, 1, 1, sheet.getLastColumn()).getValues()[0].map(String);
      const idColumn = names.indexOf("id");
      const last = sheet.getLastRow();
      let found = 0;
      if (idColumn >= 0 && last >= 2) {
        const ids = sheet.getRange(2, idColumn + 1, last - 1, 1).getValues();
        for (let i = 0; i < ids.length; i++) {
          if (String(ids[i][0]) === String(op.row.id)) {
            found = i + 2;
            break;
          }
        }
      }
      if (op.op === "delete") {
        if (found) sheet.deleteRow(found);
        return;
      }
      // A edição mais nova feita na planilha vence; no empate vale a do app.
      const at = names.indexOf("atualizado");
      if (found && at >= 0 && finSet(op.row.atualizado)) {
        const cell = String(finCell(sheet.getRange(found, at + 1).getValue(), "atualizado"));
        if (cell !== "" && cell > String(op.row.atualizado)) return;
      }
      const line = names.map(function (n) {
        const v = n === "" ? undefined : op.row[n];
        return v === undefined || v === null ? "" : v;
      });
      if (found) sheet.getRange(found, 1, 1, line.length).setValues([line]);
      else sheet.appendRow(line);
    });
  } finally {
    lock.releaseLock();
  }
  return finRead();
}

// ---- Notas ----

const NOTES_ROOT = "Tovel — Notas";

// Documentos abertos para leitura por chamada.
const NOTES_PULL_MAX = 15;

// As cores de destaque e a cor de cada uma no documento.
const NOTES_HL = {
  yellow: "#ffe58a",
  green: "#b9ecc9",
  blue: "#bcd9ff",
  pink: "#ffc1dc",
  orange: "#ffd59a",
};

function notesRoot() {
  const props = PropertiesService.getScriptProperties();
  const id = props.getProperty("TOVEL_NOTES_ID");
  if (id) {
    try {
      const folder = DriveApp.getFolderById(id);
      if (!folder.isTrashed()) return folder;
    } catch (_) {
      // sumiu: cria outra
    }
  }
  const root = DriveApp.createFolder(NOTES_ROOT);
  props.setProperty("TOVEL_NOTES_ID", root.getId());
  return root;
}

/**
 * @param {GoogleAppsScript.Drive.Folder} root
 * @param {string} name
 */
function notesFolder(root, name) {
  const found = root.getFoldersByName(name);
  return found.hasNext() ? found.next() : root.createFolder(name);
}

/** @param {{[docId: string]: number}} known */
function notesPull(known) {
  const root = notesRoot();
  let opened = 0;
  let more = false;
  /** @type {{docId: string, tab: string, title: string, modified: number, blocks?: object[]}[]} */
  const docs = [];
  const folders = root.getFolders();
  while (folders.hasNext()) {
    const folder = folders.next();
    const files = folder.getFilesByType(MimeType.GOOGLE_DOCS);
    while (files.hasNext()) {
      const file = files.next();
      if (file.isTrashed()) continue;
      /** @type {{docId: string, tab: string, title: string, modified: number, blocks?: object[]}} */
      const item = {
        docId: file.getId(),
        tab: folder.getName(),
        title: file.getName(),
        modified: file.getLastUpdated().getTime(),
      };
      const had = Number((known || {})[item.docId]) || 0;
      if (!had || item.modified > had + 5000) {
        if (opened < NOTES_PULL_MAX) {
          item.blocks = docBlocks(DocumentApp.openById(item.docId));
          opened++;
        } else {
          more = true;
        }
      }
      docs.push(item);
    }
  }
  return { url: root.getUrl(), docs: docs, more: more };
}

/** @param {any[]} ops */
function notesPush(ops) {
  const root = notesRoot();
  /** @type {object[]} */
  const results = [];
  (ops || []).forEach(function (op) {
    if (op.op === "delete") {
      try {
        DriveApp.getFileById(op.docId).setTrashed(true);
      } catch (_) {
        // já não existia
      }
      results.push({ id: op.id, deleted: true });
      return;
    }
    const folder = notesFolder(root, op.tab || "Geral");
    const title = op.title || "Sem título";
    /** @type {GoogleAppsScript.Drive.File | null} */
    let file = null;
    if (op.docId) {
      try {
        const old = DriveApp.getFileById(op.docId);
        if (!old.isTrashed()) file = old;
      } catch (_) {
        // apagado: cria outro
      }
    }
    let doc;
    if (file) {
      doc = DocumentApp.openById(file.getId());
      if (file.getName() !== title) file.setName(title);
      const parents = file.getParents();
      if (!parents.hasNext() || parents.next().getId() !== folder.getId()) file.moveTo(folder);
    } else {
      doc = DocumentApp.create(title);
      file = DriveApp.getFileById(doc.getId());
      file.moveTo(folder);
    }
    writeBlocks(doc, op.blocks || []);
    doc.saveAndClose();
    const id = file.getId();
    results.push({ id: op.id, docId: id, modified: DriveApp.getFileById(id).getLastUpdated().getTime() });
  });
  return { url: root.getUrl(), results: results };
}

/** @param {GoogleAppsScript.Document.Document} doc */
function docBlocks(doc) {
  const body = doc.getBody();
  /** @type {{k: string, runs: {[k: string]: unknown, t: string}[], done?: number}[]} */
  const blocks = [];
  for (let i = 0; i < body.getNumChildren(); i++) {
    const child = body.getChild(i);
    const type = child.getType();
    /** @type {GoogleAppsScript.Document.Paragraph | GoogleAppsScript.Document.ListItem} */
    let para;
    let k = "p";
    if (type === DocumentApp.ElementType.LIST_ITEM) {
      para = child.asListItem();
      k = "li";
    } else if (type === DocumentApp.ElementType.PARAGRAPH) {
      para = child.asParagraph();
    } else {
      continue;
    }
    const text = para.editAsText();
    const whole = text.getText();
    let from = 0;
    let done = false;
    if (k === "p" && (whole.indexOf("☐ ") === 0 || whole.indexOf("☑ ") === 0)) {
      k = "check";
      done = whole.charAt(0) === "☑";
      from = 2;
    } else if (k === "p" && para.getHeading() !== DocumentApp.ParagraphHeading.NORMAL) {
      k = "h3";
    }
    const cuts = [from];
    text.getTextAttributeIndices().forEach(function (at) {
      if (at > from && at < whole.length && cuts.indexOf(at) < 0) cuts.push(at);
    });
    cuts.sort(function (a, b) {
      return a - b;
    });
    cuts.push(whole.length);
    /** @type {{[k: string]: unknown, t: string}[]} */
    const runs = [];
    for (let c = 0; c + 1 < cuts.length; c++) {
      const at = cuts[c];
      const t = whole.slice(at, cuts[c + 1]);
      if (t === "") continue;
      /** @type {{[k: string]: unknown, t: string}} */
      const run = { t: t };
      if (text.isBold(at)) run.b = 1;
      if (text.isItalic(at)) run.i = 1;
      if (text.isUnderline(at)) run.u = 1;
      if (k !== "check" && text.isStrikethrough(at)) run.s = 1;
      const hl = notesHighlight(text.getBackgroundColor(at));
      if (hl) run.hl = hl;
      runs.push(run);
    }
    /** @type {{k: string, runs: {[k: string]: unknown, t: string}[], done?: number}} */
    const block = { k: k, runs: runs };
    if (done) block.done = 1;
    blocks.push(block);
  }
  while (blocks.length) {
    const last = blocks[blocks.length - 1];
    const blank = last.runs.every(function (r) {
      return r.t.trim() === "";
    });
    if (last.k !== "p" || !blank) break;
    blocks.pop();
  }
  return blocks;
}

/** @param {string | null} color */
function notesHighlight(color) {
  if (!color) return "";
  const hex = String(color).toLowerCase();
  if (hex === "#ffffff" || !/^#[0-9a-f]{6}$/.test(hex)) return "";
  /** @param {string} h */
  const rgb = function (h) {
    return [1, 3, 5].map(function (i) {
      return parseInt(h.slice(i, i + 2), 16);
    });
  };
  const want = rgb(hex);
  let best = "";
  let nearest = 120;
  Object.keys(NOTES_HL).forEach(function (name) {
    const have = rgb(NOTES_HL[/** @type {keyof typeof NOTES_HL} */ (name)]);
    const sum =
      Math.abs(have[0] - want[0]) + Math.abs(have[1] - want[1]) + Math.abs(have[2] - want[2]);
    if (sum < nearest) {
      best = name;
      nearest = sum;
    }
  });
  return best;
}

/**
 * @param {GoogleAppsScript.Document.Document} doc
 * @param {any[]} blocks
 */
function writeBlocks(doc, blocks) {
  const body = doc.getBody();
  body.clear();
  const first = body.getChild(0);
  blocks.forEach(function (block) {
    const ticked = block.k === "check" && !!block.done;
    const prefix = block.k === "check" ? (ticked ? "☑ " : "☐ ") : "";
    /** @type {any[]} */
    const runs = block.runs || [];
    const whole =
      prefix +
      runs
        .map(function (r) {
          return String(r.t || "");
        })
        .join("");
    const para =
      block.k === "li"
        ? body.appendListItem(whole).setGlyphType(DocumentApp.GlyphType.BULLET)
        : body
            .appendParagraph(whole)
            .setHeading(
              block.k === "h3"
                ? DocumentApp.ParagraphHeading.HEADING3
                : DocumentApp.ParagraphHeading.NORMAL,
            );
    if (whole === "") return;
    const text = para.editAsText();
    const end = whole.length - 1;
    text.setBold(0, end, false);
    text.setItalic(0, end, false);
    text.setUnderline(0, end, false);
    text.setStrikethrough(0, end, false);
    text.setBackgroundColor(0, end, /** @type {any} */ (null));
    let at = prefix.length;
    runs.forEach(function (run) {
      const t = String(run.t || "");
      if (t === "") return;
      const a = at;
      const b = at + t.length - 1;
      at += t.length;
      if (run.b) text.setBold(a, b, true);
      if (run.i) text.setItalic(a, b, true);
      if (run.u) text.setUnderline(a, b, true);
      if (run.s || ticked) text.setStrikethrough(a, b, true);
      if (run.hl && Object.prototype.hasOwnProperty.call(NOTES_HL, run.hl))
        text.setBackgroundColor(a, b, NOTES_HL[/** @type {keyof typeof NOTES_HL} */ (run.hl)]);
    });
  });
  if (body.getNumChildren() > 1) body.removeChild(first);
}
