// The island's WhatsApp panel on the built page with the shell double: the
// connection card for each state (the pairing code drawn module for module),
// the chat list, one chat with its messages and the field that answers it,
// logging out on a second click, and the message notice, in both languages.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const NOW = Date.UTC(2026, 11, 21, 15, 0);
const SEC = Math.floor(NOW / 1000);

// A 21-module grid with the finder corners and a diagonal, so rows differ.
function code(n = 21): string[] {
  return Array.from({ length: n }, (_, r) =>
    Array.from({ length: n }, (_, c) => {
      const finder = (r < 7 && (c < 7 || c >= n - 7)) || (r >= n - 7 && c < 7);
      return finder || r === c ? "1" : "0";
    }).join(""),
  );
}

const CHATS = [
  { id: "5511@c.us", name: "Ana Silva", t: SEC - 60, unread: 2, group: false, muted: false, archived: false, pic: "", last: { type: "chat", text: "Chego às 8", fromMe: false, t: SEC - 60 } },
  { id: "g1@g.us", name: "Família", t: SEC - 120, unread: 0, group: true, muted: true, archived: false, pic: "", last: { type: "image", text: "", fromMe: false, author: "Bo", t: SEC - 120 } },
  { id: "old@c.us", name: "Arquivada", t: SEC - 999, unread: 0, group: false, muted: false, archived: true, pic: "", last: null },
];

async function island(language = "en", whatsapp = true): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), { time: NOW, settings: { language, whatsapp, waNotifyMode: "island" } }));
  await p.run(7000);
  return p;
}

async function show(p: IslandPage, state: unknown): Promise<void> {
  await p.emit("wa-state", state);
  await p.c((c) => c.setView("whatsapp"));
  await p.run(300);
}

const texts = (p: IslandPage, view: string, selector: string) => p.page.locator(`.view[data-view="${view}"] ${selector}`).allTextContents();

describe("island WhatsApp", () => {
  it("the connection card says each state in the user's language", async () => {
    const cases: [string, unknown, string, string, string[]][] = [
      ["en", { state: "loading" }, "loading", "Connecting to WhatsApp…", []],
      ["en", { state: "qr", qr: code() }, "qr", "Connect WhatsApp", []],
      ["en", { state: "syncing", progress: 42 }, "syncing", "Loading your chats…", []],
      ["en", { state: "offline" }, "offline", "Couldn't reach WhatsApp Web", ["Try again"]],
      ["en", { state: "qrExpired" }, "qrExpired", "Connect WhatsApp", ["New code"]],
      ["pt-BR", { state: "offline" }, "offline", "Não foi possível abrir o WhatsApp Web", ["Tentar de novo"]],
      ["pt-BR", { state: "syncing", progress: 42 }, "syncing", "Carregando suas conversas…", []],
    ];
    for (const language of ["en", "pt-BR"]) {
      const p = await island(language);
      for (const [lang, state, shown, title, buttons] of cases) {
        if (lang !== language) continue;
        await show(p, state);
        expect(await p.page.locator(".wa-card").getAttribute("data-state"), shown).toBe(shown);
        expect(await texts(p, "whatsapp", ".wa-card-title"), shown).toEqual([title]);
        expect(await texts(p, "whatsapp", ".wa-card-buttons .btn"), shown).toEqual(buttons);
        if (shown === "syncing") expect(await p.page.locator(".wa-progress > span").evaluate((e) => (e as HTMLElement).style.width)).toBe("42%");
        if (shown === "syncing" && lang === "en") expect(await texts(p, "whatsapp", ".wa-card-text")).toEqual(["42% done. Keep your phone online."]);
      }
      expect(p.errors).toEqual([]);
      await p.close();
      open = null;
    }
  });

  it("draws the code module for module, keeps it dimmed once expired, and asks for a new one", async () => {
    const p = await island();
    const rows = code(25);
    await show(p, { state: "qr", qr: rows });
    // Every dark module is one unit square of the path, at its own row and column (after the quiet zone).
    const dark = await p.page.locator(".wa-qr path").evaluate((path) => {
      const d = path.getAttribute("d") ?? "";
      const cells: string[] = [];
      for (const m of d.matchAll(/M(\d+) (\d+)h(\d+)/g)) for (let i = 0; i < Number(m[3]); i++) cells.push(`${Number(m[2]) - 4},${Number(m[1]) + i - 4}`);
      return cells.sort();
    });
    const expected = rows.flatMap((row, r) => [...row].flatMap((ch, c) => (ch === "1" ? [`${r},${c}`] : []))).sort();
    expect(dark).toEqual(expected);
    expect(await p.page.locator(".wa-qr").getAttribute("viewBox")).toBe("0 0 33 33");

    // An expired code without rows keeps the last code, dimmed, and offers a new one.
    await show(p, { state: "qrExpired" });
    expect(await p.page.locator(".wa-qr-box.expired .wa-qr").count()).toBe(1);
    p.shell.answer("wa_action", null);
    await p.page.locator(".wa-reload").click();
    await p.run(50);
    expect(p.calls("wa_action").map((c) => c.args)).toEqual([{ what: "reloadQr" }]);

    await show(p, { state: "offline" });
    await p.page.locator(".wa-retry").click();
    await p.run(50);
    expect(p.calls("wa_action").at(-1)?.args).toEqual({ what: "retry" });
  });

  it("tells a logout by the user from one by the phone, and WhatsApp switched off", async () => {
    const p = await island();
    await show(p, { state: "ready" });
    await p.emit("wa-state", { state: "qr", qr: code() });
    await p.run(300);
    // A code after having been ready opens the panel on its own.
    expect(await p.c((c) => c.store.view)).toBe("whatsapp");
    expect(await texts(p, "whatsapp", ".wa-card-title")).toEqual(["This computer was disconnected from WhatsApp"]);
    await show(p, { state: "qr", qr: code(), byUser: true });
    expect(await texts(p, "whatsapp", ".wa-card-title")).toEqual(["You logged out of WhatsApp"]);

    await p.c((c) => {
      c.store.settings.whatsapp = false;
      c.store.notify();
    });
    await p.run(50);
    expect(await texts(p, "whatsapp", ".wa-card-title")).toEqual(["WhatsApp is off"]);
    await p.page.locator(".wa-settings").click();
    await p.run(50);
    expect(p.shell.emitted.filter((e) => e.event === "settings-focus")).toEqual([{ label: "settings", event: "settings-focus", payload: "whatsapp" }]);
  });

  it("lists the chats, opens one, shows its messages and answers it", async () => {
    const p = await island();
    await p.emit("wa-chats", CHATS);
    await show(p, { state: "ready" });
    expect(await texts(p, "whatsapp", ".wa-chat-name")).toEqual(["Ana Silva", "Família"]);
    expect(await texts(p, "whatsapp", ".wa-chat-last")).toEqual(["Chego às 8", "Bo: 📷 Photo"]);
    expect(await texts(p, "whatsapp", ".wa-chat.unread .wa-badge")).toEqual(["2"]);

    p.shell.answer("wa_ask", null);
    await p.page.locator(".wa-chat", { hasText: "Ana Silva" }).click();
    await p.run(50);
    expect(p.calls("wa_ask").map((c) => c.args)).toEqual([{ cmd: { do: "open", chat: "5511@c.us", read: true } }]);
    expect(await texts(p, "whatsapp", ".wa-bar-title")).toEqual(["Ana Silva"]);
    expect(await texts(p, "whatsapp", ".wa-status")).toEqual(["Loading messages…"]);

    // Messages of another chat are not shown here.
    await p.emit("wa-msgs", { state: "msgs", chat: "g1@g.us", msgs: [{ id: "x", fromMe: false, t: SEC, type: "chat", text: "outra" }], more: false });
    await p.run(50);
    expect(await texts(p, "whatsapp", ".wa-msg-text")).toEqual([]);
    await p.emit("wa-msgs", {
      state: "msgs",
      chat: "5511@c.us",
      msgs: [
        { id: "1", fromMe: false, t: SEC - 120, type: "chat", text: "Oi!", author: "" },
        { id: "2", fromMe: true, t: SEC - 60, type: "chat", text: "Tudo bem?" },
      ],
      more: false,
    });
    await p.run(50);
    expect(await texts(p, "whatsapp", ".wa-msg-text")).toEqual(["Oi!", "Tudo bem?"]);
    expect(await p.page.locator(".wa-msg.me .wa-msg-text").allTextContents()).toEqual(["Tudo bem?"]);

    await p.page.locator(".wa-field").fill("Até já");
    await p.page.locator(".wa-field").press("Enter");
    await p.run(50);
    expect(p.calls("wa_ask").at(-1)?.args).toEqual({ cmd: { do: "send", chat: "5511@c.us", text: "Até já" } });
    expect(await p.page.locator(".wa-field").inputValue()).toBe("");

    // A failed send keeps the text and says why.
    p.shell.fail("wa_ask", "off");
    await p.page.locator(".wa-field").fill("De novo");
    await p.page.locator(".wa-send").click();
    await p.run(50);
    expect(await texts(p, "whatsapp", ".wa-error")).toEqual(["WhatsApp is off. Turn it on in Settings → WhatsApp."]);
    expect(await p.page.locator(".wa-field").inputValue()).toBe("De novo");

    // What the page could not do afterwards is said there too.
    await p.emit("wa-failed", { state: "failed", what: "send", msg: "", error: "api: sending files is not available" });
    await p.run(20);
    expect(await texts(p, "whatsapp", ".wa-error")).toEqual(["WhatsApp answered: sending files is not available"]);

    // A dictation fills the open chat's field.
    expect(await p.c((c) => c.whatsapp.draft("whatsapp", "ditado"))).toBe(true);
    await p.run(20);
    expect(await p.page.locator(".wa-field").inputValue()).toBe("ditado");
    expect(await p.c((c) => c.whatsapp.draft("overview", "ditado"))).toBe(false);

    p.shell.answer("wa_ask", null);
    await p.page.keyboard.press("Escape");
    await p.run(50);
    expect(p.calls("wa_ask").at(-1)?.args).toEqual({ cmd: { do: "close" } });
    expect(await texts(p, "whatsapp", ".wa-chat-name")).toEqual(["Ana Silva", "Família"]);
    // Another chat opens without the last one's error.
    await p.page.locator(".wa-chat", { hasText: "Família" }).click();
    await p.run(50);
    expect(await texts(p, "whatsapp", ".wa-error")).toEqual([]);
    expect(p.errors).toEqual([]);
  });

  it("asks for older messages while the page has more, keeps the place read, and stops at 400", async () => {
    const p = await island("pt-BR");
    await p.emit("wa-chats", CHATS);
    await show(p, { state: "ready" });
    p.shell.answer("wa_ask", null);
    await p.page.locator(".wa-chat", { hasText: "Ana Silva" }).click();
    const batch = (n: number, more: boolean) => ({
      state: "msgs",
      chat: "5511@c.us",
      msgs: Array.from({ length: n }, (_, i) => ({ id: `m${i}`, fromMe: i % 3 === 0, t: SEC - 1000 + i, type: "chat", text: `mensagem ${i}` })),
      more,
    });
    await p.emit("wa-msgs", batch(90, true));
    await p.run(50);
    const older = p.page.locator(".wa-more");
    expect(await older.textContent()).toBe("Mensagens anteriores");
    const list = p.page.locator(".wa-msgs");
    // At the bottom at first; the older ones come in above what was in view.
    const atBottom = await list.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
    expect(atBottom).toBeLessThan(2);
    await list.evaluate((e) => (e.scrollTop = 40));
    const before = await list.evaluate((e) => e.scrollHeight - e.scrollTop);
    // Clicked where it is, without scrolling it into view.
    await older.evaluate((b) => (b as HTMLButtonElement).click());
    await p.run(50);
    expect(p.calls("wa_ask").at(-1)?.args).toEqual({ cmd: { do: "more", chat: "5511@c.us" } });
    expect(await older.isDisabled()).toBe(true);
    expect(await older.textContent()).toBe("Carregando mensagens…");
    await p.emit("wa-msgs", batch(140, true));
    await p.run(50);
    expect(await p.page.locator(".wa-msg").count()).toBe(140);
    expect(await list.evaluate((e) => e.scrollHeight - e.scrollTop)).toBe(before);
    expect(await older.isDisabled()).toBe(false);

    // No answer (nothing older came): it can be asked again after a while.
    await older.click();
    await p.run(9_900);
    expect(await older.isDisabled()).toBe(true);
    await p.run(200);
    expect(await older.isDisabled()).toBe(false);

    await p.emit("wa-msgs", batch(400, true));
    await p.run(50);
    expect(await older.count()).toBe(0);
    await p.emit("wa-msgs", batch(120, false));
    await p.run(50);
    expect(await older.count()).toBe(0);
    expect(p.errors).toEqual([]);
  });

  it("logs out only on a second click within four seconds", async () => {
    const p = await island("pt-BR");
    await p.emit("wa-chats", CHATS);
    await show(p, { state: "ready" });
    p.shell.answer("wa_action", null);
    await p.page.locator(".wa-logout").click();
    await p.run(50);
    expect(await texts(p, "whatsapp", ".wa-logout")).toEqual(["Clique de novo para sair"]);
    await p.run(4100);
    expect(await texts(p, "whatsapp", ".wa-logout")).toEqual(["Sair"]);
    expect(p.calls("wa_action")).toEqual([]);
    await p.page.locator(".wa-logout").click();
    await p.run(1000);
    await p.page.locator(".wa-logout").click();
    await p.run(50);
    expect(p.calls("wa_action").map((c) => c.args)).toEqual([{ what: "logout" }]);
  });

  it("a message notice opens its chat, a call can be declined", async () => {
    const p = await island();
    await p.emit("wa-chats", CHATS);
    await p.emit("wa-state", { state: "ready" });
    await p.run(300);
    await p.emit("wa-new", { id: "m1", chat: "5511@c.us", name: "Ana Silva", author: "Ana Silva", type: "chat", text: "Chegou?", group: false, muted: false });
    await p.run(600);
    expect(await p.c((c) => c.store.view)).toBe("wamsg");
    expect(await texts(p, "wamsg", ".wa-card-title")).toEqual(["Ana Silva"]);
    expect(await texts(p, "wamsg", ".wa-notice-line")).toEqual(["Chegou?"]);
    p.shell.answer("wa_ask", null);
    await p.page.locator(".wa-open").click();
    await p.run(300);
    expect(await p.c((c) => c.store.view)).toBe("whatsapp");
    expect(p.calls("wa_ask").map((c) => c.args)).toEqual([{ cmd: { do: "open", chat: "5511@c.us", read: true } }]);

    await p.emit("wa-call", { id: "c9", peer: "5511@c.us", name: "Ana Silva", video: true, group: false });
    await p.run(300);
    expect(await p.c((c) => c.store.view)).toBe("wamsg");
    expect(await texts(p, "wamsg", ".wa-card-text")).toEqual(["Video call on WhatsApp"]);
    await p.page.locator(".wa-decline").click();
    await p.run(50);
    expect(p.calls("wa_ask").at(-1)?.args).toEqual({ cmd: { do: "reject", call: "c9", peer: "5511@c.us" } });
    expect(p.errors).toEqual([]);
  });

  it("keeps the emoji pictures' base only under the path native code lets through", async () => {
    const p = await island();
    const cats = [["SMILEYS_PEOPLE", ["😀"]]];
    await p.emit("wa-emoji", { base: "https://web.whatsapp.com/img/", cats });
    await p.run(20);
    expect(await p.c((c) => c.store.waEmojiBase)).toBe(null);
    await p.emit("wa-emoji", { base: "https://web.whatsapp.com/emoji/v1/", cats });
    await p.run(20);
    expect(await p.c((c) => [c.store.waEmojiBase, c.store.waEmojiCats])).toEqual(["https://web.whatsapp.com/emoji/v1/", cats]);
    // What was kept comes back at the next start; a base under another path does not.
    const restored = await p.page.evaluate(() => {
      const c = (window as any).tovelIsland;
      const again = (base: string) => {
        localStorage.setItem("tovel-wa-emoji-base", base);
        c.store.waEmojiBase = null;
        c.whatsapp.restoreCache(localStorage);
        return c.store.waEmojiBase;
      };
      return [localStorage.getItem("tovel-wa-emoji-cats"), again("https://web.whatsapp.com/emoji/v2/"), again("https://web.whatsapp.com/img/")];
    });
    expect(restored).toEqual([JSON.stringify(cats), "https://web.whatsapp.com/emoji/v2/", null]);
  });
});
