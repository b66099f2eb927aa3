import { beforeEach, describe, expect, it } from "vitest";
import { setAppLanguage } from "../../engine/i18n";
import { BUSY_RETRY_MS, UpdateFlow, type UpdateHost } from "./flow";
import type { UpdateState } from "./state";

// The island as a record: what the flow asked of it, on a clock of its own.
class FakeIsland implements UpdateHost {
  state: UpdateState | null = null;
  notes = false;
  isBusy = false;
  isShown = false;
  log: string[] = [];
  now = 0;
  timers: { at: number; run: () => void; id: number }[] = [];
  installAnswer: () => Promise<unknown> = () => new Promise(() => {});
  private ids = 0;

  get() {
    return this.state;
  }
  set(state: UpdateState | null, notesOpen: boolean) {
    this.state = state;
    this.notes = notesOpen;
  }
  notesOpen() {
    return this.notes;
  }
  busy() {
    return this.isBusy;
  }
  shown() {
    return this.isShown;
  }
  open() {
    this.isShown = true;
    this.log.push("open");
  }
  close() {
    this.isShown = false;
    this.log.push("close");
  }
  play(sound: string) {
    this.log.push(`sound ${sound}`);
  }
  install() {
    this.log.push("update_install");
    return this.installAnswer();
  }
  skip(version: string) {
    this.log.push(`update_skip ${version}`);
    return Promise.resolve(null);
  }
  setTimer(run: () => void, ms: number) {
    const id = ++this.ids;
    this.timers.push({ at: this.now + ms, run, id });
    return id;
  }
  clearTimer(handle: unknown) {
    this.timers = this.timers.filter((t) => t.id !== handle);
  }
  advance(ms: number) {
    this.now += ms;
    for (const t of this.timers.filter((t) => t.at <= this.now)) {
      this.clearTimer(t.id);
      t.run();
    }
  }
}

const offer = { version: "1.0.34", notes: "- Faster" };

describe("update flow", () => {
  let island: FakeIsland;
  let flow: UpdateFlow;
  beforeEach(() => {
    setAppLanguage("en");
    island = new FakeIsland();
    flow = new UpdateFlow(island);
  });

  it("opens a free island's offer with the fanfare, once", () => {
    flow.available(offer);
    expect(island.state).toMatchObject({ phase: "offer", version: "1.0.34", notes: "- Faster" });
    expect(island.log).toEqual(["sound fanfare", "open"]);
    flow.available(offer);
    flow.available({ version: 7 });
    expect(island.log).toEqual(["sound fanfare", "open"]);
  });

  it("waits 60 s at a time while the island is busy", () => {
    island.isBusy = true;
    flow.available(offer);
    expect(island.log).toEqual([]);
    island.advance(BUSY_RETRY_MS - 1);
    expect(island.log).toEqual([]);
    island.advance(1);
    expect(island.log).toEqual([]);
    expect(island.timers.length).toBe(1); // tried and deferred again
    island.isBusy = false;
    island.advance(BUSY_RETRY_MS);
    expect(island.log).toEqual(["sound fanfare", "open"]);
    expect(island.timers).toEqual([]);
  });

  it("drops the deferred offer once it is answered", () => {
    island.isBusy = true;
    flow.available(offer);
    flow.later();
    island.isBusy = false;
    island.advance(BUSY_RETRY_MS);
    expect(island.log).toEqual(["update_skip 1.0.34", "close"]);
    expect(island.state).toBeNull();
  });

  it("installs with a blip and follows the progress; a failed call shows its message with the error sound", async () => {
    flow.available(offer);
    island.log = [];
    let fail: (e: unknown) => void = () => {};
    island.installAnswer = () => new Promise((_, reject) => (fail = reject));
    const running = flow.install();
    expect(island.state).toMatchObject({ phase: "downloading", done: 0, total: null });
    void flow.install(); // a second click while downloading
    flow.available({ version: "1.0.35", notes: "" }); // ignored while downloading
    flow.progress({ done: 400, total: 1000 });
    expect(island.state).toMatchObject({ phase: "downloading", done: 400, total: 1000, version: "1.0.34" });
    flow.progress({ done: 1000, total: 1000 });
    expect(island.state?.phase).toBe("installing");
    fail(new Error("Error: signature"));
    await running;
    expect(island.state).toMatchObject({
      phase: "error",
      version: "1.0.34",
      error: "The download didn't pass the signature check, so nothing was installed.",
    });
    expect(island.log).toEqual(["sound blip", "update_install", "sound error"]);
    flow.progress({ done: 5, total: 10 }); // no longer downloading
    expect(island.state?.phase).toBe("error");
  });

  it("shows up to date and failures at once, keeping the version shown", () => {
    flow.none();
    expect(island.state).toMatchObject({ phase: "upToDate", version: "" });
    flow.available(offer);
    island.log = [];
    flow.failed("offline");
    expect(island.state).toMatchObject({
      phase: "error",
      version: "1.0.34",
      error: "Couldn't reach Tovel's site. Check the internet and try again.",
    });
    expect(island.log).toEqual(["open"]);
    flow.dismiss();
    expect(island.state).toBeNull();
    expect(island.log).toEqual(["open", "close"]);
  });

  it("opens the notes panel in the offer only, and closes it when the phase moves on", () => {
    flow.available(offer);
    flow.openNotes(true);
    expect(island.notes).toBe(true);
    void flow.install();
    expect(island.notes).toBe(false);
    flow.openNotes(true);
    expect(island.notes).toBe(false);
  });
});
