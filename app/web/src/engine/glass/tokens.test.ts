// @vitest-environment jsdom
import { afterEach, describe, expect, test } from "vitest";
import { blur_weights, fold_transform, four_radii, grid_busyness } from "./renderer";
import {
  build_glass_scene,
  glassPreset,
  light_text,
  parse_tint,
  reset_event_tokens,
  resolve_glass_tokens,
  RIPPLE_DEFAULTS,
  set_event_tokens,
  THEME_TINTS,
} from "./tokens";

function media(matches: string[]): void {
  window.matchMedia = ((q: string) => ({ matches: matches.includes(q) })) as unknown as typeof window.matchMedia;
}

afterEach(() => {
  reset_event_tokens();
  media([]);
  document.documentElement.removeAttribute("style");
  delete document.documentElement.dataset.theme;
});

describe("the glass tokens", () => {
  test.each([["apple"], [""], ["nope"], [undefined], [42]])("the preset %j that is not one of the four is apple", (name) => {
    expect(resolve_glass_tokens(name, null)).toEqual(glassPreset("apple"));
    expect(glassPreset("apple").shell.bezelBig).toBe(50);
  });

  test("each preset keeps its own numbers and angle", () => {
    expect([glassPreset("claro").shell.depth, glassPreset("fosco").shell.frost, glassPreset("prisma").control.dispersion]).toEqual([22, 18, 1]);
    expect(["apple", "claro", "fosco", "prisma"].map((n) => glassPreset(n).lightAngle)).toEqual([125, 125, 125, 135]);
  });

  test("overrides take finite numbers of known shell and ripple keys and a finite angle; control tokens stay", () => {
    const t = resolve_glass_tokens("fosco", {
      lightAngle: 90,
      shell: { depth: 50, frost: Infinity, tint: "0.9", rim: NaN, bogus: 3 },
      control: { depth: 99 },
      ripple: { strength: 4, size: null, speed: -Infinity },
    });
    expect(t.lightAngle).toBe(90);
    expect(t.shell).toEqual({ ...glassPreset("fosco").shell, depth: 50 });
    expect(t.control).toEqual(glassPreset("fosco").control);
    expect(t.ripple).toEqual({ ...RIPPLE_DEFAULTS, strength: 4 });
    expect(resolve_glass_tokens("apple", { lightAngle: NaN }).lightAngle).toBe(125);
  });

  test("refraction 1 and frost 0.65 give depth × 1/0.6 and frost × 3.25; adaptive frost at most × 1.6", () => {
    const s = build_glass_scene({ liquidRefraction: 1, liquidFrost: 0.65 }, null).tokens;
    const a = glassPreset("apple");
    expect(s.shell.depth).toBeCloseTo(a.shell.depth / 0.6, 9);
    expect(s.shell.frost).toBeCloseTo(a.shell.frost * 3.25, 9);
    expect(s.shell.adaptiveFrost).toBeCloseTo(a.shell.adaptiveFrost * 1.6, 9);
    expect(s.control.dispersion).toBeCloseTo(a.control.dispersion / 0.6, 9);
    // The defaults are the same numbers; dispersion is capped at 1.
    expect(build_glass_scene({}, null).tokens).toEqual(s);
    expect(build_glass_scene({ liquidPreset: "prisma" }, null).tokens.control.dispersion).toBe(1);
    expect(build_glass_scene({ liquidRefraction: 7, liquidFrost: -1 }, null).tokens.shell).toMatchObject({ depth: a.shell.depth / 0.6, frost: 0, adaptiveFrost: 0 });
  });

  test("the clear variant quarters the tint, takes a fifth of the frost, no adaptive frost and half the adaptive tint", () => {
    const plain = build_glass_scene({}, null).tokens.shell;
    const clear = build_glass_scene({ liquidClear: true }, null);
    expect(clear.clear).toBe(true);
    expect(clear.tokens.shell.tint).toBeCloseTo(plain.tint * 0.25, 9);
    expect(clear.tokens.shell.frost).toBeCloseTo(plain.frost * 0.2, 9);
    expect(clear.tokens.shell.adaptiveFrost).toBe(0);
    expect(clear.tokens.shell.adaptiveTint).toBeCloseTo(plain.adaptiveTint * 0.5, 9);
  });

  test.each<[string[], { solid: number; contrast: boolean; mouse: unknown }]>([
    [[], { solid: 0, contrast: false, mouse: { x: 3, y: 4 } }],
    [["(prefers-reduced-transparency: reduce)"], { solid: 0.85, contrast: false, mouse: { x: 3, y: 4 } }],
    [["(prefers-contrast: more)"], { solid: 0, contrast: true, mouse: { x: 3, y: 4 } }],
    [["(forced-colors: active)"], { solid: 0, contrast: true, mouse: { x: 3, y: 4 } }],
    [["(prefers-reduced-motion: reduce)"], { solid: 0, contrast: false, mouse: null }],
  ])("with %j preferred the scene has %j", (queries, want) => {
    media(queries);
    expect(build_glass_scene({}, { x: 3, y: 4 })).toMatchObject(want);
  });

  test("the tint is --base, else the theme's; light text below 0.45 luminance", () => {
    document.documentElement.dataset.theme = "light";
    expect(build_glass_scene({}, null)).toMatchObject({ tint: THEME_TINTS.light, lightText: false });
    document.documentElement.dataset.theme = "sepia";
    expect(build_glass_scene({}, null).tint).toEqual(THEME_TINTS.claude);
    document.documentElement.style.setProperty("--base", "#102030");
    expect(build_glass_scene({}, null)).toMatchObject({ tint: [16 / 255, 32 / 255, 48 / 255], lightText: true });
  });

  test.each<[string, number[] | null]>([
    ["#ff8000", [1, 128 / 255, 0]],
    [" rgb(255, 0, 51) ", [1, 0, 0.2]],
    ["rgba(0, 255, 0, 0.5)", [0, 1, 0]],
    ["rgb(0 0 255 / 50%)", [0, 0, 1]],
    ["#fff", null],
    ["red", null],
    ["", null],
  ])("the tint %j reads as %j", (text, want) => {
    expect(parse_tint(text)).toEqual(want);
  });

  test("light text follows the tint's luminance", () => {
    expect([light_text(THEME_TINTS.dark), light_text(THEME_TINTS.light), light_text(THEME_TINTS.claude)]).toEqual([true, false, false]);
  });

  test("a liquid-tokens payload replaces the scene's tokens by its finite known numbers only", () => {
    set_event_tokens({ lightAngle: 10, shell: { depth: 5, tint: "x" }, control: { rim: 0 } });
    const s = build_glass_scene({ liquidPreset: "prisma", liquidRefraction: 0.6, liquidFrost: 0.2 }, null);
    expect(s.tokens.lightAngle).toBe(10);
    expect(s.tokens.shell).toMatchObject({ depth: 5, tint: glassPreset("apple").shell.tint });
    expect(s.tokens.control.rim).toBe(0);
    // Payloads without a token set's shape change nothing.
    for (const bad of [null, "x", 3, [], { shell: "text" }]) set_event_tokens(bad);
    expect(build_glass_scene({ liquidRefraction: 0.6, liquidFrost: 0.2 }, null).tokens).toEqual(s.tokens);
  });
});

describe("the renderer's arithmetic", () => {
  test.each<[unknown, number[]]>([
    [8, [8, 8, 8, 8]],
    [[1], [1, 1, 1, 1]],
    [[1, 2], [1, 2, 1, 2]],
    [[1, 2, 3], [1, 2, 3, 2]],
    [[1, 2, 3, 4], [1, 2, 3, 4]],
  ])("the radii %j are %j", (r, want) => {
    expect(four_radii(r as number[])).toEqual(want);
  });

  test("the transform scales the sides about the centre, moves it by (e, f) and the radii by the smaller scale", () => {
    const s = fold_transform({ x: 10, y: 20, w: 100, h: 50, r: [10, 20, 10, 20], m: [2, 0, 0, 0.5, 5, -5] });
    expect(s).toMatchObject({ x: -35, y: 27.5, w: 200, h: 25, r: [5, 10, 5, 10] });
    const rotated = fold_transform({ x: 0, y: 0, w: 10, h: 10, r: 2, m: [0, 1, -1, 0, 0, 0] });
    expect(rotated).toMatchObject({ w: 10, h: 10, r: [2, 2, 2, 2] });
  });

  test("the blur weights are a normalized 13-tap Gaussian", () => {
    const w = blur_weights(2);
    expect(w[0] + 2 * w.slice(1).reduce((a, b) => a + b)).toBeCloseTo(1, 12);
    expect(w[1] / w[0]).toBeCloseTo(Math.exp(-1 / 8), 12);
  });

  test("busyness: the spread and the neighbours' differences, bright the mean; nothing under it is calm and mid-bright", () => {
    const flat = new Float32Array(16).fill(0.4);
    expect(grid_busyness(flat, 4, 4, { i0: 0, i1: 3, j0: 0, j1: 3 })).toEqual({ busy: 0, bright: expect.closeTo(0.4, 6) });
    const stripes = Float32Array.from({ length: 16 }, (_, k) => (k % 2 ? 0.2 : 0.3));
    const got = grid_busyness(stripes, 4, 4, { i0: 0, i1: 3, j0: 0, j1: 3 });
    // Standard deviation 0.05 and neighbours 0.1 apart: 3 × 0.05 + 6 × 0.1 = 0.75.
    expect(got.busy).toBeCloseTo(0.75, 5);
    expect(got.bright).toBeCloseTo(0.25, 6);
    expect(grid_busyness(flat, 4, 4, { i0: 5, i1: 9, j0: 0, j1: 1 })).toEqual({ busy: 0, bright: 0.5 });
  });
});
