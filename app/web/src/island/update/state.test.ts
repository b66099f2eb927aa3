import { afterEach, describe, expect, it } from "vitest";
import { setAppLanguage } from "../../engine/i18n";
import {
  noteLines,
  onAvailable,
  onFailed,
  onInstall,
  onNone,
  onProgress,
  reasonOfError,
  updateMessage,
  updateTexts,
  type UpdateState,
} from "./state";

const offer: UpdateState = { version: "1.0.34", phase: "offer", notes: "- Faster", done: 0, total: null, error: "" };
const downloading: UpdateState = { ...offer, phase: "downloading" };

afterEach(() => setAppLanguage("pt-BR"));

describe("update state", () => {
  it("takes an offer unless a download runs or the same offer is shown", () => {
    const next = { version: "1.0.35", notes: "x" };
    expect(onAvailable(null, next)).toMatchObject({ phase: "offer", version: "1.0.35", notes: "x" });
    expect(onAvailable(offer, next)?.version).toBe("1.0.35");
    expect(onAvailable(offer, { version: "1.0.34", notes: "" })).toBeNull();
    expect(onAvailable(downloading, next)).toBeNull();
    expect(onAvailable({ ...offer, phase: "installing" }, next)).toBeNull();
    expect(onAvailable({ ...offer, phase: "error" }, { version: "1.0.34", notes: "" })?.phase).toBe("offer");
  });

  it("follows progress only while downloading, installing once done reaches the total", () => {
    const cases: [UpdateState | null, number, number | null, string | null][] = [
      [downloading, 10, 1000, "downloading"],
      [downloading, 1000, 1000, "installing"],
      [downloading, 1200, 1000, "installing"],
      [downloading, 500_000, null, "downloading"],
      [{ ...offer, phase: "installing" }, 5, 1000, "downloading"],
      [offer, 1000, 1000, null],
      [null, 1000, 1000, null],
    ];
    for (const [state, done, total, phase] of cases) {
      const next = onProgress(state, done, total);
      expect(next?.phase ?? null, `${state?.phase} ${done}/${total}`).toBe(phase);
      if (next) expect([next.done, next.total]).toEqual([done, total]);
    }
  });

  it("starts an install from an offer or an error only, and keeps the version through a failure", () => {
    expect(onInstall(offer)).toMatchObject({ phase: "downloading", version: "1.0.34", done: 0, total: null });
    expect(onInstall({ ...offer, phase: "error" })?.phase).toBe("downloading");
    expect(onInstall(downloading)).toBeNull();
    expect(onInstall({ ...offer, phase: "installing" })).toBeNull();
    expect(onFailed(downloading, "offline")).toMatchObject({ phase: "error", version: "1.0.34" });
    expect(onFailed(null, "offline").version).toBe("");
    expect(onNone()).toMatchObject({ phase: "upToDate", version: "" });
  });
});

describe("update texts", () => {
  it("gives each reason its message", () => {
    setAppLanguage("en");
    const cases: [string, string][] = [
      ["offline", "Couldn't reach Tovel's site. Check the internet and try again."],
      ["signature", "The download didn't pass the signature check, so nothing was installed."],
      ["notReady", "Automatic updates aren't set up in this version yet."],
      ["none", "There is no update to install."],
      ["install: Download request failed with status: 404", "Something went wrong: Download request failed with status: 404"],
      ["install:disk full", "Something went wrong: disk full"],
      ["odd", "Something went wrong: odd"],
    ];
    for (const [reason, message] of cases) expect(updateMessage(reason), reason).toBe(message);
    expect(reasonOfError(new Error("Error:  offline"))).toBe("offline");
    expect(reasonOfError("signature")).toBe("signature");
    setAppLanguage("pt-BR");
    expect(updateMessage("offline")).toBe("Não foi possível acessar o site do Tovel. Verifique a internet e tente de novo.");
  });

  it("strips list marks from the notes and drops empty lines", () => {
    expect(noteLines("- Faster start\n* Fixes\r\n  •  New look  \n\n-\n   \nPlain line\n--double")).toEqual([
      "Faster start",
      "Fixes",
      "New look",
      "Plain line",
      "-double",
    ]);
    expect(noteLines("")).toEqual([]);
  });

  it("shows per phase its title, line, bar and buttons", () => {
    setAppLanguage("en");
    const cases: [UpdateState, Partial<ReturnType<typeof updateTexts>>][] = [
      [
        offer,
        {
          title: "Update available: Tovel 1.0.34",
          line: "A new version of Tovel is ready. Your settings and accounts stay as they are.",
          bar: null,
          buttons: ["now", "later"],
          festive: true,
          notes: true,
        },
      ],
      [{ ...offer, notes: " - \n *  \n" }, { notes: false }],
      [{ ...downloading, done: 0, total: null }, { line: "Downloading…", bar: 8, buttons: [], festive: true, notes: false }],
      [{ ...downloading, done: 333, total: 1000 }, { line: "Downloading… 33%", bar: 33 }],
      [{ ...downloading, done: 995, total: 1000 }, { line: "Downloading… 100%", bar: 100 }],
      [
        { ...offer, phase: "installing", done: 1000, total: 1000 },
        { line: "Installing… Tovel comes back on his own.", bar: 100, buttons: [], festive: true },
      ],
      [
        { ...offer, phase: "error", error: "There is no update to install." },
        { title: "The update didn't work", line: "There is no update to install.", buttons: ["retry", "close"], festive: false },
      ],
      [onNone(), { title: "Tovel is up to date.", line: "", bar: null, buttons: ["close"], festive: false }],
    ];
    for (const [state, want] of cases) expect(updateTexts(state), JSON.stringify(state)).toMatchObject(want);
  });
});
