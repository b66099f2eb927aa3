// The one place that touches the shell's internals object. The web-view shell
// injects it into the program's own pages; a page without it is not inside the
// shell. Matching a change of its shape means changing this file alone.

export type Unlisten = () => void;

export interface ListenOptions {
  // Hear only events sent to this label (and those sent to every window).
  // Without it a listener hears every event of its name, whatever its target.
  target?: string;
}

// What the rest of the page code may use of the shell.
export interface ShellChannel {
  // Rejects with an Error whose message is the native error text.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // The raw-body commands: the bytes are the request body.
  invokeRaw(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void, options?: ListenOptions): Promise<Unlisten>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  // The bytes of a shared buffer the shell told the page of, once; only where
  // the shell hands pages shared buffers.
  sharedBuffer?(id: number): Promise<ArrayBuffer>;
}

// The internals object as the shell injects it (window.__TOVEL_INTERNALS__).
export interface ShellInternals {
  readonly label: string;
  invoke(command: string, args?: unknown): Promise<unknown>;
  invokeRaw(command: string, body: Uint8Array, headers?: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void, target?: string | null): Unlisten;
  sharedBuffer?(id: number): Promise<ArrayBuffer>;
}

// The shell's own command that sends an event from a page to the windows of a label.
export const EMIT_TO_COMMAND = "plugin:event|emit_to";

declare global {
  interface Window {
    __TOVEL_INTERNALS__?: ShellInternals;
  }
}

// A native error that carries more than its text: its code, and each key of
// its data as a property of its own (the undo records of a file command that
// failed midway are its `undo`).
export class CommandError extends Error {
  readonly code: string;
  [key: string]: unknown;
  constructor(code: string, text: string, data: Record<string, unknown>) {
    super(text);
    for (const [key, value] of Object.entries(data)) {
      if (!(key in this)) this[key] = value;
    }
    this.code = code;
  }
}

// How the native side packs such an error into its error text.
const PACKED = "\u001etovel-error:";

function unpacked(text: string): CommandError | null {
  const at = text.indexOf(PACKED);
  // WebKit may put "Error: " in front of the text it was given.
  if (at < 0 || text.slice(0, at).replace(/^Error:\s*/, "") !== "") return null;
  try {
    const body = JSON.parse(text.slice(at + PACKED.length)) as { code?: unknown; text?: unknown; data?: unknown };
    if (typeof body.code !== "string" || typeof body.text !== "string") return null;
    const data = body.data && typeof body.data === "object" && !Array.isArray(body.data) ? body.data : {};
    return new CommandError(body.code, body.text, data as Record<string, unknown>);
  } catch {
    return null;
  }
}

// The shell rejects with a text or an Error; pages always see an Error, a
// packed native error as a CommandError.
export function asError(reason: unknown): Error {
  if (reason instanceof CommandError) return reason;
  const text = reason instanceof Error ? reason.message : typeof reason === "string" ? reason : String(reason);
  const packed = unpacked(text);
  if (packed) return packed;
  if (reason instanceof Error) return reason;
  return new Error(text);
}

// The message of whatever a call rejected with, without a leading "Error:".
export function errorText(reason: unknown): string {
  return asError(reason).message.replace(/^Error:\s*/, "").trim();
}

function internals(): ShellInternals | undefined {
  return (globalThis as { __TOVEL_INTERNALS__?: ShellInternals }).__TOVEL_INTERNALS__;
}

// Runs a shell call so that a throw or a rejection of any kind becomes a
// rejection with an Error.
function settle<T>(call: () => T | Promise<T>): Promise<T> {
  return Promise.resolve()
    .then(call)
    .catch((e) => Promise.reject(asError(e)));
}

function wrap(inner: ShellInternals): ShellChannel {
  const channel: ShellChannel = {
    invoke: (command, args) => settle(() => inner.invoke(command, args)),
    invokeRaw: (command, body, headers) => settle(() => inner.invokeRaw(command, body, headers)),
    listen: (event, handler, options) => settle(() => inner.listen(event, handler, options?.target ?? null)),
    emitTo: (label, event, payload) =>
      settle(() => inner.invoke(EMIT_TO_COMMAND, { target: label, event, payload })).then(() => undefined),
  };
  if (typeof inner.sharedBuffer === "function") channel.sharedBuffer = (id) => settle(() => inner.sharedBuffer!(id));
  return channel;
}

// The shell's channel, or null when the page runs outside the shell. Looked up
// on every call so that a double installed late in a test is seen.
export function shell(): ShellChannel | null {
  const inner = internals();
  return inner ? wrap(inner) : null;
}

// The raw channel without the inside-the-shell test: outside the shell the
// call rejects because the channel is missing.
export function invokeRawUnchecked(
  command: string,
  body: Uint8Array,
  headers: Record<string, string>,
): Promise<unknown> {
  return settle(() => internals()!.invokeRaw(command, body, headers));
}
