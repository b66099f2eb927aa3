// The coding agent on the island: its views, its event handlers ("hook",
// "claude-message") and the answers the views give. Built by the agent's own
// work; until then the views are empty and requests are not shown.
import { NativeApi } from "../../engine";
import { emptyViews, type ViewContext } from "../views";
import { RecapState, type RecapIsland } from "./recap/state";
import { mountRecapView } from "./recap/view";

export function mountAgent(ctx: ViewContext) {
  const { store } = ctx;
  const recap = new RecapState({
    recapHistory: (since) => NativeApi.recapHistory(since),
    recapPrefs: () => NativeApi.recapPrefs(),
    recapMarkShown: (week) => NativeApi.recapMarkShown(week),
  });
  const island: RecapIsland = {
    paused: () => store.suspended,
    requestWaiting: () => store.pendingApproval != null || store.pendingQuestion != null,
    expanded: () => store.mode === "expanded",
    view: () => store.view,
    alert: (view) => ctx.actions.alert(view),
  };
  const recapView = mountRecapView({
    doc: ctx.doc,
    state: recap,
    commands: {
      recapSetHideProjects: (hide) => NativeApi.recapSetHideProjects(hide),
      recapSavePng: (data, week) => NativeApi.recapSavePng<string>(data, week),
      recapRevealSaved: () => NativeApi.recapRevealSaved(),
      focusWindow: (focused) => NativeApi.focusWindow(focused),
    },
    collapse: () => ctx.actions.collapse(),
    clipboard: () => (typeof navigator !== "undefined" && typeof navigator.clipboard?.write === "function" ? navigator.clipboard : null),
    pixelRatio: () => (typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1),
  });
  return {
    views: [...emptyViews(ctx, ["claude", "approval", "finished", "ask", "plan"]), recapView],
    handle(event: string, payload: unknown): void {
      const name = (payload as { hook_event_name?: unknown } | null)?.hook_event_name;
      if (event === "hook" && (name === "SessionStart" || name === "UserPromptSubmit") && !store.suspended)
        void recap.check(island);
    },
    decide(_decision: unknown): void {},
    answerQuestion(_answers: unknown): void {},
    questionInTerminal(): void {},
    // The weekly recap: checked 8 s after boot, opened from the tray.
    recapCheck(): void {
      void recap.check(island);
    },
    recapOpen(): void {
      void recap.open(island);
    },
  };
}
export type Agent = ReturnType<typeof mountAgent>;
