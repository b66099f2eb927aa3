import { defineConfig } from "vite";
import { resolve } from "node:path";
import { existsSync } from "node:fs";

// Every page of the program is one entry; a page's own issue adds its file here.
const pages = ["index", "settings", "banner", "tovel", "test-page", "mascot-test"]
  .filter((name) => existsSync(resolve(__dirname, `${name}.html`)));

export default defineConfig({
  base: "./",
  build: {
    outDir: "dist",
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
