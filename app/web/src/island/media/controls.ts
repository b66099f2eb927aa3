// The media commands as the isle and the voice send them: the island shows
// the change at once and puts its old view back when the player says no.
import { NativeApi } from "../../engine/native";
import type { IslandStore, MediaRecord } from "../../engine/store";
import { expected, readPlaying, type MediaAction } from "./rules";

function show(store: IslandStore, record: MediaRecord | null): void {
  store.setMedia(record);
  store.notify();
}

// Sends `action` to the current player; true when it took it.
export async function mediaAction(store: IslandStore, action: MediaAction): Promise<boolean> {
  const before = store.media;
  const shown = before ? expected(before, action, Date.now()) : null;
  if (shown) show(store, shown);
  const ok = (await NativeApi.mediaCommand(action)) === true;
  // Only a view nobody replaced since (the player's own report wins).
  if (!ok && shown && store.media === shown) show(store, before);
  return ok;
}

// Moves the track to `ms` from its start.
export async function mediaSeek(store: IslandStore, ms: number): Promise<boolean> {
  const before = store.media;
  const p = readPlaying(before);
  if (!before || !p?.canSeek) return false;
  const at = Math.max(0, Math.round(p.durationMs > 0 ? Math.min(ms, p.durationMs) : ms));
  const shown = { ...before, positionMs: at, updatedAt: Date.now() };
  show(store, shown);
  const ok = (await NativeApi.mediaSeek(at)) === true;
  if (!ok && store.media === shown) show(store, before);
  return ok;
}

// The playing program's volume, 0 to 1, or null when it cannot be read.
export async function mediaVolume(level: number | null = null): Promise<number | null> {
  const v = await NativeApi.mediaVolume(level);
  return typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : null;
}

export const VOLUME_EVERY_MS = 50;

// Levels of a drag: at most one every 50 ms, and the last one always.
export class VolumeSender {
  private last = -Infinity;
  private waiting: ReturnType<typeof setTimeout> | null = null;
  private pending: number | null = null;
  // Raised by every level sent, so that a read answered meanwhile is dropped.
  sent = 0;

  constructor(
    private readonly send: (level: number) => void,
    private readonly now: () => number = () => performance.now(),
  ) {}

  input(level: number): void {
    this.pending = level;
    const wait = this.last + VOLUME_EVERY_MS - this.now();
    if (wait <= 0) this.flush();
    else if (this.waiting === null) this.waiting = setTimeout(() => this.flush(), wait);
  }

  commit(level: number): void {
    this.pending = level;
    this.flush();
  }

  private flush(): void {
    if (this.waiting !== null) clearTimeout(this.waiting);
    this.waiting = null;
    if (this.pending === null) return;
    const level = this.pending;
    this.pending = null;
    this.last = this.now();
    this.sent++;
    this.send(level);
  }
}
