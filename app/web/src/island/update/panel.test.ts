// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { setAppLanguage } from "../../engine/i18n";
import { UpdatePanel, type UpdateAction } from "./panel";
import type { UpdateState } from "./state";

const offer: UpdateState = {
  version: "1.0.34",
  phase: "offer",
  notes: "- Faster start\n* Fixes\n\n• New look",
  done: 0,
  total: null,
  error: "",
};

function shown(el: HTMLElement) {
  const q = (s: string) => el.querySelector<HTMLElement>(s);
  return {
    title: q(".update-title")?.textContent ?? null,
    line: q(".update-line")?.textContent ?? null,
    bar: q(".update-fill")?.style.width ?? null,
    badge: q(".update-badge") !== null,
    link: q(".update-link") !== null,
    buttons: [...el.querySelectorAll<HTMLElement>(".update-button")].map((b) => b.textContent),
  };
}

describe("update panel", () => {
  let el: HTMLElement;
  let clicked: UpdateAction[];
  let panel: UpdatePanel;
  beforeEach(() => {
    setAppLanguage("en");
    el = document.createElement("section");
    clicked = [];
    panel = new UpdatePanel(el, (a) => clicked.push(a));
  });

  it("draws each phase", () => {
    const cases: [UpdateState, ReturnType<typeof shown>][] = [
      [
        offer,
        {
          title: "Update available: Tovel 1.0.34",
          line: "A new version of Tovel is ready. Your settings and accounts stay as they are.",
          bar: null,
          badge: true,
          link: true,
          buttons: ["Update", "Not now"],
        },
      ],
      [
        { ...offer, phase: "downloading" },
        { title: "Update available: Tovel 1.0.34", line: "Downloading…", bar: "8%", badge: true, link: false, buttons: [] },
      ],
      [
        { ...offer, phase: "downloading", done: 250, total: 1000 },
        { title: "Update available: Tovel 1.0.34", line: "Downloading… 25%", bar: "25%", badge: true, link: false, buttons: [] },
      ],
      [
        { ...offer, phase: "installing", done: 1000, total: 1000 },
        {
          title: "Update available: Tovel 1.0.34",
          line: "Installing… Tovel comes back on his own.",
          bar: "100%",
          badge: true,
          link: false,
          buttons: [],
        },
      ],
      [
        { ...offer, phase: "error", error: "There is no update to install." },
        {
          title: "The update didn't work",
          line: "There is no update to install.",
          bar: null,
          badge: false,
          link: false,
          buttons: ["Try again", "Close"],
        },
      ],
      [
        { ...offer, version: "", phase: "upToDate", notes: "" },
        { title: "Tovel is up to date.", line: null, bar: null, badge: false, link: false, buttons: ["Close"] },
      ],
    ];
    for (const [state, want] of cases) {
      panel.render(state, false);
      expect(shown(el), state.phase).toEqual(want);
    }
    panel.render(null, false);
    expect(el.children.length).toBe(0);
  });

  it("lists the notes in their panel and hands the clicks on", () => {
    panel.render(offer, false);
    el.querySelector<HTMLElement>(".update-link")!.click();
    panel.render(offer, true);
    expect(el.querySelector(".update-title")?.textContent).toBe("What's new in Tovel 1.0.34");
    expect([...el.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["Faster start", "Fixes", "New look"]);
    const buttons = [...el.querySelectorAll<HTMLElement>(".update-button")];
    expect(buttons.map((b) => b.textContent)).toEqual(["Update", "Back"]);
    for (const b of buttons) b.click();
    expect(clicked).toEqual(["notes", "now", "back"]);
    // Out of the offer the panel is gone.
    panel.render({ ...offer, phase: "downloading" }, true);
    expect(el.querySelector("li")).toBeNull();
  });

  it("speaks the interface language", () => {
    setAppLanguage("pt-BR");
    panel.render(offer, false);
    expect(shown(el).buttons).toEqual(["Atualizar", "Agora não"]);
    expect(shown(el).title).toBe("Atualização disponível: Tovel 1.0.34");
  });
});
