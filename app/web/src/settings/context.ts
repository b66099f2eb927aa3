// What a settings page is given to build itself and to change the settings.
import type { Settings } from "../engine/settings_copy";
import type { PageContext } from "./shell";

export interface SettingsContext extends PageContext {
  // The page's copy of the record; a control writes its key here, then saves.
  readonly settings: Settings;
  readonly version: string;
  // The whole copy to `save_settings`; then the glass follows the look.
  save(): Promise<void>;
  // Rebuilds the open page when it is one of these (the calling page by default).
  refresh(...ids: string[]): void;
  show(id: string): void;
  // Closes the settings window, as Escape does.
  leave(): void;
  // Theme, style, hover, icons and dock edge again from the copy.
  applyLook(): void;
  // The language switch: the labels, the title, a save and the whole frame redrawn.
  setLanguage(language: "pt-BR" | "en"): Promise<void>;
  // Told of every "settings-changed" before the page is redrawn.
  onSettingsChanged(fn: () => void): void;
  // 16 ms after a style change the glass frame is marked blurred again.
  blurSoon(): void;
  // Waits that outlive a page switch.
  later(fn: () => void, ms: number): () => void;
}
