// The nine acts the idle scheduler draws from, each about a minute long
// with the 2.3 s look-around before it; one file an act.
export { BubblesAct } from "./bubbles";
export { CubeAct } from "./cube";
export { GameAct, mashAt } from "./game";
export { JuggleAct } from "./juggle";
export { PaintAct, SUBJECTS, type PaintSubject } from "./paint";
export { PhoneAct } from "./phone";
export { PizzaAct } from "./pizza";
export { ReadingAct, type BookCover } from "./reading";
export { DEEP_SLEEP_STILL_S, SleepAct } from "./sleep";
