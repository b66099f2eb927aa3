// What the page benchmarks share: the built pages on a loopback port, headless
// Chromium from PATH, the figures of a list of times and the renderer's
// main-thread tasks in a browser trace.
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { accessSync, constants, readFileSync } from "node:fs";
import { delimiter, dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const WEB = join(ROOT, "app/web");
const { chromium } = createRequire(join(WEB, "package.json"))("playwright-core");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".wav": "audio/wav",
};

function chromiumOnPath() {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const path = join(dir, "chromium");
    try {
      accessSync(path, constants.X_OK);
      return path;
    } catch {
      // not in this folder
    }
  }
  throw new Error("chromium was not found on PATH");
}

// The files of the folder `dist` on a loopback port.
export function serve(dist) {
  const server = createServer((req, res) => {
    const path = normalize(join(dist, decodeURIComponent(new URL(req.url, "http://x").pathname)));
    let body;
    try {
      if (!path.startsWith(dist)) throw new Error("outside");
      body = readFileSync(path);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" }).end(body);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// Headless Chromium; playwright gives the browser a fresh profile folder of its own.
export function launchChromium() {
  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumOnPath(), headless: true, args });
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

export function figures(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = values.reduce((a, b) => a + b, 0) / Math.max(1, values.length);
  return { mean, p50: quantile(sorted, 0.5), p95: quantile(sorted, 0.95), p99: quantile(sorted, 0.99), max: sorted[sorted.length - 1] ?? 0 };
}

export const ms = (v) => `${v.toFixed(2)} ms`;
export const line = (name, f) => `${name}: mean ${ms(f.mean)}, p50 ${ms(f.p50)}, p95 ${ms(f.p95)}, p99 ${ms(f.p99)}, max ${ms(f.max)}`;

// Wall and thread (CPU) times of the renderer main thread's top-level tasks between two trace times.
export function mainTasks(events, from, to) {
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  if (!main) return null;
  const wall = [];
  const cpu = [];
  for (const e of events) {
    if (e.ph !== "X" || e.pid !== main.pid || e.tid !== main.tid) continue;
    if (e.name !== "ThreadControllerImpl::RunTask" || e.ts < from || e.ts > to) continue;
    wall.push(e.dur / 1000);
    cpu.push((e.tdur ?? e.dur) / 1000);
  }
  return { wall, cpu };
}
