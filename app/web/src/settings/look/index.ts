// The appearance page: the interface style with its glass settings, the
// buttons under the mouse, the colour theme with the custom colours, the
// island's rail buttons and the animations while away.
import { resolve_glass_tokens, RIPPLE_DEFAULTS, type GlassTokens } from "../../engine/glass";
import { HOVER_EFFECTS } from "../../engine/hover";
import { translate as t } from "../../engine/i18n";
import { custom_palette, PALETTES, themeIdOf, type Palette, type ThemeId } from "../../engine/theme";
import type { SettingsContext } from "../context";
import { icon, setIcon, TAB_ICONS } from "../icons";
import { button, el, fold, group, range, row, seg, toggle } from "../widgets";
import { colourEditor, workingTheme } from "./colours";
import { railEditor } from "./rail";

const STYLES = [
  ["neumorphism", "Neumorphism", "Soft relief, light and shade"],
  ["glass", "Glass", "Frosted, see-through panes"],
  ["liquid", "Liquid Glass", "Glass that bends the light at its edges"],
] as const;

const HOVER_NAMES: Readonly<Record<(typeof HOVER_EFFECTS)[number], [string, string]>> = {
  pouso: ["Landing", "The button settles under the mouse."],
  magnetico: ["Magnetic", "The button leans towards the mouse."],
  inclinacao: ["3D tilt", "The button tilts with the mouse."],
  icone: ["Living icon", "The icon moves in its own way."],
  luz: ["Light only", "Only a light follows the mouse."],
  elevar: ["Lift", "The button rises a little."],
  nenhum: ["None", "Buttons stay still."],
};

// The glass presets as the user chooses them, and the token sliders over the
// chosen preset: each shows the preset's own value until the user moves it.
const PRESETS = [
  ["apple", "Balanced", "A deep lens with a soft frost"],
  ["claro", "Airy", "Thin glass that shows what is behind"],
  ["fosco", "Frosted", "Milky glass with a heavy frost"],
  ["prisma", "Prism", "Strong lens with colour fringes"],
] as const;

type TokenSlider = [label: string, group: "shell" | "ripple" | null, key: string, min: number, max: number, step: number, shown: (v: number) => string];
const px = (v: number) => `${Math.round(v)} px`;
const pc = (v: number) => `${Math.round(v * 100)}%`;
const TOKEN_SLIDERS: TokenSlider[] = [
  ["Light angle", null, "lightAngle", 0, 360, 1, (v) => `${Math.round(v)}°`],
  ["Edge width", "shell", "bezel", 4, 60, 1, px],
  ["Thickness", "shell", "depth", 0, 60, 1, px],
  ["Blur", "shell", "frost", 0, 30, 0.5, px],
  ["Tint", "shell", "tint", 0, 0.8, 0.01, pc],
  ["Rim light", "shell", "rim", 0, 1, 0.01, pc],
  ["Sheen", "shell", "sheen", 0, 1, 0.01, pc],
  ["Shadow", "shell", "shadow", 0, 1, 0.01, pc],
  ["Ripple strength", "ripple", "strength", 0, 30, 1, px],
  ["Ripple size", "ripple", "size", 8, 80, 1, px],
  ["Ripple speed", "ripple", "speed", 50, 800, 10, (v) => `${Math.round(v)} px/s`],
  ["Ripple duration", "ripple", "duration", 0.2, 3, 0.1, (v) => `${v.toFixed(1)} s`],
];

function presetName(v: unknown): string {
  return PRESETS.some((p) => p[0] === v) ? (v as string) : "apple";
}

function tokenSliders(ctx: SettingsContext): HTMLElement[] {
  const preset = resolve_glass_tokens(ctx.settings.liquidPreset, null);
  const current = resolve_glass_tokens(ctx.settings.liquidPreset, ctx.settings.liquidTokens);
  return TOKEN_SLIDERS.map(([label, part, key, min, max, step, shown]) => {
    const of = (t: GlassTokens) => (part === null ? t.lightAngle : ((part === "shell" ? t.shell : (t.ripple ?? RIPPLE_DEFAULTS)) as unknown as Record<string, number>)[key]);
    const start = of(current);
    const value = el("span", "range-value", shown(start));
    const r = range(min, max, step, start, (v) => {
      const tokens = (ctx.settings.liquidTokens && typeof ctx.settings.liquidTokens === "object" ? { ...ctx.settings.liquidTokens } : {}) as Record<string, unknown>;
      if (part === null) tokens.lightAngle = v;
      else tokens[part] = { ...((tokens[part] as object | undefined) ?? {}), [key]: v };
      ctx.settings.liquidTokens = tokens;
      value.textContent = shown(v);
      ctx.applyLook();
      void ctx.save();
    });
    r.dataset.key = part ? `${part}.${key}` : key;
    r.dataset.preset = String(of(preset));
    return row(t(label), null, r, value);
  });
}

const LIQUID_DEFAULTS = { liquidRefraction: 1, liquidFrost: 0.65, liquidClear: true, liquidPreset: "apple", liquidRipples: true } as const;

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const percent = (v: number) => `${Math.round(v * 100)}%`;

// A radio group of cards; `draw` fills each card.
function cards<T extends string>(values: readonly T[], chosen: T, fill: (value: T, card: HTMLElement) => void, choose: (value: T) => void, cls: string): HTMLElement {
  const wrap = el("div", `cards ${cls}`);
  wrap.setAttribute("role", "radiogroup");
  for (const value of values) {
    const card = el("div", value === chosen ? "card on" : "card");
    card.dataset.value = value;
    card.tabIndex = 0;
    card.setAttribute("role", "radio");
    card.setAttribute("aria-checked", String(value === chosen));
    fill(value, card);
    const pick = () => {
      if (value !== chosen) choose(value);
    };
    card.addEventListener("click", (e) => {
      if (!(e.target as Element).closest(".preview")) pick();
    });
    card.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        pick();
      }
    });
    wrap.append(card);
  }
  return wrap;
}

// A range row whose value text follows the slider; saves at every step.
function slider(ctx: SettingsContext, label: string, key: string, min: number, max: number, step: number, fallback: number, shown: (v: number) => string, apply = false): HTMLElement {
  const value = el("span", "range-value", shown(num(ctx.settings[key], fallback)));
  const r = range(min, max, step, num(ctx.settings[key], fallback), (v) => {
    ctx.settings[key] = v;
    value.textContent = shown(v);
    if (apply) ctx.applyLook();
    void ctx.save();
  });
  r.dataset.key = key;
  return row(label, null, r, value);
}

function switchRow(ctx: SettingsContext, label: string, key: string, fallback: boolean, after?: () => void): HTMLElement {
  const sw = toggle(typeof ctx.settings[key] === "boolean" ? ctx.settings[key] : fallback, (v) => {
    ctx.settings[key] = v;
    void ctx.save().then(() => after?.());
  }, label);
  sw.dataset.key = key;
  return row(label, null, sw);
}

function styleGroup(ctx: SettingsContext): HTMLElement {
  const style = ["glass", "liquid"].includes(ctx.settings.uiStyle) ? (ctx.settings.uiStyle as string) : "neumorphism";
  const rows: Node[] = [
    el("p", "group-note", t("What the surfaces are made of, in any theme: soft relief, frosted glass or liquid glass.")),
    cards(
      STYLES.map((s) => s[0]),
      style as (typeof STYLES)[number][0],
      (value, card) => {
        const [, name, about] = STYLES.find((s) => s[0] === value)!;
        card.append(el("div", "card-name", t(name)), el("div", "card-about", t(about)));
      },
      (value) => {
        ctx.settings.uiStyle = value;
        ctx.applyLook();
        void ctx.save().then(() => {
          ctx.blurSoon();
          ctx.refresh();
        });
      },
      "style-cards",
    ),
  ];
  if (style === "glass") {
    const level = ["light", "medium", "frosted"].includes(ctx.settings.glassLevel) ? ctx.settings.glassLevel : "medium";
    rows.push(
      row(t("Transparency"), null, seg([["light", t("Light")], ["medium", t("Medium")], ["frosted", t("Frosted")]] as const, level, (v) => {
        ctx.settings.glassLevel = v;
        ctx.applyLook();
        void ctx.save();
      }, t("Transparency"))),
      slider(ctx, t("Background lightness"), "glassLift", 0, 1, 0.01, 0.5, percent, true),
    );
  }
  if (style === "liquid") {
    rows.push(
      slider(ctx, t("Refraction"), "liquidRefraction", 0, 1, 0.01, 1, percent),
      slider(ctx, t("Frost"), "liquidFrost", 0, 1, 0.01, 0.65, percent),
      row(t("Variant"), null, seg([["regular", t("Regular")], ["clear", t("Clear")]] as const, ctx.settings.liquidClear === false ? "regular" : "clear", (v) => {
        ctx.settings.liquidClear = v === "clear";
        void ctx.save();
      }, t("Variant"))),
      switchRow(ctx, t("Ripples on touch"), "liquidRipples", true),
      el("p", "group-note", t("Glass style")),
      cards(
        PRESETS.map((p) => p[0]),
        presetName(ctx.settings.liquidPreset) as (typeof PRESETS)[number][0],
        (value, card) => {
          const [, name, about] = PRESETS.find((p) => p[0] === value)!;
          card.append(el("div", "card-name", t(name)), el("div", "card-about", t(about)));
        },
        (value) => {
          // A preset brings its own numbers: the sliders' changes belonged to the last one.
          ctx.settings.liquidPreset = value;
          ctx.settings.liquidTokens = null;
          ctx.applyLook();
          void ctx.save().then(() => ctx.refresh());
        },
        "preset-cards",
      ),
      fold(t("Glass settings"), ...tokenSliders(ctx)),
      row(t("Liquid Glass defaults"), null, button(t("Restore defaults"), () => {
        Object.assign(ctx.settings, LIQUID_DEFAULTS, { liquidTokens: null });
        void ctx.save().then(() => ctx.refresh());
      })),
    );
  }
  rows.push(
    row(t("Icons"), null, seg([["outline", t("Outline")], ["filled", t("Filled")]] as const, ctx.settings.iconStyle === "filled" ? "filled" : "outline", (v) => {
      ctx.settings.iconStyle = v;
      ctx.applyLook();
      void ctx.save();
    }, t("Icons"))),
  );
  return group(t("Style"), ...rows);
}

const ICON_CYCLE_MS = 1000;

// The living icon's preview shows the next tab's icon a second after the
// pointer leaves it, unless the pointer came back meanwhile.
function cycleIcon(ctx: SettingsContext, preview: HTMLElement, glyph: SVGSVGElement): void {
  let shown = TAB_ICONS.indexOf("reminders");
  let cancel: (() => void) | null = null;
  const stop = () => {
    cancel?.();
    cancel = null;
  };
  preview.addEventListener("pointerenter", stop);
  preview.addEventListener("pointerleave", () => {
    stop();
    cancel = ctx.later(() => {
      cancel = null;
      shown = (shown + 1) % TAB_ICONS.length;
      setIcon(glyph, TAB_ICONS[shown]);
    }, ICON_CYCLE_MS);
  });
  ctx.cleanup(stop);
}

function hoverGroup(ctx: SettingsContext): HTMLElement {
  const chosen = (HOVER_EFFECTS as readonly string[]).includes(ctx.settings.hoverEffect) ? (ctx.settings.hoverEffect as (typeof HOVER_EFFECTS)[number]) : "pouso";
  const strength = ["sutil", "medio", "forte"].includes(ctx.settings.hoverStrength) ? ctx.settings.hoverStrength : "medio";
  return group(
    t("Under the mouse"),
    el("p", "group-note", t("How the buttons answer when the mouse comes over them.")),
    cards(
      HOVER_EFFECTS,
      chosen,
      (value, card) => {
        const [name, about] = HOVER_NAMES[value];
        const glyph = icon("reminders", 16);
        const preview = el("button", "preview", glyph);
        preview.type = "button";
        preview.tabIndex = -1;
        preview.setAttribute("aria-hidden", "true");
        // Each card's preview answers with its own effect, whatever is chosen.
        preview.dataset.hoverPreview = value;
        if (value === "icone") cycleIcon(ctx, preview, glyph);
        card.append(el("div", "card-name", t(name)), el("div", "card-about", t(about)), preview);
      },
      (value) => {
        ctx.settings.hoverEffect = value;
        ctx.applyLook();
        void ctx.save().then(() => ctx.refresh());
      },
      "hover-cards",
    ),
    row(t("Strength"), null, seg([["sutil", t("Subtle")], ["medio", t("Medium")], ["forte", t("Strong")]] as const, strength, (v) => {
      ctx.settings.hoverStrength = v;
      ctx.applyLook();
      void ctx.save();
    }, t("Strength"))),
    switchRow(ctx, t("Light under the mouse"), "hoverLight", true, () => ctx.applyLook()),
  );
}

function themePreview(p: Palette): HTMLElement {
  const body = el("div", "tp-body", el("i", "tp-eye"), el("i", "tp-eye"));
  body.style.background = `linear-gradient(180deg, ${p.bot.top}, ${p.bot.bottom})`;
  for (const eye of body.querySelectorAll<HTMLElement>(".tp-eye")) eye.style.background = p.ink;
  const ink = el("i", "tp-line");
  ink.style.background = p.ink;
  const dim = el("i", "tp-line short");
  dim.style.background = p.dim;
  const surface = el("div", "theme-preview", body, ink, dim);
  surface.style.background = `linear-gradient(145deg, ${p.raisedTop}, ${p.raisedBottom})`;
  return surface;
}

function themeGroup(ctx: SettingsContext): HTMLElement {
  const cardsSlot = el("div", "theme-cards-slot");
  const editorSlot = el("div", "theme-editor-slot");
  const drawCards = () => {
    const chosen = themeIdOf(ctx.settings.theme);
    const custom = workingTheme(ctx.settings.customTheme);
    cardsSlot.replaceChildren(
      cards<ThemeId>(
        ["claude", "dark", "light"],
        chosen,
        (value, card) => {
          const name = value === "claude" ? custom.name.trim() || t("Custom") : value === "dark" ? t("Dark") : t("Light");
          card.append(themePreview(value === "claude" ? custom_palette(custom) : PALETTES[value]), el("div", "card-name", name));
        },
        (value) => {
          ctx.settings.theme = value;
          ctx.applyLook();
          void ctx.save();
          drawCards();
          drawEditor();
        },
        "theme-cards",
      ),
    );
  };
  // The editor follows the custom theme; its own changes redraw only the cards.
  const drawEditor = () => editorSlot.replaceChildren(...(themeIdOf(ctx.settings.theme) === "claude" ? [colourEditor(ctx, drawCards)] : []));
  drawCards();
  drawEditor();
  return group(t("Theme"), el("p", "group-note", t("The island, this window and Tovel's surroundings change together.")), cardsSlot, editorSlot);
}

function idleGroup(ctx: SettingsContext): HTMLElement {
  const delay = String(num(ctx.settings.idleDelay, 60));
  const after = row(t("Start after"), null, seg([["30", "30 s"], ["60", "1 min"], ["120", "2 min"], ["300", "5 min"]] as const, ["30", "60", "120", "300"].includes(delay) ? (delay as "60") : "60", (v) => {
    ctx.settings.idleDelay = Number(v);
    void ctx.save();
  }, t("Start after")));
  const on = () => ctx.settings.idleAnimations !== false;
  after.classList.toggle("dimmed", !on());
  return group(null, switchRow(ctx, t("Animations while away"), "idleAnimations", true, () => after.classList.toggle("dimmed", !on())), after);
}

export function buildLook(ctx: SettingsContext): Node[] {
  return [
    styleGroup(ctx),
    hoverGroup(ctx),
    themeGroup(ctx),
    group(t("Island buttons"), el("p", "group-note", t("Drag the buttons to choose the side of the island they stand on, or hide them.")), railEditor(ctx)),
    idleGroup(ctx),
  ];
}
