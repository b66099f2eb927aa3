import { describe, expect, it } from "vitest";
import { IslandStore } from "../../engine";
import { accountOrder, mailBadges, mailBadgeText } from "./badges";
import { batteryLook, dayPart, pickOther, restPlacement } from "./rest";

const snapshot = (account: string, status: string, unread: number, read = 0) => ({
  account,
  folder: "inbox",
  status,
  items: [...Array.from({ length: unread }, (_, i) => ({ uid: i, unread: true })), ...Array.from({ length: read }, (_, i) => ({ uid: 100 + i, unread: false }))],
  total: unread + read,
  fresh: [],
});

describe("mail badges", () => {
  it("orders Gmail before Outlook, each by its number", () => {
    expect(["outlook-2", "gmail-3", "outlook", "gmail", "gmail-2"].sort(accountOrder)).toEqual(["gmail", "gmail-2", "gmail-3", "outlook", "outlook-2"]);
  });

  it.each([
    ["an account needing reconnection with 3 unread shows 3", "reconnect", 3, "ana · 3", false],
    ["an account needing reconnection with nothing unread asks for it", "reconnect", 0, "ana · reconnect", true],
    ["unread mail shows its count", "ok", 2, "ana · 2", false],
  ])("%s", (_name, status, unread, text, reconnect) => {
    const store = new IslandStore({ settings: { mailAccounts: { gmail: "ana@example.com", outlook: "", extra: [] } } });
    store.mailInboxes.gmail = snapshot("gmail", status, unread, 1);
    const [badge, ...rest] = mailBadges(store);
    expect(rest).toEqual([]);
    expect(mailBadgeText(badge)).toBe(text);
    expect(badge.count === null).toBe(reconnect);
  });

  it("leaves out read-only and unconnected accounts and names an account without address by provider and number", () => {
    const store = new IslandStore({ settings: { mailAccounts: { gmail: "", outlook: "bo@example.com", extra: [{ id: "outlook-2", address: "" }] } } });
    store.mailInboxes.outlook = snapshot("outlook", "ok", 0, 4);
    store.mailInboxes["outlook-2"] = snapshot("outlook-2", "ok", 1);
    expect(mailBadges(store).map(mailBadgeText)).toEqual(["Outlook 2 · 1"]);
  });
});

describe("resting layout", () => {
  it.each([
    [4, "Night"],
    [5, "Morning"],
    [11, "Morning"],
    [12, "Afternoon"],
    [17, "Afternoon"],
    [18, "Night"],
  ])("at %s h it is %s", (h, part) => expect(dayPart(h)).toBe(part));

  it.each([
    // a wide view centres the block; a narrow one starts at the left
    [800, 300, { botX: 10 + 202 + 38, textX: 202 + 96 }],
    [300, 300, { botX: 48, textX: 96 }],
  ])("view %s px with a %s px block", (W, B, expected) => expect(restPlacement(W, B)).toEqual(expected));

  it.each([
    [{ percent: 20, charging: false }, "low"],
    [{ percent: 21, charging: false }, "normal"],
    [{ percent: 5, charging: true }, "charging"],
  ])("battery %j looks %s", (b, look) => expect(batteryLook(b)).toBe(look));

  it("never picks the same sub-line twice in a row", () => {
    const options = ["a", "b", "c"];
    let prev: string | null = null;
    for (const r of [0, 0, 0.99, 0.99, 0.5, 0.5]) {
      const next: string | null = pickOther(options, prev, () => r);
      expect(next).not.toBe(prev);
      prev = next;
    }
    expect(pickOther(["only"], "only")).toBe("only");
  });
});
