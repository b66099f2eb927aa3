import { afterEach, describe, expect, test } from "vitest";
import { ManualClock, seededRandom } from "../../test/mascot-fixtures";
import { activePalette, PALETTES } from "../engine/theme";
import { eyeShapeOf } from "./draw";
import { MascotEngine, type MascotAct } from "./engine";
import { STATE_LOOKS, type MascotState } from "./looks";
import { BODY_POINTS, bodyPath, halfWidthAt, HALF_WIDTH, OUTLINE_144, outlineRadius } from "./outline";
import { hasColour, RecordingCanvas, type Paint, type RecordingGradient } from "./recording_canvas";
import { drawHandBall, drawStateGlow } from "./shapes";

const W = 240;
const H = 220;
// R = 0.3 × (240 − 2 × 20) = 60; body centre (120, 110 + 20 + 0.06 R).
const R = 60;
const CX = 120;
const CY = 133.6;

function engine(setup?: (e: MascotEngine) => void): MascotEngine {
  const clock = new ManualClock(100);
  const e = new MascotEngine({ now: clock.now, random: seededRandom(3) });
  e.sideOverhang = 20;
  e.particleOverhang = 40;
  e.setState("idle", true);
  setup?.(e);
  return e;
}

function draw(e: MascotEngine): RecordingCanvas {
  const canvas = new RecordingCanvas();
  e.draw(canvas.context, W, H);
  return canvas;
}

const ink = () => activePalette.bot.ink;
const fills = (c: RecordingCanvas, colour: string) => c.painted(colour, "fill").length;
const bodyFill = (c: RecordingCanvas) => c.paints.find((p) => p.op === "fill" && p.points.length === BODY_POINTS)!;

afterEach(() => {
  Object.assign(activePalette, structuredClone(PALETTES.claude));
});

describe("outline", () => {
  test("runs from -1.14 at the top to 0.96 at the bottom and is 1.14 at its widest", () => {
    expect(outlineRadius(-Math.PI / 2)).toBeCloseTo(1.14, 6);
    expect(outlineRadius(Math.PI / 2)).toBeCloseTo(0.96, 6);
    let widest = 0;
    for (let y = -1.14; y <= 0.96; y += 0.005) widest = Math.max(widest, halfWidthAt(y));
    expect(widest).toBeGreaterThan(1.12);
    expect(widest).toBeLessThanOrEqual(HALF_WIDTH);
    expect([halfWidthAt(-1.2), halfWidthAt(1)]).toEqual([0, 0]);
    expect(OUTLINE_144).toHaveLength(144);
    expect(Math.min(...OUTLINE_144.map((p) => p[1]))).toBeCloseTo(-1.14, 6);
  });

  test("morphed all the way, the body path lies on the rounded square", () => {
    const pts = bodyPath(new Float64Array(BODY_POINTS * 2), 1, 1);
    for (let i = 0; i < BODY_POINTS; i++) {
      const x = Math.abs(pts[2 * i]);
      const y = Math.abs(pts[2 * i + 1]);
      // Distance to the rounded rectangle of half-sizes 1 × 0.94 and corner radius 0.42.
      const dx = Math.max(0, x - (1 - 0.42));
      const dy = Math.max(0, y - (0.94 - 0.42));
      const edge = dx > 0 && dy > 0 ? Math.hypot(dx, dy) - 0.42 : Math.max(x - 1, y - 0.94);
      expect(Math.abs(edge)).toBeLessThan(1e-9);
    }
  });
});

describe("frame geometry", () => {
  test.each([
    [0, 1],
    [0.3, 1],
    [0, 0.8],
  ])("with tilt %s and vertical scale %s the bottom point stays on the ground", (tilt, sy) => {
    const c = draw(
      engine((e) => {
        e.tilt = tilt;
        e.sy = sy;
      }),
    );
    // Point 36 of 144 points straight down.
    const [x, y] = bodyFill(c).points[36];
    expect(x).toBeCloseTo(CX, 6);
    expect(y).toBeCloseTo(CY + 0.96 * R, 6);
  });

  test("the transient float and nod leave the fields as they were, also when painting fails", () => {
    const e = engine();
    e.floatW.value = 1;
    e.nod = { oy: 0.1, tilt: 0.1, sx: 0.1, sy: 0.1, pitch: 0.1 };
    e.bodyYaw.value = 0.3;
    const before = [e.oy, e.ox, e.tilt, e.sx, e.sy, e.pitch];
    const act: MascotAct = {
      steer: () => {},
      drawFront: () => {
        throw new Error("prop");
      },
    };
    e.startAct(act);
    const canvas = new RecordingCanvas();
    expect(() => e.draw(canvas.context, W, H)).toThrow("prop");
    expect([e.oy, e.ox, e.tilt, e.sx, e.sy, e.pitch]).toEqual(before);
    expect(canvas.depth).toBe(0);
  });

  test("front-facing eyes sit 0.06 R below the centre, mirrored", () => {
    const eyes = draw(engine()).painted(ink(), "fill");
    expect(eyes).toHaveLength(2);
    const [left, right] = eyes.map((p) => {
      const xs = p.points.map((q) => q[0]);
      const ys = p.points.map((q) => q[1]);
      return [(Math.min(...xs) + Math.max(...xs)) / 2, (Math.min(...ys) + Math.max(...ys)) / 2];
    });
    expect(left[1]).toBeCloseTo(CY + 0.06 * R, 6);
    expect(right[1]).toBeCloseTo(CY + 0.06 * R, 6);
    expect(left[0] + right[0]).toBeCloseTo(2 * CX, 6);
    expect(right[0] - CX).toBeGreaterThan(0.3 * R);
  });
});

describe("what is drawn", () => {
  test.each([
    [0, 2],
    [0.8, 2],
    [1.5, 1],
    [-1.5, 1],
    [Math.PI, 0],
  ])("turned to yaw %s the mascot draws %i eye(s)", (yaw, eyes) => {
    expect(fills(draw(engine((e) => (e.yaw = yaw))), ink())).toBe(eyes);
  });

  test.each([
    [0, true],
    [1, false],
  ])("with morph %s blush, tint, headphones and badge are drawn: %s", (morph, shown) => {
    const e = engine((x) => {
      x.setState("working");
      x.col = [...x.colT];
      x.badge = STATE_LOOKS.working.badge;
      x.badgeS = 1;
      x.blush = 1;
      x.phones = { alpha: 1, lift: 0, hands: 0 };
      x.morph = morph;
    });
    const c = draw(e);
    const tint = c.paints.some((p) => typeof p.style !== "string" && (p.style as RecordingGradient).stops.some(([, s]) => s.startsWith("rgba(250,204,21,")));
    expect(tint).toBe(shown);
    expect(fills(c, "rgba(255,120,150,") > 0).toBe(shown);
    expect(c.painted(activePalette.headphones.hi).length > 0).toBe(shown);
    expect(fills(c, "rgb(250,204,21)") > 0).toBe(shown);
    // The morphed body opens its mouth slot line.
    expect(c.painted("rgba(255,255,255,0.55)", "stroke").length > 0).toBe(!shown);
  });

  test.each([
    [null, true],
    [[0.2, 0.6, 0.9], false],
  ])("body colour %j: tint, vignette and sheen drawn: %s", (bodyColor, shaded) => {
    const c = draw(
      engine((e) => {
        e.setState("working");
        e.col = [...e.colT];
        e.bodyColor = bodyColor as [number, number, number] | null;
      }),
    );
    expect(c.painted("rgba(250,204,21,").length > 0).toBe(shaded);
    expect(c.painted("rgba(0,0,0,0.2)").length > 0).toBe(shaded);
    expect(c.painted(`rgba(255,255,255,${activePalette.bot.sheen})`).length > 0).toBe(shaded);
    if (bodyColor) expect(bodyFill(c).style).toBe("rgb(51,153,230)");
  });

  test.each<[MascotState, boolean, boolean]>([
    ["working", false, true],
    ["working", true, false],
    ["approval", true, true],
  ])("a %s badge with an act that hides dots (%s) is drawn: %s", (state, hidesDots, shown) => {
    const e = engine((x) => {
      x.badge = STATE_LOOKS[state].badge;
      x.badgeS = 1;
      x.startAct({ steer: () => {}, hidesDots });
    });
    const colour = `rgb(${STATE_LOOKS[state].color.map((v) => Math.round(v * 255)).join(",")})`;
    expect(fills(draw(e), colour) > 0).toBe(shown);
  });

  test("the badge sits up and left of the centre, scaled by its pop", () => {
    const e = engine((x) => {
      x.badge = STATE_LOOKS.error.badge;
      x.badgeS = 0.5;
    });
    const [black, colour] = draw(e).paints.filter((p) => p.op === "fill" && p.radii.length === 1 && p.radii[0] < 0.25 * R);
    expect(black.style).toBe("#000");
    expect(black.points[0][0]).toBeCloseTo(CX - 0.72 * R, 6);
    expect(black.points[0][1]).toBeCloseTo(CY - 0.72 * R, 6);
    expect(black.radii[0]).toBeCloseTo(0.2 * R * 0.5, 6);
    expect(colour.radii[0]).toBeCloseTo(0.135 * R * 0.5, 6);
  });

  test("the light palette's dark body casts a shadow; a mini engine does not", () => {
    Object.assign(activePalette, structuredClone(PALETTES.light));
    expect(bodyFill(draw(engine())).shadowColor).toBe("rgba(110, 120, 140, 0.4)");
    expect(bodyFill(draw(engine((e) => (e.isMini = true)))).shadowColor).toBe("rgba(0, 0, 0, 0)");
  });

  test.each([
    [20, false, 2],
    [20, true, 0],
    [13.5, false, 0],
  ])("greeting hands at a drawing width giving R %s (mini %s): %i", (r, mini, hands) => {
    const e = engine((x) => {
      x.sideOverhang = 0;
      x.isMini = mini;
      x.hands = 1;
    });
    const c = new RecordingCanvas();
    e.draw(c.context, r / 0.3, r / 0.3);
    expect(c.painted("rgba(0,0,0,0.08)", "stroke")).toHaveLength(hands);
  });

  test.each([
    [0.05, 0.25],
    [0.1, 0.5],
    [0.6, 0.5],
  ])("a particle at a life share of %s is drawn at alpha %s; one not started is not drawn", (share, alpha) => {
    const e = engine();
    e.emitAt("crumb", 0, 0, 0, 0, 2, 0.2);
    e.particles[0].age = share * 2;
    e.emitAt("crumb", 0, 0, 0, 0, 2, 0.2);
    e.particles[1].age = -0.1;
    const crumbs = draw(e).painted("#E3A548", "fill");
    expect(crumbs).toHaveLength(1);
    expect(crumbs[0].alpha).toBeCloseTo(alpha, 6);
    expect(crumbs[0].radii[0]).toBeCloseTo(0.32 * 0.2 * R * (1 + 0.4 * share), 6);
  });
});

describe("eye shape", () => {
  test.each<[string, (e: MascotEngine) => void, string]>([
    ["the state's eye", (e) => e.setState("error"), "flat"],
    ["an act's eye over the state's", (e) => (e.actEye = "dot"), "dot"],
    ["an override over the act's", (e) => ((e.actEye = "dot"), (e.eyeOverride = "heart")), "heart"],
    ["a fast drag", (e) => ((e.dragPose = 1), (e.dragVX = 1200)), "happy"],
    ["a slow drag", (e) => ((e.dragPose = 1), (e.dragVX = 300)), "wide"],
    ["a drag under an override", (e) => ((e.dragPose = 1), (e.eyeOverride = "dot")), "dot"],
    ["rage", (e) => ((e.rage = 0.6), (e.eyeOverride = "heart")), "angry"],
    ["an open slot", (e) => ((e.morph = 1), (e.slotHTarget = 0.2)), "cup"],
    ["a closed slot", (e) => (e.morph = 1), "pill"],
  ])("%s", (_, setup, shape) => {
    expect(eyeShapeOf(engine(setup))).toBe(shape);
  });
});

describe("state glow and hand ball", () => {
  test.each([
    ["idle", "#FFFFFF", 0.15],
    ["sleeping", "#FFFFFF", 0.15],
    ["working", "#FACC15", 0.65],
    ["focus", "#EF4B3C", 0.65],
    ["unknown", "#FFFFFF", 0.65],
  ])("%s glows in %s at strength %s", (state, hex, s) => {
    const c = new RecordingCanvas();
    drawStateGlow(c.context, 50, 60, 100, state);
    const g = c.paints[0].style as RecordingGradient;
    expect(g.args).toEqual([50, 60, 0, 50, 60, 0.62 * 1.1 * 100 + 6]);
    const v = parseInt(hex.slice(1), 16);
    const rgb = `${(v >> 16) & 255},${(v >> 8) & 255},${v & 255}`;
    expect(g.stops).toEqual([
      [0, `rgba(${rgb},${s})`],
      [0.55, `rgba(${rgb},${0.45 * s})`],
      [1, `rgba(${rgb},0)`],
    ]);
  });

  test("a hand ball is 1.2 × its size across with the palette's arm colours, and nothing when tiny", () => {
    const c = new RecordingCanvas();
    drawHandBall(c.context, 10, 10, 0.8, activePalette);
    expect(c.paints).toHaveLength(0);
    drawHandBall(c.context, 10, 10, 20, activePalette);
    expect(c.paints[0].radii).toEqual([12]);
    expect(c.paints[0].shadowColor).toBe("rgba(40,20,10,0.16)");
    expect((c.paints[0].style as RecordingGradient).stops.map((s) => s[1])).toEqual([activePalette.bot.armTop, activePalette.bot.armBottom]);
  });
});

// The checks below hold the drawing to its stated order and measures, which
// the golden images cannot: they were drawn by this same code.

type Layer = string | null;

// Which layer of the frame a paint belongs to, from its colours and shape.
function layerOf(p: Paint, m: number): Layer {
  const stops = typeof p.style === "string" ? [p.style] : p.style.stops.map(([, c]) => c);
  const is = (c: string) => stops.includes(c);
  const starts = (c: string) => stops.some((s) => s.startsWith(c));
  const pal = activePalette;
  if (p.op === "clip") return null;
  if (is("#0000A1")) return "act back";
  if (is("#0000A2")) return "act on body";
  if (is("#0000A3")) return "act front";
  if (is(pal.headphones.hi) || is("#050506") || is("rgba(255,255,255,0.22)") || is("rgba(255,255,255,0.5)") || is("rgba(255,255,255,0.38)"))
    return "headphones";
  if (p.op === "fill" && p.points.length === BODY_POINTS && is(pal.bot.top)) return "body";
  if (is(pal.bot.top) || is("rgba(0,0,0,0.08)")) return "greeting hands";
  if (is("rgb(255,107,107)")) return "rage";
  if (typeof p.style !== "string" && starts("rgba(245,165,36,")) return "tint";
  if (is("rgba(0,0,0,0.2)")) return "vignette";
  if (is(`rgba(255,255,255,${pal.bot.sheen})`)) return "sheen";
  if (starts("rgba(255,120,150,")) return "blush";
  if (is(pal.bot.ink)) return "eyes";
  if (is(`rgba(255,255,255,${0.55 * m})`) || is("rgb(7,8,10)") || is(`rgba(255,255,255,${0.28 * m})`)) return "mouth slot";
  if (is("#000") || is("rgb(245,165,36)") || p.op === "text") return "badge";
  if (is("#E3A548")) return "particles";
  if (is("rgba(0,0,0,0.55)") || is("#FF3B30")) return "anger mark";
  return `unknown ${JSON.stringify(stops)}`;
}

// Successive paints of one layer counted once.
function layerRuns(c: RecordingCanvas, m: number): string[] {
  const runs: string[] = [];
  for (const p of c.paints) {
    const layer = layerOf(p, m);
    if (layer && runs.at(-1) !== layer) runs.push(layer);
  }
  return runs;
}

const box = (points: [number, number][]) => {
  const xs = points.map((q) => q[0]);
  const ys = points.map((q) => q[1]);
  return { x0: Math.min(...xs), x1: Math.max(...xs), y0: Math.min(...ys), y1: Math.max(...ys) };
};

describe("painting order", () => {
  test("a frame with every layer paints them in the stated order", () => {
    const morph = 0.15;
    Object.assign(activePalette, { botShadow: "rgba(110, 120, 140, 0.4)" });
    const mark = (colour: string) => (ctx: CanvasRenderingContext2D) => {
      ctx.fillStyle = colour;
      ctx.beginPath();
      ctx.arc(0, 0, 1, 0, 1);
      ctx.fill();
    };
    const e = engine((x) => {
      x.setState("approval");
      x.col = [...x.colT];
      x.badge = STATE_LOOKS.approval.badge;
      x.badgeS = 1;
      x.hands = 1;
      // Turned so that one cup is behind the head and the other in front.
      x.yaw = 0.6;
      x.phones = { alpha: 1, lift: 0, hands: 0 };
      x.blush = 1;
      // Enough to open the slot, too little to hide the badge or the headphones.
      x.morph = morph;
      x.slotH = 0.2;
      // Enough for the anger mark, too little to hide the badge.
      x.rage = 0.4;
      x.emitAt("crumb", 0, 0, 0, 0, 2, 0.2);
      x.particles[0].age = 0.5;
      x.startAct({ steer: () => {}, drawBack: mark("#0000A1"), drawOnBody: mark("#0000A2"), drawFront: mark("#0000A3") });
    });
    const c = draw(e);
    expect(layerRuns(c, morph)).toEqual([
      "greeting hands",
      "act back",
      "headphones",
      "body",
      "rage",
      "tint",
      "vignette",
      "sheen",
      "blush",
      "eyes",
      "mouth slot",
      "act on body",
      "headphones",
      "act front",
      "badge",
      "particles",
      "anger mark",
    ]);
    // The body's first paint casts the palette's shadow.
    expect(bodyFill(c).shadowColor).toBe("rgba(110, 120, 140, 0.4)");
  });
});

describe("measures", () => {
  const phones = (setup: (e: MascotEngine) => void, width = W) => {
    const e = engine((x) => {
      x.phones = { alpha: 1, lift: 0, hands: 0 };
      setup(x);
    });
    const c = new RecordingCanvas();
    e.draw(c.context, width, H);
    const painted = c.paints.filter((p) => hasColour(p.style, activePalette.headphones.hi));
    return { c, bands: painted.filter((p) => p.op === "stroke"), cups: painted.filter((p) => p.op === "fill").map((p) => box(p.points)) };
  };

  test.each([
    [0, 0],
    [0.5, 0],
    [0, 0.3],
  ])("the headband (lift %s, pitch %s) is 0.15 R wide with a 0.035 R highlight and tops the outline raised × 1.1 / 0.88", (lift, pitch) => {
    const { c, bands } = phones((e) => {
      e.phones.lift = lift;
      e.pitch = pitch;
    });
    expect(bands.length).toBeGreaterThan(0);
    for (const band of bands) expect(band.lineWidth).toBeCloseTo(0.15 * R, 9);
    const highlights = c.painted("rgba(255,255,255,0.38)", "stroke");
    expect(highlights.length).toBe(bands.length);
    for (const h of highlights) expect(h.lineWidth).toBeCloseTo(0.035 * R, 9);
    if (pitch === 0) {
      // The highest point, straight up: the outline's top 1.14 raised, then lifted by lift × 1.15 half-heights.
      const top = bands.flatMap((b) => b.points).reduce((a, q) => (q[1] < a[1] ? q : a));
      expect(top[0]).toBeCloseTo(CX, 6);
      expect(top[1]).toBeCloseTo(CY - 1.14 * (1.1 / 0.88) * R - lift * 1.15 * 0.88 * R, 6);
    }
  });

  test("a small mascot's headband has no highlight", () => {
    // R = 0.3 × (50 − 2 × 20) = 3 px.
    const { c, bands } = phones(() => {}, 50);
    expect(bands.length).toBeGreaterThan(0);
    expect(c.painted("rgba(255,255,255,0.38)")).toEqual([]);
  });

  test.each([
    ["edge-on", 0, 0.32],
    ["facing", (2 * Math.PI) / 3, 0.53],
  ])("the ear cups seen %s are 0.66 R high and %s R wide", (_, yaw, width) => {
    const { cups } = phones((e) => (e.yaw = yaw));
    expect(cups).toHaveLength(2);
    for (const cup of cups) {
      expect(cup.y1 - cup.y0).toBeCloseTo(0.66 * R, 6);
      expect(cup.x1 - cup.x0).toBeCloseTo(width * R, 6);
    }
  });

  test.each([
    [1, 0.2, true, true],
    [0.5, 0.2, true, true],
    [1, 0.05, true, false],
    [1, 0.01, false, false],
  ])("the mouth slot at morph %s open %s: line across 1.8 R m at the top, slot below it %s, highlight %s", (m, open, slot, highlight) => {
    const c = draw(
      engine((e) => {
        e.morph = m;
        e.slotH = open;
      }),
    );
    const top = CY - R * (0.88 + 0.06 * m);
    const [line] = c.painted(`rgba(255,255,255,${0.55 * m})`, "stroke");
    expect(box(line.points)).toEqual({
      x0: expect.closeTo(CX - 0.9 * R * m, 6),
      x1: expect.closeTo(CX + 0.9 * R * m, 6),
      y0: expect.closeTo(top, 6),
      y1: expect.closeTo(top, 6),
    });
    const height = open * R * m;
    const dark = c.painted("rgb(7,8,10)", "fill");
    expect(dark.length).toBe(slot ? 1 : 0);
    if (slot) {
      expect(box(dark[0].points)).toEqual({
        x0: expect.closeTo(CX - 0.9 * R * m, 6),
        x1: expect.closeTo(CX + 0.9 * R * m, 6),
        y0: expect.closeTo(top, 6),
        y1: expect.closeTo(top + height, 6),
      });
    }
    const shine = c.painted(`rgba(255,255,255,${0.28 * m})`, "stroke");
    expect(shine.length).toBe(highlight ? 1 : 0);
    // Along the slot's bottom edge, inside it.
    for (const q of shine[0]?.points ?? []) expect(q[1]).toBeGreaterThan(top + height - 1.5);
    for (const q of shine[0]?.points ?? []) expect(q[1]).toBeLessThanOrEqual(top + height);
  });

  test.each([
    [0.8, 1],
    [0.55, 0.5],
    [0.3, 0],
  ])("the anger mark at rage %s: four quarter arcs at %s of full size up and right of the centre", (rage, share) => {
    const c = draw(engine((e) => (e.rage = rage)));
    const black = c.painted("rgba(0,0,0,0.55)", "stroke");
    const red = c.painted("#FF3B30", "stroke");
    if (share === 0) {
      expect([...black, ...red]).toEqual([]);
      return;
    }
    // The engine's clock reads 100 s.
    const size = 0.36 * R * share * (1 + 0.12 * Math.sin(14 * 100));
    const mx = CX + 0.95 * R;
    const my = CY - 0.92 * R;
    const around = (points: [number, number][][]) =>
      points.map(([[x, y]]) => [Math.round(((x - mx) / size) * 100) / 100, Math.round(((y - my) / size) * 100) / 100]).sort();
    const corners = [
      [-0.62, -0.62],
      [-0.62, 0.62],
      [0.62, -0.62],
      [0.62, 0.62],
    ];
    for (const [pass, width] of [
      [black, 0.44],
      [red, 0.26],
    ] as const) {
      expect(pass).toHaveLength(4);
      expect(around(pass.map((p) => p.points))).toEqual(corners.sort());
      for (const arc of pass) {
        expect(arc.radii[0]).toBeCloseTo(0.42 * size, 6);
        expect(arc.lineWidth).toBeCloseTo(width * size, 6);
      }
    }
    expect(c.paints.indexOf(black[3])).toBeLessThan(c.paints.indexOf(red[0]));
  });
});
