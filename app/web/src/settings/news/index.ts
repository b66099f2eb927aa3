// The settings page "news": the morning headlines and the sites hidden from
// the news tab (the tab's own switch is the page head).
import { translate as t } from "../../engine/i18n";
import type { SettingsContext } from "../context";
import { button, footnote, group, notice, row, toggle } from "../widgets";

export function hiddenList(settings: Record<string, unknown>): string[] {
  return Array.isArray(settings.newsHidden) ? settings.newsHidden.filter((x): x is string => typeof x === "string") : [];
}

export function buildNews(ctx: SettingsContext): HTMLElement[] {
  // The record is looked up at each change: a save may put a new one in its place.
  const s = () => ctx.settings as Record<string, unknown>;
  const morning = toggle(
    s().newsMorning === true,
    async (next) => {
      s().newsMorning = next;
      await ctx.save();
    },
    t("Morning headlines"),
  );
  morning.classList.add("news-morning-switch");
  const hidden = hiddenList(s());
  const sites = hidden.map((site) =>
    row(
      site,
      null,
      button(
        t("Show again"),
        async () => {
          s().newsHidden = hiddenList(s()).filter((x) => x !== site);
          await ctx.save();
          ctx.refresh();
        },
        "news-unhide",
      ),
    ),
  );
  return [
    group(
      t("The news tab"),
      row(t("Morning headlines"), t("The first time you use Tovel in the day, from 6 am, a notice with 5 stories: 3 top stories and one from each of your topics."), morning),
    ),
    footnote(t("Tovel reads Google News and Google Trends only while the tab is open, at most every 15 minutes, and each story's own page for its picture and opening lines.")),
    group(t("Hidden sites"), ...(sites.length ? sites : [notice(t("No sites hidden. A story's “Don't show news from…” hides its site here."), "plain")])),
  ];
}
