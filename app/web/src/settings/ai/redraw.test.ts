import { expect, test } from "vitest";
import { heardAiStatus } from ".";

// One page script's life: the statuses in order and whether each rebuilds the pages.
test("ai-status rebuilds the pages only when ready or downloading changes", () => {
  const steps: [unknown, boolean][] = [
    [{ ready: false, downloading: false }, false],
    [{ ready: false, downloading: true, done: 1 }, true],
    [{ ready: false, downloading: true, done: 2 }, false],
    [null, false],
    [{ ready: true, downloading: false }, true],
    [{ ready: true, downloading: false, running: true }, false],
    [{ ready: false, downloading: false }, true],
  ];
  const rebuilt: string[][] = [];
  steps.forEach(([payload, rebuilds], i) => {
    const before = rebuilt.length;
    heardAiStatus(payload, (...ids) => rebuilt.push(ids));
    expect(rebuilt.length - before, `step ${i}`).toBe(rebuilds ? 1 : 0);
  });
  expect(rebuilt[0]).toEqual(["ai", "chat", "overview"]);
});
