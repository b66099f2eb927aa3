// The lock screen: asks for the password, counts down a lockout wait, and
// after the system has confirmed the user takes a new password. The typed
// text goes only to the controller's callbacks and is cleared at once.
import { translate as t } from "../../engine/i18n";
import { checkNewPin, formatWait, lockErrors, lockErrorText, parseWait } from "../../engine/lock_texts";
import { NativeApi } from "../../engine/native";
import { viewElement, type View, type ViewContext } from "../views";
import "./lock.css";

// Each answers nothing on success or the command's error text.
export interface LockCallbacks {
  unlock(password: string): Promise<string | null>;
  forgot(): Promise<string | null>;
  reset(password: string): Promise<string | null>;
}

const EYE_OPEN =
  '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="12" cy="12" r="3" fill="none" stroke="currentColor" stroke-width="1.8"/></svg>';
const EYE_CROSSED =
  '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M4 4l16 16" stroke="currentColor" stroke-width="1.8"/></svg>';

export class LockView implements View {
  readonly name = "lock";
  readonly el: HTMLElement;
  mode: "enter" | "reset" = "enter";
  busy = false;
  // The system's confirmation prompt is up: a click into it is no click away.
  confirming = false;
  waitUntil: number | null = null;
  private readonly title: HTMLElement;
  private readonly sub: HTMLElement;
  private readonly fields: HTMLElement;
  readonly input: HTMLInputElement;
  readonly confirm: HTMLInputElement;
  private readonly eye: HTMLButtonElement;
  readonly go: HTMLButtonElement;
  readonly status: HTMLElement;
  readonly forgotButton: HTMLButtonElement;
  readonly storeButton: HTMLButtonElement;
  private readonly hint: HTMLElement;
  private shown = false;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly ctx: ViewContext,
    private readonly callbacks: LockCallbacks,
  ) {
    const doc = ctx.doc;
    const make = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string) => {
      const e = doc.createElement(tag);
      e.className = cls;
      return e;
    };
    this.el = viewElement(doc, "lock");
    this.el.classList.add("lock-view");
    this.title = make("h2", "lock-title");
    this.sub = make("p", "lock-sub");
    this.fields = make("div", "lock-fields");
    const password = (cls: string) => {
      const i = make("input", cls);
      i.type = "password";
      i.autocomplete = "off";
      i.spellcheck = false;
      i.addEventListener("keydown", (e) => this.keydown(e, i));
      return i;
    };
    this.input = password("lock-input");
    this.confirm = password("lock-confirm");
    this.eye = make("button", "lock-eye");
    this.eye.type = "button";
    this.eye.addEventListener("click", () => this.showText(this.input.type === "password"));
    this.go = make("button", "lock-go");
    this.go.type = "button";
    this.go.addEventListener("click", () => void this.submit());
    this.fields.addEventListener("animationend", () => this.fields.classList.remove("shake"));
    this.fields.append(this.input, this.eye, this.confirm, this.go);
    this.status = make("p", "lock-status");
    this.status.setAttribute("role", "status");
    this.forgotButton = make("button", "lock-forgot");
    this.forgotButton.type = "button";
    this.forgotButton.addEventListener("click", () => void this.forgot());
    this.storeButton = make("button", "lock-store");
    this.storeButton.type = "button";
    this.storeButton.hidden = true;
    this.storeButton.addEventListener("click", () => void this.unlockStore());
    this.hint = make("p", "lock-hint");
    this.el.append(this.title, this.sub, this.fields, this.status, this.storeButton, this.forgotButton, this.hint);
    this.relabel();
  }

  sync(): void {
    this.relabel();
  }

  focus(): void {
    void NativeApi.focusWindow(true);
    if (this.mode !== "enter") this.setMode("enter");
    this.showText(false);
    if (this.waitUntil === null) setTimeout(() => this.input.focus(), 60);
  }

  private relabel(): void {
    const reset = this.mode === "reset";
    this.el.classList.toggle("resetting", reset);
    this.title.textContent = t(reset ? "Create a new password" : "Tovel is locked");
    this.sub.textContent = t(reset ? "The system confirmed it's you. Use at least 4 characters." : "Type the password to bring him back.");
    this.input.placeholder = t(reset ? "New password" : "Password");
    this.confirm.placeholder = t("The same again");
    this.go.textContent = t(reset ? "Save and enter" : "Enter");
    this.forgotButton.textContent = t("I forgot the password");
    this.storeButton.textContent = t("Unlock the keyring");
    this.hint.textContent = t("Esc tucks him away");
    this.eye.title = t(this.shown ? "Hide password" : "Show password");
    this.eye.setAttribute("aria-label", this.eye.title);
    this.eye.innerHTML = this.shown ? EYE_CROSSED : EYE_OPEN;
  }

  private showText(on: boolean): void {
    this.shown = on;
    this.input.type = this.confirm.type = on ? "text" : "password";
    this.relabel();
  }

  setMode(mode: "enter" | "reset"): void {
    this.mode = mode;
    this.input.value = this.confirm.value = "";
    this.shown = false;
    this.input.type = this.confirm.type = "password";
    this.say("");
    this.relabel();
    setTimeout(() => this.input.focus(), 60);
  }

  private say(text: string, bad = false): void {
    this.status.textContent = text;
    this.status.classList.toggle("bad", bad && text !== "");
  }

  private shake(): void {
    this.fields.classList.remove("shake");
    void this.fields.offsetWidth;
    this.fields.classList.add("shake");
  }

  private keydown(e: KeyboardEvent, from: HTMLInputElement): void {
    if (e.key !== "Enter") return;
    e.preventDefault();
    if (this.mode === "reset" && from === this.input && this.confirm.value === "") this.confirm.focus();
    else void this.submit();
  }

  async submit(): Promise<void> {
    if (this.busy || this.waitUntil !== null) return;
    this.busy = true;
    this.go.disabled = true;
    try {
      if (this.mode === "enter") await this.enter();
      else await this.saveNew();
    } finally {
      this.busy = false;
      if (this.waitUntil === null) {
        this.go.disabled = false;
        this.input.focus();
      }
    }
  }

  private async enter(): Promise<void> {
    const text = this.input.value;
    if (text === "") {
      this.input.focus();
      return;
    }
    const error = await this.callbacks.unlock(text);
    this.input.value = "";
    if (error === null) return this.say("");
    this.shake();
    const wait = parseWait(error);
    if (wait !== null) this.countdown(wait);
    else if (error === "wrong") this.say(t("Wrong password."), true);
    else if (error.startsWith("store:")) this.storeClosed(error);
    else this.say(lockErrorText(error, lockErrors()), true);
  }

  // The keyring that holds the password cannot be read now: the lock stays
  // shut, says why and offers the keyring's own unlock prompt.
  private storeClosed(error: string): void {
    this.say(
      t(/the keyring is locked/.test(error) ? "The keyring is locked, so the password can't be checked now." : "The keyring can't be read now, so the password can't be checked."),
      true,
    );
    this.storeButton.hidden = false;
  }

  private async unlockStore(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.confirming = true;
    this.storeButton.disabled = true;
    this.say(t("Unlock the keyring in the system's prompt…"));
    try {
      await NativeApi.lockUnlockStore();
      this.storeButton.hidden = true;
      this.say(t("The keyring is open: type the password."));
      this.input.focus();
    } catch {
      this.say(t("The keyring is still locked."), true);
    } finally {
      this.busy = false;
      this.confirming = false;
      this.storeButton.disabled = false;
    }
  }

  private async saveNew(): Promise<void> {
    const problem = checkNewPin(this.input.value, this.confirm.value);
    if (problem !== null) {
      this.shake();
      return this.say(lockErrorText(problem, lockErrors()), true);
    }
    const error = await this.callbacks.reset(this.input.value);
    if (error === null) return this.setMode("enter");
    if (error === "notAllowed") {
      this.setMode("enter");
      return this.say(t("That took too long: confirm it's you again."), true);
    }
    this.say(lockErrorText(error, lockErrors()), true);
  }

  countdown(seconds: number): void {
    this.stopCountdown();
    this.waitUntil = Date.now() + seconds * 1000;
    this.input.disabled = this.go.disabled = true;
    const show = () => {
      const left = ((this.waitUntil ?? 0) - Date.now()) / 1000;
      if (left <= 0) {
        this.stopCountdown();
        this.say("");
        this.input.disabled = this.go.disabled = false;
        this.input.focus();
        return;
      }
      this.say(lockErrors().wait(formatWait(left)), true);
    };
    show();
    this.timer = setInterval(show, 1000);
  }

  private stopCountdown(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.waitUntil = null;
  }

  private async forgot(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.confirming = true;
    this.forgotButton.disabled = true;
    this.say(t("Confirm it's you in the system's prompt…"));
    try {
      const error = await this.callbacks.forgot();
      if (error === null) {
        this.stopCountdown();
        this.input.disabled = this.go.disabled = false;
        this.setMode("reset");
      } else {
        this.say(t(error === "cancelled" ? "It wasn't confirmed." : "The system couldn't confirm it now."), true);
      }
    } finally {
      this.busy = false;
      this.confirming = false;
      this.forgotButton.disabled = false;
    }
  }
}

export function mountLock(ctx: ViewContext, callbacks: LockCallbacks) {
  const lockView = new LockView(ctx, callbacks);
  return { views: [lockView], lockView };
}
