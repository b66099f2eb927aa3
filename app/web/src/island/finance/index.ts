// Finance: the bank snapshot and its refresh; the manual sheet and its
// questions ("finask") come with the sheet.
import { NativeApi } from "../../engine";
import { errorText } from "../../engine/bridge";
import { emptyView, type ViewContext } from "../views";
import { financeModel, RELOAD_MS, snapshotFrom, syncDue, type FinanceModel } from "./model";
import { financeView } from "./view";
import "./finance.css";

const banksSet = (banks: unknown) => typeof banks === "string" && banks.trim() !== "";

export function mountFinance(ctx: ViewContext, now: () => number = () => Date.now()) {
  const { store } = ctx;
  let generation = 0; // a clear() drops the answers of loads begun before it
  let loading: Promise<void> | null = null;
  let syncAsked = -Infinity;
  let lastError = "";

  // The snapshot, at most every five minutes unless forced; `day` asks for
  // transactions from an earlier day too.
  const load = async (force = false, day: string | null = null): Promise<void> => {
    if (!banksSet(store.settings.financeBanks)) {
      store.finance = null;
      store.financeStatus = "none";
      store.notify();
      return;
    }
    const from = snapshotFrom(now(), store.financeFrom, day);
    const covered = store.financeFrom !== "" && store.financeFrom <= from;
    if (!force && covered && store.financeStatus === "ok" && now() - store.financeAt < RELOAD_MS) return;
    if (loading && !force) return loading;
    const mine = generation;
    if (!store.finance) store.financeStatus = "loading";
    store.notify();
    const run = (async () => {
      try {
        const snapshot = await NativeApi.financeSnapshot(from);
        if (mine !== generation) return;
        store.finance = financeModel(snapshot, now());
        store.financeStatus = "ok";
        store.financeAt = now();
        store.financeFrom = from;
        // The bank view while no manual sheet is kept.
        store.financeMode = "banks";
        lastError = "";
      } catch (e) {
        if (mine !== generation) return;
        const error = errorText(e);
        lastError = error;
        store.financeStatus = error === "none" || error === "offline" || error === "auth" ? error : "error";
      }
      store.notify();
    })();
    loading = run;
    try {
      await run;
    } finally {
      if (loading === run) loading = null;
    }
  };

  // Asks the banks for fresh data, then reloads; the refresh's own errors
  // only show through the snapshot that follows.
  const sync = async (): Promise<void> => {
    if (store.financeSyncing || !banksSet(store.settings.financeBanks)) return;
    syncAsked = now();
    store.financeSyncing = true;
    store.notify();
    try {
      await NativeApi.financeSync();
    } catch {
      // shown by the reload
    }
    store.financeSyncing = false;
    store.notify();
    await load(true);
  };

  const view = financeView(ctx, { refresh: () => void sync(), error: () => lastError, now });
  return {
    views: [view, emptyView(ctx, "finask")],
    load,
    sync,
    // The panel opened: the snapshot, then a refresh when the banks are stale.
    async entered(): Promise<void> {
      await load();
      const model = store.finance as FinanceModel | null;
      if (store.financeStatus === "ok" && model && syncDue(model.banks, syncAsked, now())) await sync();
    },
    clear(): void {
      generation++;
      loading = null;
      lastError = "";
      store.finance = null;
      store.financeStatus = "loading";
      store.financeAt = 0;
      store.financeFrom = "";
      store.notify();
    },
  };
}
export type Finance = ReturnType<typeof mountFinance>;
