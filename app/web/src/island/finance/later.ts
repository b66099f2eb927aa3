// The finance tab's stand-in: the panel, the bank snapshot and the manual
// sheet load after the island's first frame (ahead of their first use, when
// the views load in idle time), so their script is neither fetched nor run
// before it. The settings it was given are handed on when it comes, so the
// sheet is read then.
import type { Finance } from "./index";
import { emptyView, lazyView, type ViewContext } from "../views";

type SheetOps = Parameters<Finance["writeSheet"]>[0];

export function mountFinanceLater(ctx: ViewContext) {
  let real: Finance | null = null;
  let loading: Promise<Finance> | null = null;
  let settings: Record<string, unknown> | null = null;
  const load = (): Promise<Finance> =>
    (loading ??= import("./index").then(
      (m) => {
        if (!real) {
          real = m.mountFinance(ctx);
          if (settings) real.apply(settings);
        }
        return real;
      },
      (e: unknown) => {
        // Asked again on the next use.
        loading = null;
        throw e;
      },
    ));

  return {
    views: [lazyView(ctx, "finance", () => load().then((f) => f.views[0])), emptyView(ctx, "finask")],
    load: (force = false, day: string | null = null): Promise<void> => load().then((f) => f.load(force, day)),
    writeSheet: (ops: SheetOps): Promise<boolean> => load().then((f) => f.writeSheet(ops)),
    apply(next: Record<string, unknown>): void {
      settings = next;
      real?.apply(next);
    },
    entered: (): Promise<void> => load().then((f) => f.entered()),
    // Nothing is kept before the tab has come.
    clear: () => real?.clear(),
  };
}
