// The chat page in Chromium with the shell double: a key saved and who then
// answers, connecting and disconnecting local servers, and their hints.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

// A credential store of the named entries, as `secret_present`, `secret_set` and `secret_clear` see it.
function secrets(stored: string[] = []) {
  const have = new Set(stored);
  return {
    have,
    answers: {
      secret_present: (a: Record<string, unknown>) => have.has(String(a.key)),
      secret_set: (a: Record<string, unknown>) => void have.add(String(a.key)),
      secret_clear: (a: Record<string, unknown>) => void have.delete(String(a.key)),
    },
  };
}

async function chatPage(settings: Record<string, unknown>, answers: Record<string, unknown> = {}, stored: string[] = []) {
  const store = secrets(stored);
  open = await openSettings(browser(), {
    visible: true,
    settings: { language: "en", ...settings },
    answers: { chat_models: [], ...store.answers, ...answers },
  });
  await open.page.click('.nav-item[data-page="chat"]');
  await open.shows(".chat-local");
  return { s: open, have: store.have };
}

const lastSave = (s: SettingsPage) => s.saves().at(-1);
const until = (s: SettingsPage, fn: () => boolean) =>
  expect.poll(fn, { timeout: 5000, interval: 20 }).toBe(true);

describe("a cloud key", () => {
  test.each([
    ["claude", "openai"],
    ["tovel", "tovel"],
    ["gemini", "openai"],
  ])("saved for OpenAI while %s has no key leaves the chat with %s", async (provider, after) => {
    const { s, have } = await chatPage({ chatProvider: provider }, { chat_models: [{ id: "gpt-5-mini", label: "GPT-5 mini" }] });
    const card = '.chat-cloud[data-provider="openai"]';
    await s.page.click(`${card} .fold-head`);
    await s.page.fill(`${card} .chat-key`, "  sk-test  ");
    await s.page.click(`${card} .chat-save-key`);
    await until(s, () => s.calls("chat_models").length > 0);
    expect(s.calls("secret_set").map((c) => c.args)).toEqual([{ key: "openai-api-key", value: "sk-test" }]);
    expect(have.has("openai-api-key")).toBe(true);
    expect(s.stored().chatProvider).toBe(after);
    if (after === provider) expect(s.saves()).toEqual([]);
  });

  test("once stored, the model list of chat_models replaces the fixed choice and keeps the current model", async () => {
    const { s } = await chatPage(
      { chatProvider: "openai", chatModels: { openai: "my-fine-tune" } },
      { chat_models: [{ id: "gpt-5", label: "GPT-5" }, { id: "gpt-5-mini", label: "GPT-5 mini" }] },
      ["openai-api-key"],
    );
    const options = '.chat-cloud[data-provider="openai"] .chat-model-select option';
    await s.page.waitForFunction((sel) => document.querySelectorAll(sel).length === 3, options, { timeout: 5000 });
    expect(await texts(s.page, options)).toEqual(["GPT-5", "GPT-5 mini", "my-fine-tune"]);
    await s.page.click('.chat-cloud[data-provider="openai"] .fold-head');
    await s.page.selectOption('.chat-cloud[data-provider="openai"] .chat-model-select', "gpt-5");
    await until(s, () => s.saves().length > 0);
    expect(lastSave(s)!.chatModels).toEqual({ openai: "gpt-5" });
  });
});

test("the search's offscreen build of the page asks no service for its models", async () => {
  const store = secrets(["openai-api-key", "openrouter-api-key"]);
  open = await openSettings(browser(), { visible: true, settings: { language: "en" }, answers: { chat_models: [], ...store.answers } });
  await open.page.fill(".search-box", "key");
  await open.page.waitForSelector(".search-hit, .no-results", { timeout: 10_000 });
  expect(open.calls("chat_models")).toEqual([]);
  await open.page.fill(".search-box", "");
  await open.page.click('.nav-item[data-page="chat"]');
  await until(open, () => open!.calls("chat_models").length === 2);
});

describe("local servers", () => {
  test("Ollama connected with an empty address stores the reply's address and the first model", async () => {
    const { s } = await chatPage({ chatProvider: "claude" }, { local_connect: { url: "http://127.0.0.1:11434", models: ["llama3", "qwen3"], loopback: true } });
    await s.page.click('.chat-local[data-server="ollama"] .chat-connect');
    await until(s, () => s.saves().length > 0);
    expect(s.calls("local_connect").map((c) => c.args)).toEqual([{ provider: "ollama", url: "" }]);
    expect(lastSave(s)).toMatchObject({ ollamaUrl: "http://127.0.0.1:11434", chatModels: { ollama: "llama3" }, chatProvider: "claude" });
    await s.shows('.chat-local[data-server="ollama"] .chat-disconnect');
  });

  test("LM Studio keeps a chosen model the server still lists", async () => {
    const { s } = await chatPage(
      { chatModels: { lmstudio: "qwen3-8b" } },
      { local_connect: { url: "http://127.0.0.1:1234", models: ["gemma-3", "qwen3-8b"], loopback: true } },
    );
    await s.page.fill('.chat-local[data-server="lmstudio"] .chat-address-input', "127.0.0.1:1234");
    await s.page.click('.chat-local[data-server="lmstudio"] .chat-connect');
    await until(s, () => s.saves().length > 0);
    expect(s.calls("local_connect").map((c) => c.args)).toEqual([{ provider: "lmstudio", url: "127.0.0.1:1234" }]);
    expect(lastSave(s)).toMatchObject({ lmstudioUrl: "http://127.0.0.1:1234", chatModels: { lmstudio: "qwen3-8b" } });
  });

  test.each([
    [{ url: "http://127.0.0.1:11434", models: [] }, "No models yet. Download one in Ollama first."],
    [new Error("Error:  Could not reach the server."), "Could not reach the server."],
  ])("a connection answering %j shows %j and can be tried again", async (reply, shown) => {
    const { s } = await chatPage(
      {},
      {
        local_connect: () => {
          if (reply instanceof Error) throw reply;
          return reply;
        },
      },
    );
    const card = '.chat-local[data-server="ollama"]';
    await s.page.click(`${card} .chat-connect`);
    await s.page.waitForFunction((sel) => !(document.querySelector(sel) as HTMLButtonElement).disabled, `${card} .chat-connect`, { timeout: 5000 });
    expect(await texts(s.page, `${card} .chat-connect-errors .notice`)).toEqual([shown]);
    expect(await texts(s.page, `${card} .chat-connect`)).toEqual(["Connect"]);
    expect(s.saves()).toEqual([]);
  });

  test("a custom server's typed key is bound to its address before connecting", async () => {
    const { s } = await chatPage({}, { local_set_key: null, local_connect: { url: "https://ai.example.com/v1", models: ["m1"], loopback: false } });
    const card = '.chat-local[data-server="custom"]';
    await s.page.fill(`${card} .chat-address-input`, "http://ai.example.com/v1");
    await s.page.fill(`${card} .chat-custom-key`, " k-123 ");
    expect(await texts(s.page, `${card} .chat-hint .notice`)).toEqual([
      "Warning: the key would be sent unencrypted (http://) to another machine. Use https://, or a server on this computer.",
    ]);
    await s.page.fill(`${card} .chat-address-input`, "https://ai.example.com/v1");
    await s.page.click(`${card} .chat-connect`);
    await until(s, () => s.saves().length > 0);
    await expect(s.timed().then((t) => t.map((c) => c.command).filter((c) => c.startsWith("local_")))).resolves.toEqual(["local_set_key", "local_connect"]);
    expect(s.calls("local_set_key").map((c) => c.args)).toEqual([{ url: "https://ai.example.com/v1", key: "k-123" }]);
    expect(lastSave(s)).toMatchObject({ customUrl: "https://ai.example.com/v1", chatModels: { custom: "m1" } });
  });

  test.each([
    ["lmstudio", "lmstudioUrl", "claude", []],
    ["custom", "customUrl", "claude", [{ key: "openai-compatible-key" }]],
  ])("disconnecting %s while it answers makes Claude answer", async (id, setting, after, cleared) => {
    const { s } = await chatPage({ chatProvider: id, [setting]: "http://127.0.0.1:1234" }, {}, ["openai-compatible-key"]);
    await s.page.click(`.chat-local[data-server="${id}"] .chat-disconnect`);
    await until(s, () => s.saves().length > 0);
    expect(lastSave(s)).toMatchObject({ chatProvider: after, [setting]: "" });
    expect(s.calls("secret_clear").map((c) => c.args)).toEqual(cleared);
  });

  test("disconnecting a server not in use leaves who answers alone", async () => {
    const { s } = await chatPage({ chatProvider: "gemini", ollamaUrl: "http://127.0.0.1:11434" });
    await s.page.click('.chat-local[data-server="ollama"] .chat-disconnect');
    await until(s, () => s.saves().length > 0);
    expect(lastSave(s)).toMatchObject({ chatProvider: "gemini", ollamaUrl: "" });
  });
});
