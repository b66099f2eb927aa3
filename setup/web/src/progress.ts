// The working screen's bar. The run's real length is unknown, so the fill
// follows a curve that slows toward 90 %; the answer moves it to the end.
import { progressFraction } from "./logic";

export const FINISH_SLIDE_MS = 400;
export const FINISH_WAIT_MS = 420;

export interface BarClock {
  now(): number;
  frame(fn: () => void): number;
  cancelFrame(id: number): void;
  setTimeout(fn: () => void, ms: number): number;
}

export interface FillLike {
  style: { width: string; transition: string };
}

export class ProgressBar {
  private readonly startedAt: number;
  private frameId: number | null = null;
  private finishing: Promise<void> | null = null;

  constructor(
    readonly fill: FillLike,
    private readonly clock: BarClock,
    private readonly reduced: boolean,
  ) {
    this.startedAt = clock.now();
    fill.style.transition = "none";
    fill.style.width = "0%";
    this.tick();
  }

  private tick = (): void => {
    const t = (this.clock.now() - this.startedAt) / 1000;
    this.fill.style.width = `${(progressFraction(t) * 100).toFixed(3)}%`;
    this.frameId = this.clock.frame(this.tick);
  };

  get running(): boolean {
    return this.frameId !== null;
  }

  // Stops the growth where it is (a failed run's bar is dropped).
  stop(): void {
    if (this.frameId !== null) this.clock.cancelFrame(this.frameId);
    this.frameId = null;
  }

  // Stops the growth and slides to the end; resolves once the end has shown.
  finish(): Promise<void> {
    if (this.finishing) return this.finishing;
    this.stop();
    this.fill.style.transition = this.reduced ? "none" : `width ${FINISH_SLIDE_MS / 1000}s ease-out`;
    this.fill.style.width = "100%";
    this.finishing = this.reduced ? Promise.resolve() : new Promise((done) => this.clock.setTimeout(done, FINISH_WAIT_MS));
    return this.finishing;
  }
}
