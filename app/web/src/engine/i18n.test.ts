// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

type I18n = typeof import("./i18n");
let i18n: I18n;

// Every test starts from a fresh page: catalogue language "en", app language "pt-BR".
beforeEach(async () => {
  vi.resetModules();
  document.documentElement.removeAttribute("lang");
  delete document.documentElement.dataset.dir;
  i18n = await import("./i18n");
});

const fixture = () =>
  i18n.useCatalogueDocuments([
    {
      strings: {
        "{count} files": {
          en: { one: "{count} file", other: "{count} files" },
          "pt-BR": { one: "{count} arquivo", other: "{count} arquivos" },
          ar: { zero: "z", one: "o", two: "t", few: "f", many: "m", other: "x" },
        },
        "Hello {name}": { "pt-BR": "Olá {name}", es: "Hola {name}" },
        "Only other": { "pt-BR": { other: "só outro" } },
        "First form": { "pt-BR": { many: "primeiro" } },
        "No forms": { "pt-BR": {} },
        "Spanish only": { es: "solo español" },
        "{n} messages": { "pt-BR": "{n} mensagens (texto)" },
        "{count} hours": { en: { one: "an hour", other: "{count} hours" }, "pt-BR": { one: "" } },
        Replaced: { "pt-BR": "primeiro" },
      },
    },
    { strings: { Replaced: { "pt-BR": "segundo" }, Skipped: "not an object" } },
  ]);

describe("the carried catalogue", () => {
  it("holds the core texts in Portuguese", () => {
    expect(i18n.translate("The server's answer is too large.")).toBe("The server's answer is too large.");
    i18n.setAppLanguage("pt-BR");
    expect(i18n.translate("The server's answer is too large.")).toBe("A resposta do servidor é grande demais.");
    expect(i18n.translate("Network error: {error}", { error: "reset" })).toBe("Erro de rede: reset");
  });
});

describe("languages", () => {
  it.each([
    ["en", "en", true],
    ["en-US", "pt-BR", false],
    ["EN", "pt-BR", false],
    ["", "pt-BR", false],
    [undefined, "pt-BR", false],
    ["pt-BR", "pt-BR", false],
    ["es", "pt-BR", false],
  ])("setAppLanguage(%j) gives %s, changed %s", (language, app, changed) => {
    expect(i18n.setAppLanguage(language)).toBe(changed);
    expect(i18n.getAppLanguage()).toBe(app);
    expect(i18n.getCatalogLanguage()).toBe(app);
    expect(document.documentElement.lang).toBe(app);
  });

  it("reports a change of the app language only once", () => {
    expect(i18n.setAppLanguage("en")).toBe(true);
    expect(i18n.setAppLanguage("en")).toBe(false);
    expect(i18n.setAppLanguage("pt-BR")).toBe(true);
  });

  it("setCatalogLanguage takes only the ten codes and sets the direction", () => {
    const heard: string[] = [];
    i18n.onLanguageChange((code) => heard.push(code));
    expect(i18n.setCatalogLanguage("de")).toBe(false);
    expect(i18n.getCatalogLanguage()).toBe("en");
    expect(document.documentElement.hasAttribute("lang")).toBe(false);
    expect(i18n.setCatalogLanguage("en")).toBe(false);
    expect(heard).toEqual([]);

    expect(i18n.setCatalogLanguage("ar")).toBe(true);
    expect(document.documentElement.lang).toBe("ar");
    expect(document.documentElement.dataset.dir).toBe("rtl");
    expect(i18n.setCatalogLanguage("ar")).toBe(false);
    expect(i18n.setCatalogLanguage("zh-Hans")).toBe(true);
    expect(document.documentElement.dataset.dir).toBe("ltr");
    expect(heard).toEqual(["ar", "zh-Hans"]);
  });

  it("calls every listener over a copy, past one that throws", () => {
    const heard: string[] = [];
    const remove = i18n.onLanguageChange(() => {
      heard.push("once");
      remove();
    });
    i18n.onLanguageChange(() => {
      throw new Error("listener failed");
    });
    i18n.onLanguageChange((code) => heard.push(code));
    // The failure is thrown again outside the change, where the page's error reporting sees it.
    const rethrown: Array<() => void> = [];
    vi.spyOn(globalThis, "queueMicrotask").mockImplementation((task) => void rethrown.push(task));
    i18n.setCatalogLanguage("fr");
    i18n.setCatalogLanguage("es");
    vi.restoreAllMocks();
    expect(heard).toEqual(["once", "fr", "es"]);
    expect(rethrown).toHaveLength(2);
    expect(rethrown[0]).toThrow("listener failed");
  });
});

describe("translate", () => {
  beforeEach(() => {
    fixture();
    i18n.setAppLanguage("pt-BR");
  });

  it.each([
    ["a text", "Hello {name}", { name: "Ana" }, "Olá Ana"],
    ["count 1 picks one", "{count} files", { count: 1 }, "1 arquivo"],
    ["count 2 picks other", "{count} files", { count: 2 }, "2 arquivos"],
    ["count 1.5 picks one, as the platform's Portuguese rules say", "{count} files", { count: 1.5 }, "1.5 arquivo"],
    ["count 7 picks other", "{count} files", { count: 7 }, "7 arquivos"],
    ["no count counts as 0", "{count} files", undefined, "{count} arquivos"],
    ["a missing category falls back to other", "Only other", { count: 1 }, "só outro"],
    ["without other, the first form", "First form", { count: 1 }, "primeiro"],
    ["an empty plural object gives the key", "No forms", undefined, "No forms"],
    ["no member for the language gives the key", "Spanish only", undefined, "Spanish only"],
    ["no entry gives the key, filled", "Missing {name}", { name: "Bia" }, "Missing Bia"],
    ["a later document wins", "Replaced", undefined, "segundo"],
    ["a member that is not an object is skipped", "Skipped", undefined, "Skipped"],
    ["a placeholder without a value stays", "Hello {name}", { other: 1 }, "Olá {name}"],
    ["values are turned into text", "Hello {name}", { name: 42 }, "Olá 42"],
    ["only word placeholders are filled", "{a-b} {a_1} {}", { "a-b": "x", a_1: "y" }, "{a-b} y {}"],
    ["a filled value is not filled again", "Missing {name}", { name: "{name}" }, "Missing {name}"],
  ])("%s", (_what, key, values, expected) => {
    expect(i18n.translate(key, values)).toBe(expected);
  });

  it("pt-BR counts 0 as plural, as Brazilian usage does", () => {
    expect(i18n.pluralCategory("pt-BR", 0)).toBe("other");
    expect(i18n.pluralCategory("pt-BR", 0.5)).toBe("other");
    expect(i18n.translate("{count} files", { count: 0 })).toBe("0 arquivos");
  });

  it("uses each language's plural rules", () => {
    i18n.setCatalogLanguage("ar");
    const picks = [0, 1, 2, 3, 11, 100].map((count) => i18n.translate("{count} files", { count }));
    expect(picks).toEqual(["z", "o", "t", "f", "m", "x"]);
  });

  it("gives the key in English", () => {
    i18n.setAppLanguage("en");
    expect(i18n.translate("Hello {name}", { name: "Ana" })).toBe("Hello Ana");
    expect(i18n.translate("Hello {name}")).toBe("Hello {name}");
  });
});

describe("translateIn", () => {
  it("reads the context's own entry, else the plain key's, and the text alone in English", () => {
    i18n.useCatalogueDocuments([{ strings: { Done: { "pt-BR": "Concluído" }, "water\u0004Done": { "pt-BR": "Bebi" } } }]);
    i18n.setAppLanguage("pt-BR");
    expect([i18n.translateIn("water", "Done"), i18n.translateIn("other", "Done"), i18n.translateIn("water", "Gone {n}", { n: 1 })]).toEqual([
      "Bebi",
      "Concluído",
      "Gone 1",
    ]);
    i18n.setAppLanguage("en");
    expect(i18n.translateIn("water", "Done")).toBe("Done");
  });
});

describe("translatePlural", () => {
  beforeEach(fixture);

  it.each([
    [1, "one cat"],
    [0, "0 cats"],
    [2, "2 cats"],
  ])("in English without an entry, count %d gives %s", (count, expected) => {
    i18n.setAppLanguage("en");
    expect(i18n.translatePlural("one cat", "{count} cats", count)).toBe(expected);
  });

  it.each([
    ["pt-BR, plural entry, one", "pt-BR", "{count} file", "{count} files", 1, "1 arquivo"],
    ["pt-BR, plural entry, other", "pt-BR", "{count} file", "{count} files", 5, "5 arquivos"],
    ["pt-BR, entry that is a text", "pt-BR", "{n} message", "{n} messages", 1, "{n} mensagens (texto)"],
    ["pt-BR, empty form falls to the English plural object", "pt-BR", "hour", "{count} hours", 1, "an hour"],
    ["pt-BR, no entry: English singular", "pt-BR", "{count} cat", "{count} cats", 1, "1 cat"],
    ["pt-BR, no entry: English plural", "pt-BR", "{count} cat", "{count} cats", 0, "0 cats"],
    ["en, the entry's English forms", "en", "x", "{count} hours", 1, "an hour"],
    ["en, the entry's English forms, other", "en", "x", "{count} hours", 3, "3 hours"],
  ])("%s", (_what, language, singular, plural, count, expected) => {
    i18n.setAppLanguage(language);
    expect(i18n.translatePlural(singular, plural, count)).toBe(expected);
  });

  it("puts the count in place of a given count value", () => {
    i18n.setAppLanguage("pt-BR");
    expect(i18n.translatePlural("{count} file", "{count} files", 2, { count: 9 })).toBe("2 arquivos");
  });
});

describe("lazyText", () => {
  it("translates at the moment it becomes text", () => {
    fixture();
    const label = i18n.lazyText("Hello {name}", { name: "Ana" });
    expect(`${label}`).toBe("Hello Ana");
    i18n.setAppLanguage("pt-BR");
    expect(String(label)).toBe("Olá Ana");
    expect(label.key).toBe("Hello {name}");
  });

  it("marks texts without changing them", () => {
    expect(i18n.markText("Open the chat")).toBe("Open the chat");
  });
});

describe("shortMonthDay", () => {
  it.each([
    ["en", 0, 5, "Jan 5"],
    ["en", 11, 31, "Dec 31"],
    ["pt-BR", 0, 5, "5 de jan."],
    ["es", 0, 5, "5 ene"],
    ["fr", 1, 29, "29 févr."],
    ["pt-BR", 0, Number.NaN, "Jan NaN"],
  ])("%s %d/%d", (language, month, day, expected) => {
    i18n.setCatalogLanguage(language);
    expect(i18n.shortMonthDay(month, day)).toBe(expected);
  });
});
