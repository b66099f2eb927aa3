// The island's integration cards on the built page with the shell double and
// a paused clock: the entries of the "integration" event kept per service,
// the card of the focused integration, announcements on the pill for 60 s,
// the status card's own key check, and service texts shown as text.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

// Sunday 27 December 2026, 18:00 UTC.
const NOW = Date.UTC(2026, 11, 27, 18, 0);
const ACTIVE = ["integration_resend", "integration_n8n", "integration_vercel", "integration_stripe"];

async function island(language = "en", stored: string[] = ["vercel-token", "resend-api-key", "n8n-api-key", "stripe-api-key"]): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), {
    time: NOW,
    timezoneId: "UTC",
    settings: { language, activeIntegrations: ACTIVE },
    handlers: { secret_present: (a) => stored.includes(String(a.key)) },
  }));
  await p.run(7000);
  await p.c((c) => c.setView("overview"));
  await p.run(100);
  return p;
}

const entry = (id: string, data: Record<string, unknown>, error: string | null = null, event: unknown = null) => ({ id, data, error, event });
const card = (p: IslandPage) => p.page.locator('.view[data-view="overview"] .ov-left-body');
const cardText = async (p: IslandPage) => ((await card(p).textContent()) ?? "").replace(/\s+/g, " ").trim();
const focus = async (p: IslandPage, id: string) => {
  await p.c((c, i) => c.store.setFocus(i), id);
  await p.run(50);
};
const send = async (p: IslandPage, e: unknown) => {
  await p.emit("integration", e);
  await p.run(50);
};
const task = (p: IslandPage, id: string) =>
  p.c((c, i) => {
    const t = c.store.tasks.find((x: any) => x.id === i);
    return t ? { state: t.state, steps: t.steps, stepIndex: t.stepIndex, pillBadge: t.pillBadge ?? null } : null;
  }, id);

const DEPLOYMENT = (id: string, state: string, minutesAgo: number, extra: Record<string, unknown> = {}) => ({
  id,
  projectName: "shop",
  url: `${id}.vercel.app`,
  state,
  createdAt: NOW + 7000 - minutesAgo * 60_000,
  commitMessage: "Fix the build",
  branch: "main",
  ...extra,
});

describe("island integrations", () => {
  it("draws each service's card from its entries: waiting, data, errors, the pause and each service's own rules", async () => {
    const p = await island();
    type Case = { name: string; focus: string; entries: unknown[]; paused?: boolean; shows: string[]; hides?: string[] };
    const cases: Case[] = [
      { name: "no entry yet: a configured key waits for data", focus: "integration_vercel", entries: [], shows: ["Vercel", "Integration", "Connected · loading…", "Open Vercel", "Refresh"] },
      {
        name: "good data shows the deployments",
        focus: "integration_vercel",
        entries: [entry("integration_vercel", { deployments: [DEPLOYMENT("d2", "READY", 5), DEPLOYMENT("d1", "ERROR", 200)] })],
        shows: ["Deployments", "shop", "5m", "3h", "Details"],
      },
      {
        name: "an error after good data: the status card with the error",
        focus: "integration_vercel",
        entries: [entry("integration_vercel", {}, "Invalid API key (401)")],
        shows: ["Invalid API key (401)", "Refresh"],
        hides: ["Deployments"],
      },
      {
        name: "the next good entry brings the data back",
        focus: "integration_vercel",
        entries: [entry("integration_vercel", { deployments: [DEPLOYMENT("d3", "READY", 0)] })],
        shows: ["Deployments", "just now"],
        hides: ["Invalid API key"],
      },
      {
        name: "while paused an entry changes nothing",
        focus: "integration_vercel",
        paused: true,
        entries: [entry("integration_vercel", {}, "API error 500")],
        shows: ["Deployments"],
        hides: ["API error 500"],
      },
      {
        name: "Resend: no recipient is ?, one without @ is whole",
        focus: "integration_resend",
        entries: [
          entry("integration_resend", {
            emails: [
              { id: "1", to: [], subject: "Hello", createdAt: "2026-12-27 17:59:30.12+00", lastEvent: "delivered" },
              { id: "2", to: ["undisclosed-recipients"], subject: "", createdAt: "2026-12-25 18:00:00+00", lastEvent: "bounced" },
            ],
            total: 12,
          }),
        ],
        shows: ["Emails", "12", "?", "Hello", "undisclosed-recipients", "2d"],
      },
      {
        name: "Stripe: the balance in the locale and its currency, payments with +",
        focus: "integration_stripe",
        entries: [entry("integration_stripe", { balance: 123456, currency: "usd", payments: [{ id: "c", amount: 1250, currency: "usd", description: null, createdAt: NOW, status: "succeeded" }] })],
        shows: ["Payments", "1,234.56 USD", "Payment", "+12.50"],
      },
    ];
    for (const c of cases) {
      await p.c((ctl, on) => {
        ctl.store.suspended = on;
      }, c.paused === true);
      await focus(p, c.focus);
      for (const e of c.entries) await send(p, e);
      // The status card asks whether its key is kept when it is built, and the
      // answer comes in real time: the frames go on until the card shows it all.
      let shown = await cardText(p);
      for (const until = Date.now() + 10_000; !c.shows.every((s) => shown.includes(s)) && Date.now() < until; ) {
        await p.run(20);
        shown = await cardText(p);
      }
      for (const s of c.shows) expect(shown, c.name).toContain(s);
      for (const s of c.hides ?? []) expect(shown, c.name).not.toContain(s);
    }
    expect(p.errors).toEqual([]);
  });

  it("asks for the focused key when the status card is built", async () => {
    const p = await island("en", []);
    await focus(p, "integration_vercel");
    expect(await cardText(p)).toContain("Key not configured");
    expect(await cardText(p)).toContain("Settings…");
    // The key is saved in settings: secret_set sends no event, the next build asks again.
    p.shell.on("secret_present", (a) => a.key === "vercel-token");
    await focus(p, "integration_resend");
    await focus(p, "integration_vercel");
    await p.run(50);
    expect(await cardText(p)).toContain("Connected · loading…");
    expect(p.calls("secret_present").map((c) => c.args.key)).toContain("vercel-token");
  });

  it("announces n8n runs on the pill and goes idle 60 s after the last", async () => {
    const p = await island();
    await focus(p, "integration_vercel");
    await send(p, entry("integration_n8n", { workflow: "Sync", status: "error" }, null, { success: false, label: "Sync", detail: "HTTP\nboom" }));
    expect(await task(p, "integration_n8n")).toEqual({ state: "error", steps: ["Sync", "HTTP\nboom"], stepIndex: 1, pillBadge: "error" });
    await p.run(30_000);
    await send(p, entry("integration_n8n", { workflow: "Sync", status: "success" }, null, { success: true, label: "Sync", detail: null }));
    expect(await task(p, "integration_n8n")).toEqual({ state: "finished", steps: ["Sync"], stepIndex: 0, pillBadge: "finished" });
    await p.run(45_000);
    expect((await task(p, "integration_n8n"))?.state).toBe("finished");
    await p.run(16_000);
    expect(await task(p, "integration_n8n")).toEqual({ state: "idle", steps: [], stepIndex: 0, pillBadge: null });
  });

  it("shows the n8n run, its detail, and the Vercel detail", async () => {
    const p = await island("pt-BR");
    await focus(p, "integration_n8n");
    await send(p, entry("integration_n8n", { workflow: "Sync", status: "error" }, null, { success: false, label: "Sync", detail: "HTTP\nboom" }));
    expect(await cardText(p)).toContain("Sync…");
    await card(p).locator(".ig-run").click();
    await p.run(50);
    expect(await cardText(p)).toContain("Falhou");
    expect(await card(p).locator(".ig-pre").textContent()).toBe("HTTP\nboom");
    await focus(p, "integration_vercel");
    await send(p, entry("integration_vercel", { deployments: [DEPLOYMENT("d9", "CANCELED", 90, { branch: "dev" })] }));
    expect(await cardText(p)).toContain("Deploys");
    expect(await cardText(p)).toContain("1 h");
    // The card's open button gives way to the detail's own controls.
    const jump = p.page.locator('.view[data-view="overview"] .ov-left .jump');
    expect(await jump.isVisible()).toBe(true);
    await card(p).locator(".ig-more").click();
    await p.run(50);
    expect(await jump.isVisible()).toBe(false);
    expect(await cardText(p)).toContain("Cancelado");
    expect(await cardText(p)).toContain("dev · há 1 h");
    await card(p).locator(".ig-link").click();
    await p.run(50);
    expect(p.calls("open_url").map((c) => c.args.url)).toEqual(["https://d9.vercel.app"]);
  });

  it("shows service texts as text", async () => {
    const p = await island();
    const evil = '<img src=x onerror="window.__pwned=1">';
    await focus(p, "integration_resend");
    await send(p, entry("integration_resend", { emails: [{ id: "1", to: ["a@x.io"], subject: evil, createdAt: "", lastEvent: "delivered" }], total: null }));
    await focus(p, "integration_vercel");
    await send(p, entry("integration_vercel", { deployments: [DEPLOYMENT("d", "READY", 1, { projectName: evil })] }));
    expect(await cardText(p)).toContain(evil);
    await focus(p, "integration_resend");
    expect(await cardText(p)).toContain(evil);
    expect(await p.page.locator("img[src=x]").count()).toBe(0);
    expect(await p.page.evaluate(() => (window as any).__pwned)).toBeUndefined();
  });
});
