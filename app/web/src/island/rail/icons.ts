// The rails' and badges' glyphs: 24-unit SVG paths drawn with a round stroke.
const SVG = "http://www.w3.org/2000/svg";

export const GLYPHS: Readonly<Record<string, string>> = {
  home: "M4 11.5 12 5l8 6.5V19a1 1 0 0 1-1 1h-4.5v-5h-5v5H5a1 1 0 0 1-1-1z",
  chat: "M5 6.5A2.5 2.5 0 0 1 7.5 4h9A2.5 2.5 0 0 1 19 6.5v6a2.5 2.5 0 0 1-2.5 2.5H11l-4 3.5V15h0.5A2.5 2.5 0 0 1 5 12.5z",
  mail: "M4.5 7h15v10h-15zM4.5 7.5 12 13l7.5-5.5",
  whatsapp: "M5 19.5 6.2 16A7.5 7.5 0 1 1 9 18.6zM9.5 9.5c0 2.8 2.2 5 5 5l1-1.5-2-1-1 .8a3.6 3.6 0 0 1-1.8-1.8l.8-1-1-2z",
  calendar: "M5 7h14v12H5zM5 10.5h14M9 4.5V8M15 4.5V8",
  finance: "M5 18.5h14M7 15.5v-4M11 15.5V8M15 15.5v-6M19 15.5V6",
  pomodoro: "M12 8.5a5.5 5.5 0 1 1 0 11 5.5 5.5 0 0 1 0-11zM12 8.5c0-1.5.8-3 2.5-3.5M9.5 7.5l2.5 1 2.5-1",
  reminders: "M12 5a5 5 0 0 1 5 5v3.5l1.5 2.5h-13L7 13.5V10a5 5 0 0 1 5-5zM10 18.5a2 2 0 0 0 4 0",
  notes: "M6.5 4.5h8l3 3v12h-11zM9 10h6M9 13h6M9 16h4",
  news: "M5 6h11v12H7a2 2 0 0 1-2-2zM16 9h3v7a2 2 0 0 1-2 2M8 9h5M8 12h5M8 15h3",
  settings: "M12 9a3 3 0 1 1 0 6 3 3 0 0 1 0-6zM12 3.5v2.5M12 18v2.5M3.5 12H6M18 12h2.5M6 6l1.8 1.8M16.2 16.2 18 18M6 18l1.8-1.8M16.2 7.8 18 6",
  flame: "M12 3.5c.5 3 4.5 5 4.5 9.5a4.5 4.5 0 0 1-9 0c0-2.5 1.5-4 2.5-5 0 2 1 3 2 3.5.5-2.5-.5-5 0-8z",
  sun: "M12 8a4 4 0 1 1 0 8 4 4 0 0 1 0-8zM12 3v2M12 19v2M3 12h2M19 12h2",
  sunset: "M5 16a7 7 0 0 1 14 0M3 19h18M12 5v3M5.5 9.5l1.5 1.5M18.5 9.5 17 11",
  moon: "M17.5 14.5A6.5 6.5 0 0 1 9.5 6.5a6.5 6.5 0 1 0 8 8z",
  daily: "M6 5h12v14H6zM9 9h6M9 12h6M9 15h4",
  jump: "M9 6h9v9M18 6 7 17",
  attach: "M15.5 7.5 9 14a2 2 0 0 0 2.8 2.8l7-7a4 4 0 0 0-5.6-5.6l-7.2 7.2a6 6 0 0 0 8.5 8.5L20 14.4",
  mic: "M12 4a2.5 2.5 0 0 1 2.5 2.5v5a2.5 2.5 0 0 1-5 0v-5A2.5 2.5 0 0 1 12 4zM6.5 11.5a5.5 5.5 0 0 0 11 0M12 17v3",
  outlook: "M4 7h9v10H4zM13 9h7v7h-7M8.5 10a2 2 0 1 1 0 4 2 2 0 0 1 0-4z",
  gmail: "M4.5 7h15v10h-15zM4.5 7.5 12 13l7.5-5.5",
};

export function glyph(doc: Document, name: string, size = 20, stroke = 1.8): SVGSVGElement {
  const svg = doc.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", String(stroke));
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.dataset.icon = name;
  const path = doc.createElementNS(SVG, "path");
  path.setAttribute("d", GLYPHS[name] ?? "");
  svg.append(path);
  return svg;
}

export function svgEl<K extends keyof SVGElementTagNameMap>(doc: Document, tag: K): SVGElementTagNameMap[K] {
  return doc.createElementNS(SVG, tag);
}
