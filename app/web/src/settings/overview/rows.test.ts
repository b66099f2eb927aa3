import { afterEach, describe, expect, test } from "vitest";
import { setAppLanguage } from "../../engine/i18n";
import { pageSettingsDefaults } from "../../engine/store";
import { mailAccountCount, OVERVIEW_GROUPS, rowState, waterInterval, type Statuses } from "./rows";

const none: Statuses = { hooks: null, ai: null, wa: null };
const state = (page: string, change: Record<string, unknown> = {}, st: Statuses = none) => rowState(page, { ...pageSettingsDefaults(), ...change }, st);

afterEach(() => {
  setAppLanguage("en");
});

describe("overview of the default record", () => {
  test("every row as the defaults give it", () => {
    setAppLanguage("en");
    const rows = Object.fromEntries(OVERVIEW_GROUPS.flatMap((g) => g.pages).map((p) => [p, state(p)]));
    expect(rows).toEqual({
      general: { on: false, text: "Doesn't start when you log in" },
      look: { on: null, text: "Neumorphism · Custom" },
      sound: { on: true, text: "Sound and notices on" },
      mail: { on: false, text: "Not connected" },
      calendar: { on: false, text: "Not connected" },
      finance: { on: false, text: "Not connected" },
      notes: { on: false, text: "On this PC only" },
      news: { on: true, text: "On" },
      reminders: { on: false, text: "Water nudge off" },
      pomodoro: { on: null, text: "25 min focus · 5 min break" },
      ai: { on: false, text: "" },
      claude: { on: false, text: "Not connected" },
      chat: { on: null, text: "Answered by Tovel (on your PC)" },
      pc: { on: false, text: "Off" },
      whatsapp: { on: false, text: "Off" },
      priority: { on: false, text: "0 people" },
      integrations: { on: true, text: "4 on" },
      spotify: { on: false, text: "Not connected" },
      shortcuts: { on: null, text: "0 shortcuts" },
      voice: { on: null, text: "Says the answers out loud" },
      teach: null,
    });
  });

  test("in Portuguese", () => {
    setAppLanguage("pt-BR");
    expect(state("general")?.text).toBe("Não abre quando você entra na sessão");
    expect(state("look")?.text).toBe("Neumorfismo · Personalizado");
    expect(state("priority")?.text).toBe("0 pessoas");
    expect(state("integrations")?.text).toBe("4 ligadas");
    expect(state("reminders", { waterOn: true, waterEvery: 90 })?.text).toBe("Beber água · a cada 1 h 30");
  });
});

describe("rows by their settings and statuses", () => {
  test.each<[string, Record<string, unknown>, Partial<Statuses>, boolean | null, string]>([
    ["general", { autostart: true }, {}, true, "Starts when you log in"],
    ["look", { uiStyle: "liquid", theme: "claude", customTheme: { name: " Ocean ", base: "#000", ink: "#fff" } }, {}, null, "Liquid Glass · Ocean"],
    ["look", { uiStyle: "", theme: "dark" }, {}, null, "Neumorphism · Dark"],
    ["sound", { soundEnabled: false, notifications: true }, {}, true, "Silent, notices on"],
    ["sound", { soundEnabled: true, notifications: false }, {}, true, "Sound on, notices off"],
    ["sound", { soundEnabled: false, notifications: false }, {}, false, "Silent, no notices"],
    ["mail", { mailAccounts: { gmail: "a@g", outlook: "", extra: [] } }, {}, true, "1 account"],
    ["calendar", { calendarAccount: "me@g" }, {}, true, "Connected as me@g"],
    ["finance", { financeBanks: "   ", calendarAccount: "" }, {}, false, "Not connected"],
    ["finance", { financeBanks: "x", calendarAccount: "" }, {}, true, "Banks through Pluggy"],
    ["finance", { financeBanks: "", calendarAccount: "me" }, {}, true, "The Google sheet"],
    ["finance", { financeBanks: "x", calendarAccount: "me" }, {}, true, "Banks through Pluggy and the Google sheet"],
    ["notes", { notesSync: true, calendarAccount: "" }, {}, false, "On this PC only"],
    ["notes", { notesSync: true, calendarAccount: "me" }, {}, true, "In step with Google Docs"],
    ["news", { newsOn: undefined, newsMorning: true }, {}, true, "On · morning headlines"],
    ["news", { newsOn: false }, {}, false, "Off"],
    ["reminders", { waterOn: true, waterEvery: undefined }, {}, true, "Drink water · every 30 min"],
    ["reminders", { waterOn: true, waterEvery: 90 }, {}, true, "Drink water · every 1 h 30"],
    ["reminders", { waterOn: true, waterEvery: 120 }, {}, true, "Drink water · every 2 h"],
    ["pomodoro", { pomodoro: { focus: 200.4, short: 0 } }, {}, null, "120 min focus · 1 min break"],
    ["pomodoro", { pomodoro: { focus: "x", short: 7.6 } }, {}, null, "25 min focus · 8 min break"],
    ["ai", { chatProvider: "tovel" }, { ai: { ready: true } }, true, "Ready · answering the chat"],
    ["ai", { chatProvider: "claude" }, { ai: { ready: true, running: true } }, true, "In memory"],
    ["ai", { chatProvider: "claude" }, { ai: { ready: true, loading: true } }, true, "Loading…"],
    ["ai", {}, { ai: { ready: false, downloading: true } }, false, "Downloading"],
    ["ai", {}, { ai: { ready: false } }, false, "Not downloaded"],
    ["claude", {}, { hooks: { installed: true } }, true, "Following your sessions"],
    ["chat", { chatProvider: "lmstudio" }, {}, null, "Answered by LM Studio"],
    ["chat", { chatProvider: "custom" }, {}, null, "Answered by OpenAI-compatible"],
    ["chat", { chatProvider: "mystery" }, {}, null, "Answered by mystery"],
    ["pc", { pcActions: true }, {}, true, "On"],
    ["whatsapp", { whatsapp: true }, { wa: { state: "qr" } }, false, "Waiting to connect"],
    ["whatsapp", { whatsapp: true }, {}, false, "Waiting to connect"],
    ["whatsapp", { whatsapp: true }, { wa: { state: "ready" } }, true, "Connected"],
    ["priority", { priorityOn: false, priorityPeople: [{ id: "a", wa: ["1@c.us"] }] }, {}, false, "Off"],
    [
      "priority",
      { priorityPeople: [{ id: "a", wa: ["1@c.us"] }, { id: "a", mail: ["x@y"] }, { id: "b", mail: [" B@Y "] }, { id: "c", wa: [" "] }, { id: "", mail: ["z@y"] }, "x"] },
      {},
      true,
      "2 people",
    ],
    ["priority", { priorityPeople: [{ id: "a", mail: ["a@b"] }] }, {}, true, "1 person"],
    ["integrations", { activeIntegrations: [] }, {}, false, "None on"],
    ["integrations", { activeIntegrations: ["integration_n8n"] }, {}, true, "1 on"],
    ["spotify", { spotify: { client: "c", user: "Bo" } }, {}, true, "Connected as Bo"],
    ["shortcuts", { shortcuts: { openChat: { keys: "Ctrl+Alt+C", enabled: false } } }, {}, null, "1 shortcut"],
    ["voice", { voiceReplies: false }, {}, null, "Answers in writing only"],
  ])("%s with %j", (page, change, st, on, text) => {
    setAppLanguage("en");
    expect(state(page, change, { ...none, ...st })).toEqual({ on, text });
  });
});

describe("mail accounts", () => {
  test.each([
    [{ gmail: "a@g", outlook: "b@o", extra: [] }, 2],
    [{ gmail: "", outlook: "", extra: [{ id: "gmail-2", address: "c@g" }, { id: "outlook-x", address: "d@o" }] }, 2],
    [{ gmail: "", outlook: "", extra: [{ id: "gmail-3", address: "" }, { id: "imap-1", address: "e@x" }, { id: "outlookish", address: "f@o" }] }, 0],
    [undefined, 0],
  ])("%j counts %i", (accounts, n) => {
    expect(mailAccountCount(accounts)).toBe(n);
  });
});

describe("water intervals", () => {
  test.each([
    [30, "Every 30 min"],
    [45, "Every 45 min"],
    [60, "Every 1 h"],
    [61, "Every 1 h 1"],
    [90, "Every 1 h 30"],
    [120, "Every 2 h"],
    [0, "Every 1 min"],
  ])("%i minutes: %s", (minutes, text) => {
    setAppLanguage("en");
    expect(waterInterval(minutes)).toBe(text);
  });
});
