import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Each test file starts its own Chromium and serves the pages through its own
// routes, so files run side by side; half the cores leaves room for the browsers.
const workers = Math.max(1, Math.min(8, Math.floor(availableParallelism() / 2)));

// Page tests: headless Chromium driven by playwright-core against the test build's pages in dist-test/.
export default defineConfig({
  test: {
    include: ["test/pages/**/*.pages.test.ts", "../../setup/web/test/**/*.pages.test.ts"],
    globalSetup: ["test/pages/build.ts", "../../setup/web/test/build.ts"],
    environment: "node",
    // A whole island booting in a browser of its own takes 10-25 s on a machine
    // loaded by the rest of the suite; the bound is for a page that hangs.
    testTimeout: 60000,
    hookTimeout: 60000,
    maxWorkers: workers,
  },
});
