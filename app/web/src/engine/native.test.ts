// The native interface against the command list: every wrapper's name, kind
// and argument keys, the shaping rules, and the answers in and out of the shell.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ShellDouble, notFound } from "../../test/shell-double";
import { CommandError, errorText } from "./bridge";
import { COMMAND_TABLE, NOT_IN_SHELL, NativeApi, emitTo, listen } from "./native";

// Every command of the native table: its page kind ("none": no wrapper) and argument keys.
const COMMANDS = `
  boot: soft
  secret_present: soft (key)
  secret_set: strict (key value)
  secret_clear: strict (key)
  update_check: strict
  update_install: strict
  update_skip: soft (version)
  open_url: soft (url)
  open_in_vscode: soft (path)
  file_line_count: soft (path)
  open_file_in_editor: soft (path)
  open_claude_app: soft
  open_agent_app: soft (agent)
  daily_due: soft
  daily_mark_shown: soft
  pomodoro_history_load: soft
  pomodoro_history_save: soft (list)
  battery_status: soft
  set_paused: soft (paused)
  quit_app: soft
  log_line: soft (message)
  save_settings: soft (settings)
  reposition: soft
  drag_island: soft
  focus_window: soft (focused)
  set_collapsed: soft (collapsed)
  set_island_rect: soft (x y width height)
  set_island_window: soft (x y width height)
  island_drawn: soft
  set_glass_under: soft (shapes)
  shortcuts_status: soft
  shortcuts_suspend: soft (suspended)
  list_monitors: soft
  open_settings_window: soft (from)
  settings_show: soft
  settings_painted: soft
  settings_hide: soft
  settings_back: soft
  settings_glass: soft (on)
  fullscreen_now: soft
  pomodoro_tray: soft (status)
  suspend_tray: soft (on)
  lock_status: soft
  lock_mode: soft (on)
  lock_verify: strict (password)
  lock_set: strict (password current)
  lock_clear: strict (current)
  lock_forgot: strict
  lock_unlock_store: strict
  lock_reset: strict (password)
  ingest_file: strict (path)
  ingest_bytes: raw
  app_icon: soft (name)
  recap_observe: soft (payload)
  codex_plan_usage: soft
  hooks_status: soft
  hooks_preview: strict (install)
  hooks_apply: strict (install fingerprint)
  approval_decision: strict (requestId decision)
  approval_ack: soft (requestId)
  hook_backlog: soft
  approval_decline: soft (requestId)
  question_answer: strict (requestId answers)
  plan_usage: soft
  recap_history: soft (since)
  recap_prefs: soft
  recap_set_enabled: soft (enabled)
  recap_set_hide_projects: soft (hide)
  recap_mark_shown: soft (week)
  recap_clear: soft
  recap_save_png: strict (data week)
  recap_reveal_saved: soft
  recap_note_request: soft (requestId payload)
  recap_decision: soft (requestId decision)
  send_to_claude: strict (text)
  reply_to_claude: strict (text)
  send_to_agent: strict (agent text sessionId)
  chat_send: strict (query context)
  chat_can_search: soft
  chat_reset: soft
  chat_resume: soft (turns)
  chat_stop: soft
  chat_title: strict (question answer)
  chats_load: soft
  chats_save: strict (data)
  chat_models: strict (provider)
  local_connect: strict (provider url)
  local_set_key: soft (url key)
  voice_listen: strict (language held commands dictation understand)
  voice_understand: strict (text understand)
  voice_stop: soft
  voice_tapped: soft
  speech_voices: soft
  speech_say: strict (text voice)
  speech_stop: soft
  ai_status: soft
  ai_download: strict
  ai_cancel: soft
  ai_quiet: soft
  ai_remove: strict
  ai_models: soft
  ai_download_model: strict (id)
  ai_remove_model: strict (id)
  pc_places: soft
  pc_list: strict (path)
  pc_find: strict (root pattern)
  pc_make_folder: strict (path)
  pc_transfer: strict (items dest replace copy)
  pc_rename: strict (path name replace)
  pc_trash: strict (items)
  pc_undo: strict (records)
  pc_downloaded: soft (path)
  pc_apps: strict
  pc_open_app: strict (name front)
  pc_resolve: soft (paths hints)
  pc_place: soft
  pc_restore_place: soft (place)
  pc_idle_ms: soft
  pc_open_path: strict (path front)
  pc_write_file: strict (text name folder word)
  pc_open_web: strict (url front)
  pc_windows: strict
  pc_window: strict (id name action)
  pc_mark_front: soft
  pc_type: strict (text id name here)
  pc_post_text: strict (text name)
  pc_paste_text: strict (text name)
  pc_ctrl: strict (letter id name)
  pc_uia_read: strict (window)
  pc_uia_act: strict (window target kind action text)
  pc_uia_type: strict (window text)
  pc_clipboard: strict (text)
  pc_read_page: strict (url)
  pc_youtube: strict (query mode)
  pc_volume: strict (set change mute)
  pc_screenshot: strict
  pc_watch_escape: soft (on)
  pc_history_load: soft
  pc_history_save: soft (list)
  pc_ask: strict (system messages tovelOnly)
  pc_shot: strict
  pc_click: strict (x y sx sy scale button double)
  pc_scroll: strict (x y sx sy scale notches)
  pc_keys: strict (combo)
  pc_input_mark: soft
  pc_user_input: soft
  pc_hide_from_capture: soft (on)
  pc_banner: soft (on query)
  mail_connect: strict (provider address password)
  mail_connect_outlook: strict (clientId)
  mail_disconnect: strict (account)
  mail_inbox: soft (refresh)
  mail_folder: strict (account folder)
  mail_open: strict (account folder uid)
  mail_page: strict (account folder words cursor skip)
  mail_mark_read: strict (account folder uids)
  mail_mark_all_read: strict (account folder)
  mail_send: strict (mail)
  media_now: soft
  media_command: soft (action)
  media_seek: soft (positionMs)
  media_volume: soft (level)
  notify_known_apps: soft
  notify_open: soft (appId)
  media_open: soft
  wa_state: soft
  wa_action: soft (what)
  wa_chats: soft
  wa_emoji: soft
  wa_ask: strict (cmd)
  wa_send_bytes: raw
  wa_save: strict (name data)
  wa_suggest: strict (convo)
  wa_summary: strict (convo)
  spotify_connect: strict (clientId)
  spotify_disconnect: strict
  spotify_play: strict (query kind mine)
  calendar_copy_script: strict
  calendar_connect: strict (url)
  calendar_disconnect: strict
  calendar_events: strict (from to)
  calendar_create: strict (event)
  calendar_update: strict (id start event)
  calendar_delete: strict (calendarId id start)
  finance_connect: strict (clientId clientSecret items)
  finance_disconnect: strict
  finance_snapshot: strict (from)
  finance_sync: strict
  manual_fin_load: strict
  manual_fin_write: strict (ops)
  manual_fin_sync: strict
  notes_load: soft
  notes_save: strict (store)
  notes_script: strict (action body)
  github_refresh: soft (section)
  refresh_integration: soft (id)
  open_n8n: soft
  news_feed: strict (kind value)
  news_article: strict (id url)
  news_page: strict (url)
  news_summarize: strict (title source text)
  news_can_summarize: soft
  news_load: soft
  news_save: strict (store)
  news_icon: strict (site)
  liquid_set_active: soft (on)
  liquid_stream: soft (x y w h fps fresh)
  liquid_settings_fallback: soft (on)
  liquid_grab: bytes (x y w h fresh)
  liquid_capture: none (scale)
  liquid_capture_way: none
  liquid_dup_probe: none
  liquid_shot_probe: none
  liquid_proto_open: none
  liquid_proto_close: none
  liquid_proto_compact: none (on)
  desktop_tovel_info: soft
  desktop_tovel_pick_up: soft (x y)
  desktop_tovel_carry: soft (x y)
  desktop_tovel_carry_end: soft (x y)
  desktop_tovel_drag_move: soft (x y)
  desktop_tovel_drag_end: soft (x y)
  desktop_tovel_drag_begin: soft
  desktop_tovel_fly_out: soft
  desktop_tovel_fly_home: soft (forget)
  desktop_tovel_set_asleep: soft (asleep)
`;

// Wrapper names that are not the plain camelCase of the command.
const NAME_EXCEPTIONS: Record<string, string> = {
  open_in_vscode: "openInVSCode",
  quit_app: "quit",
  log_line: "log",
  desktop_tovel_info: "desktopInfo",
  desktop_tovel_pick_up: "desktopPickUp",
  desktop_tovel_carry: "desktopCarry",
  desktop_tovel_carry_end: "desktopCarryEnd",
  desktop_tovel_drag_begin: "desktopDragBegin",
  desktop_tovel_drag_move: "desktopDragMove",
  desktop_tovel_drag_end: "desktopDragEnd",
  desktop_tovel_fly_out: "desktopFlyOut",
  desktop_tovel_fly_home: "desktopFlyHome",
  desktop_tovel_set_asleep: "desktopSetAsleep",
};

interface Row {
  command: string;
  kind: string;
  keys: string[];
  wrapper: string;
}

const camel = (s: string) => s.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
const ROWS: Row[] = COMMANDS.trim()
  .split("\n")
  .map((line) => {
    const m = /^\s*([a-z0-9_]+): (\w+)(?: \(([^)]*)\))?$/.exec(line)!;
    return { command: m[1], kind: m[2], keys: m[3] ? m[3].split(" ") : [], wrapper: NAME_EXCEPTIONS[m[1]] ?? camel(m[1]) };
  });
const PAGE_ROWS = ROWS.filter((r) => r.kind !== "none");
const api = NativeApi as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;

const SHOT = { png: "", w: 10, h: 10, x: -1920, y: 40, scale: 0.5 };

// Wrappers that shape their arguments or answers:
// [wrapper, call arguments, arguments sent, the shell's answer, what the page gets].
const SHAPING: [string, unknown[], Record<string, unknown>, unknown, unknown][] = [
  ["openSettingsWindow", [], { from: null }, null, null],
  ["openSettingsWindow", [{ x: 1 }], { from: { x: 1 } }, null, null],
  ["mediaVolume", [], { level: null }, null, null],
  ["voiceListen", ["pt-BR"], { language: "pt-BR", held: false, commands: [], dictation: false, understand: null }, "ok", "ok"],
  ["voiceListen", ["en", true, ["a"], true, { x: 1 }], { language: "en", held: true, commands: ["a"], dictation: true, understand: { x: 1 } }, "ok", "ok"],
  ["newsFeed", ["topic"], { kind: "topic", value: "" }, [], []],
  ["pcBanner", [true], { on: true, query: "" }, null, null],
  ["lockSet", ["1234"], { password: "1234", current: null }, null, null],
  ["lockSet", ["1234", "0000"], { password: "1234", current: "0000" }, null, null],
  ["pcOpenApp", ["Notes"], { name: "Notes", front: true }, null, null],
  ["pcOpenPath", ["/tmp/a"], { path: "/tmp/a", front: true }, null, null],
  ["pcOpenWeb", ["https://x.test", false], { url: "https://x.test", front: false }, null, null],
  ["pcWindow", [undefined, "Editor", "focus"], { id: null, name: "Editor", action: "focus" }, null, null],
  ["pcType", ["hi", "Editor"], { text: "hi", id: null, name: "Editor", here: false }, null, null],
  ["pcCtrl", ["c", "Editor"], { letter: "c", id: null, name: "Editor" }, null, null],
  ["pcAsk", ["sys", []], { system: "sys", messages: [], tovelOnly: false }, "a", "a"],
  ["pcClick", [100, 200, SHOT, "left", false], { x: 100, y: 200, sx: -1920, sy: 40, scale: 0.5, button: "left", double: false }, null, null],
  ["pcScroll", [100, 200, SHOT, -3], { x: 100, y: 200, sx: -1920, sy: 40, scale: 0.5, notches: -3 }, null, null],
  ["recapHistory", [1700000000.9], { since: 1700000000 }, [], []],
  ["recapHistory", [-2.5], { since: -3 }, [], []],
  ["liquidStream", [null, 30, true], { x: null, y: 0, w: 0, h: 0, fps: 30, fresh: true }, null, null],
  ["liquidStream", [{ x: 5, y: 6, w: 7, h: 8 }, 30, false], { x: 5, y: 6, w: 7, h: 8, fps: 30, fresh: false }, null, null],
  ["newsArticle", [{ id: "n1", url: "https://x.test/a" }], { id: "n1", url: "https://x.test/a" }, "text", "text"],
  ["chatCanSearch", [], {}, true, true],
  ["chatCanSearch", [], {}, null, false],
  ["chatCanSearch", [], {}, 1, false],
  ["chatCanSearch", [], {}, "true", false],
  ["lockStatus", [], {}, true, true],
  ["lockStatus", [], {}, "yes", false],
  ["pcUserInput", [], {}, 1, false],
  ["pcResolve", [["a", "b"], ["h"]], { paths: ["a", "b"], hints: ["h"] }, null, ["a", "b"]],
  // Without hints the native side still needs its list: an empty one.
  ["pcResolve", [["a"]], { paths: ["a"], hints: [] }, ["/home/a"], ["/home/a"]],
  ["pcIdleMs", [], {}, null, Number.MAX_SAFE_INTEGER],
  ["pcIdleMs", [], {}, 1234, 1234],
  ["saveSettings", [{ theme: "dark" }], { settings: { theme: "dark" } }, null, null],
];
const SHAPED = new Set(SHAPING.map(([w]) => w));

let shell: ShellDouble;
let uninstall: () => void;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  shell = new ShellDouble();
  uninstall = shell.install();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  uninstall();
  warn.mockRestore();
});

describe("the wrapper table", () => {
  test("holds one wrapper per command with a page kind, named by the naming rule", () => {
    expect(PAGE_ROWS).toHaveLength(219);
    expect(Object.keys(NativeApi).sort()).toEqual(PAGE_ROWS.map((r) => r.wrapper).sort());
    const table = COMMAND_TABLE as unknown as Record<string, readonly string[]>;
    for (const row of PAGE_ROWS) expect([row.wrapper, ...table[row.wrapper].slice(0, 2)]).toEqual([row.wrapper, row.command, row.kind]);
    for (const row of ROWS.filter((r) => r.kind === "none")) expect(Object.values(table).some((t) => t[0] === row.command)).toBe(false);
  });

  test("every plain wrapper sends its command with its argument keys in order", async () => {
    for (const row of PAGE_ROWS.filter((r) => r.kind !== "raw" && r.kind !== "bytes" && !SHAPED.has(r.wrapper))) {
      shell.answer(row.command, "answer");
      const values = row.keys.map((key, i) => `${key}-${i}`);
      await expect(api[row.wrapper](...values)).resolves.toBe("answer");
      expect(shell.calls.at(-1)).toEqual({ command: row.command, args: Object.fromEntries(row.keys.map((k, i) => [k, values[i]])) });
    }
  });

  test.each(SHAPING)("%s %j sends %j and turns %j into %j", async (wrapper, args, sent, answer, result) => {
    const row = PAGE_ROWS.find((r) => r.wrapper === wrapper)!;
    shell.answer(row.command, answer);
    await expect(api[wrapper](...args)).resolves.toEqual(result);
    expect(shell.calls).toEqual([{ command: row.command, args: sent }]);
  });

  test("pcIdleMs gives the largest safe integer when the command fails", async () => {
    shell.fail("pc_idle_ms", "boom");
    await expect(NativeApi.pcIdleMs()).resolves.toBe(Number.MAX_SAFE_INTEGER);
  });
});

describe("answers inside the shell", () => {
  test("a soft wrapper gives null when its command fails and tells the console", async () => {
    shell.fail("battery_status", "api: no power reading");
    await expect(NativeApi.batteryStatus()).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith("[tovel] battery_status failed", expect.objectContaining({ message: "api: no power reading" }));
  });

  test("a strict wrapper rejects with the command's error text", async () => {
    shell.fail("lock_verify", "wrong");
    await expect(NativeApi.lockVerify("1234")).rejects.toThrow(/^wrong$/);
  });

  test("a packed native error rejects with its text, its code and its data's keys; a broken one stays text", async () => {
    const undo = [{ kind: "moved", from: "/h/a", to: "/h/D/a" }];
    const packed = "\u001etovel-error:" + JSON.stringify({ code: "partial", text: "/h/c: Permission denied", data: { undo } });
    shell.fail("pc_transfer", packed);
    const error = await NativeApi.pcTransfer(["/h/a", "/h/c"], "/h/D", false, false).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect(error).toMatchObject({ message: "/h/c: Permission denied", code: "partial", undo });
    // WebKit's own "Error: " in front is no part of the text.
    shell.fail("pc_trash", "Error: " + packed);
    await expect(NativeApi.pcTrash(["/h/c"])).rejects.toMatchObject({ message: "/h/c: Permission denied", undo });
    shell.fail("pc_rename", "\u001etovel-error:{not json");
    await expect(NativeApi.pcRename("/h/a", "b", false)).rejects.toThrow(/^\u001etovel-error:\{not json$/);
    expect(errorText(new Error("Error: " + packed))).toBe("/h/c: Permission denied");
  });

  test("a command the native table does not hold: soft gives null, strict rejects with the shell's text", async () => {
    await expect(NativeApi.boot()).resolves.toBeNull();
    await expect(NativeApi.updateCheck()).rejects.toThrow(notFound("update_check"));
  });

  test("boot answers the shell's reply as it is", async () => {
    const reply = { settings: { theme: "dark" }, screen: { x: 0, y: 0, width: 1920, height: 1080, scale: 1 }, version: "1.0.33", hookPath: "/h", cursorPoll: true };
    shell.answer("boot", reply);
    const got = await NativeApi.boot();
    expect(Object.keys(got)).toEqual(["settings", "screen", "version", "hookPath", "cursorPoll"]);
    expect(got).toEqual(reply);
  });
});

describe("saving the settings", () => {
  // A fresh module: the stored record it follows starts unknown.
  const fresh = async () => {
    vi.resetModules();
    return (await import("./native")).NativeApi;
  };

  test("names the keys changed since the stored record was heard, from boot, events and its own saves", async () => {
    const api = await fresh();
    shell.answer("boot", { settings: { theme: "claude", soundEnabled: true, soundVolume: 0.1, pomodoro: { work: 25 } } });
    await api.boot();
    const copy: Record<string, unknown> = { theme: "claude", soundEnabled: true, soundVolume: 0.1, pomodoro: { work: 25 } };
    shell.answer("save_settings", null);

    copy.soundVolume = 0.11;
    await expect(api.saveSettings(copy)).resolves.toBeNull();
    // Another window muted; before its event reaches this page, the page
    // saves again: the mute is not among the keys it names.
    copy.soundVolume = 0.115;
    (copy.pomodoro as { work: number }).work = 30;
    await api.saveSettings(copy);
    // The event comes, and the page folds it into its copy as pages do.
    const payload = { theme: "light", soundEnabled: false, soundVolume: 0.115, pomodoro: { work: 30 } };
    shell.emit("settings-changed", payload);
    Object.assign(copy, structuredClone(payload));
    copy.theme = "dark";
    await api.saveSettings(copy);
    expect(shell.calls.filter((c) => c.command === "save_settings").map((c) => c.args.changed)).toEqual([["soundVolume"], ["soundVolume", "pomodoro"], ["theme"]]);
    expect(shell.calls.at(-1)!.args.settings).toBe(copy);
  });

  test("sends the whole record alone while none was heard, and a failure gives its text", async () => {
    const api = await fresh();
    shell.fail("save_settings", "Operation not permitted");
    await expect(api.saveSettings({ theme: "dark" })).resolves.toBe("Operation not permitted");
    expect(shell.calls).toEqual([{ command: "save_settings", args: { settings: { theme: "dark" } } }]);
    expect(warn).toHaveBeenCalledWith("[tovel] save_settings failed", expect.objectContaining({ message: "Operation not permitted" }));
  });
});

describe("outside the shell", () => {
  beforeEach(() => uninstall());

  // What the soft wrappers that shape their answer make of the missing answer.
  const OUTSIDE: Record<string, unknown> = { chatCanSearch: false, lockStatus: false, pcUserInput: false, pcResolve: "a", pcIdleMs: Number.MAX_SAFE_INTEGER };

  test("every soft wrapper gives null and every strict one rejects, sending nothing", async () => {
    const values = ["a", "b", "c", "d", "e", "f", "g"];
    for (const row of PAGE_ROWS.filter((r) => r.kind !== "raw")) {
      const call = api[row.wrapper](...values);
      if (row.kind === "soft" || row.kind === "bytes") await expect(call).resolves.toEqual(row.wrapper in OUTSIDE ? OUTSIDE[row.wrapper] : null);
      else await expect(call).rejects.toThrow(NOT_IN_SHELL);
    }
    expect(shell.calls).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });

  test("the raw wrappers reject without sending", async () => {
    await expect(NativeApi.waSendBytes(new Uint8Array([1]), {})).rejects.toThrow(NOT_IN_SHELL);
    await expect(NativeApi.ingestBytes("a.txt", new Uint8Array([1]))).rejects.toThrow();
    expect(shell.calls).toEqual([]);
  });

  test("events are not heard and emitting does nothing", async () => {
    const unlisten = await listen("x", () => {});
    expect(typeof unlisten).toBe("function");
    await expect(emitTo("island", "x", 1)).resolves.toBeUndefined();
  });
});

describe("raw bodies and events", () => {
  test("ingestBytes sends the bytes with the URL-encoded file name", async () => {
    shell.answer("ingest_bytes", { path: "/inbox/x" });
    await expect(NativeApi.ingestBytes("relatório final.pdf", new Uint8Array([1, 2, 3]))).resolves.toEqual({ path: "/inbox/x" });
    expect(shell.calls[0]).toMatchObject({ command: "ingest_bytes", body: [1, 2, 3], headers: { name: "relat%C3%B3rio%20final.pdf" } });
  });

  test("waSendBytes sends the metadata as base64 of its UTF-8 JSON", async () => {
    shell.answer("wa_send_bytes", null);
    const meta = { chat: "Zoë", caption: "ação ✓" };
    await NativeApi.waSendBytes(new Uint8Array([9]), meta);
    const header = shell.calls[0].headers!["tovel-wa"];
    expect(JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(header), (c) => c.charCodeAt(0))))).toEqual(meta);
    expect(shell.calls[0].body).toEqual([9]);
  });

  test("liquidGrab sends its arguments as a JSON body and takes only bytes for an answer", async () => {
    const frame = new Uint8Array([2, 0, 0, 0, 1, 0, 0, 0, 0xfd, 0xff, 0xff, 0xff, 4, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9, 8, 8, 8, 8]).buffer;
    shell.answer("liquid_grab", frame);
    await expect(NativeApi.liquidGrab(-3, 4, 2, 1, true)).resolves.toBe(frame);
    expect(shell.calls[0]).toMatchObject({ command: "liquid_grab", args: { x: -3, y: 4, w: 2, h: 1, fresh: true }, headers: { "tovel-args": "json" } });
    shell.answer("liquid_grab", { bytes: [1] });
    await expect(NativeApi.liquidGrab(0, 0, 1, 1)).resolves.toBeNull();
    shell.fail("liquid_grab", "shell: no window labelled island");
    await expect(NativeApi.liquidGrab(0, 0, 1, 1)).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith("[tovel] liquid_grab failed", expect.anything());
  });

  test("a listener gets the event's payload until it unlistens", async () => {
    const got: unknown[] = [];
    const unlisten = await listen("settings-changed", (p) => got.push(p));
    shell.emit("settings-changed", { theme: "light" });
    unlisten();
    shell.emit("settings-changed", { theme: "dark" });
    expect(got).toEqual([{ theme: "light" }]);
  });

  test("a listener with a target hears emits to its label and to every window, not to other labels", async () => {
    const got: string[] = [];
    await listen("tovel-state", (p) => got.push(`settings: ${p}`), { target: "settings" });
    await listen("tovel-state", (p) => got.push(`any: ${p}`));
    shell.emit("tovel-state", "to island", "island");
    shell.emit("tovel-state", "to settings", "settings");
    shell.emit("tovel-state", "to all");
    expect(got).toEqual(["any: to island", "settings: to settings", "any: to settings", "settings: to all", "any: to all"]);
  });

  test("a failed emit is only logged", async () => {
    shell.fail("plugin:event|emit_to", "no such window");
    await expect(emitTo("tovel", "tovel-state", {})).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("[tovel] emit tovel-state failed", expect.objectContaining({ message: "no such window" }));
  });
});
