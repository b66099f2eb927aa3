import { expect, test } from "vitest";
import { apply_icon_style, icon_style, track_icon } from "./icons";

test("a new icon style redraws every tracked icon once; the same style redraws nothing", () => {
  const drawn: string[] = [];
  const icons = [{}, {}] as Element[];
  icons.forEach((icon, i) => track_icon(icon, (style) => drawn.push(`${i}:${style}`)));
  expect(apply_icon_style("outline")).toBe(false);
  expect(apply_icon_style("filled")).toBe(true);
  expect(apply_icon_style("filled")).toBe(false);
  expect(apply_icon_style("bold")).toBe(true);
  expect([icon_style(), drawn]).toEqual(["outline", ["0:filled", "1:filled", "0:outline", "1:outline"]]);
});
