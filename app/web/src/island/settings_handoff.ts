// The hand-off to the settings window: the island grows to the window's size
// while the mascot hops to its corner, the native side puts the window where
// the island is, and on its return the island shrinks back to where it was.
import { emitTo, NativeApi, viewport } from "../engine";
import type { IslandController } from "./controller";
import { TAB_VIEWS } from "./sets";

const SETTINGS_SIZE = { w: 920, h: 660 };
const SETTINGS_WAIT_MS = 520;
const SETTINGS_HOP_MS = 720;
// Without "settings-opened" by then the hand-off is given up and the island shrinks back.
const SETTINGS_OPEN_DEADLINE_MS = 2000;
// How long the hand-off waits for the island's window to follow the settled island.
const SETTINGS_FIT_MS = 300;

export class SettingsHandoff {
  // The settings window is in front.
  open = false;
  // The size the island grows to for the window, while it does.
  morphTo: { w: number; h: number } | null = null;
  private running = false;
  private afterReturn: (() => void) | null = null;
  private pinnedBefore = false;
  private glassHanded = false;
  private returning = false;
  private deadline: ReturnType<typeof setTimeout> | null = null;
  private focusAgain: string | null = null;

  constructor(private readonly c: IslandController) {}

  // Asks the settings window back and runs `next` once the island has it again.
  backThen(next: () => void): void {
    this.afterReturn = next;
    void NativeApi.settingsBack();
  }

  start(): void {
    const { c } = this;
    const { store } = c;
    if (store.locked || this.running || this.open || c.ringing) return;
    this.running = true;
    const target = {
      w: Math.min(SETTINGS_SIZE.w, store.screen.width - 32),
      h: Math.min(SETTINGS_SIZE.h, store.screen.height - 48),
    };
    this.pinnedBefore = store.isPinned;
    if (c.isOpen && TAB_VIEWS.has(store.view)) c.lastTab = store.view;
    store.isPinned = true;
    c.els.island.classList.add("to-settings");
    c.els.island.classList.remove("from-settings");
    this.morphTo = target;
    if (!c.isOpen) c.alert(store.defaultView);
    else c.geo.animateGeometry(false);
    store.isPinned = true;
    const hops = !c.reduced;
    if (hops) c.mascotPlace.hopTo({ x: 104, y: 66, d: 48 });
    const start = performance.now();
    let settledAt = -1;
    const wait = () => {
      if (!this.running) return;
      const t = performance.now() - start;
      const near = Math.abs(c.geo.w.value - target.w) <= 6 && Math.abs(c.geo.h.value - target.h) <= 6;
      if (!((near || t >= SETTINGS_WAIT_MS) && (!hops || t >= SETTINGS_HOP_MS))) {
        c.win.requestAnimationFrame(wait);
        return;
      }
      // The box is relative to the island's window, so the window first
      // follows the island to its settled size.
      const first = settledAt < 0;
      if (first) {
        c.geo.settle();
        settledAt = t;
      }
      if (first || (c.fit.pending && t - settledAt < SETTINGS_FIT_MS)) {
        c.win.requestAnimationFrame(wait);
        return;
      }
      const r = c.geo.islandRect();
      const glass = c.glass.glassOn() ? c.glass.islandShape() : null;
      this.glassHanded = glass !== null;
      // The native side places the settings window from the island window's corner.
      const o = viewport;
      const shape = glass && { ...glass, x: glass.x - o.x, y: glass.y - o.y };
      void NativeApi.openSettingsWindow({ x: r.x - o.x, y: r.y - o.y, w: r.w, h: r.h, glass: shape, clear: c.glass.islandBlurOn() });
      this.deadline = setTimeout(() => {
        this.deadline = null;
        if (this.running && !this.open) void this.returned(false);
      }, SETTINGS_OPEN_DEADLINE_MS);
    };
    c.win.requestAnimationFrame(wait);
  }

  opened(): void {
    this.open = true;
    this.c.glass.settingsOpened(this.glassHanded);
    this.clearDeadline();
  }

  async returned(flag: unknown): Promise<void> {
    const { c } = this;
    this.focusAgain = null;
    if (this.returning) return;
    this.returning = true;
    const frames = c.doc.documentElement.dataset.liquid === "on" || c.doc.documentElement.dataset.style === "glass" ? 16 : 2;
    for (let i = 0; i < frames; i++) await new Promise((r) => c.win.requestAnimationFrame(r));
    void NativeApi.settingsHide();
    this.open = false;
    c.glass.settingsClosed(flag === true, this.glassHanded);
    this.glassHanded = false;
    this.clearDeadline();
    const { store } = c;
    if (this.running) {
      this.running = false;
      this.morphTo = null;
      store.isPinned = this.pinnedBefore || c.waiting || c.ringing || c.userPinned;
      const island = c.els.island;
      island.classList.remove("to-settings");
      island.classList.add("from-settings");
      setTimeout(() => island.classList.remove("from-settings"), 620);
      if (!c.reduced) c.mascotPlace.hopTo(null);
      c.geo.animateGeometry(true);
      if (!this.afterReturn && !c.waiting) {
        const back = c.lastTab && TAB_VIEWS.has(c.lastTab) ? (store.locked ? "lock" : c.lastTab) : c.homeDefault();
        c.show(back, false);
      }
    }
    // A waiting action runs also when the window was opened without the island's hand-off.
    const next = this.afterReturn;
    this.afterReturn = null;
    this.returning = false;
    next?.();
    store.notify();
  }

  // The settings page is told which of its pages to show, then the island turns into the window.
  // A window made on this opening is not there to hear it yet: it is told again once its page has
  // loaded and is asked to come in.
  openOn(page: string | null): void {
    if (page) void emitTo("settings", "settings-focus", page);
    this.c.openSettings();
    this.focusAgain = this.running ? page : null;
  }

  // "settings-enter": the window's page has loaded and is about to show.
  entered(): void {
    const page = this.focusAgain;
    this.focusAgain = null;
    if (page) void emitTo("settings", "settings-focus", page);
  }

  private clearDeadline(): void {
    if (this.deadline !== null) clearTimeout(this.deadline);
    this.deadline = null;
  }
}
