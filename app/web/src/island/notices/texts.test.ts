import { describe, expect, it } from "vitest";
import { priorityByMail, priorityByWa, prioritySound } from "./priority";
import { mailNoticeTexts, messageText, noticeApp } from "./texts";

const item = (fromName: string, subject = "") => ({ account: "gmail", uid: fromName, fromName, fromAddress: `${fromName.toLowerCase()}@x.org`, subject });

describe("mail notice texts", () => {
  it.each([
    ["one sender", [item("Ana", "Lunch")], { title: "New email from Ana", text: "Lunch" }],
    ["one sender without subject", [item("Ana")], { title: "New email from Ana", text: "(no subject)" }],
    ["two senders", [item("Ana"), item("Bo")], { title: "2 new emails", text: "Ana and Bo" }],
    ["the same sender twice", [item("Ana"), item("Ana")], { title: "2 new emails", text: "Ana" }],
    ["four senders", [item("Ana"), item("Bo"), item("Cy"), item("Di")], { title: "4 new emails", text: "Ana, Bo and 2 more" }],
  ])("%s", (_name, items, expected) => expect(mailNoticeTexts(items)).toEqual(expected));

  it.each([
    ["one Gmail account", ["gmail"], ["gmail", "outlook"], "Gmail"],
    ["one of two Gmail accounts", ["gmail-2"], ["gmail", "gmail-2", "outlook"], "Gmail · bo"],
    ["several accounts", ["gmail", "outlook"], ["gmail", "outlook"], "Email"],
  ])("app for %s", (_name, accounts, known, app) => {
    const address = (a: string) => ({ gmail: "ana@x.org", "gmail-2": "bo@x.org", outlook: "" })[a] ?? "";
    expect(noticeApp(accounts, known, address)).toBe(app);
  });
});

describe("message lines", () => {
  it.each([
    [{ type: "chat", text: "hi" }, "hi"],
    [{ type: "image", caption: "beach" }, "📷 beach"],
    [{ type: "video" }, "🎬 Video"],
    [{ type: "document", filename: "a.pdf" }, "📄 a.pdf"],
    [{ type: "ptt", seconds: 75 }, "Audio 1:15"],
    [{ type: "location" }, "location"],
  ])("%j reads %s", (m, text) => expect(messageText(m)).toBe(text));
});

describe("priority people", () => {
  const settings = {
    priorityPeople: [{ id: "p1", name: "Mãe", wa: ["5511999@c.us"], mail: ["Mae@Home.org"], sound: "greet" }, { id: "p2", wa: [], mail: [] }],
    priorityDomains: ["@work.org"],
    prioritySound: "bogus",
  };
  it("matches WhatsApp ids with or without their server, addresses and domains, and only while on", () => {
    expect(priorityByWa(settings, "5511999")?.id).toBe("p1");
    expect(priorityByMail(settings, "mae@home.org")?.id).toBe("p1");
    expect(priorityByMail(settings, "boss@work.org")).not.toBeNull();
    expect(priorityByMail(settings, "x@elsewhere.org")).toBeNull();
    expect(priorityByWa({ ...settings, priorityOn: false }, "5511999@c.us")).toBeNull();
    expect(priorityByMail({ ...settings, priorityOn: false }, "boss@work.org")).toBeNull();
  });
  it("plays the person's own sound, else the setting, an unknown one as love and none as silence", () => {
    expect(prioritySound(settings, priorityByWa(settings, "5511999@c.us"))).toBe("greet");
    expect(prioritySound(settings, null)).toBe("love");
    expect(prioritySound({ prioritySound: "none" }, null)).toBeNull();
  });
});
