// The editor of the island's rail buttons: three columns (left, right,
// hidden), moved by dragging or with the arrow keys.
import { translate as t } from "../../engine/i18n";
import { defaultRail, listOf, moveRail, RAIL_LISTS, RAIL_NAMES, readRail, refusal, SIDE_MAX, writeRail, type MoveRefusal, type RailId, type RailLayout, type RailList } from "../../engine/rail_layout";
import type { SettingsContext } from "../context";
import { icon } from "../icons";
import { button, el } from "../widgets";

const ICONS: Readonly<Record<RailId, string>> = { home: "overview", mail: "mail", whatsapp: "whatsapp", calendar: "calendar", finance: "finance", pomodoro: "pomodoro", reminders: "reminders", notes: "notes", chat: "chat", news: "news", claude: "claude", settings: "gear" };
const TITLES: Readonly<Record<RailList, string>> = { left: "Left side", right: "Right side", hidden: "Hidden" };
const DRAG_START_PX = 4;

export const refusalText = (why: MoveRefusal) =>
  why === "settingsHidden" ? t("Settings can't be hidden: it is how you get back here.") : t("That side has 7 buttons already: take one off first.");

export function railEditor(ctx: SettingsContext): HTMLElement {
  const root = el("div", "rail-editor");
  const message = el("p", "rail-message");
  message.setAttribute("aria-live", "polite");
  let layout: RailLayout = readRail(ctx.settings.railLeft, ctx.settings.railRight, ctx.settings.railHidden);

  function commit(next: RailLayout, focus?: RailId): void {
    layout = next;
    message.textContent = "";
    Object.assign(ctx.settings, writeRail(layout));
    void ctx.save();
    draw();
    if (focus) root.querySelector<HTMLElement>(`.rail-item[data-id="${focus}"]`)?.focus();
  }

  function tryMove(id: RailId, to: RailList, index: number): void {
    const next = moveRail(layout, id, to, index);
    if (typeof next === "string") message.textContent = refusalText(next);
    else commit(next, id);
  }

  function item(id: RailId): HTMLElement {
    const b = el("div", id === "settings" ? "rail-item locked" : "rail-item", el("span", "grip"), icon(ICONS[id], 15), el("span", "rail-name", t(RAIL_NAMES[id])));
    b.dataset.id = id;
    b.tabIndex = 0;
    b.setAttribute("role", "button");
    b.addEventListener("keydown", (e) => {
      const from = listOf(layout, id)!;
      const at = layout[from].indexOf(id);
      const lists = RAIL_LISTS;
      if (e.key === "ArrowUp" || e.key === "ArrowDown") {
        e.preventDefault();
        const to = e.key === "ArrowUp" ? at - 1 : at + 2;
        if (to < 0 || at + (e.key === "ArrowDown" ? 1 : 0) >= layout[from].length) return;
        tryMove(id, from, to);
      } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        const k = lists.indexOf(from) + (e.key === "ArrowLeft" ? -1 : 1);
        if (k < 0 || k >= lists.length) return;
        tryMove(id, lists[k], at);
      }
    });
    b.addEventListener("pointerdown", (e) => startDrag(e, id, b));
    return b;
  }

  // The list under a point and the place in it: before the first button whose middle lies below.
  function target(x: number, y: number): { list: RailList; column: HTMLElement; index: number } | null {
    for (const column of root.querySelectorAll<HTMLElement>(".rail-column")) {
      const r = column.getBoundingClientRect();
      if (x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
      const items = [...column.querySelectorAll<HTMLElement>(".rail-item:not(.dragging)")];
      let index = items.findIndex((i) => {
        const ir = i.getBoundingClientRect();
        return ir.top + ir.height / 2 > y;
      });
      if (index < 0) index = items.length;
      return { list: column.dataset.list as RailList, column, index };
    }
    return null;
  }

  function startDrag(down: PointerEvent, id: RailId, b: HTMLElement): void {
    if (down.button !== 0) return;
    const x0 = down.clientX;
    const y0 = down.clientY;
    let dragging = false;
    const marker = el("div", "rail-marker");
    const clear = () => {
      marker.remove();
      for (const c of root.querySelectorAll(".rail-column")) c.classList.remove("over", "refused");
    };
    const move = (e: PointerEvent) => {
      if (!dragging && Math.hypot(e.clientX - x0, e.clientY - y0) < DRAG_START_PX) return;
      if (!dragging) {
        dragging = true;
        b.classList.add("dragging");
        b.setPointerCapture?.(e.pointerId);
      }
      b.style.transform = `translate(${e.clientX - x0}px, ${e.clientY - y0}px)`;
      clear();
      const at = target(e.clientX, e.clientY);
      if (!at) return;
      const refused = refusal(layout, id, at.list);
      at.column.classList.add(refused ? "refused" : "over");
      if (!refused) {
        const items = [...at.column.querySelectorAll<HTMLElement>(".rail-item:not(.dragging)")];
        at.column.querySelector(".rail-items")!.insertBefore(marker, items[at.index] ?? null);
      }
    };
    const up = (e: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
      clear();
      b.classList.remove("dragging");
      b.style.transform = "";
      if (!dragging || e.type === "pointercancel") return;
      const at = target(e.clientX, e.clientY);
      if (!at) return;
      // The place counted without the dragged button; moveRail counts with it.
      const from = listOf(layout, id);
      const was = from === at.list ? layout[at.list].indexOf(id) : -1;
      tryMove(id, at.list, was >= 0 && was < at.index ? at.index + 1 : at.index);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  }

  function draw(): void {
    const columns = RAIL_LISTS.map((list) => {
      const ids = layout[list];
      const count = list === "hidden" ? String(ids.length) : `${ids.length}/${SIDE_MAX}`;
      const items = el("div", "rail-items", ...(ids.length ? ids.map(item) : [el("p", "rail-empty", t("Drag a button here"))]));
      const c = el("div", "rail-column", el("div", "rail-head", el("span", "rail-title", t(TITLES[list])), el("span", "rail-count", count)), items);
      c.dataset.list = list;
      return c;
    });
    root.replaceChildren(el("div", "rail-columns", ...columns), message, button(t("Back to default"), () => commit(defaultRail()), "rail-reset"));
  }

  draw();
  return root;
}
