// The view "pomodoro": the dial with the time, the headline and the plan,
// the intention, today's count with the week, the strip of one set and the
// controls. Every outside text (intentions) is set as text.
import { POMODORO_COLORS } from "../../engine/layout";
import { shortMonthDay, translate as t } from "../../engine/i18n";
import { el } from "../dom";
import { viewElement, type View, type ViewContext } from "../views";
import { pomoIcon } from "./icons";
import { dayKey, MINUTE, nextBreak, progress, timeLeft, timeText, type Entry, type Phase, type Pref, type Run } from "./rules";
import type { PomodoroTimer } from "./timer";
import { phaseName } from "./voice";

export const CONFIRM_STOP_MS = 3500;
const JUST_TAKEN_MS = 4000;
const FLIGHT_WITHIN_MS = 120_000;
const DAY_MS = 86_400_000;
const DIAL_R = 44;
const DIAL_LENGTH = 2 * Math.PI * DIAL_R;
export const PRESETS: readonly { focus: number; short: number; long: number }[] = [
  { focus: 25, short: 5, long: 15 },
  { focus: 50, short: 10, long: 20 },
  { focus: 90, short: 20, long: 30 },
];

export interface ViewHost {
  timer: PomodoroTimer;
  pref(): Pref;
  now(): number;
  // A preset merged into the settings, saved, and the run retimed.
  choosePreset(p: { focus: number; short: number; long: number }): void;
  openSettings(): void;
}

function button(doc: Document, cls: string, text: string, run: () => void): HTMLButtonElement {
  const b = el(doc, "button", `pomo-btn ${cls}`, text);
  b.type = "button";
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    run();
  });
  return b;
}

const SVG = "http://www.w3.org/2000/svg";
function svg<K extends keyof SVGElementTagNameMap>(doc: Document, tag: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const e = doc.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

const clock = (ms: number) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

// The last three different intentions, newest first.
export function recentIntents(history: readonly Entry[]): string[] {
  const out: string[] = [];
  for (let i = history.length - 1; i >= 0 && out.length < 3; i--) {
    const intent = history[i].intent;
    if (intent && !out.includes(intent)) out.push(intent);
  }
  return out;
}

// One set: focus and break per round, the long break last.
export function setSegments(pref: Pref): { phase: Phase; round: number; min: number }[] {
  const out: { phase: Phase; round: number; min: number }[] = [];
  for (let round = 1; round <= pref.every; round++) {
    out.push({ phase: "focus", round, min: pref.focus });
    out.push(round === pref.every ? { phase: "long", round, min: pref.long } : { phase: "short", round, min: pref.short });
  }
  return out;
}

export class PomodoroView implements View {
  readonly name = "pomodoro";
  readonly el: HTMLElement;
  private readonly doc: Document;
  private readonly dialArc: SVGCircleElement;
  private readonly time: HTMLElement;
  private readonly check: HTMLElement;
  private readonly head: HTMLButtonElement;
  private readonly sub: HTMLElement;
  private readonly intentBox: HTMLElement;
  private readonly intent: HTMLInputElement;
  private readonly chips: HTMLElement;
  private readonly count: HTMLButtonElement;
  private readonly countText: HTMLElement;
  private readonly focused: HTMLElement;
  private readonly week: HTMLElement;
  private readonly strip: HTMLElement;
  private readonly controls: HTMLElement;
  private readonly dayList: HTMLElement;
  private readonly tomato: HTMLElement;
  private editing = false;
  private confirmUntil = 0;
  private confirmTimer: ReturnType<typeof setTimeout> | null = null;
  private lastPhase: string | null = null;
  private breakTakenAt = -Infinity;
  private flown = -Infinity;
  private controlsKey = "";
  private digits = "";

  constructor(
    private readonly ctx: ViewContext,
    private readonly host: ViewHost,
  ) {
    const d = (this.doc = ctx.doc);
    this.el = viewElement(d, "pomodoro");
    const root = el(d, "div", "pomo");
    const dial = el(d, "div", "pomo-dial");
    const face = svg(d, "svg", { viewBox: "0 0 120 120", class: "pomo-face", "aria-hidden": "true" });
    for (let i = 0; i < 60; i++) {
      const long = i % 5 === 0;
      const a = (i / 60) * Math.PI * 2;
      const [r1, r2] = [long ? 49 : 52, 56];
      face.append(
        svg(d, "line", {
          x1: 60 + r1 * Math.sin(a),
          y1: 60 - r1 * Math.cos(a),
          x2: 60 + r2 * Math.sin(a),
          y2: 60 - r2 * Math.cos(a),
          class: long ? "tick long" : "tick",
        }),
      );
    }
    face.append(svg(d, "circle", { cx: 60, cy: 60, r: DIAL_R, class: "track" }));
    this.dialArc = svg(d, "circle", { cx: 60, cy: 60, r: DIAL_R, class: "arc", transform: "rotate(-90 60 60)" });
    face.append(this.dialArc);
    this.time = el(d, "div", "pomo-time");
    this.check = el(d, "div", "pomo-check", "✓");
    this.tomato = el(d, "div", "pomo-tomato");
    this.tomato.append(pomoIcon(d, "tomato", 22));
    dial.append(face, this.time, this.check, this.tomato);

    const side = el(d, "div", "pomo-side");
    this.head = el(d, "button", "pomo-head");
    this.head.type = "button";
    this.head.addEventListener("click", () => this.editIntent());
    this.sub = el(d, "div", "pomo-sub");
    this.intentBox = el(d, "div", "pomo-intent");
    this.intent = el(d, "input", "pomo-intent-input");
    this.intent.type = "text";
    this.intent.maxLength = 120;
    this.intent.addEventListener("keydown", (e) => this.intentKey(e));
    this.chips = el(d, "div", "pomo-chips");
    this.intentBox.append(this.intent, this.chips);

    const stats = el(d, "div", "pomo-stats");
    this.count = el(d, "button", "pomo-count");
    this.count.type = "button";
    this.count.addEventListener("click", (e) => {
      e.stopPropagation();
      this.toggleDay(this.dayList.hidden);
    });
    this.countText = el(d, "span", "pomo-count-text");
    this.count.append(pomoIcon(d, "tomato"), this.countText);
    this.focused = el(d, "span", "pomo-focused");
    this.week = el(d, "div", "pomo-week");
    const gear = button(d, "pomo-gear", "", () => host.openSettings());
    gear.append(pomoIcon(d, "gear"));
    gear.title = t("Pomodoro settings");
    stats.append(this.count, this.focused, this.week, gear);
    this.strip = el(d, "div", "pomo-strip");
    this.controls = el(d, "div", "pomo-controls");
    side.append(this.head, this.sub, this.intentBox, stats, this.strip, this.controls);
    this.dayList = el(d, "div", "pomo-day");
    this.dayList.hidden = true;
    this.dayList.addEventListener("click", (e) => e.stopPropagation());
    root.append(dial, side, this.dayList);
    this.el.append(root);
    this.el.addEventListener("click", () => this.toggleDay(false));
  }

  // Escape closes today's list, then leaves the intention's edit, before it closes the island.
  escape(): boolean {
    if (!this.dayList.hidden) {
      this.toggleDay(false);
      return true;
    }
    if (!this.editing) return false;
    this.editing = false;
    this.sync();
    return true;
  }

  private get run(): Run | null {
    return this.host.timer.run;
  }

  reveal(): void {
    this.sync();
  }

  // The whole view from the timer; the time alone is repainted each second by `paint`.
  sync(): void {
    const run = this.run;
    const now = this.host.now();
    const pref = this.host.pref();
    const phase = run ? `${run.phase}:${run.status}` : null;
    if (this.lastPhase?.endsWith(":asking") && run && run.phase !== "focus") this.breakTakenAt = now;
    this.lastPhase = phase;
    if (run === null || run.status === "asking") this.editing = false;
    this.el.dataset.phase = run?.phase ?? "none";
    this.el.dataset.status = run?.status ?? "none";
    this.el.style.setProperty("--pomo", POMODORO_COLORS[run?.phase ?? "focus"]);
    this.head.textContent = this.headline(run, now);
    this.head.disabled = !(run && run.phase === "focus" && run.status !== "asking");
    this.sub.textContent = run
      ? `${phaseName(run.phase)} · ${t("{round} of {every}", { round: run.round, every: pref.every })}${run.status === "paused" ? ` · ${t("Paused")}` : ""}`
      : t("{focus} min focus · breaks of {short} and {long} min", { focus: pref.focus, short: pref.short, long: pref.long });
    const askIntent = run === null || run.status === "waiting" || this.editing;
    this.intentBox.hidden = !askIntent;
    this.intent.placeholder = t("What will you focus on?");
    this.chips.replaceChildren(
      ...recentIntents(this.host.timer.history).map((text) => {
        const chip = button(this.doc, "pomo-chip", text, () => {
          this.intent.value = text;
          this.intent.focus();
        });
        return chip;
      }),
    );
    this.syncStats(now);
    this.syncControls(run, pref);
    if (!this.dayList.hidden) this.fillDay(now);
    this.paint();
    this.fly(now);
  }

  // The time, the arc and the strip's fill.
  paint(): void {
    const run = this.run;
    const now = this.host.now();
    const pref = this.host.pref();
    const left = run ? timeLeft(run, now) : pref.focus * MINUTE;
    const asking = run?.status === "asking";
    this.check.hidden = !asking;
    this.time.hidden = asking;
    this.setDigits(timeText(left));
    const done = run ? progress(run, now) : 0;
    // In the circle's own units: not every engine scales dashes by pathLength on a circle.
    this.dialArc.style.strokeDasharray = `${(done * DIAL_LENGTH).toFixed(2)} ${DIAL_LENGTH.toFixed(2)}`;
    this.syncStrip(run, pref, now);
  }

  private setDigits(text: string): void {
    if (text === this.digits) return;
    const before = this.digits;
    this.digits = text;
    this.time.dataset.text = text;
    const same = before.length === text.length;
    this.time.replaceChildren(
      ...Array.from(text).map((ch, i) => {
        const s = el(this.doc, "span", ch === ":" ? "pomo-colon" : same && before[i] !== ch ? "pomo-digit roll" : "pomo-digit", ch);
        return s;
      }),
    );
  }

  private headline(run: Run | null, now: number): string {
    if (run === null || run.status === "waiting") return t("Ready to focus?");
    if (run.status === "asking") return t("Break time!");
    if (run.phase !== "focus" && now - this.breakTakenAt < JUST_TAKEN_MS) return run.phase === "long" ? t("Long break!") : t("Break time!");
    if (run.phase === "focus") return run.intent ?? t("In focus");
    return run.phase === "long" ? t("A well-earned long break") : t("Breathe a little");
  }

  private editIntent(): void {
    const run = this.run;
    if (!run || run.phase !== "focus" || run.status === "asking") return;
    this.editing = true;
    this.intent.value = run.intent ?? "";
    this.sync();
    this.intent.focus();
  }

  private intentKey(e: KeyboardEvent): void {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const value = this.intent.value;
    const run = this.run;
    if (this.editing && run && run.status !== "waiting") this.host.timer.setIntent(value);
    else this.host.timer.start(value);
    this.editing = false;
    this.intent.value = "";
    this.sync();
  }

  private todays(now: number): Entry[] {
    const today = dayKey(now);
    return this.host.timer.history.filter((e) => dayKey(e.at) === today);
  }

  private syncStats(now: number): void {
    const n = this.host.timer.today;
    this.countText.textContent = ` ${t("{n} today", { n })}`;
    this.count.title = t("Today's focuses");
    const minutes = this.todays(now).reduce((sum, e) => sum + e.min, 0);
    this.focused.textContent = t("{n} min focused", { n: minutes });
    const days: { key: string; min: number; at: number }[] = [];
    for (let i = 6; i >= 0; i--) days.push({ key: dayKey(now - i * DAY_MS), min: 0, at: now - i * DAY_MS });
    for (const e of this.host.timer.history) {
      const d = days.find((x) => x.key === dayKey(e.at));
      if (d) d.min += e.min;
    }
    const most = Math.max(1, ...days.map((d) => d.min));
    this.week.replaceChildren(
      ...days.map((d, i) => {
        const bar = el(this.doc, "span", i === 6 ? "pomo-bar today" : "pomo-bar");
        bar.style.height = `${Math.max(2, Math.round((d.min / most) * 100))}%`;
        const date = new Date(d.at);
        bar.title = t("{day}: {n} min", { day: shortMonthDay(date.getMonth(), date.getDate()), n: d.min });
        return bar;
      }),
    );
  }

  private syncStrip(run: Run | null, pref: Pref, now: number): void {
    const segs = setSegments(pref);
    let current = -1;
    if (run) current = run.phase === "focus" ? (Math.min(run.round, pref.every) - 1) * 2 : (Math.min(run.round, pref.every) - 1) * 2 + 1;
    if (this.strip.childElementCount !== segs.length) {
      this.strip.replaceChildren(...segs.map(() => el(this.doc, "span", "pomo-seg", "")));
      for (const s of this.strip.children) s.append(el(this.doc, "span", "pomo-seg-fill"));
    }
    const done = run ? progress(run, now) : 0;
    const left = run ? timeLeft(run, now) : 0;
    const start = run ? now - (run.total - left) : now;
    let at = run ? now + left : now;
    segs.forEach((seg, i) => {
      const box = this.strip.children[i] as HTMLElement;
      box.style.flexGrow = String(seg.min);
      box.dataset.phase = seg.phase;
      const fill = box.firstElementChild as HTMLElement;
      const part = i < current ? 1 : i === current ? done : 0;
      fill.style.width = `${Math.round(part * 100)}%`;
      let from = 0;
      let to = 0;
      if (i === current) {
        from = start;
        to = at;
      } else if (i > current) {
        from = at;
        to = at + seg.min * MINUTE;
        at = to;
      }
      box.title = i < current ? `${phaseName(seg.phase)} · ${t("{n} min", { n: seg.min })}` : `${phaseName(seg.phase)} · ${t("{n} min", { n: seg.min })} · ${clock(from)}–${clock(to)}`;
    });
  }

  private syncControls(run: Run | null, pref: Pref): void {
    const confirming = this.host.now() < this.confirmUntil;
    const key = `${run?.status ?? "none"}:${confirming}:${JSON.stringify(pref)}:${this.ctx.store.settings.language}`;
    if (key === this.controlsKey) return;
    this.controlsKey = key;
    const d = this.doc;
    const c = this.host.timer;
    const out: HTMLElement[] = [];
    if (run === null) {
      const chosen = PRESETS.findIndex((p) => p.focus === pref.focus && p.short === pref.short && p.long === pref.long);
      const preset = (i: number) => {
        const p = PRESETS[i];
        const b = button(d, i === chosen ? "pomo-preset on" : "pomo-preset", `${p.focus}/${p.short}`, () => this.host.choosePreset(p));
        b.title = t("{focus} min focus, {short} min breaks", { focus: p.focus, short: p.short });
        return b;
      };
      const custom = button(d, chosen < 0 ? "pomo-preset on" : "pomo-preset", t("Custom"), () => this.host.openSettings());
      custom.title = t("Your own times, in the settings");
      out.push(preset(0), preset(1), button(d, "pomo-start primary", t("Start"), () => c.start(this.intent.value)), preset(2), custom);
    } else if (run.status === "asking") {
      const next = nextBreak(run, pref);
      const take = button(d, "pomo-break primary", t("Break now"), () => c.takeBreak());
      take.title = phaseName(next);
      out.push(take, button(d, "pomo-more", t("+{n} min focus", { n: 10 }), () => c.moreFocus()));
    } else if (run.status === "waiting") {
      out.push(button(d, "pomo-start primary", t("Start"), () => c.start(this.intent.value)));
    } else {
      out.push(button(d, "pomo-skip", t("Skip"), () => c.skip()));
      out.push(run.status === "paused" ? button(d, "pomo-resume primary", t("Resume"), () => c.resume()) : button(d, "pomo-pause", t("Pause"), () => c.pause()));
    }
    if (run !== null) {
      const stop = button(d, confirming ? "pomo-stop confirm" : "pomo-stop", confirming ? t("Stop it?") : t("Stop"), () => this.stopClicked());
      out.push(stop);
    }
    this.controls.replaceChildren(...out);
  }

  // The first click asks; a second within 3.5 s stops.
  private stopClicked(): void {
    if (this.confirmTimer !== null) clearTimeout(this.confirmTimer);
    this.confirmTimer = null;
    if (this.host.now() < this.confirmUntil) {
      this.confirmUntil = 0;
      this.host.timer.stop();
      return;
    }
    this.confirmUntil = this.host.now() + CONFIRM_STOP_MS;
    this.confirmTimer = setTimeout(() => {
      this.confirmTimer = null;
      this.confirmUntil = 0;
      this.sync();
    }, CONFIRM_STOP_MS);
    this.sync();
  }

  private toggleDay(open: boolean): void {
    if (this.dayList.hidden === !open) return;
    this.dayList.hidden = !open;
    if (open) this.fillDay(this.host.now());
  }

  private fillDay(now: number): void {
    const d = this.doc;
    const rows = this.todays(now)
      .slice()
      .reverse()
      .map((e) => {
        const r = el(d, "div", "pomo-day-row");
        r.append(el(d, "span", "pomo-day-time", clock(e.at)), el(d, "span", "pomo-day-what", e.extra ? t("More focus time") : (e.intent ?? t("No intention"))), el(d, "span", "pomo-day-min", t("{n} min", { n: e.min })));
        return r;
      });
    this.dayList.replaceChildren(el(d, "div", "pomo-day-title", t("Today's focuses")), ...(rows.length ? rows : [el(d, "div", "pomo-day-empty", t("No focus finished today yet."))]));
  }

  // A focus recorded within the last two minutes sends a tomato from the dial to today's count once.
  private fly(now: number): void {
    const at = this.host.timer.recordedAt;
    if (at <= this.flown || now - at > FLIGHT_WITHIN_MS || !this.el.classList.contains("on")) return;
    this.flown = at;
    this.tomato.classList.remove("fly");
    void this.tomato.offsetWidth;
    this.tomato.classList.add("fly");
  }
}
