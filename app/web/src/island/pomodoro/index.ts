// The Pomodoro timer's panel and its operations.
import { emptyViews, type ViewContext } from "../views";

export type PomodoroOp = "start" | "pause" | "resume" | "stop";

export function mountPomodoro(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["pomodoro"]),
    run(_op: PomodoroOp): void {},
    // A notice held back during a focus, for the break report.
    hold(_app: string): void {},
    // The Pomodoro setting changed (first: it is the first load).
    apply(_pref: unknown, _first: boolean): void {},
  };
}
export type Pomodoro = ReturnType<typeof mountPomodoro>;
