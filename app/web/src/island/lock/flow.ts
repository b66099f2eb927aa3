// The password lock's flow around the lock view: when the island locks (at
// launch, by hand, with the system's session, after a long idle), what the
// locked island shows and how the mascot covers its eyes, and the unlock.
import { NativeApi } from "../../engine";
import { errorText } from "../../engine/lock_texts";
import { sessionStorageOf } from "../../engine/web_storage";
import type { IslandController } from "../controller";

export const STARTED_KEY = "tovel-started";

export class LockFlow {
  private covering = false;

  constructor(private readonly c: IslandController) {}

  setLocked(on: boolean): void {
    this.c.store.locked = on;
    void NativeApi.lockMode(on);
    this.c.store.notify();
  }

  // The start-of-program lock: once per web view (session storage), when a password exists.
  async launchCheck(): Promise<void> {
    const st = sessionStorageOf(this.c.win);
    try {
      if (st?.getItem(STARTED_KEY) === "1") return;
      st?.setItem(STARTED_KEY, "1");
    } catch {
      // without storage the check runs on every load
    }
    if ((await NativeApi.lockStatus()) && !this.c.store.locked) this.atLaunch();
  }

  atLaunch(): void {
    const { c } = this;
    this.setLocked(true);
    c.store.lockedAtLaunch = true;
    if (!c.store.suspended) {
      c.store.suspended = true;
      c.awayFrom = c.pause.awayNow();
    }
    c.pause.write();
    if (c.fsm.state !== "tovel") this.show();
  }

  show(): void {
    const { c } = this;
    const { store } = c;
    if (!store.locked || this.covering) return;
    this.covering = true;
    c.sounds.silent = true;
    c.geo.uncollapse();
    store.isPinned = true;
    if (c.fsm.state !== "home") c.forceHomeOn("lock");
    else c.show("lock", false);
    store.isPinned = true;
    this.covering = false;
    this.coverEyes();
    store.notify();
  }

  tuck(): void {
    const { c } = this;
    if (!c.store.locked || c.store.mode !== "expanded") return;
    this.uncoverEyes();
    c.store.isPinned = false;
    c.fsm.forceHidden();
  }

  lockNow(): void {
    const { c } = this;
    if (c.store.locked) return;
    if (!c.store.suspended) c.suspend();
    if (c.store.suspended) {
      this.setLocked(true);
      c.pause.write();
    }
  }

  async sessionLocked(flag: unknown): Promise<void> {
    const { store } = this.c;
    if (store.settings.lockWithWindows === false) return;
    if (flag === true && !store.locked) {
      if (await NativeApi.lockStatus()) this.lockNow();
    } else if (flag === false && store.locked && store.mode !== "expanded") {
      this.show();
    }
  }

  async idleCheck(): Promise<void> {
    const { store } = this.c;
    if (store.settings.lockIdle === false || store.locked || store.suspended || this.c.drivers.work.active) return;
    if (store.tasks.some((t) => t.state === "working" || t.state === "thinking" || t.state === "searching")) return;
    if (store.pomodoro?.status === "running") return;
    const idle = await NativeApi.pcIdleMs();
    const minutes = Number(store.settings.lockIdleMinutes) > 0 ? Number(store.settings.lockIdleMinutes) : 30;
    if (!(Number.isFinite(idle) && idle < 2147483647 && idle >= minutes * 60_000)) return;
    if (!(await NativeApi.lockStatus())) return;
    void NativeApi.log(`lock: ${Math.round(idle / 60_000)} min unused`);
    this.lockNow();
  }

  // The lock view's callbacks: nothing back on success, else the error text.
  async tryUnlock(password: string): Promise<string | null> {
    try {
      await NativeApi.lockVerify(password);
    } catch (e) {
      const code = errorText(e);
      // No password any more (cleared in the settings): nothing to keep locked.
      if (code !== "notSet") {
        this.shakeHead();
        return code;
      }
    }
    this.unlock();
    return null;
  }

  async forgot(): Promise<string | null> {
    try {
      await NativeApi.lockForgot();
      return null;
    } catch (e) {
      return errorText(e);
    }
  }

  async reset(password: string): Promise<string | null> {
    try {
      await NativeApi.lockReset(password);
    } catch (e) {
      return errorText(e);
    }
    this.unlock();
    return null;
  }

  coverEyes(): void {
    const idle = this.c.drivers.idle;
    if (idle.act?.name === "cover") return;
    idle.play("cover");
  }

  uncoverEyes(): void {
    const idle = this.c.drivers.idle;
    if (idle.act?.name === "cover" || idle.last === "cover") idle.abort();
  }

  shakeHead(): void {
    const { c } = this;
    c.drivers.idle.play("shake");
    setTimeout(() => {
      if (c.drivers.idle.act?.name === "shake" && c.store.locked && c.isOpen && c.store.view === "lock") this.coverEyes();
    }, 1000);
  }

  unlock(): void {
    const { c } = this;
    const atLaunch = c.store.lockedAtLaunch;
    this.uncoverEyes();
    this.setLocked(false);
    c.store.lockedAtLaunch = false;
    c.store.isPinned = false;
    if (c.isOpen) c.show(c.store.defaultView, false);
    c.resume(!atLaunch);
  }

  clickedOutside(): void {
    const { c } = this;
    // A click into the system's prompt that the lock view opened is not one.
    if (c.lockView.confirming) return;
    if (c.store.locked && c.isOpen && c.store.view === "lock") this.tuck();
  }
}
