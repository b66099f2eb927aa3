// The island's side of the hook pipe: which waiting requests it shows (the
// approval card, the consent card, the question view), acknowledging or
// declining each at once, the user's answers, and the coding-agent task kept
// in step with the agent's other events.
import { NativeApi, type IslandStore, type TaskState } from "../../engine";
import { translate as T } from "../../engine/i18n";
import { agentColor, agentName, CLAUDE_TASK, lastComponent, SessionStore, type Session } from "./sessions";

export const APPROVAL_TIMEOUT_MS = 110_000;
export const QUESTION_TIMEOUT_MS = 125_000;
export const STOP_CLEANUP_MS = 5_200;

// What the agent code needs of the island controller.
export interface AgentHost {
  readonly store: IslandStore;
  readonly sounds: { play(id: string): void };
  readonly isOpen: boolean;
  alert(view: string): void;
  reveal(): void;
  setView(view: string): void;
  answered(): void;
  agentWaiting(kind: "approval" | "ask", taskId: string | null): void;
  // The notification card of the agent waiting in its own window; null withdraws it.
  // The notices count it while paused; a host without them only counts it.
  agentNotice?(text: string | null): void;
  // A short note about a request, in the notification isle.
  agentNote?(text: string): void;
}

export interface PendingApproval {
  requestId: string;
  sessionId: string;
  key: string;
  tool: string;
  command: string;
  input: unknown;
  consent: boolean;
}

export interface QuestionItem {
  question: string;
  header: string;
  // The header was longer than the 12 characters kept: shown with an ellipsis.
  headerCut?: boolean;
  options: { label: string; description: string }[];
  multiSelect: boolean;
}

export interface PendingQuestion {
  requestId: string;
  sessionId: string;
  key: string;
  items: QuestionItem[];
  index: number;
  answers: Record<string, unknown>;
}

type Payload = Record<string, unknown>;
const isRecord = (v: unknown): v is Payload => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const nonBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

const CONSENT_TOOLS: Readonly<Record<string, string>> = {
  "mcp__computer-use__request_access": "Computer access",
  "mcp__computer-use__request_teach_access": "Guided tour on screen",
};

const TOOL_VERBS: Readonly<Record<string, string>> = {
  Bash: "Runs",
  PowerShell: "Runs",
  Read: "Reads",
  Write: "Writes",
  Edit: "Edits",
  MultiEdit: "Edits",
  Glob: "Finds",
  Grep: "Searches",
  WebSearch: "Web search",
  WebFetch: "Fetches",
  TodoWrite: "Tasks",
  Task: "Agent",
  LS: "Lists",
  NotebookEdit: "Notebook",
};

// One project's folder spellings and its display name; no entries yet.
const PROJECT_NAMES: Readonly<Record<string, string>> = {};

// A `tovel_agent` of 1 to 24 lower-case letters, digits and "-", other than "claude"; else Claude Code.
export function externalAgent(v: unknown): string | null {
  return typeof v === "string" && /^[a-z0-9-]{1,24}$/.test(v) && v !== "claude" ? v : null;
}

const chars = (s: string, n: number): string => [...s].slice(0, n).join("");

export function parseQuestions(input: unknown): QuestionItem[] | null {
  const qs = isRecord(input) ? input.questions : undefined;
  if (!Array.isArray(qs) || qs.length < 1 || qs.length > 4) return null;
  const items: QuestionItem[] = [];
  for (const q of qs) {
    if (!isRecord(q) || !nonEmpty(q.question) || !Array.isArray(q.options)) return null;
    if (q.options.length < 2 || q.options.length > 4) return null;
    const options = [];
    for (const o of q.options) {
      if (!isRecord(o) || !nonEmpty(o.label)) return null;
      options.push({ label: o.label, description: str(o.description) });
    }
    const header = str(q.header);
    items.push({ question: q.question, header: chars(header, 12), headerCut: [...header].length > 12, options, multiSelect: q.multiSelect === true });
  }
  return items;
}
function nonEmpty(v: unknown): v is string {
  return typeof v === "string" && v !== "";
}

// A failed turn's text: the payload's message, else its error (a code reads as words).
export function failureText(t: Payload): string {
  for (const v of [t.message, t.error_details, isRecord(t.error) ? t.error.message : t.error]) {
    if (nonBlank(v)) return v.trim().replace(/^[a-z]+(?:_[a-z]+)+$/, (code) => code.replace(/_/g, " "));
  }
  return "";
}

// The agent's last words as the Stop payload brings them, in the one-line form
// the transcript reader gives them.
export function lastWords(v: unknown): string {
  if (!nonBlank(v)) return "";
  const text = v.replace(/\*\*|`/g, "").replace(/\s+/g, " ").replace(/^[#*\- ]+|[#*\- ]+$/g, "").trim();
  const all = [...text];
  return all.length > 400 ? `${all.slice(0, 400).join("")}…` : text;
}

// The tool name, " · " and the first non-blank of the input's usual fields.
export function approvalCommand(tool: string, input: unknown): string {
  const i = isRecord(input) ? input : {};
  for (const k of ["command", "file_path", "path", "url", "query", "pattern", "prompt"]) {
    if (nonBlank(i[k])) return `${tool} · ${(i[k] as string).trim()}`;
  }
  return tool;
}

// A step line naming a tool: its verb, " · " and what it works on.
export function toolStep(tool: string, input: unknown): string {
  const verb = TOOL_VERBS[tool] ? T(TOOL_VERBS[tool]) : tool;
  const i = isRecord(input) ? input : {};
  let what = "";
  if (nonEmpty(i.command)) what = chars(i.command, 40);
  else if (nonEmpty(i.path)) what = lastComponent(i.path);
  else if (nonEmpty(i.file_path)) what = lastComponent(i.file_path);
  else if (nonEmpty(i.query)) what = chars(i.query, 40);
  return what === "" ? verb : `${verb} · ${what}`;
}

export class AgentRequests {
  readonly sessions = new SessionStore();
  private approvalTimer: ReturnType<typeof setTimeout> | null = null;
  private questionTimer: ReturnType<typeof setTimeout> | null = null;
  // Lets the weekly recap check whether to show itself.
  recapCheck: () => void = () => {};

  constructor(private readonly host: AgentHost) {}

  private get store(): IslandStore {
    return this.host.store;
  }

  private taskOf(id: string) {
    return this.store.tasks.find((t) => t.id === id);
  }

  private setTask(id: string, state: TaskState): void {
    this.store.updateTask(id, state);
  }

  private notice(text: string | null): void {
    if (this.host.agentNotice) {
      this.host.agentNotice(text);
      return;
    }
    if (text !== null && this.store.suspended) {
      this.store.awayClaude++;
      this.store.notify();
    }
  }

  private decline(id: string): void {
    if (id !== "") void NativeApi.approvalDecline(id);
  }

  private pin(on: boolean): void {
    this.store.isPinned = on;
    this.store.notify();
  }

  // ---- events

  handle(event: string, payload: unknown): void {
    if (event === "hook") this.onHook(payload);
    else if (event === "claude-message") this.onMessage(payload);
    else if (event === "hook-ended") this.onEnded(payload);
  }

  onHook(t: unknown): void {
    if (!isRecord(t)) return;
    const { store } = this;
    const id = str(t.request_id);
    const event = str(t.hook_event_name);
    if (!store.suspended) {
      void NativeApi.recapObserve(t);
      if (event === "PermissionRequest" && id !== "") void NativeApi.recapNoteRequest(id, t);
      if (event === "SessionStart" || event === "UserPromptSubmit") this.recapCheck();
    }
    if (store.suspended) {
      // Declined to the terminal and counted for the summary after the pause.
      if (id !== "") {
        this.decline(id);
        store.awayClaude++;
        store.notify();
      }
      return;
    }
    const agent = externalAgent(t.tovel_agent);
    const external = agent !== null;
    const taskId = external ? `agent_${agent}` : CLAUDE_TASK;
    const cwd = str(t.cwd);
    const folder = lastComponent(cwd);
    const project = PROJECT_NAMES[folder] ?? folder;
    const sessionId = str(t.session_id);
    const key = external ? `${taskId}:${sessionId}` : sessionId || CLAUDE_TASK;
    const kind = str(t.tovel_kind);
    const tool = str(t.tool_name);
    const input = t.tool_input;
    const now = Date.now();
    this.updateSessions(t, { external, taskId, key, cwd, kind, event, tool, input, now });

    const ensure = () => {
      if (external) {
        store.upsertExternalAgent(taskId, agentName(taskId), agentColor(agent!));
        return;
      }
      const task = this.taskOf(CLAUDE_TASK);
      if (!task) return;
      if (project !== "") task.name = project;
      if (cwd !== "") task.sessionCwd = cwd;
      store.notify();
    };
    const revealHidden = () => {
      if (store.mode === "hidden") this.host.reveal();
    };
    const pendingAny = store.pendingApproval != null || store.pendingQuestion != null;

    if (kind === "ask_user_question") {
      const items = external ? null : parseQuestions(input);
      if (items === null || pendingAny) {
        this.decline(id);
        return;
      }
      ensure();
      store.pendingQuestion = { requestId: id, sessionId, key, items, index: 0, answers: {} } satisfies PendingQuestion;
      if (id !== "") void NativeApi.approvalAck(id);
      this.setTask(taskId, "question");
      this.pin(true);
      this.host.sounds.play("question");
      this.host.agentWaiting("ask", taskId);
      this.stopQuestionTimer();
      this.questionTimer = setTimeout(() => {
        this.questionTimer = null;
        this.clearQuestion();
        if (store.view === "ask") this.host.setView(store.defaultView);
      }, QUESTION_TIMEOUT_MS);
      return;
    }
    if (kind === "consent") {
      const label = CONSENT_TOOLS[tool];
      if (external || !label || pendingAny) {
        this.decline(id);
        return;
      }
      const apps = isRecord(input) && Array.isArray(input.apps) ? input.apps.map((a) => String(a)) : [];
      const names = apps.slice(0, 3).join(", ") + (apps.length > 3 ? "…" : "");
      const shown = T(label);
      const command = apps.length > 0 ? `${shown} · ${names}` : shown;
      this.showApproval({ requestId: id, sessionId, key, tool: shown, command, input, consent: true }, taskId);
      return;
    }

    switch (event) {
      case "SessionStart":
        ensure();
        revealHidden();
        this.host.sounds.play("work");
        break;
      case "UserPromptSubmit":
        if (!external) this.clearPending(key);
        ensure();
        this.setTask(taskId, "thinking");
        store.appendStep(taskId, T("Thinking…"));
        revealHidden();
        break;
      case "PreToolUse":
        if (tool === "AskUserQuestion") break;
        ensure();
        if (!store.pendingApproval?.consent) this.setTask(taskId, "working");
        if (!external && tool === "mcp__ccd_session__start_session" && isRecord(input) && input.initiation === "offer") {
          this.notice(T("A new session is waiting for your choice in Claude's window."));
          this.setTask(taskId, "approval");
        }
        if (external) store.appendStep(taskId, toolStep(tool, input));
        revealHidden();
        break;
      case "PostToolUse":
      case "PostToolUseFailure":
        if (!external) this.notice(null);
        this.setTask(taskId, "working");
        if (external && event === "PostToolUseFailure") store.appendStep(taskId, T("⚠ failed"));
        break;
      case "Notification": {
        const message = str(t.message);
        if (/rate limit|limite d/i.test(message)) {
          this.setTask(taskId, "ratelimit");
          this.host.sounds.play("rate");
        } else if (message.endsWith("?")) {
          this.setTask(taskId, "question");
          store.appendStep(taskId, message);
        }
        break;
      }
      case "Stop": {
        if (!external) {
          this.notice(null);
          this.clearPending(key);
        }
        this.setTask(taskId, "finished");
        store.appendStep(taskId, T("Task complete"));
        this.host.sounds.play("finish");
        const record = this.sessions.get(key);
        const focused = store.focusTask?.id === taskId;
        if (!external && focused && record && record.asks !== "") {
          if (this.host.isOpen) this.host.setView("finished");
          else this.host.alert("finished");
        } else {
          store.setPillBadge(taskId, "finished");
        }
        setTimeout(() => {
          // A new turn started meanwhile keeps its state.
          if (this.taskOf(taskId)?.state !== "finished") return;
          if (external) store.removeTask(taskId);
          else {
            this.setTask(taskId, "idle");
            store.setPillBadge(taskId, null);
          }
        }, STOP_CLEANUP_MS);
        break;
      }
      case "StopFailure":
        if (!external) this.clearPending(key);
        this.setTask(taskId, "error");
        this.host.sounds.play("error");
        store.setPillBadge(taskId, "error");
        break;
      case "SessionEnd":
        if (external) store.removeTask(taskId);
        else {
          const task = this.taskOf(CLAUDE_TASK);
          if (task) {
            task.state = "idle";
            task.steps = [];
            task.stepIndex = 0;
            task.pillBadge = null;
            task.name = "Claude Code";
            store.notify();
          }
        }
        break;
      case "SubagentStart":
      case "SubagentStop":
        if (external) store.appendStep(taskId, T(event === "SubagentStart" ? "+ subagent" : "• subagent done"));
        break;
      case "PermissionRequest":
        if (external || tool === "AskUserQuestion" || store.pendingQuestion != null || store.pendingApproval != null) {
          this.decline(id);
          break;
        }
        this.showApproval(
          { requestId: id, sessionId, key, tool: tool || "Tool", command: approvalCommand(tool || "Tool", input), input, consent: false },
          taskId,
        );
        break;
    }
  }

  private updateSessions(
    t: Payload,
    e: { external: boolean; taskId: string; key: string; cwd: string; kind: string; event: string; tool: string; input: unknown; now: number },
  ): void {
    const s = this.sessions;
    const { external, taskId, key, cwd, now, tool, input } = e;
    s.prune(now);
    const color = external ? (this.taskOf(taskId)?.color ?? agentColor(taskId.slice("agent_".length))) : "#F5F6F8";
    const ensure = () => s.ensure(key, taskId, agentName(taskId), color, cwd, now);
    if (e.kind === "ask_user_question") {
      if (!external) s.setState(ensure(), "question", now);
      return;
    }
    // A request shows under its own session, a new one when it was not heard of.
    if (e.kind === "consent") {
      if (!external) ensure();
      return;
    }
    switch (e.event) {
      case "PermissionRequest":
        if (!external && tool !== "AskUserQuestion") ensure();
        break;
      case "UserPromptSubmit":
        s.prompt(ensure(), str(t.prompt), T("Thinking…"), now);
        break;
      case "PreToolUse": {
        if (tool === "AskUserQuestion") break;
        const r = ensure();
        s.toolStart(r, tool, now);
        if (external) s.say(r, toolStep(tool, input), now);
        if (!external && tool === "mcp__ccd_turn__wrap_up") s.windowAsks(r, input, now);
        break;
      }
      case "PostToolUse": {
        const r = ensure();
        s.toolDone(r, tool, input, now);
        const path = isRecord(input) ? str(input.file_path) : "";
        if (tool === "Write" && path !== "") {
          void NativeApi.fileLineCount(path).then((n) => {
            if (typeof n === "number" && Number.isFinite(n)) {
              s.fileLines(r, path, n);
              this.store.notify();
            }
          });
        }
        break;
      }
      case "PostToolUseFailure": {
        const r = ensure();
        s.setState(r, "working", now);
        if (external) s.say(r, T("⚠ failed"), now);
        break;
      }
      case "Notification": {
        const r = s.get(key);
        if (!r) break;
        const message = str(t.message);
        if (/rate limit|limite d/i.test(message)) {
          r.error = message;
          s.setState(r, "ratelimit", now);
        } else if (message.endsWith("?")) s.setState(r, "question", now);
        break;
      }
      case "Stop": {
        const r = s.get(key);
        if (!r) break;
        const words = lastWords(t.last_assistant_message);
        if (words !== "") s.say(r, words, now);
        s.stop(r, true, "", now);
        break;
      }
      case "StopFailure":
        s.stop(ensure(), false, failureText(t), now);
        break;
      case "SessionEnd":
        s.close(key);
        break;
      case "SubagentStart":
      case "SubagentStop":
        if (external) s.say(ensure(), T(e.event === "SubagentStart" ? "+ subagent" : "• subagent done"), now);
        break;
    }
  }

  onMessage(p: unknown): void {
    if (!isRecord(p)) return;
    const text = str(p.text);
    const record = this.sessions.get(str(p.sessionId) || CLAUDE_TASK);
    if (record && record.state !== "error") this.sessions.say(record, text, Date.now());
    const task = this.taskOf(CLAUDE_TASK);
    if (task && task.state !== "finished" && task.state !== "idle" && text !== "" && task.steps[task.steps.length - 1] !== text) {
      this.store.appendStep(CLAUDE_TASK, text);
    }
    this.store.notify();
  }

  // ---- the approval card

  private showApproval(p: PendingApproval, taskId: string): void {
    const { store } = this;
    this.stopApprovalTimer();
    store.pendingApproval = p;
    const record = this.sessions.get(p.key);
    if (record) this.sessions.setState(record, "approval", Date.now());
    if (p.requestId !== "") void NativeApi.approvalAck(p.requestId);
    this.setTask(CLAUDE_TASK, "approval");
    this.pin(true);
    this.host.sounds.play("approval");
    this.host.agentWaiting("approval", taskId);
    this.approvalTimer = setTimeout(() => {
      this.approvalTimer = null;
      if (store.pendingApproval !== p) return;
      this.releaseApproval();
      if (this.taskOf(CLAUDE_TASK)?.state === "approval") this.setTask(CLAUDE_TASK, "working");
      if (store.view === "approval") this.host.setView(store.defaultView);
    }, APPROVAL_TIMEOUT_MS);
  }

  private releaseApproval(): void {
    const p = this.store.pendingApproval as PendingApproval | null;
    this.stopApprovalTimer();
    if (p) this.sessions.resume(p.key, Date.now());
    this.store.pendingApproval = null;
    this.pin(false);
    this.store.setPillBadge(CLAUDE_TASK, null);
  }

  private stopApprovalTimer(): void {
    if (this.approvalTimer !== null) clearTimeout(this.approvalTimer);
    this.approvalTimer = null;
  }

  private stopQuestionTimer(): void {
    if (this.questionTimer !== null) clearTimeout(this.questionTimer);
    this.questionTimer = null;
  }

  decide(decision: unknown): void {
    const p = this.store.pendingApproval as PendingApproval | null;
    const word = decision === "deny" ? "deny" : String(decision);
    void NativeApi.log(`decide ${word} req=${p ? p.requestId : "none"}`);
    if (!p) return;
    this.host.sounds.play(word === "deny" ? "blip" : "approve");
    const demo = p.requestId.startsWith("demo:");
    if (!demo) void NativeApi.approvalDecision(p.requestId, word).catch((e) => this.missed(e));
    if (!p.consent && !demo) void NativeApi.recapDecision(p.requestId, word);
    else if (word !== "deny") this.notice(T("Allowed. Now confirm in Claude's window too."));
    this.releaseApproval();
    this.setTask(CLAUDE_TASK, "working");
    this.host.answered();
  }

  // ---- the question

  answerQuestion(answers: unknown): void {
    const q = this.store.pendingQuestion as PendingQuestion | null;
    if (!q) return;
    void NativeApi.log(`question answered req=${q.requestId}`);
    this.host.sounds.play("approve");
    if (!q.requestId.startsWith("demo:")) void NativeApi.questionAnswer(q.requestId, answers).catch((e) => this.missed(e));
    this.clearQuestion();
    this.host.answered();
  }

  questionInTerminal(): void {
    const q = this.store.pendingQuestion as PendingQuestion | null;
    if (!q) return;
    if (!q.requestId.startsWith("demo:")) this.decline(q.requestId);
    this.clearQuestion();
    this.host.answered();
  }

  clearQuestion(): void {
    const q = this.store.pendingQuestion as PendingQuestion | null;
    this.stopQuestionTimer();
    if (q) this.sessions.resume(q.key, Date.now());
    this.store.pendingQuestion = null;
    this.pin(false);
    if (this.taskOf(CLAUDE_TASK)?.state === "question") this.setTask(CLAUDE_TASK, "working");
    this.store.setPillBadge(CLAUDE_TASK, null);
  }

  // An answer that came after the request had ended: the agent asks in its terminal.
  private missed(e: unknown): void {
    const text = e instanceof Error ? e.message : String(e);
    if (!text.includes("expired")) return;
    void NativeApi.log("answer came too late: the request had ended");
    this.host.agentNote?.(T("That request had already ended — answer in the terminal."));
  }

  // On a new prompt or the end of a turn of one session: that session's cards
  // go, and their requests are declined so that the agent asks in its terminal
  // at once. Other sessions' cards stay.
  clearPending(key: string): void {
    const { store } = this;
    const q = store.pendingQuestion as PendingQuestion | null;
    const p = store.pendingApproval as PendingApproval | null;
    if (q && q.key === key) {
      if (!q.requestId.startsWith("demo:")) this.decline(q.requestId);
      this.clearQuestion();
      if (store.view === "ask") this.host.setView(store.defaultView);
    }
    if (p && p.key === key) {
      if (!p.requestId.startsWith("demo:")) this.decline(p.requestId);
      this.dropApproval();
    }
  }

  private dropApproval(): void {
    const { store } = this;
    this.releaseApproval();
    if (this.taskOf(CLAUDE_TASK)?.state === "approval") this.setTask(CLAUDE_TASK, "working");
    if (store.view === "approval") this.host.setView(store.defaultView);
  }

  // The native side's word that a request's wait has ended, for any reason:
  // its card goes at once, so the next request finds the card free.
  onEnded(payload: unknown): void {
    if (!isRecord(payload)) return;
    const id = str(payload.request_id);
    if (id === "") return;
    const { store } = this;
    const q = store.pendingQuestion as PendingQuestion | null;
    const p = store.pendingApproval as PendingApproval | null;
    if (q && q.requestId === id) {
      this.clearQuestion();
      if (store.view === "ask") this.host.setView(store.defaultView);
    }
    if (p && p.requestId === id) this.dropApproval();
  }
}

export type { Session };
