// The coding agent's page: installing, reinstalling and removing Tovel's hooks
// in Claude Code's settings file through a previewed diff, whether the relay
// program is in place, the weekly recap's history, and where both files live.
import { errorText } from "../../engine/bridge";
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import type { SettingsContext } from "../context";
import { button, dot, el, fold, footnote, group, notice, row, toggle } from "../widgets";
import "./claude.css";

export interface HooksStatus {
  installed: boolean;
  askInstalled: boolean;
  statusLineInstalled: boolean;
  statusLineForeign: boolean;
  settingsPath: string;
  hookPath: string;
  hookReady: boolean;
}

const NO_STATUS: HooksStatus = {
  installed: false,
  askInstalled: false,
  statusLineInstalled: false,
  statusLineForeign: false,
  settingsPath: "",
  hookPath: "",
  hookReady: false,
};

// A missing or odd member reads as false or empty, so a failed or partial
// answer never shows more than is there.
export function readStatus(reply: unknown): HooksStatus {
  if (!reply || typeof reply !== "object" || Array.isArray(reply)) return { ...NO_STATUS };
  const r = reply as Record<string, unknown>;
  const flag = (k: keyof HooksStatus) => r[k] === true;
  const path = (k: keyof HooksStatus) => (typeof r[k] === "string" ? (r[k] as string) : "");
  return {
    installed: flag("installed"),
    askInstalled: flag("askInstalled"),
    statusLineInstalled: flag("statusLineInstalled"),
    statusLineForeign: flag("statusLineForeign"),
    settingsPath: path("settingsPath"),
    hookPath: path("hookPath"),
    hookReady: flag("hookReady"),
  };
}

// Hooks written before the question and status-line entries existed.
export function isOutdated(s: HooksStatus): boolean {
  return s.installed && (!s.askInstalled || (!s.statusLineInstalled && !s.statusLineForeign));
}

const FRESH_MS = 10_800_000;

// The plan numbers count as recent while younger than three hours.
export function planIsFresh(usage: unknown, now: number): boolean {
  if (!usage || typeof usage !== "object") return false;
  const at = (usage as { updatedAt?: unknown }).updatedAt;
  return typeof at === "number" && Number.isFinite(at) && now - at * 1000 < FRESH_MS;
}

export type DiffLine = { kind: "add" | "del" | "ctx"; text: string };

export function diffLines(diff: string): DiffLine[] {
  return diff.split("\n").map((text) => ({ kind: text.startsWith("+") ? "add" : text.startsWith("-") ? "del" : "ctx", text }));
}

const RELAY = "Relay (tovel-hook)";
const REDRAW_MS = 2600;
const CLEARED_MS = 2400;

function setSwitch(sw: HTMLButtonElement, on: boolean): void {
  sw.classList.toggle("on", on);
  sw.setAttribute("aria-checked", String(on));
}

function hookBlock(ctx: SettingsContext, status: HooksStatus): HTMLElement {
  const box = el("div", "claude-hooks");

  function home(): void {
    const s = status;
    const head = el(
      "div",
      "claude-head",
      dot(s.installed),
      el(
        "div",
        "setting-text",
        el("div", "setting-name claude-title", s.installed ? t("Tovel is following your sessions") : t("Tovel isn't linked to Claude Code yet")),
        el(
          "div",
          "setting-about",
          s.installed
            ? t("Approvals, questions and progress from Claude Code reach the island.")
            : t("Install the hooks so Claude Code's requests and progress reach the island."),
        ),
      ),
    );
    const notes = el("div", "claude-notes");
    if (!s.hookReady) notes.append(notice(t("The relay isn't in place yet. Restart Tovel to put it back, then install the hooks."), "warn"));
    if (isOutdated(s))
      notes.append(
        notice(t("Your hooks are from an older Tovel. Reinstall them to answer Claude's questions and see your plan usage in the island."), "warn"),
      );
    if (s.statusLineForeign)
      notes.append(footnote(t("You have a status line of your own, so Tovel leaves it alone and the plan usage gauge stays off.")));
    if (s.statusLineInstalled) {
      const waiting = footnote(
        t(
          "Plan usage: no recent numbers. They arrive after a reply in Claude Code in the terminal (the claude command) on a Pro or Max plan; the Claude desktop app doesn't run the status line.",
        ),
      );
      waiting.classList.add("claude-plan-waiting");
      waiting.hidden = true;
      notes.append(waiting);
      if (!ctx.offscreen)
        void NativeApi.planUsage().then((usage) => {
          waiting.hidden = planIsFresh(usage, Date.now());
        });
    }

    const main = button(s.installed ? t("Reinstall hooks…") : t("Install hooks…"), () => void preview(true), "main-btn claude-install");
    if (!s.hookReady) {
      main.disabled = true;
      main.title = t("The relay isn't installed yet.");
    }
    const buttons = el("div", "claude-buttons", main);
    if (s.installed) buttons.append(button(t("Uninstall hooks…"), () => void preview(false), "danger claude-uninstall"));
    box.replaceChildren(head, notes, buttons);
  }

  async function preview(install: boolean): Promise<void> {
    let reply: { diff?: unknown; backup?: unknown; fingerprint?: unknown };
    try {
      reply = (await NativeApi.hooksPreview(install)) ?? {};
    } catch (e) {
      box.replaceChildren(notice(errorText(e), "err"), el("div", "claude-buttons", button(t("Back"), home, "claude-back")));
      return;
    }
    const diff = el("pre", "claude-diff");
    for (const line of diffLines(typeof reply.diff === "string" ? reply.diff : "")) diff.append(el("div", `diff-${line.kind}`, line.text));
    const backup = typeof reply.backup === "string" ? reply.backup : "";
    const fingerprint = typeof reply.fingerprint === "string" ? reply.fingerprint : "";
    const failure = el("div", "claude-failure");
    const confirm = button(
      install ? t("Back up and write") : t("Back up and remove"),
      () => void apply(install, fingerprint, confirm, failure),
      install ? "main-btn claude-confirm" : "danger claude-confirm",
    );
    box.replaceChildren(
      footnote(
        install
          ? t("This is exactly what will change in your settings.json. Your own hooks are left untouched.")
          : t("This removes Tovel's entries only. Your own hooks are left untouched."),
      ),
      diff,
      el("div", "claude-backup setting-about", t("Backup → {path}", { path: backup })),
      failure,
      el("div", "claude-buttons", confirm, button(t("Cancel"), home, "claude-cancel")),
    );
  }

  async function apply(install: boolean, fingerprint: string, confirm: HTMLButtonElement, failure: HTMLElement): Promise<void> {
    confirm.disabled = true;
    let saved: unknown;
    try {
      saved = await NativeApi.hooksApply(install, fingerprint);
    } catch (e) {
      confirm.disabled = false;
      failure.replaceChildren(notice(t("Could not write: {error}", { error: errorText(e) }), "err"));
      return;
    }
    // With no file before there was nothing to back up, and no path to name.
    const path = typeof saved === "string" ? saved : "";
    box.replaceChildren(
      notice(
        path
          ? t("Done. Previous settings saved as {path}. Open a new Claude Code session to pick the hooks up.", { path })
          : t("Done. Open a new Claude Code session to pick the hooks up."),
        "ok",
      ),
    );
    ctx.cleanup(ctx.later(() => ctx.refresh("claude"), REDRAW_MS));
  }

  home();
  return box;
}

function recapBlock(ctx: SettingsContext): HTMLElement {
  const sw = toggle(true, (on) => void NativeApi.recapSetEnabled(on), t("Keep a history of my coding sessions"));
  sw.classList.add("claude-recap-switch");
  if (!ctx.offscreen)
    void NativeApi.recapPrefs<{ enabled?: unknown } | null>().then((prefs) => {
      if (prefs && typeof prefs.enabled === "boolean") setSwitch(sw, prefs.enabled);
    });
  const cleared = el("span", "claude-cleared setting-about");
  const clear = button(
    t("Clear history"),
    () => {
      clear.disabled = true;
      void NativeApi.recapClear().then(() => {
        cleared.textContent = t("History cleared.");
        ctx.cleanup(
          ctx.later(() => {
            clear.disabled = false;
            cleared.textContent = "";
          }, CLEARED_MS),
        );
      });
    },
    "danger claude-clear",
  );
  return group(
    t("Weekly recap"),
    row(t("Keep a history of my coding sessions"), t("Counts and project names only — never commands, files or prompts. Kept on this computer for 12 weeks."), sw),
    row(t("Clear history"), null, cleared, clear),
  );
}

function details(status: HooksStatus): HTMLElement {
  return fold(
    t("Technical details"),
    row("settings.json", null, el("code", "claude-path claude-settings-path", status.settingsPath)),
    row(t(RELAY), null, el("code", "claude-path claude-hook-path", status.hookPath), dot(status.hookReady)),
  );
}

export async function buildClaude(ctx: SettingsContext): Promise<Node[]> {
  const status = readStatus(ctx.offscreen ? null : await NativeApi.hooksStatus());
  return [group(null, hookBlock(ctx, status)), recapBlock(ctx), details(status)];
}
