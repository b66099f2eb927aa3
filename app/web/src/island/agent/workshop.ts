// The Workshop: the agent sessions as chips, the session in view as a card
// (work, approval, finished, error, limit) with its task list and messages,
// the idle notice with the plan panel, and the agent bar at the foot.
import { markInvisibleName, NativeApi } from "../../engine";
import { getCatalogLanguage, translate as T } from "../../engine/i18n";
import type { View, ViewContext } from "../views";
import { approvalCard } from "./cards";
import { button, h, logWhenSettled } from "./dom";
import { claudePct, fresh, pctColor, planPanel, ringTip, untilText, type PlanAsker, type PlanUsage } from "./plan";
import type { PendingApproval } from "./requests";
import { CLAUDE_TASK, ended, shownActivity, waiting, type Session, type SessionStore } from "./sessions";

export const CHIPS = 4;
const SENT_NOTE_MS = 2_200;
const FAILED_NOTE_MS = 6_000;

const DOING: Readonly<Record<string, string>> = {
  thinking: "Thinking",
  working: "Working",
  editing: "Editing",
  running: "Running",
  searching: "Searching",
  approval: "Waiting for you",
  question: "Waiting for you",
  ratelimit: "Limit reached",
  finished: "Done",
  error: "Stopped",
};

const two = (n: number) => String(n).padStart(2, "0");

export function duration(ms: number): string {
  const min = Math.floor(ms / 60_000);
  if (min < 1) return T("under a minute");
  if (min < 60) return `${min} min`;
  return `${Math.floor(min / 60)} h ${two(min % 60)}`;
}

export function clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const hh = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  return hh > 0 ? `${hh}:${two(mm)}:${two(s % 60)}` : `${mm}:${two(s % 60)}`;
}

export function since(ms: number): string {
  const min = Math.floor(ms / 60_000);
  if (min < 1) return T("just now");
  if (min < 60) return T("{n}m ago", { n: min });
  if (min < 1440) return T("{n}h ago", { n: Math.floor(min / 60) });
  return T("{n}d ago", { n: Math.floor(min / 1440) });
}

const filesText = (n: number) => (n === 1 ? T("1 file") : T("{count} files", { count: n }));

export type Kind = "approval" | "finished" | "error" | "limit" | "work" | "idle";

export interface WorkshopDeps {
  sessions: SessionStore;
  plan: PlanAsker;
  now?: () => number;
}

// The chips: the first four of the list, the session in view always among them.
export function chipSessions(list: Session[], inView: Session | null): { chips: Session[]; rest: Session[] } {
  const chips = list.slice(0, CHIPS);
  if (inView && list.length > CHIPS && !chips.includes(inView)) chips[CHIPS - 1] = inView;
  return { chips, rest: list.filter((s) => !chips.includes(s)) };
}

export class WorkshopView implements View {
  readonly el: HTMLElement;
  private key = "";
  private listOpen = false;
  private filesOpen = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private clockEl: HTMLElement | null = null;
  private limitEl: HTMLElement | null = null;
  private replying = false;
  private replyNote: { text: string; error: boolean } | null = null;
  private bar = { sending: false, note: null as { text: string; error: boolean } | null, noteTimer: null as ReturnType<typeof setTimeout> | null, draft: "" };
  private input: HTMLTextAreaElement | null = null;
  private readonly now: () => number;
  // What the last drawing showed, so that a new saying and newly completed tasks are animated.
  private drawn: { key: string; now: string; done: Set<string> } | null = null;

  constructor(
    readonly name: string,
    private readonly ctx: ViewContext,
    private readonly deps: WorkshopDeps,
  ) {
    this.now = deps.now ?? (() => Date.now());
    this.el = h(ctx.doc, "section", "view workshop");
    this.el.dataset.view = name;
    this.el.addEventListener("click", () => {
      if (!this.filesOpen && !this.listOpen) return;
      this.filesOpen = false;
      this.listOpen = false;
      this.ctx.store.notify();
    });
  }

  private get shown(): boolean {
    const { store } = this.ctx;
    return store.mode === "expanded" && store.view === this.name;
  }

  // The session the view is about.
  inView(): Session | null {
    const { sessions } = this.deps;
    const store = this.ctx.store;
    const focus = sessions.focus();
    if (this.name === "approval") {
      // A request is shown under its own session, never under another one's.
      const p = store.pendingApproval as PendingApproval | null;
      return p ? (sessions.get(p.key) ?? null) : focus;
    }
    if (this.name === "finished" || this.name === "error") {
      if (focus?.state === this.name) return focus;
      let best: Session | null = null;
      for (const s of sessions.records.values()) {
        if (s.state === this.name && (!best || (s.endedAt ?? 0) > (best.endedAt ?? 0))) best = s;
      }
      return best ?? this.substitute();
    }
    return focus;
  }

  // A dropped session's stand-in, made from the focused task.
  private substitute(): Session | null {
    const task = this.ctx.store.focusTask;
    if (!task) return null;
    const cwd = task.sessionCwd ?? "";
    return {
      key: "",
      agent: task.id,
      name: task.id === CLAUDE_TASK ? "Claude Code" : task.name,
      color: task.color,
      cwd,
      project: cwd.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || task.name,
      prompt: "",
      startedAt: 0,
      endedAt: null,
      state: this.name === "error" ? "error" : "finished",
      now: task.steps[task.steps.length - 1] ?? "",
      held: false,
      history: [],
      todos: [],
      files: [],
      error: "",
      tool: "",
      asks: "",
      choices: [],
      heardAt: 0,
    };
  }

  kind(s: Session | null): Kind {
    const p = this.ctx.store.pendingApproval as PendingApproval | null;
    if ((this.name === "approval" && p) || (p && s && s.key !== "" && s.key === p.key)) return "approval";
    if (s?.state === "finished") return "finished";
    if (s?.state === "error") return "error";
    if (s?.state === "ratelimit") return "limit";
    if (!s) return "idle";
    return "work";
  }

  card(): boolean {
    return true;
  }

  sync(): void {
    if (!this.shown) {
      this.stopTimer();
      return;
    }
    const { store } = this.ctx;
    const s = this.inView();
    const kind = this.kind(s);
    if (kind === "idle") this.deps.plan.ask();
    const p = store.pendingApproval as PendingApproval | null;
    const list = this.deps.sessions.list();
    const key = JSON.stringify([
      kind,
      s && [s.key, s.state, s.tool, s.now, s.prompt, s.project, s.endedAt, s.error, s.asks, s.choices, s.files, s.todos, s.history.length],
      list.map((x) => [x.key, x.state, x.project]),
      p?.requestId,
      this.filesOpen,
      this.listOpen,
      getCatalogLanguage(),
      this.replying,
      this.replyNote,
      this.bar.sending,
      this.bar.note,
      kind === "idle" || kind === "limit" ? [store.planUsage, store.codexPlanUsage, this.deps.plan.asking, this.deps.sessions.last?.key] : null,
      fresh(store.planUsage, this.now()) ? store.planUsage : null,
    ]);
    if (key !== this.key) {
      this.key = key;
      this.draw(s, kind);
    }
    this.startTimer();
  }

  private startTimer(): void {
    if (this.timer !== null) return;
    this.timer = setInterval(() => {
      if (!this.shown) {
        this.stopTimer();
        return;
      }
      this.tickTexts();
    }, 1000);
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private tickTexts(): void {
    const s = this.inView();
    if (this.clockEl && s) this.clockEl.textContent = clock((s.endedAt ?? this.now()) - s.startedAt);
    if (this.limitEl) this.limitEl.replaceChildren(...this.limitLines());
  }

  private draw(s: Session | null, kind: Kind): void {
    const { doc } = this.ctx;
    this.clockEl = null;
    this.limitEl = null;
    // The input keeps what the user typed across redraws.
    if (this.input) this.bar.draft = this.input.value;
    this.input = null;
    this.el.replaceChildren();
    this.el.dataset.kind = kind;
    this.el.append(this.header(s));
    const body = h(doc, "div", "ws-body");
    if (kind === "idle") body.append(this.idle());
    else if (!s) {
      // A request of a session not heard of before: the card alone.
      const p = this.ctx.store.pendingApproval as PendingApproval | null;
      if (p) body.append(h(doc, "div", "ws-main", undefined, h(doc, "div", "ws-card ws-approval", undefined, approvalCard(doc, p, (d) => this.ctx.actions.decide(d)))));
    } else {
      const main = h(doc, "div", "ws-main");
      main.append(this.cardOf(s!, kind));
      body.append(main, this.side(s!));
    }
    this.el.append(body);
    if (s && kind === "work") this.el.append(this.agentBar(s));
    this.animate(s);
  }

  // A new saying slides in and the one before slides into the messages; a task
  // just completed gets its mark drawn.
  private animate(s: Session | null): void {
    const before = this.drawn;
    const done = new Set(s ? s.todos.filter((t) => t.status === "completed").map((t) => t.content) : []);
    this.drawn = s ? { key: s.key, now: s.now, done } : null;
    if (!s || !before || before.key !== s.key) return;
    if (s.now !== before.now && s.now !== "") {
      this.el.querySelector(".ws-card .ws-now")?.classList.add("ws-slide-in");
      if (s.history.length > 0 && s.history[s.history.length - 1].text === before.now) {
        this.el.querySelector(".ws-messages .ws-message")?.classList.add("ws-slide-down");
      }
    }
    for (const el of this.el.querySelectorAll<HTMLElement>(".ws-todo.completed")) {
      if (!before.done.has(el.dataset.content ?? "")) el.classList.add("ws-just-done");
    }
  }

  // ---- header

  private header(s: Session | null): HTMLElement {
    const { doc, store, actions } = this.ctx;
    const head = h(doc, "div", "ws-head");
    const list = this.deps.sessions.list();
    if (list.length <= 1 || !s || s.key === "") {
      const mark = h(doc, "span", "ws-mark");
      mark.style.background = s?.color ?? "#F5F6F8";
      head.append(h(doc, "div", "ws-title", undefined, mark, h(doc, "span", "ws-name", s?.name ?? T("Workshop"))));
    } else {
      const { chips, rest } = chipSessions(list, s);
      const row = h(doc, "div", "ws-chips");
      for (const c of chips) {
        const chip = button(doc, "ws-chip", "", () => this.focusSession(c));
        chip.classList.toggle("selected", c === s);
        const mark = h(doc, "span", "ws-mark");
        mark.style.background = c.color;
        chip.append(mark, h(doc, "span", "ws-chip-name", c.project || c.name));
        if (waiting(c)) chip.append(h(doc, "span", "ws-badge needs", T("Needs you")));
        else if (c.state === "finished") chip.append(h(doc, "span", "ws-badge done", "✓"));
        else if (c.state === "error") chip.append(h(doc, "span", "ws-badge failed", "✕"));
        row.append(chip);
      }
      if (rest.length > 0) {
        row.append(
          button(doc, "ws-chip ws-more", T("+{count}", { count: rest.length }), () => {
            this.listOpen = !this.listOpen;
            store.notify();
          }),
        );
        if (this.listOpen) {
          const menu = h(doc, "div", "ws-list");
          for (const r of rest) {
            const item = button(doc, "ws-list-row", "", () => this.focusSession(r));
            const mark = h(doc, "span", "ws-mark");
            mark.style.background = r.color;
            item.append(mark, h(doc, "span", "ws-list-name", r.project || r.name), h(doc, "span", "ws-list-doing", T(DOING[shownActivity(r)] ?? "")));
            menu.append(item);
          }
          row.append(menu);
        }
      }
      head.append(row);
    }
    const focusSession = this.deps.sessions.focus();
    const p = store.planUsage as PlanUsage | null;
    const now = this.now();
    if ((!focusSession || focusSession.agent === CLAUDE_TASK) && fresh(p, now)) {
      const pct = claudePct(p!.fiveHour, now);
      const ring = h(doc, "div", "ws-ring");
      ring.style.setProperty("--pct", String(Math.min(100, Math.max(0, pct ?? 0))));
      ring.style.setProperty("--ring", pctColor(pct));
      ring.title = ringTip(p, now);
      ring.append(h(doc, "span", "ws-ring-text", `5h · ${pct === null ? "–" : `${Math.round(pct)}%`}`));
      head.append(ring);
    }
    const claudeFolder = s && s.agent === CLAUDE_TASK && s.cwd !== "" ? s.cwd : "";
    const jump = button(doc, "ws-jump", "↗", () => {
      if (claudeFolder !== "") void NativeApi.openInVSCode(claudeFolder);
      else actions.openTarget();
    });
    jump.title = claudeFolder || T("Open");
    head.append(jump);
    return head;
  }

  private focusSession(s: Session): void {
    this.listOpen = false;
    this.deps.sessions.setFocus(s.key);
    const task = this.ctx.store.tasks.find((t) => t.id === s.agent);
    if (task) this.ctx.actions.setFocus(task.id);
    this.ctx.store.notify();
  }

  // ---- cards

  private meta(s: Session, kind: Kind): HTMLElement {
    const { doc, store } = this.ctx;
    const row = h(doc, "div", "ws-meta");
    const project = h(doc, "span", "ws-project", s.project || s.name);
    project.title = s.cwd;
    row.append(project, h(doc, "span", "ws-doing", T(DOING[shownActivity(s)] ?? "")));
    if (kind === "work" || kind === "approval") {
      this.clockEl = h(doc, "span", "ws-clock", clock((s.endedAt ?? this.now()) - s.startedAt));
      row.append(this.clockEl);
    }
    if (s.files.length > 0) {
      const added = s.files.reduce((n, f) => n + f.added, 0);
      const removed = s.files.reduce((n, f) => n + f.removed, 0);
      const files = button(doc, "ws-files", `${filesText(s.files.length)} · +${added} −${removed}`, () => {
        this.filesOpen = !this.filesOpen;
        store.notify();
      });
      files.title = T("Files changed");
      row.append(files);
      if (this.filesOpen) {
        const list = h(doc, "div", "ws-file-list");
        for (const f of s.files) {
          const item = button(doc, "ws-file", "", () => void NativeApi.openFileInEditor(f.path));
          item.title = `${T("Open in VS Code")} — ${markInvisibleName(f.path)}`;
          const name = f.path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? f.path;
          item.append(h(doc, "span", "ws-file-name", markInvisibleName(name)));
          if (f.added) item.append(h(doc, "span", "ws-add", `+${f.added}`));
          if (f.removed) item.append(h(doc, "span", "ws-del", `−${f.removed}`));
          list.append(item);
        }
        row.append(list);
      }
    }
    return row;
  }

  private asked(s: Session): HTMLElement | null {
    if (s.prompt === "") return null;
    return h(this.ctx.doc, "div", "ws-asked", undefined, h(this.ctx.doc, "span", "ws-asked-label", `${T("You asked")}:`), h(this.ctx.doc, "span", "ws-prompt", s.prompt.replace(/\s+/g, " ")));
  }

  private cardOf(s: Session, kind: Kind): HTMLElement {
    const { doc, store, actions } = this.ctx;
    const card = h(doc, "div", `ws-card ws-${kind}`);
    switch (kind) {
      case "work":
        card.append(this.meta(s, kind), h(doc, "div", "ws-now", s.now || T("Thinking…")));
        break;
      case "approval": {
        card.append(this.meta(s, kind));
        const p = store.pendingApproval as PendingApproval | null;
        if (p) card.append(approvalCard(doc, p, (d) => actions.decide(d)));
        break;
      }
      case "finished":
        card.append(this.finished(s));
        return card;
      case "error":
        card.append(this.meta(s, kind), h(doc, "div", "ws-state-title", T("Stopped")), h(doc, "div", "ws-now", s.error || s.now || T("Session stopped on an error.")));
        break;
      case "limit":
        this.limitEl = h(doc, "div", "ws-limit", undefined, ...this.limitLines());
        card.append(this.meta(s, kind), h(doc, "div", "ws-state-title", T("Limit reached")), this.limitEl, h(doc, "div", "ws-now", s.error));
        break;
    }
    const asked = this.asked(s);
    if (asked && kind !== "approval") card.append(asked);
    if (kind === "error") card.append(this.endButtons(s, false));
    return card;
  }

  private limitLines(): Node[] {
    const p = this.ctx.store.planUsage as PlanUsage | null;
    const reset = p?.fiveHour && Number.isFinite(p.fiveHour.resetsAt) ? p.fiveHour.resetsAt * 1000 : null;
    const now = this.now();
    if (reset === null || reset <= now) return [];
    const d = new Date(reset);
    const time = d.toLocaleTimeString(getCatalogLanguage(), { hour: "2-digit", minute: "2-digit" });
    return [h(this.ctx.doc, "span", "ws-back", T("back at {time}", { time })), h(this.ctx.doc, "span", "ws-in", T("in {time}", { time: untilText(reset, now) }))];
  }

  private finished(s: Session): HTMLElement {
    const { doc } = this.ctx;
    const box = h(doc, "div", "ws-finished");
    box.append(h(doc, "div", "ws-check", "✓"));
    const title = s.key === "" ? T("Session finished") : T("Done in {time}", { time: duration((s.endedAt ?? this.now()) - s.startedAt) });
    box.append(h(doc, "div", "ws-state-title", title));
    const stats: string[] = [];
    if (s.files.length > 0) {
      stats.push(`${filesText(s.files.length)} +${s.files.reduce((n, f) => n + f.added, 0)} −${s.files.reduce((n, f) => n + f.removed, 0)}`);
    }
    if (s.todos.length > 0) stats.push(`${s.todos.filter((t) => t.status === "completed").length}/${s.todos.length} ${T("tasks")}`);
    if (s.history.length > 0) {
      const n = s.history.length + 1;
      stats.push(n === 1 ? T("1 message") : T("{count} messages", { count: n }));
    }
    if (stats.length > 0) box.append(h(doc, "div", "ws-stats", stats.join(" · ")));
    if (s.asks !== "") {
      box.append(h(doc, "div", "ws-label", T("Claude asks you in its window")), h(doc, "div", "ws-asks", s.asks));
      const choices = h(doc, "div", "ws-choices");
      for (const c of s.choices) choices.append(button(doc, "ws-choice", c, () => void this.reply(s, c)));
      box.append(choices);
      if (this.replyNote) box.append(h(doc, "div", this.replyNote.error ? "ws-note error" : "ws-note", this.replyNote.text));
    } else {
      box.append(h(doc, "div", "ws-label", T("Last message")), h(doc, "div", "ws-now", s.now));
    }
    box.append(this.endButtons(s, s.asks !== ""));
    return box;
  }

  private async reply(s: Session, choice: string): Promise<void> {
    if (this.replying) return;
    this.replying = true;
    this.replyNote = { text: T("Answering in the Claude app…"), error: false };
    this.ctx.store.notify();
    try {
      await NativeApi.replyToClaude(choice);
      s.asks = "";
      s.choices = [];
      this.deps.sessions.version++;
      this.replyNote = null;
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      this.replyNote = { text: text.includes("noClaude") ? T("The Claude app isn't open.") : T("Couldn't answer there — try in the Claude app."), error: true };
    } finally {
      this.replying = false;
      this.ctx.store.notify();
    }
  }

  private endButtons(s: Session, openFirst: boolean): HTMLElement {
    const { doc, actions } = this.ctx;
    const open = button(doc, "ws-open", s.agent === CLAUDE_TASK ? T("Open Claude") : T("Open {name}", { name: s.name }), () => actions.openTool());
    const ok = button(doc, "ws-ok", T("OK"), () => this.ok(s));
    (openFirst ? open : ok).classList.add("primary");
    return h(doc, "div", "ws-end", undefined, open, ok);
  }

  ok(s: Session): void {
    const { store, actions } = this.ctx;
    const { sessions } = this.deps;
    if (s.key !== "") sessions.drop(s.key);
    const others = [...sessions.records.values()].some((r) => r.agent === s.agent && !ended(r));
    const task = store.tasks.find((t) => t.id === s.agent);
    if (task && !others && (task.state === "finished" || task.state === "error")) {
      store.setFocus(task.id);
      if (task.state === "finished") store.acknowledgeFinished();
      else store.acknowledgeError();
    }
    this.replyNote = null;
    actions.answered();
    store.notify();
  }

  // ---- side: tasks and messages

  private side(s: Session): HTMLElement {
    const { doc } = this.ctx;
    const side = h(doc, "div", "ws-side");
    if (s.todos.length > 0) {
      const done = s.todos.filter((t) => t.status === "completed").length;
      const ring = h(doc, "span", "ws-task-ring");
      ring.style.setProperty("--pct", String(Math.round((100 * done) / s.todos.length)));
      const tasks = h(doc, "div", "ws-tasks", undefined, h(doc, "div", "ws-side-title", undefined, h(doc, "span", undefined, T("Tasks")), ring, h(doc, "span", "ws-progress", T("{done} of {all}", { done, all: s.todos.length }))));
      for (const t of s.todos) {
        const row = h(doc, "div", `ws-todo ${t.status}`, t.status === "in_progress" ? t.active : t.content);
        row.dataset.content = t.content;
        tasks.append(row);
      }
      side.append(tasks);
    }
    const messages = h(doc, "div", "ws-messages", undefined, h(doc, "div", "ws-side-title", `${T("Messages")} ${s.history.length}`));
    if (s.history.length === 0) messages.append(h(doc, "div", "ws-empty", T("What it says shows up here.")));
    for (const m of [...s.history].reverse()) messages.append(h(doc, "div", "ws-message", m.text));
    side.append(messages);
    return side;
  }

  // ---- idle

  private idle(): HTMLElement {
    const { doc, store } = this.ctx;
    const box = h(doc, "div", "ws-idle");
    const notice = h(doc, "div", "ws-idle-notice", undefined, h(doc, "div", "ws-idle-badge", "☕"), h(doc, "div", "ws-state-title", T("No AI working right now")), h(doc, "div", "ws-sub", T("When Claude Code or another AI starts, it shows up here.")));
    const last = this.deps.sessions.last;
    if (last) {
      const at = last.endedAt ?? last.heardAt;
      const end = last.state === "error" ? T("stopped {when}", { when: since(this.now() - at) }) : T("done {when}", { when: since(this.now() - at) });
      const card = h(doc, "div", "ws-last", undefined, h(doc, "div", "ws-label", T("Last session")), h(doc, "div", "ws-last-title", `${last.project || last.name} · ${end}`));
      if (last.files.length > 0) card.append(h(doc, "div", "ws-stats", `${filesText(last.files.length)} +${last.files.reduce((n, f) => n + f.added, 0)} −${last.files.reduce((n, f) => n + f.removed, 0)}`));
      if (last.todos.length > 0) card.append(h(doc, "div", "ws-stats", `${last.todos.filter((t) => t.status === "completed").length}/${last.todos.length} ${T("tasks")}`));
      if (last.now !== "") card.append(h(doc, "div", "ws-now", last.now));
      notice.append(card);
    }
    box.append(notice, planPanel(doc, store, this.deps.plan.asking, this.now()));
    return box;
  }

  // ---- the agent bar

  private agentBar(s: Session): HTMLElement {
    const { doc } = this.ctx;
    const agent = s.agent === CLAUDE_TASK ? "claude" : s.agent === "agent_codex" ? "codex" : null;
    const name = s.name;
    // The session's own id, so that the text reaches the terminal this session runs in.
    const session = s.agent === CLAUDE_TASK && s.key !== CLAUDE_TASK ? s.key : s.key.slice(s.agent.length + 1);
    // A text area: Shift+Enter starts a new line of the same message.
    const input = h(doc, "textarea", "ws-bar-input");
    input.rows = 1;
    input.value = this.bar.draft;
    input.disabled = agent === null || this.bar.sending;
    input.placeholder = agent === null ? T("{name} can't take messages from here", { name }) : T("Message {name}…", { name });
    const take = () => void NativeApi.focusWindow(true);
    input.addEventListener("focus", take);
    input.addEventListener("pointerdown", take);
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        void this.send(agent, name, session);
      }
    });
    this.input = input;
    const label = h(doc, "span", "ws-bar-name", name);
    label.title = agent === null ? T("Write to {name} in its own window", { name }) : T("Goes to the conversation open in the {name} app", { name });
    const send = button(doc, "ws-bar-send", "➤", () => void this.send(agent, name, session));
    send.title = T("Send to {name} (Enter)", { name });
    send.disabled = input.disabled;
    const bar = h(doc, "div", "ws-bar", undefined, label, input, send);
    if (agent !== null) logWhenSettled(bar, `agent bar session=${session}`, { input, send }, (line) => void NativeApi.log(line), true);
    const note = this.bar.sending ? { text: T("Sending to {name}…", { name }), error: false } : this.bar.note;
    if (note) bar.append(h(doc, "div", note.error ? "ws-bar-note error" : "ws-bar-note", note.text));
    return bar;
  }

  private async send(agent: string | null, name: string, session: string): Promise<void> {
    const text = (this.input?.value ?? this.bar.draft).trim();
    if (agent === null || text === "" || this.bar.sending) return;
    this.bar.sending = true;
    this.bar.draft = this.input?.value ?? this.bar.draft;
    this.ctx.store.notify();
    let note: { text: string; error: boolean };
    let ms = SENT_NOTE_MS;
    try {
      await NativeApi.sendToAgent(agent, text, session || undefined);
      note = { text: T("Sent to {name}", { name }), error: false };
      const current = this.input?.value ?? this.bar.draft;
      if (current.trim() === text) {
        this.bar.draft = "";
        if (this.input) this.input.value = "";
      }
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      note = { text: message.includes("noApp") ? T("The {name} app isn't open.", { name }) : T("Couldn't send — write in the {name} app.", { name }), error: true };
      ms = FAILED_NOTE_MS;
    }
    this.bar.sending = false;
    this.bar.note = note;
    if (this.bar.noteTimer !== null) clearTimeout(this.bar.noteTimer);
    this.bar.noteTimer = setTimeout(() => {
      this.bar.note = null;
      this.ctx.store.notify();
    }, ms);
    this.ctx.store.notify();
  }
}
