// The mascot drawn in Chromium: a few fixed poses against their golden images.
// UPDATE_GOLDEN=1 writes the images anew; a missing image fails.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { openTestPage, useBrowser, type TestPage } from "./harness";

const browser = useBrowser();
const GOLDEN = resolve(__dirname, "golden");
const POSES = ["idle-claude", "approval-light", "morph-dark", "greet-love", "rage"];
// A pixel differs when a channel is off by more than this; anti-aliasing stays below.
const CHANNEL_TOLERANCE = 16;
const MAX_DIFFERING_SHARE = 0.003;

describe("mascot drawing", () => {
  let tp: TestPage;
  beforeAll(async () => {
    tp = await openTestPage(browser(), { path: "mascot-test.html", inShell: false });
  });
  afterAll(async () => {
    await tp?.close();
  });

  test("the page offers exactly the poses that have golden images", async () => {
    expect(await tp.page.evaluate(() => window.mascot.poses)).toEqual(POSES);
  });

  test.each(POSES)("pose %s matches its golden image", async (name) => {
    const { page } = tp;
    await page.evaluate((n) => window.mascot.pose(n), name);
    const file = join(GOLDEN, `mascot-${name}.png`);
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
});
