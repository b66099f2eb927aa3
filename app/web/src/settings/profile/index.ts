// The profile: the name Tovel calls the user, with a live preview.
import { translate as t } from "../../engine/i18n";
import { Debounce, SETTINGS_WAITS } from "../../engine/settings_copy";
import type { SettingsContext } from "../context";
import { el, group, input, row } from "../widgets";
import { NAME_MAX, previewLines, savedName } from "./preview";

export function buildProfile(ctx: SettingsContext, now: () => Date = () => new Date()): Node[] {
  const field = input(typeof ctx.settings.userName === "string" ? ctx.settings.userName : "", t("Your name or nickname"));
  field.maxLength = NAME_MAX;
  field.classList.add("name-field");
  const lines = el("div", "preview-lines");
  const draw = () => lines.replaceChildren(...previewLines(field.value, now().getHours()).map((l) => el("p", "preview-line", l)));
  draw();
  let latest = field.value;
  // Not tied to the page: leaving it within the wait still saves.
  const save = new Debounce(SETTINGS_WAITS.userName, () => {
    ctx.settings.userName = savedName(latest);
    void ctx.save();
  });
  field.addEventListener("input", () => {
    latest = field.value;
    draw();
    save.poke();
  });
  return [
    group(t("Your name"), row(t("What should Tovel call you?"), t("Used in the lines under his name on the island's home and in the daily summary's greeting. Leave it empty and he uses no name."), field)),
    group(t("How Tovel will talk to you"), lines),
  ];
}
