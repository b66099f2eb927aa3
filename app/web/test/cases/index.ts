// Every shared page case by group; both engines run them all.
import { AGENT_CASES } from "./agent";
import type { PageCase } from "./case";
import { DAILY_CASES } from "./daily";
import { CHAT_CASES } from "./chat";
import { CHAT_VIEW_CASES } from "./chat_view";
import { ISLAND_FRAME_CASES } from "./island_frame";
import { GLASS_CASES } from "./glass";
import { LIQUID_CASES } from "./liquid";
import { PILL_CASES, THEME_MARK_CASES } from "./marks";
import { POMODORO_CASES } from "./pomodoro";
import { HOVER_CASES, PRESS_CASES } from "./press";
import { SCROLL_BAR_CASES, WHEEL_CASES } from "./scroll";
import { VOICE_CASES } from "./voice";

export const CASE_GROUPS: Readonly<Record<string, readonly PageCase[]>> = {
  press: PRESS_CASES,
  hover: HOVER_CASES,
  wheel: WHEEL_CASES,
  "scroll bars": SCROLL_BAR_CASES,
  pills: PILL_CASES,
  "theme marks": THEME_MARK_CASES,
  "island frame": ISLAND_FRAME_CASES,
  "agent cards": AGENT_CASES,
  glass: GLASS_CASES,
  "liquid glass": LIQUID_CASES,
  voice: VOICE_CASES,
  daily: DAILY_CASES,
  pomodoro: POMODORO_CASES,
  "chat markdown": CHAT_CASES,
  "chat view": CHAT_VIEW_CASES,
};

// A case by its id: the group, a slash and the case's index in the group.
export function caseById(id: string | null): PageCase | null {
  if (!id) return null;
  const at = id.lastIndexOf("/");
  return CASE_GROUPS[id.slice(0, at)]?.[Number(id.slice(at + 1))] ?? null;
}
