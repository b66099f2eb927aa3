// The settings page "notes": whether the island mirrors its notes to Google
// Docs through the web app connected for the calendar, and a sync at once.
import { translate as t } from "../../engine/i18n";
import { emitTo } from "../../engine/native";
import type { SettingsContext } from "../context";
import { block, button, footnote, group, notice, row, toggle } from "../widgets";

export function buildNotes(ctx: SettingsContext): HTMLElement[] {
  const connected = typeof ctx.settings.calendarAccount === "string" && ctx.settings.calendarAccount !== "";
  if (!connected)
    return [
      block(
        notice(t("Your notes stay on this PC. To mirror them to Google Docs, connect your Google account in Calendar first."), "plain"),
        button(t("Open Calendar"), () => ctx.show("calendar"), "notes-open-calendar"),
      ),
    ];
  const on = ctx.settings.notesSync === true;
  const mirror = toggle(
    on,
    async (next) => {
      ctx.settings.notesSync = next;
      await ctx.save();
      ctx.refresh();
    },
    t("Mirror my notes to Google Docs"),
  );
  mirror.classList.add("notes-sync-switch");
  const rows = [row(t("Mirror my notes to Google Docs"), t("One document per note in the folder “Tovel — Notas” of your Drive, a subfolder per tab."), mirror)];
  if (on) {
    const now = button(t("Sync now"), () => void emitTo("island", "notes-sync-now"), "notes-sync-now");
    rows.push(row(t("Sync now"), t("The island syncs by itself a few seconds after each change and every 5 minutes while Notes is open."), now));
  }
  return [group(null, ...rows), footnote(t("The first time, run autorizar once in the script editor so the script may use Google Docs."))];
}
