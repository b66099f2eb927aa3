import { describe, expect, it } from "vitest";
import { pickVoice, speak, SPEECH_RATE, type SpeechLike } from "./speech";

const voice = (name: string, lang: string) => ({ name, lang }) as SpeechSynthesisVoice;
const VOICES = [voice("Alex", "en-US"), voice("Joana", "pt-PT"), voice("Luciana", "pt_BR"), voice("Felipe", "PT-br"), voice("Ptah", "ptx")];

describe("the voice chosen", () => {
  it.each([
    ["the named Brazilian voice", VOICES, "Felipe", "Felipe"],
    ["the first Brazilian voice for an unknown name", VOICES, "Nobody", "Luciana"],
    ["a European voice is not taken while a Brazilian one exists", VOICES, "Joana", "Luciana"],
    ["any Portuguese voice when no Brazilian one exists", [voice("Alex", "en-US"), voice("Ptah", "ptx"), voice("Joana", "pt-PT")], "", "Joana"],
    ["a bare pt tag counts", [voice("Alex", "en-US"), voice("Ana", "pt")], null, "Ana"],
    ["none without Portuguese", [voice("Alex", "en-US"), voice("Ptah", "ptx")], "Alex", null],
  ])("%s", (_what, voices, name, chosen) => {
    expect(pickVoice(voices, name)?.name ?? null).toBe(chosen);
  });
});

class FakeUtterance {
  voice: SpeechSynthesisVoice | null = null;
  lang = "";
  rate = 1;
  onend: (() => void) | null = null;
  constructor(readonly text: string) {}
}

function synth(voices: SpeechSynthesisVoice[]) {
  const log: string[] = [];
  const spoken: FakeUtterance[] = [];
  const s: SpeechLike = {
    getVoices: () => voices,
    cancel: () => log.push("cancel"),
    speak: (u) => {
      log.push("speak");
      spoken.push(u as unknown as FakeUtterance);
    },
  };
  return { s, log, spoken };
}

describe("speak", () => {
  const U = FakeUtterance as unknown as typeof SpeechSynthesisUtterance;

  it("cancels what is being said and says the text in the voice's language at rate 1.05", () => {
    const { s, log, spoken } = synth(VOICES);
    let ended = false;
    speak("Lembrete: dentista", "Felipe", () => (ended = true), s, U);
    expect(log).toEqual(["cancel", "speak"]);
    expect(spoken[0]).toMatchObject({ text: "Lembrete: dentista", lang: "PT-br", rate: SPEECH_RATE });
    expect(spoken[0].voice?.name).toBe("Felipe");
    spoken[0].onend!();
    expect(ended).toBe(true);
  });

  it("speaks pt-BR without a Portuguese voice", () => {
    const { s, spoken } = synth([voice("Alex", "en-US")]);
    speak("Oi", null, undefined, s, U);
    expect(spoken[0]).toMatchObject({ voice: null, lang: "pt-BR" });
  });

  it("does nothing with an empty text or without speech synthesis", () => {
    const { s, log } = synth(VOICES);
    speak("", "Felipe", undefined, s, U);
    expect(log).toEqual([]);
    expect(() => speak("Oi", null, undefined, undefined, U)).not.toThrow();
  });
});
