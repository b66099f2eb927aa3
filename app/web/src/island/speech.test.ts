import { describe, expect, it } from "vitest";
import { hush, pickVoice, speak, SPEECH_RATE, type SpeechLike, type SystemSpeech } from "./speech";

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
    speak("Lembrete: dentista", "Felipe", () => (ended = true), s, U, system().sys);
    expect(log).toEqual(["cancel", "speak"]);
    expect(spoken[0]).toMatchObject({ text: "Lembrete: dentista", lang: "PT-br", rate: SPEECH_RATE });
    expect(spoken[0].voice?.name).toBe("Felipe");
    spoken[0].onend!();
    expect(ended).toBe(true);
  });

  // The system's speech, answering each say when the test says so.
  function system() {
    const calls: string[] = [];
    const pending: { resolve: (v: unknown) => void; reject: (e: Error) => void }[] = [];
    const sys: SystemSpeech = {
      say: (text, voiceName) => {
        calls.push(`say ${text} / ${voiceName}`);
        return new Promise((resolve, reject) => pending.push({ resolve, reject }));
      },
      stop: () => void calls.push("stop"),
    };
    return { sys, calls, pending };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("without a Portuguese voice in the web view, the system's says it and reports its end", async () => {
    const { s, log, spoken } = synth([voice("Alex", "en-US")]);
    const { sys, calls, pending } = system();
    let ended = 0;
    speak("Oi", "Portuguese (Brazil)", () => ended++, s, U, sys);
    expect(calls).toEqual(["say Oi / Portuguese (Brazil)"]);
    expect(log).toEqual(["cancel"]);
    pending[0].resolve({ voice: "pt-br", stopped: false });
    await settle();
    expect(ended).toBe(1);
    expect(spoken).toEqual([]);
  });

  it.each([
    ["the system has no Portuguese voice", "noVoice"],
    ["the system cannot speak", "speech: espeak-ng ended with 1"],
    ["the page is not inside Tovel", "not running inside Tovel"],
  ])("speaks pt-BR in the web view when %s", async (_what, error) => {
    const { s, spoken } = synth([voice("Alex", "en-US")]);
    const { sys, pending } = system();
    speak("Oi", null, undefined, s, U, sys);
    pending[0].reject(new Error(error));
    await settle();
    expect(spoken).toHaveLength(1);
    expect(spoken[0]).toMatchObject({ voice: null, lang: "pt-BR" });
  });

  it("an older or hushed system speech neither ends the newer nor falls back", async () => {
    const { s, spoken } = synth([]);
    const { sys, calls, pending } = system();
    const ended: string[] = [];
    speak("um", null, () => ended.push("um"), s, U, sys);
    speak("dois", null, () => ended.push("dois"), s, U, sys);
    pending[0].resolve({ voice: "pt-br", stopped: true });
    await settle();
    expect(ended).toEqual([]);
    hush(s, sys);
    pending[1].reject(new Error("noVoice"));
    await settle();
    expect(spoken).toEqual([]);
    expect(ended).toEqual([]);
    expect(calls).toEqual(["say um / null", "say dois / null", "stop"]);
  });

  it("a Portuguese voice of the web view stops the system's", () => {
    const { s, spoken } = synth(VOICES);
    const { sys, calls } = system();
    speak("Oi", null, undefined, s, U, sys);
    expect(calls).toEqual(["stop"]);
    expect(spoken[0].voice?.name).toBe("Luciana");
  });

  it("does nothing with an empty text, and without speech synthesis leaves it to the system", () => {
    const { s, log } = synth(VOICES);
    const { sys, calls } = system();
    speak("", "Felipe", undefined, s, U, sys);
    expect(log).toEqual([]);
    expect(calls).toEqual([]);
    expect(() => speak("Oi", null, undefined, undefined, U, sys)).not.toThrow();
    expect(calls).toEqual(["say Oi / null"]);
  });
});
