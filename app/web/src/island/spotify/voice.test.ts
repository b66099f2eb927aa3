// "toca … no spotify": what is asked of spotify_play from the slots, and what
// the user is told of each answer, in Portuguese.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { IslandStore } from "../../engine";
import { setAppLanguage } from "../../engine/i18n";
import type { ActionRun, VoiceHooks } from "../voice/actions";
import { SPOTIFY_VOICE_ACTIONS } from "./voice";

let shell: ShellDouble;
let uninstall: () => void;
let said: { phase: string; message: string; speak?: boolean }[];
let asked: string[];

async function play(slots: Record<string, string>, typed = false, store = new IslandStore()) {
  const hooks = { store } as unknown as VoiceHooks;
  const run = {
    id: "music.play",
    slots,
    heard: "toca",
    typed,
    hooks,
    show: (phase: string, message: string, o?: { speak?: boolean }) => said.push({ phase, message, speak: o?.speak }),
    ask: (slot: string, question: string) => asked.push(`${slot}:${question}`),
  } as unknown as ActionRun;
  await SPOTIFY_VOICE_ACTIONS["music.play"](run);
  return { store, last: said.at(-1) };
}

beforeEach(() => {
  setAppLanguage("pt-BR");
  shell = new ShellDouble();
  uninstall = shell.install();
  said = [];
  asked = [];
});
afterEach(() => uninstall());

describe("music.play", () => {
  it("asks spotify_play with the kind and whose playlist, and says what plays", async () => {
    shell.answer("spotify_play", { name: "Oceano", by: "Djavan" });
    const { last } = await play({ busca: " Oceano ", tipo: "música" });
    expect(last).toEqual({ phase: "done", message: "Tocando Oceano, de Djavan.", speak: true });
    shell.answer("spotify_play", { name: "Treino", by: "" });
    expect((await play({ busca: "treino", tipo: "Playlist", minha: "Sim" })).last?.message).toBe("Tocando Treino.");
    expect(shell.calls.filter((c) => c.command === "spotify_play").map((c) => c.args)).toEqual([
      { query: "Oceano", kind: "track", mine: false },
      { query: "treino", kind: "playlist", mine: true },
    ]);
  });

  it("shows that it searches while the answer comes, unless the command was typed", async () => {
    let release: (v: unknown) => void = () => {};
    shell.on("spotify_play", () => new Promise((ok) => (release = ok)));
    const store = new IslandStore();
    const pending = play({ busca: "Djavan", tipo: "artist" }, false, store);
    await vi.waitFor(() => expect(store.voice?.message).toBe("Procurando no Spotify…"));
    release({ name: "Djavan", by: "" });
    await pending;
    expect(said.at(-1)?.message).toBe("Tocando Djavan.");
    shell.answer("spotify_play", { name: "Djavan", by: "" });
    const typed = new IslandStore();
    await play({ busca: "Djavan" }, true, typed);
    expect(typed.voice).toBe(null);
  });

  it("says each refusal in the user's words and asks when nothing was said to play", async () => {
    const cases: [string, string][] = [
      ["notConnected", "Conecte o Spotify antes: Configurações → Spotify."],
      ["reconnect", "Entre no Spotify de novo: Configurações → Spotify."],
      ["badClient", "Entre no Spotify de novo: Configurações → Spotify."],
      ["offline", "Não consegui falar com o Spotify. Confira a internet."],
      ["premium", "Para tocar pelo Tovel é preciso ter o Spotify Premium."],
      ["notFound", "Não achei “Oceano” no Spotify."],
      ["noDevice", "Abra o Spotify em um dos seus aparelhos e tente de novo."],
      ["stuck", "O Spotify recebeu o pedido, mas não começou a tocar."],
      ["api: 500 oops", "O Spotify não conseguiu tocar: 500 oops"],
    ];
    for (const [code, text] of cases) {
      shell.fail("spotify_play", code);
      expect((await play({ busca: "Oceano" })).last).toEqual({ phase: "error", message: text, speak: undefined });
    }
    const calls = shell.calls.length;
    await play({ busca: "   " });
    expect(asked).toEqual(["busca:O que você quer ouvir?"]);
    expect(shell.calls.length).toBe(calls);
  });
});
