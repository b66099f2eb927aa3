// Finance: the bank snapshot, the manual sheet and their questions.
import { emptyViews, type ViewContext } from "../views";

export function mountFinance(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["finance", "finask"]),
    entered(): void {},
    async load(): Promise<void> {},
    clear(): void {},
  };
}
export type Finance = ReturnType<typeof mountFinance>;
