// Voice input on the island: the voice and dictation views and the key hooks.
import { emptyViews, type ViewContext } from "../views";

export type VoiceKind = "command" | "dictate";

export function mountVoice(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["voice", "dictation"]),
    press(_kind: VoiceKind): void {},
    release(_kind: VoiceKind): void {},
    cancel(): void {},
  };
}
export type Voice = ReturnType<typeof mountVoice>;
