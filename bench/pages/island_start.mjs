#!/usr/bin/env node
// The real program's start: tovel launched on temporary data folders, from the
// launch to the island page's first painted frame (the screen polled until the
// island's top edge shows the theme's colour where the island docks, so the
// figure is good to one poll, about 70 ms), and the memory (PSS) of tovel and
// the processes below it once the island rests after its greeting.
// Needs a display (run under scripts/with-display).
//   island_start.mjs TOVEL [RUNS]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [tovel, runsArg] = process.argv.slice(2);
const RUNS = Number(runsArg ?? 3);
const FIRST_PAINT_DEADLINE_MS = 20_000;
const REST_AFTER_MS = 8000;

if (!tovel) {
  console.error("usage: island_start.mjs TOVEL [RUNS]");
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.log("tovel start: no display (run under scripts/with-display)");
  process.exit(0);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return -1;
  }
}

function tree(root) {
  const all = readdirSync("/proc")
    .filter((n) => /^\d+$/.test(n))
    .map((n) => [Number(n), parentOf(Number(n))]);
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, parent] of all) if (parent === out[i]) out.push(pid);
  return out;
}

function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

function screenSize() {
  const m = /dimensions:\s+(\d+)x(\d+)/.exec(execFileSync("xdpyinfo", { encoding: "utf8" }));
  return m ? { w: Number(m[1]), h: Number(m[2]) } : { w: 1920, h: 1080 };
}

// The island docks at the right end of the top edge by default: its top row
// there shows the theme's orange once the page has drawn it.
function islandDrawn(screen) {
  try {
    const x = screen.w - 16 - 32;
    const rgb = execFileSync("import", ["-window", "root", "-crop", `1x1+${x}+1`, "-depth", "8", "rgb:-"]);
    return rgb.length >= 3 && rgb[0] - rgb[2] > 60;
  } catch {
    return false;
  }
}

async function once() {
  const work = mkdtempSync(join(tmpdir(), "tovel-bench-"));
  const env = {
    ...process.env,
    LOCALAPPDATA: join(work, "local"),
    APPDATA: join(work, "roaming"),
    XDG_RUNTIME_DIR: join(work, "run"),
    TOVEL_TEST_PIPE_ROOT: work,
  };
  for (const d of [env.LOCALAPPDATA, env.APPDATA]) mkdirSync(d, { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const started = Date.now();
  const child = spawn(tovel, [], { env, stdio: "ignore" });
  try {
    let painted = null;
    while (painted === null && Date.now() - started < FIRST_PAINT_DEADLINE_MS) {
      if (islandDrawn(screen)) painted = Date.now();
      else await sleep(5);
    }
    if (painted === null) throw new Error("the island page drew nothing");
    await sleep(REST_AFTER_MS);
    const pids = tree(child.pid);
    const parts = pids.map((pid) => [processName(pid), pssKb(pid)]).filter(([, kb]) => kb > 0);
    return { firstPaint: painted - started, pss: parts.reduce((s, [, kb]) => s + kb, 0), parts };
  } finally {
    child.kill("SIGTERM");
    await Promise.race([new Promise((r) => child.once("exit", r)), sleep(5000)]);
    if (child.exitCode === null) child.kill("SIGKILL");
    rmSync(work, { recursive: true, force: true });
  }
}

const screen = screenSize();
const results = [];
for (let i = 0; i < RUNS; i++) results.push(await once());
const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
console.log(`tovel start to the island page's first drawn frame, ${RUNS} runs: ${results.map((r) => `${r.firstPaint} ms`).join(", ")} (median ${median(results.map((r) => r.firstPaint))} ms)`);
console.log(`PSS at rest over tovel and the processes below it: ${results.map((r) => mib(r.pss)).join(", ")} (median ${mib(median(results.map((r) => r.pss)))})`);
const last = results.at(-1);
console.log(`  last run: ${last.parts.map(([name, kb]) => `${name} ${mib(kb)}`).join(", ")}`);
