// The fixed view sets the controller decides by.
import { REMEMBERED_TABS } from "../engine/layout";

const set = (...names: string[]): ReadonlySet<string> => new Set(names);

// Remembered as the last tab when the island leaves "home" or opens the settings window.
export const TAB_VIEWS: ReadonlySet<string> = new Set(REMEMBERED_TABS);

// Alerts for these wait while another program is full screen and the island is not open.
export const HELD_WHILE_FULLSCREEN = set("update", "inbox", "daily", "finask", "finance", "pomodoro", "recap", "finished", "error", "whatsapp");

// Switching to any other view clears the alert mark.
export const ALERT_VIEWS = set(
  "approval",
  "ask",
  "reminder",
  "finished",
  "error",
  "update",
  "daily",
  "finask",
  "inbox",
  "finance",
  "pomodoro",
  "recap",
  "whatsapp",
  "wamsg",
  "back",
);

// An alert for one of these never marks the island as alert-opened.
export const USER_VIEWS = set("voice", "prompt", "overview", "dictation", "pc");

export const UPLOAD_VIEWS = set("upload", "uploading", "choose");

// Entering one takes the keyboard, leaving one gives it back.
export const KEYBOARD_VIEWS = set("prompt", "mail", "dictation", "reminders", "notes", "lock");

// Views on which the island counts as free for the daily summary and re-tried alerts.
export const RESTING_VIEWS = set("overview", "claude", "empty", "greeting");

export const MODE_RANK: Readonly<Record<string, number>> = { hidden: 0, compact: 1, expanded: 2 };
