// News: the panel and the morning-headlines check.
import { emptyViews, type ViewContext } from "../views";

export function mountNews(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["news"]),
    entered(): void {},
    morningCheck(): void {},
  };
}
export type News = ReturnType<typeof mountNews>;
