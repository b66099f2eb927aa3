#!/usr/bin/env node
// Page-side benchmark of the WhatsApp page bridge's chat reader in headless
// Chromium, on the test tree's fake of WhatsApp Web's modules: 2,000 chats
// (each with its last messages) and one chat with 400 loaded messages. Prints
// the time of one chat list (from a change to its post, less the list's
// 350 ms wait) and of one open chat at 400 messages (from "more" to its post,
// less the 120 ms wait), and the longest main-thread task, since the real
// page is hidden and throttled.
// BENCH_CHATS, BENCH_MSGS and BENCH_RUNS change the sizes.
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { ROOT, WEB, figures, launchChromium, line, mainTasks, ms } from "./harness.mjs";

const CHATS = Number(process.env.BENCH_CHATS ?? 2000);
const MSGS = Number(process.env.BENCH_MSGS ?? 400);
const RUNS = Number(process.env.BENCH_RUNS ?? 10);
const LIST_WAIT_MS = 350;
const MSGS_WAIT_MS = 120;
const BRIDGE = readFileSync(join(ROOT, "app/messaging/whatsapp_bridge.js"), "utf8");
const FAKE = readFileSync(join(WEB, "test/wa-fake/modules.js"), "utf8");

function seed({ chats, msgs }) {
  const fake = window.__waFake;
  const now = Math.floor(Date.now() / 1000);
  for (let i = 0; i < 3000; i++) fake.contact({ id: `55119${String(i).padStart(8, "0")}@c.us`, name: `Pessoa ${i}` });
  for (let i = 0; i < chats; i++) {
    const group = i % 5 === 0;
    const id = group ? `1203630${i}@g.us` : `55119${String(i).padStart(8, "0")}@c.us`;
    fake.chat({ id, t: now - i * 30, unreadCount: i % 7, archive: i % 11 === 0, name: group ? `Grupo ${i}` : undefined });
    for (let k = 0; k < 3; k++)
      fake.msg(id, { body: `mensagem ${k} da conversa ${i} com @5511900000000`, t: now - i * 30 - k, fromMe: k === 2, author: group && k < 2 ? `55119${String(k).padStart(8, "0")}@c.us` : undefined, mentionedJidList: ["5511900000000@c.us"] });
  }
  fake.chat({ id: "5511999999999@c.us", t: now + 10 });
  for (let k = 0; k < msgs; k++) fake.msg("5511999999999@c.us", { key: `L${k}`, body: `linha ${k} https://example.com/${k}`, t: now - msgs + k, fromMe: k % 2 === 0, ack: 2 });
  document.addEventListener("tovel-remote-message", (e) => {
    const state = JSON.parse(e.detail.slice(8)).state;
    window.__at = window.__at || {};
    (window.__at[state] ||= []).push(performance.now());
  });
  fake.ready();
}

const load = loadavg();
const browser = await launchChromium();
try {
  const context = await browser.newContext();
  await context.route("https://web.whatsapp.com/**", (route) => route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: "<!doctype html><body></body>" }));
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error(`page error: ${e}`));
  await page.addInitScript(FAKE);
  await page.addInitScript(BRIDGE);
  await page.goto("https://web.whatsapp.com/");
  await page.evaluate(seed, { chats: CHATS, msgs: MSGS });
  await page.waitForFunction(() => (window.__at?.chats?.length ?? 0) > 0, undefined, { timeout: 30_000 });
  await browser.startTracing(page, { categories: ["toplevel"] });
  const times = await page.evaluate(
    async ({ runs, listWait, msgsWait }) => {
      const posted = (state) => window.__at[state]?.length ?? 0;
      const until = async (state, n) => {
        for (let k = 0; k < 3000 && posted(state) < n; k++) await new Promise((ok) => setTimeout(ok, 5));
        if (posted(state) < n) throw new Error(`no ${state}`);
        return window.__at[state][n - 1];
      };
      const chat = window.__waFake.modules.WAWebCollections.Chat;
      const list = [];
      for (let i = 0; i < runs; i++) {
        const n = posted("chats");
        const start = performance.now();
        chat.get("5511999999999@c.us").set({ unreadCount: i + 1 });
        list.push((await until("chats", n + 1)) - start - listWait);
      }
      const open = [];
      for (let i = 0; i < runs; i++) {
        const n = posted("msgs");
        await window.__tovelWa.cmd({ do: "close" });
        window.__tovelWa.cmd({ do: "open", chat: "5511999999999@c.us" });
        await until("msgs", n + 1);
        for (let k = 0; k < 7; k++) await window.__tovelWa.cmd({ do: "more", chat: "5511999999999@c.us" });
        const m = posted("msgs");
        const start = performance.now();
        // One more change of the open chat: the whole 400 shaped and posted again.
        window.__waFake.modules.WAWebCollections.Chat.get("5511999999999@c.us").msgs.getModelsArray().at(-1).set({ ack: 3 });
        open.push((await until("msgs", m + 1)) - start - msgsWait);
      }
      return { list, open };
    },
    { runs: RUNS, listWait: LIST_WAIT_MS, msgsWait: MSGS_WAIT_MS },
  );
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
  const tasks = mainTasks(trace.traceEvents ?? [], 0, Number.MAX_SAFE_INTEGER);
  console.log(`machine: ${cpus().length} cores, load ${load.map((v) => v.toFixed(2)).join(" ")}`);
  console.log(`${CHATS} chats, one of ${MSGS} messages, ${RUNS} runs`);
  console.log(line("chat list (120 posted), less the 350 ms wait", figures(times.list)));
  console.log(line(`open chat at ${MSGS} messages, less the 120 ms wait`, figures(times.open)));
  if (tasks) console.log(`longest main-thread task: ${ms(Math.max(0, ...tasks.wall))} wall, ${ms(Math.max(0, ...tasks.cpu))} CPU`);
} finally {
  await browser.close();
}
