// What the island page does for each global shortcut, tray item and in-island
// key, on the built page with the shell double.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandOptions, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const ONE_TASK = { activeIntegrations: [] };

// The page resting compact, with its sounds, emotes and the features' hooks recorded.
async function resting(options: IslandOptions = {}): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), options));
  await p.run(7000);
  await p.c((c) => {
    c.log = [];
    const spy = (target: any, name: string, label: string) => {
      const real = target[name].bind(target);
      target[name] = (...args: unknown[]) => {
        c.log.push([label, ...args]);
        return real(...args);
      };
    };
    spy(c.sounds, "play", "sound");
    spy(c, "emote", "emote");
    spy(c.voice, "press", "voice.press");
    spy(c.voice, "release", "voice.release");
    spy(c.pc, "open", "pc.open");
    spy(c.pomodoro, "run", "pomodoro");
    spy(c.agent, "recapOpen", "recap");
  });
  return p;
}

const log = (p: IslandPage): Promise<unknown[][]> => p.c((c) => c.log);
const sounds = async (p: IslandPage) => (await log(p)).filter((e) => e[0] === "sound").map((e) => e[1]);
const look = (p: IslandPage) =>
  p.c((c) => ({ presence: c.fsm.state, view: c.store.view, focus: c.store.focusTask?.id ?? null, pinned: c.store.isPinned, alertOpened: c.alertOpened }));
const openIt = async (p: IslandPage) => {
  await p.c((c) => c.fsm.click());
  await p.run(800);
};
const withPin = { answers: { lock_status: true }, session: { "tovel-started": "1" } };
const locked = async (p: IslandPage) => {
  await p.emit("tray", "pause");
  await p.run(1100);
  await p.c((c) => (c.log.length = 0));
};

interface Case {
  name: string;
  options?: IslandOptions;
  run(p: IslandPage): Promise<void>;
}

const shortcuts: Case[] = [
  {
    name: "toggleIsland opens on the default view and takes the keyboard, then collapses",
    async run(p) {
      await p.emit("shortcut", "toggleIsland");
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "home", view: "overview", alertOpened: false });
      expect(p.calls("focus_window").at(-1)!.args).toEqual({ focused: true });
      await p.emit("shortcut", "toggleIsland");
      expect(await look(p)).toMatchObject({ presence: "petit" });
    },
  },
  {
    name: "toggleIsland opens on a waiting approval",
    async run(p) {
      await p.c((c) => (c.store.pendingApproval = { requestId: "a" }));
      await p.emit("shortcut", "toggleIsland");
      expect(await look(p)).toMatchObject({ presence: "home", view: "approval" });
    },
  },
  {
    name: "openChat opens the chat without marking it as an alert, and the chat takes the keyboard",
    async run(p) {
      const before = p.calls("focus_window").length;
      const focus = () => p.calls("focus_window").slice(before).map((c) => c.args.focused);
      await p.emit("shortcut", "openChat");
      expect(await look(p)).toMatchObject({ presence: "home", view: "prompt", alertOpened: false });
      await p.run(100);
      expect(focus()).toEqual([true]);
      await p.c((c) => c.actions.setView("overview"));
      await p.run(100);
      expect(focus()).toEqual([true, false]);
    },
  },
  {
    name: "goToAlert with nothing waiting changes no view and plays the error sound",
    async run(p) {
      await p.emit("shortcut", "goToAlert");
      expect(await look(p)).toMatchObject({ presence: "petit" });
      expect(await log(p)).toEqual([
        ["emote", "annoyed"],
        ["sound", "error"],
      ]);
    },
  },
  {
    name: "goToAlert opens a waiting question and takes the keyboard",
    async run(p) {
      await p.c((c) => (c.store.pendingQuestion = { requestId: "q" }));
      await p.emit("shortcut", "goToAlert");
      expect(await look(p)).toMatchObject({ presence: "home", view: "ask" });
      expect(p.calls("focus_window").at(-1)!.args).toEqual({ focused: true });
    },
  },
  {
    name: "jumpToTerminal opens the focused task's folder and collapses the open island",
    async run(p) {
      await openIt(p);
      await p.c((c) => (c.store.focusTask.sessionCwd = "/home/ana/project"));
      await p.emit("shortcut", "jumpToTerminal");
      expect(p.calls("open_in_vscode").map((c) => c.args)).toEqual([{ path: "/home/ana/project" }]);
      expect(await look(p)).toMatchObject({ presence: "petit" });
    },
  },
  {
    name: "nextPill with one task keeps the focus on it and opens the overview",
    options: { settings: ONE_TASK },
    async run(p) {
      await p.emit("shortcut", "nextPill");
      expect(await look(p)).toMatchObject({ presence: "home", view: "overview", focus: "integration_claude" });
      expect(await sounds(p)).toContain("blip");
    },
  },
  {
    name: "prevPill goes round from the first task to the last",
    async run(p) {
      await p.emit("shortcut", "prevPill");
      expect(await look(p)).toMatchObject({ view: "overview", focus: "integration_github" });
    },
  },
  {
    name: "muteToggle turns the sound off and saves, then on with a tick",
    async run(p) {
      await p.emit("shortcut", "muteToggle");
      expect(p.calls("save_settings").at(-1)!.args.settings).toMatchObject({ soundEnabled: false });
      await p.emit("shortcut", "muteToggle");
      expect(p.calls("save_settings").at(-1)!.args.settings).toMatchObject({ soundEnabled: true });
      expect(await log(p)).toEqual([
        ["emote", "annoyed"],
        ["sound", "tick"],
        ["emote", "happy"],
      ]);
    },
  },
  {
    name: "the voice keys start and end voice input, dictation and the PC task",
    async run(p) {
      for (const id of ["voiceCommand", "dictate", "pcTask"]) await p.emit("shortcut", id);
      for (const id of ["voiceCommand", "dictate", "pcTask"]) await p.emit("shortcut-released", id);
      // the listens' own sounds aside
      expect((await log(p)).filter((e) => e[0] !== "sound")).toEqual([
        ["voice.press", "command"],
        ["voice.press", "dictate"],
        ["pc.open"],
        ["voice.release", "command"],
        ["voice.release", "dictate"],
      ]);
    },
  },
  {
    name: "voice keys do nothing while locked",
    options: withPin,
    async run(p) {
      await locked(p);
      await p.emit("shortcut", "voiceCommand");
      await p.emit("shortcut", "dictate");
      expect(await log(p)).toEqual([]);
    },
  },
  {
    name: "attachFrontWindow, desktopToggle and unknown ids do nothing",
    async run(p) {
      for (const id of ["attachFrontWindow", "desktopToggle", "somethingElse"]) await p.emit("shortcut", id);
      expect(await log(p)).toEqual([]);
      expect(await look(p)).toMatchObject({ presence: "petit" });
    },
  },
];

const tray: Case[] = [
  {
    name: "tray settings while paused ends the pause without the summary and opens the settings window",
    async run(p) {
      await p.emit("tray", "pause");
      await p.run(1100);
      await p.c((c) => (c.awayNotices = 3));
      await p.emit("tray", "settings");
      await p.run(1000);
      expect(await p.c((c) => [c.store.suspended, c.store.awaySummary, c.store.view])).toEqual([false, null, "overview"]);
      const opened = p.calls("open_settings_window");
      expect(opened).toHaveLength(1);
      // The box is the island at the settings size, where its growth ends.
      const box = opened[0].args.from as { w: number; h: number };
      expect(box).toMatchObject({ glass: null, clear: false, w: 920, h: 660 });
    },
  },
  {
    name: "tray pause after news while away resumes with the summary",
    async run(p) {
      await p.emit("tray", "pause");
      await p.run(1100);
      await p.c((c) => (c.awayNotices = 2));
      await p.emit("tray", "pause");
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "home", view: "back", alertOpened: true });
      expect(await p.c((c) => c.store.awaySummary)).toEqual({ mail: 0, whatsapp: 0, reminders: 0, notices: 2, claude: 0 });
    },
  },
  {
    name: "tray open, daily, pomodoro:open and recap",
    async run(p) {
      await p.emit("tray", "open");
      expect(await look(p)).toMatchObject({ presence: "home", view: "overview" });
      await p.emit("tray", "daily");
      expect(await look(p)).toMatchObject({ view: "daily" });
      await p.emit("tray", "pomodoro:open");
      expect(await look(p)).toMatchObject({ view: "pomodoro" });
      await p.emit("tray", "recap");
      expect((await log(p)).filter((e) => e[0] === "recap")).toHaveLength(1);
    },
  },
  {
    name: "tray Pomodoro items run their operation",
    async run(p) {
      for (const op of ["start", "pause", "resume", "stop"]) await p.emit("tray", `pomodoro:${op}`);
      expect((await log(p)).filter((e) => e[0] === "pomodoro").map((e) => e[1])).toEqual(["start", "pause", "resume", "stop"]);
    },
  },
  {
    name: "tray pomodoro:start while locked does nothing",
    options: withPin,
    async run(p) {
      await locked(p);
      await p.emit("tray", "pomodoro:start");
      await p.emit("tray", "settings");
      await p.emit("tray", "daily");
      expect(await log(p)).toEqual([]);
      expect(await look(p)).toMatchObject({ presence: "hidden" });
      expect(p.calls("open_settings_window")).toHaveLength(0);
    },
  },
];

// A key as a layout gives it: `key` is what it types, `code` the physical key.
const press = (p: IslandPage, key: string, code: string, mods: { ctrl?: boolean; shift?: boolean } = { ctrl: true }, inField = false) =>
  p.page.evaluate(
    ([key, code, mods, inField]) => {
      const target = inField ? document.getElementById("field")! : document.body;
      if (inField) (target as HTMLInputElement).focus();
      const e = new KeyboardEvent("keydown", { key, code, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, bubbles: true, cancelable: true });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    },
    [key, code, mods, inField] as const,
  );

const keys: Case[] = [
  {
    name: "Ctrl+→ and Ctrl+← move the focus cyclically with a blip and show the overview",
    async run(p) {
      await openIt(p);
      await p.c((c) => c.actions.setView("notes"));
      expect(await press(p, "ArrowRight", "ArrowRight")).toBe(true);
      expect(await look(p)).toMatchObject({ view: "overview", focus: "integration_resend" });
      expect(await press(p, "ArrowLeft", "ArrowLeft")).toBe(true);
      expect(await press(p, "ArrowLeft", "ArrowLeft")).toBe(true);
      expect(await look(p)).toMatchObject({ focus: "integration_github" });
      expect((await sounds(p)).filter((s) => s === "blip")).toHaveLength(3);
    },
  },
  {
    name: "Ctrl+→ typed in a text field goes to the field",
    async run(p) {
      await openIt(p);
      await p.c((c) => {
        const input = document.createElement("input");
        input.id = "field";
        c.view("overview").el.append(input);
      });
      expect(await press(p, "ArrowRight", "ArrowRight", { ctrl: true }, true)).toBe(false);
      expect(await look(p)).toMatchObject({ focus: "integration_claude" });
    },
  },
  {
    name: "Ctrl+1…9 go by the physical digit key",
    async run(p) {
      await openIt(p);
      // A layout whose digit row types other characters.
      expect(await press(p, "é", "Digit2")).toBe(true);
      expect(await look(p)).toMatchObject({ view: "overview", focus: "integration_resend" });
      expect(await press(p, "(", "Digit5")).toBe(true);
      expect(await look(p)).toMatchObject({ focus: "integration_github" });
      expect(await press(p, "_", "Digit8")).toBe(true);
      expect(await look(p)).toMatchObject({ focus: "integration_github" });
    },
  },
  {
    name: "Ctrl+K in the chat clears the dropped file and the context and stays",
    async run(p) {
      await p.emit("shortcut", "openChat");
      await p.c((c) => {
        c.store.droppedFile = { name: "a.txt", path: "/tmp/a.txt", size: 1 };
        c.store.promptContext = { kind: "file" };
      });
      expect(await press(p, "k", "KeyK")).toBe(true);
      expect(await p.c((c) => [c.store.droppedFile, c.store.promptContext, c.store.view])).toEqual([null, null, "prompt"]);
      expect(await sounds(p)).toContain("blip");
    },
  },
  {
    name: "Ctrl+P pins and unpins, but not while an approval waits",
    async run(p) {
      await openIt(p);
      await press(p, "p", "KeyP");
      expect(await look(p)).toMatchObject({ pinned: true });
      await press(p, "p", "KeyP");
      expect(await look(p)).toMatchObject({ pinned: false });
      await p.c((c) => (c.store.pendingApproval = { requestId: "a" }));
      await press(p, "p", "KeyP");
      expect(await look(p)).toMatchObject({ pinned: false });
    },
  },
  {
    name: "Ctrl+, opens the settings window without a box, by key or by physical key",
    async run(p) {
      await openIt(p);
      expect(await press(p, ",", "Comma")).toBe(true);
      expect(await press(p, ";", "Comma")).toBe(true);
      expect(p.calls("open_settings_window").map((c) => c.args)).toEqual([{ from: null }, { from: null }]);
    },
  },
  {
    name: "keys are the open island's only, and only with Ctrl alone",
    async run(p) {
      expect(await press(p, "ArrowRight", "ArrowRight")).toBe(false);
      await openIt(p);
      expect(await press(p, "ArrowRight", "ArrowRight", { ctrl: true, shift: true })).toBe(false);
      expect(await press(p, "ArrowRight", "ArrowRight", {})).toBe(false);
      expect(await look(p)).toMatchObject({ focus: "integration_claude" });
    },
  },
];

describe.each([
  ["shortcut", shortcuts],
  ["tray", tray],
  ["key", keys],
])("%s actions", (_kind, table) => {
  it.each(table)("$name", async ({ options, run }) => {
    const p = await resting(options);
    await run(p);
    expect(p.errors).toEqual([]);
  });
});
