import { defineConfig } from "vite";
import { resolve } from "node:path";
import { existsSync } from "node:fs";

// Every page of the program is one entry; a page's own issue adds its file here.
// The test pages build only in a test build (TOVEL_WEB_TEST=1), into a folder of
// its own that only the test binaries and the page tests read.
const testBuild = process.env.TOVEL_WEB_TEST === "1";
// The liquid glass preview of the developers' prototype window is one of them.
const pages = ["index", "settings", "banner", "tovel", ...(testBuild ? ["test-page", "mascot-test", "island-test", "settings-test", "dev/liquid-preview"] : [])]
  .filter((name) => existsSync(resolve(__dirname, `${name}.html`)));

export default defineConfig({
  base: "./",
  build: {
    outDir: testBuild ? "dist-test" : "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(__dirname, `${p}.html`)])),
      // The shared page engine, the mascot's with it, goes into one chunk that every page loads.
      output: { codeSplitting: { groups: [{ name: "engine", test: /[\\/]src[\\/](?:engine|mascot)[\\/]|@fontsource/ }] } },
    },
  },
});
