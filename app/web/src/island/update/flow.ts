// What the island does with the update events and the view's buttons: the
// state in the store, the offer shown when the island is free (tried again
// 60 s later while it is busy), the sounds, and the native calls.
import {
  isWorking,
  onAvailable,
  onFailed,
  onInstall,
  onNone,
  onProgress,
  reasonOfError,
  type UpdateState,
} from "./state";

export const BUSY_RETRY_MS = 60_000;

// The island as the update flow needs it.
export interface UpdateHost {
  // The state and whether the "What's new" panel is open; changed() redraws.
  get(): UpdateState | null;
  set(state: UpdateState | null, notesOpen: boolean): void;
  notesOpen(): boolean;
  // The busy rule's verdict: a request or question waits, another view is
  // open, a focus runs, a full-screen program hides the island, the settings
  // window is open or opening.
  busy(): boolean;
  // True while the update view is the open view.
  shown(): boolean;
  open(): void;
  close(): void;
  play(sound: "fanfare" | "blip" | "error"): void;
  install(): Promise<unknown>;
  skip(version: string): Promise<unknown>;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export class UpdateFlow {
  private retry: unknown = null;

  constructor(private readonly host: UpdateHost) {}

  available(payload: unknown): void {
    const info = readInfo(payload);
    if (!info) return;
    const next = onAvailable(this.host.get(), info);
    if (!next) return;
    this.host.set(next, false);
    this.tryShow();
  }

  progress(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const { done, total } = payload as { done?: unknown; total?: unknown };
    if (typeof done !== "number") return;
    const next = onProgress(this.host.get(), done, typeof total === "number" ? total : null);
    if (next) this.host.set(next, false);
  }

  none(): void {
    this.host.set(onNone(), false);
    this.host.open();
  }

  failed(payload: unknown): void {
    this.host.set(onFailed(this.host.get(), typeof payload === "string" ? payload : ""), false);
    this.host.open();
  }

  // Shows the offer unless the island is busy; then again 60 s later.
  tryShow(): void {
    this.cancelRetry();
    if (this.host.get()?.phase !== "offer") return;
    if (this.host.busy()) {
      this.retry = this.host.setTimer(() => {
        this.retry = null;
        this.tryShow();
      }, BUSY_RETRY_MS);
      return;
    }
    if (this.host.shown()) return;
    this.host.play("fanfare");
    this.host.open();
  }

  // "Update" and "Try again".
  async install(): Promise<void> {
    const next = onInstall(this.host.get());
    if (!next) return;
    this.cancelRetry();
    this.host.play("blip");
    this.host.set(next, false);
    try {
      await this.host.install();
    } catch (error) {
      this.host.set(onFailed(this.host.get(), reasonOfError(error)), false);
      this.host.play("error");
    }
  }

  // "Not now".
  later(): void {
    const version = this.host.get()?.version ?? "";
    if (version) void this.host.skip(version);
    this.dismiss();
  }

  // "Close".
  dismiss(): void {
    this.cancelRetry();
    this.host.set(null, false);
    this.host.close();
  }

  openNotes(open: boolean): void {
    const state = this.host.get();
    if (state?.phase === "offer") this.host.set(state, open);
  }

  get working(): boolean {
    return isWorking(this.host.get());
  }

  private cancelRetry(): void {
    if (this.retry !== null) this.host.clearTimer(this.retry);
    this.retry = null;
  }
}

function readInfo(payload: unknown): { version: string; notes: string } | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { version, notes } = payload as { version?: unknown; notes?: unknown };
  if (typeof version !== "string") return null;
  return { version, notes: typeof notes === "string" ? notes : "" };
}
