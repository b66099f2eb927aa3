// Smooth wheel and the program's scroll bars on the test page.
import { eachCase, type Driver, type PageCase } from "./case";

const LINE = (40 * 44) / 100;

interface Wheel {
  deltaY: number;
  deltaX?: number;
  deltaMode: number;
  ctrlKey?: boolean;
  shiftKey?: boolean;
}

// Sends a synthetic wheel event to an element; true when the page took it.
function wheel(d: Driver, selector: string, init: Wheel): Promise<boolean> {
  return d.$eval(selector, (el, i: Wheel) => !el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, ...i })), init);
}

const scrollTop = (d: Driver, selector = "#list") => d.$eval(selector, (el) => el.scrollTop);

// Scrolls an element and waits for its scroll event.
function scrollTo(d: Driver, selector: string, top: number): Promise<void> {
  return d.$eval(
    selector,
    (el, t) =>
      new Promise<void>((done) => {
        el.addEventListener("scroll", () => done(), { once: true });
        el.scrollTop = t;
      }),
    top,
  );
}

// A scroll position near a target: WebKit keeps whole pixels and drops the
// fraction of what the page writes.
const withinAPixel = (top: number, target: number) => Math.abs(top - target) < 1;

async function frames(d: Driver, n: number): Promise<void> {
  for (let i = 0; i < n; i++) await d.clock.runFor(16);
}

export const WHEEL_CASES: PageCase[] = [
  {
    name: "fine pixel deltas, sideways, zoom and shifted wheels are left to the browser",
    options: { clock: true },
    async run(d, expect) {
      for (const init of [
        { deltaY: 10, deltaMode: 0 },
        { deltaY: 49, deltaMode: 0 },
        { deltaY: 3, deltaX: 5, deltaMode: 1 },
        { deltaY: 3, deltaMode: 1, ctrlKey: true },
        { deltaY: 3, deltaMode: 1, shiftKey: true },
        { deltaY: 0, deltaMode: 1 },
      ]) {
        expect(await wheel(d, "#list", init), JSON.stringify(init)).toBe(false);
      }
    },
  },
  {
    name: "line steps glide 17.6 px a line and pixel steps of 50 or more glide too",
    options: { clock: true },
    async run(d, expect) {
      expect(await wheel(d, "#list .row", { deltaY: 3, deltaMode: 1 })).toBe(true);
      await frames(d, 1);
      const first = await scrollTop(d);
      expect(first).toBeGreaterThan(0);
      expect(first).toBeLessThan(3 * LINE);
      await frames(d, 120);
      expect(withinAPixel(await scrollTop(d), 3 * LINE), "3 lines down").toBe(true);
      expect(await wheel(d, "#list", { deltaY: 100, deltaMode: 0 })).toBe(true);
      await frames(d, 120);
      expect(withinAPixel(await scrollTop(d), 3 * LINE + 44), "3 lines and 100 px down").toBe(true);
    },
  },
  {
    name: "a notch against the motion reverses at once from where the content is",
    options: { clock: true },
    async run(d, expect) {
      await wheel(d, "#list", { deltaY: 5, deltaMode: 1 });
      await frames(d, 2);
      const at = await scrollTop(d);
      await wheel(d, "#list", { deltaY: -1, deltaMode: 1 });
      await frames(d, 1);
      expect(await scrollTop(d)).toBeLessThan(at);
      await frames(d, 120);
      expect(withinAPixel(await scrollTop(d), at - LINE), "a line back").toBe(true);
    },
  },
  {
    name: "a list that the page scrolls during the motion ends the motion",
    options: { clock: true },
    async run(d, expect) {
      await wheel(d, "#list", { deltaY: 10, deltaMode: 1 });
      await frames(d, 2);
      await d.$eval("#list", (el) => (el.scrollTop = 500));
      await frames(d, 60);
      expect(await scrollTop(d)).toBe(500);
    },
  },
  {
    name: "nothing left to scroll in that direction: the wheel passes on",
    options: { clock: true },
    async run(d, expect) {
      expect(await wheel(d, "#list", { deltaY: -3, deltaMode: 1 })).toBe(false);
      expect(await wheel(d, "#fit", { deltaY: 3, deltaMode: 1 })).toBe(false);
    },
  },
  {
    name: "with reduced motion the wheel jumps to its target",
    options: { clock: true, reducedMotion: true },
    async run(d, expect) {
      await wheel(d, "#list", { deltaY: 2, deltaMode: 1 });
      expect(withinAPixel(await scrollTop(d), 2 * LINE), "2 lines down").toBe(true);
    },
  },
];

const thumb = (d: Driver, selector = "#list") =>
  d.$eval(selector, (el) => {
    const rail = el.nextElementSibling as HTMLElement;
    const t = rail.querySelector<HTMLElement>(".sb-thumb")!;
    return { rail: rail.className, hidden: rail.hidden, width: parseFloat(t.style.width), height: parseFloat(t.style.height), room: el.classList.contains("sb-room") };
  });

export const SCROLL_BAR_CASES: PageCase[] = [
  {
    name: "a scroller whose content fits shows no bar until its content overflows",
    options: { clock: true },
    async run(d, expect) {
      expect(await thumb(d, "#fit")).toMatchObject({ rail: "sb-rail", hidden: true, room: false });
      await d.$eval("#fit", (el) => {
        for (let i = 0; i < 30; i++) el.append(Object.assign(document.createElement("p"), { textContent: `line ${i}` }));
      });
      await frames(d, 2);
      expect(await thumb(d, "#fit")).toMatchObject({ hidden: false, room: true, width: 3 });
    },
  },
  {
    name: "the thumb widens to 7 px while scrolling, to 9 px under the pointer and shrinks back 1.2 s after",
    options: { clock: true },
    async run(d, expect) {
      expect((await thumb(d)).width).toBe(3);
      await scrollTo(d, "#list", 120);
      await frames(d, 60);
      expect((await thumb(d)).width).toBeCloseTo(7, 1);
      const hit = await d.box("#list + .sb-rail .sb-hit");
      await d.mouse.move(hit.x + hit.width / 2, hit.y + hit.height / 2);
      await frames(d, 60);
      expect((await thumb(d)).width).toBeCloseTo(9, 1);
      await d.mouse.move(600, 650);
      await d.clock.runFor(1100);
      expect((await thumb(d)).width).toBeGreaterThan(6.9);
      await frames(d, 100);
      expect((await thumb(d)).width).toBeCloseTo(3, 1);
    },
  },
  {
    name: "a thumb never gets shorter than 28 px unless the track itself is shorter",
    options: { clock: true },
    async run(d, expect) {
      expect((await thumb(d)).height).toBe(28);
      await d.evaluate(() => {
        const tiny = Object.assign(document.createElement("div"), { id: "tiny", innerHTML: "<p>a</p><p>b</p><p>c</p>" });
        tiny.style.cssText = "height: 30px; overflow-y: auto; border-radius: 12px";
        document.querySelector(".panel")!.append(tiny);
      });
      await frames(d, 2);
      // 30 px less an inset of 0.6 × 12 px at each end.
      expect((await thumb(d, "#tiny")).height).toBeCloseTo(15.6, 3);
    },
  },
  ...eachCase(
    [[false], [true]],
    "clicking the rail below the thumb brings the thumb's middle under the pointer (reduced motion %s)",
    (reducedMotion) => ({ clock: true, reducedMotion }),
    async (d, expect, reducedMotion) => {
      const rail = await d.box("#list + .sb-rail");
      await d.mouse.click(rail.x + rail.width / 2, rail.y + 150);
      if (!reducedMotion) {
        await frames(d, 1);
        expect(await scrollTop(d)).toBeLessThan(1000);
        await frames(d, 120);
      }
      const geometry = await d.$eval("#list", (el) => ({ top: el.scrollTop, max: el.scrollHeight - el.clientHeight }));
      const track = rail.height;
      const y = ((track - 28) * geometry.top) / geometry.max;
      expect(y + 14).toBeCloseTo(150, 0);
    },
  ),
  {
    name: "a card that fades gets a backdrop with its own background, and the fades follow the scroll",
    options: { clock: true },
    async run(d, expect) {
      const look = () =>
        d.$eval("#list", (el) => ({
          fade: (el as HTMLElement).dataset.sbFade,
          own: getComputedStyle(el).backgroundColor,
          backdrop: (el.previousElementSibling as HTMLElement | null)?.className,
          backdropBg: getComputedStyle(el.previousElementSibling!).backgroundColor,
        }));
      expect(await look()).toEqual({ fade: "bottom", own: "rgba(0, 0, 0, 0)", backdrop: "sb-backdrop", backdropBg: "rgb(243, 228, 214)" });
      await scrollTo(d, "#list", 300);
      expect((await look()).fade).toBe("top bottom");
      await scrollTo(d, "#list", 100_000);
      expect((await look()).fade).toBe("top");
    },
  },
];
