// The assistant chat's panel and the hooks the controller calls.
import { emptyViews, type ViewContext } from "../views";

export function mountChat(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["prompt"]),
    // The provider changed.
    resync(): void {},
    // False when a new chat cannot start now.
    startNew(): boolean {
      return true;
    },
  };
}
export type Chat = ReturnType<typeof mountChat>;
