// The custom theme's editor: a name, the main colour and the colour of
// information, each from swatches, the system picker or a typed code, with a
// warning when the two are hard to read together.
import { translate as t } from "../../engine/i18n";
import { Debounce, SETTINGS_WAITS } from "../../engine/settings_copy";
import { BASE_SWATCHES, contrast_ratio, DEFAULT_CUSTOM_THEME, INK_SWATCHES, MIN_CONTRAST, normalise_hex, type CustomTheme } from "../../engine/theme";
import type { SettingsContext } from "../context";
import { button, el, input, notice, row } from "../widgets";

export const lowContrast = (base: string, ink: string) => contrast_ratio(base, ink) < MIN_CONTRAST;

export type WorkingTheme = Required<CustomTheme>;

export function workingTheme(stored: unknown): WorkingTheme {
  const s = stored && typeof stored === "object" ? (stored as Partial<CustomTheme>) : {};
  return {
    name: typeof s.name === "string" ? s.name : DEFAULT_CUSTOM_THEME.name,
    base: normalise_hex(s.base) ?? DEFAULT_CUSTOM_THEME.base,
    ink: normalise_hex(s.ink) ?? DEFAULT_CUSTOM_THEME.ink,
  };
}

// Swatches, "Another colour" over the system picker, and a code field.
function colourPicker(swatches: readonly string[], current: () => string, choose: (hex: string) => void): HTMLElement {
  const wrap = el("div", "colour-picker");
  const code = el("input", "colour-code");
  code.maxLength = 7;
  code.spellcheck = false;
  code.autocomplete = "off";
  const system = el("input", "colour-system");
  system.type = "color";
  system.tabIndex = -1;
  const other = el("button", "swatch other", system, el("span", "plus", "+"));
  other.type = "button";
  other.setAttribute("aria-label", t("Another colour"));
  other.addEventListener("click", () => system.click());
  const pick = (value: unknown) => {
    const hex = normalise_hex(value);
    if (!hex || hex === current()) return;
    choose(hex);
    draw();
  };
  system.addEventListener("input", () => pick(system.value));
  const commit = () => {
    const hex = normalise_hex(code.value);
    if (hex && hex !== current()) pick(hex);
    else code.value = current();
  };
  code.addEventListener("change", commit);
  code.addEventListener("keydown", (e) => {
    if (e.key === "Enter") commit();
  });
  const buttons = swatches.map((hex) => {
    const b = el("button", "swatch");
    b.type = "button";
    b.dataset.colour = hex;
    b.style.background = hex;
    b.setAttribute("aria-label", hex);
    b.addEventListener("click", () => pick(hex));
    return b;
  });
  function draw(): void {
    const now = current();
    for (const b of buttons) b.classList.toggle("chosen", b.dataset.colour === now);
    const custom = !swatches.includes(now);
    other.classList.toggle("chosen", custom);
    other.style.background = custom ? now : "";
    system.value = now.toLowerCase();
    code.value = now;
  }
  draw();
  wrap.append(...buttons, other, code);
  return wrap;
}

// `changed` runs after each change, before the save's wait.
export function colourEditor(ctx: SettingsContext, changed: () => void): HTMLElement {
  const work = workingTheme(ctx.settings.customTheme);
  const warning = el("div", "contrast-warning");
  const save = new Debounce(SETTINGS_WAITS.customTheme, () => void ctx.save());
  const update = () => {
    ctx.settings.customTheme = { ...work };
    ctx.applyLook();
    warning.replaceChildren(lowContrast(work.base, work.ink) ? notice(t("With these two colours, the information may be hard to read."), "warn") : "");
    changed();
    save.poke();
  };
  warning.replaceChildren(lowContrast(work.base, work.ink) ? notice(t("With these two colours, the information may be hard to read."), "warn") : "");
  const name = input(work.name, t("Custom"));
  name.maxLength = 24;
  name.classList.add("theme-name");
  name.addEventListener("input", () => {
    work.name = name.value;
    update();
  });
  const body = el("div", "colour-editor");
  const build = () =>
    body.replaceChildren(
      row(t("Name"), null, name),
      row(t("Main colour"), null, colourPicker(BASE_SWATCHES, () => work.base, (hex) => ((work.base = hex), update()))),
      row(t("Information"), null, colourPicker(INK_SWATCHES, () => work.ink, (hex) => ((work.ink = hex), update()))),
      warning,
      button(t("Back to the default colours"), () => {
        work.base = DEFAULT_CUSTOM_THEME.base;
        work.ink = DEFAULT_CUSTOM_THEME.ink;
        update();
        build();
      }, "colours-reset"),
    );
  build();
  return body;
}
