// The voice commands page in Chromium with a speech-synthesis double: the
// voice list and its late arrival, a saved voice that is gone, the sample,
// the spoken-replies switch and the shortcut named in the first paragraph.
import type { Page } from "playwright-core";
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsOptions, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

type Voice = { name: string; lang: string };
const MARIA = { name: "Microsoft Maria - Portuguese (Brazil)", lang: "pt-BR" };
const DANIEL = { name: "Daniel", lang: "pt_br" };
const JOANA = { name: "Joana - Portuguese (Portugal)", lang: "pt-PT" };
const ALEX = { name: "Alex", lang: "en-US" };

// The page's speech synthesis: `__voices` as installed, `__spoken` what was said.
async function speechDouble(page: Page, voices: Voice[]): Promise<void> {
  await page.addInitScript((installed) => {
    const w = window as unknown as Record<string, any>;
    w.__voices = installed;
    w.__spoken = [];
    const synth = {
      onvoiceschanged: null as null | (() => void),
      getVoices: () => w.__voices,
      cancel: () => {},
      speak: (u: any) => w.__spoken.push({ text: u.text, voice: u.voice?.name ?? null, lang: u.lang, rate: u.rate }),
    };
    Object.defineProperty(window, "speechSynthesis", { value: synth, configurable: true });
    w.SpeechSynthesisUtterance = class {
      voice: unknown = null;
      lang = "";
      rate = 1;
      onend: unknown = null;
      constructor(public text: string) {}
    };
  }, voices);
}

async function voicePage(voices: Voice[], options: SettingsOptions = {}): Promise<SettingsPage> {
  open = await openSettings(browser(), {
    visible: true,
    ...options,
    settings: { language: "en", ...options.settings },
    beforeLoad: (page) => speechDouble(page, voices),
  });
  await open.page.click('.nav-item[data-page="voice"]');
  await open.shows(".voice-select");
  return open;
}

const options = (s: SettingsPage) => texts(s.page, ".voice-select option");
// The option shown as chosen, and its value.
const chosen = (s: SettingsPage) =>
  s.page.$eval(".voice-select", (e) => {
    const o = (e as HTMLSelectElement).selectedOptions[0];
    return o ? [o.textContent, o.value] : null;
  });

describe("the voice list", () => {
  test("a saved voice that is gone shows as the first one and stays saved", async () => {
    const s = await voicePage([JOANA, MARIA, ALEX, DANIEL], { settings: { voiceName: "Microsoft Antonio - Portuguese (Brazil)" } });
    expect(await options(s)).toEqual(["The first one", "Maria", "Daniel"]);
    expect(await chosen(s)).toEqual(["The first one", ""]);
    expect(s.saves()).toHaveLength(0);
    expect(s.stored().voiceName).toBe("Microsoft Antonio - Portuguese (Brazil)");
    await s.page.click("button:text('Listen')");
    expect(await s.page.evaluate(() => (window as any).__spoken)).toEqual([{ text: "Oi! Eu sou o Tovel.", voice: MARIA.name, lang: "pt-BR", rate: 1.05 }]);
  });

  test("a voice still installed is chosen; choosing another saves its full name", async () => {
    const s = await voicePage([MARIA, DANIEL], { settings: { voiceName: "Daniel" } });
    expect(await chosen(s)).toEqual(["Daniel", "Daniel"]);
    await s.page.selectOption(".voice-select", MARIA.name);
    await expect.poll(() => s.saves().map((r) => r.voiceName)).toEqual([MARIA.name]);
  });

  test("without Portuguese voices it says so, and fills when the voices arrive late", async () => {
    const s = await voicePage([ALEX]);
    expect(await options(s)).toEqual(["No Portuguese voice installed"]);
    expect(await s.page.$eval(".voice-select", (e) => (e as HTMLSelectElement).disabled)).toBe(true);
    await s.page.evaluate((late) => {
      const w = window as any;
      w.__voices = late;
      w.speechSynthesis.onvoiceschanged?.();
    }, [ALEX, JOANA]);
    // with no Brazilian voice every "pt" voice counts
    expect(await options(s)).toEqual(["The first one", "Joana"]);
    expect(await s.page.$eval(".voice-select", (e) => (e as HTMLSelectElement).disabled)).toBe(false);
  });
});

test("with no Portuguese voice in the web view the system's are listed, and Listen speaks with them", async () => {
  const system = [
    { id: "pt-br", name: "Portuguese (Brazil)", lang: "pt-BR" },
    { id: "pt", name: "Portuguese (Portugal)", lang: "pt" },
  ];
  const s = await voicePage([ALEX], { answers: { speech_voices: system, speech_say: { voice: "pt", stopped: false } } });
  await expect.poll(() => options(s)).toEqual(["The first one", "Portuguese (Brazil)", "Portuguese (Portugal)"]);
  await s.page.selectOption(".voice-select", "Portuguese (Portugal)");
  await expect.poll(() => s.saves().map((r) => r.voiceName)).toEqual(["Portuguese (Portugal)"]);
  await s.page.click("button:text('Listen')");
  await expect.poll(() => s.calls("speech_say").map((c) => c.args)).toEqual([{ text: "Oi! Eu sou o Tovel.", voice: "Portuguese (Portugal)" }]);
  expect(await s.page.evaluate(() => (window as any).__spoken)).toEqual([]);
});

describe("the page", () => {
  test.each([
    ["the default key", undefined, "Hold Right Shift, say one of these"],
    ["the shortcut switched off", { voiceCommand: { keys: "RightShift", enabled: false } }, "Hold the voice shortcut, say one of these"],
    ["the shortcut without keys", { voiceCommand: { keys: "", enabled: true } }, "Hold the voice shortcut, say one of these"],
  ])("%s is named in the first paragraph", async (_name, shortcuts, start) => {
    const s = await voicePage([MARIA], shortcuts ? { settings: { shortcuts } } : {});
    expect((await texts(s.page, ".voice-intro"))[0]).toMatch(new RegExp(`^${start}`));
  });

  test("lists every command's sentence under its area, and the switch saves spoken replies", async () => {
    const s = await voicePage([MARIA], { settings: { voiceReplies: undefined } });
    const titles = await texts(s.page, ".group-title");
    expect(titles.slice(-11)).toEqual(["Email", "Agenda", "Lembretes", "Notas", "Notícias", "Finanças", "Música", "Pomodoro", "Claude", "Tovel", "WhatsApp e notificações"]);
    const sentences = await texts(s.page, ".voice-sentence");
    expect(sentences).toHaveLength(62);
    expect(sentences[0]).toBe("“abre o gmail”");
    await s.page.click('.setting:has-text("Answer out loud") .switch');
    await expect.poll(() => s.saves().map((r) => r.voiceReplies)).toEqual([false]);
  });
});
