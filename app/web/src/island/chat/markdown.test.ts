// @vitest-environment jsdom
import { describe, expect, test } from "vitest";
import { MarkdownRenderer, speechText } from "./markdown";

function render(text: string) {
  const opened: string[] = [];
  const copied: string[] = [];
  const md = new MarkdownRenderer(document, { openUrl: (u) => opened.push(u), copy: (t) => copied.push(t), copyLabel: () => "Copiar" });
  const box = document.createElement("div");
  box.append(md.render(text));
  return { box, opened, copied };
}

// A compact picture of the tree: tags with their text, links with their address.
function shape(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? "";
  const e = node as HTMLElement;
  const inner = [...e.childNodes].map(shape).join("");
  const tag = e.tagName.toLowerCase();
  if (tag === "br") return "<br>";
  if (tag === "a") return `<a ${e.dataset.url}>${inner}</a>`;
  if (tag === "button") return "";
  return `<${tag}>${inner}</${tag}>`;
}

const html = (text: string) => [...render(text).box.childNodes].map(shape).join("");

describe("blocks", () => {
  test.each([
    ["# Título\n## Sub\n####### não", "<h1>Título</h1><h2>Sub</h2><p>####### não</p>"],
    ["#\nlinha", "<h1></h1><p>linha</p>"],
    ["um\r\ndois\rtrês\n\nquatro", "<p>um<br>dois<br>três</p><p>quatro</p>"],
    ["texto\n- item\n  - dentro\n3. terceiro", "<p>texto</p><div><span>•</span><span>item</span></div><div><span>•</span><span>dentro</span></div><div><span>3.</span><span>terceiro</span></div>"],
    ["---\n***\n___\n> citação\n> segunda", "<hr></hr><hr></hr><hr></hr><blockquote>citação<br>segunda</blockquote>"],
    [
      "| a | b |\n|:--|--:|\n| 1 |\n| 2 | 3 | 4 |",
      "<div><table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td></td></tr><tr><td>2</td><td>3</td></tr></tbody></table></div>",
    ],
    ["| não é tabela |\nsó texto", "<p>| não é tabela |<br>só texto</p>"],
    ["```js\nconst a = `x` **b**;\n\n<b>x</b>\n```\ndepois", "<div><div><span>js</span></div><pre><code>const a = `x` **b**;\n\n<b>x</b></code></pre></div><p>depois</p>"],
  ])("%j", (text, want) => {
    expect(html(text)).toBe(want);
  });

  test("items indent 12 pixels for every two blanks, and the code block's button copies its text", () => {
    const { box, copied } = render("- a\n    - b\n```\nx = 1\n```");
    const items = box.querySelectorAll<HTMLElement>(".md-li");
    expect([items[0].style.paddingLeft, items[1].style.paddingLeft]).toEqual(["", "24px"]);
    box.querySelector<HTMLButtonElement>(".md-copy")!.click();
    expect(copied).toEqual(["x = 1"]);
  });
});

describe("inline marks", () => {
  test.each([
    ["`code` **forte** __forte__ *ênfase* _ênfase_", "<p><code>code</code> <strong>forte</strong> <strong>forte</strong> <em>ênfase</em> <em>ênfase</em></p>"],
    ["snake_case_name e 2_000_000", "<p>snake_case_name e 2_000_000</p>"],
    ["**negrito com *itálico* dentro**", "<p><strong>negrito com <em>itálico</em> dentro</strong></p>"],
    ["2 * 3 * 4 e ** sozinho", "<p>2 * 3 * 4 e ** sozinho</p>"],
    ["veja [o site](https://example.com/a?b=1) agora", "<p>veja <a https://example.com/a?b=1>o site</a> agora</p>"],
    ["[clique](javascript:alert(1)) e [x](file:///etc/passwd)", "<p>clique e x</p>"],
    ["em https://example.com/path. E http://a.b/c?d=1, e https://x.y/z!", "<p>em <a https://example.com/path>https://example.com/path</a>. E <a http://a.b/c?d=1>http://a.b/c?d=1</a>, e <a https://x.y/z>https://x.y/z</a>!</p>"],
    ["\"https://q.com/a\" e 'https://q.com/b'", "<p>\"<a https://q.com/a>https://q.com/a</a>\" e '<a https://q.com/b>https://q.com/b</a>'</p>"],
    ["ftp://a.b e javascript:alert(1) e xhttps://a.b", "<p>ftp://a.b e javascript:alert(1) e xhttps://a.b</p>"],
    // A label that is itself another address shows where the link really goes.
    ["[https://bank.example/login](https://evil.example/x)", "<p><a https://evil.example/x>https://evil.example/x</a></p>"],
    ["[bank.example](https://evil.example/)", "<p><a https://evil.example/>https://evil.example/</a></p>"],
    ["[bank.example/login](https://evil.example/)", "<p><a https://evil.example/>https://evil.example/</a></p>"],
    ["[HTTPS://Bank.Example](https://bank.example/)", "<p><a https://bank.example/>HTTPS://Bank.Example</a></p>"],
    ["[example.com](https://example.com)", "<p><a https://example.com/>example.com</a></p>"],
    ["[o site.](https://evil.example/)", "<p><a https://evil.example/>o site.</a></p>"],
  ])("%j", (text, want) => {
    expect(html(text)).toBe(want);
  });

  test("markup in an answer stays text everywhere: paragraphs, headings, tables, links and code", () => {
    const evil = `<img src=x onerror="window.__pwned=1">`;
    const { box } = render(`${evil}\n# ${evil}\n| ${evil} |\n|---|\n| ${evil} |\n[${evil}](https://a.b)\n\`${evil}\`\n- **${evil}**`);
    expect(box.querySelector("img")).toBeNull();
    expect(box.querySelectorAll("*").length).toBeGreaterThan(0);
    for (const e of box.querySelectorAll("*")) expect([...e.attributes].map((a) => a.name)).not.toContain("onerror");
    expect(box.textContent!.split(evil).length - 1).toBe(7);
  });

  test("a link opens through the hook and never by navigating", () => {
    const { box, opened } = render("[a](https://example.com/x) e https://example.org");
    const links = box.querySelectorAll<HTMLAnchorElement>("a");
    expect([...links].map((a) => a.getAttribute("href"))).toEqual([null, null]);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    links[0].dispatchEvent(click);
    links[1].click();
    expect(click.defaultPrevented).toBe(true);
    expect(opened).toEqual(["https://example.com/x", "https://example.org/"]);
  });
});

test("read aloud without code, links, addresses, table lines and marks", () => {
  const text = "# Olá\nVeja **isto** em [o site](https://a.b) ou https://c.d\n```\ncode\n```\n| a | b |\n|---|---|\n- item `x`";
  expect(speechText(text)).toBe("Olá\nVeja isto em o site ou\nitem x");
});
