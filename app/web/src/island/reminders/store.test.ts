// The reminders store on a fake clock: reading the stored list, pruning,
// the checks' timing, ringing and its answers, and the automatic kinds.
import { describe, expect, it } from "vitest";
import { FakeClock, memoryStorage } from "./fake_clock";
import { editDue, nextCheckIn, parseList, syncKind, untick, type Reminder } from "./list";
import { REMINDERS_KEY, ReminderStore } from "./store";

process.env.TZ = "America/Sao_Paulo";

const at = (h: number, m = 0, days = 0, s = 0) => new Date(2026, 2, 10 + days, h, m, s).getTime();
const rem = (id: string, t: number, over: Partial<Reminder> = {}): Reminder => ({ id, title: id, due: t, at: t, ...over });

function rig(list: unknown, now = at(10)) {
  const clock = new FakeClock(now);
  const storage = memoryStorage(list === undefined ? {} : { [REMINDERS_KEY]: typeof list === "string" ? list : JSON.stringify(list) });
  const log: string[] = [];
  const store = new ReminderStore({
    now: clock.now,
    after: clock.after,
    storage,
    publish: () => {},
    ring: (r) => log.push(`ring ${r.id} ${new Date(clock.now()).toTimeString().slice(0, 8)}`),
    stopRing: (r) => log.push(`stop ${r?.id ?? "gone"}`),
  });
  const saved = () => (JSON.parse(storage.data[REMINDERS_KEY]) as Reminder[]).map((r) => r.id);
  return { store, clock, log, saved };
}

describe("the stored list", () => {
  it.each([
    ["not JSON", "{", []],
    ["not a list", '{"id":"a"}', []],
    ["members without id or finite times", [rem("a", 5), { id: 1, at: 5, due: 5 }, { id: "b", at: "5", due: 5 }, { id: "c", at: 5 }, null], ["a"]],
  ])("%s", (_, text, ids) => {
    expect(parseList(typeof text === "string" ? text : JSON.stringify(text)).map((r) => r.id)).toEqual(ids);
  });

  it("drops reminders of past days at start and at midnight, done or not", () => {
    const { store, clock, saved } = rig([rem("yesterday", at(23, 0, -1)), rem("old-done", at(8, 0, -1), { done: true }), rem("today", at(8), { done: true }), rem("later", at(20), { done: true })]);
    store.start();
    expect(saved()).toEqual(["today", "later"]);
    // nothing pending: the next look is at 00:00:01
    expect(clock.pending).toBe(1);
    clock.runTo(at(0, 0, 1, 0));
    expect(saved()).toEqual(["today", "later"]);
    clock.runTo(at(0, 0, 1, 1));
    expect(saved()).toEqual([]);
    expect(clock.pending).toBe(0);
  });
});

describe("checks", () => {
  it.each([
    ["the next ring", [rem("a", at(10, 0, 0, 20))], 20_000],
    ["not sooner than 500 ms", [rem("a", at(10) + 100)], 500],
    ["not later than 60 s", [rem("a", at(15))], 60_000],
    ["silent, done and dismissed ones do not count", [rem("a", at(10, 0, 0, 5), { silent: true }), rem("b", at(10, 0, 0, 6), { done: true }), rem("c", at(10, 0, 0, 7), { dismissed: true })], at(0, 0, 1, 1) - at(10)],
    ["an empty list needs none", [], null],
  ])("%s", (_, list, wait) => {
    expect(nextCheckIn(list, at(10))).toBe(wait);
  });

  it("rings the earliest due one, one at a time, and the next after an answer", () => {
    const { store, clock, log } = rig([rem("b", at(10, 1)), rem("a", at(10, 0, 0, 30)), rem("q", at(9), { silent: true })]);
    store.start();
    clock.runTo(at(10, 2));
    expect(log).toEqual(["ring a 10:00:30"]);
    store.snooze("a");
    expect(log).toEqual(["ring a 10:00:30", "stop a", "ring b 10:02:00"]);
    store.done("b");
    clock.runTo(at(10, 11, 0, 59));
    expect(log).toHaveLength(4);
    clock.runTo(at(10, 12));
    expect(log.slice(3)).toEqual(["stop b", "ring a 10:12:00"]);
  });

  it("a series moves on with Done and ends with Stop; delete of a ringing one stops it", () => {
    const { store, clock, log } = rig([rem("s", at(10), { every: 15, until: at(23, 59) }), rem("t", at(10, 5))]);
    store.start();
    expect(log).toEqual(["ring s 10:00:00"]);
    store.done("s");
    expect(store.find("s")).toMatchObject({ due: at(10, 15), at: at(10, 15) });
    clock.runTo(at(10, 5));
    store.remove("t");
    clock.runTo(at(10, 15));
    store.stop("s");
    expect(store.find("s")?.done).toBe(true);
    expect(log).toEqual(["ring s 10:00:00", "stop s", "ring t 10:05:00", "stop gone", "ring s 10:15:00", "stop s"]);
  });
});

describe("answers from the list", () => {
  it("unticking a past one keeps it quiet; a new due time keeps the warning and widens a short series", () => {
    const now = at(10);
    expect(untick(rem("a", at(9), { done: true }), now)).toEqual(rem("a", at(9), { silent: true }));
    expect(untick(rem("a", at(11), { done: true }), now)).toEqual(rem("a", at(11)));
    const warned = rem("m", at(15), { at: at(14, 55), every: 30, until: at(16) });
    expect(editDue(warned, at(17), now)).toMatchObject({ due: at(17), at: at(16, 55), until: at(23, 59) });
    expect(editDue(warned, at(10, 2), now)).toMatchObject({ at: at(10, 0, 0, 30) });
  });

  it("deleting an automatic one keeps it dismissed, a typed one goes; undo brings it back", () => {
    const { store } = rig([rem("ev:1", at(12), { kind: "event" }), rem("mine", at(12))]);
    store.start();
    store.remove("ev:1");
    const gone = store.remove("mine")!;
    expect(store.list).toEqual([rem("ev:1", at(12), { kind: "event", done: true, dismissed: true })]);
    store.restore(gone);
    expect(store.find("mine")).toEqual(rem("mine", at(12)));
  });

  it("syncing one kind keeps the others, the done and the ringing, updates the listed and adds the new", () => {
    const list = [
      rem("mine", at(12)),
      rem("pay:x", at(9), { kind: "payment" }),
      rem("ev:kept", at(12), { kind: "event", title: "old", detail: "old" }),
      rem("ev:done", at(12), { kind: "event", done: true, title: "old" }),
      rem("ev:gone", at(12), { kind: "event" }),
      rem("ev:ringing", at(12), { kind: "event" }),
    ];
    const fresh = [
      rem("ev:kept", at(12), { kind: "event", title: "new", detail: "room" }),
      rem("ev:done", at(12), { kind: "event", title: "new" }),
      rem("ev:added", at(13), { kind: "event" }),
    ];
    const out = syncKind(list, "event", fresh, "ev:ringing");
    expect(out.map((r) => `${r.id}:${r.title}`)).toEqual(["mine:mine", "pay:x:pay:x", "ev:kept:new", "ev:done:old", "ev:ringing:ev:ringing", "ev:added:ev:added"]);
  });
});
