// Selection pills: a shape behind the chosen item of a group that slides,
// stretching towards the new item and then catching up.
import { ensurePositioned, reducedMotion } from "./motion";
import { pageBox } from "./viewport";

export type PillLook = "copy" | "bar" | "own";

export interface PillGroup {
  container: string;
  items: string;
  look?: PillLook;
  barInset?: number;
  barHeight?: number;
  barColor?: string;
  barOffset?: number;
  lens?: boolean;
  live?: () => boolean;
}

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const SUB_STEP = 1 / 240;
const MAX_FRAME_S = 0.05;
const LEAD = { omega: 30, zeta: 1 };
const TRAIL = { omega: 17, zeta: 0.85 };
const STILL_PX = 0.3;
const STILL_SPEED = 4;
const RESNAP_PX = 0.5;
const EDGES = ["x0", "y0", "x1", "y1"] as const;
type Edge = (typeof EDGES)[number];

// One frame of the four edge springs towards the goal; `lead` tells which
// edge of each axis leads the motion. Returns whether the pill is still.
export function stepEdges(box: Box, velocity: Box, goal: Box, lead: Record<Edge, boolean>, dt: number): boolean {
  const frame = Math.min(MAX_FRAME_S, Math.max(0, dt));
  const n = Math.max(1, Math.ceil(frame / SUB_STEP - 1e-9));
  const h = frame / n;
  for (const edge of EDGES) {
    const { omega, zeta } = lead[edge] ? LEAD : TRAIL;
    for (let i = 0; i < n; i++) {
      const a = omega * omega * (goal[edge] - box[edge]) - 2 * zeta * omega * velocity[edge];
      velocity[edge] += a * h;
      box[edge] += velocity[edge] * h;
    }
  }
  return EDGES.every((e) => Math.abs(goal[e] - box[e]) < STILL_PX && Math.abs(velocity[e]) < STILL_SPEED);
}

// Which edge leads on each axis when moving from `from` to `to`.
export function leadingEdges(from: Box, to: Box): Record<Edge, boolean> {
  const dx = to.x0 + to.x1 - (from.x0 + from.x1);
  const dy = to.y0 + to.y1 - (from.y0 + from.y1);
  return { x0: dx <= 0, x1: dx >= 0, y0: dy <= 0, y1: dy >= 0 };
}

const centreOf = (b: Box): Box => {
  const cx = (b.x0 + b.x1) / 2;
  const cy = (b.y0 + b.y1) / 2;
  return { x0: cx, y0: cy, x1: cx, y1: cy };
};

const moved = (a: Box, b: Box) => EDGES.some((e) => Math.abs(a[e] - b[e]) > RESNAP_PX);

// Items measured with their transitions off, and the inline transition each
// gets back at the next frame.
const pendingTransitions = new WeakMap<HTMLElement, string>();

class Pill {
  readonly span: HTMLSpanElement;
  box: Box = { x0: 0, y0: 0, x1: 0, y1: 0 };
  velocity: Box = { x0: 0, y0: 0, x1: 0, y1: 0 };
  goal: Box = { x0: 0, y0: 0, x1: 0, y1: 0 };
  lead: Record<Edge, boolean> = { x0: true, y0: true, x1: true, y1: true };
  shown = false;
  vanishing = false;
  moving = false;
  placed = false;
  radius = 10;
  chosen: HTMLElement | null = null;
  private readonly observer: MutationObserver;
  private readonly resize: ResizeObserver | null;

  constructor(
    readonly container: HTMLElement,
    readonly group: PillGroup,
    private readonly manager: Pills,
    private handover: Box | null,
  ) {
    const doc = container.ownerDocument;
    this.span = doc.createElement("span");
    this.span.className = "slide-pill pill-chosen";
    this.span.setAttribute("aria-hidden", "true");
    container.dataset.pills = "on";
    const look = group.look ?? "copy";
    if (look !== "own") container.dataset.pillLook = look;
    container.style.isolation = "isolate";
    ensurePositioned(container);
    container.prepend(this.span);
    this.observer = new MutationObserver(() => this.update());
    this.observer.observe(container, { childList: true, subtree: true, attributes: true, attributeFilter: ["class"] });
    const RO = doc.defaultView?.ResizeObserver;
    this.resize = RO ? new RO(() => this.refit()) : null;
    this.resize?.observe(container);
    this.update();
  }

  destroy(): void {
    this.observer.disconnect();
    this.resize?.disconnect();
  }

  private items(): HTMLElement[] {
    return [...this.container.querySelectorAll<HTMLElement>(this.group.items)].filter((el) => el !== this.span);
  }

  // The chosen item's box inside the container, with its corner radius.
  private measure(item: HTMLElement): { box: Box; radius: number } {
    const c = this.container;
    let x: number, y: number;
    const w = item.offsetWidth;
    const h = item.offsetHeight;
    if (item.offsetParent === c) {
      x = item.offsetLeft;
      y = item.offsetTop;
    } else {
      const ir = item.getBoundingClientRect();
      const cr = c.getBoundingClientRect();
      x = ir.left - cr.left - c.clientLeft + c.scrollLeft;
      y = ir.top - cr.top - c.clientTop + c.scrollTop;
    }
    const g = this.group;
    if (g.look === "bar") {
      const inset = g.barInset ?? 0;
      const height = g.barHeight ?? 3;
      const bottom = y + h + (g.barOffset ?? 0);
      return { box: { x0: x + inset, y0: bottom - height, x1: x + w - inset, y1: bottom }, radius: height / 2 };
    }
    const r = parseFloat(getComputedStyle(item).borderTopLeftRadius);
    return { box: { x0: x, y0: y, x1: x + w, y1: y + h }, radius: r > 0 ? r : 10 };
  }

  // Copies the chosen item's own look onto the pill, and an idle item's onto the container.
  private copyLook(chosen: HTMLElement): void {
    const look = (el: HTMLElement) => {
      // A second measure before the frame must not take the "none" set by
      // the first for the element's own transition.
      if (!pendingTransitions.has(el)) {
        pendingTransitions.set(el, el.style.transition);
        el.ownerDocument.defaultView!.requestAnimationFrame(() => {
          el.style.transition = pendingTransitions.get(el) ?? "";
          pendingTransitions.delete(el);
        });
      }
      el.style.transition = "none";
      el.classList.add("pill-measure");
      const s = getComputedStyle(el);
      const out = { bg: s.background, shadow: s.boxShadow, border: s.border };
      el.classList.remove("pill-measure");
      void getComputedStyle(el).background;
      return out;
    };
    const on = look(chosen);
    Object.assign(this.span.style, { background: on.bg, boxShadow: on.shadow, border: on.border });
    const idle = this.items().find((el) => el !== chosen && !el.classList.contains("on") && !el.matches(":hover"));
    if (idle) {
      const off = look(idle);
      this.container.style.setProperty("--pill-off-bg", off.bg);
      this.container.style.setProperty("--pill-off-shadow", off.shadow);
      this.container.style.setProperty("--pill-off-border", off.border);
    }
  }

  get lastBox(): Box | null {
    return this.placed ? { ...this.box } : null;
  }

  update(): void {
    // A container that replaced its children took the pill out with them.
    if (this.span.parentElement !== this.container) this.container.prepend(this.span);
    const items = this.items();
    // Adding a class it already has would still notify the observer.
    for (const el of items) if (!el.classList.contains("pill-item")) el.classList.add("pill-item");
    const chosen = items.find((el) => el.classList.contains("on")) ?? null;
    const live = this.group.live ? this.group.live() : true;
    const still = !this.placed || !live || this.manager.reduced;
    if (!chosen) {
      this.chosen = null;
      if (!this.shown) return;
      if (still) return this.hide();
      this.vanishing = true;
      this.retarget(centreOf(this.box));
      return;
    }
    const changed = chosen !== this.chosen;
    this.chosen = chosen;
    if (changed && (this.group.look ?? "copy") === "copy") this.copyLook(chosen);
    const { box, radius } = this.measure(chosen);
    this.radius = radius;
    this.vanishing = false;
    if (still) {
      if (!this.placed && live && !this.manager.reduced && this.handover) this.grow(this.handover, box);
      else this.snap(box);
      return;
    }
    if (!this.shown) this.grow(centreOf(box), box);
    else if (changed) this.retarget(box);
    else if (this.moving) this.goal = box;
    else if (moved(this.box, box)) this.snap(box);
  }

  private grow(from: Box, to: Box): void {
    this.box = { ...from };
    this.velocity = { x0: 0, y0: 0, x1: 0, y1: 0 };
    this.handover = null;
    this.placed = true;
    this.shown = true;
    this.retarget(to);
  }

  refit(): void {
    if (!this.chosen) return;
    const { box } = this.measure(this.chosen);
    if (this.moving) this.goal = box;
    else if (moved(this.box, box)) this.snap(box);
  }

  private retarget(goal: Box): void {
    this.lead = leadingEdges(this.box, goal);
    this.goal = goal;
    this.moving = true;
    this.draw();
    this.manager.animate();
  }

  private snap(box: Box): void {
    this.box = { ...box };
    this.goal = { ...box };
    this.velocity = { x0: 0, y0: 0, x1: 0, y1: 0 };
    this.moving = false;
    this.placed = true;
    this.shown = true;
    this.handover = null;
    this.draw();
  }

  private hide(): void {
    this.shown = false;
    this.vanishing = false;
    this.moving = false;
    this.draw();
  }

  step(dt: number): boolean {
    if (!this.moving) return false;
    if (stepEdges(this.box, this.velocity, this.goal, this.lead, dt)) {
      this.box = { ...this.goal };
      this.velocity = { x0: 0, y0: 0, x1: 0, y1: 0 };
      this.moving = false;
      if (this.vanishing) {
        this.hide();
        return false;
      }
    }
    this.draw();
    return this.moving;
  }

  draw(): void {
    const { x0, y0, x1, y1 } = this.box;
    const w = Math.max(0, x1 - x0);
    const h = Math.max(0, y1 - y0);
    const s = this.span.style;
    s.transform = `translate(${x0}px, ${y0}px)`;
    s.width = `${w}px`;
    s.height = `${h}px`;
    s.borderRadius = `${Math.min(this.radius, w / 2, h / 2)}px`;
    if (this.group.look === "bar") s.background = this.group.barColor ?? "currentColor";
    if (this.shown) this.span.dataset.shown = "on";
    else delete this.span.dataset.shown;
  }
}

class Pills {
  readonly pills = new Map<HTMLElement, Pill>();
  readonly reduced: boolean;
  // The last box of a group's pill, handed to the container that replaces it.
  private readonly handover = new Map<PillGroup, Box>();
  private frame = 0;
  private last = 0;

  constructor(
    readonly doc: Document,
    readonly groups: PillGroup[],
  ) {
    this.reduced = reducedMotion(doc.defaultView!);
    this.scan();
    new MutationObserver(() => this.scan()).observe(doc.body, { childList: true, subtree: true });
  }

  scan(): void {
    for (const [el, pill] of this.pills) {
      if (el.isConnected) continue;
      const box = pill.lastBox;
      if (box) this.handover.set(pill.group, box);
      pill.destroy();
      this.pills.delete(el);
    }
    for (const group of this.groups) {
      for (const el of this.doc.querySelectorAll<HTMLElement>(group.container)) {
        if (this.pills.has(el)) continue;
        const box = this.handover.get(group) ?? null;
        this.handover.delete(group);
        this.pills.set(el, new Pill(el, group, this, box));
      }
    }
  }

  animate(): void {
    if (this.frame) return;
    const win = this.doc.defaultView!;
    this.last = performance.now();
    const tick = (now: number) => {
      const dt = Math.max(0, now - this.last) / 1000;
      this.last = now;
      let moving = false;
      for (const pill of this.pills.values()) if (pill.step(dt)) moving = true;
      this.frame = moving ? win.requestAnimationFrame(tick) : 0;
    };
    this.frame = win.requestAnimationFrame(tick);
  }

  // The pills' shapes for the page's liquid glass, in viewport coordinates.
  lensShapes(): { element: HTMLElement; shape: { x: number; y: number; w: number; h: number; r: number; kind: "control" } }[] {
    const out = [];
    for (const pill of this.pills.values()) {
      if (pill.group.lens === false || !pill.shown) continue;
      const r = pageBox(pill.span);
      const radius = parseFloat(pill.span.style.borderRadius) || 0;
      out.push({ element: pill.span, shape: { x: r.x, y: r.y, w: r.w, h: r.h, r: radius, kind: "control" as const } });
    }
    return out;
  }
}

const managers = new WeakMap<Document, Pills>();

export function install_selection_pills(groups: PillGroup[], doc: Document = document): void {
  const existing = managers.get(doc);
  if (existing) {
    existing.groups.push(...groups);
    existing.scan();
    return;
  }
  managers.set(doc, new Pills(doc, [...groups]));
}

export function pillLensShapes(doc: Document = document) {
  return managers.get(doc)?.lensShapes() ?? [];
}

// Whether a pill that casts a lens is sliding: the glass follows it while it does.
export function pillLensesMoving(doc: Document = document): boolean {
  const m = managers.get(doc);
  return !!m && [...m.pills.values()].some((p) => p.moving && p.group.lens !== false);
}
