// The voice catalogue's sentence cases in Chromium; the WebKit run of the same cases is in
// tests/e2e/pages_test.cpp.
import { describe, test } from "vitest";
import { VOICE_CASES } from "../cases/voice";
import { runCase, useBrowser } from "./harness";

const browser = useBrowser();

describe("voice", () => {
  for (const c of VOICE_CASES) test(c.name, () => runCase(browser(), c));
});
