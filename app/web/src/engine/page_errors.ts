// Forwards a page's uncaught errors and unhandled rejections into the program's
// log, each distinct text once and at most ten within a minute.

const RATE_WINDOW_MS = 60_000;
const RATE_LIMIT = 10;
const LINE_MAX = 300;
const FRAME_MAX = 120;

// Lets a text pass once per page life and at most RATE_LIMIT texts per window.
export function makeLimiter(now: () => number = Date.now): (text: string) => boolean {
  const sent = new Set<string>();
  let times: number[] = [];
  return (text) => {
    if (sent.has(text)) return false;
    const t = now();
    times = times.filter((at) => t - at < RATE_WINDOW_MS);
    if (times.length >= RATE_LIMIT) return false;
    sent.add(text);
    times.push(t);
    return true;
  };
}

function isErrorLike(value: unknown): value is { name: unknown; message: unknown; stack?: unknown } {
  return value instanceof Error || (typeof value === "object" && value !== null && "message" in value && "name" in value);
}

// The first frame of a stack, without scheme and host. Chromium writes frames
// as "at fn (address)"; WebKit, the engine the program ships on here, as
// "fn@address", which counts as a frame too, and names a script's top level
// with a space ("module code@address", "global code@address").
function firstFrame(stack: unknown): string {
  if (typeof stack !== "string") return "";
  const lines = stack.split("\n").map((l) => l.trim());
  const chromium = lines.find((l) => l.startsWith("at "));
  const frame = chromium ? chromium.slice(3) : lines.find((l) => /^[^@]*@[a-z][a-z0-9+.-]*:\/\//i.test(l));
  if (!frame) return "";
  return frame.replace(/(?:https?|tovel):\/\/[^/\s)]*/g, "").slice(0, FRAME_MAX);
}

export function describe(value: unknown): string {
  if (isErrorLike(value)) {
    const frame = firstFrame(value.stack);
    return `${String(value.name)}: ${String(value.message)}${frame ? ` (${frame})` : ""}`;
  }
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain text form
  }
  try {
    return String(value);
  } catch {
    return "";
  }
}

export function errorLine(page: string, kind: "error" | "unhandled promise", value: unknown): string {
  return `${page} ${kind}: ${describe(value).replace(/\s+/g, " ").slice(0, LINE_MAX)}`;
}

// Installs the two listeners on the page's window. `send` hands a line to the
// log; its failures are swallowed.
export function forward_page_errors(
  page: string,
  send: (line: string) => unknown,
  target: EventTarget = window,
  now: () => number = Date.now,
): void {
  const pass = makeLimiter(now);
  const forward = (kind: "error" | "unhandled promise", value: unknown) => {
    try {
      const line = errorLine(page, kind, value);
      if (!pass(line)) return;
      Promise.resolve()
        .then(() => send(line))
        .catch(() => {});
    } catch {
      // forwarding never throws
    }
  };
  target.addEventListener("error", (event) => {
    // Script errors carry a message; failed resource loads do not.
    const { message, error } = event as ErrorEvent;
    if (typeof message !== "string" || message.includes("ResizeObserver loop")) return;
    forward("error", error ?? message);
  });
  target.addEventListener("unhandledrejection", (event) =>
    forward("unhandled promise", (event as PromiseRejectionEvent).reason),
  );
}
