// @vitest-environment jsdom
// The chat field's microphone against a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { IslandStore } from "../../engine";
import { setAppLanguage } from "../../engine/i18n";
import type { Actions, ViewContext } from "../views";
import { mountVoice, type VoiceWiring } from ".";

let shell: ShellDouble;
let uninstall: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  setAppLanguage("en");
  shell = new ShellDouble();
  uninstall = shell.install();
  shell.answer("voice_stop", null);
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

function mic() {
  const store = new IslandStore();
  const ctx = { store, actions: {} as Actions, doc: document, sounds: { play: () => {} } } as unknown as ViewContext;
  return mountVoice(ctx, {} as VoiceWiring);
}

describe("the chat microphone", () => {
  it("dictates into the field after a blank, with no phrases and no understanding", async () => {
    shell.answer("voice_listen", { text: " tudo bem ", offline: false, understood: null });
    const field = { value: "oi", placeholder: "Message" };
    const pending = mic().chatMic(field);
    expect(field.placeholder).toBe("Listening…");
    await pending;
    expect(field).toEqual({ value: "oi tudo bem", placeholder: "Message" });
    expect(shell.calls.find((c) => c.command === "voice_listen")?.args).toEqual({ language: "pt-BR", held: false, commands: [], dictation: true, understand: null });
  });

  it.each([
    ["an empty text", () => ({ text: "  " }), "Didn't hear anything"],
    ["noSpeech", () => Promise.reject(new Error("noSpeech")), "Didn't hear anything"],
    ["mic", () => Promise.reject(new Error("mic")), "Microphone unavailable"],
    ["anything else", () => Promise.reject(new Error("gemini: down")), "Couldn't listen"],
  ])("%s shows its note for 2.5 s", async (_name, answer, note) => {
    shell.on("voice_listen", answer);
    const field = { value: "", placeholder: "Message" };
    await mic().chatMic(field);
    expect(field).toEqual({ value: "", placeholder: note });
    vi.advanceTimersByTime(2499);
    expect(field.placeholder).toBe(note);
    vi.advanceTimersByTime(1);
    expect(field.placeholder).toBe("Message");
  });

  it("a second click while listening stops the recording", async () => {
    let answer: (v: unknown) => void = () => {};
    shell.on("voice_listen", () => new Promise((ok) => (answer = ok)));
    const voice = mic();
    const field = { value: "", placeholder: "Message" };
    const first = voice.chatMic(field);
    await vi.advanceTimersByTimeAsync(0);
    await voice.chatMic(field);
    expect(shell.commands()).toEqual(["voice_listen", "voice_stop"]);
    answer({ text: "pronto" });
    await first;
    expect(field).toEqual({ value: "pronto", placeholder: "Message" });
  });
});
