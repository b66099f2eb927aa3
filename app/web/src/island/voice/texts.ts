// The voice controller's own words for the codes of a listen and of a dictation sent to Claude.
import { translate as t } from "../../engine/i18n";

export function listenErrorText(error: string): string {
  switch (error) {
    case "busy":
      return t("Already listening.");
    case "mic":
      return t("No microphone available. Check that one is plugged in and allowed (Settings → Privacy & security → Microphone).");
    case "noSpeech":
      return t("I didn't hear anything.");
    case "silentMic":
      return t("The microphone picked up no sound at all. Check it is on and is the system's default microphone (the sound settings' input).");
  }
  const model = /^(?:ai|gemini):\s*/.exec(error);
  if (model) return error.slice(model[0].length);
  return t("Speech recognition failed ({text}).", { text: error.replace(/^api: /, "") });
}

export function dictationFailureText(error: string): string {
  if (error === "noClaude") return t("The Claude app isn't open. Open it, then send again.");
  if (error === "focus") return t("The system wouldn't bring Claude up. Try again.");
  return t("I couldn't type into Claude. Click its message box once and try again.");
}

// The chat microphone's short words.
export function chatMicErrorText(error: string | null): string {
  if (error === null || error === "noSpeech") return t("Didn't hear anything");
  if (error === "mic") return t("Microphone unavailable");
  return t("Couldn't listen");
}
