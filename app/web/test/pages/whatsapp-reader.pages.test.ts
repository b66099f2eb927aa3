// The page bridge's chat reader against the fake of WhatsApp Web's modules:
// the chat list, an open chat, names, photos, receipts, calls and the verbs.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openWa, type WaOptions, type WaPage } from "./wa_fake_harness";

const browser = useBrowser();
let wa: WaPage | undefined;
afterEach(async () => {
  if (wa) expect(wa.errors).toEqual([]);
  await wa?.context.close();
  wa = undefined;
});
const open = async (options: WaOptions = {}) => (wa = await openWa(browser(), options));
const NOW_S = 1_700_000_000;

describe("the chat list", () => {
  it("holds the 80 newest of 100 chats and 40 archived ones, pinned first, and leaves broadcasts out", async () => {
    const w = await open({
      setup: (fake, now) => {
        for (let i = 0; i < 100; i++) fake.chat({ id: `1${i}@g.us`, t: now - i * 60, name: `Chat ${i}` });
        for (let i = 0; i < 50; i++) fake.chat({ id: `2${i}@g.us`, t: now - 10_000_000 - i, archive: true, name: `Old ${i}` });
        fake.chat({ id: "120363@g.us", t: now - 999_999, pin: 1, name: "Pinned group" });
        fake.chat({ id: "status@broadcast", t: now + 5 });
        fake.chat({ id: "1203@newsletter", t: now + 5 });
      },
      arg: NOW_S,
    });
    const [list] = await w.posted("chats");
    const chats = list.chats;
    expect(chats).toHaveLength(120);
    expect(chats[0]).toMatchObject({ id: "120363@g.us", pinned: true, group: true, name: "Pinned group" });
    const unarchived = chats.filter((c: any) => !c.archived);
    expect(unarchived).toHaveLength(80);
    expect(unarchived.at(-1).name).toBe("Chat 78");
    expect(chats.at(-1).name).toBe("Old 39");
    expect(chats.filter((c: any) => c.archived)).toHaveLength(40);
    expect(chats.some((c: any) => /status@|newsletter/.test(c.id))).toBe(false);
    // Nothing changed: nothing posted again.
    await w.run(5000);
    expect(await w.posted("chats")).toHaveLength(1);
  });

  it("shapes a chat: unread, muted, last message cut to 120, and who wrote a group's unread ones (20 ids at most)", async () => {
    const w = await open({
      setup: (fake, now) => {
        fake.chat({ id: "5511912345678@c.us", t: now, unreadCount: -3, mute: -1, name: "Ana" });
        fake.msg("5511912345678@c.us", { body: "x".repeat(130), ack: 0 });
        fake.msg("5511912345678@c.us", { type: "e2e_notification", body: "hidden" });
        fake.chat({ id: "120@g.us", t: now - 1, unreadCount: 40, name: "Grupo", mute: now + 3600 });
        for (let i = 0; i < 30; i++) fake.msg("120@g.us", { author: `55119${String(i).padStart(8, "0")}@c.us`, body: `m${i}` });
        fake.msg("120@g.us", { fromMe: true, body: "mine" });
        fake.chat({ id: "121@g.us", t: now - 2, unreadCount: 2, name: "Pouco", mute: now - 60 });
        fake.msg("121@g.us", { author: "5511911111111@c.us", body: "a" });
        fake.msg("121@g.us", { author: "5511922222222@c.us", body: "b" });
        fake.msg("121@g.us", { author: "5511933333333@c.us", body: "c" });
        fake.options.lidToPn["111@lid"] = "5511922222222@c.us";
      },
      arg: NOW_S,
    });
    const chats = (await w.posted("chats"))[0].chats;
    const byId = Object.fromEntries(chats.map((c: any) => [c.id, c]));
    expect(byId["5511912345678@c.us"]).toMatchObject({ unread: 0, muted: true, group: false, last: { type: "chat", text: "x".repeat(120) + "…", fromMe: false } });
    expect(byId["5511912345678@c.us"].from).toBeUndefined();
    expect(byId["120@g.us"].muted).toBe(true);
    expect(byId["120@g.us"].last).toMatchObject({ text: "mine", fromMe: true, author: "" });
    expect(byId["120@g.us"].from).toHaveLength(20);
    expect(byId["120@g.us"].from[0]).toBe("5511900000029@c.us");
    // Two unread: the two newest authors, each with its other id.
    expect(byId["121@g.us"]).toMatchObject({ muted: false, from: ["5511933333333@c.us", "5511922222222@c.us", "111@lid"] });
  });

  it("posts again 350 ms after the last change, once for a burst", async () => {
    const w = await open({ setup: (fake) => fake.chat({ id: "1@g.us", t: 1, name: "Um" }) });
    await w.run(1000);
    await w.since();
    await w.page.evaluate(() => {
      const fake = (window as any).__waFake;
      fake.modules.WAWebCollections.Chat.get("1@g.us").set({ unreadCount: 1 });
      fake.modules.WAWebCollections.Chat.get("1@g.us").set({ unreadCount: 2 });
    });
    await w.run(300);
    expect(await w.since("chats")).toEqual([]);
    await w.page.evaluate(() => (window as any).__waFake.modules.WAWebCollections.Chat.get("1@g.us").set({ name: "Uno" }));
    await w.run(349);
    expect(await w.since("chats")).toEqual([]);
    await w.run(2);
    const posts = await w.since("chats");
    expect(posts).toHaveLength(1);
    expect(posts[0].chats[0]).toMatchObject({ unread: 2, name: "Uno" });
  });
});

describe("names", () => {
  // Each case: the contacts and chat the page knows, and the name shown.
  const CASES: { what: string; id: string; setup: (fake: any) => void; name: string }[] = [
    {
      what: "a hidden-number id saved under its number",
      id: "777@lid",
      setup: (fake) => {
        fake.options.lidToPn["777@lid"] = "5511987654321@c.us";
        fake.contact({ id: "5511987654321@c.us", name: "Mãe" });
        fake.contact({ id: "777@lid", pushname: "mom" });
      },
      name: "Mãe",
    },
    {
      what: "a hidden-number id known only from the saved-name map",
      id: "888@lid",
      setup: (fake) => fake.contact({ id: "5521900000001@c.us", name: "Tio", lid: "888@lid" }),
      name: "Tio",
    },
    { what: "a name of digits and symbols, Brazilian number", id: "5511912345678@c.us", setup: (fake) => fake.contact({ id: "5511912345678@c.us", name: "+55 (11) 9123-45678", pushname: " 123 " }), name: "+55 11 91234-5678" },
    { what: "a landline in Brazil", id: "551133334444@c.us", setup: () => {}, name: "+55 11 3333-4444" },
    { what: "a number elsewhere", id: "447700900123@c.us", setup: (fake) => fake.contact({ id: "447700900123@c.us", name: "07700 900123" }), name: "+447700900123" },
    { what: "the push name when nothing is saved", id: "5511955554444@c.us", setup: (fake) => fake.contact({ id: "5511955554444@c.us", pushname: "  Zé  ", isMyContact: false }), name: "Zé" },
    { what: "a verified business name before the push name", id: "5511955553333@c.us", setup: (fake) => fake.contact({ id: "5511955553333@c.us", verifiedName: "Padaria", pushname: "pad" }), name: "Padaria" },
    { what: "a long saved name, cut to 80", id: "5511955552222@c.us", setup: (fake) => fake.contact({ id: "5511955552222@c.us", name: "N".repeat(100) }), name: "N".repeat(80) + "…" },
    { what: "a group's title", id: "123@g.us", setup: (fake) => fake.modules.WAWebCollections.Chat.get("123@g.us").set({ formattedTitle: "123", name: "Família" }), name: "Família" },
    { what: "a group without a real title", id: "124@g.us", setup: (fake) => fake.modules.WAWebCollections.Chat.get("124@g.us").set({ formattedTitle: "", name: "" }), name: "124" },
  ];
  it.each(CASES)("$what", async ({ id, setup, name }) => {
    const w = await open({
      setup: (fake, arg) => {
        fake.chat({ id: arg.id, t: 5 });
        new Function("fake", `(${arg.setup})(fake)`)(fake);
      },
      arg: { id, setup: setup.toString() },
    });
    const chat = (await w.posted("chats"))[0].chats[0];
    expect(chat.name).toBe(name);
  });

  it("writes mentions as the names, the user's own as @Você, and group senders by name", async () => {
    const w = await open({
      setup: (fake) => {
        fake.contact({ id: "5511911112222@c.us", name: "Bia" });
        fake.chat({ id: "9@g.us", t: 9, name: "Turma" });
        fake.msg("9@g.us", { author: "5511911112222@c.us", body: "oi @5511900000000 e @900000000 e @5511911112222", mentionedJidList: ["5511900000000@c.us", "900000000@lid", "5511911112222@c.us"] });
      },
    });
    const chat = (await w.posted("chats"))[0].chats[0];
    expect(chat.last).toMatchObject({ text: "oi @Você e @Você e @Bia", author: "Bia" });
  });
});

describe("an open chat", () => {
  const many = (fake: any, n: number) => {
    fake.chat({ id: "5511912345678@c.us", t: 10, noEarlier: false, contextLoaded: false });
    const list = [];
    for (let i = 0; i < n; i++) list.push({ key: `K${i}`, body: `msg ${i}`, t: 1000 + i, fromMe: i % 2 === 0 });
    fake.older("5511912345678@c.us", list);
  };

  it("shows 90, then 50 more a time up to 400; history loads on the way", async () => {
    const w = await open({ setup: many, arg: 500 });
    await w.since();
    await w.cmd({ do: "open", chat: "5511912345678@c.us", read: false });
    let msgs = (await w.since("msgs")).at(-1);
    // 60 wanted on opening: recent, then one batch of 50, then another.
    expect(msgs.msgs).toHaveLength(90);
    expect(msgs.more).toBe(true);
    expect(msgs.msgs.at(-2)).toMatchObject({ id: "true_5511912345678@c.us_K498", text: "msg 498", fromMe: true, type: "chat", author: "", ack: 1, edit: true, revoke: true, del: true });
    expect((await w.calls("loadRecentMsgs")).length).toBe(1);
    const counts: number[] = [];
    for (let i = 0; i < 10; i++) {
      await w.cmd({ do: "more", chat: "5511912345678@c.us" });
      counts.push((await w.since("msgs")).at(-1)?.msgs.length ?? -1);
    }
    // Every "more" is answered, the last ones with the same 400.
    expect(counts).toEqual([140, 190, 240, 290, 340, 390, 400, 400, 400, 400]);
    msgs = (await w.posted("msgs")).at(-1);
    expect(msgs.more).toBe(true);
  });

  it("posts nothing for a missing chat; another chat starts at 90; close stops the posts", async () => {
    const w = await open({ setup: many, arg: 200 });
    await w.since();
    await w.cmd({ do: "open", chat: "nobody@c.us" });
    expect(await w.since()).toEqual([]);
    await w.cmd({ do: "open", chat: "5511912345678@c.us" });
    await w.cmd({ do: "more", chat: "5511912345678@c.us" });
    expect((await w.since("msgs")).at(-1).msgs).toHaveLength(140);
    await w.page.evaluate(() => (window as any).__waFake.chat({ id: "2@c.us", t: 1 }));
    await w.cmd({ do: "open", chat: "2@c.us" });
    expect((await w.since("msgs")).at(-1)).toMatchObject({ chat: "2@c.us", msgs: [], more: false });
    await w.cmd({ do: "open", chat: "5511912345678@c.us" });
    expect((await w.since("msgs")).at(-1).msgs).toHaveLength(90);
    // Asked again (a reloaded island), unchanged: answered all the same.
    await w.cmd({ do: "open", chat: "5511912345678@c.us" });
    expect(await w.since("msgs")).toHaveLength(1);
    await w.cmd({ do: "close" });
    await w.page.evaluate(() => (window as any).__waFake.msg("5511912345678@c.us", { body: "late" }));
    await w.run(1000);
    expect(await w.since("msgs")).toEqual([]);
  });

  it("cuts texts, quotes and documents, and carries thumbs, seconds, sizes, edits, view-once and reactions", async () => {
    const thumb = "A".repeat(200);
    const w = await open({
      setup: (fake, thumb) => {
        fake.contact({ id: "5511911112222@c.us", name: "Bia" });
        fake.chat({ id: "9@g.us", t: 9, name: "Turma" });
        const q = fake.msg("9@g.us", { key: "Q", author: "5511911112222@c.us", body: "q".repeat(200) });
        fake.msg("9@g.us", { key: "T", author: "5511911112222@c.us", body: "t".repeat(4100), quotedMsg: q, quotedParticipant: "5511911112222@c.us", quotedStanzaID: "Q" });
        fake.msg("9@g.us", { key: "I", type: "image", author: "5511911112222@c.us", body: thumb, caption: "foto", size: 2048 });
        fake.msg("9@g.us", { key: "D", type: "document", fromMe: true, filename: "f".repeat(250), size: -5, caption: "doc" });
        fake.msg("9@g.us", { key: "P", type: "ptt", author: "5511911112222@c.us", duration: 7.6, size: 999 });
        fake.msg("9@g.us", { key: "V", type: "image", author: "5511911112222@c.us", isViewOnce: true, body: "short" });
        const mine = fake.msg("9@g.us", { key: "E", fromMe: true, body: "editado", latestEditMsgKey: { id: "x" }, quotedMsg: { id: { fromMe: true }, type: "chat", body: "eu" }, quotedStanzaID: "S".repeat(100) });
        fake.react(mine.id._serialized, [
          { e: "👍", senders: ["a@c.us", "b@c.us"], mine: true },
          { e: "", senders: ["c@c.us"] },
          ...Array.from({ length: 10 }, (_, i) => ({ e: String.fromCodePoint(0x1f600 + i), senders: [] })),
        ]);
        fake.msg("9@g.us", { key: "N", type: "notification_template" });
      },
      arg: thumb,
    });
    await w.cmd({ do: "open", chat: "9@g.us" });
    const msgs = (await w.posted("msgs")).at(-1).msgs;
    const by = Object.fromEntries(msgs.map((m: any) => [m.id.split("_")[2], m]));
    expect(Object.keys(by)).toEqual(["Q", "T", "I", "D", "P", "V", "E"]);
    expect(by.T.text).toBe("t".repeat(4000) + "…");
    expect(by.T).toMatchObject({ author: "Bia", authorId: "5511911112222@c.us", quote: { text: "q".repeat(160) + "…", type: "chat", fromMe: false, author: "Bia", authorId: "5511911112222@c.us", stanza: "Q" } });
    expect(by.I).toMatchObject({ text: "foto", thumb: `data:image/jpeg;base64,${thumb}`, size: 2048 });
    expect(by.D).toMatchObject({ text: "f".repeat(200) + "…", size: 0, author: "", authorId: "" });
    expect(by.P).toMatchObject({ seconds: 8, size: 999 });
    expect(by.V.viewOnce).toBe(true);
    expect(by.V.thumb).toBeUndefined();
    expect(by.E).toMatchObject({ edited: true, edit: true, quote: { fromMe: true, author: "", authorId: "", text: "eu", stanza: "S".repeat(80) + "…" } });
    expect(by.E.reacts).toHaveLength(8);
    expect(by.E.reacts[0]).toEqual({ e: "👍", n: 2, mine: true });
    expect(by.E.reacts[1]).toEqual({ e: "😀", n: 1, mine: false });
    expect(by.Q.edit).toBe(false);
  });
});

describe("the verbs", () => {
  const base = (fake: any) => {
    fake.chat({ id: "5511912345678@c.us", t: 10, name: "Ana", unreadCount: 2 });
    fake.msg("5511912345678@c.us", { key: "A", body: "oi" });
    fake.msg("5511912345678@c.us", { key: "B", fromMe: true, body: "olá", ack: 2 });
  };

  it("send quotes a found message, posts sent, and ignores a blank text or a missing chat", async () => {
    const w = await open({ setup: base });
    await w.cmd({ do: "send", chat: "5511912345678@c.us", text: "  " });
    await w.cmd({ do: "send", chat: "x@c.us", text: "oi" });
    expect(await w.calls("sendTextMsgToChat")).toEqual([]);
    await w.cmd({ do: "send", chat: "5511912345678@c.us", text: "resposta", quote: "false_5511912345678@c.us_A" });
    const [call] = await w.calls("sendTextMsgToChat");
    expect(call.args).toEqual(["5511912345678@c.us", "resposta", { quotedMsg: "false_5511912345678@c.us_A" }]);
    expect(await w.posted("sent")).toEqual([{ state: "sent", chat: "5511912345678@c.us", ok: true }]);
  });

  it("edit, delete and react answer failures and post the open chat again at their delays", async () => {
    const w = await open({ setup: base });
    await w.cmd({ do: "edit", msg: "nope", text: "x" });
    await w.cmd({ do: "edit", msg: "true_5511912345678@c.us_B", text: " " });
    await w.cmd({ do: "delete", msg: "false_5511912345678@c.us_A", everyone: true });
    expect(await w.posted("failed")).toEqual([
      { state: "failed", what: "edit", msg: "nope", error: "noMsg" },
      { state: "failed", what: "edit", msg: "true_5511912345678@c.us_B", error: "empty" },
      { state: "failed", what: "delete", msg: "false_5511912345678@c.us_A", error: "cantRevoke" },
    ]);
    await w.cmd({ do: "open", chat: "5511912345678@c.us" });
    await w.since();
    // The edit changes the message at once; the chat is posted at 400 ms and, unchanged, not at 1,800.
    await w.cmd({ do: "edit", msg: "true_5511912345678@c.us_B", text: "x".repeat(70000) }, 0);
    await w.run(399);
    // The change listener's own post (120 ms) came first.
    const early = await w.since("msgs");
    expect(early).toHaveLength(1);
    expect(early[0].msgs[1]).toMatchObject({ text: "x".repeat(4000) + "…", edited: true });
    expect((await w.calls("sendMessageEdit"))[0].args[1]).toHaveLength(65536);
    await w.page.evaluate(() => ((window as any).__waFake.modules.WAWebCollections.Chat.get("5511912345678@c.us").msgs.get("true_5511912345678@c.us_B").body = "quiet"));
    await w.run(2);
    expect((await w.since("msgs"))[0].msgs[1].text).toBe("quiet");
    await w.page.evaluate(() => ((window as any).__waFake.modules.WAWebCollections.Chat.get("5511912345678@c.us").msgs.get("true_5511912345678@c.us_B").body = "later"));
    await w.run(1400);
    expect((await w.since("msgs"))[0].msgs[1].text).toBe("later");

    await w.cmd({ do: "react", msg: "false_5511912345678@c.us_A", emoji: "❤️" }, 3000);
    expect((await w.calls("sendReactionToMsg"))[0].args).toEqual(["false_5511912345678@c.us_A", "❤️"]);
    await w.cmd({ do: "delete", msg: "true_5511912345678@c.us_B", everyone: true }, 7000);
    expect((await w.calls("sendRevokeMsgs"))[0].args).toEqual(["5511912345678@c.us", { type: "message", list: ["true_5511912345678@c.us_B"] }, { clearMedia: true }]);
    await w.cmd({ do: "delete", msg: "false_5511912345678@c.us_A", everyone: false }, 7000);
    expect((await w.calls("sendDeleteMsgs"))).toHaveLength(1);
    const last = (await w.posted("msgs")).at(-1);
    expect(last.msgs.map((m: any) => m.type)).toEqual(["revoked"]);
  });

  it("seen marks the page present around its reads and absent after, and says when the chat stays unread", async () => {
    const w = await open({ setup: base });
    await w.cmd({ do: "seen", chat: "5511912345678@c.us" });
    const order = (await w.calls()).filter((c) => /Stream|Seen/.test(c.fn)).map((c) => `${c.fn}${c.args.length > 1 ? `:${c.args[1]}` : ""}`);
    expect(order).toEqual(["Stream.markAvailable", "sendSeen:true", "Stream.markUnavailable"]);
    expect((await w.since("chats")).at(-1).chats[0].unread).toBe(0);

    await w.page.evaluate(() => {
      const fake = (window as any).__waFake;
      fake.options.unreadSticks = true;
      fake.modules.WAWebCollections.Chat.get("5511912345678@c.us").set({ unreadCount: 3 });
    });
    await w.cmd({ do: "open", chat: "5511912345678@c.us", read: true });
    expect((await w.calls()).filter((c) => /Stream|Seen/.test(c.fn)).slice(3).map((c) => c.fn)).toEqual(["Stream.markAvailable", "sendSeen", "markSeen", "Stream.markUnavailable"]);
    expect(await w.posted("note")).toContainEqual({ state: "note", text: "still unread after reading: 3" });
  });

  it("contacts: saved people only, folded, by name, 30 at most", async () => {
    const w = await open({
      setup: (fake) => {
        for (let i = 0; i < 40; i++) fake.contact({ id: `55119${String(i).padStart(8, "0")}@c.us`, name: `Zeca ${String(i).padStart(2, "0")}` });
        fake.contact({ id: "1@lid", name: "José" });
        fake.contact({ id: "2@c.us", name: "Josefa", isMyContact: false });
        fake.contact({ id: "3@g.us", name: "Jose group" });
        fake.contact({ id: "4@c.us", name: "123" });
        fake.contact({ id: "5@c.us", name: "Joséfina Álvares" });
      },
    });
    await w.cmd({ do: "contacts", query: "JOSE" });
    await w.cmd({ do: "contacts", query: "" });
    const [some, every] = await w.posted("contacts");
    expect(some).toEqual({ state: "contacts", query: "jose", contacts: [{ id: "1@lid", name: "José", pic: "" }, { id: "5@c.us", name: "Joséfina Álvares", pic: "" }] });
    expect(every.contacts).toHaveLength(30);
    expect(every.contacts[0].name).toBe("José");
  });

  it("find: under two characters nothing, else the last 50 matches newest first", async () => {
    const w = await open({
      setup: (fake) => {
        fake.chat({ id: "1@c.us", t: 1 });
        for (let i = 0; i < 60; i++) fake.msg("1@c.us", { key: `F${i}`, body: `Reunião ${i}` });
        fake.msg("1@c.us", { key: "DOC", type: "document", filename: "reuniao.pdf" });
        fake.msg("1@c.us", { key: "IMG", type: "image", body: "REUNIAO".repeat(20), caption: "" });
      },
    });
    await w.cmd({ do: "find", chat: "1@c.us", query: "r" });
    await w.cmd({ do: "find", chat: "1@c.us", query: "  REUNIAO " });
    await w.cmd({ do: "find", chat: "nobody@c.us", query: "reuniao" });
    const [one, found, ...rest] = await w.posted("found");
    expect(one).toEqual({ state: "found", chat: "1@c.us", query: "r", msgs: [] });
    expect(found.query).toBe("  REUNIAO ");
    expect(found.msgs).toHaveLength(50);
    expect(found.msgs[0].text).toBe("reuniao.pdf");
    expect(found.msgs[1].text).toBe("Reunião 59");
    expect(rest).toEqual([]);
  });

  it("profile: a person's number and status, a group's members and description, media, docs, links and starred", async () => {
    const w = await open({
      setup: (fake) => {
        fake.chat({ id: "5511912345678@c.us", t: 2, name: "Ana" });
        fake.options.statuses["5511912345678@c.us"] = "  " + "s".repeat(310);
        fake.chat({
          id: "7@g.us",
          t: 1,
          name: "Time",
          desc: "d".repeat(900),
          participants: [
            { id: "5511911110000@c.us" },
            { id: "5511900000000@c.us" },
            { id: "5511922220000@c.us", isAdmin: true },
          ],
        });
        fake.contact({ id: "5511911110000@c.us", name: "Carla" });
        fake.contact({ id: "5511922220000@c.us", name: "Bruno" });
        fake.msg("7@g.us", { key: "L", author: "5511911110000@c.us", body: `veja https://a.example/x). e http://b.example/${"p".repeat(700)} https://c.example https://d.example`, star: true });
        fake.msg("7@g.us", { key: "D", type: "document", author: "5511911110000@c.us", filename: "plano.pdf", mimetype: "application/pdf", size: 10 });
        fake.msg("7@g.us", { key: "I", type: "image", author: "5511911110000@c.us", caption: "see https://e.example!", size: 5 });
        fake.msg("7@g.us", { key: "O", type: "image", author: "5511911110000@c.us", isViewOnce: true });
      },
    });
    await w.cmd({ do: "profile", chat: "5511912345678@c.us", want: 5 });
    await w.cmd({ do: "profile", chat: "7@g.us" });
    const [person, group] = await w.posted("profile");
    expect(person).toMatchObject({ chat: "5511912345678@c.us", group: false, phone: "+55 11 91234-5678", about: "s".repeat(300) + "…", ephemeral: 0 });
    expect(group.desc).toBe("d".repeat(800) + "…");
    expect(group.members.map((m: any) => [m.name, m.me, m.admin])).toEqual([["", true, false], ["Bruno", false, true], ["Carla", false, false]]);
    expect(group.memberCount).toBe(3);
    expect(group.media.map((m: any) => m.id.split("_")[2])).toEqual(["I"]);
    expect(group.docs[0]).toMatchObject({ text: "plano.pdf", mime: "application/pdf", size: 10 });
    expect(group.links.map((l: any) => l.url)).toEqual(["https://e.example", "https://a.example/x", `http://b.example/${"p".repeat(583)}…`, "https://c.example"]);
    expect(group.starred.map((m: any) => m.id.split("_")[2])).toEqual(["L"]);
    expect(group).toMatchObject({ loaded: 4, more: false });
  });

  it("chatSet mutes for good, pins and archives, then posts the profile and a fresh list; start and reject", async () => {
    const w = await open({ setup: base });
    await w.cmd({ do: "chatSet", chat: "5511912345678@c.us", what: "mute", on: true });
    await w.cmd({ do: "chatSet", chat: "5511912345678@c.us", what: "pin", on: true });
    await w.cmd({ do: "chatSet", chat: "5511912345678@c.us", what: "star", on: true });
    const profiles = await w.posted("profile");
    expect(profiles.map((p) => [p.muted, p.pinned])).toEqual([[true, false], [true, true]]);
    expect((await w.calls("Mute.setMute"))[0].args[1]).toEqual({ expiration: -1, sendDevice: true });
    expect((await w.posted("chats")).at(-1).chats[0]).toMatchObject({ muted: true, pinned: true });

    await w.cmd({ do: "start", contact: "5521999998888@c.us" });
    expect(await w.posted("started")).toEqual([{ state: "started", chat: "5521999998888@c.us" }]);
    await w.cmd({ do: "reject", call: "C1", peer: "5511912345678@c.us" });
    expect((await w.calls("rejectCall"))[0].args).toEqual(["C1", "5511912345678@c.us"]);
    // The page's own decline button goes first.
    await w.page.evaluate(() => {
      const b = document.createElement("button");
      b.setAttribute("aria-label", "Recusar chamada");
      b.onclick = () => ((window as any).__declined = true);
      document.body.append(b);
    });
    await w.cmd({ do: "reject", call: "C2", peer: "x" });
    expect(await w.page.evaluate(() => (window as any).__declined)).toBe(true);
    expect(await w.calls("rejectCall")).toHaveLength(1);
  });
});

describe("news from the page", () => {
  it("a new message posts 'new' unless archived, from the user or a system kind; calls ring and end", async () => {
    const w = await open({
      setup: (fake) => {
        fake.chat({ id: "5511912345678@c.us", t: 10 });
        fake.contact({ id: "5511912345678@c.us", name: "Ana" });
        fake.chat({ id: "8@c.us", t: 9, archive: true });
        fake.chat({ id: "9@g.us", t: 8, name: "Turma" });
        fake.contact({ id: "5511911112222@c.us", name: "Bia" });
        fake.options.lidToPn["55@lid"] = "5511911112222@c.us";
      },
    });
    await w.page.evaluate((thumb) => {
      const fake = (window as any).__waFake;
      fake.msg("5511912345678@c.us", { key: "N1", body: "n".repeat(310), isNewMsg: true });
      fake.msg("8@c.us", { key: "N2", body: "quiet", isNewMsg: true });
      fake.msg("5511912345678@c.us", { key: "N3", fromMe: true, body: "mine", isNewMsg: true });
      fake.msg("5511912345678@c.us", { key: "N4", type: "gp2", isNewMsg: true });
      fake.msg("5511912345678@c.us", { key: "N5", body: "old", isNewMsg: false });
      fake.msg("9@g.us", { key: "N6", type: "image", author: "5511911112222@c.us", caption: "para @900000000", body: thumb, mentionedJidList: ["900000000@lid"], isNewMsg: true });
      fake.msg("9@g.us", { key: "N7", type: "ptt", author: "5511911112222@c.us", duration: 4.4, isNewMsg: true });
    }, "B".repeat(150));
    await w.run(1000);
    const fresh = await w.posted("new");
    expect(fresh.map((n) => n.id.split("_")[2])).toEqual(["N1", "N6", "N7"]);
    expect(fresh[0]).toMatchObject({ chat: "5511912345678@c.us", name: "Ana", type: "chat", text: "n".repeat(300) + "…", group: false, mentioned: false, authorIds: [], thumb: "", seconds: 0 });
    expect(fresh[1]).toMatchObject({ name: "Turma", author: "Bia", text: "para @Você", mentioned: true, group: true, authorIds: ["5511911112222@c.us", "55@lid"], thumb: "data:image/jpeg;base64," + "B".repeat(150) });
    expect(fresh[2].seconds).toBe(4);
    // The archived chat is still listed.
    expect((await w.posted("chats")).at(-1).chats.map((c: any) => c.id)).toContain("8@c.us");

    await w.page.evaluate(() => {
      const fake = (window as any).__waFake;
      fake.call({ id: "C1", peer: "5511911112222@c.us", isVideo: true });
      fake.call({ id: "C2", peer: "5511911112222@c.us", isOutgoing: true });
      fake.endCall("C1");
    });
    expect(await w.posted("call")).toEqual([{ state: "call", id: "C1", peer: "5511911112222@c.us", name: "Bia", video: true, group: false, pic: "", alt: "55@lid" }]);
    expect(await w.posted("callEnd")).toEqual([{ state: "callEnd", id: "C1" }]);
  });

  it("the emoji base and categories once, Apple's set when the page uses it", async () => {
    for (const iphone of [false, true]) {
      const w = await open({ setup: (fake, iphone) => (fake.options.iphone = iphone), arg: iphone });
      const emoji = await w.posted("emoji");
      expect(emoji).toEqual([
        {
          state: "emoji",
          base: `https://web.whatsapp.com/emoji/v1/64/${iphone ? "single/a" : "w"}/`,
          cats: [["SMILEYS_PEOPLE", ["😀", "😃"]], ["ANIMALS_NATURE", ["🐶"]]],
        },
      ]);
      await w.context.close();
      wa = undefined;
    }
  });

  it("photos are asked one chat at a time, 150 ms apart, once per chat in six hours", async () => {
    const w = await open({
      setup: (fake) => {
        fake.chat({ id: "1@c.us", t: 3 });
        fake.chat({ id: "2@c.us", t: 2 });
        fake.chat({ id: "3@c.us", t: 1 });
        fake.pic("3@c.us", { eurl: "https://pps.whatsapp.net/3.jpg" });
        fake.options.serverPics["2@c.us"] = "https://pps.whatsapp.net/2.jpg";
      },
    });
    await w.run(1000);
    const asks = await w.calls("requestProfilePicFromServer");
    expect(asks.map((a) => a.args[0])).toEqual(["1@c.us", "2@c.us"]);
    expect(asks[1].at - asks[0].at).toBeGreaterThanOrEqual(150);
    const list = (await w.posted("chats")).at(-1).chats;
    expect(list.map((c: any) => c.pic)).toEqual(["", "https://pps.whatsapp.net/2.jpg", "https://pps.whatsapp.net/3.jpg"]);
    // A change an hour later lists again but asks nobody.
    await w.run(3600_000);
    await w.page.evaluate(() => (window as any).__waFake.modules.WAWebCollections.Chat.get("1@c.us").set({ t: 9 }));
    await w.run(2000);
    expect(await w.calls("requestProfilePicFromServer")).toHaveLength(2);
    await w.run(6 * 3600_000);
    await w.page.evaluate(() => (window as any).__waFake.modules.WAWebCollections.Chat.get("1@c.us").set({ t: 10 }));
    await w.run(2000);
    expect((await w.calls("requestProfilePicFromServer")).map((a) => a.args[0])).toEqual(["1@c.us", "2@c.us", "1@c.us"]);
  });

  it("photo asks that find nothing do not hold back the list", async () => {
    const w = await open({ setup: (fake) => Array.from({ length: 10 }, (_, i) => fake.chat({ id: `${i}@g.us`, t: i, name: `G${i}` })) });
    await w.run(300);
    await w.since();
    await w.page.evaluate(() => (window as any).__waFake.modules.WAWebCollections.Chat.get("3@g.us").set({ unreadCount: 4 }));
    await w.run(351);
    expect((await w.since("chats")).length).toBe(1);
    expect((await w.calls("requestProfilePicFromServer")).length).toBeLessThan(10);
  });

  it("receipts: among the 40 newest chats, at most 8, at most a day old, from 15 s then every minute", async () => {
    const w = await open({
      setup: (fake, now) => {
        for (let i = 0; i < 45; i++) {
          fake.chat({ id: `${i}@c.us`, t: now - i });
          fake.msg(`${i}@c.us`, { key: `R${i}`, fromMe: true, ack: i === 0 ? 3 : 1, t: i === 1 ? now - 90_000 : now - 60 });
          fake.options.receipts[`true_${i}@c.us_R${i}`] = { read: ["x"], readRemaining: [], delivery: ["x"], deliveryRemaining: [] };
        }
        fake.chat({ id: "arch@c.us", t: now + 1, archive: true });
        fake.msg("arch@c.us", { key: "RA", fromMe: true, ack: 1 });
      },
      arg: NOW_S,
    });
    await w.run(13_000);
    expect(await w.calls("MsgInfo.find")).toEqual([]);
    await w.run(2_000);
    const asked = (await w.calls("MsgInfo.find")).map((c) => c.args[0]);
    expect(asked).toEqual([2, 3, 4, 5, 6, 7, 8, 9].map((i) => `true_${i}@c.us_R${i}`));
    expect((await w.calls("MsgInfo.remove")).length).toBe(8);
    await w.run(60_000);
    const again = (await w.calls("MsgInfo.find")).slice(8).map((c) => c.args[0]);
    expect(again).toEqual([10, 11, 12, 13, 14, 15, 16, 17].map((i) => `true_${i}@c.us_R${i}`));
    const acks = (await w.posted("chats")).at(-1).chats.filter((c: any) => c.last?.ack === 3).length;
    expect(acks).toBe(17);
  });
});

describe("with a module left out", () => {
  const LEFT_OUT = [
    "WAWebUpdateUnreadChatAction", "WAWebSendTextMsgChatAction", "WAWebSendReactionMsgAction", "WAWebChatLoadMessages",
    "WAWebFindChatAction", "WAWebWidFactory", "WAWebStreamModel", "WAWebUserPrefsMeUser", "WAWebApiContact",
    "WAWebContactProfilePicThumbBridge", "WAWebMsgActionCapability", "WAWebGetEmojiPathExperimental", "WAWebEmoji",
    "WAWebEmojiJsonWaEmojiCategory", "WAWebEmojiConst", "WAWebContactTextStatusBridge", "WAWebContactStatusBridge",
    "WAWebCmd", "WAWebSendMessageEditAction", "WAWebVoipStackInterface",
    "WAWebCollections.Contact", "WAWebCollections.ProfilePicThumb", "WAWebCollections.Call", "WAWebCollections.Reactions", "WAWebCollections.MsgInfo",
  ];
  it.each(LEFT_OUT)("%s: nothing throws, the answers only shrink", async (name) => {
    const w = await open({
      leaveOut: [name],
      setup: (fake) => {
        fake.chat({ id: "5511912345678@c.us", t: 10, name: "Ana", unreadCount: 1, noEarlier: false, contextLoaded: false });
        fake.older("5511912345678@c.us", [{ key: "O", body: "antiga" }]);
        fake.msg("5511912345678@c.us", { key: "A", body: "oi", isNewMsg: true });
        const mine = fake.msg("5511912345678@c.us", { key: "B", fromMe: true, body: "olá" });
        fake.react(mine.id._serialized, [{ e: "👍", senders: ["a@c.us"] }]);
        fake.contact({ id: "5511912345678@c.us", name: "Ana" });
        fake.options.statuses["5511912345678@c.us"] = "ocupada";
      },
    });
    const commands = [
      { do: "open", chat: "5511912345678@c.us", read: true },
      { do: "more", chat: "5511912345678@c.us" },
      { do: "send", chat: "5511912345678@c.us", text: "oi" },
      { do: "edit", msg: "true_5511912345678@c.us_B", text: "editado" },
      { do: "react", msg: "true_5511912345678@c.us_B", emoji: "👍" },
      { do: "delete", msg: "true_5511912345678@c.us_B", everyone: false },
      { do: "contacts", query: "an" },
      { do: "profile", chat: "5511912345678@c.us" },
      { do: "find", chat: "5511912345678@c.us", query: "oi" },
      { do: "chatSet", chat: "5511912345678@c.us", what: "pin", on: true },
      { do: "seen", chat: "5511912345678@c.us" },
      { do: "reject", call: "C", peer: "5511912345678@c.us" },
      { do: "start", contact: "5511912345678@c.us" },
      { do: "close" },
    ];
    for (const c of commands) await w.cmd(c, 7000);
    await w.run(80_000);
    const posted = await w.posted();
    const states = new Set(posted.map((m) => m.state));
    for (const s of ["chats", "msgs", "contacts", "found"]) expect(states.has(s), s).toBe(true);
    // Every failure names what was missing or what it could not do.
    for (const f of posted.filter((m) => m.state === "failed")) expect(f.error).toMatch(/^(unavailable: |noReject|noPin|cantRevoke)/);
    for (const n of posted.filter((m) => m.state === "note")) expect(n.text).toMatch(/^(emoji|sendSeen|markSeen|still unread after reading|loadRecentMsgs|loadEarlierMsgs): /);
  });

  it("without the chat and message collections no command is taken and the reader never starts", async () => {
    const w = await open({ leaveOut: ["WAWebCollections"] });
    await w.cmd({ do: "open", chat: "x@c.us" });
    await w.cmd({ do: "edit", msg: "nope", text: "x" });
    await w.run(20_000);
    expect((await w.posted()).map((m) => m.state)).toEqual(["hello", "loading", "ready"]);
  });
});
