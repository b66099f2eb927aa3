// The page bridge's media against the fake of WhatsApp Web's modules: files
// fetched for the island, previews, stickers and their re-upload, pieces and
// sending a file the way the page does.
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
const MIB = 1024 * 1024;
const CHAT = "5511912345678@c.us";

// Runs the page's clock a little at a time until a message of that state for
// the id is posted (decoding runs in real time, beside the paused clock).
async function waitFor(w: WaPage, state: string, msg: string): Promise<any> {
  let found: any;
  await expect
    .poll(
      async () => {
        await w.run(20);
        found = (await w.posted(state)).find((m) => m.msg === msg);
        return !!found;
      },
      { timeout: 15_000, interval: 50 },
    )
    .toBe(true);
  return found;
}

// A short webm made by the browser's own recorder from a canvas it draws,
// kept once this browser plays it back (a loaded machine can cut a recording short).
async function recordWebm(): Promise<string> {
  const context = await browser().browser.newContext();
  try {
    const page = await context.newPage();
    await page.setContent("<canvas width=640 height=480></canvas>");
    return await page.evaluate(async () => {
      const canvas = document.querySelector("canvas")!;
      const g = canvas.getContext("2d")!;
      const plays = (blob: Blob) =>
        new Promise<boolean>((done) => {
          const v = document.createElement("video");
          v.muted = true;
          v.onloadeddata = () => done(v.videoWidth === 640);
          v.onerror = () => done(false);
          setTimeout(() => done(false), 5000);
          v.src = URL.createObjectURL(blob);
        });
      for (let attempt = 0; attempt < 3; attempt++) {
        const recorder = new MediaRecorder(canvas.captureStream(30), { mimeType: "video/webm" });
        const chunks: Blob[] = [];
        recorder.ondataavailable = (e) => chunks.push(e.data);
        const stopped = new Promise((done) => (recorder.onstop = done));
        recorder.start(100);
        const end = performance.now() + 600;
        for (let i = 0; performance.now() < end; i++) {
          g.fillStyle = i % 2 ? "#c00" : "#0c0";
          g.fillRect(0, 0, 640, 480);
          await new Promise((done) => requestAnimationFrame(done));
        }
        recorder.stop();
        await stopped;
        const blob = new Blob(chunks, { type: "video/webm" });
        if (!(await plays(blob))) continue;
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let binary = "";
        for (const b of bytes) binary += String.fromCharCode(b);
        return btoa(binary);
      }
      throw new Error("no playable recording");
    });
  } finally {
    await context.close();
  }
}

describe("fetching a message's file", () => {
  it("posts the decrypted bytes with type and name, refuses what is too big, and says where a missing one was looked for", async () => {
    const w = await open({
      setup: (fake, MIB) => {
        fake.chat({ id: "5511912345678@c.us", t: 1 });
        fake.files.set("/v/doc", new Uint8Array([1, 2, 3, 250]));
        fake.msg("5511912345678@c.us", { key: "DOC", type: "document", filename: "nota.pdf", mimetype: "application/pdf", size: 4, directPath: "/v/doc", mediaKey: "K", encFilehash: "E", filehash: "F", mediaKeyTimestamp: 5 });
        fake.msg("5511912345678@c.us", { key: "BIG", type: "document", size: 30 * MIB, directPath: "/v/big" });
        fake.msg("5511912345678@c.us", { key: "TXT", body: "oi" });
        const m = fake.msg("5511912345678@c.us", { key: "LATE", type: "image", size: 2, directPath: "/v/doc", mediaData: { mediaStage: "INIT" } });
        m.downloadMedia = async () => {
          throw new Error("expensive");
        };
      },
      arg: MIB,
    });
    await w.cmd({ do: "media", msg: `false_${CHAT}_DOC` });
    const [media] = await w.posted("media");
    expect(media).toEqual({ state: "media", msg: `false_${CHAT}_DOC`, mime: "application/pdf", name: "nota.pdf", data: "AQID+g==" });
    const [download] = await w.calls("downloadAndMaybeDecrypt");
    expect(download.args[0]).toMatchObject({ directPath: "/v/doc", encFilehash: "E", filehash: "F", mediaKey: "K", mediaKeyTimestamp: 5, type: "document", mimetype: "application/pdf", signal: "signal" });
    expect((await w.calls("startMediaDownloadQpl"))[0].args).toEqual([{ entryPoint: "MediaDownload" }]);

    await w.cmd({ do: "media", msg: `false_${CHAT}_BIG` });
    await w.cmd({ do: "media", msg: `false_${CHAT}_TXT` });
    await w.cmd({ do: "media", msg: "false_5521987654321@c.us_ABC123" });
    await w.cmd({ do: "media", msg: `false_${CHAT}_LATE` });
    expect((await w.posted("failed")).map((f) => [f.what, f.msg, f.error])).toEqual([
      ["media", `false_${CHAT}_BIG`, "tooBig"],
      ["media", `false_${CHAT}_TXT`, "noMedia"],
      ["media", "false_5521987654321@c.us_ABC123", "noMedia"],
    ]);
    const notes = (await w.posted("note")).map((n) => n.text);
    expect(notes).toContain("media lookup: id false_9999999999999@c.us_TXT, global true, open false, in open false, type chat");
    expect(notes).toContain("media lookup: id false_9999999999999@c.us_ABC999, global false, open false, in open false, type -");
    expect(notes).toContain("downloadMedia: expensive");
    expect((await w.posted("media")).map((m) => m.msg)).toEqual([`false_${CHAT}_DOC`, `false_${CHAT}_LATE`]);
  });

  it("without the download module or its timing record the answer is a failure or a stand-in, never a throw", async () => {
    for (const leaveOut of ["WAWebDownloadManager", "WAWebStartMediaDownloadQpl"]) {
      const w = await open({
        leaveOut: [leaveOut],
        setup: (fake) => {
          fake.chat({ id: "1@c.us", t: 1 });
          fake.files.set("/v/a", new Uint8Array([9]));
          fake.msg("1@c.us", { key: "A", type: "audio", size: 1, directPath: "/v/a" });
        },
      });
      await w.cmd({ do: "media", msg: "false_1@c.us_A" });
      await w.cmd({ do: "preview", msg: "false_1@c.us_A" });
      const answers = [...(await w.posted("media")), ...(await w.posted("failed"))].map((m) => m.data ?? m.error);
      expect(answers).toEqual([leaveOut === "WAWebDownloadManager" ? "unavailable: WAWebDownloadManager" : "CQ=="]);
      expect(await w.posted("preview")).toEqual([{ state: "preview", msg: "false_1@c.us_A", data: "" }]);
      await w.context.close();
      wa = undefined;
    }
  });
});

describe("previews", () => {
  it("an image comes back 360 px on its long side as a JPEG of quality 0.82; view-once and big videos get none", async () => {
    const w = await open({
      setup: (fake, MIB) => {
        fake.chat({ id: "5511912345678@c.us", t: 1 });
        const canvas = document.createElement("canvas");
        canvas.width = 800;
        canvas.height = 400;
        const g = canvas.getContext("2d")!;
        g.fillStyle = "#3366cc";
        g.fillRect(0, 0, 800, 400);
        g.fillStyle = "#ffcc00";
        g.fillRect(100, 50, 300, 300);
        const png = atob(canvas.toDataURL("image/png").split(",")[1]);
        fake.files.set("/v/img", Uint8Array.from(png, (c: string) => c.charCodeAt(0)));
        fake.msg("5511912345678@c.us", { key: "IMG", type: "image", mimetype: "image/png", size: png.length, directPath: "/v/img" });
        fake.msg("5511912345678@c.us", { key: "ONCE", type: "image", isViewOnce: true, directPath: "/v/img" });
        fake.msg("5511912345678@c.us", { key: "VID", type: "video", size: 20 * MIB, directPath: "/v/img" });
        fake.msg("5511912345678@c.us", { key: "BAD", type: "video", size: 10, directPath: "/v/img", mimetype: "video/webm" });
      },
      arg: MIB,
    });
    await w.cmd({ do: "preview", msg: `false_${CHAT}_IMG` });
    const preview = await waitFor(w, "preview", `false_${CHAT}_IMG`);
    const check = await w.page.evaluate(async (data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
      // The same picture scaled and encoded here at 0.82 gives the same bytes.
      const source = await createImageBitmap(new Blob([(window as any).__waFake.files.get("/v/img")], { type: "image/png" }));
      const canvas = document.createElement("canvas");
      canvas.width = 360;
      canvas.height = 180;
      canvas.getContext("2d")!.drawImage(source, 0, 0, 360, 180);
      const again = await new Promise<string>((done) => canvas.toBlob((b) => b!.arrayBuffer().then((a) => done(btoa(String.fromCharCode(...new Uint8Array(a))))), "image/jpeg", 0.82));
      const other = await new Promise<string>((done) => canvas.toBlob((b) => b!.arrayBuffer().then((a) => done(btoa(String.fromCharCode(...new Uint8Array(a))))), "image/jpeg", 0.92));
      return { width: bitmap.width, height: bitmap.height, jpeg: bytes[0] === 0xff && bytes[1] === 0xd8, same: again === data, other: other === data };
    }, preview.data);
    expect(check).toEqual({ width: 360, height: 180, jpeg: true, same: true, other: false });

    for (const key of ["ONCE", "VID", "BAD"]) {
      await w.cmd({ do: "preview", msg: `false_${CHAT}_${key}` });
      expect(await waitFor(w, "preview", `false_${CHAT}_${key}`)).toEqual({ state: "preview", msg: `false_${CHAT}_${key}`, data: "" });
    }
    expect((await w.posted("note")).map((n) => n.text)).toEqual(["preview: noMedia", "preview: tooBig", "preview: video"]);
    // The 20 MiB video can still be fetched.
    await w.cmd({ do: "media", msg: `false_${CHAT}_VID` });
    expect((await w.posted("media")).map((m) => m.msg)).toEqual([`false_${CHAT}_VID`]);
  });

  it("a video gives one frame of a webm the browser recorded", async () => {
    const webm = await recordWebm();
    const w = await open({
      setup: (fake, webm) => {
        fake.chat({ id: "5511912345678@c.us", t: 1 });
        fake.files.set("/v/webm", Uint8Array.from(atob(webm), (c: string) => c.charCodeAt(0)));
        fake.msg("5511912345678@c.us", { key: "V", type: "video", mimetype: "video/webm", size: 100, directPath: "/v/webm" });
      },
      arg: webm,
    });
    await w.cmd({ do: "preview", msg: `false_${CHAT}_V` });
    const preview = await waitFor(w, "preview", `false_${CHAT}_V`);
    expect(await w.posted("note")).toEqual([]);
    const size = await w.page.evaluate(async (data) => {
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], { type: "image/jpeg" }));
      return [bitmap.width, bitmap.height];
    }, preview.data);
    expect(size).toEqual([360, 270]);
  });
});

describe("stickers", () => {
  const stickers = (fake: any) => {
    const { FavoriteSticker, RecentStickerMD } = fake.modules.WAWebCollections;
    fake.sticker(FavoriteSticker, { filehash: "FAV1", directPath: "/s/1", mediaKey: "K" });
    fake.sticker(FavoriteSticker, { filehash: "FAV2", directPath: "/s/2", mediaKey: "K", url: "https://mmg/x" });
    fake.sticker(FavoriteSticker, { id: "nothing" });
    fake.sticker(RecentStickerMD, { filehash: "FAV1", directPath: "/s/1", mediaKey: "K" });
    fake.sticker(RecentStickerMD, { filehash: "R1", directPath: "/s/r1" });
    fake.files.set("/s/1", new Uint8Array([1]));
    fake.files.set("/s/2", new Uint8Array([2]));
    fake.options.gone.add("/s/1");
    fake.options.gone.add("/s/2");
    fake.chat({ id: "5511912345678@c.us", t: 1 });
  };

  it("lists favourites and recent ones apart, with the counts noted", async () => {
    const w = await open({ setup: stickers });
    await w.cmd({ do: "stickers" });
    expect(await w.posted("stickers")).toEqual([{ state: "stickers", favorites: ["FAV1", "FAV2"], recent: ["R1"] }]);
    expect(await w.posted("note")).toEqual([{ state: "note", text: "stickers: favourites 2 (keys 2, link 1), recent 2 (keys 1, link 0), packs 0" }]);
    expect(await w.calls("FavoriteSticker.loadFromCache")).toHaveLength(1);
  });

  it("two stickers gone from the server within 400 ms share one re-upload and are fetched after the wait", async () => {
    const w = await open({ setup: stickers });
    await w.cmd({ do: "stickers" });
    await w.cmd({ do: "stickerMedia", id: "FAV1", msg: "m1" }, 0);
    await w.run(100);
    await w.cmd({ do: "stickerMedia", id: "FAV2", msg: "m2" }, 0);
    await w.run(299);
    expect(await w.calls("requestStickerReupload")).toEqual([]);
    await w.run(2);
    expect((await w.calls("requestStickerReupload")).map((c) => c.args[0])).toEqual([["FAV1", "FAV2"]]);
    await w.run(5990);
    expect(await w.posted("media")).toEqual([]);
    await w.run(20);
    expect(await w.posted("media")).toEqual([
      { state: "media", msg: "m1", mime: "image/webp", name: "", data: "AQ==" },
      { state: "media", msg: "m2", mime: "image/webp", name: "", data: "Ag==" },
    ]);
    await w.cmd({ do: "stickerMedia", id: "R1", msg: "m3" });
    await w.cmd({ do: "stickerMedia", id: "nope", msg: "m4" });
    expect((await w.posted("failed")).map((f) => f.error)).toEqual(["noKeys", "noSticker"]);
  });

  it("sends a favourite or a recent one with the picker's origin, and falls back to its numbers", async () => {
    for (const leaveOut of [[], ["WAWebWamEnumStickerSendOriginType"]]) {
      const w = await open({ setup: stickers, leaveOut });
      await w.cmd({ do: "stickers" });
      await w.cmd({ do: "sendSticker", chat: CHAT, id: "FAV2" });
      await w.cmd({ do: "sendSticker", chat: CHAT, id: "R1" });
      await w.cmd({ do: "sendSticker", chat: "nobody@c.us", id: "R1" });
      expect((await w.calls("sendStickerToChat")).map((c) => c.args)).toEqual(
        leaveOut.length ? [["FAV2", CHAT, 4], ["R1", CHAT, 3]] : [["FAV2", CHAT, 14], ["R1", CHAT, 13]],
      );
      expect(await w.posted("sent")).toHaveLength(2);
      expect((await w.posted("failed")).map((f) => f.error)).toEqual(["noSticker"]);
      await w.context.close();
      wa = undefined;
    }
  });
});

describe("sending a file", () => {
  const chat = (fake: any) => {
    fake.chat({ id: "5511912345678@c.us", t: 1, ephemeralDuration: 86400 });
    fake.chat({ id: "7@g.us", t: 1 });
  };
  const b64 = (s: string) => Buffer.from(s).toString("base64");

  it("a voice note goes prepared, uploaded and sent with its waveform and no caption, and no copied id", async () => {
    const w = await open({ setup: chat });
    await w.page.evaluate(() => {
      const wa = (window as any).__tovelWa;
      wa.part("f1", 1, 2, btoa("def"));
      wa.part("f1", 0, 2, btoa("abc"));
    });
    await w.cmd({ do: "sendMedia", chat: CHAT, name: "voz.ogg", mime: "audio/ogg", caption: "not for a voice note", ptt: true, doc: false, waveform: [1, 50, 99], dataId: "f1", parts: 2 });
    expect(await w.posted("failed")).toEqual([]);
    expect(await w.posted("sent")).toEqual([{ state: "sent", chat: CHAT, ok: true }]);
    const [prep] = await w.calls("prepRawMedia");
    expect(prep.args).toEqual([{ blob: 6, type: "audio/ogg", name: "voz.ogg" }, { asSticker: false, asGif: false, isPtt: true, asDocument: false }]);
    const [upload] = await w.calls("uploadMedia");
    expect(upload.args[0]).toMatchObject({ mimetype: "audio/ogg", mediaType: "ptt" });
    const [sent] = await w.calls("addAndSendMsgToChat");
    const message = sent.args[1];
    expect(message).toMatchObject({
      ack: 0, local: true, self: "out", isNewMsg: true, type: "ptt", body: "PREVIEW", ephemeralDuration: 86400,
      clientUrl: "https://mmg.whatsapp.test/up", deprecatedMms3Url: "https://mmg.whatsapp.test/old", directPath: "/v/up/1", mediaKey: "S0VZ",
      mediaKeyTimestamp: 1700000000, filehash: "FH", encFilehash: "EFH", uploadhash: "UH", size: 1234, streamingSidecar: "SS", firstFrameSidecar: "FF",
      from: "5511900000000@c.us", to: CHAT, waveform: { bytes: 3 },
    });
    expect(message.id).toMatch(/^true_5511912345678@c\.us_NEW\d+$/);
    expect(message.caption).toBeUndefined();
    expect(message.handle).toBeUndefined();
    expect(JSON.stringify(message)).not.toContain("prepared-media-model");
    expect(message.t).toBe(1_700_000_005 + 1);
  });

  it("a document in a group carries its caption and the sender as participant", async () => {
    const w = await open({ setup: chat });
    await w.cmd({ do: "sendMedia", chat: "7@g.us", name: "", mime: "", caption: "o plano", doc: true, data: b64("PDF") });
    const [prep] = await w.calls("prepRawMedia");
    expect(prep.args[0]).toEqual({ blob: 3, type: "application/octet-stream", name: "arquivo" });
    const message = (await w.calls("addAndSendMsgToChat"))[0].args[1];
    expect(message).toMatchObject({ type: "document", caption: "o plano", to: "7@g.us" });
    expect((await w.calls("MsgKey"))[0].args[0]).toMatchObject({ from: "5511900000000@c.us", to: "7@g.us", participant: "5511900000000@c.us", selfDir: "out" });
  });

  // Each case: what is changed, the command, the error.
  const FAILURES: { what: string; setup?: (fake: any) => void; leaveOut?: string[]; pieces?: number; command: Record<string, unknown>; error: string }[] = [
    { what: "no chat", command: { chat: "nobody@c.us", data: "AAAA" }, error: "start: noChat" },
    { what: "no data", command: { chat: CHAT }, error: "start: noChat" },
    { what: "parts 3 with 2 pieces", pieces: 2, command: { chat: CHAT, dataId: "p", parts: 3 }, error: "prep: parts" },
    { what: "data that is not base64", command: { chat: CHAT, data: "***" }, error: "prep: noBytes" },
    { what: "no preparation module", leaveOut: ["WAWebPrepRawMedia"], command: { chat: CHAT, data: "AAAA" }, error: "prep: unavailable: WAWebPrepRawMedia" },
    { what: "no upload entry", setup: (fake) => (fake.options.noUploadEntry = true), command: { chat: CHAT, data: "AAAA" }, error: "upload: upload" },
    { what: "no key module", leaveOut: ["WAWebMsgKey"], command: { chat: CHAT, data: "AAAA" }, error: "message: unavailable: WAWebMsgKey" },
    { what: "a refused send", setup: (fake) => (fake.options.sendResult = "ERROR_UNKNOWN"), command: { chat: CHAT, data: "AAAA" }, error: "send: ERROR_UNKNOWN" },
  ];
  it.each(FAILURES)("fails with its stage: $what", async ({ setup, leaveOut, pieces, command, error }) => {
    const w = await open({
      setup: (fake, arg) => {
        fake.chat({ id: "5511912345678@c.us", t: 1 });
        if (arg) new Function("fake", `(${arg})(fake)`)(fake);
      },
      arg: setup?.toString() ?? "",
      leaveOut,
    });
    for (let i = 0; i < (pieces ?? 0); i++) await w.page.evaluate((i) => (window as any).__tovelWa.part("p", i, 3, btoa("x")), i);
    await w.cmd({ do: "sendMedia", name: "a.bin", mime: "application/octet-stream", ...command });
    // Taken out on the first try: the same command fails the same way.
    await w.cmd({ do: "sendMedia", name: "a.bin", mime: "application/octet-stream", ...command });
    expect((await w.posted("failed")).map((f) => [f.what, f.error])).toEqual([["sendMedia", error], ["sendMedia", error]]);
    expect(await w.posted("sent")).toEqual([]);
  });
});
