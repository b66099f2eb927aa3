import { describe, expect, test } from "vitest";
import {
  PALETTES,
  contrast_ratio,
  customThemeProperties,
  custom_palette,
  derivedPalette,
  isDefaultCustomTheme,
  normalise_hex,
  relative_luminance,
  rgbOf,
  themeIdOf,
  toneOf,
} from "./theme";

describe("colours", () => {
  test.each([
    ["#fff", "#FFFFFF"],
    ["  e77550 ", "#E77550"],
    ["#AbC", "#AABBCC"],
    ["##fff", null],
    ["#12345", null],
    ["#1234567", null],
    ["#ggg", null],
    ["", null],
    [null, null],
  ])("normalise_hex(%j) = %j", (text, hex) => {
    expect(normalise_hex(text)).toBe(hex);
  });

  test("a colour that does not normalise reads as black", () => {
    expect(rgbOf("#12345")).toEqual([0, 0, 0]);
    expect(relative_luminance("#12345")).toBe(0);
  });

  test.each([
    ["#FFFFFF", "#000000", 21],
    ["#000000", "#FFFFFF", 21],
    ["#777777", "#777777", 1],
    ["#FFFFFF", "#767676", 4.54],
  ])("contrast_ratio(%s, %s) = %s", (a, b, ratio) => {
    expect(contrast_ratio(a, b)).toBeCloseTo(ratio, 2);
  });

  test("luminance uses the linear segment at or below 0.03928", () => {
    // 10 / 255 = 0.0392 lies on the linear part, 11 / 255 above it.
    expect(relative_luminance("#0A0A0A")).toBeCloseTo(10 / 255 / 12.92, 12);
    expect(relative_luminance("#0B0B0B")).toBeCloseTo(((11 / 255 + 0.055) / 1.055) ** 2.4, 12);
  });

  test.each([
    ["#101010", "dark"],
    ["#FFFFFF", "light"],
    ["#E77550", "mid"],
  ])("the tone of %s is %s", (base, tone) => {
    expect(toneOf(base)).toBe(tone);
  });
});

describe("custom themes", () => {
  test("the default is the default colours in any spelling, whatever the name", () => {
    expect(isDefaultCustomTheme({ name: "Mine", base: "e77550", ink: "#2a130b" })).toBe(true);
    expect(isDefaultCustomTheme({ base: "#E77551", ink: "#2A130B" })).toBe(false);
    expect(custom_palette({ base: "#e77550", ink: "#2A130B" })).toEqual(PALETTES.claude);
  });

  test("a white base: light tone, dark body with its shadow, dark sets", () => {
    const d = derivedPalette({ base: "#fff", ink: "#111827" });
    expect([d.tone, d.onDark, d.knob, d.base]).toEqual(["light", false, "#FFFFFF", "#FFFFFF"]);
    const p = custom_palette({ base: "#fff", ink: "#111827" });
    expect(p.bot.inverted).toBe(true);
    expect(p.botShadow).toBe("rgba(110, 120, 140, 0.4)");
    expect(p.keyboard.side).toBe("#0E0F12");
    expect(p.particle).toBe(d.dim2);
  });

  test("a #101010 base: dark tone, light body and light sets", () => {
    const d = derivedPalette({ base: "#101010", ink: "#F2F2F2" });
    expect([d.tone, d.onDark, d.shadeDark, d.raisedBottom]).toEqual(["dark", true, "rgba(0, 0, 0, 0.8)", "#0B0B0B"]);
    const p = custom_palette({ base: "#101010", ink: "#F2F2F2" });
    expect([p.bot.inverted, p.botShadow, p.headphones.hi, p.particle]).toEqual([false, null, "#F2F2F4", "#F2F2F2"]);
  });

  test("a mid base with darker ink is creamy", () => {
    const d = derivedPalette({ base: "#3B82F6", ink: "#111827" });
    expect([d.tone, d.inkDarker]).toEqual(["mid", true]);
    expect(d.cream).toBe("#F3F8FE");
    expect(d.onCream).toBe("#111827");
    const p = custom_palette({ base: "#3B82F6", ink: "#111827" });
    expect(p.particle).toBe(d.cream);
    expect(p.line).toBe("rgba(17, 24, 39, 0.28)");
    expect(p.shadeLightClear).toBe(p.shadeLight.replace(/[\d.]+\)$/, "0)"));
  });

  test("a bad base reads as black", () => {
    expect(derivedPalette({ base: "#12345", ink: "#FFFFFF" }).base).toBe("#000000");
  });

  test("the custom properties cover the whole list with the chevron in the ink", () => {
    const props = new Map(customThemeProperties({ base: "#101010", ink: "#F2F2F2" }));
    expect(props.size).toBe(46);
    expect(props.get("color-scheme")).toBe("dark");
    expect(props.get("--raised")).toBe("linear-gradient(145deg, #1A1A1A, #0B0B0B)");
    expect(props.get("--on-accent")).toBe("#101010");
    expect([props.get("--red"), props.get("--money-in"), props.get("--money-out")]).toEqual(["#ff6b6b", "#ccff04", "#d80009"]);
    expect(decodeURIComponent(props.get("--chevron")!)).toContain('stroke="#F2F2F2"');
    expect(new Map(customThemeProperties({ base: "#F5B841", ink: "#2A130B" })).get("--red")).toBe("#b3261e");
  });
});

describe("built-in palettes", () => {
  test.each([
    ["blue", "claude"],
    ["Dark", "claude"],
    ["dark", "dark"],
    ["light", "light"],
    [undefined, "claude"],
  ])("the theme %j applies as %s", (theme, id) => {
    expect(themeIdOf(theme)).toBe(id);
  });

  test("clear shades keep the colour with alpha 0", () => {
    expect(PALETTES.claude.shadeDarkClear).toBe("rgba(128, 42, 16, 0)");
    expect(PALETTES.light.shadeLightClear).toBe("rgba(255, 255, 255, 0)");
    expect([PALETTES.light.bot.inverted, PALETTES.dark.keyboard.keyHi]).toEqual([true, "#FFFFFF"]);
  });
});
