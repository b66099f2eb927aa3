#!/usr/bin/env node
// The teaching's work on each request in headless Chromium on the island test
// page: a request matched against 200 recipes of 5 phrases (some with blanks),
// and a request enriched by 500 facts (a tenth of them aliases) and the recipes.
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { WEB, figures, launchChromium, line, serve } from "./harness.mjs";

const DIST = join(WEB, "dist-test");
const RUNS = Number(process.env.BENCH_RUNS ?? 500);

function pageSetup() {
  window.__TOVEL_INTERNALS__ = {
    label: "island",
    invoke: async (command) => (command === "boot" ? { settings: { language: "pt-BR" }, version: "", hookPath: "", cursorPoll: false } : null),
    invokeRaw: async () => null,
    listen: () => () => {},
  };
}

const load = loadavg();
const server = await serve(DIST);
const browser = await launchChromium();
try {
  const page = await (await browser.newContext()).newPage();
  page.on("pageerror", (e) => console.error(`page error: ${e}`));
  await page.addInitScript(pageSetup);
  await page.goto(`http://127.0.0.1:${server.address().port}/island-test.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1" && window.pcPages, undefined, { timeout: 10_000 });
  const times = await page.evaluate(async (runs) => {
    const pc = window.pcPages;
    const raw = [];
    for (let i = 0; i < 200; i++) {
      const phrases = [`modo projeto ${i}`, `abre o cliente ${i} agora`, `manda o relatório ${i} pro {pessoa}`, `liga a rotina ${i} às {horario}`, `prepara a reunião número ${i}`];
      raw.push({ id: i.toString(36), name: `Receita ${i}`, phrases, steps: [{ faz: "Abrir", tool: "open_app", args: { name: `App ${i}` } }], said: "", on: true, at: i });
    }
    const facts = [];
    for (let i = 0; i < 500; i++) {
      const text = i % 10 === 0 ? `O cliente ${i} fica em D:\\Clientes\\C${i}` : `A reunião ${i} com o time de vendas acontece na sala ${i % 7}`;
      facts.push({ id: i.toString(36), text, at: i });
    }
    const recipes = pc.readRecipes(raw);
    const known = pc.readFacts(facts);
    const requests = ["manda o relatório 150 pro João da Silva", "prepara a reunião número 199", "abre a planilha de vendas do mês"];
    const match = [];
    const enrich = [];
    for (let i = 0; i < runs + 20; i++) {
      const text = requests[i % requests.length];
      let start = performance.now();
      const hit = pc.match_recipe(text, recipes);
      const matched = performance.now() - start;
      if ((i % 3 === 2) !== (hit === null)) throw new Error(`unexpected match for ${text}`);
      start = performance.now();
      const out = pc.enrich_request("abre o cliente 250 e manda o resumo da reunião 12 dizendo que o cliente 250 confirmou", known, recipes);
      const enriched = performance.now() - start;
      if (!out.includes("D:\\Clientes\\C250")) throw new Error("the alias was not applied");
      if (i >= 20) {
        match.push(matched);
        enrich.push(enriched);
      }
    }
    return { match, enrich };
  }, RUNS);
  console.log(`machine: ${cpus().length} cores, load ${load.map((l) => l.toFixed(2)).join(" ")}; ${RUNS} runs each`);
  console.log(line("match_recipe over 200 recipes of 5 phrases", figures(times.match)));
  console.log(line("enrich_request over 500 facts and 200 recipes", figures(times.enrich)));
} finally {
  await browser.close();
  server.close();
}
