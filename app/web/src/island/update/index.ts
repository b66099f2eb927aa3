// The update offer's panel: the native update events and the view's buttons
// on the island's update state.
import { listen, NativeApi } from "../../engine";
import { viewElement, type View, type ViewContext } from "../views";
import { UpdateFlow, type UpdateHost } from "./flow";
import { UpdatePanel } from "./panel";
import "./update.css";

// Views the offer may open over: the island at rest.
const RESTING_VIEWS = new Set(["overview", "empty", "update"]);

export function mountUpdate(ctx: ViewContext) {
  const { store, actions } = ctx;
  const el = viewElement(ctx.doc, "update");
  // The settings window's own announcements; the island is busy while it is open.
  let settingsOpen = false;
  void listen("settings-opened", () => (settingsOpen = true));
  void listen("settings-closed", () => (settingsOpen = false));
  const host: UpdateHost = {
    get: () => store.update,
    set: (state, notesOpen) => {
      store.update = state;
      store.updateNotes = notesOpen && state?.phase === "offer";
      store.notify();
    },
    notesOpen: () => store.updateNotes,
    busy: () =>
      store.pendingApproval != null ||
      store.pendingQuestion != null ||
      (store.mode === "expanded" && !RESTING_VIEWS.has(store.view)) ||
      store.focusing ||
      store.fullscreenQuiet ||
      settingsOpen,
    shown: () => store.mode === "expanded" && store.view === "update",
    open: () => actions.setView("update"),
    close: () => actions.answered(),
    play: (sound) => {
      if (sound === "fanfare") void ctx.sounds.fanfare();
      else ctx.sounds.play(sound);
    },
    install: () => NativeApi.updateInstall(),
    skip: (version) => NativeApi.updateSkip(version),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  const flow = new UpdateFlow(host);
  const panel = new UpdatePanel(el, (action) => {
    if (action === "now" || action === "retry") void flow.install();
    else if (action === "later") flow.later();
    else if (action === "close") flow.dismiss();
    else flow.openNotes(action === "notes");
  });
  void listen("update-available", (p) => flow.available(p));
  void listen("update-progress", (p) => flow.progress(p));
  void listen("update-none", () => flow.none());
  void listen("update-failed", (p) => flow.failed(p));
  const view: View = { name: "update", el, sync: () => panel.render(store.update, store.updateNotes) };
  return { views: [view], flow };
}
