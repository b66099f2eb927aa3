// The chat's Markdown on the test page: an answer holding markup and unsafe
// links stays text, links open only through the hook, and code and table
// boxes scroll sideways without a scroll bar of their own.
import type { PageCase } from "./case";

const ANSWER = [
  "# Título <img src=x onerror=window.pwned=1>",
  "Veja [o site](https://example.com/a), [isto](javascript:window.pwned=2) e https://example.org/b.",
  "| a | <b>b</b> |",
  "|---|---|",
  "| `<script>window.pwned=3</script>` | 2 |",
  "```html",
  "<iframe src=javascript:window.pwned=4></iframe>" + "x".repeat(400),
  "```",
].join("\n");

export const CHAT_CASES: PageCase[] = [
  {
    name: "an answer's markup stays text and only its http and https links open, through the hook",
    async run(d, expect) {
      const shown = await d.evaluate(async (text) => {
        const opened: string[] = [];
        const md = new (window as any).chatMarkdown.MarkdownRenderer(document, { openUrl: (u: string) => opened.push(u), copy() {}, copyLabel: () => "Copiar" });
        const box = document.createElement("div");
        box.className = "chat-md";
        box.append(md.render(text));
        document.body.append(box);
        for (const a of box.querySelectorAll("a")) (a as HTMLElement).click();
        await new Promise((r) => setTimeout(r, 50));
        const out = {
          elements: [...box.querySelectorAll("img, script, iframe, b")].length,
          hrefs: [...box.querySelectorAll("[href]")].length,
          opened,
          pwned: (window as any).pwned ?? null,
          heading: box.querySelector("h1")!.textContent,
        };
        box.remove();
        return out;
      }, ANSWER);
      expect(shown).toEqual({
        elements: 0,
        hrefs: 0,
        opened: ["https://example.com/a", "https://example.org/b"],
        pwned: null,
        heading: "Título <img src=x onerror=window.pwned=1>",
      });
    },
  },
  {
    name: "code and table boxes scroll sideways only, so a long answer adds no scroll bars",
    async run(d, expect) {
      const shown = await d.evaluate(async (text) => {
        const md = new (window as any).chatMarkdown.MarkdownRenderer(document, { openUrl() {}, copy() {}, copyLabel: () => "Copiar" });
        const box = document.createElement("div");
        box.className = "chat-md";
        box.style.width = "300px";
        box.append(md.render(text));
        document.body.append(box);
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
        const pre = box.querySelector("pre")!;
        const out = {
          overflow: [getComputedStyle(pre).overflowY, getComputedStyle(box.querySelector(".md-table-wrap")!).overflowY],
          wider: pre.scrollWidth > pre.clientWidth,
          rails: box.querySelectorAll(".sb-rail").length,
        };
        box.remove();
        return out;
      }, ANSWER);
      expect(shown).toEqual({ overflow: ["hidden", "hidden"], wider: true, rails: 0 });
    },
  },
];
