// The weekly recap on the built island page: the tray opens it, the share
// panel draws the picture (against golden images, with and without project
// names), saves it through the command and falls back when images cannot be
// copied. UPDATE_GOLDEN=1 writes the images anew; a missing image fails.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
const GOLDEN = resolve(__dirname, "golden");
const CHANNEL_TOLERANCE = 16;
const MAX_DIFFERING_SHARE = 0.003;
const SAVED = "/home/someone/Pictures/tovel-recap-1969-12-22.png";

// Pixels of two PNG data URLs, compared in the page.
async function compare(page: Page, a: string, b: string) {
  return page.evaluate(
    async ([a, b, tol]) => {
      const load = (src: string) =>
        new Promise<HTMLImageElement>((ok, fail) => {
          const img = new Image();
          img.onload = () => ok(img);
          img.onerror = () => fail(new Error("not an image"));
          img.src = src;
        });
      const pixels = (img: HTMLImageElement) => {
        const c = document.createElement("canvas");
        c.width = img.width;
        c.height = img.height;
        const ctx = c.getContext("2d")!;
        ctx.drawImage(img, 0, 0);
        return ctx.getImageData(0, 0, c.width, c.height).data;
      };
      const [x, y] = [await load(a), await load(b)];
      const size = [x.width, x.height];
      if (x.width !== y.width || x.height !== y.height) return { size, sameSize: false, share: 1 };
      const [p, q] = [pixels(x), pixels(y)];
      let differing = 0;
      for (let i = 0; i < p.length; i += 4) {
        if ([0, 1, 2, 3].some((k) => Math.abs(p[i + k] - q[i + k]) > tol)) differing++;
      }
      return { size, sameSize: true, share: differing / (p.length / 4) };
    },
    [a, b, CHANNEL_TOLERANCE] as const,
  );
}

async function matchesGolden(page: Page, url: string, name: string) {
  const file = join(GOLDEN, `recap-${name}.png`);
  if (process.env.UPDATE_GOLDEN === "1") writeFileSync(file, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
  if (!existsSync(file)) throw new Error(`no golden image ${file}; UPDATE_GOLDEN=1 writes it`);
  const result = await compare(page, url, `data:image/png;base64,${readFileSync(file).toString("base64")}`);
  expect(result.size).toEqual([1080, 1920]);
  expect(result.sameSize).toBe(true);
  expect(result.share).toBeLessThan(MAX_DIFFERING_SHARE);
}

describe("weekly recap view", () => {
  let p: IslandPage;
  beforeAll(async () => {
    p = await openIsland(browser(), { settings: { language: "en" } });
    // The summed-up week in the page's own local time: the Monday before the page's Monday.
    const start = await p.page.evaluate(() => {
      const d = new Date();
      d.setHours(0, 0, 0, 0);
      d.setDate(d.getDate() - ((d.getDay() + 6) % 7) - 7);
      return Math.floor(d.getTime() / 1000);
    });
    const h = 3600;
    const turn = (day: number, from: number, to: number, agent: string, project: string, more = {}) => ({
      agent,
      project,
      start: start + day * 86400 + from * h,
      end: start + day * 86400 + to * h,
      filesChanged: 3,
      linesAdded: 120,
      linesRemoved: 40,
      commandsRun: 2,
      questions: 0,
      ...more,
    });
    p.shell.answer("recap_history", {
      turns: [
        turn(1, 10, 11, "integration_claude", "tovel"),
        turn(1, 10.5, 12, "integration_claude", "tovel", { questions: 1 }),
        turn(3, 9, 9.75, "agent_codex", "harbour-site"),
      ],
      decisions: [
        { agent: "integration_claude", date: start + 86400, decision: "always" },
        { agent: "integration_claude", date: start + 86400, decision: "deny" },
      ],
      prefs: { enabled: true, hideProjects: false, lastShownWeek: "" },
    });
    p.shell.answer("recap_prefs", { enabled: true, hideProjects: false, lastShownWeek: "" });
    p.shell.answer("recap_set_hide_projects", null);
    p.shell.answer("recap_save_png", SAVED);
    p.shell.answer("recap_reveal_saved", null);
  });
  afterAll(async () => {
    await p?.close();
  });

  const recap = () => p.page.locator('.view[data-view="recap"]');

  test("the tray opens the card with the week's figures", async () => {
    // Until it is the shown view, the card stays out of sight like any other view.
    expect(await recap().isVisible()).toBe(false);
    await p.emit("tray", "recap");
    await p.run(2000);
    expect(await p.c((c) => c.store.view)).toBe("recap");
    const text = await recap().innerText();
    expect(text).toContain("Weekly recap");
    expect(text).toContain("Dec 22 – Dec 28");
    expect(text).toContain("2h 45m"); // 10:00–12:00 once, and 45 minutes
    expect(text).toMatch(/\b3\s+sessions\b/);
    expect(text).toContain("+360 / \u2212120");
    expect(text).toContain("Claude Code · tovel · Tuesday");
    expect(text).toContain("1 allowed, 1 denied");
    expect(await recap().isVisible()).toBe(true);
  });

  test("the picture, without the project row once names are hidden; the card keeps it", async () => {
    await recap().locator(".recap-share").click();
    await p.page.evaluate(() => document.fonts.ready);
    await p.run(100);
    await recap().locator(".recap-save").click();
    await p.run(100);
    await expect.poll(() => recap().locator(".recap-status").innerText()).toContain("Saved as tovel-recap-1969-12-22.png");
    const first = p.calls("recap_save_png")[0]!.args as { data: string; week: string };
    expect(first.week).toBe("1969-12-22");
    await matchesGolden(p.page, first.data, "week");

    await recap().locator(".recap-hide input").check();
    expect(p.calls("recap_set_hide_projects").at(-1)!.args).toEqual({ hide: true });
    await recap().locator(".recap-save").click();
    await p.run(100);
    await expect.poll(() => p.calls("recap_save_png").length).toBe(2);
    const hidden = (p.calls("recap_save_png")[1]!.args as { data: string }).data;
    await matchesGolden(p.page, hidden, "week-hidden-projects");
    expect((await compare(p.page, first.data, hidden)).share).toBeGreaterThan(0);

    await recap().locator(".recap-back").click();
    expect(await recap().innerText()).toContain("Claude Code · tovel · Tuesday");
  });

  test("copying falls back to saving where images cannot be copied", async () => {
    await p.emit("tray", "recap");
    await p.run(500);
    await recap().locator(".recap-share").click();
    await p.page.evaluate(() => Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true }));
    await recap().locator(".recap-copy").click();
    await p.run(100);
    await expect
      .poll(() => recap().locator(".recap-status").innerText())
      .toBe("Copying images isn't available here — use Save image.");
    expect(p.errors).toEqual([]);
  });
});
