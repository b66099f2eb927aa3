// The Pomodoro's pill and view for the shared cases, mounted on the test page.
import "../../src/island/pomodoro/pomodoro.css";
export { PomodoroPill } from "../../src/island/pomodoro/pill";
export { PomodoroView } from "../../src/island/pomodoro/view";
export { PomodoroTimer } from "../../src/island/pomodoro/timer";
