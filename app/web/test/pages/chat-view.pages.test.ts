// The chat view's cases in Chromium; the WebKit run of the same cases is in
// tests/e2e/pages_test.cpp.
import { describe, test } from "vitest";
import { CHAT_VIEW_CASES } from "../cases/chat_view";
import { runCase, useBrowser } from "./harness";

const browser = useBrowser();

describe("chat view", () => {
  for (const c of CHAT_VIEW_CASES) test(c.name, () => runCase(browser(), c));
});
