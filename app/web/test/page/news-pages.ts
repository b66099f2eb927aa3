// The news tab's readers within reach of the page benchmarks on the island test page.
import { extractStoryText, mergeSimilarStories, parseNewsFeed } from "../../src/island/news/rules";

(window as unknown as { newsPages: unknown }).newsPages = { parseNewsFeed, mergeSimilarStories, extractStoryText };
