// The island page's one observable state object. Views write the fields they
// own and call notify; writing a field never notifies by itself.
import SETTINGS_DEFAULTS from "./settings_defaults.json";

export type TaskState =
  | "idle"
  | "working"
  | "thinking"
  | "searching"
  | "approval"
  | "question"
  | "ratelimit"
  | "error"
  | "finished";
export type PillBadge = "approval" | "finished" | "error";
export type TaskSource = "claudeCode" | "n8n" | "agent";

export interface Task {
  id: string;
  name: string;
  color: string;
  state: TaskState;
  stepIndex: number;
  steps: string[];
  source: TaskSource;
  isIntegration: boolean;
  pillBadge?: PillBadge | null;
  sessionCwd?: string;
  emote?: unknown;
  miniEye?: unknown;
}

export const MAX_STEPS = 20;
export const MAX_ACTIVE_INTEGRATIONS = 4;
export const CLAUDE_TASK = "integration_claude";
export const MEDIA_SHOWN_AFTER_STOP_MS = 180_000;

// The fixed task list, in this order.
export const INTEGRATION_CATALOGUE: readonly { id: string; name: string; color: string; source: TaskSource }[] = [
  { id: "integration_claude", name: "Claude Code", color: "#F5F6F8", source: "claudeCode" },
  { id: "integration_resend", name: "Resend", color: "#22C55E", source: "n8n" },
  { id: "integration_n8n", name: "n8n", color: "#F29B38", source: "n8n" },
  { id: "integration_vercel", name: "Vercel", color: "#7C5CFF", source: "n8n" },
  { id: "integration_github", name: "GitHub", color: "#F4505E", source: "n8n" },
  { id: "integration_notion", name: "Notion", color: "#8C8C8C", source: "n8n" },
  { id: "integration_calcom", name: "Cal.com", color: "#C9956A", source: "n8n" },
  { id: "integration_stripe", name: "Stripe", color: "#0570DE", source: "n8n" },
];

function catalogueTask(id: string): Task | null {
  const entry = INTEGRATION_CATALOGUE.find((c) => c.id === id);
  if (!entry) return null;
  return { ...entry, state: "idle", stepIndex: 0, steps: [], isIntegration: true };
}

// The page's copy of the settings record until the boot answer replaces it:
// the native defaults of every key but the companion's place, and the lists
// that only the pages keep. A native test compares the file with the record.
export function pageSettingsDefaults(): Record<string, any> {
  return structuredClone(SETTINGS_DEFAULTS);
}

export interface MailSnapshot {
  account: string;
  folder: string;
  status: string;
  items: unknown[];
  total: number;
  fresh: unknown[];
}

export function emptySnapshot(account: string, folder = "inbox", status = "none"): MailSnapshot {
  return { account, folder, status, items: [], total: 0, fresh: [] };
}

export interface MediaRecord {
  status?: string;
  title?: string;
  [key: string]: unknown;
}

type Listener = () => void;

const PHASES_UPDATE = ["offer", "downloading", "installing"];
const PHASES_PC = ["thinking", "plan", "running", "confirm"];

export class IslandStore {
  private readonly listeners = new Set<Listener>();
  private readonly now: () => number;

  // display
  mode = "hidden";
  view = "overview";
  isPinned = false;
  lastActivity: number;
  // pointer and screen
  mouse = { x: 0, y: 0 };
  mouseInIsland = { x: 0, y: 0 };
  screen = { width: 1920, height: 1080 };
  // page states
  suspended = false;
  locked = false;
  lockedAtLaunch = false;
  fullscreen = false;
  awayClaude = 0;
  awaySummary: { mail: number; whatsapp: number; reminders: number; notices: number; claude: number } | null = null;
  // tasks
  tasks: Task[] = [];
  focusId: string | null = null;
  stateOverride: string | null = null;
  integrations: Record<string, { data: unknown; error: unknown; loaded: boolean; configured: boolean }> = {};
  // coding agent
  pendingApproval: any = null;
  pendingQuestion: any = null;
  askHeight: number | null = null;
  planUsage: any = null;
  codexPlanUsage: any = null;
  sessions: Record<string, any> = {};
  // Pomodoro
  pomodoro: any = null;
  pomodoroToday = 0;
  pomodoroHistory: any[] = [];
  // PC tasks
  pc: any = null;
  pcScreen = false;
  pcQuiet = false;
  // dropped files
  uploadProgress = 0;
  uploadDuration = 2.4;
  fileDragOver = false;
  droppedFile: { name: string; path: string; size: number } | null = null;
  promptContext: any = null;
  filePicking = false;
  // mail
  mailDraft: any = null;
  mailDraftRev = 0;
  mailInboxes: Record<string, MailSnapshot> = { gmail: emptySnapshot("gmail"), outlook: emptySnapshot("outlook") };
  mailInboxShown = "gmail";
  mailFolder = "inbox";
  mailFolderLists: Record<string, MailSnapshot> = {};
  mailOpened: any = null;
  // The message being opened (or that failed to open) while mailOpened is empty.
  mailOpening: { uid: number; error: string | null } | null = null;
  // notifications
  messageApps: any[] = [];
  // dictation
  dictationDraft = "";
  dictationRev = 0;
  // calendar
  agenda: any = null;
  agendaStatus = "loading";
  agendaAt = 0;
  // finance
  finance: any = null;
  financeStatus = "loading";
  financeAt = 0;
  financeSyncing = false;
  financeFrom = "";
  financeVisible = true;
  manual: any = {
    accounts: [],
    cards: [],
    entries: [],
    categories: [],
    recurring: [],
    url: "",
    pending: 0,
    syncedAt: 0,
    paymentKept: true,
  };
  manualFinance: any = null;
  manualStatus = "loading";
  manualAt = 0;
  manualSyncing = false;
  financeMode = "manual";
  manualAsk: any = null;
  // reminders
  reminders: any[] = [];
  reminderRinging: string | null = null;
  waterRinging: { count: number; day: string; cheering?: boolean } | null = null;
  // WhatsApp
  waState: any = { state: "off" };
  waLoggedOut = false;
  waChats: any[] = [];
  waOpen: any = null;
  waMsgs: any = null;
  waNotice: any = null;
  waBanner: any = null;
  waStaged: any[] = [];
  waDropOver = false;
  waPaneEmpty = true;
  waProfile: any = null;
  waFound: any = null;
  waEmojiBase: any = null;
  waEmojiCats: any = null;
  waStickers: any = null;
  // notes and voice
  noteMessage: string | null = null;
  voice: any = null;
  voiceQuiet = false;
  draftReady: any = null;
  searchResult: any = null;
  // chat
  chatHistory: any[] = [];
  chatId: string | null = null;
  chatEmptyBot: any = null;
  chatListOpen = false;
  // update
  update: any = null;
  updateNotes = false;
  // mascot spots
  restBotX = 236;
  finishedBotX: number | null = null;
  reminderBotX: number | null = null;
  noticeBotX: number | null = null;
  updateBotX: number | null = null;
  // media
  media: MediaRecord | null = null;
  mediaStoppedAt: number | null = null;
  // settings
  settings: Record<string, any>;

  constructor(options: { now?: () => number; settings?: Record<string, any> } = {}) {
    this.now = options.now ?? (() => performance.now());
    this.lastActivity = this.now();
    this.settings = options.settings ?? pageSettingsDefaults();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  // derived values

  get fullscreenQuiet(): boolean {
    return this.fullscreen && this.settings.hideFullscreen !== false;
  }

  get focusTask(): Task | null {
    return this.tasks.find((t) => t.id === this.focusId) ?? this.tasks[0] ?? null;
  }

  get focusing(): boolean {
    return this.pomodoro?.phase === "focus" && this.pomodoro?.status === "running";
  }

  get effectiveState(): string {
    if (this.stateOverride) return this.stateOverride;
    const state = this.focusTask?.state ?? "idle";
    const waiting = this.pendingApproval != null || this.pendingQuestion != null;
    if (this.focusing && state !== "approval" && state !== "question" && !waiting) return "focus";
    return state;
  }

  get otherTasks(): Task[] {
    return this.tasks.filter((t) => t.id !== this.focusId);
  }

  get activeOtherTasks(): Task[] {
    return this.otherTasks.filter((t) => t.state !== "idle" || !!t.pillBadge);
  }

  get musicPlaying(): boolean {
    return !!this.settings.mediaPlayer && this.media?.status === "playing";
  }

  get mediaShown(): boolean {
    if (!this.settings.mediaPlayer || !this.media) return false;
    if (this.media.status === "playing") return true;
    return this.mediaStoppedAt !== null && this.now() - this.mediaStoppedAt < MEDIA_SHOWN_AFTER_STOP_MS;
  }

  get resting(): boolean {
    if (this.mode !== "expanded" || this.view !== "overview") return false;
    if (this.pendingApproval != null || this.pendingQuestion != null) return false;
    return !this.tasks.some((t) => t.source === "n8n" && (t.state !== "idle" || !!t.pillBadge));
  }

  get mailInbox(): MailSnapshot {
    const account = this.mailInboxShown;
    const inbox = this.mailInboxes[account] ?? emptySnapshot(account);
    const folder = this.mailFolder;
    if (folder === "inbox") return inbox;
    if (inbox.status === "none") return emptySnapshot(account, folder);
    return this.mailFolderLists[`${account}:${folder}`] ?? emptySnapshot(account, folder, "loading");
  }

  get defaultView(): string {
    if (this.locked) return "lock";
    if (PHASES_UPDATE.includes(this.update?.phase)) return "update";
    if (PHASES_PC.includes(this.pc?.phase)) return "pc";
    if (this.tasks.length === 0) return "empty";
    if (this.focusTask?.state === "error") return "error";
    return "overview";
  }

  // operations

  private task(id: string): Task | undefined {
    return this.tasks.find((t) => t.id === id);
  }

  setFocus(id: string): void {
    const task = this.task(id);
    if (!task) return;
    this.focusId = id;
    task.pillBadge = null;
    this.notify();
  }

  updateTask(id: string, state: TaskState): void {
    const task = this.task(id);
    if (!task || task.state === state) return;
    task.state = state;
    this.notify();
  }

  setPillBadge(id: string, badge: PillBadge | null): void {
    const task = this.task(id);
    if (!task || (task.pillBadge ?? null) === badge) return;
    task.pillBadge = badge;
    this.notify();
  }

  appendStep(id: string, text: string): void {
    const task = this.task(id);
    if (!task) return;
    task.steps.push(text);
    if (task.steps.length > MAX_STEPS) task.steps.splice(0, task.steps.length - MAX_STEPS);
    task.stepIndex = task.steps.length - 1;
    this.notify();
  }

  private activeIds(): string[] {
    const list = this.settings.activeIntegrations;
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
  }

  loadIntegrationTasks(): void {
    const before = this.tasks.map((t) => t.id).join("\n") + "|" + this.focusId;
    const active = new Set(this.activeIds());
    const wanted = (id: string) => id === CLAUDE_TASK || active.has(id);
    const isCatalogue = (id: string) => INTEGRATION_CATALOGUE.some((c) => c.id === id);
    const kept = this.tasks.filter((t) => !isCatalogue(t.id) || wanted(t.id));
    for (const entry of INTEGRATION_CATALOGUE) {
      if (wanted(entry.id) && !kept.some((t) => t.id === entry.id)) kept.push(catalogueTask(entry.id)!);
    }
    const rank = (t: Task) => {
      if (t.id === CLAUDE_TASK) return 0;
      if (t.id.startsWith("agent_")) return 1;
      const i = INTEGRATION_CATALOGUE.findIndex((c) => c.id === t.id);
      return i < 0 ? 2 : 2 + i;
    };
    this.tasks = kept.sort((a, b) => rank(a) - rank(b));
    if (this.focusId === null) this.focusId = CLAUDE_TASK;
    if (this.tasks.map((t) => t.id).join("\n") + "|" + this.focusId !== before) this.notify();
  }

  removeTask(id: string): void {
    const index = this.tasks.findIndex((t) => t.id === id);
    if (index < 0) return;
    this.tasks.splice(index, 1);
    if (this.focusId === id) this.focusId = this.tasks[0]?.id ?? CLAUDE_TASK;
    this.notify();
  }

  upsertExternalAgent(id: string, name: string, color: string): void {
    if (this.task(id)) return;
    const task: Task = { id, name, color, state: "idle", stepIndex: 0, steps: [], source: "agent", isIntegration: false };
    const claude = this.tasks.findIndex((t) => t.id === CLAUDE_TASK);
    this.tasks.splice(claude + 1, 0, task);
    if (this.focusId === null) this.focusId = id;
    this.notify();
  }

  toggleIntegration(id: string): void {
    if (id === CLAUDE_TASK) return;
    const active = this.activeIds();
    if (active.includes(id)) {
      this.settings.activeIntegrations = active.filter((x) => x !== id);
      if (this.focusId === id) this.focusId = CLAUDE_TASK;
    } else if (active.length < MAX_ACTIVE_INTEGRATIONS) {
      this.settings.activeIntegrations = [...active, id];
    }
    this.loadIntegrationTasks();
  }

  private acknowledge(state: "error" | "finished"): void {
    const task = this.focusTask;
    if (!task || task.state !== state) return;
    if (task.source === "agent") {
      this.removeTask(task.id);
      return;
    }
    task.state = "idle";
    task.pillBadge = null;
    this.notify();
  }

  acknowledgeError(): void {
    this.acknowledge("error");
  }

  acknowledgeFinished(): void {
    this.acknowledge("finished");
  }

  setMedia(record: MediaRecord | null): void {
    const previous = this.media;
    if (record?.status === "playing") this.mediaStoppedAt = null;
    else if (previous?.status === "playing" || previous?.title !== record?.title) this.mediaStoppedAt = this.now();
    this.media = record;
    this.notify();
  }

  mailAddress(account: string): string {
    const accounts = this.settings.mailAccounts ?? {};
    if (account === "gmail" || account === "outlook") return typeof accounts[account] === "string" ? accounts[account] : "";
    const extra = Array.isArray(accounts.extra) ? accounts.extra : [];
    const found = extra.find((e: { id?: unknown }) => e?.id === account);
    return typeof found?.address === "string" ? found.address : "";
  }
}
