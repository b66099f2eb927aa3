// The resting overview: the day part, the battery's look, the sub-line pick
// and where the greeting block sits beside the mascot.

export type DayPart = "Morning" | "Afternoon" | "Night";

export function dayPart(hour: number): DayPart {
  if (hour >= 5 && hour < 12) return "Morning";
  if (hour >= 12 && hour < 18) return "Afternoon";
  return "Night";
}

export const clockText = (d: Date) => `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;

export interface Battery {
  percent: number;
  charging: boolean;
}

export function readBattery(v: unknown): Battery | null {
  if (!v || typeof v !== "object") return null;
  const { percent, charging } = v as { percent?: unknown; charging?: unknown };
  if (typeof percent !== "number" || !Number.isFinite(percent)) return null;
  return { percent: Math.max(0, Math.min(100, percent)), charging: charging === true };
}

export function batteryLook(b: Battery): "charging" | "low" | "normal" {
  if (b.charging) return "charging";
  return b.percent <= 20 ? "low" : "normal";
}

// The mascot's x and the text's left edge, for a view W wide and a block B wide.
export function restPlacement(W: number, B: number): { botX: number; textX: number } {
  const n = Math.max(0, (W - (96 + B)) / 2);
  return { botX: 10 + n + 38, textX: n + 96 };
}

// A random pick that is never the previous one (unless there is no other).
export function pickOther<T>(options: readonly T[], previous: T | null, random: () => number = Math.random): T | null {
  if (options.length === 0) return null;
  const others = options.length > 1 ? options.filter((o) => o !== previous) : [...options];
  return others[Math.min(others.length - 1, Math.floor(random() * others.length))];
}
