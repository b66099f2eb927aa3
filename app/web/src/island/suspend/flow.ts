// The pause: the island tucked away until the user pulls it back, what came
// in meanwhile counted for the summary on return, and the pause kept in the
// web view's session storage across a reload.
import { NativeApi } from "../../engine";
import { sessionStorageOf } from "../../engine/web_storage";
import type { AwayRecord, IslandController } from "../controller";

export const SUSPENDED_KEY = "tovel-suspended";
const HIDE_AFTER_PAUSE_MS = 1050;

export const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

export class PauseFlow {
  constructor(private readonly c: IslandController) {}

  // What is unread as the island goes away.
  awayNow(): AwayRecord {
    return { at: Date.now(), mail: this.c.mail.unread(), whatsapp: this.c.whatsapp.unread() };
  }

  write(): void {
    const { c } = this;
    const st = sessionStorageOf(c.win);
    try {
      if (!c.store.suspended) {
        st?.removeItem(SUSPENDED_KEY);
        return;
      }
      const away = c.awayFrom ?? { at: Date.now(), mail: 0, whatsapp: 0 };
      st?.setItem(
        SUSPENDED_KEY,
        JSON.stringify({
          at: away.at,
          mail: away.mail,
          whatsapp: away.whatsapp,
          notices: c.awayNotices,
          claude: c.store.awayClaude,
          locked: c.store.locked,
          atLaunch: c.store.lockedAtLaunch,
        }),
      );
    } catch {
      // storage failures are ignored
    }
  }

  suspend(): void {
    const { c } = this;
    const { store } = c;
    if (store.suspended) return;
    if (c.settingsOpen) {
      c.handoff.backThen(() => c.suspend());
      return;
    }
    store.suspended = true;
    store.awayClaude = 0;
    store.awaySummary = null;
    c.awayNotices = 0;
    c.awayFrom = this.awayNow();
    this.write();
    void NativeApi.suspendTray(true);
    void NativeApi.lockStatus().then((pin) => {
      if (pin && store.suspended && !store.locked) {
        c.lockFlow.setLocked(true);
        this.write();
      }
    });
    c.sounds.silent = true;
    c.drivers.idle.abort();
    c.drivers.idle.play("tuck");
    setTimeout(() => {
      if (!store.suspended) return;
      c.userPinned = false;
      store.isPinned = false;
      c.fsm.forceHidden();
    }, HIDE_AFTER_PAUSE_MS);
    store.notify();
  }

  resume(show: boolean): void {
    const { c } = this;
    const { store } = c;
    if (!store.suspended) return;
    if (store.locked) {
      c.lockFlow.show();
      return;
    }
    store.suspended = false;
    c.sounds.silent = false;
    void NativeApi.suspendTray(false);
    this.write();
    const from = c.awayFrom ?? { at: Date.now(), mail: 0, whatsapp: 0 };
    const counts = {
      mail: Math.max(0, c.mail.unread() - from.mail),
      whatsapp: Math.max(0, c.whatsapp.unread() - from.whatsapp),
      reminders: c.reminders.dueBetween(from.at, Date.now()),
      notices: c.awayNotices,
      claude: store.awayClaude,
    };
    c.awayNotices = 0;
    store.awayClaude = 0;
    c.awayFrom = null;
    this.placeHandle();
    if (show && Object.values(counts).some((n) => n > 0)) {
      store.awaySummary = counts;
      c.reveal();
      c.alert("back");
    } else if (c.isOpen) {
      c.fsm.forcePetit();
    } else {
      c.reveal();
    }
    store.notify();
  }

  // A pause kept in session storage across a reload; false when there is none.
  restore(): boolean {
    const { c } = this;
    let record: unknown = null;
    try {
      const text = sessionStorageOf(c.win)?.getItem(SUSPENDED_KEY);
      record = text ? JSON.parse(text) : null;
    } catch {
      return false;
    }
    if (typeof record !== "object" || record === null || Array.isArray(record)) return false;
    const r = record as Record<string, unknown>;
    const { store } = c;
    store.suspended = true;
    if (r.locked === true) c.lockFlow.setLocked(true);
    store.lockedAtLaunch = r.atLaunch === true;
    c.awayNotices = num(r.notices);
    store.awayClaude = num(r.claude);
    c.awayFrom = { at: num(r.at, Date.now()), mail: num(r.mail), whatsapp: num(r.whatsapp) };
    c.sounds.silent = true;
    void NativeApi.suspendTray(true);
    c.fsm.forceHidden();
    c.geo.jumpGeometry();
    void NativeApi.setCollapsed(false).then(() => {
      c.geo.collapsed = false;
      c.geo.updateWindowCollapsed();
    });
    store.notify();
    return true;
  }

  placeHandle(): void {
    const { c } = this;
    const { store } = c;
    const shown = store.suspended && store.mode === "hidden" && !store.fullscreenQuiet;
    c.handle.place(shown, c.geo.islandRect(), c.geo.edge, store.settings.suspendHint !== false, c.geo.collapsed);
  }
}
