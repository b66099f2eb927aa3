// The test page's own runner of the shared cases, for engines that no test
// tool drives (WebKit here): opened as test-page.html?case=<group>/<index>, the
// page sets up what the case asks for before the behaviours are installed and
// then runs it on request, through a driver of its own. This module is
// imported first, so that its set-up comes before any other module's code.
import type { Driver, PageCase, PageOptions } from "../cases/case";
import { CASE_GROUPS, caseById } from "../cases";
import { pageExpect } from "./expect";
import { FakeClock } from "./fake-clock";

// The page clock's time once a page opened with a clock is ready, as in Chromium's runs.
const PAUSED_AT = 100_000;

export const pageCase: PageCase | null = caseById(new URLSearchParams(location.search).get("case"));
const options: PageOptions = pageCase?.options ?? {};

// Taken before the clock replaces them: the runner's own waits use real time.
const realTimeout = window.setTimeout.bind(window);
const nextTask = () => new Promise<void>((resolve) => realTimeout(resolve, 0));

const clock = options.clock ? new FakeClock().install(window) : null;

// Media features the case asks for; the rest are the engine's own answers.
if (options.reducedMotion || options.touch) {
  const real = window.matchMedia.bind(window);
  const emulated = (query: string): boolean | null => {
    if (options.touch && /hover:\s*hover|pointer:\s*fine/.test(query)) return false;
    if (options.reducedMotion && /prefers-reduced-motion:\s*reduce/.test(query)) return true;
    return null;
  };
  window.matchMedia = (query: string) => {
    const matches = emulated(query);
    if (matches === null) return real(query);
    return Object.assign(new EventTarget(), { matches, media: query, onchange: null, addListener() {}, removeListener() {} }) as unknown as MediaQueryList;
  };
}

// A mouse made of dispatched pointer events, with the enter, leave, over and
// out events a real one causes when the element under it changes.
class Pointer {
  private over: Element | null = null;
  private x = 0;
  private y = 0;
  private buttons = 0;

  private fire(target: Element | null, type: string, init: PointerEventInit = {}): void {
    const bubbles = type !== "pointerenter" && type !== "pointerleave";
    (target ?? document.documentElement).dispatchEvent(
      new PointerEvent(type, {
        bubbles,
        cancelable: bubbles,
        composed: true,
        clientX: this.x,
        clientY: this.y,
        screenX: this.x,
        screenY: this.y,
        pointerId: 1,
        pointerType: "mouse",
        isPrimary: true,
        button: -1,
        buttons: this.buttons,
        view: window,
        ...init,
      }),
    );
  }

  private static chain(el: Element | null): Element[] {
    const out: Element[] = [];
    for (let e = el; e; e = e.parentElement) out.push(e);
    return out;
  }

  async move(x: number, y: number): Promise<void> {
    this.x = x;
    this.y = y;
    const target = document.elementFromPoint(x, y);
    const old = this.over;
    if (target !== old) {
      if (old) {
        this.fire(old, "pointerout", { relatedTarget: target });
        for (const el of Pointer.chain(old)) if (!target || !el.contains(target)) this.fire(el, "pointerleave", { relatedTarget: target });
      }
      this.over = target;
      if (target) {
        this.fire(target, "pointerover", { relatedTarget: old });
        for (const el of Pointer.chain(target).reverse()) if (!old || !el.contains(old)) this.fire(el, "pointerenter", { relatedTarget: old });
      }
    }
    if (target) this.fire(target, "pointermove");
    await nextTask();
  }

  async down(): Promise<void> {
    this.buttons = 1;
    this.fire(this.over, "pointerdown", { button: 0 });
    await nextTask();
  }

  async up(): Promise<void> {
    this.buttons = 0;
    this.fire(this.over, "pointerup", { button: 0 });
    this.over?.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, clientX: this.x, clientY: this.y, view: window }));
    await nextTask();
  }

  async click(x: number, y: number): Promise<void> {
    await this.move(x, y);
    await this.down();
    await this.up();
  }
}

function element(selector: string): Element {
  const el = document.querySelector(selector);
  if (!el) throw new Error(`no element matches ${selector}`);
  return el;
}

// Each call ends with a task turn, as a call into a browser from outside does.
const driver: Driver = {
  evaluate: async (fn, arg) => {
    const r = await fn(arg as never);
    await nextTask();
    return r;
  },
  $eval: async (selector, fn, arg) => {
    const r = await fn(element(selector), arg as never);
    await nextTask();
    return r;
  },
  $$eval: async (selector, fn) => {
    const r = fn([...document.querySelectorAll(selector)]);
    await nextTask();
    return r;
  },
  box: async (selector) => {
    const r = element(selector).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  },
  mouse: new Pointer(),
  clock: {
    runFor: async (ms) => {
      if (!clock) throw new Error("the case was opened without a clock");
      clock.runFor(ms);
      await nextTask();
    },
  },
  // Counted in real waits: the page's own clock may be standing still.
  waitFor: async (condition, timeoutMs) => {
    for (let waited = 0; !condition(); waited += 10) {
      if (waited >= timeoutMs) throw new Error(`timed out after ${timeoutMs} ms waiting for ${condition}`);
      await new Promise((resolve) => realTimeout(resolve, 10));
    }
  },
};

export interface CaseResult {
  name: string;
  error: string | null;
}

declare global {
  interface Window {
    // The cases by group, by name in group order.
    pageCases: Record<string, string[]>;
    // Runs the case the page was opened for; null when it passed.
    runPageCase: () => Promise<CaseResult>;
  }
}

window.pageCases = Object.fromEntries(Object.entries(CASE_GROUPS).map(([group, cases]) => [group, cases.map((c) => c.name)]));

// Called once the page has installed its behaviours.
export function pageCaseReady(): void {
  clock?.pauseAt(PAUSED_AT);
  window.runPageCase = async () => {
    if (!pageCase) return { name: "", error: "the page was opened without a known case" };
    try {
      await pageCase.run(driver, pageExpect);
      return { name: pageCase.name, error: null };
    } catch (e) {
      if (!(e instanceof Error)) return { name: pageCase.name, error: String(e) };
      const stack = e.stack ?? "";
      return { name: pageCase.name, error: stack.includes(e.message) ? stack : `${e.message}\n${stack}` };
    }
  };
}
