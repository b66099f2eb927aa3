// The setup page's own small build: setup.html, one script, one stylesheet and
// the Poppins files, nothing of the main program's pages. Run from app/web
// (`npm run build`), whose node_modules it borrows.
import { resolve } from "node:path";

const here = import.meta.dirname;
const web = resolve(here, "../../app/web");

export default {
  root: here,
  base: "./",
  publicDir: false,
  cacheDir: resolve(web, "node_modules/.vite-setup"),
  logLevel: "warn",
  resolve: {
    alias: [{ find: /^@fontsource\/poppins\//, replacement: `${resolve(web, "node_modules/@fontsource/poppins")}/` }],
  },
  build: {
    outDir: resolve(here, "dist"),
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    // The policy allows fonts from the program's own origin only: no data: addresses.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rollupOptions: {
      input: { setup: resolve(here, "setup.html") },
      output: {
        codeSplitting: false,
        assetFileNames: (asset: { names?: string[] }) => (asset.names?.some((n) => n.endsWith(".css")) ? "assets/setup-[hash][extname]" : "assets/[name]-[hash][extname]"),
      },
    },
  },
};
