// The island page's own checks in Chromium: nothing under the mascot, every
// custom property defined per theme, the isles inside the work area. WebKit
// runs the same checks (tests/e2e/pages_test.cpp).
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const QUIET = ["recap_observe", "recap_note_request", "recap_decision", "approval_ack", "approval_decision", "approval_decline", "question_answer", "file_line_count", "codex_plan_usage", "open_claude_app", "calendar_events", "finance_summary", "daily_data"];

async function checked(path = "island-test.html"): Promise<IslandPage> {
  open = await openIsland(browser(), { path, answers: Object.fromEntries(QUIET.map((c) => [c, null])), settings: { language: "pt-BR" } });
  await open.run(7000);
  return open;
}

// Each check walks every edge (and theme) of a freshly booted page: slow on a loaded machine.
const SLOW = 120_000;

const run = <R>(p: IslandPage, name: string) => p.page.evaluate((n) => (window as any).islandChecks[n](), name) as Promise<R>;

describe("the island page's checks", () => {
  it("leaves the mascot's box clear of every text and control, on every edge", async () => {
    const p = await checked();
    expect(await run(p, "mascotClearance")).toEqual({});
  }, SLOW);
  it("defines every custom property its stylesheets use for each theme", async () => {
    const p = await checked();
    expect(await run(p, "unresolvedProperties")).toEqual({});
  }, SLOW);
  it("keeps the notices and pop-ups inside the work area", async () => {
    const p = await checked();
    expect(await run(p, "islesOutside")).toEqual({});
    expect(await run<string[]>(p, "shownIsles")).toEqual(["notify-isle", "wa-popups"]);
  }, SLOW);
});
