// Global set-up of the page tests: builds the front end with its test pages when
// dist-test/ is missing or older than any page source, so the tests never run
// against stale pages.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";

const WEB = resolve(__dirname, "../..");
const SOURCES = ["src", "public", "test/page", "test/cases", "dev", "index.html", "test-page.html", "mascot-test.html", "vite.config.ts"];

function newest(path: string): number {
  if (!existsSync(path)) return 0;
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  let latest = st.mtimeMs;
  for (const name of readdirSync(path)) latest = Math.max(latest, newest(join(path, name)));
  return latest;
}

export default function setup(): void {
  const built = join(WEB, "dist-test", "test-page.html");
  const builtAt = existsSync(built) ? statSync(built).mtimeMs : 0;
  const sourcesAt = Math.max(...SOURCES.map((s) => newest(join(WEB, s))));
  if (builtAt >= sourcesAt) return;
  execFileSync("npx", ["vite", "build", "--logLevel", "warn"], {
    cwd: WEB,
    stdio: "inherit",
    timeout: 120_000,
    env: { ...process.env, TOVEL_WEB_TEST: "1" },
  });
}
