import { defineConfig } from "vitest/config";

// Page tests: headless Chromium driven by playwright-core against the built pages in dist/.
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
