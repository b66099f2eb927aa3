// Files dropped on the island: the drop sequence's views and its handlers.
import { emptyViews, type ViewContext } from "../views";

export function mountUpload(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["upload", "uploading", "choose"]),
    // True while a drop sequence runs.
    active: false,
    animating: () => false,
    end(): void {},
    // "island-drag" and the web view's drag-and-drop events.
    handle(_event: string, _payload: unknown): void {},
    // The cursor during a sequence before the drop.
    pointer(_x: number, _y: number): void {},
  };
}
export type Upload = ReturnType<typeof mountUpload>;
