// The island page's frame loop: it runs while something moves and stops when
// all is still, ticks the mascot's drivers, steps the island's size, places
// the island and the mascot, and brings the page's elements up to the store.
import { floatRadii, NativeApi } from "../engine";
import type { WorkTask } from "../mascot";
import type { IslandController } from "./controller";
import type { Rect } from "./geometry_types";
import { KEYBOARD_VIEWS } from "./sets";

export const SHAKE_S = 0.45;
const FOCUS_DELAY_MS = 120;
// The longest frame step while the greeting plays (the springs take it in sub-steps).
const GREETING_MAX_STEP_S = 0.25;
// One display refresh.
const REFRESH_MS = 1000 / 60;

export class FrameLoop {
  lastDrawn = 0;
  private dirty = true;
  private raf = 0;
  // Waiting out the gap to the next frame drawn at a lower rate.
  private wait: ReturnType<typeof setTimeout> | null = null;
  private shownView: string | null = null;
  private shownOpen = false;
  private miniKey = "";
  private placed = "";

  constructor(private readonly c: IslandController) {}

  ensureRunning(): void {
    if (this.wait !== null) {
      // Something may now need the next animation frame rather than the gap's end.
      clearTimeout(this.wait);
      this.wait = null;
    }
    if (this.raf !== 0) return;
    this.raf = this.c.win.requestAnimationFrame(() => this.frame());
  }

  // The shortest time between two drawn frames.
  private gap(now: number): number {
    return this.everyFrame(now) ? this.actGap(now) : this.c.mascot.onlyLooping ? 31 : 14;
  }

  // The next frame in `ms`: a longer wait passes on a timer, and only its end
  // asks for an animation frame: each one asked for keeps the engine's refresh
  // clock and its round trips with the program going, even when it is skipped.
  private next(ms: number): void {
    if (ms <= REFRESH_MS) {
      this.raf = this.c.win.requestAnimationFrame(() => this.frame());
      return;
    }
    // The frame runs at the wait's end, without an animation frame: most of
    // these frames paint nothing (a held pose), and one that paints is shown at
    // the engine's next refresh all the same.
    this.wait = setTimeout(() => {
      this.wait = null;
      if (this.raf === 0) this.frame();
    }, Math.ceil(ms));
  }

  // The frame asked for, run now: at the launch it asks the window's place
  // without waiting for the engine's next refresh.
  frameNow(): void {
    if (this.raf === 0) return;
    this.c.win.cancelAnimationFrame(this.raf);
    this.frame();
  }

  markDirty(): void {
    this.dirty = true;
    this.ensureRunning();
  }

  private shaking(now: number): boolean {
    return now - this.c.shakeStart < SHAKE_S * 1000;
  }

  private shakeOffset(now: number): number {
    const t = (now - this.c.shakeStart) / 1000;
    if (!(t >= 0 && t < SHAKE_S)) return 0;
    return 5 * Math.exp(-9 * t) * Math.sin(2 * Math.PI * 13 * t);
  }

  private driversActive(): boolean {
    const d = this.c.drivers;
    // An idle act holding a still pose draws nothing.
    return (d.idle.active && !d.idle.resting) || d.work.active || d.alarm.active || d.gift.active || d.away.active;
  }

  // While an act moves the mascot alone, frames come at the act's own rate
  // (the laptop while the agent works too). The island's own motion (its size,
  // a shake, the away run that carries it off), the mascot's hops and the
  // greeting need every frame, and so do a view or isle that animates and a
  // change the page has to show at once.
  private actGap(now: number): number {
    const { c } = this;
    const act = c.mascot.act;
    const rate = act?.rate ?? 60;
    if (!act || !(rate < 60) || this.dirty || c.drivers.away.active) return 0;
    if (c.geo.moving || c.mascotPlace.moving || c.greeting.shown || this.shaking(now)) return 0;
    if (this.othersMove()) return 0;
    // A millisecond short: a timer rounds its wait.
    return 1000 / rate - 1;
  }

  private othersMove(): boolean {
    const { c } = this;
    return (
      c.glass.waiting ||
      c.glass.followsPills ||
      c.upload.animating() ||
      c.mail.animating() ||
      c.mail.sending ||
      c.isles.all.some((i) => i.animating()) ||
      (c.isOpen && !!c.currentView()?.animating?.())
    );
  }

  // Something moves that needs every animation frame.
  private everyFrame(now: number): boolean {
    const { c } = this;
    return c.geo.moving || c.mascotPlace.moving || c.mascot.moving || this.driversActive() || c.greeting.shown || this.shaking(now);
  }

  private keepRunning(now: number): boolean {
    const { c } = this;
    if (c.geo.moving || c.glass.waiting || c.glass.followsPills) return true;
    if (c.store.mode === "hidden") return false;
    const view = c.currentView();
    return (
      this.dirty ||
      c.mascotPlace.moving ||
      // The idle float alone does not keep the page drawing; it shows whenever the loop runs.
      c.mascot.moving ||
      this.driversActive() ||
      c.greeting.shown ||
      c.upload.animating() ||
      c.mail.animating() ||
      c.mail.sending ||
      c.isles.all.some((i) => i.animating()) ||
      (c.isOpen && !!view?.animating?.()) ||
      this.shaking(now)
    );
  }

  // The focused task when a coding agent runs it: what the work act follows.
  private agentTask(): WorkTask | null {
    const task = this.c.store.focusTask;
    return task && (task.source === "claudeCode" || task.source === "agent") ? task : null;
  }

  frame(): void {
    const { c } = this;
    this.raf = 0;
    if (this.wait !== null) clearTimeout(this.wait);
    this.wait = null;
    const now = performance.now();
    const gap = this.gap(now);
    if (this.lastDrawn > 0 && now - this.lastDrawn < gap) {
      this.next(gap - (now - this.lastDrawn));
      return;
    }
    // The greeting's timeline and the island's size move by the same step; while it plays the step
    // may be longer, so that on a loaded machine it still ends in a few seconds rather than minutes.
    const cap = c.greeting.running ? GREETING_MAX_STEP_S : 0.05;
    const dt = this.lastDrawn > 0 ? Math.min(cap, Math.max(0, (now - this.lastDrawn) / 1000)) : 1 / 60;
    this.lastDrawn = now;
    const d = c.drivers;
    d.idle.tick();
    d.work.tick(this.agentTask(), c.store.effectiveState, c.store.suspended);
    d.alarm.tick();
    d.gift.tick();
    d.away.tick();
    c.greeting.frame(dt);
    c.geo.step(dt, this.sizeClock(now));
    if (c.greeting.shown) c.greeting.draw(c.els.greeting);
    // Folded away, the card's canvas gives back its pixels (a new draw sizes it again).
    else if (c.els.greeting.width > 0) c.els.greeting.width = c.els.greeting.height = 0;
    const rect = c.geo.islandRect();
    for (const isle of c.isles.all) isle.layout(rect, c.store.screen);
    this.placeIsland(rect, now);
    c.placeHandle();
    c.geo.push();
    c.glass.frame(now);
    if (this.dirty) {
      this.dirty = false;
      this.syncDom();
      // An isle shown just now is placed in this frame, not in a next one that may never come.
      for (const isle of c.isles.all) isle.layout(rect, c.store.screen);
    }
    const view = c.currentView();
    if (c.isOpen) view?.tick?.(dt, now);
    const opacity = c.mascotPlace.step(dt, now, rect);
    c.mascotPlace.draw(dt, opacity);
    // After the mascot is placed: its canvas is part of what the window must show.
    c.fit.update(now);
    if (this.keepRunning(now)) {
      this.next(this.gap(now));
    } else {
      this.lastDrawn = 0;
      c.glass.flush();
      c.sounds.idle();
    }
  }

  private placeIsland(rect: Rect, now: number): void {
    const { c } = this;
    const { island, greeting, miniGrid, pcRing } = c.els;
    const w = c.geo.w.value;
    const h = c.geo.h.value;
    const shake = this.shakeOffset(now);
    const x = Math.round(rect.x + shake);
    const y = Math.round(rect.y);
    const radius = floatRadii(c.geo.edge, c.geo.r.value, c.geo.blob.value, w, h);
    const stretch = c.geo.drag.transform();
    const fade = c.greeting.shown ? 1 - c.mascotPlace.fadeDuringFold() : 0;
    // Unchanged, nothing is written: most frames of an act move the mascot alone.
    const placed = `${w} ${h} ${radius} ${x} ${y} ${stretch} ${fade} ${c.mascotPlace.x} ${c.mascotPlace.y}`;
    if (placed === this.placed) return;
    this.placed = placed;
    island.style.width = `${w}px`;
    island.style.height = `${h}px`;
    island.style.borderRadius = radius;
    island.style.transform = `translate(${x}px, ${y}px)${stretch ? " " + stretch : ""}`;
    greeting.style.left = `${(w - 640) / 2}px`;
    greeting.style.opacity = String(fade);
    miniGrid.style.left = `${w - 40.5}px`;
    miniGrid.style.top = `${h / 2 - 14.5}px`;
    pcRing.style.left = `${c.mascotPlace.x}px`;
    pcRing.style.top = `${c.mascotPlace.y}px`;
  }

  // The clock of the island's size curves: the greeting's own while it plays,
  // so that its fold and the card's fold end together however slow the frames.
  sizeClock(now: number): number {
    return this.c.greeting.running ? this.c.greeting.elapsed * 1000 : now;
  }

  // ---- redraw

  private syncDom(): void {
    const { c } = this;
    const { store, els } = c;
    const open = c.isOpen;
    const mode = store.mode;
    if (store.locked && open && store.view !== "lock" && store.view !== "greeting") {
      void NativeApi.log(`lock: ${store.view} kept behind the password`);
      store.view = "lock";
      c.lockFlow.coverEyes();
    }
    const view = store.view;
    const contentShown = open && view !== "greeting" && !c.geo.dragged;
    els.content.classList.toggle("shown", contentShown);
    els.content.inert = !contentShown;
    els.collapse.dataset.edge = c.geo.edge;
    els.collapse.hidden = !(contentShown && !store.isPinned && !c.mail.sending);
    els.island.dataset.mode = mode;
    const ringingShown = open && view === "reminder" && c.ringing;
    const kind = store.waterRinging != null ? "water" : store.reminderRinging != null ? (this.ringKind() ?? "event") : null;
    els.island.classList.toggle("ringing", ringingShown);
    for (const k of ["event", "payment", "water"]) els.island.classList.toggle(`ring-${k}`, ringingShown && kind === k);
    els.island.classList.toggle("gifting", open && view === "update" && store.update?.phase === "offer");
    els.island.classList.toggle("locked", store.locked);
    els.greeting.hidden = !c.greeting.shown;
    const blocked = c.geo.dragged || c.greeting.shown || store.suspended;
    for (const isle of c.isles.all) isle.sync(mode, blocked);
    if (c.rail.sync() && open) c.geo.animateGeometry(false);
    for (const v of c.viewList()) {
      v.el.classList.toggle("on", v.name === view);
      c.syncView(v);
    }
    els.views.classList.toggle("pane", !!c.view(view)?.card?.());
    const shownNow = open ? view : null;
    if (shownNow !== this.shownView || open !== this.shownOpen) {
      const before = this.shownView;
      this.shownView = shownNow;
      this.shownOpen = open;
      if (shownNow !== null) {
        if (shownNow === "mail" || shownNow === "inbox") c.mail.entered(shownNow);
        else if (shownNow === "finance") c.finance.entered();
        else if (shownNow === "notes") c.notes.entered();
        else if (shownNow === "news") c.news.entered();
        else if (shownNow === "calendar") c.calendar.entered();
        c.view(shownNow)?.reveal?.();
      }
      if (shownNow !== null && KEYBOARD_VIEWS.has(shownNow)) {
        void NativeApi.focusWindow(true);
        setTimeout(() => {
          if (this.shownView === shownNow) c.view(shownNow)?.focus?.();
        }, FOCUS_DELAY_MS);
      } else if (before !== null && KEYBOARD_VIEWS.has(before) && shownNow !== null && !c.keptKeyboard) {
        void NativeApi.focusWindow(false);
      }
    }
    // The compact island: the PC-task ring and the other active tasks as minis.
    const pcBusy = ["thinking", "running", "confirm"].includes(store.pc?.phase);
    const pcStage = mode === "compact" && !c.geo.dragged && !store.suspended && pcBusy;
    if (pcStage !== c.pcStage) {
      c.pcStage = pcStage;
      if (mode === "compact") c.geo.animateGeometry(!pcStage, pcStage ? 340 : 560);
    }
    els.pcRing.hidden = !pcStage;
    c.pc.sync(c.geo.edge === "right");
    const minis = mode === "compact" ? store.activeOtherTasks.slice(0, 4) : [];
    const key = minis.map((t) => `${t.id}:${t.color}`).join("|");
    if (key !== this.miniKey) {
      this.miniKey = key;
      els.miniGrid.replaceChildren(
        ...minis.map((t) => {
          const dot = c.doc.createElement("span");
          dot.className = "mini";
          dot.style.background = t.color;
          return dot;
        }),
      );
      if (mode === "compact") c.geo.animateGeometry(false);
    }
    if (!c.drivers.idle.active && !c.drivers.work.laptop?.finishing) c.mascot.setState(store.effectiveState as never);
  }

  private ringKind(): string | null {
    const id = this.c.store.reminderRinging;
    const r = this.c.store.reminders.find((x: { id?: unknown }) => x?.id === id);
    return r?.kind === "payment" ? "payment" : r ? "event" : null;
  }
}
