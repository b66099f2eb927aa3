// The shared-buffer receiver against the shell double: who gets it, what a
// listener receives, the order of buffers whose bytes come back out of order,
// and the count of buffers not yet released.
import { afterEach, describe, expect, test } from "vitest";
import { ShellDouble } from "../../test/shell-double";
import { install_webview, SHARED_BUFFER_EVENT, type SharedBufferReceived } from "./webview";

const settle = () => new Promise((r) => setTimeout(r, 0));
let uninstall: (() => void) | null = null;
afterEach(() => {
  uninstall?.();
  uninstall = null;
});

function inShell(): { double: ShellDouble; win: Window } {
  const double = new ShellDouble();
  uninstall = double.install();
  return { double, win: {} as Window };
}

describe("the shared-buffer receiver", () => {
  test("only the program's own pages get it, once, and a web view's own object is left alone", () => {
    const outside = {} as Window;
    expect(install_webview(outside)).toBeNull();
    expect((outside as unknown as { chrome?: unknown }).chrome).toBeUndefined();

    const { win } = inShell();
    const shim = install_webview(win);
    expect(shim?.tovelSharedBuffers).toBe(true);
    expect(install_webview(win)).toBe(shim);
    expect((win as unknown as { chrome: { webview: unknown } }).chrome.webview).toBe(shim);

    const foreign = { chrome: { webview: { postMessage() {} } } } as unknown as Window;
    expect(install_webview(foreign)).toBeNull();
  });

  test("a listener gets each buffer's bytes and data; releases bring the held count back to 0", async () => {
    const { double, win } = inShell();
    const shim = install_webview(win)!;
    const got: SharedBufferReceived[] = [];
    shim.addEventListener("sharedbufferreceived", (e) => got.push(e));
    await settle();
    double.postSharedBuffer(Uint8Array.of(1, 2, 3), '{"liquid":1,"x":10.5,"y":0,"w":200,"h":100}');
    double.postSharedBuffer(Uint8Array.of(9), "not json");
    await settle();
    expect(got.map((e) => [...new Uint8Array(e.getBuffer())])).toEqual([[1, 2, 3], [9]]);
    expect(got.map((e) => e.additionalData)).toEqual([{ liquid: 1, x: 10.5, y: 0, w: 200, h: 100 }, null]);
    expect(double.sharedBuffers.size).toBe(0);  // each fetched once
    expect(shim.held).toBe(2);
    shim.releaseBuffer(got[0].getBuffer());
    shim.releaseBuffer(got[0].getBuffer());  // a second release changes nothing
    shim.releaseBuffer(new ArrayBuffer(4));  // nor one it never handed out
    expect(shim.held).toBe(1);
    shim.releaseBuffer(got[1].getBuffer());
    expect(shim.held).toBe(0);
  });

  test("buffers reach listeners in the order told, and one the shell no longer has is skipped", async () => {
    const double = new ShellDouble();
    const answers = new Map<number, (b: ArrayBuffer) => void>();
    const internals = double.internals();
    internals.sharedBuffer = (id) =>
      id === 2 ? Promise.reject(new Error("shell: no such shared buffer")) : new Promise((r) => answers.set(id, r));
    (globalThis as { __TOVEL_INTERNALS__?: unknown }).__TOVEL_INTERNALS__ = internals;
    uninstall = () => delete (globalThis as { __TOVEL_INTERNALS__?: unknown }).__TOVEL_INTERNALS__;
    const shim = install_webview({} as Window)!;
    const order: number[] = [];
    const listener = (e: SharedBufferReceived) => order.push(new Uint8Array(e.getBuffer())[0]);
    shim.addEventListener("sharedbufferreceived", listener);
    await settle();
    for (const id of [1, 2, 3]) double.emit(SHARED_BUFFER_EVENT, { id, additionalData: "{}" }, "island");
    await settle();
    answers.get(3)!(Uint8Array.of(3).buffer);
    await settle();
    expect(order).toEqual([]);  // the first is still on its way
    answers.get(1)!(Uint8Array.of(1).buffer);
    await settle();
    expect(order).toEqual([1, 3]);
    // Without listeners nothing is handed out, so nothing is held.
    shim.removeEventListener("sharedbufferreceived", listener);
    shim.releaseBuffer(new ArrayBuffer(1));
    double.emit(SHARED_BUFFER_EVENT, { id: 4, additionalData: "{}" }, "island");
    await settle();
    answers.get(4)!(Uint8Array.of(4).buffer);
    await settle();
    expect(order).toEqual([1, 3]);
    expect(shim.held).toBe(2);
  });
});
