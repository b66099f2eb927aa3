// The mascot's acts drawn in Chromium: a representative set of act poses
// against their golden images, with the harness and tolerance of the
// mascot's own goldens. UPDATE_GOLDEN=1 writes the images anew.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { openTestPage, useBrowser, type TestPage } from "./harness";

const browser = useBrowser();
const GOLDEN = resolve(__dirname, "golden");
const POSES = ["cube-solving", "pizza-bite", "sleep-deep", "laptop-typing", "pot-strong", "gift-pop", "printer-page", "plane-holding", "away-peek", "confetti"];
const CHANNEL_TOLERANCE = 16;
const MAX_DIFFERING_SHARE = 0.003;

describe("mascot acts", () => {
  let tp: TestPage;
  beforeAll(async () => {
    tp = await openTestPage(browser(), { path: "mascot-test.html", inShell: false });
  });
  afterAll(async () => {
    await tp?.close();
  });

  test("the page offers exactly the act poses that have golden images", async () => {
    expect(await tp.page.evaluate(() => window.mascot.actPoses)).toEqual(POSES);
  });

  test.each(POSES)("act pose %s matches its golden image", async (name) => {
    const { page } = tp;
    await page.evaluate((n) => window.mascot.actPose(n), name);
    const file = join(GOLDEN, `act-${name}.png`);
    if (process.env.UPDATE_GOLDEN === "1") {
      const url = await page.evaluate(() => window.mascot.snapshot());
      writeFileSync(file, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
    }
    if (!existsSync(file)) throw new Error(`no golden image ${file}; UPDATE_GOLDEN=1 writes it`);
    const golden = `data:image/png;base64,${readFileSync(file).toString("base64")}`;
    const result = await page.evaluate(([url, t]) => window.mascot.compare(url, t), [golden, CHANNEL_TOLERANCE] as const);
    expect(result.sameSize).toBe(true);
    expect(result.differing / result.total).toBeLessThan(MAX_DIFFERING_SHARE);
    expect(tp.errors).toEqual([]);
  });

  test("any act can be drawn at any act time, with its options", async () => {
    const { page } = tp;
    const blank = await page.evaluate(() => {
      window.mascot.act("ponder", 0);
      return window.mascot.snapshot();
    });
    for (const [name, at, options] of [
      ["cube", 20.3, {}],
      ["gift", 1, { mode: "still", reducedMotion: true }],
      ["printer", 0.3, { printer: "drag" }],
      ["plane", 1.5, { plane: "failed" }],
      ["sleep", 58.2, {}],
    ] as const) {
      const url = await page.evaluate(([n, a, o]) => {
        window.mascot.act(n, a, o);
        return window.mascot.snapshot();
      }, [name, at, options] as const);
      expect(url).not.toBe(blank);
    }
    await expect(page.evaluate(() => window.mascot.act("nothing", 1))).rejects.toThrow(/no act/);
    expect(tp.errors).toEqual([]);
  });
});
