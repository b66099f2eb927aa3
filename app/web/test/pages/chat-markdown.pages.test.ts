// The chat's Markdown cases in Chromium; the WebKit run of the same cases is in
// tests/e2e/pages_test.cpp.
import { describe, test } from "vitest";
import { CHAT_CASES } from "../cases/chat";
import { runCase, useBrowser } from "./harness";

const browser = useBrowser();

describe("chat markdown", () => {
  for (const c of CHAT_CASES) test(c.name, () => runCase(browser(), c));
});
