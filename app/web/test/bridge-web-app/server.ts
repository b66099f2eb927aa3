// The user's Apps Script web app as Google serves it, for end-to-end runs of
// the real program: one HTTPS server on 127.0.0.1 for both Google hosts (the
// program's test build routes them here and trusts the tests' own root). A
// POST to the deployment runs the deployed copy of the carried script in a vm
// with mocked Calendar, Session, Utilities and ContentService, and answers
// with a 302 to the content host, whose GET gives the reply, as Apps Script
// does. Until a copy is deployed (PUT /__deploy with the copied text) the
// deployment answers with Google's sign-in page.
//   node server.mjs PORT_FILE
// Control: PUT /__deploy (the script), POST /__mode ("ok", "signin", "503",
// "foreign", "loop", "slow": answers held 3 s), POST /__email (the account
// the script runs as), GET /__calendars (the calendars and their events as
// JSON), GET /__sheet (the finance book's tabs as tables, with their bold and
// frozen header), GET /__docs (the notes folder's documents and paragraphs).
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import { resolve } from "node:path";
import { FakeCalendar, FakeEvent, loadScript } from "../unit/apps_script_mock";
import { FakeGoogle } from "../unit/google_mock";

const TLS = resolve(process.env.TOVEL_TLS_DIR ?? "tests/support/tls");
const EXEC = /^\/macros\/s\/[^/]+\/exec$/;
const CONTENT = "https://script.googleusercontent.com/macros/echo";
const H = 3_600_000;
const DAY = 24 * H;

// São Paulo has no daylight saving: its midnight is 03:00 UTC.
function midnight(daysFromToday: number): number {
  const now = new Date(Date.now() - 3 * H);
  return Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() + daysFromToday) + 3 * H;
}
const day = (ms: number) => new Date(ms - 3 * H).toISOString().slice(0, 10);

function account() {
  const me = new FakeCalendar("ana@example.com", "Ana", "#039BE5");
  const family = new FakeCalendar("familia@group.calendar.google.com", "Família", "#33B679", { owned: false });
  const holidays = new FakeCalendar("feriados@holiday.calendar.google.com", "Feriados no Brasil", "#616161", { selected: false, owned: false });
  const today = midnight(0);
  for (let w = 0; w < 3; w++) me.add(new FakeEvent("weekly-sync", "Reunião semanal", today + w * 7 * DAY + 10 * H, today + w * 7 * DAY + 11 * H, false, true));
  const dentist = me.add(new FakeEvent("dentist", "Dentista", today + 16 * H, today + 17 * H));
  dentist.location = "Clínica Sorriso, Rua Augusta 120";
  dentist.color = "11";
  me.add(new FakeEvent("lunch", "Almoço com a Bia", today + DAY + 12.5 * H, today + DAY + 13.5 * H));
  family.add(new FakeEvent("trip", "Viagem para Paraty", midnight(3), midnight(5), true));
  holidays.add(new FakeEvent("holiday", "Feriado", midnight(2), midnight(3), true));
  return { key: "", email: "ana@example.com", zone: "America/Sao_Paulo", calendars: [me, family, holidays], defaultId: me.id, google: new FakeGoogle() };
}

const data = account();
let script: ReturnType<typeof loadScript> | null = null;
let mode = "ok";
const replies = new Map<string, string>();
let next = 0;

function body(req: IncomingMessage): Promise<string> {
  return new Promise((ok, no) => {
    const parts: Buffer[] = [];
    req.on("data", (c: Buffer) => parts.push(c));
    req.on("end", () => ok(Buffer.concat(parts).toString("utf8")));
    req.on("error", no);
  });
}

function send(res: ServerResponse, status: number, text: string, type: string, headers: Record<string, string> = {}) {
  res.writeHead(status, { "content-type": type, ...headers });
  res.end(text);
}

const SIGN_IN = "<!DOCTYPE html><html><head><title>Fazer login - Contas do Google</title></head><body>Fazer login</body></html>";

async function handle(req: IncomingMessage, res: ServerResponse) {
  const url = new URL(req.url ?? "/", `https://${req.headers.host}`);
  if (req.method === "PUT" && url.pathname === "/__deploy") {
    script = loadScript(data, await body(req));
    return send(res, 200, "deployed", "text/plain");
  }
  if (req.method === "POST" && url.pathname === "/__mode") {
    mode = (await body(req)).trim();
    return send(res, 200, mode, "text/plain");
  }
  if (req.method === "POST" && url.pathname === "/__email") {
    data.email = (await body(req)).trim();
    return send(res, 200, data.email, "text/plain");
  }
  if (req.method === "GET" && url.pathname === "/__calendars") {
    const calendars = data.calendars.map((c) => ({ id: c.id, events: c.live().map((e) => ({ id: e.id, title: e.title, start: e.start, end: e.end, day: day(e.start), color: e.color })) }));
    return send(res, 200, JSON.stringify(calendars), "application/json");
  }
  if (req.method === "GET" && url.pathname === "/__sheet") {
    const google = data.google!;
    const book = google.book(google.props.get("TOVEL_FIN_ID") ?? "");
    const tabs = (book?.sheets ?? []).map((s) => ({ name: s.name, table: s.table(), frozen: s.frozen, boldHeader: s.header().every((_, c) => s.isBold(1, c + 1)) }));
    return send(res, 200, JSON.stringify(tabs), "application/json");
  }
  if (req.method === "GET" && url.pathname === "/__docs") {
    const drive = data.google!.drive;
    const docs = drive.files.map((f) => ({ docId: f.id, title: f.name, folder: f.parents[0]?.name ?? "", trashed: f.trashed,
      paragraphs: (f.doc?.body.children ?? []).map((p) => ({ kind: p.kind, text: p.text, struck: p.attrs.map((a) => a.s) })) }));
    return send(res, 200, JSON.stringify(docs), "application/json");
  }
  if (req.method === "POST" && EXEC.test(url.pathname)) {
    const posted = await body(req);
    if (mode === "slow") await new Promise((ok) => setTimeout(ok, 3000));
    if (mode === "503") return send(res, 503, "<html><body>Serviço indisponível</body></html>", "text/html");
    if (mode === "signin" || !script) return send(res, 200, SIGN_IN, "text/html; charset=utf-8");
    if (mode === "foreign") return send(res, 302, "", "text/html", { location: "https://accounts.example.com/login" });
    if (mode === "loop") return send(res, 302, "", "text/html", { location: `https://script.google.com${url.pathname}?again=1` });
    const token = `r${++next}`;
    replies.set(token, script.post(posted).text);
    return send(res, 302, "<HTML><BODY>Moved Temporarily</BODY></HTML>", "text/html", { location: `${CONTENT}?user_content_key=${token}` });
  }
  if (req.method === "GET" && EXEC.test(url.pathname) && mode === "loop")
    return send(res, 302, "", "text/html", { location: `https://script.google.com${url.pathname}?again=${Date.now()}` });
  if (req.method === "GET" && url.pathname === "/macros/echo") {
    const reply = replies.get(url.searchParams.get("user_content_key") ?? "");
    if (reply === undefined) return send(res, 404, "<html><body>Not found</body></html>", "text/html");
    replies.delete(url.searchParams.get("user_content_key") ?? "");
    return send(res, 200, reply, "application/json; charset=utf-8");
  }
  send(res, 404, "<html><body>Not found</body></html>", "text/html");
}

const server = createServer({ key: readFileSync(`${TLS}/server.key`), cert: readFileSync(`${TLS}/server.pem`) }, (req, res) => {
  handle(req, res).catch((e) => send(res, 500, String(e), "text/plain"));
});
server.listen(0, "127.0.0.1", () => {
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  writeFileSync(process.argv[2] ?? "/dev/stdout", `${port}\n`);
});
