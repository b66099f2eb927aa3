// The settings page's icons, drawn as outlines or filled by the icon style.
import { icon_style, track_icon, type IconStyle } from "../engine/icons";

// 24 × 24 paths.
const PATHS: Readonly<Record<string, string>> = {
  overview: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  profile: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21c0-4 4-6 8-6s8 2 8 6z",
  gear: "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM10.5 2h3l.5 3 2 1 2.5-1.8 2.1 2.1L18.8 9l1 2 3 .5v3l-3 .5-1 2 1.8 2.5-2.1 2.1L16 19.8l-2 1-.5 3h-3l-.5-3-2-1-2.5 1.8-2.1-2.1L5.2 16l-1-2-3-.5v-3l3-.5 1-2L3.4 5.6l2.1-2.1L8 5.2l2-1z",
  look: "M12 3a9 9 0 1 0 0 18c1 0 1.6-.8 1.2-1.7-.5-1 .2-2.3 1.4-2.3H17a4 4 0 0 0 4-4c0-5-4-10-9-10zM7.5 12a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zM11 8a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zM16 9a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3z",
  sound: "M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 0 1 0 6M18.5 6.5a8 8 0 0 1 0 11",
  mail: "M3 6h18v12H3zM3 7l9 6 9-6",
  calendar: "M4 6h16v14H4zM4 10h16M8 3v5M16 3v5",
  finance: "M3 7h18v11H3zM3 11h18M7 15h3",
  notes: "M6 3h9l4 4v14H6zM15 3v4h4M9 12h7M9 16h5",
  news: "M4 5h13v14H6a2 2 0 0 1-2-2zM17 9h3v8a2 2 0 0 1-2 2M7 9h7M7 13h7M7 16h4",
  reminders: "M12 3c3 4 6 7.5 6 11a6 6 0 0 1-12 0c0-3.5 3-7 6-11z",
  pomodoro: "M12 21a8 8 0 1 0 0-16 8 8 0 0 0 0 16zM12 9v4l3 2M9 2h6",
  ai: "M12 3l2 5.5L19.5 10 14 12l-2 5.5L10 12 4.5 10 10 8.5zM18 15l1 2.5 2.5 1-2.5 1-1 2.5-1-2.5-2.5-1 2.5-1z",
  claude: "M3 5h18v14H3zM7 10l3 2-3 2M12 15h5",
  chat: "M4 5h16v11H9l-5 4z",
  pc: "M3 4h18v12H3zM9 20h6M12 16v4",
  whatsapp: "M12 3a9 9 0 0 0-7.8 13.5L3 21l4.6-1.2A9 9 0 1 0 12 3zM9 8c0 4 3 7 7 7l1-2-2-1-1 1c-1.5-.6-2.4-1.5-3-3l1-1-1-2z",
  priority: "M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z",
  integrations: "M8 8h8a4 4 0 0 1 0 8H8a4 4 0 0 1 0-8zM12 8v8",
  spotify: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM7 9.5c3.5-1 7-.7 10 1M7.5 12.5c3-.8 5.8-.5 8.5.8M8 15.5c2.5-.6 4.6-.4 6.5.6",
  shortcuts: "M3 7h18v10H3zM6 10h1M9 10h1M12 10h1M15 10h1M18 10h1M7 14h10",
  voice: "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM6 11a6 6 0 0 0 12 0M12 17v4",
  teach: "M4 5c3-1 6-1 8 1 2-2 5-2 8-1v14c-3-1-6-1-8 1-2-2-5-2-8-1zM12 6v14",
  home: "M4 11l8-7 8 7v9h-5v-6H9v6H4z",
  settings: "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2",
  bell: "M6 17V11a6 6 0 0 1 12 0v6l2 2H4zM10 21h4",
  search: "M11 4a7 7 0 1 0 0 14 7 7 0 0 0 0-14zM16 16l5 5",
  chevron: "M9 5l7 7-7 7",
  maximize: "M5 5h14v14H5z",
  back: "M15 5l-7 7 7 7",
  grip: "M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01",
  lock: "M6 11h12v10H6zM8 11V8a4 4 0 0 1 8 0v3",
  licence: "M6 3h12v18H6zM9 8h6M9 12h6M9 16h3",
};

// The island's twelve tab icons, in the rail's order.
export const TAB_ICONS = ["home", "mail", "whatsapp", "calendar", "finance", "pomodoro", "reminders", "notes", "chat", "news", "claude", "settings"] as const;

const SVG = "http://www.w3.org/2000/svg";

function draw(svg: SVGSVGElement, name: string, style: IconStyle): void {
  svg.replaceChildren();
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", PATHS[name] ?? PATHS.overview);
  const filled = style === "filled";
  path.setAttribute("fill", filled ? "currentColor" : "none");
  path.setAttribute("fill-opacity", filled ? "0.9" : "1");
  path.setAttribute("stroke", "currentColor");
  path.setAttribute("stroke-width", "1.8");
  path.setAttribute("stroke-linecap", "round");
  path.setAttribute("stroke-linejoin", "round");
  svg.append(path);
}

export function icon(name: string, size = 17): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("aria-hidden", "true");
  svg.classList.add("icon");
  svg.dataset.icon = name;
  draw(svg, name, icon_style());
  track_icon(svg, (style) => draw(svg, svg.dataset.icon ?? name, style));
  return svg;
}

// Changes what an icon shows, in the current style.
export function setIcon(svg: SVGSVGElement, name: string): void {
  svg.dataset.icon = name;
  draw(svg, name, icon_style());
}
