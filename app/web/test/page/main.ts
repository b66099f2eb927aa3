// The test page: every toolkit behaviour installed on a few plain elements.
// Opened for one shared case, it runs that case when asked (case-runner.ts).
import { pageCase, pageCaseReady } from "./case-runner";
import * as engine from "../../src/engine";
import * as islandFrame from "./island-frame";
import * as pomodoro from "./pomodoro";
import { approvalCard, QuestionView } from "../../src/island/agent/cards";
import { approvalCommand, parseQuestions } from "../../src/island/agent/requests";
import { MarkdownRenderer } from "../../src/island/chat/markdown";
import { mountChatView } from "./chat-view";
import { mountWorkshop } from "./workshop";
import "../../src/island/chat/chat.css";
import { glassRig } from "./glass-rig";
import { glassLab } from "./glass-lab";
import { command_phrases, message_after_saying, news_quick_rule, normalise_sentence, note_quick_rule } from "../../src/engine/voice_catalogue";

declare global {
  interface Window {
    engine: typeof engine;
    islandFrame: typeof islandFrame;
    pomodoro: typeof pomodoro;
    // Throws from this script, twice with the same error, outside any handler.
    failTwice: (message: string) => void;
  }
}

window.engine = engine;
window.islandFrame = islandFrame;
window.pomodoro = pomodoro;
(window as unknown as Record<string, unknown>).agentCards = { approvalCard, QuestionView, approvalCommand, parseQuestions };
(window as unknown as Record<string, unknown>).chatMarkdown = { MarkdownRenderer };
(window as unknown as Record<string, unknown>).chatView = { mountChatView };
(window as unknown as Record<string, unknown>).workshop = { mountWorkshop };
window.glassRig = glassRig;
window.glassLab = glassLab;
(window as unknown as Record<string, unknown>).voiceRules = { command_phrases, message_after_saying, news_quick_rule, normalise_sentence, note_quick_rule };
window.failTwice = (message) => {
  const error = new Error(message);
  for (let i = 0; i < 2; i++)
    setTimeout(() => {
      throw error;
    });
};

const list = document.getElementById("list")!;
for (let i = 0; i < 60; i++) {
  const row = document.createElement("div");
  row.className = "row";
  row.textContent = `Row ${i + 1}`;
  list.append(row);
}

engine.forward_page_errors("test", (line) => engine.NativeApi.log(line));
engine.apply_hover_settings({ hoverEffect: pageCase?.options?.hover ?? new URLSearchParams(location.search).get("hover") ?? "pouso" });
engine.install_press_feedback();
engine.install_smooth_wheel();
engine.install_scroll_bars();
engine.install_selection_pills([{ container: ".tabs", items: ".tab" }]);
engine.install_hover_effects(
  "button:not(.tab), .hover-card",
  null,
  (el) => !!el.closest("#island") && document.documentElement.dataset.liquid === "on",
);
pageCaseReady();
document.documentElement.dataset.ready = "1";
