// The settings page: its copy of the settings, the look taken from it, the
// frame with its pages, and the window's opening and closing.
import "../engine";
import { shell as shellChannel } from "../engine/bridge";
import { apply_hover_settings, install_hover_effects } from "../engine/hover";
import { setAppLanguage, translate as t } from "../engine/i18n";
import { apply_icon_style } from "../engine/icons";
import { insideShell, listen, NativeApi } from "../engine/native";
import { forward_page_errors } from "../engine/page_errors";
import { install_selection_pills } from "../engine/pills";
import { install_press_feedback } from "../engine/press";
import { install_scroll_bars } from "../engine/scrollbars";
import { SettingsCopy } from "../engine/settings_copy";
import { apply_theme, apply_ui_style } from "../engine/theme";
import { install_smooth_wheel } from "../engine/wheel";
import { heardAiStatus } from "./ai";
import type { SettingsContext } from "./context";
import { browserClock, leavesOnEscape, SettingsHandshake, type EnterPayload } from "./handshake";
import { LiquidHooks } from "./liquid";
import { SidebarMascot } from "./mascot";
import { focusTarget, SETTINGS_PAGES, SETTINGS_SECTIONS } from "./pages";
import { shellGreeting } from "./profile/preview";
import { SettingsShell } from "./shell";
import { onNotice } from "./widgets";

const doc = document;
const win = window;
const frame = doc.getElementById("frame")!;
const reducedMotion = win.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
// A page chosen by the island within this time before opening stays open.
const FOCUS_KEEPS_MS = 3000;
const HOVER_TARGETS =
  "button:not(.switch):not(.nav-item):not(.seg-opt):not(.foot-link):not(.ov-row):not(.search-hit), .hover-card";

// The shell's own window commands; outside the shell they fail.
const invokeShell = (command: string) => shellChannel()?.invoke(command, {}) ?? Promise.reject(new Error("not in the shell"));

const copy = new SettingsCopy({
  boot: () => NativeApi.boot(),
  save: (record) => NativeApi.saveSettings(record),
  insideShell,
});
const liquid = new LiquidHooks(frame, () => copy.record, win);
const changeHooks = new Set<() => void>();
let focusedAt = -Infinity;

function applyLook(): void {
  const s = copy.record;
  apply_theme(s.theme, s.customTheme ?? null, doc);
  apply_ui_style(s.uiStyle, s.glassLevel, s.glassLift, doc);
  apply_hover_settings(s, doc);
  apply_icon_style(s.iconStyle);
  const edge = typeof s.dockEdge === "string" && s.dockEdge !== "" ? s.dockEdge : "top";
  doc.documentElement.dataset.dock = edge;
  liquid.sync();
}

const retitle = () => {
  doc.title = `${t("Settings")} — Tovel`;
};

let shell: SettingsShell<SettingsContext>;

function context(page: string, offscreen: boolean, cleanups: (() => void)[]): SettingsContext {
  return {
    offscreen,
    cleanup: (fn) => cleanups.push(fn),
    get settings() {
      return copy.record;
    },
    get version() {
      return copy.version;
    },
    save: async () => {
      await saved(await copy.save());
      liquid.changed();
    },
    refresh: (...ids) => shell.refresh(ids.length ? ids : [page]),
    show: (id) => void shell.show(id),
    leave: () => void frameBuilt.then(({ handshake }) => handshake.leave()),
    applyLook,
    setLanguage: async (language) => {
      copy.record.language = language;
      setAppLanguage(language);
      retitle();
      shell.dropIndex();
      if (!(await saved(await copy.save()))) await shell.redraw();
    },
    onSettingsChanged: (fn) => {
      if (offscreen) return;
      changeHooks.add(fn);
      cleanups.push(() => changeHooks.delete(fn));
    },
    blurSoon: () => {
      win.setTimeout(() => {
        if (doc.documentElement.dataset.style === "glass" && !frame.classList.contains("veiled")) frame.dataset.blur = "on";
      }, 16);
    },
    later: (fn, ms) => {
      const id = win.setTimeout(fn, ms);
      return () => win.clearTimeout(id);
    },
  };
}

// After a save: a failure is said on the page, which shows again what is
// kept (the copy has taken back the stored values); true when it failed.
async function saved(failure: string | null): Promise<boolean> {
  shell.setSaveFailure(failure);
  if (failure === null) return false;
  applyLook();
  if (setAppLanguage(copy.record.language)) {
    retitle();
    shell.dropIndex();
  }
  await shell.redraw();
  return true;
}

function onSettingsChanged(payload: unknown): void {
  const change = copy.take(payload);
  for (const fn of [...changeHooks]) fn();
  applyLook();
  if (setAppLanguage(copy.record.language)) {
    retitle();
    shell.dropIndex();
    void shell.redraw();
    return;
  }
  shell.label();
  if (change.pages.has(shell.current())) void shell.redraw();
}

// The frame once it is built; the window's events wait for it.
let built!: (parts: { handshake: SettingsHandshake; mascot: SidebarMascot }) => void;
const frameBuilt = new Promise<{ handshake: SettingsHandshake; mascot: SidebarMascot }>((ok) => (built = ok));

async function boot(): Promise<void> {
  forward_page_errors("settings", (line) => NativeApi.log(line));
  // Heard from the first moment: an opening may be asked for while the page
  // still boots, and the native side gives it 700 ms to ask to be shown.
  const listening = Promise.all([
    listen<EnterPayload>("settings-enter", (p) => void frameBuilt.then(({ handshake }) => handshake.enter(p))),
    listen<boolean>("settings-visibility", (shown) =>
      void frameBuilt.then(({ mascot }) => {
        mascot.setShown(shown === true);
        liquid.setPaused(shown !== true);
      }),
    ),
    listen("settings-go-back", () => void frameBuilt.then(({ handshake }) => handshake.leave())),
    listen<unknown>("settings-focus", (id) => {
      focusedAt = win.performance.now();
      void frameBuilt.then(() => shell.show(focusTarget(id)));
    }),
  ]);
  await copy.start();
  setAppLanguage(copy.record.language);
  applyLook();
  retitle();
  shell = new SettingsShell<SettingsContext>(frame, SETTINGS_PAGES, SETTINGS_SECTIONS, {
    context,
    version: () => copy.version,
    greeting: () => shellGreeting(copy.record.userName),
    toggleMaximize: () => void invokeShell("plugin:window|toggle_maximize").catch(() => {}),
    reducedMotion: () => reducedMotion,
    layoutChanged: () => liquid.changed(),
  });
  const mascot = new SidebarMascot(shell.canvas, win);
  onNotice((kind) => {
    if (kind === "ok" || kind === "err") mascot.react(kind);
  });
  if (!copy.loaded) {
    shell.setUnloaded(true);
    copy.onLoaded(() => {
      shell.setUnloaded(false);
      setAppLanguage(copy.record.language);
      applyLook();
      retitle();
      shell.dropIndex();
      void shell.redraw();
    });
  }
  const handshake = new SettingsHandshake(
    frame,
    {
      isVisible: async () => (await invokeShell("plugin:window|is_visible").catch(() => false)) === true,
      onEnter: () => {
        if (win.performance.now() - focusedAt > FOCUS_KEEPS_MS) void shell.show("overview", false);
        mascot.setShown(true);
        liquid.setPaused(false);
      },
      onShown: () => liquid.setPaused(false),
      liquidReady: () => liquid.ready(),
      lookAhead: () => mascot.arrive(0),
      playEntrance: () => {
        const { length, done } = shell.playEntrance();
        mascot.arrive(length);
        return done;
      },
      playLeave: () => shell.playLeave(),
      cancelAnimations: () => shell.cancelAnimations(),
    },
    browserClock(win),
  );
  shell.onBack = () => void handshake.leave();

  built({ handshake, mascot });
  await listening;
  await listen("settings-changed", onSettingsChanged);
  await listen("ai-status", (status) => heardAiStatus(status, (...ids) => shell.refresh(ids)));
  doc.addEventListener("keydown", (e) => {
    if (leavesOnEscape(e)) void handshake.leave();
  });

  install_press_feedback(doc);
  install_hover_effects(HOVER_TARGETS, null, null, doc);
  install_scroll_bars(doc);
  install_smooth_wheel(doc);
  install_selection_pills(
    [
      { container: ".nav", items: ".nav-item" },
      { container: ".seg", items: ".seg-opt" },
    ],
    doc,
  );
  mascot.resume();
  await shell.show("overview", false);
  void handshake.start();
  doc.documentElement.dataset.ready = "1";
}

void boot();
