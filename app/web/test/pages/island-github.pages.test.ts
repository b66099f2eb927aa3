// GitHub's cards on the built island page with the shell double and a paused
// clock: which card a record gives, the summary's values and colours, the
// detail lists and the calendar, links only to GitHub's web host, the alerts'
// badge and sound, and a fresh pulse once per opening.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const NOW = Date.UTC(2026, 11, 27, 18, 0);
const ACTIVE = ["integration_github", "integration_vercel"];
const FAIL = "rgb(244, 80, 94)";
const GREY = "rgb(107, 112, 121)";

async function island(language = "en"): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), {
    time: NOW,
    timezoneId: "UTC",
    settings: { language, activeIntegrations: ACTIVE },
    handlers: { secret_present: () => true },
  }));
  await p.run(7000);
  await p.c((c) => {
    c.played = [];
    const play = c.sounds.play.bind(c.sounds);
    c.sounds.play = (id: string, force?: boolean) => {
      c.played.push(id);
      return play(id, force);
    };
  });
  await p.c((c) => c.setView("overview"));
  await p.run(100);
  return p;
}

const card = (p: IslandPage) => p.page.locator('.view[data-view="overview"] .ov-left-body');
const cardText = async (p: IslandPage) => ((await card(p).textContent()) ?? "").replace(/\s+/g, " ").trim();
// The overview rests (no card) while every integration is idle: a badge on
// Vercel's pill keeps it awake.
const focus = async (p: IslandPage, id: string) => {
  await p.c((c, i) => {
    c.store.setFocus(i);
    const vercel = c.store.tasks.find((t: any) => t.id === "integration_vercel");
    if (vercel && i !== "integration_vercel") vercel.pillBadge = "finished";
    c.store.notify();
  }, id);
  await p.run(50);
};
const record = async (p: IslandPage, data: Record<string, unknown>, error: string | null = null) => {
  await p.emit("integration", { id: "integration_github", data, error, event: null });
  await p.run(50);
};
const click = async (p: IslandPage, selector: string) => {
  await card(p).locator(selector).first().click();
  await p.run(50);
};

const pr = (repo: string, number: number, ci: string, extra: Record<string, unknown> = {}) => ({
  id: `${repo}#${number}`,
  title: `Fix ${number}`,
  url: `https://github.com/${repo}/pull/${number}`,
  repo,
  number,
  isDraft: false,
  ci,
  review: "pending",
  headSha: "a1",
  ...extra,
});
const branch = (repo: string, ci: string, url = `https://github.com/${repo}`) => ({ repo, url, branch: "main", ci, headSha: "m1" });
const pulse = (myPRs: unknown[] = [], toReview: unknown[] = [], mainCI: unknown = []) => ({ login: "ana", myPRs, toReview, mainCI, fetchedAt: NOW });
// Weeks of the calendar, oldest first; each day with its weekday.
const weeks = (count: number, days = 7) =>
  Array.from({ length: count }, (_, w) =>
    Array.from({ length: days }, (_, d) => ({ date: `2026-${String(1 + (w % 12)).padStart(2, "0")}-${String(1 + d).padStart(2, "0")}`, count: d, level: d % 5, weekday: d })),
  );

describe("island GitHub card", () => {
  it("chooses its view from the record: statistics, pulse, star counts, branches and errors", async () => {
    const p = await island();
    await focus(p, "integration_github");
    type Case = { name: string; data: Record<string, unknown>; error?: string; shows: string[]; hides?: string[]; colours?: Record<string, string> };
    const cases: Case[] = [
      { name: "statistics only: the statistics card", data: { totalRepos: 12, totalStars: 1240 }, shows: ["GitHub", "Overview", "Total stars", "1.2K", "Repositories", "12"], hides: ["My PRs"] },
      {
        name: "a pulse as well: the summary, stars in the spark button",
        data: { totalRepos: 12, totalStars: 1240, pulse: pulse([pr("owner/app", 1, "failure"), pr("owner/app", 2, "pending")], [pr("o/lib", 7, "unknown")], [branch("owner/app", "success")]) },
        shows: ["GitHub", "★ 1.2k", "My PRs", "2 · 1 failing", "To review", "1", "Default branch CI", "all green"],
        hides: ["Overview"],
        colours: { ".gh-myPRs .gh-value": FAIL, ".gh-myPRs .gh-icon": FAIL, ".gh-toReview .gh-icon": "rgb(138, 180, 248)" },
      },
      { name: "999 stars stay whole", data: { totalRepos: 1, totalStars: 999, pulse: pulse() }, shows: ["★ 999", "0", "no repos"], colours: { ".gh-mainCI .gh-value": GREY, ".gh-toReview .gh-icon": GREY } },
      { name: "1,000 stars are 1.0k", data: { totalRepos: 1, totalStars: 1000, pulse: pulse() }, shows: ["★ 1.0k"] },
      { name: "only unknown branches", data: { pulse: pulse([pr("o/a", 1, "pending")], [], [branch("o/a", "unknown")]) }, shows: ["Overview", "1 · running", "unknown"] },
      { name: "failing branches are counted", data: { pulse: pulse([], [], [branch("o/a", "failure"), branch("o/b", "failure"), branch("o/c", "success")]) }, shows: ["2 failing"], colours: { ".gh-mainCI .gh-value": FAIL } },
      { name: "mainCI not an array: no pulse view, the statistics card", data: { totalRepos: 3, totalStars: 0, pulse: { ...pulse(), mainCI: {} } }, shows: ["Total stars", "Repositories"], hides: ["My PRs"] },
      { name: "no statistics and no pulse view: the status card", data: { pulse: { ...pulse(), mainCI: null } }, shows: ["Connected · loading…", "Refresh"] },
      { name: "an error: the status card though the data is held", data: { totalRepos: 3, totalStars: 0, pulse: pulse() }, error: "Token lacks the needed scope", shows: ["Token lacks the needed scope"], hides: ["My PRs"] },
    ];
    for (const c of cases) {
      await record(p, c.data, c.error ?? null);
      const shown = await cardText(p);
      for (const s of c.shows) expect(shown, c.name).toContain(s);
      for (const s of c.hides ?? []) expect(shown, c.name).not.toContain(s);
      for (const [selector, colour] of Object.entries(c.colours ?? {}))
        expect(await card(p).locator(selector).evaluate((e) => getComputedStyle(e).color), `${c.name}: ${selector}`).toBe(colour);
    }
    expect(p.errors).toEqual([]);
  });

  it("opens the details, asks for fresh data and opens only GitHub's pages", async () => {
    const p = await island();
    await focus(p, "integration_github");
    const many = [pr("owner/app", 1, "failure", { isDraft: true }), pr("owner/app", 2, "unknown"), pr("x/", 3, "success"), pr("owner/app", 4, "pending", { url: "https://evil.example/owner/app/pull/4" })];
    await record(p, {
      totalRepos: 1,
      totalStars: 5,
      pulse: pulse(many, [], [branch("owner/app", "failure"), branch("owner/lib", "unknown", "https://github.com/owner/lib/"), branch("owner/bad", "success", "javascript:alert(1)")]),
      activity: { total: 1234, weeks: weeks(30).concat([weeks(1, 5)[0]!]), fetchedAt: NOW },
    });
    const refreshes = () => p.calls("github_refresh").map((c) => c.args.section);
    const before = refreshes().length;

    await click(p, ".gh-myPRs");
    expect(refreshes().slice(before)).toEqual(["pulse"]);
    expect(await cardText(p)).toContain("My PRs");
    expect(await cardText(p)).toContain("app#1");
    expect(await cardText(p)).toContain("Draft");
    expect(await cardText(p)).toContain("x/#3");
    expect(await card(p).locator(".gh-list.fade").count()).toBe(1);
    expect(await card(p).locator(".gh-item").nth(1).locator(".gh-ci").evaluate((e) => getComputedStyle(e).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
    await card(p).locator(".gh-item").nth(0).click();
    await card(p).locator(".gh-item").nth(3).click();
    await p.run(50);
    expect(p.calls("open_url").map((c) => c.args.url)).toEqual(["https://github.com/owner/app/pull/1"]);

    await click(p, ".gh-back");
    await click(p, ".gh-mainCI");
    expect(await cardText(p)).toContain("Default branch CI");
    expect(await cardText(p)).toContain("failing");
    expect(await card(p).locator(".gh-list.fade").count()).toBe(0);
    for (let i = 0; i < 3; i++) await card(p).locator(".gh-item").nth(i).click();
    await p.run(50);
    expect(p.calls("open_url").map((c) => c.args.url).slice(1)).toEqual(["https://github.com/owner/app/actions", "https://github.com/owner/lib/actions"]);

    await click(p, ".gh-back");
    await click(p, ".gh-spark");
    expect(refreshes().slice(before)).toEqual(["pulse", "pulse", "activity"]);
    // 23 weeks of seven cells; the five-day week has two transparent ones.
    const columns = card(p).locator(".gh-week");
    expect(await columns.count()).toBe(23);
    const last = columns.last().locator(".gh-cell");
    expect(await last.count()).toBe(7);
    expect(await columns.last().locator(".gh-cell:not(.day)").count()).toBe(2);
    expect(await card(p).locator(".gh-header").textContent()).toBe("1,234 past year · 1 repo");
    await columns.last().locator(".gh-cell.day").nth(1).hover();
    await p.run(20);
    expect(await card(p).locator(".gh-header").textContent()).toBe("Jan 2 · 1 contribution");
    // The pointer selects the cell it enters: a click on it clears, the next selects again.
    const first = columns.last().locator(".gh-cell.day").nth(0);
    await first.click();
    await p.run(20);
    expect(await card(p).locator(".gh-header").textContent()).toBe("1,234 past year · 1 repo");
    await first.click();
    await p.run(20);
    expect(await card(p).locator(".gh-header").textContent()).toBe("Jan 1 · No contributions");
    await card(p).locator(".gh-header").click();
    await p.run(50);
    expect(p.calls("open_url").map((c) => c.args.url).at(-1)).toBe("https://github.com/ana");
    await click(p, ".gh-back");
    expect(await cardText(p)).toContain("My PRs");
    expect(p.errors).toEqual([]);
  });

  it("draws the activity detail without data and in Portuguese", async () => {
    const p = await island("pt-BR");
    await focus(p, "integration_github");
    await record(p, { pulse: pulse([pr("o/a", 1, "failure"), pr("o/a", 2, "failure")], [], []) });
    expect(await cardText(p)).toContain("2 · 2 falhando");
    expect(await cardText(p)).toContain("sem repositórios");
    expect(await cardText(p)).toContain("Visão geral");
    await click(p, ".gh-toReview");
    expect(await cardText(p)).toContain("Nada por aqui");
    await click(p, ".gh-back");
    await record(p, { totalRepos: 2, totalStars: 1, pulse: pulse(), activity: { total: 3, weeks: [[{ date: "2026-12-27", count: 3, level: 2, weekday: 0 }]], fetchedAt: NOW } });
    await click(p, ".gh-spark");
    expect(await card(p).locator(".gh-header").textContent()).toBe("3 no último ano · 2 repositórios");
    await record(p, { totalRepos: 2, totalStars: 1, pulse: pulse() });
    expect(await cardText(p)).toContain("Atividade");
    expect(await cardText(p)).toContain("Carregando…");
    expect(await card(p).locator(".gh-grid").count()).toBe(0);
  });

  it("badges the pill and plays the strongest alert's sound", async () => {
    const p = await island();
    await focus(p, "integration_vercel");
    const pill = () => p.c((c) => c.store.tasks.find((t: any) => t.id === "integration_github")?.pillBadge ?? null);
    const cases: { name: string; alerts: unknown; paused?: boolean; focused?: boolean; badge: string | null; sound: string | null }[] = [
      { name: "passed and main failing: error", alerts: [{ kind: "ciPassed", prId: "o/a#1" }, { kind: "mainFailed", repo: "o/a" }], badge: "error", sound: "error" },
      { name: "a review request: question", alerts: [{ kind: "reviewRequested", prId: "owner/app#7" }], badge: "finished", sound: "question" },
      { name: "a review request beats a pass", alerts: [{ kind: "ciPassed", prId: "o/a#1" }, { kind: "reviewRequested", prId: "o/a#2" }], badge: "finished", sound: "question" },
      { name: "a pass: finish", alerts: [{ kind: "ciPassed", prId: "o/a#1" }], badge: "finished", sound: "finish" },
      { name: "ciFailed beats a review", alerts: [{ kind: "reviewRequested", prId: "o/a#2" }, { kind: "ciFailed", prId: "o/a#1" }], badge: "error", sound: "error" },
      { name: "unknown kinds count for nothing", alerts: [{ kind: "other" }], badge: null, sound: null },
      { name: "paused: nothing", alerts: [{ kind: "ciFailed", prId: "o/a#1" }], paused: true, badge: null, sound: null },
      { name: "focused: the sound but no badge", alerts: [{ kind: "ciFailed", prId: "o/a#1" }], focused: true, badge: null, sound: "error" },
    ];
    for (const c of cases) {
      await p.c((ctl, on) => {
        ctl.store.suspended = on;
        ctl.played = [];
        const t = ctl.store.tasks.find((x: any) => x.id === "integration_github");
        if (t) t.pillBadge = null;
      }, c.paused === true);
      await focus(p, c.focused ? "integration_github" : "integration_vercel");
      await p.emit("github-alerts", c.alerts);
      await p.run(50);
      expect(await pill(), c.name).toBe(c.badge);
      expect(await p.c((ctl) => ctl.played.filter((s: string) => ["error", "question", "finish"].includes(s))), c.name).toEqual(c.sound ? [c.sound] : []);
    }
    expect(p.errors).toEqual([]);
  });

  it("asks for a fresh pulse once per opening on GitHub", async () => {
    const p = await island();
    await focus(p, "integration_vercel");
    const pulses = () => p.calls("github_refresh").filter((c) => c.args.section === "pulse").length;
    const start = pulses();
    await focus(p, "integration_github");
    expect(pulses() - start).toBe(1);
    // Staying open sends nothing more.
    await record(p, { totalRepos: 1, totalStars: 1 });
    await p.run(5000);
    expect(pulses() - start).toBe(1);
    await p.c((c) => c.collapse());
    await p.run(1000);
    await p.c((c) => c.expand("overview"));
    await p.run(1000);
    expect(pulses() - start).toBe(2);
  });
});
