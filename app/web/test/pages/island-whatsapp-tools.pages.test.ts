// The open WhatsApp chat's tools on the built island page with the shell
// double: a picked file goes into the inbox and out by its path, files dragged
// from the desktop onto the chat staged for it, reply
// suggestions and a summary from the local model, and a received file saved.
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
const CHATS = [{ id: "5511@c.us", name: "Ana Silva", t: SEC - 60, unread: 0, group: false, muted: false, archived: false, pic: "", last: null }];
const MSGS = [
  { id: "0", fromMe: true, t: SEC - 400, type: "image", text: "", size: 10 },
  { id: "1", fromMe: true, t: SEC - 300, type: "chat", text: "Vamos almoçar?" },
  { id: "2", fromMe: false, t: SEC - 200, type: "image", text: "", size: 1234 },
  { id: "3", fromMe: false, t: SEC - 100, type: "document", text: "contrato.pdf", size: 99 },
  { id: "4", fromMe: false, t: SEC - 60, type: "chat", text: "Pode ser às 13h?" },
];

async function chat(language = "en", ready = true): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), {
    time: NOW,
    settings: { language, whatsapp: true, waNotifyMode: "island" },
    answers: { ai_status: { ready }, wa_ask: null },
  }));
  await p.run(7000);
  await p.emit("wa-chats", CHATS);
  await p.emit("wa-state", { state: "ready" });
  await p.c((c) => c.setView("whatsapp"));
  await p.run(100);
  await p.page.locator(".wa-chat", { hasText: "Ana Silva" }).click();
  await p.emit("wa-msgs", { state: "msgs", chat: "5511@c.us", msgs: MSGS, more: false });
  await p.run(100);
  return p;
}

const texts = (p: IslandPage, selector: string) => p.page.locator(`.view[data-view="whatsapp"] ${selector}`).allTextContents();

describe("island WhatsApp chat tools", () => {
  it("sends a picked file from the inbox by its path and hears it was sent", async () => {
    const p = await chat();
    p.shell.answer("ingest_bytes", { name: "foto.png", path: "/inbox/foto.png", size: 3 });
    await p.page.locator(".wa-picker").setInputFiles({ name: "foto.png", mimeType: "image/png", buffer: Buffer.from([1, 2, 3]) });
    await p.run(100);
    const ingest = p.calls("ingest_bytes");
    expect(ingest).toHaveLength(1);
    expect(ingest[0]).toMatchObject({ body: [1, 2, 3], headers: { name: "foto.png" } });
    expect(p.calls("wa_ask").at(-1)?.args).toEqual({ cmd: { do: "sendFile", chat: "5511@c.us", path: "/inbox/foto.png", caption: null } });
    expect(await texts(p, ".wa-note")).toEqual(["Sending foto.png…"]);
    expect(await p.page.locator(".wa-attach").isDisabled()).toBe(true);
    await p.emit("wa-sent", { state: "sent", chat: "5511@c.us", ok: true });
    await p.run(50);
    expect(await texts(p, ".wa-note")).toEqual(["File sent."]);
    expect(await p.page.locator(".wa-attach").isDisabled()).toBe(false);

    // A failure after the answer is said once, by the chat's error line.
    await p.page.locator(".wa-picker").setInputFiles({ name: "foto.png", mimeType: "image/png", buffer: Buffer.from([1]) });
    await p.run(100);
    await p.emit("wa-failed", { state: "failed", what: "sendMedia", msg: "", error: "noFile" });
    await p.run(50);
    expect(await texts(p, ".wa-error")).toEqual(["Only a file dropped on the island or picked here can be sent."]);
    expect(await texts(p, ".wa-note:not(.wa-error)")).toEqual([]);

    // With no word from the page, the island gives up after 30 minutes.
    await p.page.locator(".wa-picker").setInputFiles({ name: "b.bin", mimeType: "application/octet-stream", buffer: Buffer.from([1]) });
    await p.run(30 * 60_000 - 1000);
    expect(await texts(p, ".wa-note")).toEqual(["Sending b.bin…"]);
    await p.run(2000);
    expect(await texts(p, ".wa-note")).toEqual(["The file wasn't sent in time."]);
    expect(p.errors).toEqual([]);
  });

  it("sends the files dropped on the chat, each copied into the inbox first", async () => {
    const p = await chat();
    p.shell.on("ingest_file", (args: any) => {
      if (args.path === "/home/u/b.pdf") throw new Error("Only a file dropped on the island can be taken in.");
      return { name: "a.jpg", path: "/inbox/a.jpg", size: 3 };
    });
    await p.c((c) => {
      c.store.waStaged = [
        { name: "a.jpg", path: "/home/u/a.jpg" },
        { name: "b.pdf", path: "/home/u/b.pdf" },
      ];
      c.store.notify();
    });
    await p.run(50);
    expect(await texts(p, ".wa-staged-name")).toEqual(["a.jpg", "b.pdf"]);
    await p.page.locator(".wa-staged-file", { hasText: "a.jpg" }).locator(".wa-staged-send").click();
    await p.run(50);
    expect(p.calls("ingest_file").map((c) => c.args)).toEqual([{ path: "/home/u/a.jpg" }]);
    expect(p.calls("wa_ask").at(-1)?.args).toEqual({ cmd: { do: "sendFile", chat: "5511@c.us", path: "/inbox/a.jpg", caption: null } });
    expect(await texts(p, ".wa-staged-name")).toEqual(["b.pdf"]);
    expect(await texts(p, ".wa-note")).toEqual(["Sending a.jpg…"]);
    // One the inbox already holds (or refuses) goes by its own path; the native side checks it.
    await p.page.locator(".wa-staged-send").click();
    await p.run(50);
    expect(p.calls("wa_ask").at(-1)?.args).toEqual({ cmd: { do: "sendFile", chat: "5511@c.us", path: "/home/u/b.pdf", caption: null } });
    await p.emit("wa-failed", { state: "failed", what: "sendMedia", msg: "", error: "noFile" });
    await p.run(50);
    expect(await texts(p, ".wa-error")).toEqual(["Only a file dropped on the island or picked here can be sent."]);
    // A staged file can be left out.
    await p.c((c) => {
      c.store.waStaged = [{ name: "c.txt", path: "/home/u/c.txt" }];
      c.store.notify();
    });
    await p.run(50);
    await p.page.locator(".wa-staged-drop").click();
    await p.run(50);
    expect(await texts(p, ".wa-staged-name")).toEqual([]);
    expect(await p.c((c) => c.store.waStaged)).toEqual([]);
    expect(p.errors).toEqual([]);
  });

  it("offers replies to someone else's last message and puts one in the field", async () => {
    const p = await chat("pt-BR");
    p.shell.answer("wa_suggest", ["Pode sim!", "Que tal 14h?", "Vou ver"]);
    expect(await texts(p, ".wa-suggestions .wa-chip")).toEqual(["Sugerir respostas", "Resumir"]);
    await p.page.locator(".wa-suggest").click();
    await p.run(100);
    expect(p.calls("wa_suggest").map((c) => c.args)).toEqual([
      { convo: "Eu: 📷 Foto\nEu: Vamos almoçar?\nAna Silva: 📷 Foto\nAna Silva: 📄 contrato.pdf\nAna Silva: Pode ser às 13h?" },
    ]);
    expect(await texts(p, ".wa-suggestion")).toEqual(["Pode sim!", "Que tal 14h?", "Vou ver"]);
    await p.page.locator(".wa-suggestion", { hasText: "Que tal 14h?" }).click();
    await p.run(20);
    expect(await p.page.locator(".wa-field").inputValue()).toBe("Que tal 14h?");

    // A summary of the last 80 messages, closed again.
    p.shell.answer("wa_summary", "Ana propôs almoço às 13h e espera resposta.");
    await p.page.locator(".wa-summarize").click();
    await p.run(100);
    expect(p.calls("wa_summary")).toHaveLength(1);
    expect(await texts(p, ".wa-summary-text")).toEqual(["Ana propôs almoço às 13h e espera resposta."]);
    await p.page.locator(".wa-summary-close").click();
    await p.run(20);
    expect(await texts(p, ".wa-summary-text")).toEqual([]);

    // The user's own last message has no replies to offer.
    await p.emit("wa-msgs", { state: "msgs", chat: "5511@c.us", msgs: [...MSGS, { id: "5", fromMe: true, t: SEC, type: "chat", text: "Fechado" }], more: false });
    await p.run(50);
    expect(await texts(p, ".wa-suggestions .wa-chip")).toEqual(["Pode sim!", "Que tal 14h?", "Vou ver", "Resumir"]);
    expect(p.errors).toEqual([]);
  });

  it("asks to install the local AI on noAi, and offers nothing while it is not ready", async () => {
    const p = await chat();
    p.shell.fail("wa_suggest", "noAi");
    await p.page.locator(".wa-suggest").click();
    await p.run(100);
    expect(await texts(p, ".wa-note")).toEqual(["Tovel's AI isn't downloaded yet. Download it in Settings → Tovel's AI.Open settings"]);
    await p.page.locator(".wa-install").click();
    await p.run(50);
    expect(p.shell.emitted.filter((e) => e.event === "settings-focus")).toEqual([{ label: "settings", event: "settings-focus", payload: "ai" }]);
    await p.close();

    const q = await chat("en", false);
    expect(await texts(q, ".wa-suggestions .wa-chip")).toEqual([]);
    expect(q.calls("wa_suggest")).toEqual([]);
  });

  it("saves a received file under its own name or the message's date", async () => {
    const p = await chat();
    // Only received files can be saved.
    expect(await p.page.locator(".wa-msg .wa-save").count()).toBe(2);
    expect(await p.page.locator(".wa-msg.me .wa-save").count()).toBe(0);
    p.shell.answer("wa_save", "/home/u/Downloads/WhatsApp 2026-12-21.jpg");
    await p.page.locator(".wa-msg", { hasText: "Photo" }).locator(".wa-save").click();
    await p.run(50);
    expect(p.calls("wa_ask").at(-1)?.args).toEqual({ cmd: { do: "media", msg: "2" } });
    expect(await texts(p, ".wa-note")).toEqual(["Getting the file…"]);
    // Media asked by someone else is not saved.
    await p.emit("wa-media", { state: "media", msg: "9", mime: "image/jpeg", name: "", data: "AAAA" });
    await p.run(50);
    expect(p.calls("wa_save")).toEqual([]);
    await p.emit("wa-media", { state: "media", msg: "2", mime: "image/jpeg", name: "", data: "AAAA" });
    await p.run(50);
    const date = new Date((SEC - 200) * 1000);
    const day = `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
    expect(p.calls("wa_save").map((c) => c.args)).toEqual([{ name: `WhatsApp ${day}.jpg`, data: "AAAA" }]);
    expect(await texts(p, ".wa-note")).toEqual(["Saved to /home/u/Downloads/WhatsApp 2026-12-21.jpg"]);

    p.shell.fail("wa_save", "taken");
    await p.page.locator(".wa-msg", { hasText: "contrato.pdf" }).locator(".wa-save").click();
    await p.run(50);
    await p.emit("wa-media", { state: "media", msg: "3", mime: "application/pdf", name: "contrato.pdf", data: "AAAA" });
    await p.run(50);
    expect(p.calls("wa_save").at(-1)?.args).toEqual({ name: "contrato.pdf", data: "AAAA" });
    expect(await texts(p, ".wa-error")).toEqual(["Too many files with this name in Downloads."]);
    expect(p.errors).toEqual([]);
  });
});

describe("files dragged onto the open chat", () => {
  const FILES = ["/home/u/a.jpg", "/home/u/b.pdf", "C:\\x\\c.txt"];
  const drag = (p: IslandPage, type: string, paths: string[] = []) => p.emit("island-drag", { type, paths });
  const state = (p: IslandPage) =>
    p.c((c) => ({
      view: c.store.view,
      over: c.store.waDropOver,
      staged: c.store.waStaged,
      ticks: c.ticks,
      scene: !(document.getElementById("upload-canvas")?.hidden ?? true),
    }));
  const counting = async (p: IslandPage) => {
    await p.c((c) => {
      c.ticks = 0;
      const play = c.sounds.play.bind(c.sounds);
      c.sounds.play = (id: string, force?: boolean) => {
        if (id === "tick") c.ticks++;
        play(id, force);
      };
    });
    return p;
  };

  it("stages every dropped file for the chat with a tick, and never shows the upload scene", async () => {
    const p = await counting(await chat());
    await drag(p, "enter", FILES);
    await p.run(100);
    expect(await state(p)).toEqual({ view: "whatsapp", over: true, staged: [], ticks: 0, scene: false });
    await drag(p, "drop", FILES);
    await p.run(100);
    expect(await state(p)).toEqual({
      view: "whatsapp",
      over: false,
      staged: [
        { name: "a.jpg", path: "/home/u/a.jpg" },
        { name: "b.pdf", path: "/home/u/b.pdf" },
        { name: "c.txt", path: "C:\\x\\c.txt" },
      ],
      ticks: 1,
      scene: false,
    });
    expect(await texts(p, ".wa-staged-name")).toEqual(["a.jpg", "b.pdf", "c.txt"]);
    expect(p.calls("ingest_file")).toEqual([]);
    expect(p.errors).toEqual([]);
  });

  it("stages nothing when the chat was closed before the drop; over the chat list the drop zone opens", async () => {
    const p = await counting(await chat());
    await drag(p, "enter", FILES);
    await p.run(100);
    await p.page.locator(".wa-back").click();
    await p.run(100);
    await drag(p, "drop", FILES);
    await p.run(100);
    expect(await state(p)).toEqual({ view: "whatsapp", over: false, staged: [], ticks: 0, scene: false });
    expect(p.calls("ingest_file")).toEqual([]);
    // No chat is open now: the next drag is the island's own.
    await drag(p, "enter", FILES);
    await p.run(100);
    expect(await state(p)).toMatchObject({ view: "upload", over: false, scene: true });
    expect(p.errors).toEqual([]);
  });
});
