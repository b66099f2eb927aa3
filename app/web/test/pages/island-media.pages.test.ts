// The media isle on the built island page with the shell double and the
// paused clock: the pill beside the compact island follows the "media"
// event, its controls send the media commands, the island shows a change at
// once, and the unfolded controls read and set the player's volume.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

// A 1×1 PNG.
const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
const TRACK = {
  app: "mpv",
  title: "Águas de Março",
  artist: "Elis",
  album: "Elis & Tom",
  art: PNG,
  status: "playing",
  positionMs: 30_000,
  durationMs: 180_000,
  // the page clock stands at 1,000 ms after boot's own 7 s
  updatedAt: 8_000,
  canPrev: true,
  canNext: true,
  canToggle: true,
  canSeek: true,
  shuffle: false,
  repeat: "off",
};

async function ready(language = "en", answers: Record<string, unknown> = {}): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), {
    settings: { language },
    // the isle's size eases on the real clock, not the page's paused one
    reducedMotion: true,
    answers: { media_command: true, media_seek: true, media_volume: 0.4, media_open: true, ...answers },
  }));
  await p.run(7000);
  return p;
}

const isle = (p: IslandPage) =>
  p.page.evaluate(() => {
    const el = document.querySelector<HTMLElement>("#media-isle")!;
    const q = (s: string) => el.querySelector<HTMLElement>(s);
    return {
      hidden: el.hidden,
      full: el.dataset.full === "true",
      title: q(".media-pill-title")?.textContent ?? null,
      cover: q(".media-pill .media-cover img")?.getAttribute("src") ?? null,
      toggle: q(".media-pill .media-toggle svg")?.dataset.icon ?? null,
      toggleTitle: q(".media-pill .media-toggle")?.title ?? null,
    };
  });
const panel = (p: IslandPage) =>
  p.page.evaluate(() => {
    const q = (s: string) => document.querySelector<HTMLElement>(`#media-isle .media-panel ${s}`)!;
    return {
      title: q(".media-title").textContent,
      artist: q(".media-artist").textContent,
      elapsed: q(".media-time").textContent,
      total: q(".media-time:last-child").textContent,
      toggle: q(".media-main svg").dataset.icon,
      shuffle: [q(".media-shuffle").hidden, q(".media-shuffle").classList.contains("lit")],
      repeat: [q(".media-repeat").hidden, q(".media-repeat").title],
      next: (q(".media-next") as HTMLButtonElement).disabled,
      seek: Number(q(".media-seek").getAttribute("aria-valuenow")),
      volume: [Number(q(".media-volume").getAttribute("aria-valuenow")), q(".media-volume").classList.contains("off")],
    };
  });
// Where the isle stands and takes input (its drawn size eases towards it).
const box = async (p: IslandPage) => {
  const r = await p.c((c) => c.media.isle.hitRect());
  return r ? [Math.round(r.x), Math.round(r.y), Math.round(r.w), Math.round(r.h)] : null;
};
const actions = (p: IslandPage) => p.calls("media_command").map((c) => c.args.action);
const levels = (p: IslandPage) => p.calls("media_volume").map((c) => c.args.level);
// The window's input area: the island with everything beside it that takes input.
const hit = (p: IslandPage) => p.c((c) => c.geo.hitRect());

describe("island media isle", () => {
  it("follows the media event beside the compact island, with the cover, and leaves with null", async () => {
    const p = await ready();
    expect((await isle(p)).hidden).toBe(true);
    const before = await hit(p);
    await p.emit("media", TRACK);
    await p.run(100);
    expect(await isle(p)).toMatchObject({ hidden: false, full: false, title: "Águas de Março · Elis", cover: PNG, toggle: "pause", toggleTitle: "Pause" });
    // left of the compact island, on its middle, and inside the window's input area
    const island = await p.c((c) => c.geo.islandRect());
    const [x, y, w] = (await box(p))!;
    expect(x + w).toBeLessThanOrEqual(island.x);
    expect(y).toBe(Math.round(island.y + (island.h - 30) / 2));
    expect((await hit(p)).w).toBeGreaterThan(before.w);
    // a track without a picture or an artist
    await p.emit("media", { ...TRACK, title: "<b>Live</b>", artist: "", art: "https://example.org/x.jpg" });
    await p.run(100);
    expect(await isle(p)).toMatchObject({ title: "<b>Live</b>", cover: null });
    expect(await p.page.$$eval("#media-isle b, #media-isle img", (els) => els.length)).toBe(0);
    // the settings' media player switched off hides it, and on again shows it
    await p.emit("settings-changed", { language: "en", mediaPlayer: false });
    await p.run(100);
    expect((await isle(p)).hidden).toBe(true);
    await p.emit("settings-changed", { language: "en", mediaPlayer: true });
    await p.run(100);
    expect((await isle(p)).hidden).toBe(false);
    await p.emit("media", null);
    await p.run(100);
    expect((await isle(p)).hidden).toBe(true);
    expect(await hit(p)).toEqual(before);
    expect(p.errors).toEqual([]);
  });

  it("shows the pause at once, puts it back when the player refuses, and stays 180 s after a pause", async () => {
    const p = await ready();
    let refuse!: (ok: boolean) => void;
    p.shell.on("media_command", () => new Promise((ok) => (refuse = ok)));
    await p.emit("media", TRACK);
    await p.run(100);
    await p.page.click("#media-isle .media-pill .media-toggle");
    await p.run(50);
    expect((await isle(p)).toggle).toBe("play");
    refuse(false);
    await p.run(50);
    // refused: the playing view again, and the click did not unfold the controls
    expect(await isle(p)).toMatchObject({ toggle: "pause", full: false });
    expect(actions(p)).toEqual(["toggle"]);
    await p.emit("media", { ...TRACK, status: "paused" });
    await p.run(179_000);
    expect((await isle(p)).hidden).toBe(false);
    await p.run(2_000);
    expect((await isle(p)).hidden).toBe(true);
  });

  it("unfolds into the controls, which send the commands and run the track's time on", async () => {
    const p = await ready();
    await p.emit("media", TRACK);
    await p.run(100);
    await p.page.click("#media-isle .media-pill-title");
    await p.run(300);
    expect((await isle(p)).full).toBe(true);
    expect((await box(p))!.slice(2)).toEqual([300, 164]);
    expect(await panel(p)).toMatchObject({
      title: "Águas de Março",
      artist: "Elis · Elis & Tom",
      elapsed: "0:30",
      total: "3:00",
      toggle: "pause",
      shuffle: [false, false],
      repeat: [false, "Repeat: off"],
      next: false,
      seek: 17,
      volume: [40, false],
    });
    expect((await hit(p)).h).toBeGreaterThanOrEqual(164);
    await p.run(10_000);
    expect((await panel(p)).elapsed).toBe("0:40");
    for (const b of ["shuffle", "repeat", "repeat", "prev", "next"]) {
      await p.page.click(`#media-isle .media-${b}`);
      await p.run(20);
    }
    expect(actions(p)).toEqual(["shuffle", "repeat", "repeat", "prev", "next"]);
    // shuffle lit and repeat two steps on, before any report from the player
    expect(await panel(p)).toMatchObject({ shuffle: [false, true], repeat: [false, "Repeat: this track"] });
    // a player without shuffle, repeat or a next track
    await p.emit("media", { ...TRACK, shuffle: null, repeat: null, canNext: false });
    await p.run(100);
    expect(await panel(p)).toMatchObject({ shuffle: [true, false], repeat: [true, "Repeat: off"], next: true });
    // the cover and the title bring the player forward
    await p.page.click("#media-isle .media-art");
    await p.page.click("#media-isle .media-name");
    expect(p.calls("media_open").length).toBe(2);
    await p.page.click("#media-isle .media-close");
    await p.run(50);
    expect((await isle(p)).full).toBe(false);
    expect(p.errors).toEqual([]);
  });

  it("seeks where the bar is let go, and sets the volume while it is dragged", async () => {
    const p = await ready();
    await p.emit("media", TRACK);
    await p.run(100);
    await p.page.click("#media-isle .media-pill-title");
    await p.run(300);
    const bar = async (cls: string) => (await p.page.locator(`#media-isle .${cls}`).boundingBox())!;
    const seek = await bar("media-seek");
    await p.page.mouse.click(seek.x + seek.width * 0.75, seek.y + seek.height / 2);
    await p.run(50);
    expect(p.calls("media_seek").map((c) => Math.round(Number(c.args.positionMs) / 1000))).toEqual([135]);
    expect((await panel(p)).elapsed).toBe("2:15");

    const vol = await bar("media-volume");
    const y = vol.y + vol.height / 2;
    await p.page.mouse.move(vol.x + vol.width * 0.1, y);
    await p.page.mouse.down();
    for (let i = 2; i <= 9; i++) {
      await p.page.mouse.move(vol.x + vol.width * (i / 10), y);
      await p.run(10);
    }
    await p.page.mouse.up();
    const sent = () => levels(p).filter((l) => l !== null) as number[];
    // The release's level reaches the shell after the release has been handled.
    await expect.poll(() => sent().at(-1), { timeout: 5000 }).toBeCloseTo(0.9, 1);
    // fewer levels than moves, the last one where the drag ended
    expect(sent().length).toBeLessThan(9);
    expect(levels(p)[0]).toBeNull();
    expect((await panel(p)).volume[0]).toBe(90);
    // the level is read again every 3 s while the controls show, and kept by a drag's answer
    const reads = () => levels(p).filter((l) => l === null).length;
    const readsBefore = await reads();
    await p.page.mouse.move(vol.x + vol.width / 2, vol.y - 20);
    await p.run(3_000);
    expect(await reads()).toBe(readsBefore + 1);
    expect((await panel(p)).volume[0]).toBe(40);
    // away from the controls, they fold after 4 s and stop reading
    await p.page.mouse.move(5, 600);
    await p.run(4_100);
    expect((await isle(p)).full).toBe(false);
    const folded = await reads();
    await p.run(6_000);
    expect(await reads()).toBe(folded);
  });

  it("a player whose volume cannot be read leaves the volume bar off", async () => {
    const p = await ready("pt-BR", { media_volume: null });
    await p.emit("media", { ...TRACK, status: "paused", repeat: "list" });
    await p.run(100);
    await p.page.click("#media-isle .media-pill-title");
    await p.run(300);
    expect(await panel(p)).toMatchObject({ toggle: "play", volume: [0, true], repeat: [false, "Repetir: todas"] });
    const titles = await p.page.$$eval("#media-isle [title]", (els) => els.map((e) => (e as HTMLElement).title));
    expect(titles).toEqual(expect.arrayContaining(["Tocar", "Próxima faixa", "Faixa anterior", "Abrir o player", "O volume deste player não pode ser mudado daqui."]));
    const vol = (await p.page.locator("#media-isle .media-volume").boundingBox())!;
    await p.page.mouse.click(vol.x + vol.width / 2, vol.y + vol.height / 2);
    expect(levels(p).every((l) => l === null)).toBe(true);
  });
});
