// The island's presence: hidden, the compact body ("petit"), open ("home") or
// the greeting played once at launch ("tovel").

export type Presence = "hidden" | "petit" | "home" | "tovel";

export class IslandPresence {
  state: Presence = "hidden";
  greetAutoCollapseDelay = 0.3;
  greetHoverCollapseDelay = 10;
  private greetCollapse: ReturnType<typeof setTimeout> | null = null;

  constructor(
    // The state that follows the greeting ("home" while the page is locked).
    private readonly afterGreet: () => Presence,
    private readonly onTransition: (from: Presence, to: Presence) => void,
  ) {}

  get collapsePending(): boolean {
    return this.greetCollapse !== null;
  }

  private go(to: Presence): void {
    if (to === this.state) return;
    const from = this.state;
    this.state = to;
    this.onTransition(from, to);
  }

  private cancel(): void {
    if (this.greetCollapse !== null) clearTimeout(this.greetCollapse);
    this.greetCollapse = null;
  }

  private schedule(seconds: number): void {
    this.cancel();
    this.greetCollapse = setTimeout(() => {
      this.greetCollapse = null;
      if (this.state === "tovel") this.go(this.afterGreet());
    }, seconds * 1000);
  }

  launch(): void {
    this.cancel();
    this.go("tovel");
  }

  mouseEntered(): void {
    if (this.state === "hidden") this.go("petit");
    else if (this.state === "tovel") this.schedule(this.greetHoverCollapseDelay);
  }

  mouseLeft(): void {
    if (this.state !== "tovel") return;
    this.cancel();
    this.go(this.afterGreet());
  }

  click(): void {
    if (this.state === "petit") this.go("home");
  }

  greetComplete(): void {
    if (this.state === "tovel" && this.greetCollapse === null) this.schedule(this.greetAutoCollapseDelay);
  }

  reveal(): void {
    if (this.state === "hidden") this.go("petit");
  }

  forceHome(): void {
    this.cancel();
    this.go("home");
  }

  forcePetit(): void {
    this.cancel();
    this.go("petit");
  }

  forceHidden(): void {
    this.cancel();
    this.go("hidden");
  }
}
