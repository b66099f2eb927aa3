// The update offer's panel.
import { emptyViews, type ViewContext } from "../views";

export function mountUpdate(ctx: ViewContext) {
  return { views: emptyViews(ctx, ["update"]) };
}
