// What the island lends the PC pages at start: the task runner's waits and
// runners, the chat's poster and the assistant's own-command runners. A hook
// left unset makes the tool that needs it fail with its own text.
import { storedSettings } from "../engine/stored_settings";

export interface LaterStep {
  tool: string;
  args: Record<string, unknown>;
  faz: string;
}

export interface PcHooks {
  // Runs one screen goal; gives the loop's summary.
  screenStep?: (goal: string) => Promise<string>;
  // Waits until the user's hands are off; false when the task must stop.
  takeHands?: () => Promise<boolean>;
  runLater?: (step: LaterStep) => void | Promise<void>;
  // Puts a question and its Markdown answer into the chat.
  postAnswer?: (question: string, answer: string) => void;
  runOwnCommand?: (id: string, fields: Record<string, string>, request: string) => unknown;
  understandOwn?: (request: string) => boolean | Promise<boolean>;
  // The lines of the taught recipes for the model; none while none is on.
  recipeLines?: () => string[];
  // The settings the planner and the screen loop read; the stored record by default.
  settings?: () => Record<string, unknown>;
  // Whether PC actions are on; the stored settings by default.
  pcActionsOn?: () => boolean;
}

export const pcHooks: PcHooks = {};

export function registerPcHooks(hooks: PcHooks): void {
  Object.assign(pcHooks, hooks);
}

export function pcActionsOn(): boolean {
  return pcHooks.pcActionsOn ? pcHooks.pcActionsOn() : storedSettings.value("pcActions") === true;
}
