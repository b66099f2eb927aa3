import { describe, expect, test } from "vitest";
import { ManualClock, runFrames, seededRandom } from "../../test/mascot-fixtures";
import { MascotEngine, type MascotAct, type TweenProp } from "./engine";
import { STATE_LOOKS, type EyeShape, type MascotState } from "./looks";

interface Rig {
  e: MascotEngine;
  clock: ManualClock;
  // Sounds with the engine time they played at, relative to the start.
  sounds: [string, number][];
  run(seconds: number): void;
}

function rig(setup?: (e: MascotEngine) => void): Rig {
  const clock = new ManualClock(100);
  const e = new MascotEngine({ now: clock.now, random: seededRandom(42) });
  const sounds: [string, number][] = [];
  e.sounds = { play: (id) => sounds.push([id, Math.round((clock.t - 100) * 1000) / 1000]) };
  setup?.(e);
  e.setState("idle", true);
  // Random blinks would blur the checks on the eyes' tweens.
  e.nextBlink = Infinity;
  return { e, clock, sounds, run: (s) => runFrames(e, clock, s) };
}

const keyValues = (e: MascotEngine, prop: TweenProp) => e.tweens.get(prop)?.keys.map((k) => k[0]);
const blinking = (e: MascotEngine) => e.tweens.has("open");

describe("state changes", () => {
  test("the current state again does nothing", () => {
    const { e, run } = rig();
    e.setState("working");
    run(0.5);
    e.tint = 0.3;
    const token = e.badgeToken;
    e.setState("working");
    expect(e.tint).toBe(0.3);
    expect(e.badgeToken).toBe(token);
    expect(blinking(e)).toBe(false);
  });

  test("idle forced on an idle engine re-applies the row without a blink", () => {
    const { e } = rig();
    e.tint = 0.4;
    e.tgTilt = 0.3;
    e.colT = [0, 0, 0];
    e.setState("idle", true);
    expect(e.tint).toBe(0);
    expect(e.tgTilt).toBe(0);
    expect(e.colT).toEqual(STATE_LOOKS.idle.color);
    expect(blinking(e)).toBe(false);
  });

  test("a state not in the table shows idle", () => {
    const { e } = rig();
    e.setState("working");
    e.setState("dancing" as MascotState);
    expect(e.state).toBe("idle");
  });

  test.each<[MascotState, { blink: boolean; tween?: [TweenProp, number[]]; particles?: [string, number, number] }]>([
    ["working", { blink: true }],
    ["thinking", { blink: true }],
    ["sleeping", { blink: true }],
    ["question", { blink: true }],
    ["error", { blink: false, tween: ["ox", [0.08, -0.08, 0.05, 0]] }],
    ["approval", { blink: false, tween: ["oy", [-0.2, 0]] }],
    ["ratelimit", { blink: false, particles: ["sweat", 1, 0] }],
    ["finished", { blink: false, tween: ["roll", [2 * Math.PI]], particles: ["spark", 5, 0.5] }],
  ])("%s reacts with its own motion", (state, want) => {
    const { e, run } = rig();
    e.setState(state);
    expect(e.colT).toEqual(STATE_LOOKS[state].color);
    expect(e.tint).toBe(STATE_LOOKS[state].tint);
    expect(blinking(e)).toBe(want.blink);
    if (want.tween) expect(keyValues(e, want.tween[0])).toEqual(want.tween[1]);
    if (want.particles) {
      const [kind, n, after] = want.particles;
      const count = () => e.particles.filter((p) => p.type === kind).length;
      if (after > 0) {
        run(after - 0.02);
        expect(count()).toBe(0);
        run(0.04);
      }
      expect(count()).toBe(n);
    }
  });

  test("the finishing roll comes back to 0", () => {
    const { e, run } = rig();
    e.setState("finished");
    run(0.5);
    expect(e.roll).toBeGreaterThan(1);
    run(0.5);
    expect(e.roll).toBe(0);
    expect(e.isLocked("roll")).toBe(false);
  });
});

describe("slaps", () => {
  test.each([
    ["three within 1.7 s", 1, [0, 0.5, 1.0]],
    ["the first one out of the window", 0, [0, 1.0, 1.75]],
    ["four quick ones", 1, [0, 0.2, 0.4, 0.6]],
    ["six quick ones", 2, [0, 0.2, 0.4, 0.6, 0.8, 1.0]],
  ])("%s: onTriple %i time(s)", (_, triples, times) => {
    const { e, run } = rig();
    let calls = 0;
    e.onTriple = () => calls++;
    let at = 0;
    for (const t of times) {
      run(t - at);
      at = t;
      e.slap();
    }
    expect(calls).toBe(triples);
  });

  test("the third slap clears the count, shows no line eyes and plays no annoyed", () => {
    const { e, run, sounds } = rig();
    e.onTriple = () => {};
    e.slap();
    run(0.3);
    e.slap();
    const lineUntil = e.eyeOverrideUntil;
    run(0.3);
    e.slap();
    expect(e.slapTimes).toEqual([]);
    expect(e.eyeOverrideUntil).toBe(lineUntil);
    run(0.3);
    expect(sounds).toEqual([
      ["slap", 0],
      ["annoyed", 0.067],
      ["slap", 0.3],
      ["annoyed", 0.367],
      ["slap", 0.6],
    ]);
  });
});

describe("emotes", () => {
  test.each<[Parameters<MascotEngine["triggerEmote"]>[0], number, EyeShape, number]>([
    ["annoyed", 5, "line", 0.8],
    ["love", 1.8, "heart", 1.8],
    ["surprised", 1.2, "pill", 1.2],
    ["proud", 2, "star", 2],
    ["wink", 1, "wink", 1],
    ["happy", 2.5, "happy", 2.5],
  ])("%s for %s s holds %s eyes for %s s", (emote, seconds, eye, held) => {
    const { e, run } = rig();
    e.triggerEmote(emote, seconds);
    run(held - 0.05);
    expect(e.eyeOverride).toBe(eye);
    run(0.1);
    expect(e.eyeOverride).toBe(null);
  });

  test("an emote's eyes fall back to the permanent eye", () => {
    const { e, run } = rig();
    e.setPermanentEmote("love");
    e.triggerEmote("happy", 1);
    run(1.1);
    expect(e.eyeOverride).toBe("heart");
    expect(e.eyeOverrideUntil).toBe(Infinity);
  });

  test("yawn closes the eyes after 700 ms and lets out two z", () => {
    const { e, run } = rig();
    e.triggerEmote("yawn", 2);
    run(0.68);
    expect(e.eyeOverride).toBe("tired");
    run(0.04);
    expect(e.eyeOverride).toBe("closed");
    expect(e.particles.filter((p) => p.type === "z")).toHaveLength(2);
  });

  test("surprised widens the eyes and narrows them back after d × 600 ms", () => {
    const { e, run } = rig();
    e.triggerEmote("surprised", 1.2);
    expect(e.tgEs).toBe(1.25);
    run(0.7);
    expect(e.tgEs).toBe(1.25);
    expect(e.es).toBeGreaterThan(1.1);
    run(0.04);
    expect(e.tgEs).toBe(1);
  });

  test("love blushes, holds it and fades it by the end", () => {
    const { e, run } = rig();
    e.triggerEmote("love", 2);
    expect(e.particles.filter((p) => p.type === "heart")).toHaveLength(4);
    run(1);
    expect(e.blush).toBe(1);
    run(1.05);
    expect(e.blush).toBe(0);
  });

  test("annoyed plays its sound 60 ms later", () => {
    const { e, run, sounds } = rig();
    e.triggerEmote("annoyed");
    run(0.05);
    expect(sounds).toEqual([]);
    run(0.02);
    expect(sounds.map((s) => s[0])).toEqual(["annoyed"]);
  });
});

describe("badge", () => {
  test("a new badge comes 100 ms after the change and pops to full size", () => {
    const { e, run } = rig();
    e.setState("working");
    run(0.09);
    expect(e.badge).toBe(null);
    run(0.02);
    expect(e.badge?.kind).toBe("dots");
    run(0.3);
    expect(e.badgeS).toBe(1);
  });

  test.each<[string, MascotState, MascotState, MascotState, string | null]>([
    ["none to dots and back", "idle", "working", "idle", null],
    ["bang to dots and back", "approval", "working", "approval", "bang"],
    ["dots to bang to dot", "working", "approval", "error", "dot"],
  ])("a change back and forth within 100 ms ends with the last badge only: %s", (_, from, via, to, last) => {
    const { e, run } = rig();
    e.setState(from);
    run(0.5);
    e.setState(via);
    run(0.05);
    e.setState(to);
    const seen = new Set<string | null>();
    for (let i = 0; i < 30; i++) {
      run(1 / 60);
      seen.add(e.badge?.kind ?? null);
    }
    expect(seen).toEqual(new Set([STATE_LOOKS[from].badge?.kind ?? null, last]));
    expect(e.badge?.kind ?? null).toBe(last);
  });
});

describe("tweens", () => {
  test("keys run in order from the current value, then the field unlocks and onComplete runs once", () => {
    const { e, run } = rig();
    let done = 0;
    e.ox = 0.2;
    e.anim(
      "ox",
      [
        [1, 100, "lin"],
        [0.5, 100, "lin"],
      ],
      () => done++,
    );
    expect(e.isLocked("ox")).toBe(true);
    run(0.05);
    expect(e.ox).toBeCloseTo(0.6, 5);
    run(0.1);
    expect(e.ox).toBeCloseTo(0.75, 1);
    run(0.1);
    expect(e.isLocked("ox")).toBe(false);
    expect(done).toBe(1);
  });

  test.each<[TweenProp, "tint" | "tgTilt", MascotState]>([
    ["tint", "tint", "working"],
    ["tilt", "tgTilt", "question"],
  ])("a tween on %s keeps setState from overwriting %s until it ends", (prop, field, state) => {
    const { e, run } = rig();
    e.anim(prop, [[0.3, 400, "lin"]]);
    run(0.1);
    e.setState(state);
    expect(e[field]).not.toBe(STATE_LOOKS[state][prop === "tint" ? "tint" : "tilt"]);
    run(0.2);
    if (prop === "tint") expect(e.tint).toBeCloseTo(0.3 * 0.75, 1);
    run(0.2);
    expect(e.isLocked(prop)).toBe(false);
    if (prop === "tint") expect(e.tint).toBe(0.3);
    else expect(e.tgTilt).toBe(0);
  });

  test("a locked field is left alone by the springs", () => {
    const { e, run } = rig();
    e.lookX = 1;
    e.anim("yaw", [[0.1, 500, "lin"]]);
    run(0.2);
    expect(e.yaw).toBeCloseTo(0.04, 2);
    run(0.6);
    expect(e.yaw).toBeGreaterThan(0.5);
  });

  test("a new tween of a field replaces the old one and starts where the field is", () => {
    const { e, run } = rig();
    let first = 0;
    e.anim("oy", [[1, 100, "lin"]], () => first++);
    run(0.05);
    e.anim("oy", [[0, 100, "lin"]]);
    expect(e.tweens.get("oy")?.from).toBeCloseTo(0.5, 5);
    run(0.2);
    expect(first).toBe(0);
    expect(e.oy).toBeCloseTo(0, 2);
  });
});

describe("greeting", () => {
  test("the hands rise at 250 ms with the sound, wave until 1.55 s and go down", () => {
    const { e, run, sounds } = rig();
    e.greet();
    expect(e.eyeOverride).toBe("happy");
    run(0.24);
    expect(e.hands).toBe(0);
    run(0.35);
    expect(e.hands).toBe(1);
    expect(sounds.map((s) => s[0])).toEqual(["greet"]);
    // The delayed step runs on the first frame at or after 250 ms.
    expect(sounds[0][1]).toBeGreaterThanOrEqual(0.25);
    expect(sounds[0][1]).toBeLessThan(0.25 + 1 / 60 + 0.001);
    expect(e.waveUntil - e.waveStart).toBeCloseTo(1.1, 6);
    run(1.2);
    expect(e.hands).toBe(0);
  });

  test.each<[string, (e: MascotEngine) => void]>([
    ["a slap", (e) => e.slap()],
    ["a drag", (e) => e.setDragged(true)],
    ["an act", (e) => e.startAct({ steer: () => {} })],
    ["anger", (e) => e.enrage()],
  ])("%s stops a greeting", (_, stop) => {
    const { e, run, sounds } = rig();
    e.greet();
    run(0.1);
    stop(e);
    run(1.6);
    expect(e.hands).toBe(0);
    expect(e.waveUntil).toBe(0);
    expect(sounds.map((s) => s[0])).not.toContain("greet");
  });
});

describe("particles", () => {
  test.each([
    [1, [0]],
    [5, [-1, 0, 1]],
    [6, [-1, 0, 1]],
    [2, [0]],
    [4, [-1, 1]],
  ])("emit star %i spreads its stars evenly across o = %j", (n, os) => {
    const { e } = rig();
    e.emit("star", n);
    expect(e.particles).toHaveLength(os.length);
    e.particles.forEach((p, i) => {
      expect(Math.abs(p.x - 0.6 * os[i])).toBeLessThanOrEqual(0.06);
      expect(Math.abs(p.vx - 0.45 * os[i])).toBeLessThanOrEqual(0.05);
      expect(p.age).toBeCloseTo(-0.12 * i, 10);
    });
  });

  test("other kinds come n at a time, staggered; z drifts up and right", () => {
    const { e } = rig();
    e.emit("z", 3);
    e.emit("heart", 2);
    const z = e.particles.slice(0, 3);
    expect(z.map((p) => p.age)).toEqual([-0, -0.14, -0.28]);
    for (const p of z) {
      expect(p.x).toBeGreaterThanOrEqual(0.1);
      expect(p.x).toBeLessThanOrEqual(1);
      expect(p.vx).toBeGreaterThan(0);
      expect(p.vy).toBeLessThan(-0.44);
    }
    expect(e.particles).toHaveLength(5);
  });

  test("emitAt works in body units and keeps the extra fields", () => {
    const { e } = rig();
    e.emitAt("code", 1.3, -2.6, 0.13, -1.3, 2, 0.2, { glyph: "{}", color: "#fff" });
    expect(e.particles[0]).toMatchObject({ type: "code", x: 1, y: -2, vx: 0.1, vy: -1, age: 0, life: 2, size: 0.2, glyph: "{}", color: "#fff" });
  });

  test("scatter flings the started particles without a jump and leaves the unstarted ones", () => {
    const { e, run } = rig();
    e.emit("heart", 3);
    e.emit("z", 1);
    run(0.2);
    const before = e.particles.map((p) => ({ ...p }));
    e.scatter("heart");
    const at = (p: { x: number; y: number; vx: number; vy: number; age: number }) => [p.x + p.vx * p.age, p.y + p.vy * p.age];
    const [first, second, third, z] = e.particles;
    for (const [i, p] of [first, second].entries()) {
      expect(at(p)[0]).toBeCloseTo(at(before[i])[0], 10);
      expect(at(p)[1]).toBeCloseTo(at(before[i])[1], 10);
      expect(Math.abs(p.vx)).toBeGreaterThanOrEqual(1.4);
      expect(p.life).toBeLessThanOrEqual(p.age + 0.4);
    }
    expect(third).toEqual(before[2]);
    expect(z).toEqual(before[3]);
  });

  test("a particle is gone once its age reaches its life", () => {
    const { e, run } = rig();
    e.emitAt("crumb", 0, 0, 0, 0, 0.5);
    run(0.48);
    expect(e.particles).toHaveLength(1);
    run(0.04);
    expect(e.particles).toHaveLength(0);
  });
});

describe("headphones and groove", () => {
  test("a mini engine takes no headphones and no groove", () => {
    const { e, run } = rig((x) => (x.isMini = true));
    e.setHeadphones(true);
    e.setGroove(true);
    run(1);
    expect(e.phonesOn).toBe(false);
    expect(e.phones).toEqual({ alpha: 0, lift: 0, hands: 0 });
    expect(e.groove).toBe(0);
  });

  test("with reduced motion the headphones appear at once and the groove nods stay zero", () => {
    const { e, run } = rig((x) => (x.reducedMotion = true));
    e.setHeadphones(true);
    expect(e.phones).toEqual({ alpha: 1, lift: 0, hands: 0 });
    expect(e.phonesAnim).toBe(null);
    e.setGroove(true);
    run(2);
    expect(e.groove).toBeGreaterThan(0.9);
    expect(e.nod).toEqual({ oy: 0, tilt: 0, sx: 0, sy: 0, pitch: 0 });
    e.setHeadphones(false);
    expect(e.phones.alpha).toBe(0);
  });

  test("putting them on fades in, lowers them with a squash at 0.7 s and is done at 1.1 s", () => {
    const { e, run } = rig();
    e.setHeadphones(true);
    expect(e.phones.lift).toBe(1);
    run(0.3);
    expect(e.phones.alpha).toBe(1);
    expect(e.phones.hands).toBe(1);
    expect(e.phones.lift).toBeGreaterThan(0.8);
    expect(e.isLocked("sy")).toBe(false);
    run(0.42);
    expect(e.phones.lift).toBe(0);
    expect(e.isLocked("sy")).toBe(true);
    run(0.4);
    expect(e.phonesAnim).toBe(null);
    expect(e.phones).toEqual({ alpha: 1, lift: 0, hands: 0 });
  });

  test("taking them off lifts and fades them out by 0.95 s; off while invisible resets at once", () => {
    const { e, run } = rig();
    e.setHeadphones(true);
    run(1.2);
    e.setHeadphones(false);
    run(0.5);
    expect(e.phones.lift).toBeGreaterThan(0.5);
    expect(e.phones.alpha).toBe(1);
    run(0.5);
    expect(e.phones).toEqual({ alpha: 0, lift: 0, hands: 0 });
    e.setHeadphones(true);
    e.setHeadphones(false);
    expect(e.phonesAnim).toBe(null);
    expect(e.phones.alpha).toBe(0);
  });

  test("grooving with the headphones on nods and lets notes rise, but not during an act", () => {
    const { e, run } = rig();
    e.setHeadphones(true);
    e.setGroove(true);
    run(3);
    const notes = e.particles.filter((p) => p.type === "note").length;
    expect(notes).toBeGreaterThanOrEqual(1);
    expect(Math.abs(e.nod.pitch) + Math.abs(e.nod.sy)).toBeGreaterThan(0);
    e.particles.length = 0;
    e.startAct({ steer: () => {}, upright: true });
    run(3);
    expect(e.particles.filter((p) => p.type === "note")).toHaveLength(0);
    expect(e.nod.tilt).toBe(0);
  });
});

describe("frame scheduling", () => {
  test("a settled idle engine only loops; a state change makes it move", () => {
    const { e, run } = rig();
    run(3);
    expect(e.moving).toBe(false);
    expect(e.looping).toBe(true);
    expect(e.onlyLooping).toBe(true);
    expect(e.busy).toBe(true);
    e.setState("working");
    expect(e.moving).toBe(true);
    expect(e.onlyLooping).toBe(false);
  });

  test("a delayed step keeps the engine moving until it has run", () => {
    const { e, run } = rig();
    run(3);
    e.triggerEmote("annoyed");
    run(0.02);
    expect(e.tweens.size).toBe(0);
    expect(e.moving).toBe(true);
  });

  test.each<[string, (e: MascotEngine) => void]>([
    ["a mini engine", (e) => (e.isMini = true)],
    ["a sleeping one", (e) => e.setState("sleeping")],
    ["an approval", (e) => e.setState("approval")],
  ])("%s keeps looping", (_, setup) => {
    const { e, run } = rig();
    setup(e);
    run(3);
    expect(e.looping).toBe(true);
  });
});

describe("acts", () => {
  const steering = (pose: Partial<MascotEngine>): MascotAct => ({ steer: (e) => Object.assign(e, pose) });

  test("the act's targets are taken directly and the look springs follow them", () => {
    const { e, run } = rig();
    e.lookX = 1;
    e.startAct(steering({ tgYaw: 0.4, tgPitch: -0.2, tgTilt: 0.1, actEye: "dot" }));
    run(1 / 60);
    expect([e.yaw, e.pitch, e.tilt]).toEqual([0.4, -0.2, 0.1]);
    expect(e.lookYaw.value).toBe(0.4);
  });

  test("glances are ignored while an act runs", () => {
    const { e, run } = rig();
    e.startAct(steering({}));
    e.glance(0.5, 0.35, 800);
    run(0.3);
    expect(e.glanceX).toBe(0);
  });

  test("ending an act clears its pose and gives the state back its colour and tint", () => {
    const { e, run } = rig();
    e.setState("working");
    e.startAct(steering({ actEye: "star", actOy: 0.2, actBlink: 0.5, gazeX: 0.1, gazeY: 0.1, actCross: 0.2, tgEs: 1.3, tint: 0, colT: [0, 0, 0], blush: 0.8 }));
    run(0.2);
    e.endAct();
    expect({ eye: e.actEye, oy: e.actOy, blink: e.actBlink, gx: e.gazeX, gy: e.gazeY, cross: e.actCross, es: e.tgEs }).toEqual({
      eye: null,
      oy: 0,
      blink: 0,
      gx: 0,
      gy: 0,
      cross: 0,
      es: 1,
    });
    expect(e.tint).toBe(0.72);
    expect(e.colT).toEqual(STATE_LOOKS.working.color);
    run(0.5);
    expect(e.blush).toBe(0);
  });
});

describe("permanent emotes and mini behaviours", () => {
  test("a permanent emote holds its eye with no end; null clears it", () => {
    const { e } = rig();
    e.setPermanentEmote("happy");
    expect([e.permanentEye, e.eyeOverride, e.eyeOverrideUntil]).toEqual(["happy", "happy", Infinity]);
    e.setPermanentEmote(null);
    expect([e.permanentEye, e.eyeOverride]).toEqual([null, null]);
  });

  test("wink only schedules behaviours and leaves the eyes alone", () => {
    const { e, clock } = rig();
    e.setPermanentEmote("wink");
    expect(e.eyeOverride).toBe(null);
    expect(e.miniNextBehavior - clock.t).toBeGreaterThanOrEqual(0.8);
    expect(e.miniNextBehavior - clock.t).toBeLessThanOrEqual(2.5);
  });

  test("a happy mini mascot hops, and waits 0.4 s while its offset is held", () => {
    const { e, run, clock } = rig((x) => (x.isMini = true));
    e.setPermanentEmote("happy");
    e.anim("oy", [[0, 300, "lin"]]);
    run(1 / 60);
    expect(e.miniNextBehavior - clock.t).toBeCloseTo(0.4, 6);
    run(0.5);
    expect(keyValues(e, "oy")).toEqual([-0.3, 0.03, 0]);
  });

  test("an annoyed mini mascot shakes its head", () => {
    const { e, run } = rig((x) => (x.isMini = true));
    e.setPermanentEmote("annoyed");
    run(1 / 60);
    expect(keyValues(e, "yaw")).toEqual([-0.65, 0.65, -0.5, 0.4, -0.2, 0]);
  });
});

describe("reduced motion", () => {
  test.each<[string, (e: MascotEngine) => void, TweenProp[], EyeShape | null]>([
    ["a slap", (e) => e.slap(), [], "line"],
    ["an approval", (e) => e.setState("approval"), [], null],
    ["a finish", (e) => e.setState("finished"), [], null],
    ["a greeting", (e) => e.greet(), [], "happy"],
    ["surprise", (e) => e.triggerEmote("surprised"), [], "pill"],
    ["love", (e) => e.triggerEmote("love"), ["blush"], "heart"],
  ])("%s keeps its story but drops hops, squashes and spins", (_, act, tweens, eye) => {
    const { e } = rig((x) => (x.reducedMotion = true));
    act(e);
    expect([...e.tweens.keys()].filter((p) => p !== "badgeS")).toEqual(tweens);
    expect(e.eyeOverride).toBe(eye);
    expect(e.roll).toBe(0);
  });
});

describe("anger and drag", () => {
  test("enrage works once; steam puffs every 0.3 s until calm, which shows line eyes", () => {
    const { e, run, sounds } = rig();
    let puffs = 0;
    const emitSteam = e.emitSteam.bind(e);
    e.emitSteam = () => {
      puffs++;
      emitSteam();
    };
    e.enrage();
    e.enrage();
    expect(sounds.map((s) => s[0])).toEqual(["annoyed"]);
    expect(e.particles.filter((p) => p.type === "steam")).toHaveLength(2);
    run(0.66);
    expect(puffs).toBe(3);
    expect(e.angry()).toBe(true);
    e.calm();
    expect(e.eyeOverride).toBe("line");
    run(0.7);
    expect(e.rage).toBe(0);
    expect(puffs).toBe(3);
  });

  test("a drag leans the head with the drag's speed and lets go with zero speed", () => {
    const { e, run } = rig();
    e.setDragged(true);
    e.dragVX = 2800;
    run(1);
    expect(e.tiltSpring.target).toBeCloseTo(-0.38, 3);
    expect(e.tgYaw).toBeCloseTo(0.62, 3);
    e.setDragged(false);
    expect([e.dragVX, e.dragVY]).toEqual([0, 0]);
  });
});
