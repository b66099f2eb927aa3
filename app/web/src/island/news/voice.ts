// The voice commands of the news: the day's or a topic's headlines said
// aloud, one story read or summarised, topics followed and dropped. Hidden
// sites stay out of every answer.
import { translate as t } from "../../engine/i18n";
import type { ActionRun, VoiceAction } from "../voice/actions";
import { hiddenSites } from "./model";
import { addTopic, headlinesSpeech, ordinalIn, removeTopic, storySpeech, topicKeyForWords, visibleItems, type NewsItem } from "./rules";
import { newsText, topicNames } from "./texts";

// The news view comes up after the answer has been read out on the voice view.
const OPEN_MS = 1400;
const randomId = () => Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

function off(run: ActionRun): boolean {
  if (run.hooks.news.enabled()) return false;
  run.show("error", t("The news tab is off. Turn it on in Settings → News."));
  return true;
}

async function headlines(run: ActionRun, key: string, spoken: string): Promise<void> {
  const { news, store } = run.hooks;
  await news.refresh(key);
  const items = visibleItems(news.store().lists[key]?.items ?? [], hiddenSites(store.settings as Record<string, unknown>));
  const said = headlinesSpeech(items, 3, spoken ? t("The news about {topic}:", { topic: spoken }) : t("Today's headlines:"));
  if (!said) run.show("error", spoken ? t("I found no news about {topic}.", { topic: spoken }) : t("I found no news just now."));
  else run.show("done", said, { speak: true });
  setTimeout(() => news.open(key, null), OPEN_MS);
}

// The story at the position said, or the one shown.
function storyOf(run: ActionRun): NewsItem | null {
  const shown = run.hooks.news.shown();
  const at = ordinalIn(run.slots.posicao ?? "") ?? ordinalIn(run.heard);
  return at ? (shown.items[at - 1] ?? null) : shown.current;
}

export const NEWS_VOICE_ACTIONS: Record<string, VoiceAction> = {
  "news.today": async (run) => {
    if (off(run)) return;
    await headlines(run, "top", "");
  },
  "news.topic": async (run) => {
    if (off(run)) return;
    const words = (run.slots.topico ?? "").trim();
    const key = words ? topicKeyForWords(run.hooks.news.store(), words, topicNames()) : null;
    if (!key) return run.ask("topico", t("About what?"));
    const topic = key.startsWith("q:") ? run.hooks.news.store().topics.find((x) => `q:${x.id}` === key)?.name : key.startsWith("s:") ? key.slice(2) : topicNames()[key];
    await headlines(run, key, key === "top" ? "" : (topic ?? words));
  },
  "news.read": async (run) => {
    if (off(run)) return;
    const story = storyOf(run);
    if (!story) return run.show("error", t("I found no such story in the list."));
    const { news } = run.hooks;
    news.open(news.shown().key, story.id);
    const article = await news.article(story);
    run.show("done", storySpeech(story, article?.excerpt ?? ""), { speak: true });
  },
  "news.summarize": async (run) => {
    if (off(run)) return;
    const story = storyOf(run);
    if (!story) return run.show("error", t("I found no such story in the list."));
    const { news } = run.hooks;
    if (!news.gemini()) return run.show("error", t("Summaries need Tovel's AI or a Gemini key: Settings → Tovel's AI."));
    const answer = await news.summarize(story);
    if ("text" in answer) run.show("done", answer.text, { speak: true });
    else run.show("error", newsText.summaryError(answer.error));
  },
  "news.follow": (run) => {
    if (off(run)) return;
    const name = (run.slots.topico ?? "").trim().replace(/[?.!]+$/, "");
    if (!name) return run.ask("topico", t("Which topic?"));
    const { news } = run.hooks;
    const before = news.store().topics.length;
    news.change((s) => addTopic(s, name, randomId()));
    run.show("done", news.store().topics.length > before ? t("Following the news about {topic}.", { topic: name }) : t("You already follow {topic}.", { topic: name }));
  },
  "news.unfollow": (run) => {
    if (off(run)) return;
    const name = (run.slots.topico ?? "").trim();
    if (!name) return run.ask("topico", t("Which topic?"));
    const { news } = run.hooks;
    const key = topicKeyForWords(news.store(), name, topicNames());
    const topic = key?.startsWith("q:") ? news.store().topics.find((x) => `q:${x.id}` === key) : undefined;
    if (!topic) return run.show("error", t("You don't follow {topic}.", { topic: name }));
    news.change((s) => removeTopic(s, topic.id));
    run.show("done", t("Stopped following {topic}.", { topic: topic.name }));
  },
};
