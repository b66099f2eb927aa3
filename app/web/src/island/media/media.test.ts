// The media isle's reading of a record, its view before the player answers,
// the volume drag's pace and the voice commands, against the shell double.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { IslandStore } from "../../engine";
import { setAppLanguage } from "../../engine/i18n";
import type { ActionRun } from "../voice/actions";
import { mediaAction, mediaSeek, VolumeSender } from "./controls";
import { clock, coverUrl, expected, positionAt, readPlaying } from "./rules";
import { MEDIA_VOICE } from "./voice";

const RECORD = {
  app: "mpv",
  title: "Song",
  artist: "Ana",
  album: "",
  art: null,
  status: "playing",
  positionMs: 10_000,
  durationMs: 60_000,
  updatedAt: 1_000,
  canPrev: true,
  canNext: true,
  canToggle: true,
  canSeek: true,
  shuffle: false,
  repeat: "off",
};

describe("reading a record", () => {
  it.each([
    ["playing runs on from its reading", { status: "playing" }, 6_000, 15_000],
    ["playing stops at the track's length", { status: "playing" }, 100_000, 60_000],
    ["paused stays put", { status: "paused" }, 6_000, 10_000],
    ["an unknown length runs on without a cap", { status: "playing", durationMs: 0 }, 100_000, 109_000],
    ["a reading from the future does not go back", { status: "playing", updatedAt: 9_000 }, 6_000, 10_000],
  ])("%s", (_name, change, now, at) => {
    expect(positionAt(readPlaying({ ...RECORD, ...change })!, now)).toBe(at);
  });

  it("takes no record without a title and counts wrong types as missing", () => {
    expect(readPlaying({ ...RECORD, title: "  " })).toBeNull();
    expect(readPlaying(null)).toBeNull();
    const p = readPlaying({ title: "T", positionMs: "9", durationMs: -5, canNext: 1, shuffle: "yes", repeat: "all", art: 4 })!;
    expect([p.positionMs, p.durationMs, p.canNext, p.shuffle, p.repeat, p.art, p.status]).toEqual([0, 0, false, null, null, null, "other"]);
  });

  it.each([
    ["data:image/png;base64,iVBO", "data:image/png;base64,iVBO"],
    ["data:image/svg+xml;base64,PHN2", "data:image/svg+xml;base64,PHN2"],
    ["https://example.org/cover.jpg", null],
    ["file:///home/u/cover.jpg", null],
    ["data:text/html;base64,PGI+", null],
    ["javascript:alert(1)", null],
  ])("shows the cover %s only when carried in the record", (art, shown) => {
    expect(coverUrl(art)).toBe(shown);
  });

  it.each([
    [0, "0:00"],
    [59_999, "0:59"],
    [187_000, "3:07"],
    [3_729_000, "1:02:09"],
    [-5, "0:00"],
  ])("clock(%d) is %s", (ms, text) => {
    expect(clock(ms)).toBe(text);
  });
});

describe("the view before the player answers", () => {
  it.each([
    ["toggle pauses and keeps where it stood", "toggle", {}, { status: "paused", positionMs: 14_000, updatedAt: 5_000 }],
    ["toggle plays a paused one on from now", "toggle", { status: "paused" }, { status: "playing", positionMs: 10_000, updatedAt: 5_000 }],
    ["shuffle flips", "shuffle", { shuffle: true }, { shuffle: false }],
    ["repeat off goes to list", "repeat", { repeat: "off" }, { repeat: "list" }],
    ["repeat list goes to track", "repeat", { repeat: "list" }, { repeat: "track" }],
    ["repeat track goes to off", "repeat", { repeat: "track" }, { repeat: "off" }],
  ] as const)("%s", (_name, action, before, after) => {
    expect(expected({ ...RECORD, ...before }, action, 5_000)).toEqual({ ...RECORD, ...before, ...after });
  });

  it.each([
    ["shuffle the player lacks", "shuffle", { shuffle: null }],
    ["repeat the player lacks", "repeat", { repeat: null }],
    ["a skip", "next", {}],
  ] as const)("changes nothing for %s", (_name, action, before) => {
    expect(expected({ ...RECORD, ...before }, action, 5_000)).toBeNull();
  });
});

let shell: ShellDouble;
let uninstall: () => void;
beforeEach(() => {
  vi.useFakeTimers({ now: 5_000 });
  setAppLanguage("pt-BR");
  shell = new ShellDouble();
  uninstall = shell.install();
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

describe("sending", () => {
  it("shows the pause at once, and the old view again when the player says no", async () => {
    const store = new IslandStore();
    store.setMedia({ ...RECORD });
    let answer!: (ok: boolean) => void;
    shell.on("media_command", () => new Promise((ok) => (answer = ok)));
    const sent = mediaAction(store, "toggle");
    expect(store.media?.status).toBe("paused");
    await vi.advanceTimersByTimeAsync(0);
    answer(false);
    expect(await sent).toBe(false);
    expect(store.media).toEqual(RECORD);
  });

  it("keeps the player's own report that came meanwhile", async () => {
    const store = new IslandStore();
    store.setMedia({ ...RECORD });
    const report = { ...RECORD, title: "Other" };
    shell.on("media_command", () => {
      store.setMedia(report);
      return false;
    });
    await mediaAction(store, "toggle");
    expect(store.media).toBe(report);
  });

  it("seeks inside the track only where the player lets it", async () => {
    const store = new IslandStore();
    shell.answer("media_seek", true);
    store.setMedia({ ...RECORD });
    expect(await mediaSeek(store, 90_000.6)).toBe(true);
    store.setMedia({ ...RECORD, canSeek: false });
    expect(await mediaSeek(store, 1_000)).toBe(false);
    expect(shell.calls.filter((c) => c.command === "media_seek").map((c) => c.args)).toEqual([{ positionMs: 60_000 }]);
  });

  it("sends a drag's levels at most every 50 ms and the last one always", async () => {
    const sent: [number, number][] = [];
    const v = new VolumeSender((level) => sent.push([Date.now() - 5_000, level]), () => Date.now());
    for (let i = 1; i <= 10; i++) {
      v.input(i / 10);
      await vi.advanceTimersByTimeAsync(10);
    }
    v.commit(0.95);
    expect(sent).toEqual([
      [0, 0.1],
      [50, 0.5],
      [100, 1],
      [100, 0.95],
    ]);
    await vi.advanceTimersByTimeAsync(200);
    expect(sent.length).toBe(4);
  });
});

describe("voice commands", () => {
  async function say(id: string, media: Record<string, unknown> | null) {
    const store = new IslandStore();
    if (media) store.setMedia(media);
    const shown: [string, string, boolean][] = [];
    const run = {
      id,
      slots: {},
      heard: "",
      typed: false,
      hooks: { store },
      show: (phase: string, message: string, o?: { speak?: boolean }) => shown.push([phase, message, o?.speak === true]),
    } as unknown as ActionRun;
    await MEDIA_VOICE[id](run);
    const sent = shell.calls.map((c) => `${c.command}:${JSON.stringify(c.args)}`);
    return { shown, sent };
  }

  it.each([
    ["music.next", RECORD, true, "Pulei para a próxima.", 'media_command:{"action":"next"}'],
    ["music.prev", RECORD, true, "Voltei para a anterior.", 'media_command:{"action":"prev"}'],
    ["music.pause", RECORD, true, "Pausado.", 'media_command:{"action":"toggle"}'],
    ["music.pause", { ...RECORD, status: "paused" }, true, "Já está pausado.", null],
    ["music.resume", { ...RECORD, status: "paused" }, true, "Tocando.", 'media_command:{"action":"toggle"}'],
    ["music.resume", RECORD, true, "Já está tocando.", null],
    ["music.shuffle", RECORD, true, "Modo aleatório trocado.", 'media_command:{"action":"shuffle"}'],
    ["music.repeat", RECORD, true, "Repetição trocada.", 'media_command:{"action":"repeat"}'],
    ["music.repeat", { ...RECORD, repeat: null }, true, "Este player não deixa mudar isso daqui.", null],
    ["music.next", { ...RECORD, canNext: false }, true, "Este player não deixa mudar isso daqui.", null],
    ["music.next", RECORD, false, "Este player não deixa mudar isso daqui.", 'media_command:{"action":"next"}'],
    ["music.next", null, true, "Nada está tocando agora.", null],
    ["music.mute", null, true, "Nada está tocando agora.", null],
  ])("%s with %o and the player answering %s", async (id, media, ok, message, sent) => {
    shell.answer("media_command", ok);
    const r = await say(id, media);
    expect(r.shown.map((s) => s[1])).toEqual([message]);
    expect(r.sent).toEqual(sent ? [sent] : []);
  });

  it.each([
    ["music.volumeUp", 0.5, [null, 0.65], "Volume em 65%."],
    ["music.volumeUp", 0.93, [null, 1], "Volume em 100%."],
    ["music.volumeDown", 0.1, [null, 0], "Volume em 0%."],
    ["music.mute", 0.8, [0], "Volume em 0%."],
  ])("%s from %d", async (id, now, levels, message) => {
    let level = now;
    shell.on("media_volume", (a) => {
      if (typeof a.level === "number") level = a.level;
      return level;
    });
    const r = await say(id, RECORD);
    expect(shell.calls.map((c) => c.args.level)).toEqual(levels);
    expect(r.shown.map((s) => s[1])).toEqual([message]);
  });

  it("says the player cannot when its volume cannot be read", async () => {
    shell.answer("media_volume", null);
    const r = await say("music.volumeUp", RECORD);
    expect(r.shown.map((s) => s[1])).toEqual(["Este player não deixa mudar isso daqui."]);
    expect(shell.calls.length).toBe(1);
  });

  it("says what is playing aloud", async () => {
    expect((await say("music.nowPlaying", RECORD)).shown).toEqual([["done", "Tocando agora: Song, de Ana.", true]]);
    expect((await say("music.nowPlaying", { ...RECORD, artist: "" })).shown).toEqual([["done", "Tocando agora: Song.", true]]);
  });
});
