// The sound page: Tovel's own sounds and how loud they are, then what other
// programs' notifications and media show in the island.
import { translate as t } from "../../engine/i18n";
import type { SettingsContext } from "../context";
import { footnote, group, range, row, toggle } from "../widgets";

const flag = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

function volumeOf(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.min(0.2, Math.max(0, v)) : 0.12;
}

function soundRow(ctx: SettingsContext): HTMLElement {
  const volume = range(0, 0.2, 0.005, volumeOf(ctx.settings.soundVolume), (v) => {
    ctx.settings.soundVolume = v;
  });
  // Saved once the slider is let go, not at every step of a drag.
  volume.addEventListener("change", () => void ctx.save());
  volume.setAttribute("aria-label", t("Volume"));
  volume.disabled = !flag(ctx.settings.soundEnabled, true);
  const sw = toggle(
    !volume.disabled,
    (next) => {
      ctx.settings.soundEnabled = next;
      volume.disabled = !next;
      void ctx.save();
    },
    t("Sound"),
  );
  sw.dataset.key = "soundEnabled";
  return row(t("Sound"), t("Tovel's little sounds, and how loud they are."), volume, sw);
}

function switchRow(ctx: SettingsContext, key: string, label: string, about: string | null, fallback: boolean): HTMLElement {
  const sw = toggle(
    flag(ctx.settings[key], fallback),
    (next) => {
      ctx.settings[key] = next;
      void ctx.save();
    },
    t(label),
  );
  sw.dataset.key = key;
  return row(t(label), about === null ? null : t(about), sw);
}

export function buildSound(ctx: SettingsContext): Node[] {
  return [
    group(null, soundRow(ctx)),
    group(
      t("Notifications"),
      switchRow(ctx, "notifications", "Show in the island", "Every app's alerts, nothing to tick.", true),
      switchRow(ctx, "mediaPlayer", "Media player", null, true),
      footnote(t("Notifications that other apps show while Tovel runs appear in the island, with a count per messaging app.")),
      footnote(t("Tovel only reads them: it never closes them, and nothing leaves this computer.")),
    ),
  ];
}
