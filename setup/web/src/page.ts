// The setup window's whole page: the frame with its own bar, the mascot's
// stage, the screens of the install and uninstall runs, and the foot.
import { apply_theme } from "../../../app/web/src/engine/theme";
import type { Commands } from "./commands";
import { h, lineIcon } from "./dom";
import { chooseScreen, failureText, shortFolder, versionLabel, type ChoiceScreen, type SetupInfo } from "./logic";
import { ProgressBar } from "./progress";
import { Stage } from "./stage";
import type { Say, TextKey } from "./texts";

export const FADE_MS = 260;
export const FADE_STEP_MS = 45;
export const FOLDER_FADE_MS = 220;
export const GREET_DELAY_MS = 350;
const EASE = "cubic-bezier(0.23, 1, 0.32, 1)";

export type Theme = "dark" | "light";
export type ScreenName = ChoiceScreen | "bye" | "working" | "installed" | "updated" | "reopened" | "removed" | "installFailed" | "removeFailed";

type ButtonKind = "primary" | "ghost" | "danger" | "small";

// What `setup_info` answered, read as the page needs it; null for an answer that is not an object.
export function readInfo(answer: unknown): SetupInfo | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    mode: a.mode === "uninstall" ? "uninstall" : "install",
    version: text(a.version),
    installed: typeof a.installed === "string" ? a.installed : null,
    running: a.running === true,
    // Only a setup that says it carries no package is held back.
    ready: a.ready !== false,
    theme: a.theme === "light" ? "light" : "dark",
    dir: text(a.dir),
  };
}

export class SetupPage {
  private info!: SetupInfo;
  private theme: Theme = "dark";
  private autostart = true;
  private folder = "";
  private stage!: Stage;
  private title!: HTMLElement;
  private subtitle!: HTMLElement;
  private body!: HTMLElement;
  private actions!: HTMLElement;
  private foot!: HTMLElement;
  private picking = false;

  constructor(
    private readonly root: HTMLElement,
    private readonly commands: Commands,
    private readonly say: Say,
    private readonly reduced: boolean,
    private readonly win: Window = window,
  ) {}

  // Resolves once the first screen shows, or with false when `setup_info` failed and nothing was built.
  async start(): Promise<boolean> {
    let answer: unknown;
    try {
      answer = await this.commands.call("setup_info");
    } catch {
      return false;
    }
    const info = readInfo(answer);
    if (!info) return false;
    this.info = info;
    this.theme = info.theme === "light" ? "light" : "dark";
    this.folder = info.dir;
    this.applyTheme();
    this.buildFrame();
    this.stage.start();
    if (info.mode === "uninstall") this.showBye();
    else this.showChoice();
    this.win.setTimeout(() => this.stage.engine.greet(), GREET_DELAY_MS);
    return true;
  }

  private send(command: string, args: Record<string, unknown> = {}): void {
    this.commands.call(command, args).catch(() => {});
  }

  private applyTheme(): void {
    apply_theme(this.theme, null, this.win.document);
    this.send("set_theme", { theme: this.theme });
  }

  // ---- frame

  private buildFrame(): void {
    const say = this.say;
    const minimize = h("button", { class: "win-btn win-min", type: "button", "aria-label": say("minimize"), title: say("minimize") }, lineIcon("minimize", 13, 1.7));
    const close = h("button", { class: "win-btn win-close", type: "button", "aria-label": say("close"), title: say("close") }, lineIcon("close", 13, 1.7));
    minimize.addEventListener("click", () => this.commands.minimize());
    close.addEventListener("click", () => this.send("quit"));
    const bar = h("header", { class: "bar" }, h("span", { class: "bar-name" }, "Tovel"), h("span", { class: "bar-space" }), minimize, close);
    bar.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || (e.target instanceof Element && e.target.closest("button"))) return;
      this.commands.startDragging();
    });

    const canvas = h("canvas", { class: "stage-canvas" });
    this.stage = new Stage(canvas, this.win, this.reduced);
    const stage = h("div", { class: "stage", "data-state": "idle" }, h("div", { class: "stage-blob" }), canvas);

    this.title = h("h1", { class: "title" });
    this.subtitle = h("p", { class: "subtitle" });
    this.body = h("div", { class: "body" });
    this.actions = h("div", { class: "actions" });
    const content = h("main", { class: "content" }, this.title, this.subtitle, this.body, this.actions);
    this.foot = h("footer", { class: "foot" }, this.info.mode === "install" ? say("foot", versionLabel(this.info.version)) : "");
    this.root.replaceChildren(h("div", { class: "frame" }, bar, stage, content, this.foot));
  }

  private mascot(state: "idle" | "working" | "finished" | "error"): void {
    this.stage.engine.setState(state);
    this.stage.canvas.parentElement!.dataset.state = state;
  }

  private holdTired(on: boolean): void {
    this.stage.holdEye(on ? "tired" : null);
    const box = this.stage.canvas.parentElement!;
    if (on) box.dataset.eye = "tired";
    else delete box.dataset.eye;
  }

  // ---- building blocks

  private button(kind: ButtonKind, key: TextKey, run: () => void, disabled = false): HTMLButtonElement {
    const b = h("button", { class: `btn btn-${kind}`, type: "button", "data-key": key, disabled }, this.say(key));
    b.addEventListener("click", run);
    return b;
  }

  private notice(key: TextKey, error = false): HTMLElement {
    return h("div", { class: error ? "notice notice-error" : "notice", "data-key": key, role: error ? "alert" : null }, this.say(key));
  }

  // Blocks given as false are left out.
  private show(screen: ScreenName, title: string, subtitle: string, body: (Node | false)[], actions: Node[]): void {
    this.root.dataset.screen = screen;
    this.title.textContent = title;
    this.subtitle.textContent = subtitle;
    this.body.replaceChildren(...body.filter((n): n is Node => n !== false));
    this.actions.replaceChildren(...actions);
    const from = this.reduced ? { opacity: 0 } : { opacity: 0, transform: "translateY(8px)" };
    const to = this.reduced ? { opacity: 1 } : { opacity: 1, transform: "translateY(0)" };
    [this.title, this.subtitle, this.body, this.actions].forEach((block, i) => {
      for (const a of block.getAnimations()) a.cancel();
      block.animate([from, to], { duration: FADE_MS, delay: i * FADE_STEP_MS, easing: EASE, fill: "backwards" });
    });
  }

  // ---- the screens the run starts from

  private showChoice(): void {
    const info = this.info;
    const screen = chooseScreen(info);
    const say = this.say;
    const quit = () => this.send("quit");
    switch (screen) {
      case "first":
        this.show("first", say("hello"), say("helloSub"), [this.choicesCard(), info.running && this.notice("running"), !info.ready && this.notice("empty", true)], [
          this.button("primary", info.running ? "closeAndInstall" : "install", () => void this.installRun(false), !info.ready),
        ]);
        break;
      case "update": {
        const versions = h(
          "div",
          { class: "versions" },
          h("span", { class: "ver ver-old" }, versionLabel(info.installed ?? "")),
          lineIcon("chevronDown", 16),
          h("span", { class: "ver ver-new" }, versionLabel(info.version)),
        );
        this.show("update", say("update"), say("updateSub"), [versions, info.running && this.notice("updateRunning"), !info.ready && this.notice("empty", true)], [
          this.button("primary", "updateBtn", () => void this.installRun(true), !info.ready),
        ]);
        break;
      }
      case "same":
        this.show("same", say("same", info.installed ?? ""), say("sameSub"), [info.running && this.notice("updateRunning")], [
          this.button("primary", "reinstall", () => void this.installRun(true), !info.ready),
          this.button("ghost", "close", quit),
        ]);
        break;
      case "newer":
        this.show("newer", say("newer"), say("newerSub", versionLabel(info.installed ?? ""), versionLabel(info.version)), [], [this.button("primary", "close", quit)]);
        break;
    }
  }

  private showBye(): void {
    const say = this.say;
    this.holdTired(true);
    this.show("bye", say("bye"), say("byeSub"), [this.info.running && this.notice("byeRunning")], [
      this.button("danger", "remove", () => void this.uninstallRun()),
      this.button("ghost", "cancel", () => this.send("quit")),
    ]);
  }

  private choicesCard(): HTMLElement {
    const say = this.say;
    const swatches = (["dark", "light"] as const).map((word) => {
      const s = h(
        "button",
        {
          class: `swatch swatch-${word}`,
          type: "button",
          role: "radio",
          "data-theme-word": word,
          "aria-label": say(word === "dark" ? "themeDark" : "themeLight"),
          title: say(word === "dark" ? "themeDark" : "themeLight"),
          "aria-checked": String(word === this.theme),
        },
        h("span", { class: "swatch-dot" }),
      );
      s.addEventListener("click", () => {
        this.theme = word;
        this.applyTheme();
        for (const other of swatches) other.setAttribute("aria-checked", String(other === s));
      });
      return s;
    });
    const group = h("div", { class: "swatches", role: "radiogroup", "aria-label": say("theme") }, ...swatches);

    const toggle = h("button", { class: "switch", type: "button", role: "switch", "aria-checked": String(this.autostart), "aria-label": say("autostart") }, h("span", { class: "switch-knob" }));
    toggle.addEventListener("click", () => {
      this.autostart = !this.autostart;
      toggle.setAttribute("aria-checked", String(this.autostart));
    });

    const path = h("span", { class: "path", title: this.folder }, shortFolder(this.folder));
    const change = this.button("small", "change", () => void this.pickFolder(path));

    const row = (key: TextKey, ...control: Node[]) => h("div", { class: "row", "data-row": key }, h("span", { class: "row-label" }, this.say(key)), ...control);
    return h("div", { class: "card" }, row("theme", group), row("autostart", toggle), row("folder", path, change));
  }

  private async pickFolder(path: HTMLElement): Promise<void> {
    // One dialog at a time: a second press while one is open does nothing.
    if (this.picking) return;
    this.picking = true;
    let chosen: unknown;
    try {
      chosen = await this.commands.call("pick_dir", { current: this.folder, title: this.say("pickTitle") });
    } catch {
      chosen = null;
    } finally {
      this.picking = false;
    }
    if (typeof chosen !== "string" || chosen === "") return;
    this.folder = chosen;
    path.textContent = shortFolder(chosen);
    path.title = chosen;
    path.animate([{ opacity: 0.2 }, { opacity: 1 }], { duration: FOLDER_FADE_MS, easing: EASE });
  }

  // ---- runs

  private working(title: TextKey, subtitle: TextKey): ProgressBar {
    const fill = h("div", { class: "progress-fill" });
    const track = h("div", { class: "progress", role: "progressbar", "aria-label": this.say(title) }, fill);
    const win = this.win;
    const bar = new ProgressBar(
      fill,
      {
        now: () => win.performance.now(),
        frame: (fn) => win.requestAnimationFrame(fn),
        cancelFrame: (id) => win.cancelAnimationFrame(id),
        setTimeout: (fn, ms) => win.setTimeout(fn, ms),
      },
      this.reduced,
    );
    this.mascot("working");
    this.show("working", this.say(title), this.say(subtitle), [track], []);
    return bar;
  }

  private async installRun(update: boolean): Promise<void> {
    const first = !update;
    const bar = this.working(first ? "installing" : "updating", first ? "installingSub" : "updatingSub");
    try {
      await this.commands.call("install", { theme: this.theme, autostart: first ? this.autostart : true, dir: this.folder, update });
    } catch (e) {
      bar.stop();
      this.installFailed(e);
      return;
    }
    await bar.finish();
    this.celebrate();
    const label = versionLabel(this.info.version);
    if (update && this.info.running) {
      let started: unknown;
      try {
        started = await this.commands.call("start_app");
      } catch (e) {
        this.installFailed(e);
        return;
      }
      // Tovel did not come back up: say so by offering to open it, not "open again".
      if (started === false) this.showUpdated(label);
      else this.show("reopened", this.say("updated"), this.say("updatedReopened", label), [], [this.button("primary", "close", () => this.send("quit"))]);
      return;
    }
    if (update) this.showUpdated(label);
    else this.show("installed", this.say("done"), this.say("doneSub"), [], this.openActions());
  }

  private showUpdated(label: string): void {
    this.show("updated", this.say("updated"), this.say("updatedSub", label), [], this.openActions());
  }

  private openActions(): Node[] {
    return [this.button("primary", "open", () => this.send("launch")), this.button("ghost", "close", () => this.send("quit"))];
  }

  private celebrate(): void {
    const e = this.stage.engine;
    this.mascot("finished");
    e.triggerEmote("happy", 2.2);
    e.emit("star", 6);
  }

  private installFailed(reason: unknown): void {
    this.mascot("error");
    const message = failureText("install", errorMessage(reason), (code) => this.say(code));
    this.show("installFailed", this.say("failed"), message, [], [
      this.button("primary", "retry", () => {
        this.mascot("idle");
        this.showChoice();
      }),
    ]);
  }

  private async uninstallRun(): Promise<void> {
    this.holdTired(false);
    const bar = this.working("removing", "removingSub");
    try {
      await this.commands.call("uninstall");
    } catch (e) {
      bar.stop();
      this.mascot("error");
      const message = failureText("uninstall", errorMessage(e), (code) => this.say(code));
      this.show("removeFailed", this.say("failed"), message, [], [this.button("ghost", "close", () => this.send("quit"))]);
      return;
    }
    await bar.finish();
    this.mascot("idle");
    this.stage.engine.greet();
    this.show("removed", this.say("gone"), this.say("goneSub"), [], [this.button("primary", "close", () => this.send("quit"))]);
  }
}

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === "string" ? e : String(e);
}
