// Speaking a text aloud with the web view's speech synthesis, in a Brazilian
// Portuguese voice (else any Portuguese one).

export interface SpeechLike {
  getVoices(): SpeechSynthesisVoice[];
  cancel(): void;
  speak(utterance: SpeechSynthesisUtterance): void;
}

export const SPEECH_RATE = 1.05;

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

// Cancels what is being said and says `text`; nothing without speech synthesis or text.
export function speak(
  text: string,
  voiceName?: string | null,
  onEnd?: () => void,
  synth: SpeechLike | undefined = (globalThis as { speechSynthesis?: SpeechLike }).speechSynthesis,
  Utterance: typeof SpeechSynthesisUtterance | undefined = (globalThis as { SpeechSynthesisUtterance?: typeof SpeechSynthesisUtterance })
    .SpeechSynthesisUtterance,
): void {
  if (!synth || !Utterance || typeof text !== "string" || text.length === 0) return;
  try {
    const voice = pickVoice(synth.getVoices(), voiceName);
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

// Stops any speech.
export function hush(synth: SpeechLike | undefined = (globalThis as { speechSynthesis?: SpeechLike }).speechSynthesis): void {
  try {
    synth?.cancel();
  } catch {
    // nothing to stop
  }
}
