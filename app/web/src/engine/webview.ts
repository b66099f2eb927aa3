// The page's receiver of shared buffers, window.chrome.webview, in the shape
// the liquid glass expects of a web view: "sharedbufferreceived" events whose
// getBuffer() gives the bytes as an ArrayBuffer, with the buffer's
// additionalData, and releaseBuffer() once the page is done with them. The
// shell tells the page of each buffer; the receiver fetches its bytes once,
// while the shell holds them, and hands them to the listeners in the order
// they were told. Only the program's own pages get it: it needs the shell's
// channel for shared buffers.
import { shell } from "./bridge";

// The shell's word of a new buffer: {id, additionalData (a JSON text)}.
export const SHARED_BUFFER_EVENT = "tovel:shared-buffer";
export const SHARED_BUFFER_RECEIVED = "sharedbufferreceived";

export interface SharedBufferReceived {
  readonly type: typeof SHARED_BUFFER_RECEIVED;
  // The additional data read as JSON; null without any, or when it is no JSON.
  readonly additionalData: unknown;
  getBuffer(): ArrayBuffer;
}
type Listener = (event: SharedBufferReceived) => void;

export interface WebViewShim {
  // What the shell's support probe looks for.
  readonly tovelSharedBuffers: true;
  addEventListener(type: string, listener: Listener): void;
  removeEventListener(type: string, listener: Listener): void;
  releaseBuffer(buffer: ArrayBuffer): void;
  // Buffers handed to listeners and not released yet.
  readonly held: number;
}

type Host = { chrome?: { webview?: unknown } };

function readData(text: unknown): unknown {
  if (typeof text !== "string" || text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Installs the receiver on the window (once) and answers it; null outside the
// shell, or where a web view of another kind already put its own there.
export function install_webview(win: Window = window): WebViewShim | null {
  const host = win as unknown as Host;
  const present = host.chrome?.webview as Partial<WebViewShim> | undefined;
  if (present) return present.tovelSharedBuffers === true ? (present as WebViewShim) : null;
  const channel = shell();
  if (!channel?.sharedBuffer) return null;
  const take = channel.sharedBuffer;
  const listeners = new Set<Listener>();
  const unreleased = new WeakSet<ArrayBuffer>();
  let held = 0;
  let order: Promise<void> = Promise.resolve();

  const hand = (buffer: ArrayBuffer, additionalData: unknown) => {
    if (!listeners.size) return;
    unreleased.add(buffer);
    held++;
    const event: SharedBufferReceived = { type: SHARED_BUFFER_RECEIVED, additionalData, getBuffer: () => buffer };
    for (const l of [...listeners]) {
      try {
        l(event);
      } catch (e) {
        console.error(e);
      }
    }
  };
  const told = (payload: unknown) => {
    const p = (payload ?? {}) as { id?: unknown; additionalData?: unknown };
    if (typeof p.id !== "number") return;
    // Fetched at once, handed over in the order told; a buffer the shell no longer has is skipped.
    const bytes = take(p.id).catch(() => null);
    const data = readData(p.additionalData);
    order = order.then(() =>
      bytes.then((b) => {
        if (b) hand(b, data);
      }),
    );
  };

  const shim: WebViewShim = {
    tovelSharedBuffers: true,
    addEventListener(type, listener) {
      if (type === SHARED_BUFFER_RECEIVED && typeof listener === "function") listeners.add(listener);
    },
    removeEventListener(type, listener) {
      if (type === SHARED_BUFFER_RECEIVED) listeners.delete(listener);
    },
    // The page keeps the bytes only as long as it holds the ArrayBuffer itself.
    releaseBuffer(buffer) {
      if (!unreleased.has(buffer)) return;
      unreleased.delete(buffer);
      held--;
    },
    get held() {
      return held;
    },
  };
  void channel.listen(SHARED_BUFFER_EVENT, told).catch(() => {});
  if (!host.chrome) host.chrome = {};
  Object.defineProperty(host.chrome, "webview", { value: shim, configurable: true });
  return shim;
}
