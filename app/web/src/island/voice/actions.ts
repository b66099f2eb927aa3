// What a voice command does, by catalogue id. Each feature adds the rows of
// its own commands here; a command without a row shows as not recognised.
import type { IslandStore } from "../../engine";
import { translate as t } from "../../engine/i18n";
import { normalise_sentence, TAB_NAMES, voiceCommand, type Slots } from "../../engine/voice_catalogue";
import type { Card } from "../notices/surfaces";
import type { Actions } from "../views";

// What the controller needs of the island and of the features it acts on.
export interface VoiceHooks {
  store: IslandStore;
  actions: Actions;
  isOpen(): boolean;
  play(sound: string): void;
  notice(card: Omit<Card, "id">): void;
  speak(text: string, voiceName: string | null): void;
  hush(): void;
  // An outcome of a typed command, as an assistant message of the chat.
  chatSay(text: string): void;
  askChat(text: string): void;
  newChat(): void;
  openRecap(): void;
  setTheme(theme: "light" | "dark" | "claude"): void;
  setSound(on: boolean): void;
  // Seams of features still to come; each answers "none".
  pcTask(text: string, transcribed: boolean): boolean;
  pcRun(text: string): boolean;
  pcAnswer(yes: boolean): boolean;
  taughtPhrases(): string[];
  priorityPhrases(): string[];
  prioritySentence(text: string): { id: string; slots: Slots } | null;
  resolvePerson(name: string): string;
  waDraft(fromView: string, text: string): boolean;
}

export interface ActionRun {
  id: string;
  slots: Slots;
  heard: string;
  typed: boolean;
  hooks: VoiceHooks;
  show(phase: "done" | "error", message: string, options?: { speak?: boolean; undo?: () => void }): void;
  ask(slot: string, question: string): void;
  confirmFirst(c: { question: string; details?: string[]; label: string; edit?: () => void; run: () => void | Promise<void> }): void;
  unknown(): void;
  help(): void;
}

export type VoiceAction = (run: ActionRun) => void | Promise<void>;

// The view a spoken tab name means.
export function tabView(name: string): string | null {
  const said = normalise_sentence(name).replace(/^(?:a|o|as|os)\s+/, "").replace(/^aba\s+/, "");
  return TAB_NAMES.find((tab) => tab.names.includes(said))?.view ?? null;
}

const THEMES: Readonly<Record<string, "light" | "dark" | "claude">> = { claro: "light", escuro: "dark", claude: "claude" };
const THEME_SAID: Readonly<Record<string, string>> = { light: "Light theme.", dark: "Dark theme.", claude: "Claude theme." };

export const VOICE_ACTIONS: Record<string, VoiceAction> = {
  "claude.ask": ({ slots, hooks }) => {
    hooks.store.voice = null;
    hooks.askChat(slots.texto ?? "");
  },
  "claude.newChat": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.newChat();
  },
  "tovel.openTab": (run) => {
    const aba = run.slots.aba ?? "";
    const view = tabView(aba);
    if (!view) {
      if (!run.typed && run.hooks.pcRun(run.heard)) return;
      run.show("error", t("I don't know the tab “{aba}”.", { aba }));
      return;
    }
    run.hooks.store.voice = null;
    if (view === "recap") run.hooks.openRecap();
    else if (view === "daily") run.hooks.actions.openDaily();
    else run.hooks.actions.setView(view);
  },
  "tovel.theme": (run) => {
    const theme = THEMES[normalise_sentence(run.slots.tema ?? "")];
    if (!theme) {
      run.ask("tema", voiceCommand("tovel.theme")?.slots?.[0]?.ask ?? "");
      return;
    }
    run.hooks.setTheme(theme);
    run.show("done", t(THEME_SAID[theme]));
  },
  "tovel.mute": (run) => {
    run.hooks.setSound(false);
    run.show("done", t("Sounds off."));
  },
  "tovel.unmute": (run) => {
    run.hooks.setSound(true);
    run.show("done", t("Sounds on."));
  },
  "tovel.weekRecap": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.openRecap();
  },
  "tovel.help": (run) => run.help(),
  "tovel.close": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.actions.collapse();
  },
};
