export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const NO_RECT: Rect = { x: -1, y: -1, w: -1, h: -1 };

export function unite(a: Rect, b: Rect | null): Rect {
  if (!b || !(b.w > 0) || !(b.h > 0)) return a;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

export interface Size {
  width: number;
  height: number;
}

// A box moved the least that keeps it `inset` px inside the area; a box larger
// than the area keeps its start at the inset.
export function keepInside(box: Rect, area: Size, inset: number): Rect {
  const along = (at: number, size: number, room: number) => Math.max(inset, Math.min(at, room - inset - size));
  return { ...box, x: along(box.x, box.w, area.width), y: along(box.y, box.h, area.height) };
}

export function grow(r: Rect, by: number): Rect {
  return { x: r.x - by, y: r.y - by, w: r.w + 2 * by, h: r.h + 2 * by };
}

export function contains(r: Rect, x: number, y: number): boolean {
  return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
}
