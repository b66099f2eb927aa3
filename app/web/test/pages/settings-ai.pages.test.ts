// The local AI page in Chromium with the shell double: the download button
// and its metered confirmation, the notices, the progress bar, the models
// list, and the redraws that "ai-status" brings.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const GIB = 1_073_741_824;

// Nothing installed on a PC with 16 GiB, as `ai_status` answers it.
const NOTHING = {
  supported: true,
  ready: false,
  downloading: false,
  phase: "",
  done: 0,
  total: 0,
  error: null as string | null,
  running: false,
  loading: false,
  bytes: 0,
  need: 4_373_864_997,
  partial: false,
  metered: false,
  enoughMemory: true,
  memory: 16 * GIB,
  model: "Gemma 4 E2B",
  device: null as string | null,
};
type Status = typeof NOTHING & Record<string, unknown>;

// The page open on a status the test may change; `ai_status` answers the latest.
async function aiPage(status: Partial<Status>, more: { language?: string; answers?: Record<string, unknown> } = {}) {
  const state = { status: { ...NOTHING, ...status } as Status };
  open = await openSettings(browser(), {
    visible: true,
    settings: { language: more.language ?? "en" },
    answers: { ai_status: () => state.status, ai_download: null, ai_cancel: null, ...more.answers },
  });
  await open.page.click('.nav-item[data-page="ai"]');
  await open.shows(".ai-status");
  const s = open;
  return {
    s,
    // Sets the status and sends it as the native side does.
    push: async (change: Partial<Status>) => {
      state.status = { ...state.status, ...change };
      await s.emit("ai-status", state.status);
    },
  };
}

const mainButton = (s: SettingsPage) => s.page.$eval(".ai-main", (b) => ((b as HTMLElement).hidden ? null : b.textContent));
const notices = (s: SettingsPage) => texts(s.page, ".ai-notices .notice");
const waitText = (s: SettingsPage, selector: string, text: string | null) =>
  s.page.waitForFunction(
    ([sel, want]) => {
      const e = document.querySelector(sel) as HTMLElement | null;
      return (e && !e.hidden ? e.textContent : null) === want;
    },
    [selector, text] as const,
    { timeout: 5000 },
  );

describe("the download button", () => {
  test("on a metered connection the first click only warns; the second downloads", async () => {
    const { s } = await aiPage({ metered: true });
    expect(await mainButton(s)).toBe("Download Tovel's AI (4.1 GB)");
    await s.page.click(".ai-main");
    await waitText(s, ".ai-main", "Download anyway");
    expect(await notices(s)).toEqual(["This connection is metered (a phone's hotspot or a data plan). Download 4.1 GB anyway?"]);
    expect(s.calls("ai_download")).toHaveLength(0);
    await s.page.click(".ai-main");
    await s.page.waitForFunction(() => document.querySelectorAll(".ai-notices .notice").length === 0);
    expect(s.calls("ai_download")).toHaveLength(1);
  });

  test("unmetered, one click downloads; a refusal shows its text", async () => {
    const { s } = await aiPage({}, { answers: { ai_download: () => Promise.reject(new Error("Tovel's AI needs a PC with 8 GB of memory or more.")) } });
    await s.page.click(".ai-main");
    await s.page.waitForSelector(".ai-notices .notice.err");
    expect(s.calls("ai_download")).toHaveLength(1);
    expect(await notices(s)).toEqual(["Tovel's AI needs a PC with 8 GB of memory or more."]);
  });

  test.each([
    ["en", "5.6 GB"],
    ["pt-BR", "5,6 GB"],
  ])("below 7.5 GiB (%s): no button, the memory in GB in the notice", async (language, shown) => {
    const { s } = await aiPage({ enoughMemory: false, memory: 6_000_000_000 }, { language });
    expect(await mainButton(s)).toBeNull();
    const [text, ...rest] = await notices(s);
    expect(rest).toEqual([]);
    expect(text).toContain(` ${shown}.`);
    expect(await texts(s.page, ".ai-info")).toEqual([""]);
  });
});

describe("a download under way", () => {
  test("a failure shows until the next download starts", async () => {
    const stopped = "The download stopped. It goes on from where it was when you try again.";
    const { s, push } = await aiPage({ error: stopped, partial: true, need: 2 * GIB });
    expect(await notices(s)).toEqual([stopped]);
    expect(await mainButton(s)).toBe("Continue the download (2.0 GB to go)");
    await push({ need: GIB + 1 });
    await waitText(s, ".ai-main", "Continue the download (1.0 GB to go)");
    expect(await notices(s)).toEqual([stopped]);
    await push({ downloading: true, phase: "download", total: GIB });
    await s.page.waitForSelector(".ai-cancel:not([hidden])");
    expect(await notices(s)).toEqual([]);
  });

  test("a build with nothing to download from says so and where the files go, with no button to try", async () => {
    const cannot = "This build of Tovel can't download its AI. To use it, put llama-server in /d/ia/llama and the model files in /d/ia/modelos.";
    const { s } = await aiPage({ cannotDownload: cannot });
    expect(await mainButton(s)).toBeNull();
    expect(await notices(s)).toEqual([cannot]);
    expect(await texts(s.page, ".ai-info")).toEqual([""]);
  });

  test("with the default model ready, another model's failed download shows", async () => {
    const failed = "The download didn't start. Check the internet and try again.";
    const { s, push } = await aiPage({ ready: true, bytes: 4 * GIB }, { answers: { ai_models: [] } });
    await push({ downloading: true, phase: "download", total: GIB });
    await s.page.waitForSelector(".ai-cancel:not([hidden])");
    await push({ downloading: false, phase: "", total: 0, error: failed });
    await s.page.waitForFunction(() => document.querySelector(".ai-notices .notice") !== null, null, { timeout: 5000 });
    expect(await notices(s)).toEqual([failed]);
  });

  test("cancel: no notice, and the resume button with the bytes still missing", async () => {
    const { s, push } = await aiPage({ downloading: true, phase: "download", done: 1 * GIB, total: 4 * GIB });
    await push({ done: 1.5 * GIB });
    await waitText(s, ".ai-info", "1.5 GB of 4.0 GB");
    await s.page.click(".ai-cancel");
    expect(s.calls("ai_cancel")).toHaveLength(1);
    await push({ downloading: false, phase: "", done: 0, total: 0, partial: true, need: 2.5 * GIB });
    await waitText(s, ".ai-main", "Continue the download (2.5 GB to go)");
    expect(await notices(s)).toEqual([]);
    expect(await s.page.$eval(".ai-cancel", (b) => (b as HTMLElement).hidden)).toBe(true);
  });

  test("done above total draws a full bar; progress redraws the panel without rebuilding the page", async () => {
    const { s, push } = await aiPage({});
    await push({ downloading: true, phase: "download", done: 0, total: 100 * 1024 * 1024 });
    await s.page.waitForSelector(".ai-bar:not([hidden])");
    const asked = s.calls("ai_status").length;
    await push({ done: 150 * 1024 * 1024 });
    await waitText(s, ".ai-info", "0.1 GB of 0.1 GB");
    expect(await s.page.$eval(".ai-bar", (b) => [b.getAttribute("aria-valuenow"), (b.firstElementChild as HTMLElement).style.width])).toEqual(["100", "100%"]);
    await push({ phase: "verify" });
    await waitText(s, ".ai-info", "Checking the download…");
    expect(s.calls("ai_status")).toHaveLength(asked);
  });
});

const model = (id: string, more: Record<string, unknown>) => ({
  id,
  label: id,
  tier: "forte",
  size: 5 * GIB,
  ramGb: 16,
  vramGb: 8,
  screen: true,
  downloaded: false,
  partial: false,
  downloading: false,
  fit: "good",
  chosen: false,
  loaded: false,
  ...more,
});

describe("the models list", () => {
  const MODELS = [
    model("gemma4-e2b", { tier: "leve", screen: false, downloaded: true, chosen: true }),
    model("qwen3vl-4b", { tier: "medio", downloaded: true }),
    model("qwen3vl-8b", { partial: true, fit: "slow" }),
    model("qwen3vl-30b-a3b", { tier: "muito_forte", fit: "no" }),
  ];
  const controls = (s: SettingsPage, id: string) => texts(s.page, `.setting[data-model="${id}"] .setting-control > *`);

  test("each model's controls by its state", async () => {
    const { s } = await aiPage({ ready: true, bytes: 4 * GIB }, { answers: { ai_models: MODELS } });
    await s.shows('.setting[data-model="gemma4-e2b"]');
    expect(await controls(s, "gemma4-e2b")).toEqual(["Roda bem", "Em uso"]);
    expect(await controls(s, "qwen3vl-4b")).toEqual(["Roda bem", "Usar", "Remover"]);
    expect(await controls(s, "qwen3vl-8b")).toEqual(["Roda devagar", "Continuar"]);
    expect(await controls(s, "qwen3vl-30b-a3b")).toEqual(["Não roda neste PC"]);
    expect(await texts(s.page, '.setting[data-model="qwen3vl-8b"] .setting-name')).toEqual(["Forte · qwen3vl-8b"]);
    expect(await mainButton(s)).toBeNull();
    expect(await texts(s.page, ".ai-info")).toEqual(["It takes 4.0 GB on the disk."]);
  });

  test("a list button calls its command, shows a failure without its leading Error:, and redraws", async () => {
    const { s } = await aiPage(
      { ready: true },
      { answers: { ai_models: MODELS, ai_remove_model: () => Promise.reject(new Error("Error: the file is in use")) } },
    );
    await s.shows('.setting[data-model="qwen3vl-4b"]');
    const listed = s.calls("ai_models").length;
    await s.page.click('.setting[data-model="qwen3vl-4b"] button:text("Remover")');
    await s.page.waitForFunction((n) => (window as any).__calls.filter((c: { command: string }) => c.command === "ai_models").length > n, listed);
    expect(s.calls("ai_remove_model").map((c) => c.args.id)).toEqual(["qwen3vl-4b"]);
    expect(await texts(s.page, ".ai-model-notices .notice.err")).toEqual(["the file is in use"]);
    await s.page.click('.setting[data-model="qwen3vl-4b"] button:text("Usar")');
    await expect.poll(() => s.stored().aiModel).toBe("qwen3vl-4b");
  });
});
