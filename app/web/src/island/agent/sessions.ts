// One record per coding-agent session the page has heard of: what the user
// asked, what the agent says now, its recent sayings, its task list and the
// files it changed. Fed by the hook events and the agent's words; lives only
// in the page.

export type SessionState = "thinking" | "working" | "searching" | "approval" | "question" | "ratelimit" | "finished" | "error";

export interface Todo {
  content: string;
  active: string;
  status: "completed" | "in_progress" | "pending";
}

export interface FileChange {
  path: string;
  added: number;
  removed: number;
}

export interface Session {
  key: string;
  agent: string;
  name: string;
  color: string;
  cwd: string;
  project: string;
  prompt: string;
  startedAt: number;
  endedAt: number | null;
  state: SessionState;
  now: string;
  held: boolean;
  history: { text: string; at: number }[];
  todos: Todo[];
  files: FileChange[];
  error: string;
  tool: string;
  asks: string;
  choices: string[];
  heardAt: number;
}

export const CLAUDE_TASK = "integration_claude";
export const CLAUDE_COLOR = "#F5F6F8";
const AGENT_COLORS = ["#7C5CFF", "#22C55E", "#F29B38", "#0570DE"];
export const HISTORY_MAX = 50;
export const PRUNE_AFTER_MS = 30 * 60_000;
const SEARCHING = new Set(["Read", "Grep", "Glob", "LS", "WebSearch", "WebFetch"]);
export const EDITING = new Set(["Edit", "MultiEdit", "Write", "NotebookEdit"]);

const AGENT_NAMES: Readonly<Record<string, string>> = {
  integration_claude: "Claude Code",
  agent_cursor: "Cursor",
  agent_antigravity: "Antigravity",
  agent_codex: "Codex",
  agent_gemini: "Gemini CLI",
  agent_copilot: "Copilot CLI",
  agent_muse: "Muse Code",
  agent_opencode: "OpenCode",
  agent_amp: "Amp",
  agent_hermes: "Hermes",
  "agent_claude-desktop": "Claude Desktop",
};

export function agentName(taskId: string): string {
  const known = AGENT_NAMES[taskId];
  if (known) return known;
  const id = taskId.startsWith("agent_") ? taskId.slice("agent_".length) : taskId;
  if (!id) return taskId;
  return id.charAt(0).toUpperCase() + id.slice(1);
}

export function agentColor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) >>> 0;
  return AGENT_COLORS[h % AGENT_COLORS.length]!;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");

// The last folder of a path, trailing slashes and backslashes ignored.
export function lastComponent(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return trimmed.slice(cut + 1);
}

// 0 for no text; else the lines split at CR LF, CR or LF, without the empty piece after a final break.
export function lineCount(text: unknown): number {
  if (typeof text !== "string" || text === "") return 0;
  const parts = text.split(/\r\n|\r|\n/);
  if (parts[parts.length - 1] === "") parts.pop();
  return parts.length;
}

// Tag blocks (<name …>…</name>) become a blank; white space collapses.
export function cleanPrompt(text: string): string {
  let out = text;
  for (let round = 0; round < 50; round++) {
    const next = out.replace(/<([A-Za-z][A-Za-z0-9-]*)(?:\s[^>]*)?>[\s\S]*?<\/\1\s*>/g, " ");
    if (next === out) break;
    out = next;
  }
  return out.replace(/\s+/g, " ").trim();
}

export const waiting = (s: Session): boolean => s.state === "approval" || s.state === "question";
export const ended = (s: Session): boolean => s.state === "finished" || s.state === "error";

// What the view calls the record's activity.
export function shownActivity(s: Session): string {
  if (s.state !== "working") return s.state;
  if (EDITING.has(s.tool)) return "editing";
  if (s.tool === "Bash" || s.tool === "PowerShell") return "running";
  return "working";
}

export class SessionStore {
  readonly records = new Map<string, Session>();
  focusKey: string | null = null;
  version = 0;
  last: Session | null = null;

  private changed(record: Session | null, now?: number): void {
    if (record && now !== undefined) record.heardAt = now;
    this.version++;
  }

  get(key: string): Session | undefined {
    return this.records.get(key);
  }

  ensure(key: string, agent: string, name: string, color: string, cwd: string, now: number): Session {
    let r = this.records.get(key);
    if (!r) {
      r = {
        key,
        agent,
        name,
        color,
        cwd: "",
        project: name,
        prompt: "",
        startedAt: now,
        endedAt: null,
        state: "thinking",
        now: "",
        held: false,
        history: [],
        todos: [],
        files: [],
        error: "",
        tool: "",
        asks: "",
        choices: [],
        heardAt: now,
      };
      this.records.set(key, r);
    }
    if (cwd !== "" && cwd !== r.cwd) {
      r.cwd = cwd;
      r.project = lastComponent(cwd) || r.name;
    }
    this.changed(r, now);
    return r;
  }

  prompt(r: Session, text: string, placeholder: string, now: number): void {
    r.prompt = cleanPrompt(text);
    r.startedAt = now;
    r.endedAt = null;
    r.state = "thinking";
    r.now = placeholder;
    r.held = true;
    r.history = [];
    r.todos = [];
    r.files = [];
    r.error = "";
    r.tool = "";
    r.asks = "";
    r.choices = [];
    this.changed(r, now);
  }

  say(r: Session, text: string, now: number): void {
    const t = text.trim();
    if (t === "" || t === r.now) return;
    if (r.now !== "" && !r.held) {
      r.history.push({ text: r.now, at: now });
      if (r.history.length > HISTORY_MAX) r.history.splice(0, r.history.length - HISTORY_MAX);
    }
    r.now = t;
    r.held = false;
    this.changed(r, now);
  }

  toolStart(r: Session, tool: string, now: number): void {
    r.tool = tool;
    if (!waiting(r)) r.state = SEARCHING.has(tool) ? "searching" : "working";
    this.changed(r, now);
  }

  windowAsks(r: Session, input: unknown, now: number): void {
    const i = (input ?? {}) as Record<string, unknown>;
    const ask = str(i.ask).trim();
    if (ask === "") return;
    r.asks = ask;
    const actions = Array.isArray(i.actions) ? i.actions : [];
    r.choices = [];
    for (const a of actions) {
      if (r.choices.length >= 3) break;
      const item = (a ?? {}) as Record<string, unknown>;
      const label = str(item.label).trim() || str(item.action).trim();
      if (label !== "") r.choices.push(label);
    }
    this.changed(r, now);
  }

  private addLines(r: Session, path: string, added: number, removed: number): void {
    const lower = path.toLowerCase();
    const entry = r.files.find((f) => f.path.toLowerCase() === lower);
    if (entry) {
      entry.added += added;
      entry.removed += removed;
    } else {
      r.files.push({ path, added, removed });
    }
  }

  toolDone(r: Session, tool: string, input: unknown, now: number): void {
    const i = (input ?? {}) as Record<string, unknown>;
    if (tool === "TodoWrite" && Array.isArray(i.todos)) {
      r.todos = [];
      for (const t of i.todos) {
        const item = (t ?? {}) as Record<string, unknown>;
        const content = str(item.content).trim();
        if (content === "") continue;
        const status = item.status === "completed" || item.status === "in_progress" ? item.status : "pending";
        r.todos.push({ content, active: str(item.activeForm).trim() || content, status });
      }
    } else if (EDITING.has(tool)) {
      const path = str(i.file_path) || str(i.notebook_path);
      if (path !== "") {
        if (tool === "Write") this.addLines(r, path, lineCount(i.content), 0);
        else if (tool === "NotebookEdit") this.addLines(r, path, lineCount(i.new_source), 0);
        else {
          const edits = tool === "MultiEdit" && Array.isArray(i.edits) ? i.edits : [i];
          let added = 0;
          let removed = 0;
          for (const e of edits) {
            const edit = (e ?? {}) as Record<string, unknown>;
            added += lineCount(edit.new_string);
            removed += lineCount(edit.old_string);
          }
          this.addLines(r, path, added, removed);
        }
      }
    }
    if (r.state !== "question") r.state = "working";
    this.changed(r, now);
  }

  fileLines(r: Session, path: string, lines: number): void {
    const lower = path.toLowerCase();
    const entry = r.files.find((f) => f.path.toLowerCase() === lower);
    if (!entry || lines <= entry.added) return;
    entry.added = lines;
    this.changed(r);
  }

  setState(r: Session, state: SessionState, now: number): void {
    r.state = state;
    this.changed(r, now);
  }

  resume(key: string, now: number): void {
    const r = this.records.get(key);
    if (!r || !waiting(r)) return;
    r.state = "working";
    this.changed(r, now);
  }

  stop(r: Session, ok: boolean, error: string, now: number): void {
    r.state = ok ? "finished" : "error";
    r.endedAt = now;
    r.error = error;
    this.changed(r, now);
  }

  drop(key: string): void {
    const r = this.records.get(key);
    if (!r) return;
    this.records.delete(key);
    if (ended(r)) this.last = r;
    if (this.focusKey === key) this.focusKey = null;
    this.changed(null);
  }

  close(key: string): void {
    const r = this.records.get(key);
    if (r && !ended(r)) this.drop(key);
  }

  prune(now: number): void {
    for (const [key, r] of [...this.records]) {
      if (!ended(r) && now - r.heardAt > PRUNE_AFTER_MS) this.drop(key);
    }
  }

  clear(): void {
    this.records.clear();
    this.focusKey = null;
    this.changed(null);
  }

  setFocus(key: string | null): void {
    if (this.focusKey === key) return;
    this.focusKey = key;
    this.changed(null);
  }

  // Waiting first, then the others still running, then the ended; latest start first in each.
  list(): Session[] {
    const group = (s: Session) => (waiting(s) ? 0 : ended(s) ? 2 : 1);
    return [...this.records.values()].sort((a, b) => group(a) - group(b) || b.startedAt - a.startedAt);
  }

  focus(): Session | null {
    return (this.focusKey !== null ? this.records.get(this.focusKey) : undefined) ?? this.list()[0] ?? null;
  }
}
