// The coding agent on the island: its views, its event handlers ("hook",
// "claude-message") and the answers the views give.
import { getCatalogLanguage } from "../../engine/i18n";
import { lazyView, viewElement, type View, type ViewContext } from "../views";
import "./agent.css";
import { QuestionView } from "./cards";
import { PlanAsker, planPanel } from "./plan";
import { AgentRequests, type AgentHost, type PendingQuestion } from "./requests";
import { WorkshopView } from "./workshop";
import { NativeApi } from "../../engine";
import { RecapState, type RecapIsland } from "./recap/state";
import "./recap/recap.css";

export type { AgentHost } from "./requests";
export { railPlan } from "./plan";

function askView(ctx: ViewContext, requests: AgentRequests): View {
  const el = viewElement(ctx.doc, "ask");
  const q = new QuestionView(
    ctx.doc,
    () => ctx.store.pendingQuestion as PendingQuestion | null,
    () => getCatalogLanguage(),
    (answers) => requests.answerQuestion(answers),
    () => requests.questionInTerminal(),
  );
  el.append(q.el);
  return { name: "ask", el, sync: () => q.sync(), card: () => true };
}

function planView(ctx: ViewContext, plan: PlanAsker): View {
  const el = viewElement(ctx.doc, "plan");
  let key = "";
  return {
    name: "plan",
    el,
    card: () => true,
    sync() {
      const { store } = ctx;
      if (store.mode !== "expanded" || store.view !== "plan") return;
      plan.ask();
      const now = Date.now();
      const next = JSON.stringify([store.planUsage, store.codexPlanUsage, plan.asking, getCatalogLanguage(), Math.floor(now / 60_000)]);
      if (next === key) return;
      key = next;
      el.replaceChildren(planPanel(ctx.doc, store, plan.asking, now));
    },
  };
}

export function mountAgent(ctx: ViewContext, host: AgentHost) {
  const { store } = ctx;
  const requests = new AgentRequests(host);
  const plan = new PlanAsker(ctx.store);
  const deps = { sessions: requests.sessions, plan };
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
  const recapView = lazyView(ctx, "recap", async () => {
    const { mountRecapView } = await import("./recap/view");
    return mountRecapView({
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
      log: (line) => void NativeApi.log(line),
    });
  });
  // The error card of the Workshop, which the overview's "error" view shows
  // for a coding agent's task.
  const errorCard = new WorkshopView("error", ctx, deps);
  errorCard.el.classList.add("on");
  const views: View[] = [
    new WorkshopView("claude", ctx, deps),
    new WorkshopView("approval", ctx, deps),
    new WorkshopView("finished", ctx, deps),
    askView(ctx, requests),
    planView(ctx, plan),
    recapView,
  ];
  return {
    views,
    requests,
    plan,
    errorCard(): HTMLElement {
      errorCard.sync();
      return errorCard.el;
    },
    handle(event: string, payload: unknown): void {
      requests.handle(event, payload);
      const name = (payload as { hook_event_name?: unknown } | null)?.hook_event_name;
      if (event === "hook" && (name === "SessionStart" || name === "UserPromptSubmit") && !store.suspended)
        void recap.check(island);
    },
    decide(decision: unknown): void {
      requests.decide(decision);
    },
    answerQuestion(answers: unknown): void {
      requests.answerQuestion(answers);
    },
    questionInTerminal(): void {
      requests.questionInTerminal();
    },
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
