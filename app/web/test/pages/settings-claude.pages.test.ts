// The Claude Code page in Chromium with the shell double: what the hook
// status shows, the preview and apply steps with their refusals, the plan
// numbers' footnote, and the weekly recap's switch and clearing.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const STATUS = {
  installed: false,
  askInstalled: false,
  statusLineInstalled: false,
  statusLineForeign: false,
  settingsPath: "/home/ana/.claude/settings.json",
  hookPath: "/home/ana/.local/share/br.haldenvoss.tovel/bin/tovel-hook",
  hookReady: true,
};
type Status = typeof STATUS;

const RELAY_WARNING = "The relay isn't in place yet. Restart Tovel to put it back, then install the hooks.";
const OUTDATED =
  "Your hooks are from an older Tovel. Reinstall them to answer Claude's questions and see your plan usage in the island.";
const FOREIGN = "You have a status line of your own, so Tovel leaves it alone and the plan usage gauge stays off.";
const INVALID =
  "/home/ana/.claude/settings.json isn't valid JSON (parse error at line 1). Fix or move it, then try again — Tovel won't overwrite it.";
const CHANGED = "/home/ana/.claude/settings.json changed since the preview. Nothing was written — review the new diff.";
const DIFF = '  {\n+   "hooks": {\n-   "theme": "x"\n    "model": "opus"';

async function claudePage(status: Partial<Status> | null, answers: Record<string, unknown> = {}) {
  open = await openSettings(browser(), {
    visible: true,
    settings: { language: "en" },
    answers: {
      hooks_status: status === null ? () => { throw new Error("api: no home"); } : { ...STATUS, ...status },
      recap_prefs: { enabled: true, hideProjects: false, lastShownWeek: "" },
      recap_set_enabled: null,
      recap_clear: null,
      // Fresh plan numbers, so only the cases that ask for it show the footnote.
      plan_usage: { fiveHour: null, sevenDay: null, updatedAt: 1 },
      ...answers,
    },
  });
  await open.page.click('.nav-item[data-page="claude"]');
  await open.shows(".claude-hooks .claude-title");
  return open;
}

const notes = (s: SettingsPage) => texts(s.page, ".claude-notes > *:not([hidden])");
const buttons = (s: SettingsPage) => texts(s.page, ".claude-hooks button");
const installButton = (s: SettingsPage) =>
  s.page.$eval(".claude-install", (b) => ({ disabled: (b as HTMLButtonElement).disabled, tip: (b as HTMLButtonElement).title }));
const waitFor = (s: SettingsPage, selector: string) => s.page.waitForSelector(selector, { state: "attached", timeout: 5000 });

describe("the hook block follows hooks_status", () => {
  const cases: { name: string; status: Partial<Status> | null; title: string; notes: string[]; buttons: string[]; ready: boolean }[] = [
    {
      name: "nothing installed",
      status: {},
      title: "Tovel isn't linked to Claude Code yet",
      notes: [],
      buttons: ["Install hooks…"],
      ready: true,
    },
    {
      name: "the relay missing, whatever the file holds",
      status: { installed: true, askInstalled: true, statusLineInstalled: true, hookReady: false },
      title: "Tovel is following your sessions",
      notes: [RELAY_WARNING],
      buttons: ["Reinstall hooks…", "Uninstall hooks…"],
      ready: false,
    },
    {
      name: "hooks without the question group",
      status: { installed: true, askInstalled: false, statusLineInstalled: true },
      title: "Tovel is following your sessions",
      notes: [OUTDATED],
      buttons: ["Reinstall hooks…", "Uninstall hooks…"],
      ready: true,
    },
    {
      name: "hooks without any status line",
      status: { installed: true, askInstalled: true },
      title: "Tovel is following your sessions",
      notes: [OUTDATED],
      buttons: ["Reinstall hooks…", "Uninstall hooks…"],
      ready: true,
    },
    {
      name: "the user's own status line",
      status: { installed: true, askInstalled: true, statusLineForeign: true },
      title: "Tovel is following your sessions",
      notes: [FOREIGN],
      buttons: ["Reinstall hooks…", "Uninstall hooks…"],
      ready: true,
    },
    {
      name: "a failed status call",
      status: null,
      title: "Tovel isn't linked to Claude Code yet",
      notes: [RELAY_WARNING],
      buttons: ["Install hooks…"],
      ready: false,
    },
  ];
  test.each(cases)("$name", async (c) => {
    const s = await claudePage(c.status);
    expect(await texts(s.page, ".claude-title")).toEqual([c.title]);
    expect(await notes(s)).toEqual(c.notes);
    expect(await buttons(s)).toEqual(c.buttons);
    expect(await installButton(s)).toEqual(c.ready ? { disabled: false, tip: "" } : { disabled: true, tip: "The relay isn't installed yet." });
    // The head's chip and the details' dot say the same.
    expect(await texts(s.page, ".head-widget .chip")).toEqual([c.title === "Tovel is following your sessions" ? "Connected" : "Not connected"]);
    expect(await s.page.$eval(".fold .dot", (d) => d.className)).toBe(c.ready ? "dot on" : "dot off");
    if (!c.ready) {
      await s.page.click(".claude-install", { force: true });
      expect(s.calls("hooks_preview")).toHaveLength(0);
    }
    expect(s.errors).toEqual([]);
  });

  test("the technical details name both files as text", async () => {
    const s = await claudePage({ settingsPath: '<img src=x onerror="window.__hit=1">' });
    await s.page.click(".fold .fold-head");
    expect(await texts(s.page, ".claude-path")).toEqual(['<img src=x onerror="window.__hit=1">', STATUS.hookPath]);
    expect(await s.page.$$(".fold img")).toHaveLength(0);
  });
});

describe("preview and apply", () => {
  test("a file that isn't valid JSON shows the message and only Back; nothing is written", async () => {
    const s = await claudePage({}, { hooks_preview: () => { throw new Error(`Error:  ${INVALID}`); }, hooks_apply: null });
    await s.page.click(".claude-install");
    await waitFor(s, ".claude-back");
    expect(await texts(s.page, ".claude-hooks .notice")).toEqual([INVALID]);
    expect(await buttons(s)).toEqual(["Back"]);
    await s.page.click(".claude-back");
    await waitFor(s, ".claude-install");
    expect(s.calls("hooks_apply")).toHaveLength(0);
  });

  test("an apply refused for a changed file keeps the confirm screen and can be pressed again", async () => {
    const s = await claudePage(
      {},
      {
        hooks_preview: { diff: DIFF, backup: "/home/ana/.claude/settings.json.bak-20260307-090502", settingsPath: STATUS.settingsPath, fingerprint: "00ff00ff00ff00ff" },
        hooks_apply: () => { throw new Error(CHANGED); },
      },
    );
    await s.page.click(".claude-install");
    await waitFor(s, ".claude-confirm");
    expect(await s.page.$$eval(".claude-diff > div", (ds) => ds.map((d) => d.textContent))).toEqual(DIFF.split("\n"));
    expect(await s.page.$$eval(".claude-diff > div", (ds) => ds.map((d) => d.className))).toEqual(["diff-ctx", "diff-add", "diff-del", "diff-ctx"]);
    expect(await texts(s.page, ".claude-backup")).toEqual(["Backup → /home/ana/.claude/settings.json.bak-20260307-090502"]);
    expect(await buttons(s)).toEqual(["Back up and write", "Cancel"]);
    for (const round of [1, 2]) {
      await s.page.click(".claude-confirm");
      await s.page.waitForFunction(
        (n) => (window as any).__calls.filter((c: { command: string }) => c.command === "hooks_apply").length === n && !(document.querySelector(".claude-confirm") as HTMLButtonElement).disabled,
        round,
        { timeout: 5000 },
      );
      expect(await texts(s.page, ".claude-failure .notice")).toEqual([`Could not write: ${CHANGED}`]);
    }
    expect(s.calls("hooks_apply").map((c) => c.args)).toEqual([
      { install: true, fingerprint: "00ff00ff00ff00ff" },
      { install: true, fingerprint: "00ff00ff00ff00ff" },
    ]);
  });

  test("uninstalling names the backup on success and redraws 2.6 s later from a new status", async () => {
    const state = { status: { ...STATUS, installed: true, askInstalled: true, statusLineInstalled: true } as Status };
    const s = await claudePage(null, {
      hooks_status: () => state.status,
      hooks_preview: { diff: '- "statusLine": {}', backup: "/b/settings.json.bak", settingsPath: STATUS.settingsPath, fingerprint: "1234" },
      hooks_apply: () => {
        state.status = { ...STATUS };
        return "/b/settings.json.bak";
      },
    });
    await s.page.click(".claude-uninstall");
    await waitFor(s, ".claude-confirm");
    expect(await texts(s.page, ".claude-hooks .footnote")).toEqual(["This removes Tovel's entries only. Your own hooks are left untouched."]);
    expect(await s.page.$eval(".claude-confirm", (b) => [b.textContent, b.classList.contains("danger")])).toEqual(["Back up and remove", true]);
    await s.page.click(".claude-confirm");
    await waitFor(s, ".claude-hooks .notice.ok");
    expect(await texts(s.page, ".claude-hooks .notice")).toEqual([
      "Done. Previous settings saved as /b/settings.json.bak. Open a new Claude Code session to pick the hooks up.",
    ]);
    expect(s.calls("hooks_apply").map((c) => c.args)).toEqual([{ install: false, fingerprint: "1234" }]);
    const asked = s.calls("hooks_status").length;
    await s.run(2500);
    expect(await s.page.$$(".claude-hooks .notice.ok")).toHaveLength(1);
    await s.run(200);
    await s.page.waitForFunction(() => document.querySelector(".claude-title")?.textContent === "Tovel isn't linked to Claude Code yet", undefined, { timeout: 5000 });
    expect(s.calls("hooks_status").length).toBeGreaterThan(asked);
  });

  test("a first install into no file says there was nothing to back up", async () => {
    const s = await claudePage({}, { hooks_preview: { diff: "+ {}", backup: "/b/x", settingsPath: STATUS.settingsPath, fingerprint: "cbf29ce484222325" }, hooks_apply: "" });
    await s.page.click(".claude-install");
    await waitFor(s, ".claude-confirm");
    await s.page.click(".claude-confirm");
    await waitFor(s, ".claude-hooks .notice.ok");
    expect(await texts(s.page, ".claude-hooks .notice")).toEqual(["Done. Open a new Claude Code session to pick the hooks up."]);
  });
});

describe("the plan numbers' footnote", () => {
  const HINT = "Plan usage: no recent numbers.";
  const hour = 3600;
  // The page clock stands at 1 s; `updatedAt` is in seconds.
  const cases = [
    { name: "no record", usage: null, shown: true },
    { name: "a record four hours old", usage: { fiveHour: null, sevenDay: null, updatedAt: 1 - 4 * hour }, shown: true },
    { name: "a record exactly three hours old", usage: { fiveHour: null, sevenDay: null, updatedAt: 1 - 3 * hour }, shown: true },
    { name: "a fresh record", usage: { fiveHour: null, sevenDay: null, updatedAt: 1 - 2 * hour }, shown: false },
  ];
  test.each(cases)("$name", async (c) => {
    const s = await claudePage({ installed: true, askInstalled: true, statusLineInstalled: true }, { plan_usage: c.usage });
    await s.page.waitForFunction(() => (window as any).__calls.some((x: { command: string }) => x.command === "plan_usage"), undefined, { timeout: 5000 });
    await s.run(0);
    const shown = (await notes(s)).some((n) => n.startsWith(HINT));
    expect(shown).toBe(c.shown);
  });

  test("is not asked for without Tovel's status line", async () => {
    const s = await claudePage({ installed: true, askInstalled: true, statusLineForeign: true });
    expect(s.calls("plan_usage")).toHaveLength(0);
  });
});

describe("the weekly recap block", () => {
  test("the switch follows recap_prefs and sends each flip", async () => {
    const s = await claudePage({}, { recap_prefs: { enabled: false, hideProjects: false, lastShownWeek: "" } });
    await s.page.waitForFunction(() => document.querySelector(".claude-recap-switch")?.getAttribute("aria-checked") === "false", undefined, { timeout: 5000 });
    await s.page.click(".claude-recap-switch");
    await s.page.click(".claude-recap-switch");
    expect(s.calls("recap_set_enabled").map((c) => c.args)).toEqual([{ enabled: true }, { enabled: false }]);
  });

  test("Clear history waits 2.4 s before it can be pressed again", async () => {
    const s = await claudePage({});
    await s.page.click(".claude-clear");
    await s.page.waitForFunction(() => document.querySelector(".claude-cleared")?.textContent === "History cleared.", undefined, { timeout: 5000 });
    expect(await s.page.$eval(".claude-clear", (b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(s.calls("recap_clear")).toHaveLength(1);
    await s.run(2300);
    expect(await s.page.$eval(".claude-clear", (b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await s.run(200);
    expect(await s.page.$eval(".claude-clear", (b) => [(b as HTMLButtonElement).disabled, document.querySelector(".claude-cleared")?.textContent])).toEqual([false, ""]);
  });
});
