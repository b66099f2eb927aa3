// The open island's frame and messages on the built page: the rails, the
// suspend handle's pull, the notices' timing rules under Playwright's clock,
// outside texts kept as text, and the greeting card's drawing.
import { afterEach, describe, expect, it } from "vitest";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { ISLAND_FRAME_CASES } from "../cases/island_frame";
import { runCase, useBrowser } from "./harness";
import { openIsland, type IslandOptions, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const MOM = { id: "p1", name: "Mãe", wa: ["5511999@c.us"], mail: ["mae@home.org"], sound: "greet" };

async function resting(options: IslandOptions = {}): Promise<IslandPage> {
  open = await openIsland(browser(), { ...options, settings: { language: "en", ...options.settings } });
  await open.run(7000);
  await open.c((c) => {
    c.played = [];
    const play = c.sounds.play.bind(c.sounds);
    c.sounds.play = (id: string, force?: boolean) => {
      c.played.push(id);
      play(id, force);
    };
  });
  return open;
}

const look = (p: IslandPage) =>
  p.c((c) => ({
    presence: c.fsm.state,
    view: c.store.view,
    notice: c.store.waNotice && { kind: c.store.waNotice.kind, count: c.store.waNotice.count, vip: c.store.waNotice.vip, last: c.store.waNotice.lines?.at(-1)?.text },
    banner: c.store.waBanner && { text: c.store.waBanner.text, count: c.store.waBanner.count },
    cards: [...document.querySelectorAll("#notify-isle .notice-card")].map((e) => e.textContent),
    played: c.played as string[],
  }));

const msg = (over: Record<string, unknown> = {}) => ({ chat: "5511888@c.us", name: "Bia", author: "Bia", type: "chat", text: "oi", ...over });
const family = (text: string) => msg({ chat: "fam@g.us", name: "Família", group: true, from: "5511999@c.us", author: "Mãe", text });

async function inIsland(p: IslandPage, inside: boolean): Promise<void> {
  const r = await p.c((c) => c.geo.islandRect());
  await p.emit("cursor", inside ? { x: r.x + r.w / 2, y: r.y + r.h / 2 } : { x: 5, y: 700 });
}

describe("the frame's parts on the test page (shared with the WebKit run)", () => {
  for (const c of ISLAND_FRAME_CASES) it(c.name, () => runCase(browser(), c));
});

describe("rails", () => {
  it("stand on their sides, light the shown view's button and count WhatsApp's unread chats", async () => {
    const p = await resting({
      settings: { whatsapp: true, railLeft: ["home", "mail", "whatsapp", "calendar", "finance", "notes", "reminders", "pomodoro", "news"], priorityPeople: [MOM] },
    });
    await p.emit("wa-state", { state: "ready" });
    await p.emit("wa-chats", [
      { id: "5511999@c.us", unread: 60 },
      { id: "x@c.us", unread: 45 },
      { id: "m@c.us", unread: 9, muted: true },
    ]);
    await p.c((c) => c.alert("overview"));
    await p.run(600);
    await p.page.click('#rail-left [data-rail="calendar"]');
    await p.run(100);
    const rails = await p.page.evaluate(() => ({
      left: [...document.querySelectorAll("#rail-left .rail-btn")].map((b) => (b as HTMLElement).dataset.rail),
      right: [...document.querySelectorAll("#rail .rail-btn")].map((b) => (b as HTMLElement).dataset.rail),
      lit: [...document.querySelectorAll(".rail-btn.on")].map((b) => (b as HTMLElement).dataset.rail),
      count: document.querySelector('[data-rail="whatsapp"] .rail-count')!.textContent,
      vip: document.querySelector('[data-rail="whatsapp"] .rail-count')!.classList.contains("vip"),
    }));
    expect(rails).toEqual({
      left: ["home", "mail", "whatsapp", "calendar", "finance", "notes", "reminders"],
      right: ["chat", "claude", "settings", "news", "pomodoro"],
      lit: ["calendar"],
      count: "99+",
      vip: true,
    });
    expect(await p.c((c) => c.store.view)).toBe("calendar");
    expect(p.errors).toEqual([]);
  });
});

describe("suspend handle", () => {
  it.each([
    [39, true],
    [40, false],
  ])("pulled %s px: still paused %s", async (px, paused) => {
    const p = await resting();
    await p.c((c) => c.suspend());
    await p.run(2000);
    const box = await p.page.$eval("#suspend-handle", (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height, hidden: (el as HTMLElement).hidden };
    });
    expect(box).toMatchObject({ y: 0, w: 120, h: 18, hidden: false });
    const x = box.x + 60;
    await p.page.mouse.move(x, 4);
    await p.page.mouse.down();
    await p.page.mouse.move(x, 4 + px, { steps: 8 });
    const pulled = await p.c((c) => c.geo.peek);
    expect(pulled).toBeCloseTo(paused ? px : 0, 0);
    await p.page.mouse.up();
    await p.run(1500);
    expect(await p.c((c) => [c.store.suspended, c.geo.peek, c.handle.pulling])).toEqual([paused, 0, false]);
  });
});

interface NoticeCase {
  name: string;
  options?: IslandOptions;
  run(p: IslandPage): Promise<void>;
}

const NOTICE_CASES: NoticeCase[] = [
  {
    name: "a priority group: the first message at once, the next ones counted and shown once with the count after 120 s",
    options: { settings: { priorityPeople: [MOM] } },
    async run(p) {
      await p.emit("wa-new", family("chegamos"));
      await p.run(50);
      expect(await look(p)).toMatchObject({ presence: "home", view: "wamsg", notice: { count: 1, vip: true, last: "chegamos" } });
      expect((await look(p)).played).toContain("greet");
      // a priority notice folds after 30 s
      await p.run(31_000);
      expect(await look(p)).toMatchObject({ notice: null });
      await p.emit("wa-new", family("e aí?"));
      await p.emit("wa-new", family("alguém?"));
      await p.run(80_000);
      expect(await look(p)).toMatchObject({ notice: null });
      await p.run(9000);
      expect(await look(p)).toMatchObject({ view: "wamsg", notice: { count: 2, vip: true, last: "alguém?" } });
    },
  },
  {
    name: "a message during a focus raises no notice and the break reports WhatsApp 1",
    options: { settings: { waNotifyMode: "island" } },
    async run(p) {
      await p.c((c) => {
        c.store.pomodoro = { phase: "focus", status: "running", endsAt: Date.now() + 600_000, left: 600_000, total: 1_500_000, round: 1 };
        c.store.notify();
      });
      await p.emit("wa-new", msg());
      await p.run(1000);
      expect(await look(p)).toMatchObject({ presence: "petit", notice: null, cards: [] });
      await p.c((c) => c.notices.breakBegan());
      await p.run(50);
      expect((await look(p)).cards).toEqual(["TovelWhile you were focusingWhatsApp 1"]);
    },
  },
  {
    name: "a mail notice while the chat is open is tried every 3 s and dropped after 60 s",
    async run(p) {
      await p.c((c) => c.alert("prompt"));
      await p.run(600);
      await p.c((c) => {
        c.flushes = 0;
        const flush = c.notices.flushMail.bind(c.notices);
        c.notices.flushMail = () => {
          c.flushes++;
          flush();
        };
      });
      await p.emit("mail-inbox", {
        account: "gmail",
        folder: "inbox",
        status: "ok",
        items: [{ uid: 7, fromName: "Ana", fromAddress: "ana@x.org", subject: "Oi", unread: true, date: 1 }],
        total: 1,
        fresh: [7],
      });
      await p.run(30_000);
      expect(await p.c((c) => [c.flushes >= 10 && c.flushes <= 11, !!c.notices.mailNotice])).toEqual([true, true]);
      expect((await look(p)).cards).toEqual([]);
      // dropped at the first try after 60 s
      await p.run(27_000);
      expect(await p.c((c) => !!c.notices.mailNotice)).toBe(true);
      await p.run(7000);
      expect(await p.c((c) => c.notices.mailNotice)).toBeNull();
      expect((await look(p)).cards).toEqual([]);
    },
  },
  {
    name: "a waiting mail notice shows within 3 s once the chat is left, for 4 s",
    async run(p) {
      await p.c((c) => c.alert("prompt"));
      await p.run(600);
      await p.emit("mail-inbox", {
        account: "gmail",
        status: "ok",
        items: [
          { uid: 1, fromName: "Ana", fromAddress: "ana@x.org", subject: "a", unread: true, date: 3 },
          { uid: 2, fromName: "Bo", fromAddress: "bo@x.org", subject: "b", unread: true, date: 2 },
          { uid: 3, fromName: "Cy", fromAddress: "cy@x.org", subject: "c", unread: true, date: 1 },
        ],
        fresh: [1, 2, 3],
      });
      await p.c((c) => c.setView("overview"));
      await p.run(3100);
      expect((await look(p)).cards).toEqual(["Gmail3 new emailsAna, Bo and 1 more"]);
      expect((await look(p)).played).toContain("peek");
      await p.run(4100);
      expect((await look(p)).cards).toEqual([]);
    },
  },
  {
    name: "waCloseAfter 0: an ordinary notice stays until answered",
    options: { settings: { waNotifyMode: "island", waCloseAfter: 0 } },
    async run(p) {
      await p.emit("wa-new", msg());
      await p.run(120_000);
      expect(await look(p)).toMatchObject({ view: "wamsg", notice: { kind: "msg", count: 1, vip: false } });
    },
  },
  {
    name: "an ordinary notice folds after waCloseAfter, checked again every 1 s while the cursor is over the island",
    options: { settings: { waNotifyMode: "island", waCloseAfter: 8 } },
    async run(p) {
      await p.emit("wa-new", msg());
      await p.run(600);
      await inIsland(p, true);
      await p.run(9000);
      expect(await look(p)).toMatchObject({ view: "wamsg", notice: { kind: "msg" } });
      await inIsland(p, false);
      await p.run(1050);
      expect(await look(p)).toMatchObject({ notice: null });
    },
  },
  {
    name: "a priority call while another program is full screen opens the call notice with the person's sound",
    options: { settings: { priorityPeople: [MOM] } },
    async run(p) {
      await p.emit("fullscreen", true);
      await p.run(7000);
      expect(await look(p)).toMatchObject({ presence: "hidden" });
      await p.emit("wa-call", { id: "c1", peer: "5511999@c.us", name: "Mãe", video: false });
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "home", view: "wamsg", notice: { kind: "call" } });
      expect((await look(p)).played).toContain("greet");
      await p.emit("wa-call-end", { id: "c1" });
      await p.run(50);
      expect(await look(p)).toMatchObject({ notice: null });
    },
  },
  {
    name: "the priority banner over another view stays 30 s after its last update and 1 s more while the cursor is on it",
    options: { settings: { priorityPeople: [MOM] } },
    async run(p) {
      await p.c((c) => c.alert("calendar"));
      await p.run(600);
      await p.emit("wa-new", msg({ chat: "5511999@c.us", name: "Mãe", author: "Mãe", text: "me liga" }));
      await p.run(10_000);
      await p.emit("wa-new", msg({ chat: "5511999@c.us", name: "Mãe", author: "Mãe", text: "urgente" }));
      await p.run(29_000);
      expect(await look(p)).toMatchObject({ view: "calendar", banner: { text: "urgente", count: 2 } });
      const b = await p.page.$eval("#priority-banner", (el) => el.getBoundingClientRect().toJSON());
      await p.emit("cursor", { x: b.x + b.width / 2, y: b.y + b.height / 2 });
      await p.run(3000);
      expect(await look(p)).toMatchObject({ banner: { text: "urgente" } });
      await inIsland(p, false);
      await p.run(1100);
      expect(await look(p)).toMatchObject({ view: "calendar", banner: null });
    },
  },
];

describe("notices", () => {
  it.each(NOTICE_CASES.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    const p = await resting(c.options);
    await c.run(p);
    expect(p.errors).toEqual([]);
  });
});

describe("outside texts", () => {
  it("stay text in pop-ups, cards, badges and the banner", async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const p = await resting({ settings: { waNotifyMode: "popup", priorityPeople: [MOM] } });
    await p.emit("wa-new", msg({ name: evil, author: evil, text: evil }));
    await p.emit("notification", { id: 5, app: evil, appId: "x", sender: evil, text: evil, icon: null });
    await p.emit("message-counts", [{ app: evil, appId: "x", icon: null, count: 2 }]);
    await p.emit("mail-inbox", { account: "gmail", status: "ok", items: [{ uid: 1, fromName: evil, fromAddress: "a@x.org", subject: evil, unread: true }], fresh: [1] });
    await p.c((c) => {
      c.store.mailInboxes.gmail.status = "ok";
      c.store.settings.mailAccounts = { gmail: `${"<b>x</b>"}@x.org`, outlook: "", extra: [] };
      c.alert("overview");
    });
    await p.run(800);
    await p.emit("wa-new", msg({ chat: "5511999@c.us", name: evil, author: evil, text: evil }));
    await p.run(100);
    const seen = await p.page.evaluate(() => ({
      injected: document.querySelectorAll("#root img[src='x'], #root b").length,
      pwned: (window as any).__pwned ?? null,
      popup: document.querySelector("#wa-popups")!.textContent,
      cards: document.querySelector("#notify-isle")!.textContent,
      badges: document.querySelector(".ov-badges")!.textContent,
      banner: document.querySelector("#priority-banner")!.textContent,
    }));
    expect(seen.injected).toBe(0);
    expect(seen.pwned).toBeNull();
    for (const where of ["popup", "cards", "badges", "banner"] as const) expect(seen[where]).toContain(evil);
  });
});

const GOLDEN = resolve(__dirname, "golden");
const CHANNEL_TOLERANCE = 16;
const MAX_DIFFERING_SHARE = 0.004;

// The greeting canvas against a golden image; UPDATE_GOLDEN=1 writes it anew.
async function matchesGolden(p: IslandPage, name: string): Promise<void> {
  const file = join(GOLDEN, `greeting-${name}.png`);
  if (process.env.UPDATE_GOLDEN === "1") {
    const url = await p.page.$eval("#greeting-canvas", (c) => (c as HTMLCanvasElement).toDataURL("image/png"));
    writeFileSync(file, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
  }
  if (!existsSync(file)) throw new Error(`no golden image ${file}; UPDATE_GOLDEN=1 writes it`);
  const golden = `data:image/png;base64,${readFileSync(file).toString("base64")}`;
  const result = await p.page.$eval(
    "#greeting-canvas",
    async (c, [url, t]) => {
      const canvas = c as HTMLCanvasElement;
      const img = new Image();
      img.src = url as string;
      await img.decode();
      const total = canvas.width * canvas.height;
      if (img.naturalWidth !== canvas.width || img.naturalHeight !== canvas.height) return { differing: total, total };
      const other = document.createElement("canvas");
      other.width = canvas.width;
      other.height = canvas.height;
      const o = other.getContext("2d")!;
      o.drawImage(img, 0, 0);
      const a = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
      const b = o.getImageData(0, 0, canvas.width, canvas.height).data;
      let differing = 0;
      for (let i = 0; i < a.length; i += 4) {
        const d = Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]), Math.abs(a[i + 3] - b[i + 3]));
        if (d > (t as number)) differing++;
      }
      return { differing, total };
    },
    [golden, CHANNEL_TOLERANCE] as const,
  );
  expect(result.differing / result.total).toBeLessThan(MAX_DIFFERING_SHARE);
}

describe("greeting card", () => {
  it.each([
    ["left", -1],
    ["bottom", -1],
    ["top", 1],
    ["right", 1],
  ])("docked %s it comes from side %s", async (edge, side) => {
    open = await openIsland(browser(), { settings: { dockEdge: edge } });
    await open.run(300);
    expect(await open.c((c) => [c.greeting.side, Math.sign(c.greeting.pose().x - 320)])).toEqual([side, side]);
  });

  it.each([
    ["peek", 950, null],
    ["wave", 2400, null],
    ["fold", 3300, 3000],
  ])("at the %s it matches its golden image", async (name, at, interrupt) => {
    open = await openIsland(browser());
    await open.run(Math.min(at, interrupt ?? at) - 100);
    // Drawn at the exact moment: the frames fall where the page's clock puts them.
    await open.c(
      (c, [t, tc]) => {
        if (tc !== null) {
          c.greeting.interrupt();
          c.greeting.tc = tc / 1000;
        }
        c.greeting.clock = t / 1000;
        c.greeting.draw(c.els.greeting);
      },
      [at, interrupt] as [number, number | null],
    );
    await matchesGolden(open, name);
    expect(open.errors).toEqual([]);
  });

  it("folded away, its canvas keeps no pixels", async () => {
    open = await openIsland(browser());
    await open.run(1000);
    const size = () => open!.page.$eval("#greeting-canvas", (c) => [(c as HTMLCanvasElement).width, (c as HTMLCanvasElement).height]);
    expect(await size()).toEqual([640, 150]);
    await open.run(8000);
    expect(await open.c((c) => c.greeting.shown)).toBe(false);
    expect(await size()).toEqual([0, 0]);
    expect(open.errors).toEqual([]);
  });

  it("under the glass style with the backdrop on, the card's middle is transparent but for its fill", async () => {
    open = await openIsland(browser(), { settings: { uiStyle: "glass" } });
    await open.run(2000);
    const alpha = () =>
      open!.page.$eval("#greeting-canvas", (c) => {
        const canvas = c as HTMLCanvasElement;
        const k = canvas.width / 640;
        // a point of the card away from the mascot and its halo
        return canvas.getContext("2d")!.getImageData(Math.round(60 * k), Math.round(120 * k), 1, 1).data[3];
      });
    const plate = await alpha();
    await open.page.evaluate(() => (document.getElementById("island")!.dataset.blur = "on"));
    await open.run(50);
    const cut = await alpha();
    expect(plate).toBeGreaterThan(200);
    // the fill gradient (0.1 to 0.025) and the sheen fading out
    expect(cut).toBeGreaterThan(0);
    expect(cut).toBeLessThan(60);
  });
});
