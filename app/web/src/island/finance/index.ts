// Finance: the bank snapshot and its refresh, and the manual sheet kept on
// this PC and synced with the user's spreadsheet; the sheet's questions
// ("finask") come later.
import { listen, NativeApi } from "../../engine";
import { errorText } from "../../engine/bridge";
import { emptyView, type ViewContext } from "../views";
import { deleteOp, entryOp, EVERY_MS, FRESH_MS, manualModel, type FinOp } from "./manual";
import { financeModel, RELOAD_MS, snapshotFrom, syncDue, type FinanceModel } from "./model";
import { financeView, money, sheetShown } from "./view";
import "./finance.css";

const banksSet = (banks: unknown) => typeof banks === "string" && banks.trim() !== "";
const sheetSet = (account: unknown) => typeof account === "string" && account !== "";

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
        if (!sheetSet(store.settings.calendarAccount)) store.financeMode = "banks";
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

  // The manual sheet: the copy native code keeps, changed at once on this PC.
  let sheetLoaded = false;
  let sheetAccount = "";
  let sheetTimer: ReturnType<typeof setInterval> | null = null;
  const takeSheet = (raw: unknown) => {
    if (!raw || typeof raw !== "object") return;
    store.manualFinance = raw;
    store.manual = manualModel(raw);
    store.notify();
  };
  const loadSheet = async (): Promise<void> => {
    if (sheetLoaded) return;
    sheetLoaded = true;
    void listen("manual-fin", (p) => {
      takeSheet(p);
      store.manualStatus = "ok";
      store.manualAt = now();
      store.notify();
    });
    try {
      takeSheet(await NativeApi.manualFinLoad());
    } catch {
      // an empty sheet until the first sync
    }
  };
  const syncSheet = async (): Promise<void> => {
    if (store.manualSyncing || !sheetSet(store.settings.calendarAccount)) return;
    store.manualSyncing = true;
    store.notify();
    try {
      takeSheet(await NativeApi.manualFinSync());
      store.manualStatus = "ok";
      store.manualAt = now();
    } catch (e) {
      store.manualStatus = errorText(e);
    }
    store.manualSyncing = false;
    store.notify();
  };
  const writeSheet = async (ops: FinOp[]): Promise<boolean> => {
    try {
      takeSheet(await NativeApi.manualFinWrite(ops));
      return true;
    } catch {
      return false;
    }
  };
  const sheetFresh = () => {
    const at = Math.max(store.manualAt, typeof store.manual?.syncedAt === "number" ? store.manual.syncedAt : 0);
    return now() - at < FRESH_MS;
  };

  const view = financeView(ctx, {
    refresh: () => void sync(),
    error: () => lastError,
    now,
    sheet: {
      add: (entry) => writeSheet([entryOp(entry, now())]),
      remove: (id) => void writeSheet([deleteOp(id)]),
      sync: () => void syncSheet(),
      now,
      money: (v) => money(v),
    },
  });
  const mounted = {
    views: [view, emptyView(ctx, "finask")],
    load,
    sync,
    loadSheet,
    syncSheet,
    writeSheet,
    // The settings are known: the sheet is read, and synced at the start and
    // whenever a Google account is newly connected.
    apply(settings: Record<string, unknown>): void {
      const account = typeof settings.calendarAccount === "string" ? settings.calendarAccount : "";
      const connected = account !== "" && account !== sheetAccount;
      sheetAccount = account;
      void loadSheet().then(() => {
        if (connected) void syncSheet();
      });
    },
    // The panel opened: the sheet synced unless it just was, and every 15
    // minutes while it stays open; the snapshot, then a refresh when the
    // banks are stale.
    async entered(): Promise<void> {
      if (sheetShown(store)) {
        await loadSheet();
        if (!sheetFresh()) void syncSheet();
        if (sheetTimer === null)
          sheetTimer = setInterval(() => {
            if (store.view !== "finance" || !sheetShown(store)) {
              if (sheetTimer !== null) clearInterval(sheetTimer);
              sheetTimer = null;
              return;
            }
            void syncSheet();
          }, EVERY_MS);
        return;
      }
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
  view.onEnter(() => mounted.entered());
  return mounted;
}
export type Finance = ReturnType<typeof mountFinance>;
