// Smooth wheel and the program's scroll bars on the test page, in Chromium;
// the cases are shared with the WebKit run.
import { describe, test } from "vitest";
import { SCROLL_BAR_CASES, WHEEL_CASES } from "../cases/scroll";
import { runCase, useBrowser } from "./harness";

const browser = useBrowser();

describe("smooth wheel", () => {
  for (const c of WHEEL_CASES) test(c.name, () => runCase(browser(), c));
});

describe("scroll bars", () => {
  for (const c of SCROLL_BAR_CASES) test(c.name, () => runCase(browser(), c));
});
