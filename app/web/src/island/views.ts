// How a panel of the open island is hosted: an element the controller shows
// and synchronises, with optional per-frame and focus hooks. Each feature
// mounts its views from its own folder; until it is built a view is empty.
import type { IslandStore, SoundPlayer } from "../engine";

export interface View {
  readonly name: string;
  readonly el: HTMLElement;
  // Runs whenever the page state changed; rebuilds only what changed.
  sync(): void;
  // Per frame while the view is shown (seconds since the last frame, page clock in ms).
  tick?(dt: number, now: number): void;
  // The view has become visible.
  reveal?(): void;
  // The view takes the keyboard (120 ms after the island took it).
  focus?(): void;
  // True while the view runs an animation of its own.
  animating?(): boolean;
  // The island's size changed under it.
  resize?(): void;
  // True while the view shows a card (the view area gets the class "pane").
  card?(): boolean;
  // Escape for the view's own layer (a list, an edit); true when it took the key.
  escape?(): boolean;
}

// What the controller hands to the views and the rails.
export interface Actions {
  setView(view: string): void;
  // Opens the island on the view for a feature's alert.
  alert(view: string): void;
  answered(): void;
  collapse(): void;
  setFocus(id: string): void;
  openTerminal(): void;
  openTool(): void;
  openTarget(): void;
  openUrl(url: string): void;
  decide(decision: unknown): void;
  answerQuestion(answers: unknown): void;
  questionInTerminal(): void;
  toggleSound(): void;
  cycleTheme(): void;
  setVolume(v: number): void;
  openSettingsWindow(page?: string | null): void;
  openDaily(): void;
  blip(): void;
}

export interface ViewContext {
  store: IslandStore;
  actions: Actions;
  doc: Document;
  // The island's own player, so a view's sounds follow its volume and hushing.
  sounds: SoundPlayer;
}

export function viewElement(doc: Document, name: string): HTMLElement {
  const el = doc.createElement("section");
  el.className = "view";
  el.dataset.view = name;
  return el;
}

// A view whose feature is not built yet: an empty panel.
export function emptyView(ctx: ViewContext, name: string): View {
  return { name, el: viewElement(ctx.doc, name), sync() {} };
}

export function emptyViews(ctx: ViewContext, names: readonly string[]): View[] {
  return names.map((name) => emptyView(ctx, name));
}

// A view whose module loads on first use, so that its script is neither
// fetched nor run before the island's first frame: an empty panel until the
// module has come (asked for by its first sync, or ahead of it by `preload`).
export interface LazyView extends View {
  readonly loaded: boolean;
  preload(): Promise<void>;
}

const LOAD_TRIES = 3;

export function lazyView(ctx: ViewContext, name: string, load: () => Promise<View>): LazyView {
  const holder = viewElement(ctx.doc, name);
  let real: View | null = null;
  let loading: Promise<void> | null = null;
  let tries = 0;
  const preload = (): Promise<void> => {
    if (loading) return loading;
    if (tries >= LOAD_TRIES) return Promise.resolve();
    tries++;
    loading = load().then(
      (v) => {
        real = v;
        const shown = holder.classList.contains("on");
        v.el.classList.toggle("on", shown);
        if (holder.isConnected) holder.replaceWith(v.el);
        // Drawn in the next frame, and revealed when it came while shown.
        ctx.store.notify();
        if (shown) v.reveal?.();
      },
      (e: unknown) => {
        loading = null;
        queueMicrotask(() => {
          throw e;
        });
      },
    );
    return loading;
  };
  return {
    name,
    get el() {
      return real?.el ?? holder;
    },
    get loaded() {
      return real !== null;
    },
    preload,
    sync() {
      if (real) real.sync();
      else void preload();
    },
    tick: (dt, now) => real?.tick?.(dt, now),
    reveal: () => real?.reveal?.(),
    focus: () => real?.focus?.(),
    animating: () => real?.animating?.() ?? false,
    resize: () => real?.resize?.(),
    card: () => real?.card?.() ?? false,
    escape: () => real?.escape?.() ?? false,
  };
}
