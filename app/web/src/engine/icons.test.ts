import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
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

test("an icon whose redraw refers to it is let go once the page drops it", async () => {
  setFlagsFromString("--expose-gc");
  const gc = runInNewContext("gc") as () => void;
  const drawn: string[] = [];
  const kept = { id: "kept" } as unknown as Element;
  const track = (icon: Element) => track_icon(icon, () => drawn.push((icon as unknown as { id: string }).id));
  track(kept);
  for (let i = 0; i < 3; i++) track({ id: `dropped${i}` } as unknown as Element);
  // A weak reference holds its target until the current turn ends.
  await new Promise((r) => setImmediate(r));
  gc();
  apply_icon_style(icon_style() === "filled" ? "outline" : "filled");
  expect(drawn).toEqual([(kept as unknown as { id: string }).id]);
});
