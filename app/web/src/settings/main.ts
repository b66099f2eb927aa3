// The settings page: its frame and the window's opening and closing. Its
// pages arrive with their features.
import { shell } from "../engine/bridge";
import { setAppLanguage, translate as t } from "../engine/i18n";
import { listen, NativeApi } from "../engine/native";
import { apply_theme, apply_ui_style } from "../engine/theme";
import { browserClock, leavesOnEscape, SettingsHandshake, type EnterPayload } from "./handshake";

const doc = document;
// The shell's own window commands; outside the shell they fail.
const invokeShell = (command: string) => shell()?.invoke(command, {}) ?? Promise.reject(new Error("not in the shell"));
const frame = doc.getElementById("frame")!;
const reducedMotion = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

interface Look {
  language?: unknown;
  theme?: unknown;
  customTheme?: { name: string; base: string; ink: string } | null;
  uiStyle?: unknown;
  glassLevel?: unknown;
  glassLift?: unknown;
  dockEdge?: unknown;
}

function applyLook(s: Look | null | undefined): void {
  if (!s) return;
  if (setAppLanguage(s.language === "en" ? "en" : "pt-BR")) label();
  apply_theme(s.theme, s.customTheme ?? null, doc);
  apply_ui_style(s.uiStyle, s.glassLevel, s.glassLift, doc);
  const edge = typeof s.dockEdge === "string" ? s.dockEdge : "top";
  doc.documentElement.dataset.dock = ["top", "bottom", "left", "right"].includes(edge) ? edge : "top";
}

function label(): void {
  for (const el of doc.querySelectorAll<HTMLElement>("[data-text]")) el.textContent = t(el.dataset.text!);
  for (const el of doc.querySelectorAll<HTMLElement>("[data-label]")) el.setAttribute("aria-label", t(el.dataset.label!));
}

const animate = (from: Keyframe, ms: number, easing: string) =>
  frame.animate([from, { opacity: 1, transform: "none" }], { duration: ms, easing }).finished.then(() => undefined);

const handshake = new SettingsHandshake(
  frame,
  {
    isVisible: async () => (await invokeShell("plugin:window|is_visible").catch(() => false)) === true,
    playEntrance: () =>
      reducedMotion ? animate({ opacity: 0 }, 120, "linear") : animate({ opacity: 0, transform: "translateY(8px)" }, 260, "cubic-bezier(0.22, 1, 0.36, 1)"),
    playLeave: () =>
      frame
        .animate([{ opacity: 1 }, reducedMotion ? { opacity: 0 } : { opacity: 0, transform: "translateY(8px)" }], {
          duration: reducedMotion ? 90 : 160,
          easing: "ease-in",
          fill: "forwards",
        })
        .finished.then(() => undefined),
    cancelAnimations: () => frame.getAnimations().forEach((a) => a.cancel()),
  },
  browserClock(window),
);

async function boot(): Promise<void> {
  label();
  const booted = await NativeApi.boot<{ settings?: Look }>();
  applyLook(booted?.settings);
  await listen<EnterPayload>("settings-enter", (p) => void handshake.enter(p));
  await listen("settings-go-back", () => void handshake.leave());
  await listen<Look>("settings-changed", (s) => applyLook(s));
  doc.querySelector(".back")?.addEventListener("click", () => void handshake.leave());
  doc.querySelector(".maximize")?.addEventListener("click", () => void invokeShell("plugin:window|toggle_maximize").catch(() => {}));
  doc.addEventListener("keydown", (e) => {
    if (leavesOnEscape(e)) void handshake.leave();
  });
  await handshake.start();
  doc.documentElement.dataset.ready = "1";
}

void boot();
