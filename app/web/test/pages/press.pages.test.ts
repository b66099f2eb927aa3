// Press feedback and hover effects on the test page, in Chromium; the cases
// are shared with the WebKit run.
import { describe, test } from "vitest";
import { HOVER_CASES, PRESS_CASES } from "../cases/press";
import { runCase, useBrowser } from "./harness";

const browser = useBrowser();

describe("press feedback", () => {
  for (const c of PRESS_CASES) test(c.name, () => runCase(browser(), c));
});

describe("hover effects", () => {
  for (const c of HOVER_CASES) test(c.name, () => runCase(browser(), c));
});
