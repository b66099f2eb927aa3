// A double of the shell's internals object as a page sees it, scripted per
// test: command handlers, a record of every call, and events to the page.
// Node tests install it on globalThis; page tests attach it to a browser page.
import { EMIT_TO_COMMAND, type ShellInternals, type Unlisten } from "../src/engine/bridge";
import { SHARED_BUFFER_EVENT } from "../src/engine/webview";

export interface Call {
  command: string;
  args: Record<string, unknown>;
  body?: number[];
  headers?: Record<string, string>;
}

export type Handler = (args: Record<string, unknown>, call: Call) => unknown;

// What the double answers for a name it has no handler for, as the shell does.
export const notFound = (command: string) => `command ${command} not found`;

interface Listener {
  event: string;
  handler: (payload: unknown) => void;
  target: string | null;
}

// The shell's listener rule: a listener without a target hears every emit of
// its name; one with a target hears emits to that label and emits to all.
export function hears(listener: { event: string; target: string | null }, event: string, target: string | null): boolean {
  return listener.event === event && (listener.target === null || target === null || listener.target === target);
}

export class ShellDouble {
  readonly calls: Call[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Set<Listener>();
  readonly emitted: { label: string; event: string; payload: unknown }[] = [];
  // Shared buffers the double holds for the page by id, each fetched once.
  readonly sharedBuffers = new Map<number, ArrayBuffer>();
  private nextBuffer = 1;

  // Answers a command; a handler that throws makes the command fail with its message.
  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  answer(command: string, value: unknown): this {
    return this.on(command, () => value);
  }

  fail(command: string, text: string): this {
    return this.on(command, () => {
      throw new Error(text);
    });
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  // Runs one call as the shell would: a value, or a rejection with the error text.
  async dispatch(call: Call): Promise<unknown> {
    this.calls.push(call);
    if (call.command === EMIT_TO_COMMAND && !this.handlers.has(call.command)) {
      const { target, event, payload } = call.args as { target: string; event: string; payload: unknown };
      this.emitted.push({ label: target, event, payload });
      return null;
    }
    const handler = this.handlers.get(call.command);
    if (!handler) throw notFound(call.command);
    try {
      return (await handler(call.args, call)) ?? null;
    } catch (e) {
      throw e instanceof Error ? e.message : String(e);
    }
  }

  // The internals object for code running in this process.
  internals(label = "island"): ShellInternals {
    return {
      label,
      invoke: (command, args) => this.dispatch({ command, args: (args ?? {}) as Record<string, unknown> }),
      // "tovel-args: json": the body is the arguments, as the shell reads it.
      invokeRaw: (command, body, headers) =>
        headers?.["tovel-args"] === "json"
          ? this.dispatch({ command, args: JSON.parse(new TextDecoder().decode(body)), headers })
          : this.dispatch({ command, args: {}, body: [...body], headers }),
      listen: (event, handler, target): Unlisten => {
        const listener = { event: String(event), handler, target: target == null ? null : String(target) };
        this.listeners.add(listener);
        return () => {
          this.listeners.delete(listener);
        };
      },
      sharedBuffer: async (id) => {
        const bytes = this.sharedBuffers.get(id);
        if (!bytes) throw new Error("shell: no such shared buffer");
        this.sharedBuffers.delete(id);
        return bytes;
      },
    };
  }

  // Posts bytes to the page as the shell does: held, then announced; answers the id.
  postSharedBuffer(bytes: Uint8Array, additionalData: string, label = "island"): number {
    const id = this.nextBuffer++;
    this.sharedBuffers.set(id, bytes.slice().buffer);
    this.emit(SHARED_BUFFER_EVENT, { id, additionalData }, label);
    return id;
  }

  // Delivers a native event to this process's listeners: sent to every window
  // without a target, else to the windows of that label.
  emit(event: string, payload: unknown, target: string | null = null): void {
    for (const l of [...this.listeners]) if (hears(l, event, target)) l.handler(payload);
  }

  install(target: { __TOVEL_INTERNALS__?: ShellInternals } = globalThis as never): () => void {
    target.__TOVEL_INTERNALS__ = this.internals();
    return () => {
      delete target.__TOVEL_INTERNALS__;
    };
  }
}

// The in-page half of a double attached to a browser page: the internals
// object forwards to functions the test exposes and keeps the page's listeners.
// Serialised into the page, so it may use nothing from this module.
export function pageInternalsScript(): void {
  type Answer = { ok: true; value: unknown } | { ok: false; error: string };
  const w = window as unknown as Record<string, any>;
  type Listener = { event: string; handler: (payload: unknown) => void; target: string | null };
  const listeners = new Set<Listener>();
  // The same rule as `hears` above, which this serialised script cannot reach.
  const heard = (l: Listener, event: string, target: string | null) =>
    l.event === event && (l.target === null || target === null || l.target === target);
  const settle = (answer: Answer) => (answer.ok ? answer.value : Promise.reject(answer.error));
  w.__TOVEL_INTERNALS__ = {
    label: "island",
    invoke: async (command: string, args: unknown) => settle(await w.__tovelDoubleInvoke(command, args ?? {})),
    // A call with JSON arguments answers bytes: the double's list of numbers arrives as an ArrayBuffer.
    invokeRaw: async (command: string, body: Uint8Array, headers: Record<string, string>) => {
      const value = await settle(await w.__tovelDoubleInvokeRaw(command, Array.from(body), headers));
      return headers?.["tovel-args"] === "json" && Array.isArray(value) ? Uint8Array.from(value as number[]).buffer : value;
    },
    listen: (event: string, handler: (payload: unknown) => void, target?: string | null) => {
      const listener = { event: String(event), handler, target: target == null ? null : String(target) };
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    // The test posts a buffer's bytes here (postSharedBufferToPage); each is taken once.
    sharedBuffer: async (id: number) => {
      const bytes = w.__tovelDoubleBuffers.get(id);
      if (!bytes) throw new Error("shell: no such shared buffer");
      w.__tovelDoubleBuffers.delete(id);
      return bytes;
    },
  };
  w.__tovelDoubleBuffers = new Map<number, ArrayBuffer>();
  w.__tovelDoubleDeliver = (event: string, payload: unknown, target: string | null) => {
    for (const l of [...listeners]) if (heard(l, event, target)) l.handler(payload);
  };
}

// The part of a browser page the double needs (playwright's Page fits).
export interface PageLike {
  exposeFunction(name: string, fn: (...args: any[]) => unknown): Promise<unknown>;
  addInitScript(script: () => void): Promise<unknown>;
  evaluate<R, A>(fn: (arg: A) => R, arg: A): Promise<R>;
}

export async function attachShellDouble(page: PageLike, double: ShellDouble): Promise<void> {
  const answer = async (call: Call) => {
    try {
      return { ok: true, value: await double.dispatch(call) };
    } catch (e) {
      return { ok: false, error: String(e) };
    }
  };
  await page.exposeFunction("__tovelDoubleInvoke", (command: string, args: Record<string, unknown>) => answer({ command, args }));
  await page.exposeFunction("__tovelDoubleInvokeRaw", (command: string, body: number[], headers: Record<string, string>) =>
    headers?.["tovel-args"] === "json"
      ? answer({ command, args: JSON.parse(new TextDecoder().decode(Uint8Array.from(body))), headers })
      : answer({ command, args: {}, body, headers }),
  );
  await page.addInitScript(pageInternalsScript);
}

// Sends a native event to the page's listeners, to every window or to one label.
export function emitToPage(page: PageLike, event: string, payload: unknown, target: string | null = null): Promise<void> {
  return page.evaluate(
    ([e, p, t]) =>
      (window as unknown as { __tovelDoubleDeliver: (e: string, p: unknown, t: string | null) => void }).__tovelDoubleDeliver(e, p, t),
    [event, payload, target] as [string, unknown, string | null],
  );
}

// Posts a shared buffer to the page as the shell does: its bytes held for one
// fetch, then its announcement to the page's listeners. Answers the id.
export function postSharedBufferToPage(page: PageLike, bytes: number[], additionalData: string, label = "island"): Promise<number> {
  return page.evaluate(
    ([b, d, l, event]) => {
      const w = window as unknown as {
        __tovelDoubleBuffers: Map<number, ArrayBuffer>;
        __tovelDoubleNextBuffer?: number;
        __tovelDoubleDeliver: (e: string, p: unknown, t: string | null) => void;
      };
      const id = (w.__tovelDoubleNextBuffer = (w.__tovelDoubleNextBuffer ?? 0) + 1);
      w.__tovelDoubleBuffers.set(id, Uint8Array.from(b).buffer);
      w.__tovelDoubleDeliver(event, { id, additionalData: d }, l);
      return id;
    },
    [bytes, additionalData, label, SHARED_BUFFER_EVENT] as [number[], string, string, string],
  );
}
