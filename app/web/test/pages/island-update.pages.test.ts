// The island's update view on the built page with the shell double: the
// offer and its fanfare, the busy deferral, the download's progress, the
// notes, the messages by reason, "Not now" and a failed install.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandOptions, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const OFFER = { version: "1.0.34", notes: "- Faster start\n* Fixes\n\n  •  New look " };

// The page after its greeting, English, with the sounds recorded.
async function ready(options: IslandOptions = {}): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), { settings: { language: "en" }, ...options }));
  await p.run(7000);
  await p.c((c) => {
    c.heard = [];
    const play = c.sounds.play.bind(c.sounds);
    c.sounds.play = (id: string, force?: boolean) => {
      c.heard.push(id);
      return play(id, force);
    };
    const fanfare = c.sounds.fanfare.bind(c.sounds);
    c.sounds.fanfare = () => {
      c.heard.push("fanfare");
      return fanfare();
    };
  });
  return p;
}

// What the update view shows.
const shown = (p: IslandPage) =>
  p.page.evaluate(() => {
    const view = document.querySelector<HTMLElement>('.view[data-view="update"]');
    const q = (s: string) => view?.querySelector<HTMLElement>(s) ?? null;
    const c = (window as any).tovelIsland;
    return {
      open: c.isOpen && c.store.view === "update",
      title: q(".update-title")?.textContent ?? null,
      line: q(".update-line")?.textContent ?? null,
      bar: q(".update-fill")?.style.width ?? null,
      buttons: [...(view?.querySelectorAll<HTMLElement>(".update-button") ?? [])].map((b) => b.textContent),
      notes: [...(view?.querySelectorAll("li") ?? [])].map((li) => li.textContent),
    };
  });
const click = async (p: IslandPage, label: string) => {
  await p.page.locator('.view[data-view="update"] button', { hasText: label }).first().click();
  await p.run(50);
};
const heard = (p: IslandPage): Promise<string[]> => p.c((c) => c.heard);

describe("island update view", () => {
  it("offers a release with the fanfare, lists its notes and follows the download to the install", async () => {
    const p = await ready();
    p.shell.on("update_install", () => new Promise(() => {}));
    await p.emit("update-available", OFFER);
    await p.run(800);
    expect(await shown(p)).toMatchObject({
      open: true,
      title: "Update available: Tovel 1.0.34",
      line: "A new version of Tovel is ready. Your settings and accounts stay as they are.",
      buttons: ["Update", "Not now"],
    });
    expect(await heard(p)).toContain("fanfare");

    await click(p, "What's new");
    expect(await shown(p)).toMatchObject({ title: "What's new in Tovel 1.0.34", notes: ["Faster start", "Fixes", "New look"] });
    await click(p, "Back");
    await click(p, "Update");
    expect(p.calls("update_install")).toHaveLength(1);
    expect(await heard(p)).toContain("blip");
    expect(await shown(p)).toMatchObject({ line: "Downloading…", bar: "8%", buttons: [] });
    await p.emit("update-progress", { done: 250, total: 1000 });
    await p.run(50);
    expect(await shown(p)).toMatchObject({ line: "Downloading… 25%", bar: "25%" });
    await p.emit("update-progress", { done: 1000, total: 1000 });
    await p.run(50);
    expect(await shown(p)).toMatchObject({ line: "Installing… Tovel comes back on his own.", bar: "100%" });
    await p.emit("update-available", { version: "1.0.35", notes: "" }); // ignored while installing
    await p.run(50);
    expect((await shown(p)).title).toBe("Update available: Tovel 1.0.34");
  });

  it("defers the offer 60 s at a time while the island is busy", async () => {
    const p = await ready();
    await p.c((c) => {
      c.store.pendingQuestion = { id: "q" };
      c.store.notify();
    });
    await p.emit("update-available", OFFER);
    await p.run(59_000);
    expect((await shown(p)).open).toBe(false);
    await p.c((c) => {
      c.store.pendingQuestion = null;
      c.store.notify();
    });
    await p.run(1_000);
    await p.run(800);
    expect((await shown(p)).open).toBe(true);
    expect(await heard(p)).toContain("fanfare");
  });

  it("tells each failure's reason and that the program is up to date", async () => {
    const p = await ready();
    const cases: [string, string][] = [
      ["offline", "Couldn't reach Tovel's site. Check the internet and try again."],
      ["signature", "The download didn't pass the signature check, so nothing was installed."],
      ["notReady", "Automatic updates aren't set up in this version yet."],
      ["none", "There is no update to install."],
      ["install: Download request failed with status: 404", "Something went wrong: Download request failed with status: 404"],
    ];
    for (const [reason, message] of cases) {
      await p.emit("update-failed", reason);
      await p.run(800);
      expect(await shown(p), reason).toMatchObject({
        open: true,
        title: "The update didn't work",
        line: message,
        buttons: ["Try again", "Close"],
      });
    }
    await p.emit("update-none", null);
    await p.run(800);
    expect(await shown(p)).toMatchObject({ open: true, title: "Tovel is up to date.", line: null, buttons: ["Close"] });
    await click(p, "Close");
    expect(await p.c((c) => c.store.update)).toBeNull();
  });

  it("skips the version on Not now, and a failed install shows its reason with the error sound", async () => {
    const p = await ready();
    await p.emit("update-available", OFFER);
    await p.run(800);
    await click(p, "Not now");
    expect(p.calls("update_skip").map((c) => c.args)).toEqual([{ version: "1.0.34" }]);
    expect(await p.c((c) => c.store.update)).toBeNull();

    p.shell.fail("update_install", "signature");
    await p.emit("update-available", OFFER);
    await p.run(800);
    await click(p, "Update");
    await p.run(50);
    expect(await shown(p)).toMatchObject({
      title: "The update didn't work",
      line: "The download didn't pass the signature check, so nothing was installed.",
    });
    expect(await heard(p)).toContain("error");
  });
});
