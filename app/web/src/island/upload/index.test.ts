// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IslandStore } from "../../engine";
import type { Actions, ViewContext } from "../views";
import { mountUpload, progressAt, type DroppedFile, type UploadHooks } from ".";

function setup(over: Partial<UploadHooks> = {}) {
  const store = new IslandStore();
  store.mode = "expanded";
  store.view = "overview";
  const views: string[] = [];
  const actions = {
    setView: (v: string) => {
      views.push(v);
      store.view = v;
    },
    collapse: () => views.push("(collapsed)"),
  } as unknown as Actions;
  const sounds: string[] = [];
  const ingested: string[] = [];
  let answer: (f: DroppedFile) => void = () => {};
  let refuse: (e: Error) => void = () => {};
  const ctx = { store, actions, doc: document, sounds: { play: () => {} } } as unknown as ViewContext;
  const upload = mountUpload(ctx, {
    ingest: (path) => {
      ingested.push(path);
      return new Promise((ok, no) => {
        answer = ok;
        refuse = no;
      });
    },
    log: () => {},
    play: (s) => sounds.push(s),
    alert: (v) => actions.setView(v),
    now: () => Date.now(),
    isOpen: () => store.mode === "expanded",
    ...over,
  });
  const drag = (type: string, paths: string[] = []) => upload.handle("island-drag", { type, paths });
  // Frames every 50 ms for `ms`.
  const run = (ms: number) => {
    for (let t = 0; t < ms; t += 50) {
      vi.advanceTimersByTime(50);
      upload.frame(Date.now());
    }
  };
  return { store, views, sounds, ingested, upload, drag, run, answer: (f: DroppedFile) => answer(f), refuse: (e: Error) => refuse(e) };
}

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

describe("the upload view", () => {
  it("takes only the first of three dropped files", async () => {
    const s = setup();
    s.drag("enter", ["/d/a.pdf", "/d/b.txt", "/d/c.png"]);
    expect(s.views).toEqual(["upload"]);
    expect(s.store.fileDragOver).toBe(true);
    s.drag("drop", ["/d/a.pdf", "/d/b.txt", "/d/c.png"]);
    expect(s.ingested).toEqual(["/d/a.pdf"]);
    expect(s.store.view).toBe("uploading");
    expect(s.store.droppedFile).toMatchObject({ name: "a.pdf", path: "/d/a.pdf" });
    s.answer({ name: "a.pdf", path: "/inbox/a (2).pdf", size: 9 });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.store.droppedFile).toEqual({ name: "a.pdf", path: "/inbox/a (2).pdf", size: 9 });
    expect(s.store.promptContext).toEqual({ kind: "file", name: "a.pdf", path: "/inbox/a (2).pdf" });
  });

  it("stays on upload when the file goes out and back within 350 ms, and goes back after", () => {
    const s = setup();
    s.drag("enter", ["/a"]);
    s.drag("leave");
    vi.advanceTimersByTime(300);
    s.drag("enter", ["/a"]);
    vi.advanceTimersByTime(1000);
    expect(s.store.view).toBe("upload");
    s.drag("leave");
    vi.advanceTimersByTime(349);
    expect(s.store.view).toBe("upload");
    vi.advanceTimersByTime(1);
    expect(s.store.view).toBe("overview");  // the view it came from
  });

  it("stages every file dropped onto an open WhatsApp chat, without the upload scene", () => {
    const s = setup({ whatsappChatOpen: () => true });
    s.store.view = "whatsapp";
    s.drag("enter", ["/a.jpg", "C:\\x\\b.pdf"]);
    expect(s.store.waDropOver).toBe(true);
    s.drag("drop", ["/a.jpg", "C:\\x\\b.pdf"]);
    expect(s.store.waStaged).toEqual([
      { name: "a.jpg", path: "/a.jpg" },
      { name: "b.pdf", path: "C:\\x\\b.pdf" },
    ]);
    expect(s.store.waDropOver).toBe(false);
    expect(s.views).toEqual([]);
    expect(s.ingested).toEqual([]);
  });

  it("plays approve at 3.7 s and offers the choice at 4.7 s", () => {
    const s = setup();
    s.drag("enter", ["/a"]);
    s.drag("drop", ["/a"]);
    s.run(3650);
    expect(s.sounds.filter((x) => x === "approve")).toEqual([]);
    s.run(100);
    expect(s.sounds.filter((x) => x === "approve")).toEqual(["approve"]);
    expect(s.store.view).toBe("uploading");
    s.run(950);
    expect(s.store.view).toBe("choose");
    // The drop's tick and one for each of the first two sheets.
    expect(s.sounds.filter((x) => x === "tick")).toHaveLength(3);
    expect(s.store.uploadProgress).toBeCloseTo(1, 5);
  });

  it("holds the shown progress and the choice at the native copy's own progress", async () => {
    const s = setup();
    s.drag("enter", ["/big.iso"]);
    s.drag("drop", ["/big.iso"]);
    s.upload.copyProgress({ path: "/other", copied: 9, total: 10 });  // another copy's
    s.upload.copyProgress({ path: "/big.iso", copied: 1, total: 4 });
    s.run(6000);
    expect(s.store.uploadProgress).toBeCloseTo(0.25, 5);
    expect(s.store.view).toBe("uploading");
    expect(s.sounds).not.toContain("approve");
    s.upload.copyProgress({ path: "/big.iso", copied: 4, total: 4 });
    s.run(100);
    expect(s.store.view).toBe("choose");
    expect(s.store.uploadProgress).toBeCloseTo(1, 5);
  });

  it("shows a copy that fails after the choice in note for 2.4 s, without Error:", async () => {
    const s = setup();
    s.drag("enter", ["/folder"]);
    s.drag("drop", ["/folder"]);
    s.run(5000);
    expect(s.store.view).toBe("choose");
    s.refuse(new Error("Error: Folders can't be dropped yet."));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.sounds).toContain("error");
    await vi.advanceTimersByTimeAsync(1800);
    expect(s.store.view).toBe("note");
    expect(s.store.noteMessage).toBe("Folders can't be dropped yet.");
    await vi.advanceTimersByTimeAsync(2399);
    expect(s.store.view).toBe("note");
    await vi.advanceTimersByTimeAsync(1);
    expect(s.store.view).toBe(s.store.defaultView);
  });

  it("a drop without paths goes to the default view", () => {
    const s = setup();
    s.drag("enter", []);
    s.drag("drop", []);
    expect(s.store.view).toBe(s.store.defaultView);
    expect(s.ingested).toEqual([]);
  });
});

describe("the progress curve", () => {
  it.each([
    [3.25, 0],
    [3.25 + 0.4 * 2.4, 0.6],
    [3.25 + 0.2 * 2.4, 0.6 * (1 - 0.5 ** 3)],
    [3.25 + 0.85 * 2.4, 0.92],
    [3.25 + 2.4, 1],
    [9, 1],
    [2, 0],
  ])("at scene time %f it is %f", (n, p) => {
    expect(progressAt(n, 2.4)).toBeCloseTo(p, 6);
  });
});
