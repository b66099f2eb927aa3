// A thin bar with a knob in the island's own look, for the track position and
// the volume: dragged with the pointer, stepped with the arrow keys.
export class Slider {
  readonly el: HTMLElement;
  private readonly fill: HTMLElement;
  private readonly knob: HTMLElement;
  private value = 0;
  private held: number | null = null;
  private off = false;

  constructor(
    doc: Document,
    cls: string,
    // While the knob moves, and once more where it was let go.
    private readonly onInput: (v: number) => void,
    private readonly onCommit: (v: number) => void,
  ) {
    this.el = doc.createElement("div");
    this.el.className = `media-slider ${cls}`;
    this.el.setAttribute("role", "slider");
    this.el.setAttribute("aria-valuemin", "0");
    this.el.setAttribute("aria-valuemax", "100");
    this.el.tabIndex = 0;
    const track = doc.createElement("span");
    track.className = "media-slider-track";
    this.fill = doc.createElement("span");
    this.fill.className = "media-slider-fill";
    this.knob = doc.createElement("span");
    this.knob.className = "media-slider-knob";
    track.append(this.fill);
    this.el.append(track, this.knob);
    this.el.addEventListener("pointerdown", (e) => this.down(e));
    this.el.addEventListener("pointermove", (e) => this.move(e));
    this.el.addEventListener("pointerup", (e) => this.up(e));
    this.el.addEventListener("pointercancel", () => this.cancel());
    this.el.addEventListener("keydown", (e) => this.key(e));
  }

  get dragging(): boolean {
    return this.held !== null;
  }

  get disabled(): boolean {
    return this.off;
  }

  set disabled(on: boolean) {
    this.off = on;
    this.el.classList.toggle("off", on);
    this.el.setAttribute("aria-disabled", String(on));
    if (on) this.cancel();
  }

  // Shows a value from outside; a drag in progress keeps its own.
  set(v: number): void {
    if (this.held !== null) return;
    this.paint(v);
  }

  private paint(v: number): void {
    this.value = Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
    const pct = `${this.value * 100}%`;
    this.fill.style.width = pct;
    this.knob.style.left = pct;
    this.el.setAttribute("aria-valuenow", String(Math.round(this.value * 100)));
  }

  private at(e: PointerEvent): number {
    const box = this.el.getBoundingClientRect();
    return box.width > 0 ? (e.clientX - box.left) / box.width : 0;
  }

  private down(e: PointerEvent): void {
    if (this.off || e.button !== 0) return;
    e.stopPropagation();
    this.el.setPointerCapture?.(e.pointerId);
    this.held = e.pointerId;
    this.el.classList.add("held");
    this.paint(this.at(e));
    this.onInput(this.value);
  }

  private move(e: PointerEvent): void {
    if (this.held !== e.pointerId) return;
    this.paint(this.at(e));
    this.onInput(this.value);
  }

  private up(e: PointerEvent): void {
    if (this.held !== e.pointerId) return;
    this.paint(this.at(e));
    this.held = null;
    this.el.classList.remove("held");
    this.onCommit(this.value);
  }

  private cancel(): void {
    this.held = null;
    this.el.classList.remove("held");
  }

  private key(e: KeyboardEvent): void {
    if (this.off) return;
    const by = e.key === "ArrowRight" || e.key === "ArrowUp" ? 0.05 : e.key === "ArrowLeft" || e.key === "ArrowDown" ? -0.05 : 0;
    if (by === 0) return;
    e.preventDefault();
    this.paint(this.value + by);
    this.onInput(this.value);
    this.onCommit(this.value);
  }
}
