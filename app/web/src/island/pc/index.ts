// The assistant's PC tasks: the task view and the teaching hooks of the settings page.
import { emptyViews, type ViewContext } from "../views";

export function mountPc(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["pc"]),
    open(): void {},
    // A phrase to try once the settings window has closed.
    teachTest(_phrase: string): void {},
    teachRedo(_request: unknown): void {},
  };
}
export type Pc = ReturnType<typeof mountPc>;
