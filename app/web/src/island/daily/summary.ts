// The daily summary on the island: opened by hand or by the once-a-day
// check, with the day's sources loaded again and a morning, afternoon or
// evening act from the mascot when it is free.
import { NativeApi } from "../../engine";
import type { IslandController } from "../controller";
import { RESTING_VIEWS } from "../sets";
import { banksSet, runDailyCheck } from "./check";

export class DailySummary {
  private started = false;

  constructor(private readonly c: IslandController) {}

  open(): void {
    const { c } = this;
    c.store.financeVisible = true;
    const banks = banksSet(c.store.settings);
    void Promise.allSettled([c.calendar.load(false), banks ? c.finance.load() : Promise.resolve()]);
    c.alert("daily");
    c.store.notify(); // an island already on the view shows the amounts again too
    c.sounds.play("peek");
    setTimeout(() => {
      if (!c.isOpen || c.store.view !== "daily") return;
      const h = new Date().getHours();
      const act = h >= 5 && h < 12 ? "coffee" : h >= 12 && h < 18 ? "stretch" : "yawn";
      const onDesktop = c.store.settings.desktopTovel?.onDesktop === true;
      if (!onDesktop && c.mascotFree() && !c.drivers.alarm.active && !c.drivers.gift.active) c.drivers.idle.play(act);
      else c.emote("happy");
    }, 450);
  }

  async check(): Promise<void> {
    const { c } = this;
    if (this.started || !c.inShell) return;
    this.started = true;
    await runDailyCheck({
      now: () => c.now(),
      wait: (ms) => new Promise((r) => setTimeout(r, ms)),
      due: () => NativeApi.dailyDue(),
      settings: () => c.store.settings,
      inboxStatuses: () => Object.values(c.store.mailInboxes).map((i) => i.status),
      agendaStatus: () => c.store.agendaStatus,
      loadAgenda: (force) => void c.calendar.load(force),
      quiet: () => !c.store.suspended && !c.waiting && (!c.isOpen || RESTING_VIEWS.has(c.store.view)),
      open: () => c.openDaily(),
      markShown: () => void NativeApi.dailyMarkShown(),
    });
  }
}
