// The overview: one row per feature page with its state; a row opens its page.
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import type { SettingsContext } from "../context";
import { icon } from "../icons";
import { el, group } from "../widgets";
import { OVERVIEW_GROUPS, rowState, type Statuses } from "./rows";

export interface PageInfo {
  name: string;
  icon: string;
}

const record = <T>(v: unknown): T | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as T) : null);

// Asked one after the other, each failure leaving its row without it.
export async function overviewStatuses(): Promise<Statuses> {
  const hooks = record<Statuses["hooks"]>(await NativeApi.hooksStatus());
  const ai = record<Statuses["ai"]>(await NativeApi.aiStatus());
  const wa = record<Statuses["wa"]>(await NativeApi.waState());
  return { hooks, ai, wa };
}

export async function buildOverview(ctx: SettingsContext, pages: (id: string) => PageInfo | undefined): Promise<Node[]> {
  const statuses = await overviewStatuses();
  return OVERVIEW_GROUPS.map((g) =>
    group(
      t(g.title),
      ...g.pages.map((id) => {
        const page = pages(id);
        const state = rowState(id, ctx.settings, statuses);
        const on = state?.on ?? null;
        const b = el(
          "button",
          "ov-row",
          el("i", `ov-dot ${on === null ? "plain" : on ? "on" : "off"}`),
          icon(page?.icon ?? id, 16),
          el("span", "ov-name", t(page?.name ?? id)),
          el("span", "ov-state", state?.text ?? ""),
          icon("chevron", 14),
        );
        b.type = "button";
        b.dataset.page = id;
        b.addEventListener("click", () => ctx.show(id));
        return b;
      }),
    ),
  );
}
