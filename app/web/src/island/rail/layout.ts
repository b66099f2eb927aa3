// Which rail buttons the island shows. The layout itself is the one the
// settings page's editor reads and writes, so both always agree.
import { readRail, type RailId, type RailLayout } from "../../engine/rail_layout";

export { RAIL_IDS, RAIL_NAMES, type RailId, type RailLayout } from "../../engine/rail_layout";
export const railLayout = readRail;

// The buttons the island shows: news and WhatsApp only while their features are on.
export function shownLayout(layout: RailLayout, settings: Record<string, unknown>): { left: RailId[]; right: RailId[] } {
  const off = (id: RailId) => (id === "news" && settings.newsOn === false) || (id === "whatsapp" && settings.whatsapp !== true);
  return { left: layout.left.filter((id) => !off(id)), right: layout.right.filter((id) => !off(id)) };
}
