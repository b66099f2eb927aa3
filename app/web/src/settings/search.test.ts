import { describe, expect, test } from "vitest";
import { displayVersion, MAX_RESULTS, normalise, SearchIndex } from "./search";

describe("normalising", () => {
  test.each([
    ["Aparência", "aparencia"],
    ["AÇÕES NO PC", "acoes no pc"],
    ["Notícias", "noticias"],
    ["naïve café", "naive cafe"],
  ])("%s reads as %s", (text, want) => {
    expect(normalise(text)).toBe(want);
  });
});

describe("search", () => {
  const index = new SearchIndex();
  const add = (page: string, name: string, about = "", pageName = page) => index.add({ page, pageName, name, about });
  add("look", "Aparência", "Estilo e tema", "Aparência");
  add("general", "Idioma", "Português ou inglês", "Geral");
  add("general", "Esconder em tela cheia", "", "Geral");
  add("look", "Tema", "As cores da ilha", "Aparência");
  add("look", "Estilo do vidro", "tela de vidro", "Aparência");
  add("look", "Tema", "again, the same page and name", "Aparência");

  test.each([
    ["aparencia", ["Aparência", "Tema", "Estilo do vidro"]],
    ["APARÊNCIA", ["Aparência", "Tema", "Estilo do vidro"]],
    ["portugues", ["Idioma"]],
    ["tela vidro", ["Estilo do vidro"]],
    ["tela cheia", ["Esconder em tela cheia"]],
    ["nothing", []],
    ["   ", []],
  ])("%j finds %j", (query, names) => {
    expect(index.query(query).map((h) => h.name)).toEqual(names);
  });

  test("a word in the name weighs 2, a name starting with the first word 1 more", () => {
    const i = new SearchIndex();
    i.add({ page: "a", pageName: "A", name: "Background lightness", about: "glass" });
    i.add({ page: "a", pageName: "A", name: "Glass style", about: "" });
    i.add({ page: "a", pageName: "A", name: "The glass", about: "" });
    expect(i.query("glass").map((h) => h.name)).toEqual(["Glass style", "The glass", "Background lightness"]);
  });

  test("the same page and name count once, and at most 40 results come back", () => {
    expect(index.query("tema").filter((h) => h.name === "Tema")).toHaveLength(1);
    const big = new SearchIndex();
    for (let n = 0; n < 60; n++) big.add({ page: "p", pageName: "P", name: `row ${n}`, about: "" });
    expect(big.query("row")).toHaveLength(MAX_RESULTS);
  });
});

describe("display version", () => {
  test.each([
    ["1.0.33", "1.0.33 Beta"],
    ["1.0.0", "1.0 Beta"],
    ["2.3.0", "2.3 Beta"],
    ["0.9.1", "0.9.1"],
    ["1.2", "1.2"],
    ["1.0.0-rc1", "1.0.0-rc1"],
    ["", ""],
  ])("%j shows as %j", (version, shown) => {
    expect(displayVersion(version)).toBe(shown);
  });
});
