// Speaking a text aloud with the web view's speech synthesis, in a Brazilian
// Portuguese voice (else any Portuguese one). Where the web view has no
// Portuguese voice, the system's own say it: another language's voice would
// read Portuguese wrongly.
import { NativeApi } from "../engine/native";

export interface SpeechLike {
  getVoices(): SpeechSynthesisVoice[];
  cancel(): void;
  speak(utterance: SpeechSynthesisUtterance): void;
}

export const SPEECH_RATE = 1.05;

// The system's speech: says a text with the Portuguese voice of that name (else
// its first), answering once it is said or stopped; a stop ends it.
export interface SystemSpeech {
  say(text: string, voiceName: string | null): Promise<unknown>;
  stop(): void;
}

export const systemSpeech: SystemSpeech = {
  say: (text, voiceName) => NativeApi.speechSay(text, voiceName),
  stop: () => void NativeApi.speechStop(),
};

// Raised by every speak and hush: only the latest speech reports its end.
let generation = 0;

// The voices considered: "pt-BR" (hyphen or underscore, any case), else every "pt…" tag.
export function portugueseVoices(voices: readonly SpeechSynthesisVoice[]): SpeechSynthesisVoice[] {
  const brazilian = voices.filter((v) => /^pt[-_]br$/i.test(v.lang ?? ""));
  if (brazilian.length > 0) return brazilian;
  return voices.filter((v) => /^pt(?![a-z])/i.test(v.lang ?? ""));
}

export function pickVoice(voices: readonly SpeechSynthesisVoice[], name: unknown): SpeechSynthesisVoice | null {
  const pool = portugueseVoices(voices);
  return pool.find((v) => v.name === name) ?? pool[0] ?? null;
}

// Cancels what is being said and says `text`; nothing without text.
export function speak(
  text: string,
  voiceName?: string | null,
  onEnd?: () => void,
  synth: SpeechLike | undefined = (globalThis as { speechSynthesis?: SpeechLike }).speechSynthesis,
  Utterance: typeof SpeechSynthesisUtterance | undefined = (globalThis as { SpeechSynthesisUtterance?: typeof SpeechSynthesisUtterance })
    .SpeechSynthesisUtterance,
  system: SystemSpeech = systemSpeech,
): void {
  if (typeof text !== "string" || text.length === 0) return;
  const mine = ++generation;
  let voice: SpeechSynthesisVoice | null = null;
  try {
    voice = synth ? pickVoice(synth.getVoices(), voiceName) : null;
  } catch {
    voice = null;
  }
  if (voice) {
    system.stop();
    sayInWebView(text, voice, onEnd, synth, Utterance);
    return;
  }
  cancelWebView(synth);
  // The system's Portuguese voice; when it has none (or cannot speak), the web
  // view's own voice in "pt-BR", as before.
  system.say(text, voiceName ?? null).then(
    () => {
      if (mine === generation) onEnd?.();
    },
    () => {
      if (mine === generation) sayInWebView(text, null, onEnd, synth, Utterance);
    },
  );
}

function sayInWebView(
  text: string,
  voice: SpeechSynthesisVoice | null,
  onEnd: (() => void) | undefined,
  synth: SpeechLike | undefined,
  Utterance: typeof SpeechSynthesisUtterance | undefined,
): void {
  if (!synth || !Utterance) return;
  try {
    synth.cancel();
    const utterance = new Utterance(text);
    if (voice) utterance.voice = voice;
    utterance.lang = voice?.lang || "pt-BR";
    utterance.rate = SPEECH_RATE;
    if (onEnd) utterance.onend = () => onEnd();
    synth.speak(utterance);
  } catch {
    // a platform without working speech simply stays silent
  }
}

function cancelWebView(synth: SpeechLike | undefined): void {
  try {
    synth?.cancel();
  } catch {
    // nothing to stop
  }
}

// Stops any speech.
export function hush(
  synth: SpeechLike | undefined = (globalThis as { speechSynthesis?: SpeechLike }).speechSynthesis,
  system: SystemSpeech = systemSpeech,
): void {
  generation++;
  cancelWebView(synth);
  system.stop();
}
