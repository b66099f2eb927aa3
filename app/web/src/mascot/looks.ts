// The mascot's fixed looks: what each agent state shows, the eye of each
// emote, the eye shapes and particle kinds.

export type Rgb = [number, number, number];

export const STATES = [
  "idle",
  "working",
  "thinking",
  "searching",
  "approval",
  "question",
  "error",
  "finished",
  "ratelimit",
  "sleeping",
  "focus",
] as const;
export type MascotState = (typeof STATES)[number];

export const EYE_SHAPES = [
  "pill",
  "wide",
  "dot",
  "cup",
  "squint",
  "tired",
  "flat",
  "line",
  "happy",
  "wink",
  "closed",
  "angry",
  "star",
  "heart",
  "spiral",
  "squeeze",
] as const;
export type EyeShape = (typeof EYE_SHAPES)[number];

// Width of each shape relative to a plain pill.
export const EYE_WIDTH: Readonly<Record<EyeShape, number>> = {
  pill: 1,
  wide: 1.16,
  dot: 1,
  cup: 1,
  squint: 1.2,
  tired: 1.24,
  flat: 1.45,
  line: 1.6,
  happy: 1.75,
  wink: 1.75,
  closed: 1.6,
  angry: 1.6,
  star: 1.7,
  heart: 1.25,
  spiral: 1.2,
  squeeze: 1.3,
};

export const EMOTES = ["love", "surprised", "proud", "wink", "yawn", "happy", "annoyed"] as const;
export type Emote = (typeof EMOTES)[number];

export const EMOTE_EYE: Readonly<Record<Emote, EyeShape>> = {
  love: "heart",
  surprised: "pill",
  proud: "star",
  wink: "wink",
  yawn: "tired",
  happy: "happy",
  annoyed: "line",
};

export const PARTICLE_KINDS = ["heart", "star", "spark", "sweat", "steam", "z", "code", "note", "crumb", "bubble"] as const;
export type ParticleKind = (typeof PARTICLE_KINDS)[number];

export type BadgeKind = "dots" | "bang" | "question" | "dot";
export interface Badge {
  kind: BadgeKind;
  color: Rgb;
}

export interface StateLook {
  color: Rgb;
  tint: number;
  eye: EyeShape;
  badge: Badge | null;
  bounces: boolean;
  scans: boolean;
  breathes: boolean;
  zz: boolean;
  sweat: boolean;
  look: { x: number; y: number } | null;
  tilt: number;
}

type Row = [Rgb, number, EyeShape, BadgeKind | null, Partial<StateLook>?];

const ROWS: Record<MascotState, Row> = {
  idle: [[0.902, 0.914, 0.933], 0, "pill", null],
  working: [[0.98, 0.8, 0.082], 0.72, "pill", "dots"],
  thinking: [[0.545, 0.361, 0.965], 0.72, "pill", "dots", { look: { x: 0.55, y: 0.55 } }],
  searching: [[0.388, 0.396, 0.949], 0.72, "pill", "dots", { scans: true }],
  approval: [[0.961, 0.647, 0.141], 0.78, "wide", "bang", { bounces: true }],
  question: [[0.133, 0.827, 0.933], 0.75, "pill", "question", { tilt: -0.14 }],
  error: [[0.957, 0.314, 0.369], 0.78, "flat", "dot"],
  finished: [[0.204, 0.831, 0.6], 0.35, "happy", "dot"],
  ratelimit: [[0.984, 0.573, 0.235], 0.72, "tired", "dot", { sweat: true }],
  sleeping: [[0.58, 0.635, 0.722], 0.32, "closed", null, { breathes: true, zz: true }],
  focus: [[0.937, 0.294, 0.235], 0.18, "squint", null, { breathes: true }],
};

export const STATE_LOOKS: Readonly<Record<MascotState, StateLook>> = Object.fromEntries(
  STATES.map((state) => {
    const [color, tint, eye, badge, other] = ROWS[state];
    const look: StateLook = {
      bounces: false,
      scans: false,
      breathes: false,
      zz: false,
      sweat: false,
      look: null,
      tilt: 0,
      ...other,
      color,
      tint,
      eye,
      badge: badge ? { kind: badge, color } : null,
    };
    return [state, look];
  }),
) as Record<MascotState, StateLook>;

// The sleep act tints the body with it.
export const SLEEPING_COLOR: Readonly<Rgb> = STATE_LOOKS.sleeping.color;

export function isMascotState(value: unknown): value is MascotState {
  return typeof value === "string" && (STATES as readonly string[]).includes(value);
}

export function isEmote(value: unknown): value is Emote {
  return typeof value === "string" && (EMOTES as readonly string[]).includes(value);
}
