// Smooth wheel and the program's scroll bars on the test page.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { openTestPage, useBrowser } from "./harness";

const browser = useBrowser();

const LINE = (40 * 44) / 100;

// Sends a synthetic wheel event to an element; true when the page took it.
interface Wheel {
  deltaY: number;
  deltaX?: number;
  deltaMode: number;
  ctrlKey?: boolean;
  shiftKey?: boolean;
}

function wheel(page: Page, selector: string, init: Wheel): Promise<boolean> {
  return page.$eval(selector, (el, i: Wheel) => !el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, ...i })), init);
}

const scrollTop = (page: Page, selector = "#list") => page.$eval(selector, (el) => el.scrollTop);

// Scrolls an element and waits for its scroll event.
function scrollTo(page: Page, selector: string, top: number): Promise<void> {
  return page.$eval(
    selector,
    (el, t) =>
      new Promise<void>((done) => {
        el.addEventListener("scroll", () => done(), { once: true });
        el.scrollTop = t;
      }),
    top,
  );
}

async function frames(page: Page, n: number): Promise<void> {
  for (let i = 0; i < n; i++) await page.clock.runFor(16);
}

describe("smooth wheel", () => {
  test("fine pixel deltas, sideways, zoom and shifted wheels are left to the browser", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    for (const init of [
      { deltaY: 10, deltaMode: 0 },
      { deltaY: 49, deltaMode: 0 },
      { deltaY: 3, deltaX: 5, deltaMode: 1 },
      { deltaY: 3, deltaMode: 1, ctrlKey: true },
      { deltaY: 3, deltaMode: 1, shiftKey: true },
      { deltaY: 0, deltaMode: 1 },
    ]) {
      expect(await wheel(page, "#list", init), JSON.stringify(init)).toBe(false);
    }
    await close();
  });

  test("line steps glide 17.6 px a line and pixel steps of 50 or more glide too", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    expect(await wheel(page, "#list .row", { deltaY: 3, deltaMode: 1 })).toBe(true);
    await frames(page, 1);
    const first = await scrollTop(page);
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(3 * LINE);
    await frames(page, 120);
    expect(await scrollTop(page)).toBeCloseTo(3 * LINE, 0);
    expect(await wheel(page, "#list", { deltaY: 100, deltaMode: 0 })).toBe(true);
    await frames(page, 120);
    expect(await scrollTop(page)).toBeCloseTo(3 * LINE + 44, 0);
    await close();
  });

  test("a notch against the motion reverses at once from where the content is", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    await wheel(page, "#list", { deltaY: 5, deltaMode: 1 });
    await frames(page, 2);
    const at = await scrollTop(page);
    await wheel(page, "#list", { deltaY: -1, deltaMode: 1 });
    await frames(page, 1);
    expect(await scrollTop(page)).toBeLessThan(at);
    await frames(page, 120);
    expect(await scrollTop(page)).toBeCloseTo(at - LINE, 0);
    await close();
  });

  test("a list that the page scrolls during the motion ends the motion", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    await wheel(page, "#list", { deltaY: 10, deltaMode: 1 });
    await frames(page, 2);
    await page.$eval("#list", (el) => (el.scrollTop = 500));
    await frames(page, 60);
    expect(await scrollTop(page)).toBe(500);
    await close();
  });

  test("nothing left to scroll in that direction: the wheel passes on", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    expect(await wheel(page, "#list", { deltaY: -3, deltaMode: 1 })).toBe(false);
    expect(await wheel(page, "#fit", { deltaY: 3, deltaMode: 1 })).toBe(false);
    await close();
  });

  test("with reduced motion the wheel jumps to its target", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true, reducedMotion: true });
    await wheel(page, "#list", { deltaY: 2, deltaMode: 1 });
    expect(await scrollTop(page)).toBeCloseTo(2 * LINE, 0);
    await close();
  });
});

const thumb = (page: Page, selector = "#list") =>
  page.$eval(selector, (el) => {
    const rail = el.nextElementSibling as HTMLElement;
    const t = rail.querySelector<HTMLElement>(".sb-thumb")!;
    return { rail: rail.className, hidden: rail.hidden, width: parseFloat(t.style.width), height: parseFloat(t.style.height), room: el.classList.contains("sb-room") };
  });

describe("scroll bars", () => {
  test("a scroller whose content fits shows no bar until its content overflows", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    expect(await thumb(page, "#fit")).toMatchObject({ rail: "sb-rail", hidden: true, room: false });
    await page.$eval("#fit", (el) => {
      for (let i = 0; i < 30; i++) el.append(Object.assign(document.createElement("p"), { textContent: `line ${i}` }));
    });
    await frames(page, 2);
    expect(await thumb(page, "#fit")).toMatchObject({ hidden: false, room: true, width: 3 });
    await close();
  });

  test("the thumb widens to 7 px while scrolling, to 9 px under the pointer and shrinks back 1.2 s after", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    expect((await thumb(page)).width).toBe(3);
    await scrollTo(page, "#list", 120);
    await frames(page, 60);
    expect((await thumb(page)).width).toBeCloseTo(7, 1);
    const hit = (await page.locator("#list + .sb-rail .sb-hit").boundingBox())!;
    await page.mouse.move(hit.x + hit.width / 2, hit.y + hit.height / 2);
    await frames(page, 60);
    expect((await thumb(page)).width).toBeCloseTo(9, 1);
    await page.mouse.move(600, 650);
    await page.clock.runFor(1100);
    expect((await thumb(page)).width).toBeGreaterThan(6.9);
    await frames(page, 100);
    expect((await thumb(page)).width).toBeCloseTo(3, 1);
    await close();
  });

  test("a thumb never gets shorter than 28 px unless the track itself is shorter", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    expect((await thumb(page)).height).toBe(28);
    await page.evaluate(() => {
      const tiny = Object.assign(document.createElement("div"), { id: "tiny", innerHTML: "<p>a</p><p>b</p><p>c</p>" });
      tiny.style.cssText = "height: 30px; overflow-y: auto; border-radius: 12px";
      document.querySelector(".panel")!.append(tiny);
    });
    await frames(page, 2);
    // 30 px less an inset of 0.6 × 12 px at each end.
    expect((await thumb(page, "#tiny")).height).toBeCloseTo(15.6, 3);
    await close();
  });

  test.each([false, true])("clicking the rail below the thumb brings the thumb's middle under the pointer (reduced motion %s)", async (reducedMotion) => {
    const { page, close } = await openTestPage(browser(), { clock: true, reducedMotion });
    const rail = (await page.locator("#list + .sb-rail").boundingBox())!;
    await page.mouse.click(rail.x + rail.width / 2, rail.y + 150);
    if (!reducedMotion) {
      await frames(page, 1);
      expect(await scrollTop(page)).toBeLessThan(1000);
      await frames(page, 120);
    }
    const geometry = await page.$eval("#list", (el) => ({ top: el.scrollTop, max: el.scrollHeight - el.clientHeight }));
    const track = rail.height;
    const y = ((track - 28) * geometry.top) / geometry.max;
    expect(y + 14).toBeCloseTo(150, 0);
    await close();
  });

  test("a card that fades gets a backdrop with its own background, and the fades follow the scroll", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    const look = () =>
      page.$eval("#list", (el) => ({
        fade: (el as HTMLElement).dataset.sbFade,
        own: el.style.background,
        backdrop: (el.previousElementSibling as HTMLElement | null)?.className,
        backdropBg: getComputedStyle(el.previousElementSibling!).backgroundColor,
      }));
    expect(await look()).toEqual({ fade: "bottom", own: "transparent", backdrop: "sb-backdrop", backdropBg: "rgb(243, 228, 214)" });
    await scrollTo(page, "#list", 300);
    expect((await look()).fade).toBe("top bottom");
    await scrollTo(page, "#list", 100_000);
    expect((await look()).fade).toBe("top");
    await close();
  });
});
