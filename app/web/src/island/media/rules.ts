// What the media isle reads out of a now-playing record, and how it changes
// its own view of one before the player answers.
import type { MediaRecord } from "../../engine/store";

export type Repeat = "off" | "list" | "track";

// The record as the isle uses it: outside values of the wrong type count as missing.
export interface Playing {
  app: string;
  title: string;
  artist: string;
  album: string;
  art: string | null;
  status: string;
  positionMs: number;
  durationMs: number;
  updatedAt: number;
  canPrev: boolean;
  canNext: boolean;
  canToggle: boolean;
  canSeek: boolean;
  shuffle: boolean | null;
  repeat: Repeat | null;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, v) : 0);

// Only pictures carried inside the record: the page never fetches a cover.
export function coverUrl(v: unknown): string | null {
  return typeof v === "string" && /^data:image\/[a-z0-9.+-]+;base64,/i.test(v) ? v : null;
}

export function readPlaying(r: MediaRecord | null): Playing | null {
  if (!r || typeof r !== "object" || str(r.title).trim() === "") return null;
  const repeat = r.repeat === "off" || r.repeat === "list" || r.repeat === "track" ? r.repeat : null;
  return {
    app: str(r.app),
    title: str(r.title),
    artist: str(r.artist),
    album: str(r.album),
    art: coverUrl(r.art),
    status: str(r.status) || "other",
    positionMs: num(r.positionMs),
    durationMs: num(r.durationMs),
    updatedAt: typeof r.updatedAt === "number" && Number.isFinite(r.updatedAt) ? r.updatedAt : 0,
    canPrev: r.canPrev === true,
    canNext: r.canNext === true,
    canToggle: r.canToggle === true,
    canSeek: r.canSeek === true,
    shuffle: typeof r.shuffle === "boolean" ? r.shuffle : null,
    repeat,
  };
}

// Where the track stands at `now` (epoch ms): a playing record runs on from
// its reading, up to the track's length when that is known.
export function positionAt(p: Playing, now: number): number {
  if (p.status !== "playing") return p.positionMs;
  const at = p.positionMs + Math.max(0, now - p.updatedAt);
  return p.durationMs > 0 ? Math.min(at, p.durationMs) : at;
}

// 0 to 1 along the track; 0 when its length is unknown.
export function progressAt(p: Playing, now: number): number {
  return p.durationMs > 0 ? Math.min(1, positionAt(p, now) / p.durationMs) : 0;
}

// "3:07", "1:02:09".
export function clock(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

export const NEXT_REPEAT: Readonly<Record<Repeat, Repeat>> = { off: "list", list: "track", track: "off" };

export type MediaAction = "toggle" | "next" | "prev" | "shuffle" | "repeat";

// The record the island shows right after sending `action`, before the
// player's own report comes; null when the action changes nothing it shows.
export function expected(r: MediaRecord, action: MediaAction, now: number): MediaRecord | null {
  const p = readPlaying(r);
  if (!p) return null;
  switch (action) {
    case "toggle": {
      const playing = p.status === "playing";
      // The position stops (or runs on) from where it stands now.
      return { ...r, status: playing ? "paused" : "playing", positionMs: positionAt(p, now), updatedAt: now };
    }
    case "shuffle":
      return p.shuffle === null ? null : { ...r, shuffle: !p.shuffle };
    case "repeat":
      return p.repeat === null ? null : { ...r, repeat: NEXT_REPEAT[p.repeat] };
    default:
      return null;
  }
}

// A volume step of the voice commands, kept inside 0..1.
export function stepVolume(level: number, by: number): number {
  return Math.min(1, Math.max(0, Math.round((level + by) * 100) / 100));
}
