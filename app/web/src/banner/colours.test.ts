import { describe, expect, test } from "vitest";
import { bannerColours } from "./colours";

describe("banner colours", () => {
  test.each([
    ["?base=%231b1c20&ink=rgb(1%2C%202%2C%203)&dim=hsl(0%2C%200%25%2C%2060%25)", { "--base": "#1b1c20", "--ink": "rgb(1, 2, 3)", "--dim": "hsl(0, 0%, 60%)" }],
    [`?base=${"a".repeat(40)}`, { "--base": "a".repeat(40) }],
    [`?base=${"a".repeat(41)}`, {}],
    ["?base=red%3Bcolor%3Ablue", {}],
    ["?base=", {}],
    ["?base=url(x)%20%2F*", {}],
    ["?ink=%23FFF&other=1", { "--ink": "#FFF" }],
    ["", {}],
  ])("%s", (query, expected) => {
    expect(bannerColours(query)).toEqual(expected);
  });
});
