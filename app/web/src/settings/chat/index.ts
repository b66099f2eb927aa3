// The chat page: who answers, the cloud providers' keys and models, and the
// local servers. Every choice ends in the settings or in the credential store.
import { errorText } from "../../engine/bridge";
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import type { SettingsContext } from "../context";
import { button, chip, el, fold, footnote, group, input, notice, row, select } from "../widgets";
import { addressHint } from "./hints";

interface Cloud {
  id: string;
  name: string;
  secret: string;
  placeholder: string;
  models: readonly (readonly [string, string])[];
  // The settings key of the model, or the `chatModels` entry.
  setting: "model" | "geminiModel" | null;
}

export const CLOUDS: readonly Cloud[] = [
  {
    id: "claude",
    name: "Claude",
    secret: "anthropic-api-key",
    placeholder: "sk-ant-…",
    models: [
      ["claude-opus-5", "Claude Opus 5"],
      ["claude-sonnet-5", "Claude Sonnet 5"],
      ["claude-haiku-4-5", "Claude Haiku 4.5"],
    ],
    setting: "model",
  },
  {
    id: "gemini",
    name: "Gemini",
    secret: "gemini-api-key",
    placeholder: "AIza…",
    models: [
      ["gemini-3.8-flash", "Gemini 3.8 Flash"],
      ["gemini-3.1-pro-preview", "Gemini 3.1 Pro (preview)"],
      ["gemini-3.5-flash-lite", "Gemini 3.5 Flash-Lite"],
    ],
    setting: "geminiModel",
  },
  { id: "openai", name: "OpenAI", secret: "openai-api-key", placeholder: "sk-…", models: [["gpt-4o", "gpt-4o"]], setting: null },
  { id: "openrouter", name: "OpenRouter", secret: "openrouter-api-key", placeholder: "sk-or-…", models: [["openrouter/auto", "openrouter/auto"]], setting: null },
];

interface Local {
  id: string;
  name: string;
  usual: string;
  accent: string;
  setting: "ollamaUrl" | "lmstudioUrl" | "customUrl";
}

export const LOCALS: readonly Local[] = [
  { id: "ollama", name: "Ollama", usual: "http://127.0.0.1:11434", accent: "#FACC15", setting: "ollamaUrl" },
  { id: "lmstudio", name: "LM Studio", usual: "http://127.0.0.1:1234", accent: "#A3E635", setting: "lmstudioUrl" },
  { id: "custom", name: "OpenAI-compatible", usual: "", accent: "#C0C4CC", setting: "customUrl" },
];

export const CUSTOM_KEY = "openai-compatible-key";
const CUSTOM_SAMPLE = "https://my-server.example.com/v1";

const str = (v: unknown) => (typeof v === "string" ? v : "");

function chatModels(ctx: SettingsContext): Record<string, unknown> {
  const m = ctx.settings.chatModels;
  return m && typeof m === "object" && !Array.isArray(m) ? (m as Record<string, unknown>) : {};
}

function setChatModel(ctx: SettingsContext, id: string, model: string): void {
  ctx.settings.chatModels = { ...chatModels(ctx), [id]: model };
}

const currentModel = (ctx: SettingsContext, c: Cloud) =>
  c.setting ? str(ctx.settings[c.setting]) || c.models[0][0] : str(chatModels(ctx)[c.id]).trim() || c.models[0][0];

// The model choices with the current one added when it is not among them.
function withCurrent(options: readonly (readonly [string, string])[], current: string): (readonly [string, string])[] {
  return options.some(([id]) => id === current) || current === "" ? [...options] : [...options, [current, current] as const];
}

const headChip = (f: HTMLElement, ...chips: HTMLElement[]) => {
  const head = f.querySelector(".fold-head")!;
  head.insertBefore(el("span", "chat-chips", ...chips), head.querySelector(".chevron"));
};

function cloudCard(ctx: SettingsContext, c: Cloud, have: Set<string>): HTMLElement {
  const current = str(ctx.settings.chatProvider);
  const keyChip = chip("", "off");
  const inUse = chip(t("In use"), "ok");
  inUse.hidden = current !== c.id;
  const paintChip = () => {
    const stored = have.has(c.secret);
    keyChip.textContent = stored ? t("Key saved") : t("No key");
    keyChip.className = `chip ${stored ? "ok" : "off"} chat-key-chip`;
  };
  paintChip();
  const notices = el("div", "chat-notices");
  const key = input("", c.placeholder, "password");
  key.classList.add("chat-key");
  const models = el("div", "chat-model");

  const drawModels = (options: readonly (readonly [string, string])[]) => {
    const now = currentModel(ctx, c);
    const s = select(withCurrent(options, now), now, async (value) => {
      if (c.setting) ctx.settings[c.setting] = value;
      else setChatModel(ctx, c.id, value);
      await ctx.save();
    });
    s.classList.add("chat-model-select");
    models.replaceChildren(s);
  };
  drawModels(c.models);
  const listModels = async () => {
    // Offscreen builds feed the search only: no list asked of the service then.
    if (c.setting || !have.has(c.secret) || ctx.offscreen) return;
    try {
      const answer = await NativeApi.chatModels<unknown>(c.id);
      const list = Array.isArray(answer)
        ? answer.filter((m) => m && typeof m.id === "string").map((m) => [m.id as string, str(m.label) || (m.id as string)] as const)
        : [];
      if (list.length > 0) drawModels(list);
    } catch {
      // the fixed choices stay
    }
  };

  const save = button(t("Save key"), async () => {
    const value = key.value.trim();
    if (value === "") return;
    try {
      await NativeApi.secretSet(c.secret, value);
    } catch (e) {
      notices.replaceChildren(notice(t("Couldn't save the key: {error}", { error: errorText(e) }), "err"));
      return;
    }
    key.value = "";
    have.add(c.secret);
    notices.replaceChildren(notice(t("Key saved."), "ok"));
    paintChip();
    const chosen = str(ctx.settings.chatProvider);
    const cloud = CLOUDS.find((x) => x.id === chosen);
    if (cloud && !have.has(cloud.secret)) {
      ctx.settings.chatProvider = c.id;
      await ctx.save();
    }
    await listModels();
  }, "chat-save-key");
  const remove = button(t("Remove"), async () => {
    try {
      await NativeApi.secretClear(c.secret);
      have.delete(c.secret);
      paintChip();
      notices.replaceChildren(notice(t("Key removed."), "ok"));
    } catch (e) {
      notices.replaceChildren(notice(t("Couldn't remove the key: {error}", { error: errorText(e) }), "err"));
    }
  }, "chat-remove-key");

  const f = fold(
    c.name,
    row(t("API key"), null, key, save, remove),
    notices,
    row(t("Model"), null, models),
  );
  f.dataset.provider = c.id;
  f.classList.add("chat-cloud");
  headChip(f, keyChip, inUse);
  if (current === c.id && !have.has(c.secret)) {
    f.classList.add("open");
    f.querySelector(".fold-head")!.setAttribute("aria-expanded", "true");
  }
  void listModels();
  return f;
}

function localCard(ctx: SettingsContext, l: Local, keyStored: { value: boolean }): HTMLElement {
  const stored = str(ctx.settings[l.setting]);
  const connected = stored !== "";
  const current = str(ctx.settings.chatProvider) === l.id;
  const dot = el("i", "chat-accent");
  dot.style.background = l.accent;
  const name = t(l.name);
  const head = el(
    "div",
    "chat-local-head",
    dot,
    el("span", "chat-local-name", name),
    chip(connected ? t("Connected") : t("Not connected"), connected ? "ok" : "off"),
    current ? chip(t("In use"), "ok") : null,
  );
  const hintBox = el("div", "chat-hint");
  const showHint = (address: string, withKey: boolean) => {
    const h = addressHint(address, withKey);
    hintBox.replaceChildren(h.kind === "plain" ? footnote(h.text) : notice(h.text, h.kind));
  };
  const card = el("div", "block chat-local", head);
  card.dataset.server = l.id;

  if (connected) {
    const use = button(current ? t("In use") : t("Use in chat"), async () => {
      ctx.settings.chatProvider = l.id;
      await ctx.save();
      ctx.refresh();
    }, "chat-use");
    use.disabled = current;
    const disconnect = button(t("Disconnect"), async () => {
      ctx.settings[l.setting] = "";
      if (str(ctx.settings.chatProvider) === l.id) ctx.settings.chatProvider = "claude";
      if (l.id === "custom") await NativeApi.secretClear(CUSTOM_KEY).catch(() => {});
      await ctx.save();
      ctx.refresh();
    }, "chat-disconnect");
    card.append(el("div", "chat-address", stored), el("div", "chat-local-actions", use, disconnect), hintBox);
    showHint(stored, l.id === "custom" && keyStored.value);
    return card;
  }

  const address = input("", l.usual || CUSTOM_SAMPLE);
  address.classList.add("chat-address-input");
  const key = l.id === "custom" ? input("", keyStored.value ? `•••••• ${t("(stored)")}` : t("API key (optional)"), "password") : null;
  key?.classList.add("chat-custom-key");
  const errors = el("div", "chat-connect-errors");
  const follow = () => showHint(address.value.trim() === "" ? l.usual : address.value, l.id === "custom" && (keyStored.value || (key?.value.trim() ?? "") !== ""));
  address.addEventListener("input", follow);
  key?.addEventListener("input", follow);
  const connect = button(t("Connect"), async () => {
    connect.disabled = true;
    connect.textContent = t("Connecting…");
    errors.replaceChildren();
    const typed = address.value.trim();
    const again = (text: string) => {
      errors.replaceChildren(notice(text, "err"));
      connect.disabled = false;
      connect.textContent = t("Connect");
    };
    const typedKey = key?.value.trim() ?? "";
    if (key && typedKey !== "") {
      await NativeApi.localSetKey(typed || l.usual, typedKey);
      key.value = "";
      keyStored.value = true;
    }
    let reply: { url?: unknown; models?: unknown };
    try {
      reply = (await NativeApi.localConnect(l.id, typed)) ?? {};
    } catch (e) {
      return again(errorText(e).replace(/^\s*Error:\s*/, ""));
    }
    const models = Array.isArray(reply.models) ? reply.models.filter((m): m is string => typeof m === "string") : [];
    if (models.length === 0) return again(t("No models yet. Download one in {name} first.", { name }));
    ctx.settings[l.setting] = str(reply.url);
    if (!models.includes(str(chatModels(ctx)[l.id]))) setChatModel(ctx, l.id, models[0]);
    await ctx.save();
    ctx.refresh();
  }, "chat-connect");
  card.append(el("div", "chat-local-form", address, key, connect), hintBox, errors);
  follow();
  return card;
}

export async function buildChat(ctx: SettingsContext): Promise<Node[]> {
  const secrets = [...CLOUDS.map((c) => c.secret), CUSTOM_KEY];
  const present = await Promise.all(secrets.map(async (s) => (await NativeApi.secretPresent(s)) === true));
  const have = new Set(secrets.filter((_, i) => present[i]));
  const keyStored = { value: have.has(CUSTOM_KEY) };
  const current = str(ctx.settings.chatProvider);

  const options: [string, string][] = [["tovel", t("Tovel (on your PC)")], ...CLOUDS.map((c) => [c.id, c.name] as [string, string])];
  for (const l of LOCALS) if (str(ctx.settings[l.setting]) !== "" || l.id === current) options.push([l.id, t(l.name)]);
  if (!options.some(([id]) => id === current)) options.push([current, current]);
  const who = select(options, current, async (value) => {
    ctx.settings.chatProvider = value;
    await ctx.save();
    ctx.refresh();
  });
  who.classList.add("chat-provider-choice");

  return [
    group(null, row(t("Answered by"), null, who)),
    group(null, ...CLOUDS.map((c) => cloudCard(ctx, c, have))),
    group(
      t("Local models"),
      footnote(
        t(
          "Chat with a model you run yourself: Ollama or LM Studio (leave the address empty for the usual one on this computer), or any server that speaks the OpenAI API, such as vLLM or llama.cpp. Once connected, it joins the “Who answers” list above.",
        ),
      ),
      ...LOCALS.map((l) => localCard(ctx, l, keyStored)),
    ),
  ];
}
