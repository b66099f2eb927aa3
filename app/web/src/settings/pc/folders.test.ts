import { describe, expect, test } from "vitest";
import { checkFolder, NOT_FULL, SYSTEM_FOLDER } from "./folders";

describe("added folders", () => {
  test.each([
    ["/home/u/Outros/", { folder: "/home/u/Outros" }],
    ["  /mnt/dados ", { folder: "/mnt/dados" }],
    ["Projetos", { error: NOT_FULL }],
    ["~/Projetos", { error: NOT_FULL }],
    ["", { error: NOT_FULL }],
    ["/", { error: SYSTEM_FOLDER }],
    ["///", { error: SYSTEM_FOLDER }],
    ["/usr/local/bin", { error: SYSTEM_FOLDER }],
    ["/etc", { error: SYSTEM_FOLDER }],
    ["/lib64", { error: SYSTEM_FOLDER }],
    ["/home/u/PROJETOS", null],
    ["/usrdata/x", { folder: "/usrdata/x" }],
  ])("%s", (text, expected) => {
    expect(checkFolder(text, ["/home/u/projetos"])).toEqual(expected);
  });
});
