// The page's recap state: loading a week's summary, the Monday check that
// opens the recap once a week, and opening it on request.
import { DEFAULT_PREFS, isMondayMorning, recapWeekStart, summarize, weekKey, type History, type Prefs, type Summary } from "./week";

export const QUIET_VIEWS = new Set(["overview", "empty", "settings", "greeting"]);
export const SHOW_DELAY_MS = 1500;

/** What the recap needs of the island. */
export interface RecapIsland {
  paused(): boolean;
  requestWaiting(): boolean;
  expanded(): boolean;
  view(): string;
  /** Opens the island on the view, remembering that it opened for an alert. */
  alert(view: string): void;
}

/** The native commands the recap uses. */
export interface RecapCommands {
  recapHistory(since: number): Promise<History | null>;
  recapPrefs(): Promise<Partial<Prefs> | null>;
  recapMarkShown(week: string): Promise<unknown>;
}

export function islandQuiet(island: RecapIsland): boolean {
  return !island.paused() && !island.requestWaiting() && (!island.expanded() || QUIET_VIEWS.has(island.view()));
}

export class RecapState {
  summary: Summary | null = null;
  prefs: Prefs = { ...DEFAULT_PREFS };
  version = 0;
  checking = false;

  constructor(
    private readonly commands: RecapCommands,
    private readonly wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
  ) {}

  async load(date: Date = new Date()): Promise<void> {
    const weekStart = recapWeekStart(date);
    const reply = await this.commands.recapHistory(Math.floor(weekStart.getTime() / 1000));
    this.prefs = { ...DEFAULT_PREFS, ...(reply?.prefs ?? {}) };
    this.summary = reply ? summarize(reply, weekStart) : null;
    this.version += 1;
  }

  async open(island: RecapIsland, date: Date = new Date()): Promise<void> {
    await this.load(date);
    island.alert("recap");
  }

  async check(island: RecapIsland, date: Date = new Date()): Promise<void> {
    if (this.checking || !isMondayMorning(date) || !islandQuiet(island)) return;
    this.checking = true;
    try {
      const prefs = { ...DEFAULT_PREFS, ...((await this.commands.recapPrefs()) ?? {}) };
      const week = weekKey(date);
      if (!prefs.enabled || prefs.lastShownWeek === week) return;
      await this.load(date);
      if (!this.summary) return;
      await this.wait(SHOW_DELAY_MS);
      if (!islandQuiet(island)) return;
      island.alert("recap");
      void this.commands.recapMarkShown(week);
      this.prefs.lastShownWeek = week;
    } finally {
      this.checking = false;
    }
  }
}
