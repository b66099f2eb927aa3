// The page's way to the setup program: its eight commands and the window's
// minimize and drag. Outside the shell (a browser preview) the commands are
// simulated from the address's query, so every screen can be looked at.
import { asError, shell } from "../../../app/web/src/engine/bridge";
import type { SetupInfo } from "./logic";

export interface Commands {
  readonly preview: boolean;
  // Rejects with an Error carrying the command's error text.
  call(command: string, args?: Record<string, unknown>): Promise<unknown>;
  minimize(): void;
  startDragging(): void;
}

export const PREVIEW_RUN_MS = 3000;
export const PREVIEW_DIR = "C:\\Users\\voce\\AppData\\Local\\Tovel";

export function previewInfo(query: string): SetupInfo {
  const q = new URLSearchParams(query);
  return {
    mode: q.get("mode") === "uninstall" ? "uninstall" : "install",
    version: "0.1.1",
    installed: q.get("installed"),
    running: q.has("running"),
    ready: true,
    theme: "dark",
    dir: PREVIEW_DIR,
  };
}

function inShell(): Commands {
  const window_op = (op: string) => {
    shell()
      ?.invoke(`plugin:window|${op}`, {})
      .catch(() => {});
  };
  return {
    preview: false,
    call: async (command, args = {}) => {
      const channel = shell();
      if (!channel) throw new Error("not running inside Tovel");
      try {
        return await channel.invoke(command, args);
      } catch (e) {
        throw asError(e);
      }
    },
    minimize: () => window_op("minimize"),
    startDragging: () => window_op("start_dragging"),
  };
}

function preview(win: Window): Commands {
  const later = (ms: number) => new Promise<null>((done) => win.setTimeout(() => done(null), ms));
  return {
    preview: true,
    call: async (command) => {
      if (command === "setup_info") return previewInfo(win.location.search);
      if (command === "install" || command === "uninstall") return later(PREVIEW_RUN_MS);
      return null;
    },
    minimize: () => {},
    startDragging: () => {},
  };
}

// Chosen once at load: the shell's internals are there from the page's start or not at all.
export function setupCommands(win: Window = window): Commands {
  return shell() ? inShell() : preview(win);
}
