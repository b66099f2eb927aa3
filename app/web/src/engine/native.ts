// The pages' native interface: one wrapper per command of the native table,
// event subscription and emitting to other windows.
import { asError, errorText, invokeRawUnchecked, shell, type ListenOptions, type Unlisten } from "./bridge";
import { pick, storedSettings } from "./stored_settings";

export type WrapperKind = "soft" | "strict" | "raw" | "bytes";

export const NOT_IN_SHELL = "not running inside Tovel";

// Wrapper name → [command, kind, argument keys in the order the wrapper takes them].
export const COMMAND_TABLE = {
  // application core
  boot: ["boot", "soft"],
  secretPresent: ["secret_present", "soft", "key"],
  secretSet: ["secret_set", "strict", "key", "value"],
  secretClear: ["secret_clear", "strict", "key"],
  updateCheck: ["update_check", "strict"],
  updateInstall: ["update_install", "strict"],
  updateSkip: ["update_skip", "soft", "version"],
  openUrl: ["open_url", "soft", "url"],
  openInVSCode: ["open_in_vscode", "soft", "path"],
  fileLineCount: ["file_line_count", "soft", "path"],
  openFileInEditor: ["open_file_in_editor", "soft", "path"],
  openClaudeApp: ["open_claude_app", "soft"],
  openAgentApp: ["open_agent_app", "soft", "agent"],
  dailyDue: ["daily_due", "soft"],
  dailyMarkShown: ["daily_mark_shown", "soft"],
  pomodoroHistoryLoad: ["pomodoro_history_load", "soft"],
  pomodoroHistorySave: ["pomodoro_history_save", "soft", "list"],
  batteryStatus: ["battery_status", "soft"],
  setPaused: ["set_paused", "soft", "paused"],
  quit: ["quit_app", "soft"],
  log: ["log_line", "soft", "message"],
  // settings
  saveSettings: ["save_settings", "soft", "settings"],
  // island shell
  reposition: ["reposition", "soft"],
  dragIsland: ["drag_island", "soft"],
  focusWindow: ["focus_window", "soft", "focused"],
  setCollapsed: ["set_collapsed", "soft", "collapsed"],
  setIslandRect: ["set_island_rect", "soft", "x", "y", "width", "height"],
  setIslandWindow: ["set_island_window", "soft", "x", "y", "width", "height"],
  islandDrawn: ["island_drawn", "soft"],
  setGlassUnder: ["set_glass_under", "soft", "shapes"],
  shortcutsStatus: ["shortcuts_status", "soft"],
  shortcutsSuspend: ["shortcuts_suspend", "soft", "suspended"],
  listMonitors: ["list_monitors", "soft"],
  openSettingsWindow: ["open_settings_window", "soft", "from"],
  settingsShow: ["settings_show", "soft"],
  settingsPainted: ["settings_painted", "soft"],
  settingsHide: ["settings_hide", "soft"],
  settingsBack: ["settings_back", "soft"],
  settingsGlass: ["settings_glass", "soft", "on"],
  fullscreenNow: ["fullscreen_now", "soft"],
  pomodoroTray: ["pomodoro_tray", "soft", "status"],
  suspendTray: ["suspend_tray", "soft", "on"],
  lockStatus: ["lock_status", "soft"],
  lockMode: ["lock_mode", "soft", "on"],
  lockVerify: ["lock_verify", "strict", "password"],
  lockSet: ["lock_set", "strict", "password", "current"],
  lockClear: ["lock_clear", "strict", "current"],
  lockForgot: ["lock_forgot", "strict"],
  lockUnlockStore: ["lock_unlock_store", "strict"],
  lockReset: ["lock_reset", "strict", "password"],
  ingestFile: ["ingest_file", "strict", "path"],
  ingestBytes: ["ingest_bytes", "raw"],
  appIcon: ["app_icon", "soft", "name"],
  // coding-agent bridge
  recapObserve: ["recap_observe", "soft", "payload"],
  codexPlanUsage: ["codex_plan_usage", "soft"],
  hooksStatus: ["hooks_status", "soft"],
  hooksPreview: ["hooks_preview", "strict", "install"],
  hooksApply: ["hooks_apply", "strict", "install", "fingerprint"],
  approvalDecision: ["approval_decision", "strict", "requestId", "decision"],
  approvalAck: ["approval_ack", "soft", "requestId"],
  hookBacklog: ["hook_backlog", "soft"],
  approvalDecline: ["approval_decline", "soft", "requestId"],
  questionAnswer: ["question_answer", "strict", "requestId", "answers"],
  planUsage: ["plan_usage", "soft"],
  recapHistory: ["recap_history", "soft", "since"],
  recapPrefs: ["recap_prefs", "soft"],
  recapSetEnabled: ["recap_set_enabled", "soft", "enabled"],
  recapSetHideProjects: ["recap_set_hide_projects", "soft", "hide"],
  recapMarkShown: ["recap_mark_shown", "soft", "week"],
  recapClear: ["recap_clear", "soft"],
  recapSavePng: ["recap_save_png", "strict", "data", "week"],
  recapRevealSaved: ["recap_reveal_saved", "soft"],
  recapNoteRequest: ["recap_note_request", "soft", "requestId", "payload"],
  recapDecision: ["recap_decision", "soft", "requestId", "decision"],
  sendToClaude: ["send_to_claude", "strict", "text"],
  replyToClaude: ["reply_to_claude", "strict", "text"],
  sendToAgent: ["send_to_agent", "strict", "agent", "text", "sessionId"],
  // assistant chat
  chatSend: ["chat_send", "strict", "query", "context"],
  chatCanSearch: ["chat_can_search", "soft"],
  chatReset: ["chat_reset", "soft"],
  chatResume: ["chat_resume", "soft", "turns"],
  chatStop: ["chat_stop", "soft"],
  chatTitle: ["chat_title", "strict", "question", "answer"],
  chatsLoad: ["chats_load", "soft"],
  chatsSave: ["chats_save", "strict", "data"],
  chatModels: ["chat_models", "strict", "provider"],
  localConnect: ["local_connect", "strict", "provider", "url"],
  localSetKey: ["local_set_key", "soft", "url", "key"],
  // local AI and voice
  voiceListen: ["voice_listen", "strict", "language", "held", "commands", "dictation", "understand"],
  voiceUnderstand: ["voice_understand", "strict", "text", "understand"],
  voiceStop: ["voice_stop", "soft"],
  voiceTapped: ["voice_tapped", "soft"],
  speechVoices: ["speech_voices", "soft"],
  speechSay: ["speech_say", "strict", "text", "voice"],
  speechStop: ["speech_stop", "soft"],
  aiStatus: ["ai_status", "soft"],
  aiDownload: ["ai_download", "strict"],
  aiCancel: ["ai_cancel", "soft"],
  aiQuiet: ["ai_quiet", "soft"],
  aiRemove: ["ai_remove", "strict"],
  aiModels: ["ai_models", "soft"],
  aiDownloadModel: ["ai_download_model", "strict", "id"],
  aiRemoveModel: ["ai_remove_model", "strict", "id"],
  // PC actions
  pcPlaces: ["pc_places", "soft"],
  pcList: ["pc_list", "strict", "path"],
  pcFind: ["pc_find", "strict", "root", "pattern"],
  pcMakeFolder: ["pc_make_folder", "strict", "path"],
  pcTransfer: ["pc_transfer", "strict", "items", "dest", "replace", "copy"],
  pcRename: ["pc_rename", "strict", "path", "name", "replace"],
  pcTrash: ["pc_trash", "strict", "items"],
  pcUndo: ["pc_undo", "strict", "records"],
  pcDownloaded: ["pc_downloaded", "soft", "path"],
  pcApps: ["pc_apps", "strict"],
  pcOpenApp: ["pc_open_app", "strict", "name", "front"],
  pcResolve: ["pc_resolve", "soft", "paths", "hints"],
  pcPlace: ["pc_place", "soft"],
  pcRestorePlace: ["pc_restore_place", "soft", "place"],
  pcIdleMs: ["pc_idle_ms", "soft"],
  pcOpenPath: ["pc_open_path", "strict", "path", "front"],
  pcWriteFile: ["pc_write_file", "strict", "text", "name", "folder", "word"],
  pcOpenWeb: ["pc_open_web", "strict", "url", "front"],
  pcWindows: ["pc_windows", "strict"],
  pcWindow: ["pc_window", "strict", "id", "name", "action"],
  pcMarkFront: ["pc_mark_front", "soft"],
  pcType: ["pc_type", "strict", "text", "id", "name", "here"],
  pcPostText: ["pc_post_text", "strict", "text", "name"],
  pcPasteText: ["pc_paste_text", "strict", "text", "name"],
  pcCtrl: ["pc_ctrl", "strict", "letter", "id", "name"],
  pcUiaRead: ["pc_uia_read", "strict", "window"],
  pcUiaAct: ["pc_uia_act", "strict", "window", "target", "kind", "action", "text"],
  pcUiaType: ["pc_uia_type", "strict", "window", "text"],
  pcClipboard: ["pc_clipboard", "strict", "text"],
  pcReadPage: ["pc_read_page", "strict", "url"],
  pcYoutube: ["pc_youtube", "strict", "query", "mode"],
  pcVolume: ["pc_volume", "strict", "set", "change", "mute"],
  pcScreenshot: ["pc_screenshot", "strict"],
  pcWatchEscape: ["pc_watch_escape", "soft", "on"],
  pcHistoryLoad: ["pc_history_load", "soft"],
  pcHistorySave: ["pc_history_save", "soft", "list"],
  pcAsk: ["pc_ask", "strict", "system", "messages", "tovelOnly"],
  pcShot: ["pc_shot", "strict"],
  pcClick: ["pc_click", "strict", "x", "y", "sx", "sy", "scale", "button", "double"],
  pcScroll: ["pc_scroll", "strict", "x", "y", "sx", "sy", "scale", "notches"],
  pcKeys: ["pc_keys", "strict", "combo"],
  pcInputMark: ["pc_input_mark", "soft"],
  pcUserInput: ["pc_user_input", "soft"],
  pcHideFromCapture: ["pc_hide_from_capture", "soft", "on"],
  pcBanner: ["pc_banner", "soft", "on", "query"],
  // mail
  mailConnect: ["mail_connect", "strict", "provider", "address", "password"],
  mailConnectOutlook: ["mail_connect_outlook", "strict", "clientId"],
  mailDisconnect: ["mail_disconnect", "strict", "account"],
  mailInbox: ["mail_inbox", "soft", "refresh"],
  mailFolder: ["mail_folder", "strict", "account", "folder"],
  mailOpen: ["mail_open", "strict", "account", "folder", "uid"],
  mailPage: ["mail_page", "strict", "account", "folder", "words", "cursor", "skip"],
  mailMarkRead: ["mail_mark_read", "strict", "account", "folder", "uids"],
  mailMarkAllRead: ["mail_mark_all_read", "strict", "account", "folder"],
  mailSend: ["mail_send", "strict", "mail"],
  // messaging, notifications and media
  mediaNow: ["media_now", "soft"],
  mediaCommand: ["media_command", "soft", "action"],
  mediaSeek: ["media_seek", "soft", "positionMs"],
  mediaVolume: ["media_volume", "soft", "level"],
  notifyKnownApps: ["notify_known_apps", "soft"],
  notifyOpen: ["notify_open", "soft", "appId"],
  mediaOpen: ["media_open", "soft"],
  waState: ["wa_state", "soft"],
  waAction: ["wa_action", "soft", "what"],
  waChats: ["wa_chats", "soft"],
  waEmoji: ["wa_emoji", "soft"],
  waAsk: ["wa_ask", "strict", "cmd"],
  waSendBytes: ["wa_send_bytes", "raw"],
  waSave: ["wa_save", "strict", "name", "data"],
  waSuggest: ["wa_suggest", "strict", "convo"],
  waSummary: ["wa_summary", "strict", "convo"],
  spotifyConnect: ["spotify_connect", "strict", "clientId"],
  spotifyDisconnect: ["spotify_disconnect", "strict"],
  spotifyPlay: ["spotify_play", "strict", "query", "kind", "mine"],
  // calendar, finance and notes
  calendarCopyScript: ["calendar_copy_script", "strict"],
  calendarConnect: ["calendar_connect", "strict", "url"],
  calendarDisconnect: ["calendar_disconnect", "strict"],
  calendarEvents: ["calendar_events", "strict", "from", "to"],
  calendarCreate: ["calendar_create", "strict", "event"],
  calendarUpdate: ["calendar_update", "strict", "id", "start", "event"],
  calendarDelete: ["calendar_delete", "strict", "calendarId", "id", "start"],
  financeConnect: ["finance_connect", "strict", "clientId", "clientSecret", "items"],
  financeDisconnect: ["finance_disconnect", "strict"],
  financeSnapshot: ["finance_snapshot", "strict", "from"],
  financeSync: ["finance_sync", "strict"],
  manualFinLoad: ["manual_fin_load", "strict"],
  manualFinWrite: ["manual_fin_write", "strict", "ops"],
  manualFinSync: ["manual_fin_sync", "strict"],
  notesLoad: ["notes_load", "soft"],
  notesSave: ["notes_save", "strict", "store"],
  notesScript: ["notes_script", "strict", "action", "body"],
  // service integrations and news
  githubRefresh: ["github_refresh", "soft", "section"],
  refreshIntegration: ["refresh_integration", "soft", "id"],
  openN8n: ["open_n8n", "soft"],
  newsFeed: ["news_feed", "strict", "kind", "value"],
  newsArticle: ["news_article", "strict", "id", "url"],
  newsPage: ["news_page", "strict", "url"],
  newsSummarize: ["news_summarize", "strict", "title", "source", "text"],
  newsCanSummarize: ["news_can_summarize", "soft"],
  newsLoad: ["news_load", "soft"],
  newsSave: ["news_save", "strict", "store"],
  newsIcon: ["news_icon", "strict", "site"],
  // liquid glass capture
  liquidSetActive: ["liquid_set_active", "soft", "on"],
  liquidStream: ["liquid_stream", "soft", "x", "y", "w", "h", "fps", "fresh"],
  liquidSettingsFallback: ["liquid_settings_fallback", "soft", "on"],
  liquidGrab: ["liquid_grab", "bytes", "x", "y", "w", "h", "fresh"],
  // desktop companion
  desktopInfo: ["desktop_tovel_info", "soft"],
  desktopPickUp: ["desktop_tovel_pick_up", "soft", "x", "y"],
  desktopCarry: ["desktop_tovel_carry", "soft", "x", "y"],
  desktopCarryEnd: ["desktop_tovel_carry_end", "soft", "x", "y"],
  desktopDragBegin: ["desktop_tovel_drag_begin", "soft"],
  desktopDragMove: ["desktop_tovel_drag_move", "soft", "x", "y"],
  desktopDragEnd: ["desktop_tovel_drag_end", "soft", "x", "y"],
  desktopFlyOut: ["desktop_tovel_fly_out", "soft"],
  desktopFlyHome: ["desktop_tovel_fly_home", "soft", "forget"],
  desktopSetAsleep: ["desktop_tovel_set_asleep", "soft", "asleep"],
} as const satisfies Record<string, readonly [string, WrapperKind, ...string[]]>;

type Table = typeof COMMAND_TABLE;
export type WrapperName = keyof Table;

type Args<Keys extends readonly unknown[]> = { [I in keyof Keys]?: unknown };
type Answer<Kind, T> = Kind extends "soft" ? Promise<T | null> : Promise<T>;
type Generic<Row> = Row extends readonly [string, infer Kind, ...infer Keys]
  ? <T = any>(...args: Args<Keys>) => Answer<Kind, T>
  : never;

// Soft: the answer, or null when the command fails or the page is not inside the shell.
export async function softCall<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T | null> {
  const channel = shell();
  if (!channel) return null;
  try {
    return (await channel.invoke(command, args)) as T;
  } catch (e) {
    console.warn(`[tovel] ${command} failed`, e);
    return null;
  }
}

// Strict: the answer, or a rejection with the command's error text.
export async function strictCall<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = shell();
  if (!channel) throw new Error(NOT_IN_SHELL);
  return (await channel.invoke(command, args)) as T;
}

// Bytes: JSON arguments with a binary answer, which only the raw channel
// carries. The answer as an ArrayBuffer, or null outside the shell, on a
// failure (logged) and for an answer that is not bytes.
export async function bytesCall(command: string, args: Record<string, unknown> = {}): Promise<ArrayBuffer | null> {
  const channel = shell();
  if (!channel) return null;
  try {
    const answer = await channel.invokeRaw(command, new TextEncoder().encode(JSON.stringify(args)), { "tovel-args": "json" });
    return answer instanceof ArrayBuffer ? answer : null;
  } catch (e) {
    console.warn(`[tovel] ${command} failed`, e);
    return null;
  }
}

function argsOf(keys: readonly string[], values: readonly unknown[]): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    if (values[i] !== undefined) args[key] = values[i];
  });
  return args;
}

function generic(name: WrapperName): (...values: unknown[]) => Promise<unknown> {
  const [command, kind, ...keys] = COMMAND_TABLE[name] as readonly [string, WrapperKind, ...string[]];
  const call = kind === "strict" ? strictCall : kind === "bytes" ? bytesCall : softCall;
  return (...values) => call(command, argsOf(keys, values));
}

function utf8Base64(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export interface ShotRecord {
  x: number;
  y: number;
  scale: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The stored record is followed from the first `boot` on.
let following = false;
function followStoredSettings(): void {
  if (following) return;
  following = true;
  void listen("settings-changed", (p) => storedSettings.note(p));
}

// The wrappers whose arguments or answers differ from the plain rule.
const shaped = {
  boot: async <T = any>() => {
    followStoredSettings();
    const reply = await softCall<T>("boot");
    storedSettings.note((reply as { settings?: unknown } | null)?.settings);
    return reply;
  },
  // Null when saved (or outside the shell), else the failure's text. Names
  // the keys changed since the stored record was heard, once one was.
  saveSettings: async (record: Record<string, unknown>): Promise<string | null> => {
    const channel = shell();
    if (!channel) return null;
    const keys = storedSettings.changedKeys(record);
    const values = keys ? pick(record, keys) : null;
    try {
      await channel.invoke("save_settings", keys ? { settings: record, changed: keys } : { settings: record });
    } catch (e) {
      console.warn("[tovel] save_settings failed", asError(e));
      return errorText(e) || "error";
    }
    if (values) storedSettings.saved(values);
    return null;
  },
  openSettingsWindow: (from: unknown = null) => softCall("open_settings_window", { from }),
  mediaVolume: (level: unknown = null) => softCall("media_volume", { level }),
  voiceListen: <T = any>(language: unknown, held = false, commands: unknown[] = [], dictation = false, understand: unknown = null) =>
    strictCall<T>("voice_listen", { language, held, commands, dictation, understand }),
  newsFeed: <T = any>(kind: unknown, value: unknown = "") => strictCall<T>("news_feed", { kind, value }),
  pcBanner: (on: unknown, query: unknown = "") => softCall("pc_banner", { on, query }),
  lockSet: (password: string, current: string | null = null) => strictCall("lock_set", { password, current }),
  pcOpenApp: <T = any>(name: unknown, front: unknown = true) => strictCall<T>("pc_open_app", { name, front }),
  pcOpenPath: <T = any>(path: unknown, front: unknown = true) => strictCall<T>("pc_open_path", { path, front }),
  pcOpenWeb: <T = any>(url: unknown, front: unknown = true) => strictCall<T>("pc_open_web", { url, front }),
  pcWindow: <T = any>(id: unknown = null, name?: unknown, action?: unknown) =>
    strictCall<T>("pc_window", argsOf(["id", "name", "action"], [id, name, action])),
  pcType: (text: unknown, name?: unknown, here: unknown = false) =>
    strictCall("pc_type", argsOf(["text", "id", "name", "here"], [text, null, name, here])),
  pcCtrl: (letter: unknown, name?: unknown) => strictCall("pc_ctrl", argsOf(["letter", "id", "name"], [letter, null, name])),
  pcAsk: <T = any>(system: unknown, messages: unknown, tovelOnly: unknown = false) =>
    strictCall<T>("pc_ask", { system, messages, tovelOnly }),
  pcClick: (x: number, y: number, shot: ShotRecord, button?: unknown, double?: unknown) =>
    strictCall("pc_click", argsOf(["x", "y", "sx", "sy", "scale", "button", "double"], [x, y, shot?.x, shot?.y, shot?.scale, button, double])),
  pcScroll: (x: number, y: number, shot: ShotRecord, notches?: unknown) =>
    strictCall("pc_scroll", argsOf(["x", "y", "sx", "sy", "scale", "notches"], [x, y, shot?.x, shot?.y, shot?.scale, notches])),
  recapHistory: <T = any>(since: number) => softCall<T>("recap_history", { since: Math.floor(since) }),
  liquidStream: <T = any>(rect: Rect | null | undefined, fps?: unknown, fresh?: unknown) =>
    softCall<T>(
      "liquid_stream",
      argsOf(["x", "y", "w", "h", "fps", "fresh"], rect ? [rect.x, rect.y, rect.w, rect.h, fps, fresh] : [null, 0, 0, 0, fps, fresh]),
    ),
  newsArticle: <T = any>(item: { id: unknown; url: unknown }) => strictCall<T>("news_article", item as Record<string, unknown>),
  chatCanSearch: async () => (await softCall("chat_can_search")) === true,
  lockStatus: async () => (await softCall("lock_status")) === true,
  pcUserInput: async () => (await softCall("pc_user_input")) === true,
  pcResolve: async <T = any>(paths: T, hints?: unknown) =>
    ((await softCall<T>("pc_resolve", argsOf(["paths", "hints"], [paths, hints ?? []]))) ?? paths) as T,
  pcIdleMs: async () => (await softCall<number>("pc_idle_ms")) ?? Number.MAX_SAFE_INTEGER,
  // The file name travels URL-encoded in the header "name".
  ingestBytes: <T = any>(name: string, bytes: Uint8Array) =>
    invokeRawUnchecked("ingest_bytes", bytes, { name: encodeURIComponent(name) }) as Promise<T>,
  // The metadata travels as base64 of its UTF-8 JSON in the header "tovel-wa".
  waSendBytes: async <T = any>(bytes: Uint8Array, meta: unknown) => {
    const channel = shell();
    if (!channel) throw new Error(NOT_IN_SHELL);
    return (await channel.invokeRaw("wa_send_bytes", bytes, { "tovel-wa": utf8Base64(JSON.stringify(meta)) })) as T;
  },
} satisfies Partial<Record<WrapperName, (...args: never[]) => Promise<unknown>>>;

type Shaped = typeof shaped;
export type NativeApiTable = { [K in WrapperName]: K extends keyof Shaped ? Shaped[K] : Generic<Table[K]> };

export const NativeApi: NativeApiTable = Object.fromEntries(
  (Object.keys(COMMAND_TABLE) as WrapperName[]).map((name) => [name, (shaped as Record<string, unknown>)[name] ?? generic(name)]),
) as NativeApiTable;

// True when the page runs inside the shell.
export function insideShell(): boolean {
  return shell() !== null;
}

// Subscribes to a native event; outside the shell nothing is heard.
export async function listen<T = any>(event: string, handler: (payload: T) => void, options?: ListenOptions): Promise<Unlisten> {
  const channel = shell();
  if (!channel) return () => {};
  return channel.listen(event, handler as (payload: unknown) => void, options);
}

// Sends an event to the windows of one label; a failure is only logged.
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  const channel = shell();
  if (!channel) return;
  try {
    await channel.emitTo(label, event, payload ?? null);
  } catch (e) {
    console.warn(`[tovel] emit ${event} failed`, asError(e));
  }
}
