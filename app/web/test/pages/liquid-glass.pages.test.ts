// The liquid glass renderer in headless Chromium (WebGL2 on SwiftShader): the
// shared pixel cases, and goldens of a panel and a control over a test picture.
// UPDATE_GOLDEN=1 writes the images and the fixed scene's samples anew.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { FIXED_SCENE, LIQUID_CASES, SAMPLE_POINTS } from "../cases/liquid";
import { openTestPage, runCase, useBrowser } from "./harness";

const browser = useBrowser();
const GOLDEN = resolve(__dirname, "golden");
const SAMPLES = resolve(__dirname, "../cases/liquid_samples.json");

describe("the liquid glass renderer", () => {
  for (const c of LIQUID_CASES) {
    if (process.env.UPDATE_GOLDEN === "1" && c.name.startsWith("the fixed scene")) continue;
    test(c.name, () => runCase(browser(), c));
  }

  test.each([
    ["panel", FIXED_SCENE],
    ["control", { ...FIXED_SCENE, shapes: [{ x: 40, y: 50, w: 160, h: 52, r: 26, kind: "control" as const }], picture: { w: 240, h: 160, pattern: "stripes" as const } }],
  ])("the %s over a test picture matches its golden image", async (name, scene) => {
    const { page, close } = await openTestPage(browser());
    try {
      const file = join(GOLDEN, `liquid-${name}.png`);
      const result = await page.evaluate((s) => window.glassLab.draw(s), scene);
      if (process.env.UPDATE_GOLDEN === "1") {
        writeFileSync(file, Buffer.from(result.dataUrl.split(",")[1], "base64"));
        if (name === "panel") {
          const samples = SAMPLE_POINTS.map(([x, y]) => result.pixels.slice((y * result.width + x) * 4, (y * result.width + x) * 4 + 4));
          writeFileSync(SAMPLES, `${JSON.stringify(samples)}\n`);
        }
        return;
      }
      if (!existsSync(file)) throw new Error(`no golden image ${file}; UPDATE_GOLDEN=1 writes it`);
      const golden = `data:image/png;base64,${readFileSync(file).toString("base64")}`;
      const worst = await page.evaluate(
        async ([url, pixels]) => {
          const img = new Image();
          img.src = url;
          await img.decode();
          const c = document.createElement("canvas");
          c.width = img.width;
          c.height = img.height;
          const ctx = c.getContext("2d")!;
          ctx.drawImage(img, 0, 0);
          const data = ctx.getImageData(0, 0, c.width, c.height).data;
          if (data.length !== pixels.length) return 255;
          let off = 0;
          for (let i = 0; i < data.length; i++) off = Math.max(off, Math.abs(data[i] - pixels[i]));
          return off;
        },
        [golden, result.pixels] as const,
      );
      expect(worst).toBeLessThanOrEqual(6);
    } finally {
      await close();
    }
  });
});
