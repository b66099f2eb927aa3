import { defineConfig } from "vitest/config";

// Page tests: headless Chromium driven by playwright-core against the test build's pages in dist-test/.
export default defineConfig({
  test: {
    include: ["test/pages/**/*.pages.test.ts"],
    globalSetup: ["test/pages/build.ts"],
    environment: "node",
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
