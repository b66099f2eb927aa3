// News: the model and the panel, the morning headlines and what the voice
// commands reach of them.
import { insideShell, NativeApi } from "../../engine";
import type { ViewContext } from "../views";
import { NewsModel, type NewsApi } from "./model";
import type { NotesPort } from "./note";
import { NewsPanel } from "./panel";
import type { NewsItem, NewsStore } from "./rules";
import "./news.css";

export interface NewsHost {
  notes: NotesPort;
  mascot: { free(): boolean; playNewspaper(): void; endNewspaper(): void };
  speak(text: string, voiceName: string | null, onEnd: () => void): void;
  hush(): void;
  // No reminder rings, nothing waits, no focus, no voice view, no settings window.
  morningFree(): boolean;
  morningNotice(picks: NewsItem[], open: () => void): void;
}

export const nativeNewsApi: NewsApi = {
  newsFeed: (kind, value) => NativeApi.newsFeed(kind, value),
  newsArticle: (item) => NativeApi.newsArticle(item as { id: unknown; url: unknown }),
  newsPage: (url) => NativeApi.newsPage(url),
  newsSummarize: (title, source, text) => NativeApi.newsSummarize(title, source, text),
  newsCanSummarize: () => NativeApi.newsCanSummarize(),
  newsLoad: () => NativeApi.newsLoad(),
  newsSave: (store) => NativeApi.newsSave(store),
  newsIcon: (site) => NativeApi.newsIcon(site),
  aiStatus: () => NativeApi.aiStatus(),
  aiQuiet: () => NativeApi.aiQuiet(),
  log: (message) => NativeApi.log(message),
};

export function mountNews(ctx: ViewContext, host: NewsHost, api: NewsApi = nativeNewsApi, now: () => number = () => Date.now()) {
  const { store, doc, actions } = ctx;
  const model = new NewsModel({ api, inside: insideShell, now, settings: () => store.settings as Record<string, unknown>, redraw: () => store.notify() });
  const panel = new NewsPanel({
    model,
    store,
    doc,
    now,
    openUrl: (url) => actions.openUrl(url),
    saveSettings: () => void NativeApi.saveSettings(store.settings),
    notes: host.notes,
    speak: host.speak,
    hush: host.hush,
    mascot: host.mascot,
  });
  let started: Promise<void> | null = null;
  const start = () => (started ??= model.start());
  const openMorning = () => {
    panel.openMorning();
    actions.setView("news");
  };
  const openNews = (key: string, id: string | null) => {
    actions.setView("news");
    panel.show(key, id);
  };

  return {
    views: [panel],
    model,
    panel,
    start,
    entered(): void {
      void start().then(() => {
        void model.checkGemini();
        panel.enter();
      });
    },
    // The morning check: at most once a day from 6 am, when the island is free for it.
    async morningCheck(): Promise<void> {
      await start();
      if (!model.morningDue(now()) || !host.morningFree()) return;
      const picks = await model.morning();
      if (!picks) return;
      host.morningNotice(picks, openMorning);
      void model.summarizeAhead(picks);
    },
    openMorning,
    // What the voice commands use.
    voice: {
      enabled: () => store.settings.newsOn !== false,
      store: (): NewsStore => model.data,
      change: (edit: (s: NewsStore) => NewsStore) => model.change(edit),
      refresh: (key: string) => model.refresh(key),
      open: openNews,
      shown: () => ({ key: panel.shownKey(), items: panel.shownItems(), current: panel.current() }),
      article: (story: NewsItem) => model.ensureArticle(story),
      gemini: () => model.gemini,
      async summarize(story: NewsItem): Promise<{ text: string } | { error: string }> {
        const kept = model.article(story.id)?.summary;
        if (kept) return { text: kept };
        await model.summarize(story);
        const made = model.article(story.id)?.summary;
        return made ? { text: made } : { error: model.summaryError(story.id) || "other" };
      },
    },
  };
}
export type News = ReturnType<typeof mountNews>;
export type NewsVoice = News["voice"];
