// What the native side says before the island can take it: the events heard
// from the page's start and the answers to the start-up questions, kept in the
// order they came and handed over in that order once the island listens.
import { listen } from "../engine";

type Handler = (payload: unknown) => void;

export class HeldEvents {
  private kept: (() => void)[] | null = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly events: Set<string>;

  constructor(events: readonly string[]) {
    this.events = new Set(events);
    for (const event of this.events) void listen(event, (p) => this.take(() => this.handlers.get(event)?.(p)), { target: "island" });
  }

  // The island's handler of an event, for what was kept and what follows; an
  // event that was not held from the start is heard from now on.
  on(event: string, handler: Handler): void {
    if (!this.events.has(event)) {
      this.events.add(event);
      void listen(event, (p) => this.take(() => this.handlers.get(event)?.(p)), { target: "island" });
    }
    this.handlers.set(event, handler);
  }

  // An answer, applied in its place among the events.
  answer<T>(asked: Promise<T>, apply: (value: T) => void): Promise<void> {
    return asked.then(
      (value) => this.take(() => apply(value)),
      () => undefined,
    );
  }

  get released(): boolean {
    return this.kept === null;
  }

  // Hands what was kept to the handlers, in order; later events go to them at once.
  release(): void {
    const kept = this.kept ?? [];
    this.kept = null;
    for (const run of kept) run();
  }

  private take(run: () => void): void {
    if (this.kept) this.kept.push(run);
    else run();
  }
}
