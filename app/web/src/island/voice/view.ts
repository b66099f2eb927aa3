// The voice view (listening, thinking, the outcome, a question, a
// confirmation, suggestions, the command list) and the dictation view.
// Heard and dictated texts come from outside: they go in as text only.
import { translate as t } from "../../engine/i18n";
import { VOICE_AREAS, VOICE_COMMANDS } from "../../engine/voice_catalogue";
import { button, el } from "../dom";
import { viewElement, type View, type ViewContext } from "../views";
import type { VoiceController, VoiceState } from "./controller";
import { BARS } from "./meter";

export function voiceView(ctx: ViewContext, voice: VoiceController): View {
  const doc = ctx.doc;
  const root = viewElement(doc, "voice");
  let shown: VoiceState | null | undefined;
  let bars: HTMLElement[] = [];
  let status: HTMLElement | null = null;

  function build(s: VoiceState | null): void {
    bars = [];
    status = null;
    root.replaceChildren();
    if (!s) return;
    root.dataset.phase = s.phase;
    if (s.question) root.append(el(doc, "div", "voice-question", s.question));
    if (s.heard) root.append(el(doc, "div", "voice-heard", `“${s.heard}”`));
    if (s.phase === "listening") {
      const meter = el(doc, "div", "voice-meter");
      for (let i = 0; i < BARS; i++) bars.push(meter.appendChild(el(doc, "span", "voice-bar")));
      status = el(doc, "div", "voice-status", t("No sound yet — go ahead"));
      root.append(meter, status);
    } else if (s.phase === "thinking") {
      root.append(el(doc, "div", "voice-status", t("Thinking…")));
    }
    if (s.message) root.append(el(doc, "div", `voice-message ${s.phase}`, s.message));
    if (s.phase === "confirm") {
      if (s.details?.length) {
        const list = el(doc, "ul", "voice-details");
        for (const d of s.details) list.append(el(doc, "li", "", d));
        root.append(list);
      }
      const row = el(doc, "div", "voice-buttons");
      row.append(button(doc, "voice-btn primary", s.confirmLabel ?? t("Confirm"), () => voice.confirmNow()));
      if (s.editable) row.append(button(doc, "voice-btn", t("Edit"), () => voice.editNow()));
      row.append(button(doc, "voice-btn", t("Cancel"), () => voice.cancel()));
      root.append(row);
    }
    if (s.phase === "done" && s.undo) {
      const undo = s.undo;
      root.append(button(doc, "voice-btn", t("Undo"), () => {
        undo();
        voice.cancel();
      }));
    }
    if (s.phase === "unknown" && s.suggestions?.length) {
      const list = el(doc, "div", "voice-suggestions");
      for (const say of s.suggestions) list.append(el(doc, "span", "voice-chip", `“${say}”`));
      root.append(list);
    }
    if (s.phase === "help") {
      const list = el(doc, "div", "voice-help");
      for (const area of VOICE_AREAS) {
        list.append(el(doc, "div", "voice-help-area", area.name));
        for (const c of VOICE_COMMANDS.filter((c) => c.area === area.id)) list.append(el(doc, "span", "voice-chip", `“${c.say}”`));
      }
      root.append(list);
    }
  }

  return {
    name: "voice",
    el: root,
    sync() {
      const s = ctx.store.voice as VoiceState | null;
      if (s !== shown) {
        shown = s;
        build(s);
      }
    },
    tick(_dt, _now) {
      if (bars.length === 0) return;
      const now = Date.now();
      if (!voice.meter.running(now)) return;
      voice.meter.step(now);
      voice.meter.bars.forEach((v, i) => (bars[i].style.transform = `scaleY(${0.12 + 0.88 * v})`));
      if (status) status.textContent = voice.meter.hearing ? t("I can hear you") : t("No sound yet — go ahead");
    },
    animating: () => bars.length > 0,
  };
}

export function dictationView(ctx: ViewContext, voice: VoiceController): View {
  const doc = ctx.doc;
  const root = viewElement(doc, "dictation");
  const title = el(doc, "div", "dictation-title");
  const text = el(doc, "textarea", "dictation-text");
  const send = button(doc, "voice-btn primary", "", () => void submit());
  const cancel = button(doc, "voice-btn", "", () => voice.cancelDictation());
  const row = el(doc, "div", "voice-buttons");
  row.append(send, cancel);
  root.append(title, text, row);
  let rev = -1;
  let sending = false;

  async function submit(): Promise<void> {
    const prompt = text.value.trim();
    if (sending || prompt === "") return;
    sending = true;
    send.disabled = true;
    try {
      await voice.sendDictation(prompt);
    } finally {
      sending = false;
      send.disabled = false;
    }
  }

  text.addEventListener("input", () => {
    ctx.store.dictationDraft = text.value;
  });
  text.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void submit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      voice.cancelDictation();
    }
  });

  return {
    name: "dictation",
    el: root,
    sync() {
      title.textContent = t("Your prompt");
      send.textContent = t("Send to Claude");
      send.title = "Ctrl+Enter";
      cancel.textContent = t("Cancel");
      if (ctx.store.dictationRev !== rev) {
        rev = ctx.store.dictationRev;
        text.value = ctx.store.dictationDraft;
      }
    },
    focus() {
      text.focus();
    },
  };
}
