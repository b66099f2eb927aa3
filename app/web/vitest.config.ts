import { defineConfig } from "vitest/config";

// Unit tests of page logic; page tests in a real browser live in vitest.pages.config.ts.
export default defineConfig({
  test: {
    include: ["src/**/*.test.ts", "test/unit/**/*.test.ts", "../../setup/web/src/**/*.test.ts"],
    environment: "node",
    // The acts' whole runs draw thousands of frames: on a loaded machine they pass 5 s.
    testTimeout: 30000,
  },
});
