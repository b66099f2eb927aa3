// Checks of the real island page as laid out by the engine it runs in: no
// text or control under the mascot, every custom property the stylesheets use
// defined for each theme, and the isles kept inside the work area. The island
// test page loads this beside the island's own script; both engines call it.
import LINES from "../../src/island/agent/fixtures/hook_lines.json";
import { apply_theme, type CustomTheme } from "../../src/engine/theme";
import { STAGE_OPENING_MS } from "../../src/mascot/drivers";

type Controller = any;
interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const EDGES = ["top", "bottom", "left", "right"] as const;
export const THEMES = ["claude", "dark", "light", "custom"] as const;
const CUSTOM: CustomTheme = { name: "Mint", base: "#2BB673", ink: "#111827" };

const island = (): Controller => (window as any).tovelIsland;

function applyTheme(theme: (typeof THEMES)[number]): void {
  if (theme === "custom") apply_theme("claude", CUSTOM, document);
  else apply_theme(theme, null, document);
}

// The island moved to a place and drawn there at once, with no animation left to run.
function settle(c: Controller): void {
  // A frame drawn, however soon after the last one.
  const draw = () => {
    c.lastDrawn = 0;
    c.frame();
  };
  c.geo.jumpGeometry();
  c.geo.releaseViews();
  c.markDirty();
  draw();
  // The first frame saw the island move under the mascot and showed the isles; place both again.
  c.jumpMascot();
  draw();
}

// The launch greeting ended at once: while it shows, the isles are held back.
export function skipGreeting(): void {
  const c = island();
  if (!c?.greeting.running) return;
  c.greeting.interrupt();
  c.greeting.running = false;
  c.fsm.forcePetit();
}

function dock(c: Controller, edge: string, pos: number): void {
  c.store.settings = { ...c.store.settings, dockEdge: edge, dockPos: pos };
  c.applySettings();
}

// ---- the mascot's clearance

const line = (name: keyof typeof LINES, extra: Record<string, unknown> = {}) => ({ ...structuredClone(LINES[name]), ...extra });
const LONG_COMMAND = [
  "rm -rf ./cache/build-output",
  "npm ci --no-audit --no-fund",
  "npm run build -- --mode production",
  "node scripts/check-bundle-size.mjs dist",
  "tar -czf release.tgz dist",
  "sha256sum release.tgz > release.sha256",
  "scp release.tgz deploy@staging:/srv/app",
  "ssh deploy@staging 'systemctl restart app'",
].join("\n");
const FOUR_OPTIONS = {
  questions: [
    {
      header: "Database",
      multiSelect: false,
      question: "Which database should the new service use?",
      options: ["PostgreSQL", "SQLite", "MySQL", "DuckDB"].map((label) => ({ label, description: `Use ${label} for the tables` })),
    },
  ],
};
const TABLE_ANSWER = [
  "Here is the comparison you asked for:",
  "",
  "| Plan | Price | Storage | Support |",
  "| --- | --- | --- | --- |",
  "| Basic | R$ 19 | 10 GB | Email |",
  "| Plus | R$ 39 | 100 GB | Chat |",
  "| Pro | R$ 79 | 1 TB | Phone |",
].join("\n");

// Each scene puts the island on one view that shows the mascot, with content that fills it.
export const SCENES: Record<string, (c: Controller) => void> = {
  approval(c) {
    c.agent.handle("hook", line("permission", { request_id: "9-1", tool_input: { command: LONG_COMMAND, description: "Release" } }));
    c.alert("approval");
  },
  consent(c) {
    c.agent.handle("hook", line("consent", { request_id: "9-2" }));
    c.alert("approval");
  },
  ask(c) {
    c.agent.handle("hook", line("question", { request_id: "9-3", tool_input: FOUR_OPTIONS }));
    c.alert("ask");
  },
  workshop(c) {
    c.agent.handle("hook", line("prompt", { prompt: "Add a table of the plans to the pricing page and check it on a phone" }));
    c.agent.handle("hook", line("pre_bash"));
    c.alert("claude");
  },
  chat(c) {
    c.chat.store.select(null);
    c.chat.store.push({ role: "user", content: "Compare the three plans in a table" });
    c.chat.store.push({ role: "assistant", content: TABLE_ANSWER, ai: true });
    c.alert("prompt");
  },
  lock(c) {
    c.store.locked = true;
    c.alert("lock");
  },
  daily(c) {
    c.openDaily();
  },
  // The drop scene at its three steps: the zone, the copy, the choice.
  "upload-zone"(c) {
    c.upload.handle("island-drag", { type: "enter", paths: [] });
  },
  "upload-copy"(c) {
    dropped(c, 4.5);
    c.alert("uploading");
  },
  "upload-choice"(c) {
    dropped(c, 8);
    c.alert("choose");
  },
};

// The drop scene's printer act begun and slid in beside the mascot, as it is a second after
// the scene began. The idle driver opens the act's stage on a timer first, which the page's
// clock may not run while the check does: that one wait is cut to a microtask.
function quickStage(c: Controller): () => void {
  const idle = c.drivers.idle;
  const real = idle.timers;
  idle.timers = {
    after(ms: number, fn: () => void) {
      if (ms !== STAGE_OPENING_MS) return real.after(ms, fn);
      let live = true;
      queueMicrotask(() => live && fn());
      return () => {
        live = false;
      };
    },
  };
  return () => {
    idle.timers = real;
  };
}

async function printerIn(c: Controller): Promise<void> {
  for (let i = 0; i < 5 && c.drivers.idle.current?.name !== "printer"; i++) await Promise.resolve();
  const act = c.drivers.idle.current;
  if (act?.name !== "printer") return;
  act.start -= 5;
  settle(c);
}

const DROPPED = { name: "Relatorio trimestral de vendas 2026.pdf", path: "/tmp/Relatorio trimestral de vendas 2026.pdf" };
// A file dropped long enough ago for the scene to be at time n (seconds).
function dropped(c: Controller, n: number): void {
  c.store.droppedFile = { ...DROPPED };
  const seq = c.upload.sequence;
  const now = performance.now();
  seq.enter(now);
  seq.drop(now - (n - 1.95) * 1000, 2.4);
}

const SCENE_VIEWS: Record<string, string> = { approval: "approval", consent: "approval", ask: "ask", workshop: "claude", chat: "prompt", lock: "lock", daily: "daily", "upload-zone": "upload", "upload-copy": "uploading", "upload-choice": "choose" };

const CONTROLS = "button, input, select, textarea, a[href], [role=button], [contenteditable=true]";

// Shown by its layout; opacity is left out, as the content fades in over the first frames.
function visible(el: Element): boolean {
  for (let e: Element | null = el; e; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.display === "none" || s.visibility === "hidden") return false;
  }
  return true;
}

// A box cut by every ancestor that clips its overflow; null once nothing is left.
function clipped(el: Element, box: Box): Box | null {
  let b = box;
  for (let e = el.parentElement; e && e !== document.body; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.overflowX === "visible" && s.overflowY === "visible") continue;
    const r = e.getBoundingClientRect();
    const x = Math.max(b.x, r.left);
    const y = Math.max(b.y, r.top);
    const w = Math.min(b.x + b.w, r.right) - x;
    const h = Math.min(b.y + b.h, r.bottom) - y;
    if (w <= 0.5 || h <= 0.5) return null;
    b = { x, y, w, h };
  }
  return b;
}

const meets = (a: Box, b: Box) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
const round = (b: Box) => [b.x, b.y, b.w, b.h].map((v) => Math.round(v));

// The mascot's box on the page: where its canvas holds its drawing (what it holds in an act
// included), or its body's circle before anything is drawn.
function mascotBox(c: Controller): Box {
  const bot = c.botScreen();
  const body = { x: bot.x - bot.d / 2, y: bot.y - bot.d / 2, w: bot.d, h: bot.d };
  const canvas = document.getElementById("bot-canvas") as HTMLCanvasElement | null;
  const ctx = canvas?.getContext("2d");
  if (!canvas || !ctx || canvas.width === 0) return body;
  const { data, width, height } = ctx.getImageData(0, 0, canvas.width, canvas.height);
  let [x0, y0, x1, y1] = [width, height, -1, -1];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      // Half covered or more: a soft shadow's fringe is not the mascot.
      if (data[(y * width + x) * 4 + 3] < 128) continue;
      x0 = Math.min(x0, x);
      x1 = Math.max(x1, x);
      y0 = Math.min(y0, y);
      y1 = Math.max(y1, y);
    }
  }
  if (x1 < 0) return body;
  const r = canvas.getBoundingClientRect();
  const [sx, sy] = [r.width / width, r.height / height];
  return { x: r.left + x0 * sx, y: r.top + y0 * sy, w: (x1 - x0 + 1) * sx, h: (y1 - y0 + 1) * sy };
}

// The text runs and controls of the shown view (and the island's own buttons) that lie under the mascot's box.
export function underMascot(c: Controller): { mascot: number[]; under: string[]; seen: number } {
  const mascot = mascotBox(c);
  const under: string[] = [];
  let seen = 0;
  const roots = [...document.querySelectorAll(".view.on"), document.getElementById("collapse-btn")].filter((e): e is Element => !!e);
  const note = (el: Element, what: string, r: DOMRect) => {
    if (r.width < 1 || r.height < 1 || !visible(el)) return;
    const b = clipped(el, { x: r.left, y: r.top, w: r.width, h: r.height });
    if (b) seen++;
    if (b && meets(b, mascot)) under.push(`${what} at ${round(b).join(",")}`);
  };
  // The drop scene draws its texts and buttons on a canvas.
  const canvas = document.getElementById("upload-canvas");
  if (canvas) for (const part of c.upload.drawnParts()) note(canvas, `scene ${part.what}`, new DOMRect(part.x, part.y, part.w, part.h));
  for (const root of roots) {
    for (const el of [root, ...root.querySelectorAll(CONTROLS)]) if (el.matches(CONTROLS)) note(el, `${el.tagName.toLowerCase()} "${(el.textContent ?? "").trim().slice(0, 30)}"`, el.getBoundingClientRect());
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const text = (n.textContent ?? "").trim();
      if (!text || !n.parentElement) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) note(n.parentElement, `"${text.slice(0, 30)}"`, r);
    }
  }
  return { mascot: round(mascot), under, seen };
}

// Every scene at every edge; the views' boxes under the mascot, by scene and edge.
export async function mascotClearance(edges: readonly string[] = EDGES, scenes: string[] = Object.keys(SCENES)): Promise<Record<string, string[]>> {
  const c = island();
  skipGreeting();
  // Views that load on first use (the daily summary) are there before a scene opens one.
  await c.preloadViews();
  const out: Record<string, string[]> = {};
  for (const edge of edges) {
    for (const name of scenes) {
      dock(c, edge, 0.5);
      c.store.locked = false;
      c.fsm.forceHome();
      const restore = name.startsWith("upload") ? quickStage(c) : () => {};
      SCENES[name](c);
      settle(c);
      await printerIn(c);
      restore();
      const seen = underMascot(c);
      const view = c.store.view;
      // A scene that shows nothing proves nothing.
      if (view !== SCENE_VIEWS[name] || seen.seen < 3) out[`${name} on the ${edge} edge`] = [`shows ${view} with ${seen.seen} boxes`];
      if (seen.under.length > 0) out[`${name} (${view}) on the ${edge} edge, mascot ${seen.mascot.join(",")}`] = seen.under;
      c.store.locked = false;
      c.store.fileDragOver = false;
      c.upload.end();
      // The requests answered away, each card of the queue in turn.
      for (let i = 0; i < 5 && (c.store.pendingApproval || c.store.pendingQuestion); i++) c.agent.requests.clearPending((c.store.pendingApproval ?? c.store.pendingQuestion).key);
    }
  }
  return out;
}

// ---- the custom properties

// Properties the page's code sets on the element that uses them.
const SET_BY_CODE = new Set(["--c-bg", "--c-border", "--c-label", "--c-shadow", "--cr", "--done", "--p", "--pomo", "--spec-x", "--spec-y"]);

function rulesOf(list: CSSRuleList, out: CSSStyleRule[]): void {
  for (const rule of list) {
    if (rule instanceof CSSStyleRule) out.push(rule);
    if ("cssRules" in rule && (rule as CSSGroupingRule).cssRules) rulesOf((rule as CSSGroupingRule).cssRules, out);
  }
}

// The properties the stylesheets use without a fallback that resolve to nothing on the root, by theme.
export function unresolvedProperties(): Record<string, string[]> {
  const rules: CSSStyleRule[] = [];
  for (const sheet of document.styleSheets) rulesOf(sheet.cssRules, rules);
  const used = new Set<string>();
  const local = new Set<string>();
  for (const rule of rules) {
    for (const m of rule.style.cssText.matchAll(/var\(\s*(--[\w-]+)\s*\)/g)) used.add(m[1]);
    // A property declared by a rule for its own elements (not the root's themes) is theirs.
    const own = [...rule.style].filter((p) => p.startsWith("--"));
    if (!/:root|\[data-theme/.test(rule.selectorText)) for (const p of own) local.add(p);
  }
  const out: Record<string, string[]> = {};
  const before = document.documentElement.dataset.theme;
  for (const theme of THEMES) {
    applyTheme(theme);
    const style = getComputedStyle(document.documentElement);
    const missing = [...used].filter((p) => !local.has(p) && !SET_BY_CODE.has(p) && style.getPropertyValue(p).trim() === "").sort();
    if (missing.length > 0) out[theme] = missing;
  }
  applyTheme((before as (typeof THEMES)[number]) ?? "claude");
  return { ...out, ...(used.size < 10 ? { "": ["the stylesheets were not read"] } : {}) };
}

// ---- the isles

// Every isle shown (a notice card, a WhatsApp pop-up, the Pomodoro pill, the chat list) and the ones that leave the work area.
export function islesOutside(edges: readonly string[] = EDGES): Record<string, string> {
  const c = island();
  skipGreeting();
  const out: Record<string, string> = {};
  const screen = c.store.screen;
  const inside = (b: DOMRect) => b.left >= -0.5 && b.top >= -0.5 && b.right <= screen.width + 0.5 && b.bottom <= screen.height + 0.5;
  c.isles.notice({ app: "Claude", title: "O Claude está te perguntando", text: "Posso apagar a pasta build e gerar de novo?", seconds: 600 });
  c.isles.whatsapp.push({ key: "c1", kind: "msg", chat: "c1", name: "Maria Fernanda", lines: [{ author: "Maria", text: "Chego em dez minutos" }], count: 1, vip: false, at: Date.now() });
  for (const edge of edges) {
    for (const pos of [0, 0.5, 1]) {
      for (const mode of ["compact", "expanded"]) {
        dock(c, edge, pos);
        if (mode === "compact") c.fsm.forcePetit();
        else c.fsm.forceHome();
        settle(c);
        for (const el of document.querySelectorAll<HTMLElement>(".isle")) {
          if (el.hidden || !visible(el)) continue;
          for (const part of [el, ...el.children]) {
            const b = part.getBoundingClientRect();
            if (b.width > 0 && b.height > 0 && !inside(b)) out[`${el.id} ${mode} on the ${edge} edge at ${pos}`] = round({ x: b.left, y: b.top, w: b.width, h: b.height }).join(",");
          }
        }
      }
    }
  }
  return out;
}

// How many isles the last run saw; a check that saw none proves nothing.
export function shownIsles(): string[] {
  return [...document.querySelectorAll<HTMLElement>(".isle")].filter((e) => !e.hidden && visible(e)).map((e) => e.id);
}
