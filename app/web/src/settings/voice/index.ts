// The voice commands page: how to speak to Tovel, spoken replies and the
// voice that says them, and every command's example sentence by area.
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import { bindingFor, displayShortcut, SHORTCUT_ACTIONS } from "../../engine/shortcut_keys";
import { VOICE_AREAS, VOICE_COMMANDS } from "../../engine/voice_catalogue";
import { portugueseVoices, speak, type SpeechLike } from "../../island/speech";
import type { SettingsContext } from "../context";
import { button, el, group, row, toggle } from "../widgets";

export const SAMPLE = "Oi! Eu sou o Tovel.";

type Synth = SpeechLike & { onvoiceschanged: ((this: unknown, ev: Event) => unknown) | null };

const synth = (): Synth | undefined => (globalThis as { speechSynthesis?: Synth }).speechSynthesis;

// A voice's name as the list shows it: no maker in front, no description after " - ".
export function voiceLabel(name: string): string {
  return name.replace(/^Microsoft /, "").replace(/ - .*$/, "");
}

export function shortcutKeys(shortcuts: unknown): string {
  const action = SHORTCUT_ACTIONS.find((a) => a.id === "voiceCommand");
  const binding = action ? bindingFor(action, shortcuts) : null;
  return binding && binding.enabled && binding.keys.trim() !== "" ? displayShortcut(binding.keys) : t("the voice shortcut");
}

function voiceSelect(ctx: SettingsContext): HTMLSelectElement {
  const s = el("select", "select voice-select");
  // The system's own Portuguese voices, which speak where the web view has none.
  let system: { name: string }[] = [];
  const fill = () => {
    const web = portugueseVoices(synth()?.getVoices() ?? []);
    const voices = web.length > 0 ? web : system;
    const saved = typeof ctx.settings.voiceName === "string" ? ctx.settings.voiceName : "";
    s.replaceChildren();
    if (voices.length === 0) {
      const none = el("option", "", t("No Portuguese voice installed"));
      none.value = "";
      s.append(none);
      s.disabled = true;
      return;
    }
    s.disabled = false;
    const first = el("option", "", t("The first one"));
    first.value = "";
    s.append(first);
    for (const v of voices) {
      const o = el("option", "", voiceLabel(v.name));
      o.value = v.name;
      s.append(o);
    }
    // A voice no longer installed shows as the first one; the setting keeps its name until the user chooses.
    s.value = voices.some((v) => v.name === saved) ? saved : "";
  };
  fill();
  void NativeApi.speechVoices<unknown>().then((list) => {
    system = Array.isArray(list) ? list.filter((v): v is { name: string } => typeof v?.name === "string") : [];
    fill();
  });
  const speech = synth();
  // The platform may report its voices late; one handler, replaced on each build.
  if (speech) speech.onvoiceschanged = () => fill();
  s.addEventListener("change", () => {
    ctx.settings.voiceName = s.value;
    void ctx.save();
  });
  return s;
}

export function buildVoice(ctx: SettingsContext): Node[] {
  const intro = el(
    "p",
    "voice-intro",
    t("Hold {keys}, say one of these in Portuguese, and let go. Anything else is not done: Tovel says he didn't recognise it and offers the closest commands.", {
      keys: shortcutKeys(ctx.settings.shortcuts),
    }),
  );
  const replies = toggle(ctx.settings.voiceReplies !== false, (on) => {
    ctx.settings.voiceReplies = on;
    void ctx.save();
  }, t("Answer out loud"));
  const select = voiceSelect(ctx);
  const listen = button(t("Listen"), () => speak(SAMPLE, select.value || null));
  const settings = group(
    null,
    row(t("Answer out loud"), t("Answers to questions (balance, bill, time left, unread email…) are said as well as shown."), replies),
    row(t("Voice"), t("The system's voices for Portuguese. More come with the voices you install for the system's speech."), select, listen),
  );
  const areas = VOICE_AREAS.map((area) =>
    group(area.name, el("div", "voice-sentences", ...VOICE_COMMANDS.filter((c) => c.area === area.id).map((c) => el("span", "chip plain voice-sentence", `“${c.say}”`)))),
  );
  const closing = el(
    "p",
    "voice-closing",
    t("What changes something (an event, every email marked read) is shown first and done on “confirma” or a click. An email is never sent by voice: only by its button."),
  );
  return [intro, settings, ...areas, closing];
}
