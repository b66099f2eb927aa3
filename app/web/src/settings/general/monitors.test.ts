import { describe, expect, test } from "vitest";
import { chosenScreen, monitorOptions } from "./monitors";

const monitors = [
  { key: "at:0,0|Monitor 1|1920x1080", label: "one" },
  { key: "at:1920,0|Monitor 2|2560x1440", label: "two" },
  { key: "at:4480,0|Monitor 3|1920x1080", label: "three" },
];

describe("the display a stored screen chooses", () => {
  test.each([
    ["the same key", "at:1920,0|Monitor 2|2560x1440", "at:1920,0|Monitor 2|2560x1440"],
    ["the same position, another size", "at:1920,0|Other|1280x720", "at:1920,0|Monitor 2|2560x1440"],
    ["the same name, moved", "at:9999,0|Monitor 3|1920x1080", "at:4480,0|Monitor 3|1920x1080"],
    ["the position before the name", "at:0,0|Monitor 3|1920x1080", "at:0,0|Monitor 1|1920x1080"],
    ["a name without the at: form", "old|Monitor 2", "at:1920,0|Monitor 2|2560x1440"],
    ["a display that is gone", "at:7000,0|Gone|800x600", "primary"],
    ["primary", "primary", "primary"],
    ["cursor", "cursor", "cursor"],
    ["nothing stored", undefined, "primary"],
  ])("%s", (_name, stored, chosen) => {
    expect(chosenScreen(stored, monitors)).toBe(chosen);
  });

  test("an empty list keeps the fixed choices and falls back to primary", () => {
    expect(chosenScreen("cursor", [])).toBe("cursor");
    expect(chosenScreen("at:0,0|Monitor 1|1920x1080", [])).toBe("primary");
  });

  test("only entries with a key and a label are offered", () => {
    expect(monitorOptions([{ key: "a", label: "A" }, { key: "", label: "B" }, { label: "C" }, null, "x"])).toEqual([{ key: "a", label: "A" }]);
    expect(monitorOptions(null)).toEqual([]);
  });
});
