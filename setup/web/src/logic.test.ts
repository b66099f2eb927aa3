import { describe, expect, it } from "vitest";
import { FakeClock } from "../../../app/web/test/page/fake-clock";
import { PREVIEW_DIR, previewInfo } from "./commands";
import { chooseScreen, compareVersions, failureText, languageOf, progressFraction, shortFolder, versionLabel } from "./logic";
import { readInfo } from "./page";
import { FINISH_WAIT_MS, ProgressBar, type BarClock } from "./progress";
import { sayer, TEXTS } from "./texts";

describe("version label", () => {
  it.each([
    ["1.0.33", "1.0.33 Beta"],
    ["1.2.0", "1.2 Beta"],
    ["2.10.0", "2.10 Beta"],
    ["0.9.1", "0.9.1"],
    ["1.0", "1.0"],
    ["1.0.33.0", "1.0.33.0"],
    ["1.0.33-rc", "1.0.33-rc"],
    ["", ""],
  ])("%j shows as %j", (version, label) => {
    expect(versionLabel(version)).toBe(label);
  });

  it("fills the English foot", () => {
    expect(sayer("en")("foot", versionLabel("1.0.33"))).toBe("Version 1.0.33 Beta");
    expect(sayer("pt")("foot", versionLabel("1.0.33"))).toBe("Versão 1.0.33 Beta");
  });

  it("shows a version text as it came, replacement patterns and all", () => {
    expect(sayer("en")("same", "1.$&.0")).toBe("Tovel 1.$&.0 is already installed");
    expect(sayer("en")("newerSub", "1.1 Beta", "1.0.33 Beta")).toBe("Tovel 1.1 Beta is installed, and this installer is the older 1.0.33 Beta.");
  });
});

describe("version comparison", () => {
  it.each([
    ["1.0.33", "1.0.4", 1],
    ["1.0.4", "1.0.33", -1],
    ["1.0.33", "1.0.33.0", 0],
    ["1.0.33", "1.0.33", 0],
    ["1.1", "1.0.33", 1],
    ["1.x.2", "1.0.2", 0],
    ["1.2beta", "1.2", 0],
    ["1.0.33", "", 1],
    ["10.0", "9.9.9", 1],
  ])("%j against %j is %i", (a, b, sign) => {
    expect(compareVersions(a, b)).toBe(sign);
  });
});

describe("screen choice", () => {
  it.each([
    [null, "first"],
    ["1.0.33", "same"],
    ["1.0.33.0", "same"],
    ["1.0.4", "update"],
    ["1.1", "newer"],
  ] as const)("installed %j with this setup at 1.0.33 offers %s", (installed, screen) => {
    expect(chooseScreen({ version: "1.0.33", installed })).toBe(screen);
  });
});

describe("error mapping", () => {
  const en = sayer("en");
  it.each([
    ["install", "Error: badDir", en("badDir")],
    ["install", "Error:   noAccess", en("noAccess")],
    ["install", "empty", en("empty")],
    ["install", "nsis 2", "nsis 2"],
    ["install", "Error: nsis 2", "nsis 2"],
    ["install", "missing", "missing"],
    ["install", "Permission denied (os error 13)", "Permission denied (os error 13)"],
    ["uninstall", "Error: missing", en("missing")],
    ["uninstall", "badDir", "badDir"],
    ["uninstall", "nsis 1", "nsis 1"],
  ] as const)("%s failing with %j shows %j", (run, error, shown) => {
    expect(failureText(run, error, (code) => en(code))).toBe(shown);
  });
});

describe("folder row", () => {
  it("shortens a 40-character folder to 11 characters, an ellipsis and the last 15", () => {
    const folder = "C:\\Users\\someone\\AppData\\Local\\TovelApps";
    expect(folder).toHaveLength(40);
    const short = shortFolder(folder);
    expect(short).toBe("C:\\Users\\so…Local\\TovelApps");
    expect(short).toBe(`${folder.slice(0, 11)}…${folder.slice(-15)}`);
    expect(Array.from(short)).toHaveLength(27);
  });

  it.each([
    ["", ""],
    ["C:\\Tovel", "C:\\Tovel"],
    ["x".repeat(27), "x".repeat(27)],
    ["a".repeat(11) + "b".repeat(2) + "c".repeat(15), `${"a".repeat(11)}…${"c".repeat(15)}`],
  ])("%j shows as %j", (folder, shown) => {
    expect(shortFolder(folder)).toBe(shown);
  });

  it("counts characters, not UTF-16 units", () => {
    const folder = `C:\\${"😀".repeat(30)}`;
    expect(Array.from(shortFolder(folder))).toHaveLength(27);
  });
});

describe("language", () => {
  it.each([
    ["en-GB", "en"],
    ["en", "en"],
    ["EN-US", "en"],
    ["pt-BR", "pt"],
    ["fr-FR", "pt"],
    ["", "pt"],
    [undefined, "pt"],
  ])("%j shows %s", (reported, lang) => {
    expect(languageOf(reported)).toBe(lang);
  });

  it("has every text in both languages", () => {
    expect(Object.keys(TEXTS.en).sort()).toEqual(Object.keys(TEXTS.pt).sort());
    for (const lang of ["en", "pt"] as const) for (const text of Object.values(TEXTS[lang])) expect(text.trim()).not.toBe("");
  });
});

describe("setup information", () => {
  it("reads what the page uses and nothing that is not an object", () => {
    expect(readInfo(null)).toBeNull();
    expect(readInfo("{}")).toBeNull();
    expect(readInfo([])).toBeNull();
    expect(readInfo({ mode: "uninstall", version: "1.0.33", installed: "1.0.4", running: true, ready: false, theme: "light", dir: "D:\\T" })).toEqual({
      mode: "uninstall",
      version: "1.0.33",
      installed: "1.0.4",
      running: true,
      ready: false,
      theme: "light",
      dir: "D:\\T",
    });
    expect(readInfo({ mode: "other", installed: 3, running: "yes", theme: "claude" })).toEqual({
      mode: "install",
      version: "",
      installed: null,
      running: false,
      ready: true,
      theme: "dark",
      dir: "",
    });
  });

  it.each([
    ["", { mode: "install", installed: null, running: false }],
    ["?mode=uninstall&running", { mode: "uninstall", installed: null, running: true }],
    ["?installed=1.0.4&running=0", { mode: "install", installed: "1.0.4", running: true }],
    ["?mode=Uninstall&installed=", { mode: "install", installed: "", running: false }],
  ])("the preview answers %j", (query, part) => {
    expect(previewInfo(query)).toEqual({ version: "0.1.1", ready: true, theme: "dark", dir: PREVIEW_DIR, ...part });
  });
});

describe("progress bar", () => {
  function rig(reduced = false) {
    const win = { performance: {}, Date: {} } as unknown as Window & typeof globalThis;
    const clock = new FakeClock().install(win);
    const bar: BarClock = {
      now: () => win.performance.now(),
      frame: (fn) => win.requestAnimationFrame(fn),
      cancelFrame: (id) => win.cancelAnimationFrame(id),
      setTimeout: (fn, ms) => win.setTimeout(fn, ms) as unknown as number,
    };
    const fill = { style: { width: "", transition: "" } };
    return { clock, fill, progress: new ProgressBar(fill, bar, reduced) };
  }
  const shown = (fill: { style: { width: string } }) => parseFloat(fill.style.width) / 100;

  it.each([
    [0, 0],
    [2.4, 0.9 * (1 - Math.exp(-1))],
    [4.8, 0.9 * (1 - Math.exp(-2))],
    [60, 0.9],
  ])("after %f s the fill is %f", (t, fraction) => {
    expect(progressFraction(t)).toBeCloseTo(fraction, 6);
  });

  it("grows on every frame toward 90 % without reaching it", () => {
    const { clock, fill } = rig();
    expect(shown(fill)).toBe(0);
    let last = 0;
    for (const ms of [16, 500, 2400, 10_000]) {
      clock.runFor(ms);
      const now = shown(fill);
      expect(now).toBeGreaterThan(last);
      expect(now).toBeLessThan(0.9);
      expect(now).toBeCloseTo(progressFraction(clock.now / 1000), 2);
      last = now;
    }
  });

  it("finishes with a 0.4 s slide to the end and completes 420 ms later", async () => {
    const { clock, fill, progress } = rig();
    clock.runFor(1000);
    let done = false;
    void progress.finish().then(() => (done = true));
    expect(fill.style.width).toBe("100%");
    expect(fill.style.transition).toBe("width 0.4s ease-out");
    expect(progress.running).toBe(false);
    clock.runFor(FINISH_WAIT_MS - 1);
    await Promise.resolve();
    expect(done).toBe(false);
    clock.runFor(1);
    await Promise.resolve();
    expect(done).toBe(true);
    // No frame moves the fill back once it has finished.
    clock.runFor(1000);
    expect(fill.style.width).toBe("100%");
  });

  it("finishes at once under reduced motion", async () => {
    const { clock, fill, progress } = rig(true);
    clock.runFor(300);
    let done = false;
    void progress.finish().then(() => (done = true));
    await Promise.resolve();
    expect(done).toBe(true);
    expect(fill.style).toEqual({ width: "100%", transition: "none" });
  });

  it("stays where it is when stopped", () => {
    const { clock, fill, progress } = rig();
    clock.runFor(800);
    progress.stop();
    const at = fill.style.width;
    clock.runFor(5000);
    expect(fill.style.width).toBe(at);
  });
});
