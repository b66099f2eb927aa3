import { describe, expect, test } from "vitest";
import { defaultRail, moveRail, readRail, writeRail, type RailLayout } from "./rail_layout";

const D = defaultRail();

describe("reading the rail", () => {
  test.each<[string, unknown, unknown, unknown, Partial<RailLayout>]>([
    ["nothing stored is the default", [], [], [], D],
    ["lists that are not lists count as empty", null, "x", undefined, D],
    [
      "known ids kept once, in order, left first; the rest to their default sides before settings",
      ["mail", "bogus", "home", "mail"],
      ["home", "settings"],
      ["news"],
      {
        left: ["mail", "home", "whatsapp", "calendar", "finance", "notes"],
        right: ["pomodoro", "reminders", "chat", "claude", "settings"],
        hidden: ["news"],
      },
    ],
    [
      "settings found hidden goes to the end of its side",
      ["home"],
      ["news"],
      ["settings", "chat"],
      { right: ["news", "pomodoro", "reminders", "claude", "settings"], hidden: ["chat"] },
    ],
    [
      "a side over seven gives its last buttons but settings to the other side, then to hidden",
      ["home", "mail", "whatsapp", "calendar", "finance", "notes", "news", "chat", "claude", "settings"],
      ["reminders"],
      [],
      {
        left: ["home", "mail", "whatsapp", "calendar", "finance", "notes", "settings"],
        right: ["reminders", "pomodoro", "claude", "chat", "news"],
        hidden: [],
      },
    ],
  ])("%s", (_name, left, right, hidden, expected) => {
    expect(readRail(left, right, hidden)).toMatchObject(expected);
  });

  test("every id stands in exactly one list whatever is stored", () => {
    const r = readRail(["settings", "settings", "home"], ["home", 3, {}], ["mail", "settings"]);
    expect([...r.left, ...r.right, ...r.hidden].sort()).toEqual(
      ["home", "mail", "whatsapp", "calendar", "finance", "pomodoro", "reminders", "notes", "chat", "news", "claude", "settings"].sort(),
    );
  });
});

describe("writing and moving", () => {
  test("the default layout is stored as three empty lists, any other as it stands", () => {
    expect(writeRail(defaultRail())).toEqual({ railLeft: [], railRight: [], railHidden: [] });
    const moved = moveRail(D, "news", "hidden", 0) as RailLayout;
    expect(writeRail(moved)).toEqual({ railLeft: D.left, railRight: ["reminders", "pomodoro", "chat", "claude", "settings"], railHidden: ["news"] });
    expect(writeRail(moveRail(moved, "news", "right", 2) as RailLayout)).toEqual({ railLeft: [], railRight: [], railHidden: [] });
  });

  const full: RailLayout = { left: ["home", "mail", "whatsapp", "calendar", "finance", "notes", "news"], right: ["reminders", "pomodoro", "chat", "claude", "settings"], hidden: [] };

  test.each<[string, RailLayout, Parameters<typeof moveRail>[1], Parameters<typeof moveRail>[2], number, RailLayout | string]>([
    ["down in its own list counts the place it leaves", D, "home", "left", 3, { ...D, left: ["mail", "whatsapp", "home", "calendar", "finance", "notes"] }],
    ["up in its own list", D, "notes", "left", 0, { ...D, left: ["notes", "home", "mail", "whatsapp", "calendar", "finance"] }],
    ["to the other side, clamped to its end", D, "home", "right", 99, { ...D, left: D.left.slice(1), right: [...D.right, "home"] }],
    ["a negative place is the start", D, "chat", "left", -3, { ...D, left: ["chat", ...D.left], right: ["reminders", "pomodoro", "news", "claude", "settings"] }],
    ["the eighth button onto a full side is refused", full, "chat", "left", 0, "sideFull"],
    ["within a full side is allowed", full, "news", "left", 0, { ...full, left: ["news", "home", "mail", "whatsapp", "calendar", "finance", "notes"] }],
    ["settings can't be hidden", D, "settings", "hidden", 0, "settingsHidden"],
    ["a hidden button to a side", { ...D, right: D.right.filter((x) => x !== "news"), hidden: ["news"] }, "news", "left", 1, { left: ["home", "news", ...D.left.slice(1)], right: D.right.filter((x) => x !== "news"), hidden: [] }],
  ])("%s", (_name, layout, id, to, index, expected) => {
    expect(moveRail(layout, id, to, index)).toEqual(expected);
  });
});
