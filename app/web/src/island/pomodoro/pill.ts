// The Pomodoro pill beside the compact island: an icon, the time (or what to
// do next) and a fill of what is left. It takes the pointer, so the island
// reports its box as an input area.
import { POMODORO_COLORS } from "../../engine/layout";
import { translate as t, translateIn } from "../../engine/i18n";
import { keepInside, type Rect, type Size } from "../geometry_types";
import type { Isle } from "../isles";
import { pomoIcon, type PomoIcon } from "./icons";
import { progress, timeLeft, timeText, type Run } from "./rules";

const GAP = 8;
const W = 92;
const H = 30;
// The least room kept between the pill and the work area's edges.
const INSET = 8;

export class PomodoroPill implements Isle {
  readonly el: HTMLElement;
  private readonly icon: HTMLElement;
  private readonly text: HTMLElement;
  private readonly fill: HTMLElement;
  private shown = false;
  private iconName: PomoIcon | null = null;
  private box: Rect | null = null;
  private island: Rect | null = null;
  private screen: Size | null = null;

  constructor(
    doc: Document,
    private readonly run: () => Run | null,
    private readonly now: () => number,
    private readonly edge: () => string,
    onClick: () => void,
  ) {
    this.el = doc.createElement("div");
    this.el.id = "pomodoro-pill";
    this.el.className = "isle pomo-pill";
    this.el.hidden = true;
    this.el.setAttribute("role", "button");
    this.fill = doc.createElement("span");
    this.fill.className = "pomo-pill-fill";
    this.icon = doc.createElement("span");
    this.icon.className = "pomo-pill-icon";
    this.text = doc.createElement("span");
    this.text.className = "pomo-pill-text";
    this.el.append(this.fill, this.icon, this.text);
    this.el.addEventListener("click", onClick);
  }

  sync(mode: string, blocked: boolean): void {
    this.shown = !blocked && mode === "compact" && this.run() !== null;
    this.el.hidden = !this.shown;
    if (this.shown && this.island && this.screen) this.layout(this.island, this.screen);
    this.paint();
  }

  paint(): void {
    const run = this.run();
    if (!run) return;
    const now = this.now();
    this.el.dataset.status = run.status;
    this.el.style.setProperty("--pomo", POMODORO_COLORS[run.phase]);
    const icon: PomoIcon = run.status === "running" ? "tomato" : run.status === "paused" ? "pause" : "play";
    if (icon !== this.iconName) {
      this.iconName = icon;
      this.icon.replaceChildren(pomoIcon(this.el.ownerDocument, icon));
    }
    this.el.dataset.icon = icon;
    this.text.textContent = run.status === "asking" ? t("Break?") : run.status === "waiting" ? translateIn("pill", "Focus") : timeText(timeLeft(run, now));
    this.fill.style.width = `${Math.round((1 - progress(run, now)) * 100)}%`;
    this.el.title = t("Pomodoro: click to open");
  }

  // Also kept while hidden: the frame lays the isles out before it syncs them, and the pill may show after the last frame.
  layout(island: Rect, screen: Size): void {
    this.island = island;
    this.screen = screen;
    if (!this.shown) {
      this.box = null;
      return;
    }
    const edge = this.edge();
    const room = screen.width;
    // Beside the island on the side that has room.
    let x = island.x + island.w + GAP + W <= room ? island.x + island.w + GAP : island.x - GAP - W;
    let y = island.y + (island.h - H) / 2;
    if (edge === "left" || edge === "right") {
      x = island.x + (island.w - W) / 2;
      y = island.y + island.h + GAP;
    }
    const box = keepInside({ x, y, w: W, h: H }, screen, INSET);
    this.el.style.transform = `translate(${Math.round(box.x)}px, ${Math.round(box.y)}px)`;
    this.box = box;
  }

  hitRect(): Rect | null {
    return this.shown ? this.box : null;
  }

  animating(): boolean {
    return false;
  }
}
