// The upload view's scene on the built page with a paused clock: files dragged
// onto the island open it on the drop zone drawn on the upload canvas, the
// first dropped file is copied and offered while the mascot prints it, the
// choice leaves the scene first,
// a failed copy ends in "note", and the plain views stand in when it is not drawn;
// with WhatsApp ready the choice offers it too.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

// The island past its greeting, with the copy of a file answered by the given handler.
async function island(ingest: (args: Record<string, unknown>) => unknown, settings: Record<string, unknown> = {}): Promise<IslandPage> {
  open = await openIsland(browser(), { settings, answers: { wa_ask: null } });
  open.shell.on("ingest_file", ingest);
  await open.run(8000);
  return open;
}

const drag = (p: IslandPage, type: string, paths: string[] = []) => p.emit("island-drag", { type, paths });

const look = (p: IslandPage) =>
  p.page.evaluate(() => {
    const canvas = document.getElementById("upload-canvas") as HTMLCanvasElement | null;
    const plain = document.querySelector<HTMLElement>('.view[data-view="upload"]');
    const hits = [...document.querySelectorAll<HTMLElement>(".upload-hit")].filter((h) => !h.hidden);
    return {
      view: (window as any).tovelIsland.store.view as string,
      canvas: !!canvas && !canvas.hidden,
      plainHidden: plain ? getComputedStyle(plain).visibility === "hidden" : null,
      hits: hits.map((h) => h.getAttribute("aria-label")),
    };
  });

// A digest of the canvas's pixels, to tell frames apart.
const pixels = (p: IslandPage) =>
  p.page.evaluate(() => {
    const canvas = document.getElementById("upload-canvas") as HTMLCanvasElement;
    const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
    let inked = 0, sum = 0;
    for (let i = 3; i < data.length; i += 4) {
      if (data[i] > 0) inked++;
      sum = (sum * 31 + data[i] + data[i - 1]) % 1_000_003;
    }
    return { inked, sum };
  });

describe("the upload scene", () => {
  it("draws the moving drop zone, copies only the first file, and offers the choice at 4.7 s", async () => {
    const p = await island((a) => ({ name: "a.pdf", path: `/inbox/${String(a.path).split("/").pop()}`, size: 9 }));
    await drag(p, "enter", ["/d/a.pdf", "/d/b.txt", "/d/c.png"]);
    await p.run(100);
    expect(await look(p)).toEqual({ view: "upload", canvas: true, plainHidden: true, hits: [] });
    const zone = await pixels(p);
    expect(zone.inked).toBeGreaterThan(1000);
    await p.run(250);
    expect((await pixels(p)).sum).not.toBe(zone.sum);  // the dashes move

    await drag(p, "drop", ["/d/a.pdf", "/d/b.txt", "/d/c.png"]);
    expect(p.calls("ingest_file").map((c) => c.args.path)).toEqual(["/d/a.pdf"]);
    await p.run(4650);
    expect((await look(p)).view).toBe("uploading");
    await p.run(100);
    expect(await look(p)).toEqual({ view: "choose", canvas: true, plainHidden: true, hits: [] });
    // The buttons take clicks once the choice is more than half shown.
    await p.run(1200);
    expect((await look(p)).hits).toEqual(["Perguntar", "Email", "Cancelar"]);
  });

  it("lets the scene leave for 0.9 s before the choice acts, and ignores a second press", async () => {
    const p = await island(() => ({ name: "notes.txt", path: "/inbox/notes.txt", size: 3 }));
    await drag(p, "enter", ["/d/notes.txt"]);
    await drag(p, "drop", ["/d/notes.txt"]);
    await p.run(6500);
    // The mascot prints the file beside the scene's text, at the scene's own place for it.
    expect(
      await p.c((c) => {
        const act = c.drivers.idle.current;
        const spot = c.upload.mascotSpot();
        return { playing: c.drivers.idle.playing, progress: act?.scene?.progress, kind: act?.scene?.kind, bot: c.botTarget(), spot };
      }),
    ).toMatchObject({ playing: "printer", progress: 1, kind: "text", bot: { diameter: 60 } });
    const { bot, spot } = await p.c((c) => ({ bot: c.botTarget(), spot: c.upload.mascotSpot() }));
    expect([bot.cx, bot.cy]).toEqual([spot.cx, spot.cy]);
    const hit = p.page.locator('.upload-hit[data-choice="ask"]');
    await hit.click();
    await p.c((c) => c.upload.choose("cancel"));
    await p.run(880);
    expect((await look(p)).view).toBe("choose");
    await p.run(40);
    expect(await look(p)).toMatchObject({ view: "prompt", canvas: false });
    expect(await p.c((c) => c.drivers.idle.playing)).not.toBe("printer");
    expect(await p.c((c) => c.store.promptContext)).toEqual({ kind: "file", name: "notes.txt", path: "/inbox/notes.txt" });
  });

  it("stays on upload when the file goes out and back within 350 ms", async () => {
    const p = await island(() => null);
    await drag(p, "enter", ["/d/a.pdf"]);
    await p.run(100);
    await drag(p, "leave");
    await p.run(300);
    expect(await p.c((c) => [c.store.mode, c.store.view])).toEqual(["expanded", "upload"]);
    await drag(p, "enter", ["/d/a.pdf"]);
    await p.run(1000);
    expect(await look(p)).toMatchObject({ view: "upload", canvas: true });
    await drag(p, "leave");
    await p.run(400);
    expect(await look(p)).toMatchObject({ canvas: false });
    expect(await p.c((c) => c.store.mode)).not.toBe("expanded");
  });

  it("shows a copy failing after the choice in note for 2.4 s, without Error:", async () => {
    let refuse: (e: Error) => void = () => {};
    const p = await island(() => new Promise((_, no) => (refuse = no)));
    await drag(p, "enter", ["/d/folder"]);
    await drag(p, "drop", ["/d/folder"]);
    await p.run(5000);
    expect((await look(p)).view).toBe("choose");
    refuse(new Error("Error: Folders can't be dropped yet."));
    await p.run(1790);
    expect((await look(p)).view).toBe("choose");
    await p.run(20);
    expect(await look(p)).toMatchObject({ view: "note", canvas: false, plainHidden: false });
    expect(await p.c((c) => c.store.noteMessage)).toBe("Folders can't be dropped yet.");
    await p.run(2380);
    expect((await look(p)).view).toBe("note");
    await p.run(40);
    expect((await look(p)).view).not.toBe("note");
    expect(p.errors).toEqual([]);
  });
});

describe("the choice with WhatsApp", () => {
  const copy = (a: Record<string, unknown>) => ({ name: "a.pdf", path: `/inbox/${String(a.path).split("/").pop()}`, size: 9 });
  // Drops a file and runs the scene until its buttons take clicks.
  const dropAndWait = async (p: IslandPage) => {
    await drag(p, "enter", ["/d/a.pdf"]);
    await drag(p, "drop", ["/d/a.pdf"]);
    await p.run(6500);
  };

  it("offers WhatsApp only while it is on and ready", async () => {
    const p = await island(copy, { whatsapp: true });
    const cases = [
      { on: true, state: "ready", hits: ["Perguntar", "Email", "WhatsApp", "Cancelar"], widths: ["96px", "96px", "96px", "96px"] },
      { on: true, state: "qr", hits: ["Perguntar", "Email", "Cancelar"], widths: ["120px", "120px", "120px"] },
      { on: false, state: "ready", hits: ["Perguntar", "Email", "Cancelar"], widths: ["120px", "120px", "120px"] },
    ];
    for (const { on, state, hits, widths } of cases) {
      await p.c((c, on) => (c.store.settings.whatsapp = on), on);
      await p.emit("wa-state", { state });
      await dropAndWait(p);
      const shown = await look(p);
      expect({ on, state, view: shown.view, hits: shown.hits }).toEqual({ on, state, view: "choose", hits });
      const drawn = await p.page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>(".upload-hit")].filter((h) => !h.hidden).map((h) => h.style.width),
      );
      expect(drawn).toEqual(widths);
      await p.c((c) => c.upload.choose("cancel"));
      await p.run(1000);
      expect((await look(p)).view).not.toBe("choose");
    }
    expect(p.errors).toEqual([]);
  });

  it("stages the copy for WhatsApp and opens the whatsapp view, where a chat shows it", async () => {
    const p = await island(copy, { whatsapp: true });
    await p.emit("wa-state", { state: "ready" });
    await p.emit("wa-chats", [{ id: "5511@c.us", name: "Ana Silva", t: 1, unread: 0, group: false, muted: false, archived: false, pic: "", last: null }]);
    await dropAndWait(p);
    await p.page.locator('.upload-hit[data-choice="whatsapp"]').click();
    await p.run(880);
    expect((await look(p)).view).toBe("choose");
    await p.run(40);
    expect(await look(p)).toMatchObject({ view: "whatsapp", canvas: false });
    expect(await p.c((c) => c.store.waStaged)).toEqual([{ name: "a.pdf", path: "/inbox/a.pdf" }]);
    await p.page.locator(".wa-chat", { hasText: "Ana Silva" }).click();
    await p.run(100);
    expect(await p.page.locator(".wa-staged-name").allTextContents()).toEqual(["a.pdf"]);
    expect(p.calls("ingest_file").map((c) => c.args.path)).toEqual(["/d/a.pdf"]);
    expect(p.errors).toEqual([]);
  });
});
