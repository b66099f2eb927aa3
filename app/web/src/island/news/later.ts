// The news tab's stand-in: the panel and the model load after the island's
// first frame (ahead of their first use, when the views load in idle time), so
// their script is neither fetched nor run before it. What the island and the
// voice commands call answers through the loaded tab, or waits for it.
import type { ViewContext } from "../views";
import { lazyView } from "../views";
import type { News, NewsHost, NewsVoice } from "./index";
import { emptyNewsStore, type NewsItem } from "./rules";

export function mountNewsLater(ctx: ViewContext, host: NewsHost) {
  let real: News | null = null;
  let loading: Promise<News> | null = null;
  let settle: (news: News) => void = () => {};
  const loaded = new Promise<News>((resolve) => (settle = resolve));
  const load = (): Promise<News> =>
    (loading ??= import("./index").then(
      (m) => {
        real ??= m.mountNews(ctx, host);
        settle(real);
        return real;
      },
      (e: unknown) => {
        // Asked again on the next use.
        loading = null;
        throw e;
      },
    ));
  const use = (fn: (news: News) => unknown) => void load().then(fn, () => undefined);
  const view = lazyView(ctx, "news", () => load().then((n) => n.panel));

  const voice: NewsVoice = {
    enabled: () => ctx.store.settings.newsOn !== false,
    store: () => real?.voice.store() ?? emptyNewsStore(),
    change: (edit) => use((n) => n.voice.change(edit)),
    refresh: (key) => load().then((n) => n.voice.refresh(key)),
    open: (key, id) => use((n) => n.voice.open(key, id)),
    shown: () => real?.voice.shown() ?? { key: "top", items: [] as NewsItem[], current: null },
    article: (story) => load().then((n) => n.voice.article(story)),
    gemini: () => real?.voice.gemini() ?? false,
    summarize: (story) => load().then((n) => n.voice.summarize(story)),
  };

  return {
    views: [view],
    get model() {
      return real?.model ?? null;
    },
    get panel() {
      return real?.panel ?? null;
    },
    // The stored news are read once the tab has loaded, not before the first frame.
    start: (): Promise<void> => loaded.then((n) => n.start()),
    entered: () => use((n) => n.entered()),
    morningCheck: (): Promise<void> => load().then((n) => n.morningCheck()),
    openMorning: () => use((n) => n.openMorning()),
    voice,
  };
}
