import { describe, expect, test } from "vitest";
import { describe as describeValue, errorLine, forward_page_errors, makeLimiter } from "./page_errors";

// A window stand-in: script error and rejection events with their fields.
function page(now: () => number) {
  const target = new EventTarget();
  const sent: string[] = [];
  forward_page_errors("island", (line) => sent.push(line), target, now);
  const fire = (type: string, fields: Record<string, unknown>) => target.dispatchEvent(Object.assign(new Event(type), fields));
  return {
    sent,
    error: (error: unknown, message = error instanceof Error ? error.message : String(error)) => fire("error", { error, message }),
    rejection: (reason: unknown) => fire("unhandledrejection", { reason }),
    fire,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("describing a value", () => {
  test.each([
    ["a text as it is", "plain words", "plain words"],
    ["other values as JSON", { code: 7 }, '{"code":7}'],
    ["what JSON cannot write as plain text", undefined, "undefined"],
    ["a cycle as plain text", (() => { const o: Record<string, unknown> = {}; o.self = o; return o; })(), "[object Object]"],
  ])("%s", (_, value, text) => {
    expect(describeValue(value)).toBe(text);
  });

  test("an error: name, message and the first frame without scheme and host", () => {
    const e = new TypeError("x is undefined");
    e.stack = "TypeError: x is undefined\n    at draw (https://tovel.localhost:8080/assets/island-abc.js:10:5)\n    at http://other/y.js:1:1";
    expect(describeValue(e)).toBe("TypeError: x is undefined (draw (/assets/island-abc.js:10:5))");
  });

  test("a long frame is cut to 120 characters and a stack without frames adds nothing", () => {
    const e = new Error("m");
    e.stack = `Error: m\n  at ${"f".repeat(200)}`;
    expect(describeValue(e)).toBe(`Error: m (${"f".repeat(120)})`);
    e.stack = "Error: m\nno frame here";
    expect(describeValue(e)).toBe("Error: m");
  });

  test.each([
    ["a WebKit frame of the program's own page", "fn@tovel://localhost/assets/a.js:1:2", "Error: m (fn@/assets/a.js:1:2)"],
    ["a WebKit frame of an anonymous function", "@https://x.example/b.js:3:4\nouter@tovel://localhost/c.js:1:1", "Error: m (@/b.js:3:4)"],
    ["a Chromium frame of the program's own page", "Error: m\n    at f (tovel://localhost/d.js:5:6)", "Error: m (f (/d.js:5:6))"],
    ["a WebKit module's top level", "module code@tovel://localhost/assets/a.js:1:7", "Error: m (module code@/assets/a.js:1:7)"],
    ["a WebKit script's top level after a native frame", "[native code]\nglobal code@https://x.example/e.js:2:3", "Error: m (global code@/e.js:2:3)"],
  ])("%s", (_what, stack, expected) => {
    const e = new Error("m");
    e.stack = stack;
    expect(describeValue(e)).toBe(expected);
  });

  test("the line collapses white space and is cut to 300 characters", () => {
    expect(errorLine("settings", "unhandled promise", "a \n\t b")).toBe("settings unhandled promise: a b");
    expect(errorLine("desktop", "error", "x".repeat(400))).toBe(`desktop error: ${"x".repeat(300)}`);
  });
});

describe("forwarding", () => {
  test("each text once, at most ten within a minute, and a refused text may pass later", () => {
    let t = 0;
    const pass = makeLimiter(() => t);
    const texts = Array.from({ length: 11 }, (_, i) => `e${i}`);
    expect(texts.map(pass)).toEqual([...Array(10).fill(true), false]);
    expect(pass("e0")).toBe(false);
    t = 59_999;
    expect(pass("e10")).toBe(false);
    t = 60_000;
    expect(pass("e10")).toBe(true);
    expect(pass("e0")).toBe(false);
  });

  test("errors and rejections reach the log once per text; ResizeObserver loops and resource errors do not", async () => {
    const p = page(() => 0);
    const boom = new Error("boom");
    p.error(boom);
    p.error(boom);
    p.error(null, "ResizeObserver loop completed with undelivered notifications.");
    p.fire("error", {});
    p.rejection("offline");
    p.error(null, "Script error.");
    await settle();
    expect(p.sent).toEqual([
      expect.stringMatching(/^island error: Error: boom( \(.*\))?$/),
      "island unhandled promise: offline",
      "island error: Script error.",
    ]);
  });

  test("a failing sink is swallowed", async () => {
    const target = new EventTarget();
    forward_page_errors("island", () => Promise.reject(new Error("down")), target);
    forward_page_errors("island", () => {
      throw new Error("down");
    }, target);
    target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "x" }));
    await settle();
  });
});
