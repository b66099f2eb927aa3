// Global set-up of the page tests: builds the setup page when setup/web/dist is
// missing or older than any of its sources, so its tests never run against a stale page.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";

const SETUP = resolve(__dirname, "..");
const WEB = resolve(SETUP, "../../app/web");
const SOURCES = [join(SETUP, "src"), join(SETUP, "setup.html"), join(SETUP, "vite.config.mts"), join(WEB, "src/engine"), join(WEB, "src/mascot")];

function newest(path: string): number {
  if (!existsSync(path)) return 0;
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  let latest = st.mtimeMs;
  for (const name of readdirSync(path)) latest = Math.max(latest, newest(join(path, name)));
  return latest;
}

export default function setup(): void {
  const built = join(SETUP, "dist", "setup.html");
  const builtAt = existsSync(built) ? statSync(built).mtimeMs : 0;
  if (builtAt >= Math.max(...SOURCES.map(newest))) return;
  execFileSync("npx", ["vite", "build", "--config", join(SETUP, "vite.config.mts")], { cwd: WEB, stdio: "inherit", timeout: 120_000 });
}
