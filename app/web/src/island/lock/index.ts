// The lock screen's view; its password form comes with the lock's own work.
import { emptyViews, type ViewContext } from "../views";

export function mountLock(ctx: ViewContext) {
  return { views: emptyViews(ctx, ["lock"]) };
}
