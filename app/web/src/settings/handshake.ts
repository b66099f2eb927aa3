// The settings page's half of the window's opening and closing: the native
// side places the window and says "settings-enter"; the page gets ready, asks
// to be shown, plays its entrance and reports that it has painted (the island
// then hides). Leaving plays the way out and asks to go back. Failing calls
// are not retried: the native side has its own fallbacks.
import { insideShell, NativeApi } from "../engine/native";

export interface EnterPayload {
  x: number;
  y: number;
  w: number;
  h: number;
  clear: boolean;
}

export interface HandshakeHooks {
  // The window's own visibility, through the shell.
  isVisible(): Promise<boolean>;
  // Runs as the entrance begins (the page shell picks the page to open).
  onEnter?(): void;
  // A page loaded again while its window is open: it shows without an entrance.
  onShown?(): void;
  // Resolves once the page's liquid glass, if on, has a picture.
  liquidReady?(): Promise<void>;
  // The mascot starts looking before the window shows.
  lookAhead?(): void;
  // Plays the entrance; resolves when it has ended.
  playEntrance?(): Promise<void>;
  // Plays the way out; resolves when it has ended.
  playLeave?(): Promise<void>;
  // Stops every animation of the frame.
  cancelAnimations?(): void;
}

export interface Clock {
  frame(): Promise<void>;
  after(ms: number): Promise<void>;
}

// A hidden web view draws no frames and slows its timers, and the window is
// still hidden when the entrance begins: there a frame counts as passed at
// once, and one that does not come within this time counts as passed too.
export const FRAME_BOUND_MS = 50;

export const browserClock = (win: Window): Clock => ({
  frame: () =>
    win.document.visibilityState === "hidden"
      ? Promise.resolve()
      : new Promise((done) => {
          const timer = win.setTimeout(done, FRAME_BOUND_MS);
          win.requestAnimationFrame(() => {
            win.clearTimeout(timer);
            done();
          });
        }),
  after: (ms) => new Promise((done) => win.setTimeout(done, ms)),
});

export class SettingsHandshake {
  private busy = false;

  constructor(
    private readonly frame: HTMLElement,
    private readonly hooks: HandshakeHooks,
    private readonly clock: Clock,
    private readonly doc: Document = frame.ownerDocument,
  ) {
    frame.classList.add("veiled");
  }

  get running(): boolean {
    return this.busy;
  }

  // A page loaded again while its window is open shows itself at once.
  async start(): Promise<void> {
    if (!insideShell()) return;
    const shown = await this.hooks.isVisible().catch(() => false);
    if (!shown || this.busy) return;
    this.hooks.onShown?.();
    this.frame.classList.remove("veiled");
    await this.requestGlass();
  }

  async enter(payload: EnterPayload): Promise<void> {
    this.busy = true;
    const { frame } = this;
    frame.classList.add("veiled", "glass-instant");
    if (payload?.clear === true && this.glassStyle() && !this.reducedTransparency()) frame.dataset.blur = "on";
    else delete frame.dataset.blur;
    this.hooks.onEnter?.();
    await this.hooks.liquidReady?.();
    this.hooks.lookAhead?.();
    await this.clock.frame();
    void NativeApi.settingsShow();
    await this.clock.frame();
    void this.hooks.playEntrance?.();
    frame.classList.remove("veiled", "glass-instant");
    const frames = this.glassStyle() ? 8 : 2;
    for (let i = 0; i < frames; i++) await this.clock.frame();
    void NativeApi.settingsPainted();
    await this.requestGlass();
  }

  // The back button, Escape and "settings-go-back"; nothing while a sequence runs.
  async leave(): Promise<void> {
    if (this.busy || !insideShell()) return;
    this.busy = true;
    const { frame } = this;
    frame.classList.add("leaving");
    await this.hooks.playLeave?.();
    frame.classList.add("veiled");
    frame.classList.remove("leaving");
    this.hooks.cancelAnimations?.();
    await this.clock.frame();
    void NativeApi.settingsBack();
    this.busy = false;
  }

  private async requestGlass(): Promise<void> {
    this.busy = false;
    void NativeApi.settingsGlass(true);
    await this.clock.after(16);
    if (this.glassStyle() && !this.frame.classList.contains("veiled")) this.frame.dataset.blur = "on";
  }

  private glassStyle(): boolean {
    return this.doc.documentElement.dataset.style === "glass";
  }

  private reducedTransparency(): boolean {
    const view = this.doc.defaultView;
    return !!view?.matchMedia?.("(prefers-reduced-transparency: reduce)").matches;
  }
}

// Escape leaves, unless it was typed into something that takes text.
export function leavesOnEscape(event: KeyboardEvent): boolean {
  if (event.key !== "Escape") return false;
  const target = event.target as HTMLElement | null;
  if (!target || typeof target.closest !== "function") return true;
  return !target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']");
}
