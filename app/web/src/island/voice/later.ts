// Voice input's stand-in: the controller, its command table and the voice and
// dictation views load after the island's first frame (ahead of their first
// use, when the views load in idle time), so their script is neither fetched
// nor run before it. A key pressed before then waits for the module, its
// release after it.
import type { Voice, VoiceKind, VoiceWiring } from "./index";
import { lazyView, type ViewContext } from "../views";

export function mountVoiceLater(ctx: ViewContext, wiring: VoiceWiring) {
  let real: Voice | null = null;
  let loading: Promise<Voice> | null = null;
  const load = (): Promise<Voice> =>
    (loading ??= import("./index").then(
      (m) => (real ??= m.mountVoice(ctx, wiring)),
      (e: unknown) => {
        // Asked again on the next use.
        loading = null;
        throw e;
      },
    ));
  // In the order asked: a release never overtakes its press.
  const use = (fn: (voice: Voice) => unknown) => void load().then(fn, () => undefined);

  return {
    views: [lazyView(ctx, "voice", () => load().then((v) => v.views[0])), lazyView(ctx, "dictation", () => load().then((v) => v.views[1]))],
    press: (kind: VoiceKind) => use((v) => v.press(kind)),
    release: (kind: VoiceKind) => use((v) => v.release(kind)),
    cancel: () => real?.cancel(),
    // A sentence of the chat; true when it was taken as a command.
    typed: (sentence: string, fromField = true): Promise<boolean> => load().then((v) => v.typed(sentence, fromField)),
  };
}
