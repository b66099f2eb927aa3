// The chat's Markdown: answers come from models and other outside sources, so
// every piece of their text lands in the DOM as a text node and nothing of
// them is ever read as markup. Only http and https addresses become links.

export interface MarkdownHooks {
  openUrl(url: string): void;
  copy(text: string): void;
  // The copy button's label.
  copyLabel(): string;
}

const FENCE = /^```/;
const HEADING = /^(#{1,6})(?:[ \t]+(.*)|[ \t]*)$/;
const RULE = /^(?:---|\*\*\*|___)[ \t]*$/;
const QUOTE = /^> ?(.*)$/;
const BULLET = /^( *)[-*+] (.*)$/;
const NUMBERED = /^( *)(\d+)\. (.*)$/;
const TABLE_SEPARATOR = /^\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
const BARE_URL = /https?:\/\/[^\s<>()[\]{}"'`]+/y;
// Not part of a bare address at its end.
const URL_TAIL = /[.,;:!?"']+$/;
const WORD_CHAR = /[\p{L}\p{N}]/u;

// The ")" that closes a link's address, counting the parentheses inside it.
function closingParen(text: string, from: number): number {
  let depth = 0;
  for (let k = from; k < text.length; k++) {
    const c = text[k];
    if (c === "(") depth++;
    else if (c === ")") {
      if (depth === 0) return k;
      depth--;
    } else if (c === " " || c === "\n") return -1;
  }
  return -1;
}

// The address a link's label reads as, when it reads as one: a web address,
// or a host name with a dot and maybe a path ("bank.example/login").
function labelAddress(label: string): string | null {
  const text = label.trim();
  if (/^https?:\/\//i.test(text)) return safeUrl(text);
  return /^[\w-]+(\.[\w-]+)+(\/\S*)?$/.test(text) ? safeUrl(`https://${text}`) : null;
}

// A link whose label is an address other than the one it opens shows the one it opens.
export function linkLabel(label: string, url: string): string {
  const shown = labelAddress(label);
  return shown !== null && shown !== url ? url : label;
}

export function safeUrl(raw: string): string | null {
  try {
    const u = new URL(raw.trim());
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

function startsBlock(line: string, next: string | undefined): boolean {
  return (
    FENCE.test(line) ||
    HEADING.test(line) ||
    RULE.test(line) ||
    QUOTE.test(line) ||
    BULLET.test(line) ||
    NUMBERED.test(line) ||
    (line.startsWith("|") && next !== undefined && TABLE_SEPARATOR.test(next) && next.includes("-"))
  );
}

function cells(line: string): string[] {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !s.endsWith("\\|")) s = s.slice(0, -1);
  return s.split("|").map((c) => c.trim());
}

export class MarkdownRenderer {
  constructor(
    private readonly doc: Document,
    private readonly hooks: MarkdownHooks,
  ) {}

  render(text: string): DocumentFragment {
    const out = this.doc.createDocumentFragment();
    for (const node of this.blocks(text)) out.append(node);
    return out;
  }

  // The blocks one by one, so a long answer can be drawn a slice at a time.
  *blocks(text: string): Generator<Node, void, undefined> {
    const d = this.doc;
    const out = { append: (n: Node) => pending.push(n) };
    const pending: Node[] = [];
    const lines = text.split(/\r\n|\r|\n/);
    let i = 0;
    while (i < lines.length) {
      yield* pending.splice(0);
      const line = lines[i];
      if (line.trim() === "") {
        i++;
        continue;
      }
      if (FENCE.test(line)) {
        const lang = line.slice(3).trim();
        const body: string[] = [];
        i++;
        while (i < lines.length && !FENCE.test(lines[i])) body.push(lines[i++]);
        i++;
        out.append(this.code(body.join("\n"), lang));
        continue;
      }
      const heading = HEADING.exec(line);
      if (heading) {
        const h = d.createElement(`h${heading[1].length}` as "h1");
        h.className = `md-h md-h${heading[1].length}`;
        this.inline(h, heading[2] ?? "");
        out.append(h);
        i++;
        continue;
      }
      if (line.startsWith("|") && i + 1 < lines.length && TABLE_SEPARATOR.test(lines[i + 1]) && lines[i + 1].includes("-")) {
        const head = cells(line);
        const rows: string[][] = [];
        i += 2;
        while (i < lines.length && lines[i].startsWith("|")) rows.push(cells(lines[i++]));
        out.append(this.table(head, rows));
        continue;
      }
      if (RULE.test(line)) {
        out.append(Object.assign(d.createElement("hr"), { className: "md-rule" }));
        i++;
        continue;
      }
      if (QUOTE.test(line)) {
        const q = d.createElement("blockquote");
        q.className = "md-quote";
        let first = true;
        while (i < lines.length && QUOTE.test(lines[i])) {
          if (!first) q.append(d.createElement("br"));
          first = false;
          this.inline(q, QUOTE.exec(lines[i++])![1]);
        }
        out.append(q);
        continue;
      }
      const bullet = BULLET.exec(line);
      const numbered = bullet ? null : NUMBERED.exec(line);
      if (bullet || numbered) {
        const [indent, mark, body] = bullet ? [bullet[1], "•", bullet[2]] : [numbered![1], `${numbered![2]}.`, numbered![3]];
        const item = d.createElement("div");
        item.className = bullet ? "md-li md-bullet" : "md-li md-numbered";
        const level = Math.floor(indent.length / 2);
        if (level > 0) item.style.paddingLeft = `${level * 12}px`;
        const m = d.createElement("span");
        m.className = "md-mark";
        m.textContent = mark;
        const b = d.createElement("span");
        b.className = "md-li-text";
        this.inline(b, body);
        item.append(m, b);
        out.append(item);
        i++;
        continue;
      }
      const p = d.createElement("p");
      p.className = "md-p";
      let first = true;
      while (i < lines.length && lines[i].trim() !== "" && (first || !startsBlock(lines[i], lines[i + 1]))) {
        if (!first) p.append(d.createElement("br"));
        first = false;
        this.inline(p, lines[i++]);
      }
      out.append(p);
    }
    yield* pending.splice(0);
  }

  private code(body: string, lang: string): HTMLElement {
    const d = this.doc;
    const box = d.createElement("div");
    box.className = "md-code";
    const head = d.createElement("div");
    head.className = "md-code-head";
    const l = d.createElement("span");
    l.className = "md-code-lang";
    l.textContent = lang;
    const copy = d.createElement("button");
    copy.type = "button";
    copy.className = "md-copy";
    copy.textContent = this.hooks.copyLabel();
    copy.addEventListener("click", () => this.hooks.copy(body));
    head.append(l, copy);
    const pre = d.createElement("pre");
    const code = d.createElement("code");
    code.textContent = body;
    pre.append(code);
    box.append(head, pre);
    return box;
  }

  private table(head: string[], rows: string[][]): HTMLElement {
    const d = this.doc;
    const wrap = d.createElement("div");
    wrap.className = "md-table-wrap";
    const table = d.createElement("table");
    table.className = "md-table";
    const thead = d.createElement("thead");
    const tr = d.createElement("tr");
    for (const c of head) {
      const th = d.createElement("th");
      this.inline(th, c);
      tr.append(th);
    }
    thead.append(tr);
    const tbody = d.createElement("tbody");
    for (const r of rows) {
      const row = d.createElement("tr");
      for (let k = 0; k < head.length; k++) {
        const td = d.createElement("td");
        this.inline(td, r[k] ?? "");
        row.append(td);
      }
      tbody.append(row);
    }
    table.append(thead, tbody);
    wrap.append(table);
    return wrap;
  }

  private link(parent: Node, label: string, url: string): void {
    const a = this.doc.createElement("a");
    a.className = "md-link";
    a.dataset.url = url;
    a.title = url;
    a.tabIndex = 0;
    a.setAttribute("role", "link");
    this.inline(a, label, true);
    const open = (e: Event) => {
      e.preventDefault();
      this.hooks.openUrl(url);
    };
    a.addEventListener("click", open);
    a.addEventListener("keydown", (e) => {
      if (e.key === "Enter") open(e);
    });
    parent.appendChild(a);
  }

  // Inline marks, scanned once from left to right; a mark with no closing
  // partner in the rest of the text is remembered, so it is not searched again.
  inline(parent: Node, text: string, inLink = false): void {
    const d = this.doc;
    let plain = "";
    const flush = () => {
      if (plain !== "") parent.appendChild(d.createTextNode(plain));
      plain = "";
    };
    const unclosed = new Set<string>();
    const closer = (mark: string, from: number): number => {
      if (unclosed.has(mark)) return -1;
      const at = text.indexOf(mark, from);
      if (at < 0) unclosed.add(mark);
      return at;
    };
    let i = 0;
    while (i < text.length) {
      const ch = text[i];
      if (ch === "`") {
        const end = closer("`", i + 1);
        if (end > i + 1) {
          flush();
          const c = d.createElement("code");
          c.className = "md-inline-code";
          c.textContent = text.slice(i + 1, end);
          parent.appendChild(c);
          i = end + 1;
          continue;
        }
      } else if ((ch === "*" || ch === "_") && text[i + 1] === ch) {
        const mark = ch + ch;
        const opens = ch === "*" || !WORD_CHAR.test(text[i - 1] ?? "");
        const end = opens ? closer(mark, i + 2) : -1;
        if (end > i + 2) {
          flush();
          const s = d.createElement("strong");
          this.inline(s, text.slice(i + 2, end), inLink);
          parent.appendChild(s);
          i = end + 2;
          continue;
        }
        plain += mark;
        i += 2;
        continue;
      } else if (ch === "*" || ch === "_") {
        const opens = ch === "*" ? text[i + 1] !== " " && text[i + 1] !== undefined : !WORD_CHAR.test(text[i - 1] ?? "");
        const end = opens ? closer(ch, i + 1) : -1;
        if (end > i + 1) {
          flush();
          const em = d.createElement("em");
          this.inline(em, text.slice(i + 1, end), inLink);
          parent.appendChild(em);
          i = end + 1;
          continue;
        }
      } else if (ch === "[" && !inLink) {
        const mid = closer("](", i + 1);
        const end = mid > i ? closingParen(text, mid + 2) : -1;
        if (mid > i && end > mid) {
          const label = text.slice(i + 1, mid);
          const url = safeUrl(text.slice(mid + 2, end));
          flush();
          if (url) this.link(parent, linkLabel(label, url), url);
          else this.inline(parent, label, true);
          i = end + 1;
          continue;
        }
      } else if (ch === "h" && !inLink && !WORD_CHAR.test(text[i - 1] ?? "")) {
        BARE_URL.lastIndex = i;
        const m = BARE_URL.exec(text);
        if (m) {
          const raw = m[0].replace(URL_TAIL, "");
          const url = safeUrl(raw);
          if (url) {
            flush();
            this.link(parent, raw, url);
            i += raw.length;
            continue;
          }
        }
      }
      plain += ch;
      i++;
    }
    flush();
  }
}

// The answer as it is read aloud: without code blocks, links, addresses, table lines or marks.
export function speechText(text: string): string {
  const lines = text.split(/\r\n|\r|\n/);
  const kept: string[] = [];
  let inCode = false;
  for (const line of lines) {
    if (FENCE.test(line)) {
      inCode = !inCode;
      continue;
    }
    if (inCode || line.trimStart().startsWith("|") || RULE.test(line)) continue;
    kept.push(
      line
        .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
        .replace(/https?:\/\/\S+/g, "")
        .replace(/^#{1,6}\s*/, "")
        .replace(/^>\s?/, "")
        .replace(/^\s*(?:[-*+]|\d+\.)\s+/, "")
        .replace(/[*_`]+/g, "")
        .trim(),
    );
  }
  return kept.filter((l) => l !== "").join("\n");
}
