// The news tab's texts, looked up in the interface language when used.
import { getAppLanguage, translate as t, translateIn, translatePlural } from "../../engine/i18n";
import type { TimeTexts } from "./rules";

export const locale = () => (getAppLanguage() === "en" ? "en-US" : "pt-BR");

export function topicNames(): Record<string, string> {
  return {
    top: t("Top stories"),
    NATION: t("Brazil"),
    WORLD: t("World"),
    BUSINESS: t("Business"),
    TECHNOLOGY: t("Technology"),
    SPORTS: t("Sports"),
    ENTERTAINMENT: t("Entertainment"),
    HEALTH: t("Health"),
    SCIENCE: t("Science"),
  };
}

export function timeTexts(): TimeTexts {
  return {
    now: translateIn("news", "just now"),
    minutes: (n) => t("{n} min ago", { n }),
    hours: (n) => t("{n} h ago", { n }),
    yesterday: t("yesterday"),
  };
}

export const newsText = {
  refresh: () => t("Refresh"),
  refreshing: () => t("Refreshing…"),
  orderTop: () => translateIn("news", "Top"),
  orderRecent: () => t("Latest"),
  trending: () => t("Trending"),
  updated: (time: string) => t("Updated {time}", { time }),
  offline: (time: string) => (time ? t("No internet · updated {time}", { time }) : t("No internet")),
  failed: () => t("Couldn't refresh just now."),
  loading: () => t("Looking for news…"),
  empty: () => t("No news here."),
  emptyOffline: () => t("No internet, and nothing kept for this topic yet."),
  more: (count: number) => translatePlural("+1 source", "+{count} sources", count),
  alsoIn: () => t("Also in"),
  open: () => t("Open"),
  readingPage: () => t("Reading the story…"),
  noExcerpt: () => t("The site shows no excerpt. Open it in the browser to read it."),
  pick: () => t("Pick a story to read it here."),
  newTopic: () => t("New topic"),
  topicName: () => t("Topic name"),
  menu: () => t("News menu"),
  manage: () => t("Manage topics"),
  back: () => t("Back"),
  remove: () => t("Remove"),
  manageEmpty: () => t("No topics of your own yet. Add one with +."),
  closeSearch: () => t("Close search"),
  summarize: () => t("Summarize"),
  summarizing: () => t("Summarizing…"),
  summaryTitle: () => translateIn("news", "Summary"),
  partial: () => t("Summary of the excerpt only: the site wouldn't let the whole story be read."),
  listen: () => t("Listen"),
  stop: () => t("Stop"),
  save: () => t("Save as note"),
  saved: () => t("Saved in notes"),
  notesTab: () => t("News"),
  hideSite: (site: string) => t("Don't show news from {site}", { site }),
  summaryError: (code: string) =>
    code === "noText" ? t("Couldn't read this story. Open it in the browser.") : code === "offline" ? t("No internet.") : t("Gemini didn't answer just now. Try again."),
  morningChip: () => t("Good morning"),
};
