// The mascot's acts: the base class, the forty acts of the catalogue and the
// one factory that makes them by name.
import type { ActEnv, IdleAct } from "./act";
import { BoraAct, BulbAct, CoffeeAct, ConfettiAct, CoverAct, EnvelopeAct, FoldersAct, MessageAct, MouseAct, NewspaperAct, NotepadAct, PcDoneAct, PonderAct, ShakeAct, StretchAct, TuckAct, UrgentPeekAct, WatchAct, WaterAct, YawnAct } from "./moments";
import { BubblesAct, CubeAct, GameAct, JuggleAct, PaintAct, PhoneAct, PizzaAct, ReadingAct, SleepAct } from "./pool";
import { PlaneAct, PrinterAct } from "./scenes";
import { AwayAct, GiftAct, LaptopAct, PotAct } from "./work";

export { IdleAct, type ActEnv } from "./act";
export { alertBadge, appear, approach, backEase, cosEase, creamDisc, drawHand, HandSpring, keyPath, noise, prand, PropMotion, smoothRange, smoothstep, sunburst, windowed, withAlpha, type Key, type Point } from "./support";
export { BoraAct, BulbAct, CoffeeAct, ConfettiAct, CoverAct, EnvelopeAct, FoldersAct, MessageAct, MouseAct, NewspaperAct, NotepadAct, PcDoneAct, PonderAct, ShakeAct, StretchAct, TuckAct, UrgentPeekAct, WatchAct, WaterAct, YawnAct } from "./moments";
export { BubblesAct, CubeAct, GameAct, JuggleAct, PaintAct, PhoneAct, PizzaAct, ReadingAct, SleepAct, mashAt, SUBJECTS, type BookCover, type PaintSubject } from "./pool";
export { fileKind, PlaneAct, PrinterAct, type FileKind, type PlanePhase, type PlaneScene, type PrinterScene } from "./scenes";
export {
  AWAY_BACK_S,
  AWAY_LEAVE_S,
  AwayAct,
  CODE_GLYPHS,
  GiftAct,
  LaptopAct,
  POT_HITS,
  PotAct,
  potHitTime,
  type AwayPlan,
  type GiftEnd,
  type GiftMode,
  type LaptopMode,
  type LaptopWait,
} from "./work";
export { applyMove, cubePlan, isSolved, solvedCube } from "./cube";

// Every act id, in the catalogue's order.
export const ACT_IDS = [
  "cube",
  "sleep",
  "juggle",
  "phone",
  "game",
  "pizza",
  "bubbles",
  "reading",
  "paint",
  "laptop",
  "printer",
  "plane",
  "envelope",
  "pot",
  "water",
  "waterCheer",
  "notepad",
  "newspaper",
  "gift",
  "away",
  "bulb",
  "learn",
  "coffee",
  "stretch",
  "yawn",
  "waphone",
  "urgent",
  "urgentpeek",
  "urgentmail",
  "tuck",
  "folders",
  "pcdone",
  "watch",
  "confetti",
  "tomatoes",
  "bora",
  "ponder",
  "mouse",
  "cover",
  "shake",
] as const;
export type ActId = (typeof ACT_IDS)[number];

// The idle scheduler's pool, in this order.
export const IDLE_POOL = ["cube", "sleep", "juggle", "phone", "game", "pizza", "bubbles", "reading", "paint"] as const satisfies readonly ActId[];

export function isActId(name: unknown): name is ActId {
  return typeof name === "string" && (ACT_IDS as readonly string[]).includes(name);
}

// The daily summary's act for a local hour: coffee in the morning, a stretch in the afternoon, a yawn otherwise.
export function timeOfDayAct(hour: number): "coffee" | "stretch" | "yawn" {
  if (hour >= 5 && hour < 12) return "coffee";
  if (hour >= 12 && hour < 18) return "stretch";
  return "yawn";
}

const MAKERS: Record<ActId, (deep: boolean, env: ActEnv) => IdleAct> = {
  cube: (_, env) => new CubeAct(env),
  sleep: (deep, env) => new SleepAct(deep, env),
  juggle: (_, env) => new JuggleAct(env),
  phone: (_, env) => new PhoneAct(env),
  game: (_, env) => new GameAct(env),
  pizza: (_, env) => new PizzaAct(env),
  bubbles: (_, env) => new BubblesAct(env),
  reading: (_, env) => new ReadingAct(env),
  paint: (_, env) => new PaintAct(env),
  laptop: (_, env) => new LaptopAct(env),
  printer: (_, env) => new PrinterAct(false, env),
  plane: (_, env) => new PlaneAct(env),
  envelope: (_, env) => new EnvelopeAct(env),
  pot: (_, env) => new PotAct(env),
  water: (_, env) => new WaterAct(false, env),
  waterCheer: (_, env) => new WaterAct(true, env),
  notepad: (_, env) => new NotepadAct(env),
  newspaper: (_, env) => new NewspaperAct(env),
  gift: (_, env) => new GiftAct("", "full", env),
  away: (_, env) => new AwayAct({}, env),
  bulb: (_, env) => new BulbAct(false, env),
  learn: (_, env) => new BulbAct(true, env),
  coffee: (_, env) => new CoffeeAct(env),
  stretch: (_, env) => new StretchAct(env),
  yawn: (_, env) => new YawnAct(env),
  waphone: (_, env) => new MessageAct("waphone", env),
  urgent: (_, env) => new MessageAct("urgent", env),
  urgentpeek: (_, env) => new UrgentPeekAct(env),
  urgentmail: (_, env) => new MessageAct("urgentmail", env),
  tuck: (_, env) => new TuckAct(env),
  folders: (_, env) => new FoldersAct(env),
  pcdone: (_, env) => new PcDoneAct(env),
  watch: (_, env) => new WatchAct(env),
  confetti: (_, env) => new ConfettiAct("confetti", env),
  tomatoes: (_, env) => new ConfettiAct("tomatoes", env),
  bora: (_, env) => new BoraAct(env),
  ponder: (_, env) => new PonderAct(env),
  mouse: (_, env) => new MouseAct(env),
  cover: (_, env) => new CoverAct(env),
  shake: (_, env) => new ShakeAct(env),
};

// A new act by its id; "sleep" with `deep` sleeps until it is interrupted.
// `env` gives the clock and random source (the engine's, from the drivers).
export function createAct(name: ActId, deep = false, env: ActEnv = {}): IdleAct {
  const make = MAKERS[name];
  if (!make) throw new Error(`no act ${String(name)}`);
  return make(deep, env);
}
