import { defineConfig } from "vitest/config";

// Unit tests of page logic; page tests in a real browser live in vitest.pages.config.ts.
export default defineConfig({
  test: {
    include: ["src/**/*.test.ts", "test/unit/**/*.test.ts"],
    environment: "node",
  },
});
