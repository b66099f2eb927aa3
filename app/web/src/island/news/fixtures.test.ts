// The page's readers against the records libxml2 reads from the same fixtures
// (tests/news_fixtures/reader_test.cpp).
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { extractStoryText, parseNewsFeed, parseTrendsFeed, readPageHead } from "./rules";

const dir = new URL("../../../../../tests/fixtures/news/", import.meta.url);
const text = (name: string) => readFileSync(new URL(name, dir), "utf8");
const record = (name: string) => JSON.parse(text(name));

describe("news fixtures read as libxml2 reads them", () => {
  it("the aggregator feed", () => {
    const items = parseNewsFeed(text("top.rss"));
    expect(items).toEqual(record("top.json"));
    expect(items.length).toBeGreaterThan(5);
  });
  it("the trends feed", () => {
    expect(parseTrendsFeed(text("trends.rss"))).toEqual(record("trends.json"));
  });
  it("publisher heads", () => {
    const heads = record("heads.json");
    const files = Object.keys(heads.address);
    expect(files.length).toBe(3);
    for (const f of files) expect(readPageHead(text(f), heads.address[f]), f).toEqual(heads[f]);
  });
  it("story pages", () => {
    const stories = record("stories.json");
    for (const f of Object.keys(stories)) expect(extractStoryText(text(f)), f).toBe(stories[f]);
  });
});
