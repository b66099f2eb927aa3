// Who answers the chat: the providers the selector offers and their labels.
import { translate } from "../../engine/i18n";

export const CLOUD_SECRETS: Readonly<Record<string, string>> = {
  claude: "anthropic-api-key",
  gemini: "gemini-api-key",
  openai: "openai-api-key",
  openrouter: "openrouter-api-key",
};
export const LOCAL_URLS: Readonly<Record<string, string>> = { ollama: "ollamaUrl", lmstudio: "lmstudioUrl", custom: "customUrl" };
export const PROVIDER_ORDER = ["tovel", "claude", "gemini", "openai", "openrouter", "ollama", "lmstudio", "custom"] as const;

const NAMES: Readonly<Record<string, string>> = {
  claude: "Claude",
  gemini: "Gemini",
  openai: "OpenAI",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  custom: "Local server",
};

const str = (v: unknown) => (typeof v === "string" ? v : "");

// "claude-haiku-4-5" → "Haiku 4.5", "gemini-3.1-pro-preview" → "3.1 Pro".
export function modelLabel(id: string, prefix: string): string {
  let m = id.trim();
  if (m.startsWith(prefix)) m = m.slice(prefix.length);
  if (m.endsWith("-preview")) m = m.slice(0, -"-preview".length);
  const words = m
    .split("-")
    .filter((w) => w !== "")
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1));
  return words.join(" ").replace(/(\d) (?=\d)/g, "$1.");
}

function modelOf(id: string, settings: Record<string, unknown>): string {
  if (id === "claude") return modelLabel(str(settings.model), "claude-");
  if (id === "gemini") return modelLabel(str(settings.geminiModel), "gemini-");
  const models = settings.chatModels;
  return models && typeof models === "object" ? str((models as Record<string, unknown>)[id]).trim() : "";
}

export function providerLabel(id: string, settings: Record<string, unknown>): string {
  if (id === "tovel") return translate("Tovel · on your PC");
  const name = Object.hasOwn(NAMES, id) ? translate(NAMES[id]) : id;
  const model = Object.hasOwn(NAMES, id) ? modelOf(id, settings) : "";
  return model ? `${name} · ${model}` : name;
}

export interface Availability {
  aiReady: boolean;
  // Credential entries that exist.
  secrets: ReadonlySet<string>;
}

// The selector's choices, in order: what is set up, and the chosen one always.
export function providerChoices(settings: Record<string, unknown>, have: Availability): string[] {
  const chosen = str(settings.chatProvider);
  const offered = PROVIDER_ORDER.filter((id) => {
    if (id === chosen) return true;
    if (id === "tovel") return have.aiReady;
    if (Object.hasOwn(CLOUD_SECRETS, id)) return have.secrets.has(CLOUD_SECRETS[id]);
    return str(settings[LOCAL_URLS[id]]).trim() !== "";
  }) as string[];
  if (chosen !== "" && !offered.includes(chosen)) offered.push(chosen);
  return offered;
}
