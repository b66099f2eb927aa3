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
}

// The internals object as the shell injects it (window.__TOVEL_INTERNALS__).
export interface ShellInternals {
  readonly label: string;
  invoke(command: string, args?: unknown): Promise<unknown>;
  invokeRaw(command: string, body: Uint8Array, headers?: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void, target?: string | null): Unlisten;
}

// The shell's own command that sends an event from a page to the windows of a label.
export const EMIT_TO_COMMAND = "plugin:event|emit_to";

declare global {
  interface Window {
    __TOVEL_INTERNALS__?: ShellInternals;
  }
}

// The shell rejects with a text or an Error; pages always see an Error.
export function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" ? reason : String(reason));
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
  return {
    invoke: (command, args) => settle(() => inner.invoke(command, args)),
    invokeRaw: (command, body, headers) => settle(() => inner.invokeRaw(command, body, headers)),
    listen: (event, handler, options) => settle(() => inner.listen(event, handler, options?.target ?? null)),
    emitTo: (label, event, payload) =>
      settle(() => inner.invoke(EMIT_TO_COMMAND, { target: label, event, payload })).then(() => undefined),
  };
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
