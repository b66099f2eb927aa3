// The suspend handle: the small bar that stays at the screen edge while the
// island is paused. Its pull comes with the rail work; until then it only
// shows where the paused island is.
import type { Rect } from "../geometry_types";

export interface HandleHooks {
  handleHover(): void;
  pullStart(): void;
  pullTo(depth: number): void;
  pullEnd(done: boolean): void;
}

export function mountSuspendHandle(doc: Document, _hooks: HandleHooks) {
  const el = doc.createElement("div");
  el.id = "suspend-handle";
  el.hidden = true;
  const bar = doc.createElement("div");
  bar.className = "suspend-bar";
  el.append(bar);
  return {
    el,
    pulling: false,
    place(shown: boolean, _rect: Rect, edge: string, _hint: boolean, strip: boolean): void {
      el.hidden = !shown;
      el.dataset.edge = edge;
      el.classList.toggle("strip", strip);
    },
    hitRect(): Rect | null {
      return null;
    },
  };
}
export type SuspendHandle = ReturnType<typeof mountSuspendHandle>;
