// The island page's boot and launch on the built index.html, with the shell
// double and a paused clock: the order of its calls and subscriptions, a failed
// boot, the page's own pointer, the greeting's timing, opening and collapsing,
// and events with bad payloads.
import { afterEach, describe, expect, it } from "vitest";
import LINES from "../../src/island/agent/fixtures/hook_lines.json";
import { emitToPage } from "../shell-double";
import { useBrowser } from "./harness";
import { bootReply, openIsland, SCREEN, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function island(options: Parameters<typeof openIsland>[1] = {}): Promise<IslandPage> {
  open = await openIsland(browser(), options);
  return open;
}

// Records the sounds the page plays, with the page clock's time.
async function recordSounds(p: IslandPage): Promise<void> {
  await p.c((c) => {
    c.played = [];
    const play = c.sounds.play.bind(c.sounds);
    c.sounds.play = (id: string, force?: boolean) => {
      c.played.push([id, Math.round(performance.now())]);
      play(id, force);
    };
  });
}

const state = (p: IslandPage) =>
  p.c((c) => ({ presence: c.fsm.state, mode: c.store.mode, view: c.store.view, w: c.geo.w.value, h: c.geo.h.value }));

const BOOT_COMMANDS = ["boot", "plan_usage", "media_now", "mail_inbox", "wa_state", "wa_emoji", "wa_chats", "set_collapsed", "suspend_tray"];

describe("boot", () => {
  it("calls and subscribes in order, then launches the greeting", async () => {
    const p = await island();
    const commands = p.shell.commands();
    // Asked before the island is built, so the answer travels while it is.
    expect(commands.indexOf("boot")).toBe(0);
    expect(commands.indexOf("hook_backlog")).toBeLessThan(commands.indexOf("fullscreen_now"));
    expect(commands.filter((c) => BOOT_COMMANDS.includes(c))).toEqual(BOOT_COMMANDS);
    expect(p.calls("mail_inbox")[0].args).toEqual({ refresh: false });
    expect(p.calls("set_collapsed")[0].args).toEqual({ collapsed: false });
    expect(p.calls("suspend_tray")[0].args).toEqual({ on: false });
    const subscribed: string[] = await p.page.evaluate(() => (window as any).__subscribed);
    const order = [
      "cursor",
      "shortcut",
      "shortcut-released",
      "tray",
      "screen-changed",
      "drag-move",
      "drag-end",
      "plan-usage",
      "media",
      "mail-inbox",
      "wa-state",
      "wa-preview",
      "wa-sound-test",
      "mail-folder",
      "notification",
      "message-counts",
      "service-connected",
      "click-outside",
      "settings-changed",
      "hook",
      "claude-message",
      "integration",
      "github-alerts",
    ];
    // The page's copy of the stored record follows "settings-changed" before boot runs; the order is boot's own.
    expect(subscribed.filter((e, i) => order.includes(e) && subscribed.lastIndexOf(e) === i)).toEqual(order);
    for (const e of ["settings-opened", "settings-closed", "session-locked", "fullscreen", "teach-test", "teach-redo", "notes-sync-now", "ai-status", "island-drag"])
      expect(subscribed).toContain(e);
    // The start-up state is asked for once the events that follow it are heard.
    expect(p.calls("plan_usage")).toHaveLength(1);
    expect(subscribed.indexOf("hook-ended")).toBeGreaterThan(-1);
    expect(await state(p)).toMatchObject({ presence: "tovel", mode: "expanded", view: "greeting" });
  });

  it("asks for the start-up state all at once and applies every answer before the launch", async () => {
    // plan_usage answers only once hook_backlog, the last one asked, has been asked
    // too (or after 3 s): a boot that waits for each answer in turn asks one at a time.
    const asked: string[] = [];
    let askedAll!: () => void;
    const all = new Promise<void>((r) => (askedAll = r));
    let askedWhileHeld: string[] = [];
    const noting = (command: string) => () => {
      asked.push(command);
      if (command === "hook_backlog") askedAll();
      return null;
    };
    const later = ["media_now", "mail_inbox", "wa_state", "wa_emoji", "wa_chats", "hook_backlog", "set_collapsed"];
    const p = await island({
      handlers: {
        ...Object.fromEntries(later.map((c) => [c, noting(c)])),
        plan_usage: async () => {
          await Promise.race([all, new Promise((r) => setTimeout(r, 3000))]);
          askedWhileHeld = [...asked];
          return { fiveHour: 42 };
        },
      },
    });
    expect(askedWhileHeld).toEqual(later.slice(0, -1));
    expect(asked).toContain("set_collapsed");
    expect(await p.c((c) => c.store.planUsage)).toEqual({ fiveHour: 42 });
    expect(await state(p)).toMatchObject({ presence: "tovel", view: "greeting" });
  });

  it("hands the events heard before the island listens to it after boot, in order among the start-up answers", async () => {
    // boot is held while events come; media_now answers after a "media" event,
    // plan_usage before a "plan-usage" event and the agent's backlog before a live "hook".
    let bootAsked!: () => void, mediaAsked!: () => void, answerBoot!: () => void, answerMedia!: () => void;
    const asked = [new Promise<void>((r) => (bootAsked = r)), new Promise<void>((r) => (mediaAsked = r))];
    const bootGate = new Promise<void>((r) => (answerBoot = r));
    const mediaGate = new Promise<void>((r) => (answerMedia = r));
    const hook = (id: string) => ({ ...structuredClone(LINES.permission), request_id: id });
    const opening = island({
      handlers: {
        boot: async () => {
          bootAsked();
          await bootGate;
          return bootReply({ language: "pt-BR" });
        },
        media_now: async () => {
          mediaAsked();
          await mediaGate;
          return { title: "answered", artist: "", status: "playing" };
        },
        plan_usage: () => ({ fiveHour: 1 }),
        hook_backlog: () => [{ event: "hook", payload: hook("held") }],
      },
    });
    await Promise.all(asked);
    const page = browser().browser.contexts().at(-1)!.pages()[0];
    await emitToPage(page, "media", { title: "heard", artist: "", status: "playing" });
    answerMedia();
    await page.waitForFunction(() => (window as any).__calls.filter((c: { command: string }) => c.command === "hook_backlog").length === 1);
    await emitToPage(page, "plan-usage", { fiveHour: 2 });
    await emitToPage(page, "settings-changed", { language: "en" });
    await emitToPage(page, "hook", hook("live"));
    answerBoot();
    const p = await opening;
    expect(await p.c((c) => [c.store.media?.title, c.store.planUsage, c.store.settings.language])).toEqual(["answered", { fiveHour: 2 }, "en"]);
    // The held request takes the card; the live one, come after it, finds it taken.
    expect(await p.c((c) => c.store.pendingApproval?.requestId)).toBe("held");
    expect([p.calls("approval_ack"), p.calls("approval_decline")].map((calls) => calls.map((c) => c.args.requestId))).toEqual([["held"], ["live"]]);
  });

  it("keeps the defaults and a 1920 × 1080 screen when boot fails inside the shell, until the size check repositions", async () => {
    const p = await island({ reply: null });
    expect(await p.c((c) => [c.store.screen, c.store.settings.dockEdge, c.store.settings.language])).toEqual([
      { width: 1920, height: 1080 },
      "top",
      "pt-BR",
    ]);
    expect(await state(p)).toMatchObject({ presence: "tovel" });
    expect(p.calls("reposition")).toHaveLength(0);
    await p.run(2100);
    expect(p.calls("reposition")).toHaveLength(1);
    expect(await p.c((c) => c.store.screen)).toEqual({ width: SCREEN.width, height: SCREEN.height });
    const logged = p.calls("log_line").map((c) => c.args.message);
    expect(logged).toContain("screen out of step (page 1920x1080, window 1280x720) — repositioning");
    await p.run(4000);
    expect(p.calls("reposition")).toHaveLength(1);
  });

  it("stops the size check once the window follows the island", async () => {
    const p = await island({ fitWindow: true });
    await p.run(6000);
    await p.c((c) => {
      c.sizeChecks = 0;
      const check = c.geo.sizeCheck.bind(c.geo);
      c.geo.sizeCheck = (win: Window) => {
        c.sizeChecks++;
        check(win);
      };
    });
    await p.run(10_000);
    expect(await p.c((c) => c.sizeChecks)).toBeLessThanOrEqual(1);
  });

  it("follows the page's own pointer when the native side does not report the cursor", async () => {
    const p = await island({ reply: { ...bootReply(), cursorPoll: false } });
    await p.run(6000);
    expect(await state(p)).toMatchObject({ presence: "petit" });
    const rect = await p.c((c) => c.geo.islandRect());
    await p.page.mouse.move(rect.x + rect.w / 2, rect.y + rect.h / 2);
    expect(await p.c((c) => c.wasInIsland)).toBe(true);
    await p.page.mouse.move(rect.x + rect.w / 2, 400);
    expect(await p.c((c) => c.wasInIsland)).toBe(false);
    // With the native cursor watch, page moves are not taken.
    const q = await openIsland(browser());
    try {
      await q.run(6000);
      const r = await q.c((c) => c.geo.islandRect());
      await q.page.mouse.move(r.x + r.w / 2, r.y + r.h / 2);
      expect(await q.c((c) => c.wasInIsland)).toBe(false);
      await q.emit("cursor", { x: r.x + r.w / 2, y: r.y + r.h / 2 });
      expect(await q.c((c) => c.wasInIsland)).toBe(true);
    } finally {
      await q.close();
    }
  });
});

describe("greeting", () => {
  it("plays its sounds, completes at 5.3 s and folds 0.3 s later", async () => {
    const p = await island();
    await recordSounds(p);
    // The timeline's start on the page clock: it runs with the frames from the first one painted.
    const start = await p.c((c) => performance.now() - c.greeting.elapsed * 1000);
    // The card's drawing reports completion once the end (5.25 s) has passed, the timer at 5.3 s.
    await p.run(5200);
    expect(await p.c((c) => c.greeting.fired)).toBe(false);
    await p.run(150);
    expect(await p.c((c) => c.greeting.fired)).toBe(true);
    expect(await state(p)).toMatchObject({ presence: "tovel", w: 640, h: 150 });
    await p.run(300);
    expect(await state(p)).toMatchObject({ presence: "petit", mode: "compact", view: "overview" });
    const played: [string, number][] = await p.c((c) => c.played);
    const at = (id: string) => played.find(([s]) => s === id)?.[1];
    // On the frame that reaches the cue's time.
    for (const [id, ms] of [["peek", 650], ["greet", 1800]] as const) {
      expect(at(id)! - start).toBeGreaterThanOrEqual(ms - 1);
      expect(at(id)! - start).toBeLessThan(ms + 34);
    }
    expect(at("close")! - start).toBeGreaterThanOrEqual(5550);
    await p.run(800);
    expect(await state(p)).toMatchObject({ w: 64, h: 52 });
  });

  it("is given at the launch a window that holds the mascot where the card draws it, which does not shrink under the card", async () => {
    // Measured before the mascot's first placement, its canvas sat at the page's corner
    // at its starting size: the window asked for was far taller and shrank under the card.
    const p = await island({ fitWindow: true });
    await p.run(4000);
    const heights = p.calls("set_island_window").map((c) => Number(c.args.height));
    expect(heights.length).toBeGreaterThan(0);
    expect(Math.max(...heights) - Math.min(...heights)).toBeLessThan(56);
  });

  it("stays 10 s under the cursor and folds at once when it leaves", async () => {
    const p = await island();
    await p.run(2000);
    const rect = await p.c((c) => c.geo.islandRect());
    await p.emit("cursor", { x: rect.x + 100, y: rect.y + 50 });
    await p.run(9900);
    expect(await state(p)).toMatchObject({ presence: "tovel" });
    await p.run(200);
    expect(await state(p)).toMatchObject({ presence: "petit" });

    const q = await openIsland(browser());
    try {
      await q.run(1000);
      const r = await q.c((c) => c.geo.islandRect());
      await q.emit("cursor", { x: r.x + 100, y: r.y + 50 });
      await q.run(3000);
      await q.emit("cursor", { x: r.x + 100, y: 600 });
      expect(await q.c((c) => c.fsm.state)).toBe("petit");
      expect(await q.c((c) => c.greeting.tc)).toBeCloseTo(4, 0);
    } finally {
      await q.close();
    }
  });

  it("folds at once when a test build's boot reply skips it", async () => {
    const p = await island({ reply: { ...bootReply(), skipGreeting: true } });
    await recordSounds(p);
    expect(await p.c((c) => c.fsm.state)).toBe("petit");
    // The card's fold, and no more.
    await p.run(800);
    expect(await state(p)).toMatchObject({ presence: "petit", mode: "compact", w: 64, h: 52 });
    expect(await p.c((c) => c.greeting.shown)).toBe(false);
    await p.run(6000);
    expect(await p.c((c) => c.played.map(([id]: [string, number]) => id))).not.toContain("greet");
  });
});

describe("opening", () => {
  it("opens to 932 × 400 on a click and collapses on Escape", async () => {
    const p = await island();
    await p.run(7000);
    const rect = await p.c((c) => c.geo.islandRect());
    expect(rect).toMatchObject({ w: 64, h: 52, y: 0 });
    await p.page.mouse.click(rect.x + 32, rect.y + 26);
    await p.run(1500);
    expect(await state(p)).toMatchObject({ presence: "home", mode: "expanded", view: "overview", w: 932, h: 400 });
    expect(await p.page.evaluate(() => document.getElementById("content")!.classList.contains("shown"))).toBe(true);
    await p.page.keyboard.press("Escape");
    await p.run(800);
    expect(await state(p)).toMatchObject({ presence: "petit", mode: "compact", w: 64, h: 52 });
    // The collapse button does the same.
    await p.page.mouse.click(rect.x + 32, rect.y + 26);
    await p.run(1500);
    await p.page.click("#collapse-btn");
    await p.run(800);
    expect(await state(p)).toMatchObject({ presence: "petit" });
  });
});

describe("event handlers", () => {
  const record = (p: IslandPage) =>
    p.c((c) => {
      c.seen = [];
      for (const [target, name] of [
        [c.isles, "notice"],
        [c.isles, "notification"],
        [c.chat, "resync"],
        [c.pomodoro, "hold"],
        [c.sounds, "chime"],
        [c.sounds, "play"],
      ] as const) {
        const real = (target as any)[name].bind(target);
        (target as any)[name] = (...args: unknown[]) => {
          c.seen.push([name, ...args]);
          return real(...args);
        };
      }
    });
  const seen = (p: IslandPage): Promise<unknown[][]> => p.c((c) => c.seen);
  const note = { id: 1, app: "Slack", appId: "com.slack", sender: "Ana", text: "<b>hi</b>", icon: null };

  it("a notification goes to the notification isle with a chime, counts while paused, and waits during a focus", async () => {
    const p = await island();
    await p.run(6000);
    await record(p);
    await p.emit("notification", note);
    expect(await seen(p)).toEqual([["notification", { ...note }], ["chime"]]);
    await p.c((c) => {
      c.seen.length = 0;
      c.store.pomodoro = { phase: "focus", status: "running" };
    });
    await p.emit("notification", note);
    expect(await seen(p)).toEqual([["hold", "Slack"]]);
    await p.c((c) => {
      c.seen.length = 0;
      c.store.pomodoro = null;
    });
    await p.emit("tray", "pause");
    await p.emit("notification", note);
    await p.emit("notification", note);
    expect(await p.c((c) => c.awayNotices)).toBe(2);
    expect((await seen(p)).filter((e) => e[0] !== "play")).toEqual([]);
    await p.emit("settings-changed", { notifications: false });
    await p.emit("tray", "pause");
    await p.c((c) => (c.seen.length = 0));
    await p.emit("notification", note);
    expect(await seen(p)).toEqual([]);
  });

  it.each([
    ["pt-BR", { service: "Gmail", who: "ana@example.com" }, "Gmail conectado", "Pronto! Conectado como ana@example.com."],
    ["pt-BR", { service: "Notion" }, "Notion conectado", "Pronto! Está conectado."],
    ["en", { service: "Gmail", who: "ana@example.com" }, "Gmail connected", "Done! Connected as ana@example.com."],
  ])("a connected service in %s shows a 5 s notice", async (language, payload, title, text) => {
    const p = await island({ settings: { language } });
    await p.run(6000);
    await record(p);
    await p.emit("service-connected", payload);
    expect(await seen(p)).toEqual([
      ["notice", { app: payload.service, title, text, seconds: 5 }],
      ["play", "finish"],
    ]);
  });

  it("a settings change of only the chat provider resynchronises the chat and nothing else", async () => {
    const p = await island();
    await p.run(6000);
    await record(p);
    const before = await p.c((c) => [c.store.settings.theme, c.store.view, c.fsm.state, document.documentElement.dataset.theme]);
    await p.emit("settings-changed", { chatProvider: "gemini" });
    await p.emit("settings-changed", { chatProvider: "gemini", theme: "claude" });
    expect(await seen(p)).toEqual([["resync"]]);
    expect(await p.c((c) => [c.store.settings.theme, c.store.view, c.fsm.state, document.documentElement.dataset.theme])).toEqual(before);
  });

  it("labels in the settings' language, and again when it changes", async () => {
    const p = await island();
    const title = () => p.page.getAttribute("#collapse-btn", "title");
    expect(await title()).toBe("Recolher (Esc)");
    await p.emit("settings-changed", { language: "en" });
    expect(await title()).toBe("Collapse (Esc)");
    expect(await p.page.evaluate(() => document.documentElement.lang)).toBe("en");
  });
});

describe("bad input", () => {
  const events = [
    "cursor",
    "drag-move",
    "drag-end",
    "shortcut",
    "shortcut-released",
    "tray",
    "plan-usage",
    "media",
    "mail-inbox",
    "mail-folder",
    "wa-state",
    "wa-chats",
    "wa-sound-test",
    "notification",
    "message-counts",
    "service-connected",
    "settings-changed",
    "fullscreen",
    "session-locked",
    "settings-closed",
    "teach-test",
    "ai-status",
    "screen-changed",
    "click-outside",
  ];
  const payloads: unknown[] = [null, "text", 42, [], { x: "1" }, { state: 3, settings: null, app: 5 }];

  it("events with null, text or partial payloads leave the page running with nothing forwarded", async () => {
    const p = await island();
    await p.run(6000);
    for (const event of events) for (const payload of payloads) await p.emit(event, payload);
    await p.run(3000);
    expect(p.errors).toEqual([]);
    expect(p.calls("log_line").map((c) => c.args.message)).toEqual([]);
    expect(await p.c((c) => [c.store.settings.dockEdge, c.store.screen.width, c.fsm.state])).toEqual(["top", SCREEN.width, "petit"]);
    // Still answering: a click opens it.
    const rect = await p.c((c) => c.geo.islandRect());
    await p.page.mouse.click(rect.x + 32, rect.y + 26);
    await p.run(1500);
    expect(await state(p)).toMatchObject({ presence: "home", w: 932 });
  });

  it.each([["{"], ["42"], ["[]"], ["null"], ['"paused"']])("launches normally with a damaged pause record %s", async (value) => {
    const p = await island({ session: { "tovel-suspended": value } });
    expect(await p.c((c) => [c.store.suspended, c.fsm.state])).toEqual([false, "tovel"]);
    expect(p.calls("suspend_tray").map((c) => c.args.on)).toEqual([false]);
    expect(p.errors).toEqual([]);
  });
});
