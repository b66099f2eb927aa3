// The island page lays itself out over its monitor's whole work area (page
// coordinates), but its window shows only the part the island draws in.
// `viewport` is that part; events and rectangles that cross to the native side
// are relative to the window, so they are moved by its origin at the border.
export const viewport = { x: 0, y: 0, w: 0, h: 0, fitted: false };
// The page's own size (the work area), for code that used to read the window's.
export const pageSize = { width: 0, height: 0 };

export function setViewport(x: number, y: number, w: number, h: number): void {
  viewport.x = x;
  viewport.y = y;
  viewport.w = w;
  viewport.h = h;
  viewport.fitted = true;
}

// A point of the window (an event's client point, a native report) on the page.
export function toPage(x: number, y: number): { x: number; y: number } {
  return { x: x + viewport.x, y: y + viewport.y };
}

// An element's box on the page.
export function pageBox(el: Element): { x: number; y: number; w: number; h: number } {
  const r = el.getBoundingClientRect();
  return { x: r.left + viewport.x, y: r.top + viewport.y, w: r.width, h: r.height };
}
