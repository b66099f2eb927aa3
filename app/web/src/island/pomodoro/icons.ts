// The Pomodoro's small drawn signs, so they look the same without an emoji font.
export type PomoIcon = "tomato" | "play" | "pause" | "gear";

const SVG = "http://www.w3.org/2000/svg";
const SHAPES: Readonly<Record<PomoIcon, readonly [string, Record<string, string>][]>> = {
  tomato: [
    ["circle", { cx: "12", cy: "14", r: "8", fill: "#EF4B3C" }],
    ["path", { d: "M12 6c-1.5-1.8-3.6-2-5-1.4 1 .9 2.2 1.4 3.5 1.5M12 6c1.5-1.8 3.6-2 5-1.4-1 .9-2.2 1.4-3.5 1.5M12 6V3", stroke: "#2E9E5B", "stroke-width": "1.8", fill: "none", "stroke-linecap": "round" }],
  ],
  play: [["path", { d: "M8 5.5v13l10.5-6.5z", fill: "currentColor" }]],
  pause: [["path", { d: "M7 5h3.5v14H7zM13.5 5H17v14h-3.5z", fill: "currentColor" }]],
  gear: [
    ["circle", { cx: "12", cy: "12", r: "3", fill: "none", stroke: "currentColor", "stroke-width": "2" }],
    ["path", { d: "M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1", stroke: "currentColor", "stroke-width": "2", "stroke-linecap": "round" }],
  ],
};

export function pomoIcon(doc: Document, name: PomoIcon, size = 14): SVGSVGElement {
  const svg = doc.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("aria-hidden", "true");
  svg.classList.add("pomo-icon");
  for (const [tag, attrs] of SHAPES[name]) {
    const e = doc.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    svg.append(e);
  }
  return svg;
}
