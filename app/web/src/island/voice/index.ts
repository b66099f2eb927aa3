// Voice input on the island: the voice and dictation views, the key hooks
// and the chat field's microphone.
import { listen, NativeApi } from "../../engine/native";
import { translate as t } from "../../engine/i18n";
import type { ViewContext } from "../views";
import type { VoiceHooks } from "./actions";
import { VoiceController, type VoiceKind } from "./controller";
import { priorityHooks } from "./priority";
import { chatMicErrorText } from "./texts";
import { dictationView, voiceView } from "./view";
import "./voice.css";

export type { VoiceKind } from "./controller";
export { VOICE_ACTIONS, type ActionRun, type VoiceAction, type VoiceHooks } from "./actions";

// What the island adds to the view context; every seam answers "none" until its feature comes.
// The important people's hooks are the voice's own rules over the store: given
// here, the taught aliases they read load with the voice, after the first frame.
export type VoiceWiring = Omit<VoiceHooks, "store" | "actions" | "play" | "priorityPhrases" | "prioritySentence" | "resolvePerson">;

export const CHAT_MIC_NOTE_MS = 2500;

export interface MicField {
  value: string;
  placeholder: string;
}

export function mountVoice(ctx: ViewContext, wiring: VoiceWiring) {
  const voice = new VoiceController({ ...wiring, ...priorityHooks(ctx.store), store: ctx.store, actions: ctx.actions, play: (id) => ctx.sounds.play(id as never) });
  void listen("voice-level", (peak) => voice.level(peak));
  void listen("voice-thinking", () => voice.thinking());
  void listen("voice-partial", (text) => voice.partial(text));
  let mic: { placeholder: string; timer: ReturnType<typeof setTimeout> | null } | null = null;

  return {
    controller: voice,
    views: [voiceView(ctx, voice), dictationView(ctx, voice)],
    press(kind: VoiceKind): void {
      voice.press(kind);
    },
    release(_kind: VoiceKind): void {
      voice.release();
    },
    cancel(): void {
      voice.cancel();
    },
    // A sentence of the chat; true when it was taken as a command.
    typed(sentence: string, fromField = true): Promise<boolean> {
      return voice.typed(sentence, fromField);
    },
    // The chat field's microphone: a click starts a plain dictation into the field, a second click ends it.
    async chatMic(field: MicField): Promise<void> {
      if (mic && mic.timer === null) {
        void NativeApi.voiceStop();
        return;
      }
      if (mic?.timer) {
        clearTimeout(mic.timer);
        field.placeholder = mic.placeholder;
      }
      const own = { placeholder: field.placeholder, timer: null as ReturnType<typeof setTimeout> | null };
      mic = own;
      field.placeholder = t("Listening…");
      let note: string | null = null;
      try {
        const reply = (await NativeApi.voiceListen(ctx.store.settings.language, false, [], true, null)) as { text?: unknown } | null;
        const text = typeof reply?.text === "string" ? reply.text.trim() : "";
        if (text === "") note = chatMicErrorText(null);
        else field.value = field.value === "" ? text : `${field.value} ${text}`;
      } catch (e) {
        note = chatMicErrorText(e instanceof Error ? e.message : String(e));
      }
      if (mic !== own) return;
      if (note === null) {
        field.placeholder = own.placeholder;
        mic = null;
        return;
      }
      field.placeholder = note;
      own.timer = setTimeout(() => {
        if (mic === own) mic = null;
        field.placeholder = own.placeholder;
      }, CHAT_MIC_NOTE_MS);
    },
  };
}
export type Voice = ReturnType<typeof mountVoice>;
