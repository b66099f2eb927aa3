// The password lock's section of the general page: turning it on and off,
// changing the password, and when the island locks by itself. The password
// goes only to the lock commands; the three lock keys are ordinary settings.
import { translate as t } from "../../engine/i18n";
import { checkNewPin, errorText, lockErrors, lockErrorText } from "../../engine/lock_texts";
import { NativeApi, softCall } from "../../engine/native";
import type { SettingsContext } from "../context";
import { button, el, notice, row, select, toggle } from "../widgets";

export const LOCK_IDLE_CHOICES = [5, 10, 15, 30, 60] as const;

type Form = "create" | "off" | "change" | null;


// The minutes the list shows: the stored value when it is one of the choices.
export function shownIdleMinutes(stored: unknown): number {
  return (LOCK_IDLE_CHOICES as readonly unknown[]).includes(stored) ? (stored as number) : 30;
}

export function lockSection(ctx: SettingsContext): HTMLElement {
  const card = el("div", "group-card");
  const section = el("section", "group lock-section", el("h3", "group-title", t("Tovel's password")), card);
  // null while the lock commands are not there to answer.
  let on: boolean | null = false;
  let form: Form = null;
  let done: string | null = null;

  const flag = (key: string) => ctx.settings[key] !== false;
  const keep = (key: string, value: unknown) => {
    ctx.settings[key] = value;
    void ctx.save();
  };

  function passwordInput(placeholder: string): HTMLInputElement {
    const i = el("input", "grow");
    i.type = "password";
    i.autocomplete = "new-password";
    i.spellcheck = false;
    i.placeholder = placeholder;
    return i;
  }

  // Labelled inputs, the error line, Cancel and the main button; the action
  // answers an error code or nothing.
  function formBlock(kind: string, fields: [string, HTMLInputElement][], mainText: string, action: () => Promise<string | null>): HTMLElement {
    const error = el("p", "form-error");
    error.setAttribute("role", "alert");
    const main = button(mainText, () => void run(), "primary");
    const cancel = button(t("Cancel"), () => {
      form = null;
      draw();
    });
    async function run(): Promise<void> {
      if (main.disabled) return;
      main.disabled = true;
      error.textContent = "";
      const code = await action();
      main.disabled = false;
      if (code !== null) error.textContent = lockErrorText(code, lockErrors());
    }
    for (const [, input] of fields)
      input.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          void run();
        }
      });
    const b = el(
      "div",
      `block lock-form ${kind}`,
      ...fields.map(([label, input]) => el("label", "form-row", el("span", "form-label", label), input)),
      error,
      el("div", "form-buttons", cancel, main),
    );
    queueMicrotask(() => fields[0][1].focus());
    return b;
  }

  const failure = (reason: unknown) => errorText(reason);

  function createForm(): HTMLElement {
    const pin = passwordInput(t("At least 4 characters"));
    const again = passwordInput(t("The same again"));
    return formBlock("create", [[t("New password"), pin], [t("Confirm"), again]], t("Save password"), async () => {
      const bad = checkNewPin(pin.value, again.value);
      if (bad) return bad;
      try {
        await NativeApi.lockSet(pin.value, null);
      } catch (e) {
        return failure(e);
      }
      on = true;
      form = null;
      done = t("Password saved: Tovel will ask for it when he opens and when he comes back.");
      draw();
      return null;
    });
  }

  function changeForm(): HTMLElement {
    const current = passwordInput(t("The password you use now"));
    const pin = passwordInput(t("At least 4 characters"));
    const again = passwordInput(t("The same again"));
    return formBlock("change", [[t("Current password"), current], [t("New password"), pin], [t("Confirm"), again]], t("Save password"), async () => {
      const bad = checkNewPin(pin.value, again.value);
      if (bad) return bad;
      try {
        await NativeApi.lockSet(pin.value, current.value);
      } catch (e) {
        return failure(e);
      }
      form = null;
      done = t("Password changed.");
      draw();
      return null;
    });
  }

  function offForm(): HTMLElement {
    const current = passwordInput(t("The password you use now"));
    return formBlock("off", [[t("Current password"), current]], t("Turn off"), async () => {
      try {
        await NativeApi.lockClear(current.value);
      } catch (e) {
        return failure(e);
      }
      on = false;
      form = null;
      done = t("Password turned off.");
      draw();
      return null;
    });
  }

  function draw(): void {
    const use = toggle(on === true, (next) => {
      done = null;
      form = next ? "create" : "off";
      draw();
    }, t("Ask for a password to bring Tovel back"));
    use.disabled = on === null;
    const parts: Node[] = [
      row(
        t("Ask for a password to bring Tovel back"),
        t("Asked every time Tovel opens and to bring him back once tucked away. Only a protected hash of it is kept, in the system's keyring."),
        use,
      ),
    ];
    if (on === null) parts.push(notice(t("This version of Tovel can't keep a password yet."), "plain"));
    if (form === "create") parts.push(createForm());
    if (form === "off") parts.push(offForm());
    if (on === true) {
      parts.push(
        row(
          t("Change password"),
          t("Asks for the current one."),
          button(t("Change"), () => {
            done = null;
            form = "change";
            draw();
          }),
        ),
      );
      if (form === "change") parts.push(changeForm());
      parts.push(
        row(t("Lock when the session locks"), t("When the screen locks, so does Tovel; when you unlock it, the island opens asking for the password."), toggle(flag("lockWithWindows"), (v) => keep("lockWithWindows", v), t("Lock when the session locks"))),
      );
      const minutes = select(
        LOCK_IDLE_CHOICES.map((m) => [String(m), `${m} min`] as const),
        String(shownIdleMinutes(ctx.settings.lockIdleMinutes)),
        (v) => keep("lockIdleMinutes", Number.isFinite(Number(v)) ? Number(v) : 30),
      );
      minutes.classList.add("lock-minutes");
      parts.push(
        row(
          t("Lock after a while unused"),
          t("No mouse or keyboard for that long. Doesn't count while Claude Code works or a Pomodoro runs."),
          minutes,
          toggle(flag("lockIdle"), (v) => keep("lockIdle", v), t("Lock after a while unused")),
        ),
      );
    }
    if (done) parts.push(notice(done, "ok"));
    card.replaceChildren(...parts);
  }

  draw();
  if (!ctx.offscreen)
    // A missing command answers null, which the section shows as no lock at all.
    void softCall<unknown>("lock_status").then((answer) => {
      on = typeof answer === "boolean" ? answer : null;
      draw();
    });
  return section;
}
