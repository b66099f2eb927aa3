// The launch greeting: its timing (the sounds, the completion, hover and
// interrupt). The card's drawing comes with the greeting's own work; the
// island meanwhile shows the card's 640 × 150 panel.
import { emptyViews, type ViewContext } from "../views";

export const GREETING = {
  peek0: 0.65,
  pop0: 1.8,
  end: 5.25,
  autoLeave: 5.9,
  fold: 0.56,
} as const;

export class GreetingCard {
  startMs = 0;
  // When the greeting was interrupted (seconds since start); infinite while it runs on its own.
  tc = Infinity;
  fired = false;
  side = 1;
  running = false;
  onComplete: () => void = () => {};
  private timers: ReturnType<typeof setTimeout>[] = [];

  constructor(
    private readonly play: (id: string) => void,
    private readonly now: () => number = () => performance.now(),
  ) {}

  get elapsed(): number {
    return (this.now() - this.startMs) / 1000;
  }

  // The card shows: running, or folding from the interrupt.
  get shown(): boolean {
    return this.running && (this.tc === Infinity || this.elapsed < this.tc + GREETING.fold);
  }

  private clear(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];
  }

  start(side: number): void {
    this.clear();
    this.startMs = this.now();
    this.tc = Infinity;
    this.fired = false;
    this.running = true;
    this.side = side < 0 ? -1 : 1;
    this.timers.push(
      setTimeout(() => this.play("peek"), GREETING.peek0 * 1000),
      setTimeout(() => this.play("greet"), GREETING.pop0 * 1000),
      setTimeout(() => this.fire(), (GREETING.end + 0.05) * 1000),
    );
  }

  interrupt(): void {
    if (!this.running) return;
    const t = this.elapsed;
    if (t < this.tc) this.tc = t;
    this.clear();
  }

  hover(): void {
    if (this.tc >= GREETING.autoLeave) this.tc = Infinity;
  }

  fire(): void {
    if (this.fired) return;
    this.fired = true;
    this.clear();
    this.onComplete();
  }

  // Per frame: the card is done once its fold has ended.
  frame(): void {
    if (this.running && this.tc !== Infinity && this.elapsed >= this.tc + GREETING.fold) this.running = false;
  }
}

export function mountGreeting(ctx: ViewContext) {
  return { views: emptyViews(ctx, ["greeting"]) };
}
