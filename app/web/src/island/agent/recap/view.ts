// The recap card (view "recap") and its share panel: the week in chips and
// lines, and the picture to save, copy or keep without project names.
import { translate as t, translatePlural } from "../../../engine/i18n";
import { el } from "../../dom";
import { logWhenSettled } from "../dom";
import { drawRecapPicture, PICTURE_HEIGHT, PICTURE_WIDTH } from "./picture";
import type { RecapState } from "./state";
import { formatCount, formatDuration, formatWeekRange, weekKey, type Summary } from "./week";
import "./recap.css";

export const THUMB_WIDTH = 64;
export const THUMB_HEIGHT = 114;

export interface RecapViewCommands {
  recapSetHideProjects(hide: boolean): Promise<unknown>;
  /** The saved file's path; throws with the reason. */
  recapSavePng(data: string, week: string): Promise<string>;
  recapRevealSaved(): Promise<unknown>;
  focusWindow(focused: boolean): Promise<unknown>;
}

export interface RecapViewDeps {
  doc: Document;
  state: RecapState;
  commands: RecapViewCommands;
  collapse(): void;
  /** The page's clipboard when it can take images. */
  clipboard(): { write(items: ClipboardItem[]): Promise<void> } | null;
  pixelRatio(): number;
  /** The program's log: where the settled buttons are, for the end-to-end test that clicks them. */
  log?(line: string): void;
}

export interface RecapView {
  readonly name: "recap";
  readonly el: HTMLElement;
  sync(): void;
  card(): boolean;
}

function chip(doc: Document, value: string, label: string): HTMLElement {
  const c = el(doc, "div", "recap-chip");
  c.append(el(doc, "span", "recap-chip-value", value), el(doc, "span", "recap-chip-label", label));
  return c;
}

export function fontsLoaded(doc: Document): Promise<unknown> {
  const fonts = doc.fonts;
  if (!fonts?.load) return Promise.resolve();
  return Promise.all(["600 24px Poppins", "900 52px Poppins"].map((f) => fonts.load(f).catch(() => null)));
}

export function cardLines(s: Summary): { facts: string[]; details: string[] } {
  const facts = [s.topAgent, s.topProject, s.busiestDay ? t(s.busiestDay) : null].filter((x): x is string => !!x);
  const details: string[] = [];
  if (s.longestSessionMinutes > 1) details.push(t("Longest session {duration}", { duration: formatDuration(s.longestSessionMinutes) }));
  if (s.permissionsAllowed + s.permissionsDenied > 0)
    details.push(t("{allowed} allowed, {denied} denied", { allowed: formatCount(s.permissionsAllowed), denied: formatCount(s.permissionsDenied) }));
  if (s.questions > 0) details.push(translatePlural("{count} question", "{count} questions", s.questions, { count: formatCount(s.questions) }));
  return { facts, details };
}

export function mountRecapView(deps: RecapViewDeps): RecapView {
  const { doc, state, commands } = deps;
  const root = el(doc, "section", "view recap");
  root.dataset.view = "recap";
  let drawn = -1;
  let sharing = false;

  const picture = () => {
    const canvas = doc.createElement("canvas");
    canvas.width = PICTURE_WIDTH;
    canvas.height = PICTURE_HEIGHT;
    const ctx = canvas.getContext("2d");
    if (ctx && state.summary) drawRecapPicture(ctx, state.summary, state.prefs.hideProjects);
    return canvas;
  };

  function renderCard(): void {
    sharing = false;
    root.replaceChildren();
    const s = state.summary;
    const card = el(doc, "div", "recap-card");
    const ok = el(doc, "button", "btn recap-ok", t("OK"));
    ok.addEventListener("click", () => deps.collapse());
    if (!s) {
      card.append(
        el(doc, "h2", "recap-title", t("No activity last week")),
        el(doc, "p", "recap-empty", t("Tovel counts your agent sessions as they happen — check back next Monday.")),
        el(doc, "div", "recap-buttons"),
      );
      card.lastElementChild!.append(ok);
      root.append(card);
      return;
    }
    const head = el(doc, "div", "recap-head");
    head.append(el(doc, "h2", "recap-title", t("Weekly recap")), el(doc, "span", "recap-range", formatWeekRange(s)));
    const chips = el(doc, "div", "recap-chips");
    chips.append(
      chip(doc, formatDuration(s.totalMinutes), t("coding")),
      chip(doc, formatCount(s.sessionCount), translatePlural("session", "sessions", s.sessionCount)),
      chip(doc, formatCount(s.filesChanged), translatePlural("file", "files", s.filesChanged)),
    );
    if (s.linesAdded + s.linesRemoved > 0)
      chips.append(chip(doc, `+${formatCount(s.linesAdded)} / \u2212${formatCount(s.linesRemoved)}`, t("lines")));
    if (s.commandsRun > 0) chips.append(chip(doc, formatCount(s.commandsRun), translatePlural("command", "commands", s.commandsRun)));
    card.append(head, chips);
    const { facts, details } = cardLines(s);
    if (facts.length) card.append(el(doc, "p", "recap-facts", facts.join(" · ")));
    if (details.length) card.append(el(doc, "p", "recap-details", details.join(" · ")));
    const buttons = el(doc, "div", "recap-buttons");
    const share = el(doc, "button", "btn recap-share", t("Share image"));
    share.addEventListener("click", renderShare);
    buttons.append(share, ok);
    card.append(buttons);
    root.append(card);
    if (deps.log) logWhenSettled(card, "recap card", { share }, deps.log);
  }

  function renderShare(): void {
    sharing = true;
    root.replaceChildren();
    const panel = el(doc, "div", "recap-card recap-panel");
    const ratio = Math.min(2, Math.max(1, deps.pixelRatio()));
    const thumb = el(doc, "canvas", "recap-thumb");
    thumb.width = Math.round(THUMB_WIDTH * ratio);
    thumb.height = Math.round(THUMB_HEIGHT * ratio);
    thumb.style.width = `${THUMB_WIDTH}px`;
    thumb.style.height = `${THUMB_HEIGHT}px`;
    let full = picture();
    const drawThumb = () => thumb.getContext("2d")?.drawImage(full, 0, 0, thumb.width, thumb.height);
    drawThumb();
    // A canvas draws with a web font only once it is loaded: drawn again then.
    void fontsLoaded(doc).then(() => {
      full = picture();
      drawThumb();
    });

    const status = el(doc, "p", "recap-status");
    const hideLabel = el(doc, "label", "recap-hide");
    const hide = el(doc, "input");
    hide.type = "checkbox";
    hide.checked = state.prefs.hideProjects;
    hide.addEventListener("change", () => {
      state.prefs.hideProjects = hide.checked;
      void commands.recapSetHideProjects(hide.checked);
      full = picture();
      drawThumb();
      status.replaceChildren();
    });
    hideLabel.append(hide, doc.createTextNode(t("Hide project names")));

    const save = el(doc, "button", "btn recap-save", t("Save image"));
    save.addEventListener("click", async () => {
      save.disabled = true;
      status.textContent = t("Saving…");
      try {
        const path = await commands.recapSavePng(full.toDataURL("image/png"), weekKey(state.summary!.weekStart));
        const name = path.split(/[\\/]/).pop() ?? path;
        const reveal = el(doc, "a", "recap-reveal", t("Show in folder"));
        reveal.href = "#";
        reveal.addEventListener("click", (e) => {
          e.preventDefault();
          void commands.recapRevealSaved();
        });
        status.replaceChildren(doc.createTextNode(t("Saved as {name}", { name }) + " "), reveal);
      } catch (e) {
        status.textContent = String(e instanceof Error ? e.message : e).replace(/^Error: /, "");
      } finally {
        save.disabled = false;
      }
    });

    const copy = el(doc, "button", "btn recap-copy", t("Copy"));
    copy.addEventListener("click", async () => {
      const unavailable = () => (status.textContent = t("Copying images isn't available here — use Save image."));
      const board = deps.clipboard();
      if (!board || typeof ClipboardItem === "undefined") return void unavailable();
      try {
        const blob = await new Promise<Blob | null>((r) => full.toBlob(r, "image/png"));
        if (!blob) return void unavailable();
        // The page can write to the clipboard only while its window has the focus.
        await commands.focusWindow(true);
        try {
          await board.write([new ClipboardItem({ "image/png": blob })]);
        } finally {
          await commands.focusWindow(false);
        }
        status.textContent = t("Copied — paste it anywhere.");
      } catch {
        unavailable();
      }
    });

    const back = el(doc, "button", "btn recap-back", t("Back"));
    back.addEventListener("click", renderCard);
    const side = el(doc, "div", "recap-side");
    const buttons = el(doc, "div", "recap-buttons");
    buttons.append(save, copy, back);
    side.append(hideLabel, buttons, status);
    panel.append(thumb, side);
    root.append(panel);
    if (deps.log) logWhenSettled(panel, "recap share", { save }, deps.log);
  }

  return {
    name: "recap",
    el: root,
    sync() {
      if (drawn === state.version) return;
      drawn = state.version;
      renderCard();
    },
    card: () => true,
    get sharing() {
      return sharing;
    },
  } as RecapView;
}
