// The island's voice keys on the built page: a held key opens the voice view,
// its reply shows as text, and a dictation is edited and sent from its view.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function openOn(reply: unknown, answers: Record<string, unknown> = {}): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), { settings: { language: "en" }, answers }));
  p.shell.on("voice_listen", () => reply);
  p.shell.answer("voice_stop", null);
  p.shell.answer("send_to_claude", null);
  await p.run(7000);
  await p.c((c) => c.fsm.click());
  await p.run(800);
  return p;
}

// Holds a voice key for 600 ms.
async function hold(p: IslandPage, action: string): Promise<void> {
  await p.emit("shortcut", action);
  await p.run(600);
  await p.emit("shortcut-released", action);
  await p.run(50);
}

const text = (p: IslandPage, selector: string) => p.page.$eval(selector, (e) => e.textContent);

describe("voice on the island", () => {
  it("a command's outcome shows in the voice view, the heard words as text", async () => {
    const p = await openOn({ text: "<b>tema</b> escuro", offline: false, understood: { texto: "<b>tema</b> escuro", comando: "tovel.theme", slots: { tema: "escuro" } } });
    await hold(p, "voiceCommand");
    await p.page.waitForSelector('.view[data-view="voice"] .voice-message');
    expect(await text(p, ".voice-message")).toBe("Dark theme.");
    expect(await text(p, ".voice-heard")).toBe("“<b>tema</b> escuro”");
    expect(await p.page.$$('.view[data-view="voice"] b')).toHaveLength(0);
    expect(p.calls("save_settings").at(-1)?.args.settings).toMatchObject({ theme: "dark" });
  });

  it("a dictation opens its view and Ctrl+Enter sends the edited prompt to Claude", async () => {
    const p = await openOn({ text: "refatora o parser", offline: false, understood: null });
    await hold(p, "dictate");
    expect(p.calls("voice_listen")[0].args).toMatchObject({ dictation: true, understand: null, commands: [] });
    await p.page.waitForFunction(() => (document.querySelector(".dictation-text") as HTMLTextAreaElement | null)?.value === "refatora o parser");
    expect(await text(p, ".dictation-title")).toBe("Your prompt");
    await p.page.fill(".dictation-text", "refatora o parser de datas");
    await p.page.press(".dictation-text", "Control+Enter");
    await p.page.waitForFunction(() => (window as any).tovelIsland.store.mode === "compact");
    expect(p.calls("send_to_claude").map((c) => c.args)).toEqual([{ text: "refatora o parser de datas" }]);
  });

  it("a command typed in the chat is run by the voice controller and answered in the chat", async () => {
    const p = await openOn(null);
    await p.c((c) => c.setView("prompt"));
    await p.run(400);
    await p.page.fill(".chat-field", "Tovel, tema escuro");
    await p.page.press(".chat-field", "Enter");
    await p.run(1000);
    expect(await p.page.$$eval(".chat-msg", (els) => els.map((e) => [e.className, e.querySelector(".chat-bubble, .chat-md")?.textContent]))).toEqual([
      ["chat-msg user", "Tovel, tema escuro"],
      ["chat-msg assistant", "Dark theme."],
    ]);
    expect(p.calls("chat_send")).toEqual([]);
    expect(p.calls("save_settings").at(-1)?.args.settings).toMatchObject({ theme: "dark" });
  });

  it("the Pomodoro, a reminder and the message counts answer from the island's own features", async () => {
    const p = await openOn(null, { pomodoro_tray: null, pomodoro_history_load: [], pomodoro_history_save: null });
    // One spoken command; its outcome, then the voice view's closing.
    const say = async (heard: string, comando: string, slots: Record<string, string> = {}, then?: () => Promise<void>) => {
      p.shell.on("voice_listen", () => ({ text: heard, offline: false, understood: { texto: heard, comando, slots } }));
      await hold(p, "voiceCommand");
      await p.page.waitForSelector('.view[data-view="voice"] .voice-message');
      const message = await text(p, ".voice-message");
      await then?.();
      await p.run(6000);
      return message;
    };

    expect(await say("começa um pomodoro", "pomodoro.start")).toBe("Pomodoro started: 25 min of focus.");
    expect(await p.c((c) => c.pomodoro.timer.run?.status)).toBe("running");

    const titles = () => p.c((c) => c.store.reminders.map((r: { title: string }) => r.title));
    const added = await say("me lembra de ligar pro João daqui a 20 minutos", "reminder.add", { titulo: "Ligar pro João", minutos: "20" }, async () => {
      expect(await titles()).toHaveLength(1);
      await p.page.click('.view[data-view="voice"] .voice-btn');
    });
    expect(added).toMatch(/^Anotado: \d\d:\d\d — .*João\.$/);
    expect(await titles()).toEqual([]);

    await p.emit("message-counts", [{ app: "Telegram", appId: "tg", icon: null, count: 2, senders: ["Bia"] }]);
    expect(await say("quantas mensagens eu tenho", "messages.count")).toBe("Telegram: 2 unread messages.");
    expect(p.errors).toEqual([]);
  });
});
