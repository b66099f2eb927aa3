#!/usr/bin/env node
// Page work of the PC actions in headless Chromium on the island test page:
// one planning round (the prompt, the answer's extraction and the check of an
// 80-step plan, the model answering at once) and one screen-loop turn (the
// capture's message, the prompt, the answer's check) that ends without acting,
// so without its 700 ms pause. The native side answers in the page at once.
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { WEB, figures, launchChromium, line, serve } from "./harness.mjs";

const DIST = join(WEB, "dist-test");
const RUNS = Number(process.env.BENCH_RUNS ?? 200);
const SCREEN = { x: 0, y: 0, width: 1280, height: 720, scale: 1 };

function pageSetup({ screen }) {
  const steps = [];
  for (let i = 0; i < 80; i++) {
    const kind = i % 4;
    if (kind === 0) steps.push({ faz: `Mover o lote ${i}`, ferramenta: "move", args: { items: [`/home/ana/Downloads/lote${i}.zip`], dest: "/home/ana/Documentos/lotes" } });
    if (kind === 1) steps.push({ faz: `Abrir o app ${i}`, ferramenta: "open_app", args: { name: `App ${i}` } });
    if (kind === 2) steps.push({ faz: `Escrever ${i}`, ferramenta: "type_text", args: { text: `linha ${i} com {chaves} e "aspas"\n` } });
    if (kind === 3) steps.push({ faz: `Lembrete ${i}`, ferramenta: "reminder.add", args: { titulo: `tarefa ${i}`, minutos: "15" } });
  }
  const plan = "Aqui está:\n```json\n" + JSON.stringify({ plano: { resumo: "Oitenta passos", passos: steps } }, null, 2) + "\n```";
  const png = "iVBORw0KGgo".padEnd(600_000, "A");
  const w = window;
  w.__benchPlan = plan;
  w.__benchAnswer = plan;
  w.__TOVEL_INTERNALS__ = {
    label: "island",
    invoke: async (command) => {
      if (command === "boot") return { settings: { language: "pt-BR", pcActions: true, pcScreenCloud: true }, screen, version: "", hookPath: "", cursorPoll: false };
      if (command === "reposition") return screen;
      if (command === "pc_places") {
        return { profile: "/home/ana", folders: [["documents", "/home/ana/Documentos"], ["downloads", "/home/ana/Downloads"]], roots: ["/home/ana"], provider: "claude", model: "m", screen: "yes", cloud: true, coords: "pixels" };
      }
      if (command === "pc_ask") return w.__benchAnswer;
      if (command === "pc_shot") return { png, w: 1366, h: 768, x: 0, y: 0, scale: 1 };
      if (command === "pc_user_input") return false;
      return null;
    },
    invokeRaw: async () => null,
    listen: () => () => {},
  };
}

const load = loadavg();
const server = await serve(DIST);
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: SCREEN.width, height: SCREEN.height } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error(`page error: ${e}`));
  await page.addInitScript(pageSetup, { screen: SCREEN });
  await page.goto(`http://127.0.0.1:${server.address().port}/island-test.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1" && window.pcPages, undefined, { timeout: 10_000 });
  const times = await page.evaluate(async (runs) => {
    const pc = window.pcPages;
    const planning = [];
    const turn = [];
    for (let i = 0; i < runs + 10; i++) {
      window.__benchAnswer = window.__benchPlan;
      let start = performance.now();
      const plan = await pc.plan_task("organiza meus lotes e escreve as linhas");
      const planned = performance.now() - start;
      if (plan.kind !== "plan" || plan.steps.length < 40) throw new Error(`unexpected plan ${JSON.stringify(plan).slice(0, 200)}`);
      window.__benchAnswer = '{"acao": "pronto", "resumo": "ok"}';
      start = performance.now();
      const done = await pc.run_screen_goal("abrir o menu Iniciar", { stopped: () => false, clear: () => true, confirm: () => "stop" });
      const turned = performance.now() - start;
      if (done !== "ok") throw new Error(`unexpected summary ${done}`);
      if (i >= 10) {
        planning.push(planned);
        turn.push(turned);
      }
    }
    return { planning, turn };
  }, RUNS);
  console.log(`machine: ${cpus().length} cores, load ${load.map((l) => l.toFixed(2)).join(" ")}; ${RUNS} runs each`);
  console.log(line("planning round with an 80-step plan", figures(times.planning)));
  console.log(line("screen-loop turn without the pause", figures(times.turn)));
} finally {
  await browser.close();
  server.close();
}
