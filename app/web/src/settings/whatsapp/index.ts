// The settings page "whatsapp": the connection as WhatsApp Web reports it
// (the pairing code to scan, the sync, offline), a new code, a retry, and
// logging this PC out on a second click.
import { translate as t } from "../../engine/i18n";
import { listen, NativeApi } from "../../engine/native";
import { asWaState, qrRowsOk, qrSvg, syncingProgress, waStateTexts, type WaState } from "../../engine/wa_state";
import type { SettingsContext } from "../context";
import { block, button, chip, el, footnote, group, row, type ChipKind } from "../widgets";
import "./whatsapp.css";

// A second click on "Log out" within this time confirms it.
export const LOGOUT_CONFIRM_MS = 4000;

function stateChip(s: WaState): HTMLElement {
  const [text, kind]: [string, ChipKind] =
    s.state === "ready"
      ? [t("Connected"), "ok"]
      : s.state === "offline"
        ? [t("Offline"), "warn"]
        : s.state === "off"
          ? [t("Off"), "off"]
          : s.state === "qr" || s.state === "qrExpired"
            ? [t("Not connected"), "off"]
            : [t("Connecting…"), "plain"];
  return chip(text, kind);
}

export function buildWhatsApp(ctx: SettingsContext): HTMLElement[] {
  const box = el("div", "wa-settings");
  let state: WaState = { state: ctx.settings.whatsapp === true ? "loading" : "off" };
  let lastQr: string[] | null = null;
  let confirmUntil = 0;
  let cancelConfirm: (() => void) | null = null;

  const act = (what: string) => void NativeApi.waAction(what);

  const logout = (b: HTMLButtonElement) => {
    if (Date.now() < confirmUntil) {
      confirmUntil = 0;
      cancelConfirm?.();
      act("logout");
      draw();
      return;
    }
    confirmUntil = Date.now() + LOGOUT_CONFIRM_MS;
    b.textContent = t("Click again to log out");
    b.classList.add("confirm");
    cancelConfirm?.();
    cancelConfirm = ctx.later(() => {
      confirmUntil = 0;
      draw();
    }, LOGOUT_CONFIRM_MS);
  };

  const draw = () => {
    const on = ctx.settings.whatsapp === true;
    // Just switched on, the window is still on its way to WhatsApp Web.
    const s = on ? (state.state === "off" ? { state: "loading" } : state) : { state: "off" };
    if (s.state === "qr" && qrRowsOk(s.qr)) lastQr = s.qr;
    const { title, text } = waStateTexts(s, false);
    const words = el("div", "wa-settings-words", el("div", "wa-settings-title", title, " ", stateChip(s)));
    if (text) words.append(el("div", "wa-settings-text", text));
    if (s.state === "syncing") {
      const fill = el("span");
      fill.style.width = `${syncingProgress(s)}%`;
      words.append(el("div", "wa-settings-progress", fill));
    }
    const controls = el("div", "wa-settings-buttons");
    if (s.state === "qr" || s.state === "qrExpired") controls.append(button(t("New code"), () => act("reloadQr"), "wa-reload"));
    if (s.state === "offline") controls.append(button(t("Try again"), () => act("retry"), "wa-retry"));
    if (on && s.state !== "qr" && s.state !== "qrExpired") {
      const confirming = Date.now() < confirmUntil;
      const out: HTMLButtonElement = button(confirming ? t("Click again to log out") : t("Log out"), () => logout(out), `wa-logout${confirming ? " confirm" : ""}`);
      controls.append(out);
    }
    if (controls.childElementCount) words.append(controls);
    const parts: HTMLElement[] = [words];
    const rows = s.state === "qr" && qrRowsOk(s.qr) ? s.qr : s.state === "qrExpired" ? lastQr : null;
    if (rows) {
      const code = el("div", `wa-settings-qr${s.state === "qrExpired" ? " expired" : ""}`);
      code.append(qrSvg(document, rows));
      parts.push(code);
    }
    box.replaceChildren(block(el("div", "wa-settings-card", ...parts)));
  };

  draw();
  if (!ctx.offscreen) {
    const heard = (payload: unknown) => {
      state = asWaState(payload);
      draw();
    };
    void NativeApi.waState().then((s) => {
      if (s !== null) heard(s);
    });
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen("wa-state", heard).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    ctx.onSettingsChanged(draw);
    ctx.cleanup(() => {
      gone = true;
      unlisten?.();
      cancelConfirm?.();
    });
  }

  return [
    group(t("Connection"), box),
    group(
      null,
      row(
        t("How it works"),
        t("WhatsApp Web runs hidden inside Tovel and its chats show on the island. The link to your phone stays on this PC until you log out."),
      ),
    ),
    footnote(t("Logging out ends this link on your phone too; you can connect again with a new code.")),
  ];
}
