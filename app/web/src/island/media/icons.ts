// The media isle's drawn signs, in the text colour, so that they follow the theme.
export type MediaIcon = "play" | "pause" | "next" | "prev" | "shuffle" | "repeat" | "repeatOne" | "volume" | "mute" | "note" | "close";

const SVG = "http://www.w3.org/2000/svg";
const LINE = { fill: "none", stroke: "currentColor", "stroke-width": "2", "stroke-linecap": "round", "stroke-linejoin": "round" };
const SHAPES: Readonly<Record<MediaIcon, readonly [string, Record<string, string>][]>> = {
  play: [["path", { d: "M8 5.5v13l10.5-6.5z", fill: "currentColor" }]],
  pause: [["path", { d: "M7 5h3.5v14H7zM13.5 5H17v14h-3.5z", fill: "currentColor" }]],
  next: [["path", { d: "M6 6v12l8.5-6zM16 6h2.2v12H16z", fill: "currentColor" }]],
  prev: [["path", { d: "M18 6v12l-8.5-6zM8 6H5.8v12H8z", fill: "currentColor" }]],
  shuffle: [["path", { d: "M4 7h3.5c4 0 5 10 9 10H20M4 17h3.5c1.6 0 2.7-1.6 3.6-3.4M13 10.4C13.9 8.6 15 7 16.5 7H20M17.5 4.5 20 7l-2.5 2.5M17.5 14.5 20 17l-2.5 2.5", ...LINE }]],
  repeat: [["path", { d: "M17 3.5 19.5 6 17 8.5M4.5 11.5V10a4 4 0 0 1 4-4h11M7 20.5 4.5 18 7 15.5M19.5 12.5V14a4 4 0 0 1-4 4h-11", ...LINE }]],
  repeatOne: [
    ["path", { d: "M17 3.5 19.5 6 17 8.5M4.5 11.5V10a4 4 0 0 1 4-4h11M7 20.5 4.5 18 7 15.5M19.5 12.5V14a4 4 0 0 1-4 4h-11", ...LINE }],
    ["path", { d: "M11 10.5 12.5 9.5v5", ...LINE, "stroke-width": "1.8" }],
  ],
  volume: [
    ["path", { d: "M4 9.5h3.5L12 6v12l-4.5-3.5H4z", fill: "currentColor" }],
    ["path", { d: "M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11", ...LINE }],
  ],
  mute: [
    ["path", { d: "M4 9.5h3.5L12 6v12l-4.5-3.5H4z", fill: "currentColor" }],
    ["path", { d: "M15.5 9.5l5 5M20.5 9.5l-5 5", ...LINE }],
  ],
  note: [["path", { d: "M9.5 17.5V6.5l9-2v11M9.5 17.5a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0zM18.5 15.5a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0z", ...LINE }]],
  close: [["path", { d: "M7 7l10 10M17 7 7 17", ...LINE }]],
};

export function mediaIcon(doc: Document, name: MediaIcon, size = 16): SVGSVGElement {
  const svg = doc.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("aria-hidden", "true");
  svg.classList.add("media-icon");
  svg.dataset.icon = name;
  for (const [tag, attrs] of SHAPES[name]) {
    const e = doc.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    svg.append(e);
  }
  return svg;
}
