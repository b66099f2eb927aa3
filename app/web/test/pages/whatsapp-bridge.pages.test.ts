// The WhatsApp page bridge in a stand-in of WhatsApp Web served under the
// real address: what it posts through the window's relay, in order.
import { afterEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { useBrowser } from "./harness";

const BRIDGE = readFileSync(resolve(__dirname, "../../../messaging/whatsapp_bridge.js"), "utf8");
const RELAY_EVENT = "tovel-remote-message";
const browser = useBrowser();
let context: BrowserContext | undefined;

afterEach(async () => {
  await context?.close();
  context = undefined;
});

// The page as WhatsApp Web starts: nothing drawn yet.
async function open(): Promise<Page> {
  context = await browser().browser.newContext();
  await context.route("https://web.whatsapp.com/**", (route) =>
    route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: "<!doctype html><body></body>" }),
  );
  const page = await context.newPage();
  // What the relay would pass on, recorded before the bridge starts.
  await page.addInitScript((event) => {
    const w = window as unknown as { __posted: string[] };
    w.__posted = [];
    document.addEventListener(event, (e) => w.__posted.push((e as CustomEvent).detail));
  }, RELAY_EVENT);
  await page.addInitScript(BRIDGE);
  await page.goto("https://web.whatsapp.com/");
  return page;
}

async function posted(page: Page): Promise<unknown[]> {
  const texts = await page.evaluate(() => (window as unknown as { __posted: string[] }).__posted);
  return texts.map((t) => {
    expect(t.startsWith("tovelWa:")).toBe(true);
    return JSON.parse(t.slice(8));
  });
}

async function waitPosted(page: Page, count: number): Promise<unknown[]> {
  await expect.poll(async () => (await posted(page)).length, { timeout: 10_000 }).toBeGreaterThanOrEqual(count);
  return posted(page);
}

// A code of n modules: its three finder squares (with their light borders),
// its timing lines, and data modules from a fixed sequence.
function code(n: number, seed = 7): string[] {
  let x = seed;
  const grid = Array.from({ length: n }, () =>
    Array.from({ length: n }, () => ((x = (x * 1103515245 + 12345) & 0x7fffffff) >> 16) & 1),
  );
  for (const [r0, c0] of [[0, 0], [0, n - 7], [n - 7, 0]])
    for (let r = -1; r <= 7; r++)
      for (let c = -1; c <= 7; c++) {
        const rr = r0 + r, cc = c0 + c;
        if (rr < 0 || cc < 0 || rr >= n || cc >= n) continue;
        const border = r === -1 || r === 7 || c === -1 || c === 7;
        const ring = r === 0 || r === 6 || c === 0 || c === 6;
        const centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
        grid[rr][cc] = !border && (ring || centre) ? 1 : 0;
      }
  for (let i = 8; i <= n - 9; i++) grid[6][i] = grid[i][6] = i % 2 === 0 ? 1 : 0;
  return grid.map((row) => row.join(""));
}

// Draws the rows on a canvas inside the pairing area, with a quiet zone.
async function draw(page: Page, rows: string[], scale = 4): Promise<void> {
  await page.evaluate(
    ({ rows, scale }) => {
      let area = document.querySelector("div[data-ref]");
      if (!area) {
        area = document.createElement("div");
        area.setAttribute("data-ref", "2@code");
        document.body.append(area);
      }
      const quiet = 4 * scale;
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = rows.length * scale + 2 * quiet;
      const g = canvas.getContext("2d")!;
      g.fillStyle = "#fff";
      g.fillRect(0, 0, canvas.width, canvas.height);
      g.fillStyle = "#122e31";
      rows.forEach((row, r) => {
        for (let c = 0; c < row.length; c++) if (row[c] === "1") g.fillRect(quiet + c * scale, quiet + r * scale, scale, scale);
      });
      area.replaceChildren(canvas);
    },
    { rows, scale },
  );
}

describe("the WhatsApp page bridge", () => {
  it("says hello, then loading; a progress bar before any code stays loading", async () => {
    const page = await open();
    await page.evaluate(() => {
      const bar = document.createElement("progress");
      bar.max = 100;
      bar.value = 40;
      document.body.append(bar);
    });
    expect(await waitPosted(page, 2)).toEqual([{ state: "hello", seen: "visible" }, { state: "loading" }]);
    await page.waitForTimeout(2200);  // two rounds of the loop
    expect(await posted(page)).toHaveLength(2);
  });

  it("reads codes of versions 1, 10 and 40 off the canvas, posts each once, then follows the page", async () => {
    const page = await open();
    await waitPosted(page, 2);
    let count = 2;
    for (const n of [21, 57, 177]) {
      const rows = code(n);
      await draw(page, rows, n === 177 ? 3 : 5);
      const all = await waitPosted(page, ++count);
      expect(all[count - 1]).toEqual({ state: "qr", qr: rows });
    }
    await draw(page, code(177), 3);  // the same code drawn again
    await page.waitForTimeout(2200);
    expect(await posted(page)).toHaveLength(count);

    await page.evaluate(() => document.querySelector("div[data-ref]")!.append(document.createElement("button")));
    expect((await waitPosted(page, ++count))[count - 1]).toEqual({ state: "qrExpired" });
    await page.evaluate(() => {
      document.querySelector("div[data-ref]")!.remove();
      const bar = document.createElement("progress");
      bar.max = 60;
      bar.value = 30;
      document.body.append(bar);
    });
    expect((await waitPosted(page, ++count))[count - 1]).toEqual({ state: "syncing", progress: 50 });
    await page.evaluate(() => {
      const pane = document.createElement("div");
      pane.id = "pane-side";
      document.body.append(pane);
    });
    expect((await waitPosted(page, ++count))[count - 1]).toEqual({ state: "ready" });
  });

  it("takes no code whose best grid scores below 0.97", async () => {
    const page = await open();
    await waitPosted(page, 2);
    const rows = code(21).map((row) => row.split(""));
    // Six of the 157 fixed modules wrong: 151/157 scores 0.96.
    for (const [r, c] of [[3, 16], [3, 17], [3, 18], [16, 3], [17, 3], [18, 3]]) rows[r][c] = rows[r][c] === "1" ? "0" : "1";
    await draw(page, rows.map((row) => row.join("")));
    await page.waitForTimeout(2200);
    expect(await posted(page)).toEqual([{ state: "hello", seen: "visible" }, { state: "loading" }]);
    await draw(page, code(21));
    expect((await waitPosted(page, 3))[2]).toEqual({ state: "qr", qr: code(21) });
  });

  it("posts a lone surrogate as U+FFFD, and a click on the code area's button for reloadQr", async () => {
    const page = await open();
    await waitPosted(page, 2);
    await page.evaluate(() => {
      const w = window as unknown as { __tovelWa: { post(m: object): void } };
      w.__tovelWa.post({ state: "note", text: "half \uD83D of a pair, \uDE00 and the other half" });
    });
    const texts = await page.evaluate(() => (window as unknown as { __posted: string[] }).__posted);
    expect(texts[2]).toBe('tovelWa:{"state":"note","text":"half \uFFFD of a pair, \uFFFD and the other half"}');
    await page.evaluate(() => {
      const area = document.createElement("div");
      area.setAttribute("data-ref", "x");
      const button = document.createElement("div");
      button.setAttribute("role", "button");
      button.addEventListener("click", () => ((window as unknown as { __clicked: boolean }).__clicked = true));
      area.append(button);
      document.body.append(area);
      (window as unknown as { __tovelWa: { reloadQr(): void } }).__tovelWa.reloadQr();
    });
    expect(await page.evaluate(() => (window as unknown as { __clicked?: boolean }).__clicked)).toBe(true);
  });

  it("logs out through the page's menu, or wipes the page's storage when there is none", async () => {
    const page = await open();
    await waitPosted(page, 2);
    await page.evaluate(() => {
      localStorage.setItem("paired", "yes");
      sessionStorage.setItem("tab", "1");
    });
    // Not waited on in the page: its reload can end the evaluation before it answers.
    const reloaded = page.waitForEvent("load");
    await page.evaluate(() => {
      void (window as unknown as { __tovelWa: { logout(): Promise<void> } }).__tovelWa.logout();
    });
    await reloaded;
    expect(await page.evaluate(() => [localStorage.length, sessionStorage.length])).toEqual([0, 0]);

    // The page's own way: menu, item, confirmation; the chat list goes.
    await waitPosted(page, 2);
    const left = await page.evaluate(async () => {
      const pane = document.createElement("div");
      pane.id = "pane-side";
      const menu = document.createElement("div");
      menu.setAttribute("role", "button");
      const icon = document.createElement("span");
      icon.setAttribute("data-icon", "menu");
      menu.append(icon);
      const item = document.createElement("div");
      item.setAttribute("role", "button");
      item.textContent = "  Desconectar ";
      const dialog = document.createElement("div");
      dialog.setAttribute("role", "dialog");
      const confirm = document.createElement("button");
      confirm.textContent = "Log out";
      confirm.addEventListener("click", () => pane.remove());
      dialog.append(confirm);
      document.body.append(pane, menu, item, dialog);
      localStorage.setItem("paired", "yes");
      await (window as unknown as { __tovelWa: { logout(): Promise<void> } }).__tovelWa.logout();
      return [document.getElementById("pane-side"), localStorage.getItem("paired")];
    });
    expect(left).toEqual([null, "yes"]);
  });

  it("collects a file's pieces, uses them once, and refuses what is missing or out of range", async () => {
    const page = await open();
    const outcome = await page.evaluate(() => {
      const wa = (window as unknown as { __tovelWa: any }).__tovelWa;
      const bytes = (command: unknown) => {
        try {
          return Array.from(wa.bytesOf(command) as Uint8Array).join(",");
        } catch (e) {
          return `error ${(e as Error).message}`;
        }
      };
      const out: Record<string, string> = {};
      // Pieces in any order; an index at the count, or a count past 2,800, is ignored.
      wa.part("a", 1, 3, btoa("\x03\x04"));
      wa.part("a", 0, 3, btoa("\x01\x02"));
      wa.part("a", 3, 3, btoa("\x09"));
      wa.part("a", 2, 3, btoa("\xff"));
      out.whole = bytes({ dataId: "a", parts: 3 });
      out.again = bytes({ dataId: "a", parts: 3 });
      // Two of three pieces: "parts", and the entry is gone.
      wa.part("b", 0, 3, btoa("x"));
      wa.part("b", 1, 3, btoa("y"));
      out.missing = bytes({ dataId: "b", parts: 3 });
      wa.part("b", 2, 3, btoa("z"));
      out.late = bytes({ dataId: "b", parts: 3 });
      // A piece that is not base64 leaves its slot empty.
      wa.part("c", 0, 1, "not base64!");
      out.bad = bytes({ dataId: "c", parts: 1 });
      wa.part("d", 0, 2801, btoa("x"));
      out.tooMany = bytes({ dataId: "d", parts: 2801 });
      wa.part("e", 0, 5, btoa("x"));
      wa.part("e", 5, 5, btoa("x"));
      out.count = bytes({ dataId: "e", parts: 4 });
      out.data = bytes({ data: btoa("\x07") });
      return out;
    });
    expect(outcome).toEqual({
      whole: "1,2,3,4,255",
      again: "error parts",
      missing: "error parts",
      late: "error parts",
      bad: "error parts",
      tooMany: "error parts",
      count: "error parts",
      data: "7",
    });

    // A broken-off send is forgotten when a new one begins half an hour later.
    await page.clock.install();
    const kept = await page.evaluate(async () => {
      const wa = (window as unknown as { __tovelWa: any }).__tovelWa;
      wa.part("old", 0, 2, btoa("x"));
      wa.part("young", 0, 2, btoa("x"));
      return true;
    });
    expect(kept).toBe(true);
    await page.clock.runFor(1_800_001);
    const after = await page.evaluate(() => {
      const wa = (window as unknown as { __tovelWa: any }).__tovelWa;
      wa.part("young", 1, 2, btoa("y"));
      wa.part("new", 0, 1, btoa("n"));
      wa.part("old", 1, 2, btoa("y"));
      const take = (id: string) => {
        try {
          return Array.from(wa.bytesOf({ dataId: id, parts: id === "new" ? 1 : 2 }) as Uint8Array).length;
        } catch {
          return -1;
        }
      };
      return [take("young"), take("old"), take("new")];
    });
    // "young" was older than half an hour when "new" began, like "old"; "old"'s
    // second piece then started an entry of its own, still short of a piece.
    expect(after).toEqual([-1, -1, 1]);
  });
});
