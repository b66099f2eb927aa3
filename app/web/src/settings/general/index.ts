// The general page: language, starting with the system, the display the
// island lives on, full-screen behaviour, the suspend hint, then the lock.
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import { reasonOfError, updateMessage } from "../../engine/update_texts";
import type { SettingsContext } from "../context";
import { button, group, row, seg, select, toggle } from "../widgets";
import { lockSection } from "./lock";
import { chosenScreen, monitorOptions } from "./monitors";

const FIXED_SCREENS = [
  ["primary", "Main display"],
  ["cursor", "Display under the cursor"],
] as const;

// One switch row per boolean key, saved at once; `fallback` is the value of a missing key.
type SwitchRow = { kind: "switch"; key: string; label: string; fallback: boolean };
type BuiltRow = { kind: "built"; build(ctx: SettingsContext): HTMLElement | Promise<HTMLElement> };
export type GeneralRow = SwitchRow | BuiltRow;

function languageRow(ctx: SettingsContext): HTMLElement {
  const chosen = ctx.settings.language === "en" ? "en" : "pt-BR";
  return row(
    t("Language"),
    null,
    seg(
      [
        ["pt-BR", "Português (Brasil)"],
        ["en", "English"],
      ] as const,
      chosen,
      (value) => void ctx.setLanguage(value),
      t("Language"),
    ),
  );
}

async function screenRow(ctx: SettingsContext): Promise<HTMLElement> {
  const monitors = ctx.offscreen ? [] : monitorOptions(await NativeApi.listMonitors());
  const options = [...FIXED_SCREENS.map(([key, label]) => [key, t(label)] as const), ...monitors.map((m) => [m.key, m.label] as const)];
  const s = select(options, chosenScreen(ctx.settings.screen, monitors), (value) => {
    ctx.settings.screen = value;
    void ctx.save();
  });
  s.classList.add("screen-select");
  return row(t("Island lives on"), null, s);
}

// Only these two reasons have messages of their own in this row.
export function checkFailureText(error: unknown): string {
  const reason = reasonOfError(error);
  return reason === "offline" || reason === "notReady" ? updateMessage(reason) : t("Something went wrong: {error}", { error: reason.replace(/^install:\s*/, "") });
}

function updatesRow(ctx: SettingsContext): HTMLElement {
  const r = row(t("Updates"), t("You have Tovel {version}", { version: ctx.version }));
  const about = r.querySelector<HTMLElement>(".setting-about")!;
  about.classList.add("update-about");
  const check = button(t("Check now"), () => void run(), "update-check");
  r.querySelector(".setting-control")!.append(check);
  async function run(): Promise<void> {
    check.disabled = true;
    check.textContent = t("Checking…");
    try {
      const found = await NativeApi.updateCheck<{ version?: unknown } | null>();
      about.classList.remove("bad");
      about.textContent =
        found && typeof found.version === "string"
          ? t("Tovel {version} is out: go back to the island to update.", { version: found.version })
          : t("Tovel is up to date.");
    } catch (e) {
      about.classList.add("bad");
      about.textContent = checkFailureText(e);
    }
    check.disabled = false;
    check.textContent = t("Check now");
  }
  return r;
}

// The page's rows in order; other features add theirs here.
export const GENERAL_ROWS: GeneralRow[] = [
  { kind: "built", build: languageRow },
  { kind: "switch", key: "autostart", label: "Launch at startup", fallback: false },
  { kind: "switch", key: "autoUpdate", label: "Check for updates automatically", fallback: true },
  { kind: "built", build: updatesRow },
  { kind: "built", build: screenRow },
  { kind: "switch", key: "hideFullscreen", label: "Hide in full screen", fallback: true },
  { kind: "switch", key: "suspendHint", label: "Hint to bring Tovel back", fallback: true },
];

function switchRow(ctx: SettingsContext, r: SwitchRow): HTMLElement {
  const on = typeof ctx.settings[r.key] === "boolean" ? ctx.settings[r.key] : r.fallback;
  const sw = toggle(
    on,
    (next) => {
      ctx.settings[r.key] = next;
      void ctx.save();
    },
    t(r.label),
  );
  sw.dataset.key = r.key;
  return row(t(r.label), null, sw);
}

export async function buildGeneral(ctx: SettingsContext): Promise<Node[]> {
  const rows = await Promise.all(GENERAL_ROWS.map((r) => (r.kind === "switch" ? switchRow(ctx, r) : r.build(ctx))));
  return [group(null, ...rows), lockSection(ctx)];
}
