// The agent's card cases in Chromium; the WebKit run of the same cases is in
// tests/e2e/pages_test.cpp.
import { describe, test } from "vitest";
import { AGENT_CASES } from "../cases/agent";
import { runCase, useBrowser } from "./harness";

const browser = useBrowser();

describe("agent cards", () => {
  for (const c of AGENT_CASES) test(c.name, () => runCase(browser(), c));
});
