// The service integrations' handlers ("integration", "github-alerts"): the
// latest entry of each integration, announcements on its task pill, and the
// focused integration's card on the overview.
import { CLAUDE_TASK, INTEGRATION_CATALOGUE, NativeApi, type Task } from "../../engine";
import { DASHBOARDS } from "../actions";
import type { DetailState } from "../overview";
import type { ViewContext } from "../views";
import { calcomCard, n8nCard, notionCard, resendCard, statusCard, stripeCard, vercelCard, type Record_ } from "./cards";
import { githubCard, watchGithub } from "./github";
import "./integrations.css";

// The credential entry that marks each integration as configured (n8n's URL is not looked at).
export const CREDENTIALS: Readonly<Record<string, string>> = {
  integration_stripe: "stripe-api-key",
  integration_github: "github-token",
  integration_vercel: "vercel-token",
  integration_n8n: "n8n-api-key",
  integration_resend: "resend-api-key",
  integration_notion: "notion-api-key",
  integration_calcom: "calcom-api-key",
};

export const ANNOUNCE_MS = 60_000;

export interface IntegrationState {
  data: Record_;
  error: string | null;
  loaded: boolean;
  configured: boolean;
}

export interface IntegrationsHost {
  // Shows the island for a new announcement.
  reveal(): void;
}

const isRecord = (v: unknown): v is Record_ => typeof v === "object" && v !== null && !Array.isArray(v);
const count = (v: unknown) => (Array.isArray(v) ? v.length : 0);

export function mountIntegrations(ctx: ViewContext, host: IntegrationsHost = { reveal() {} }) {
  const { store, actions, sounds } = ctx;
  const states = store.integrations as Record<string, IntegrationState>;
  const timers = new Map<string, ReturnType<typeof setTimeout>>();

  const github = watchGithub(store, sounds, (section) => void NativeApi.githubRefresh(section));
  const githubActions = { openUrl: actions.openUrl, refresh: (section: "pulse" | "activity") => void NativeApi.githubRefresh(section) };

  const state = (id: string): IntegrationState => (states[id] ??= { data: {}, error: null, loaded: false, configured: false });

  // One answer of the credential check; true when it changed the state.
  const setConfigured = (id: string, on: boolean): boolean => {
    const s = state(id);
    if (s.configured === on) return false;
    s.configured = on;
    return true;
  };

  const checkOne = async (id: string): Promise<boolean> => {
    const key = CREDENTIALS[id];
    if (!key) return false;
    return setConfigured(id, (await NativeApi.secretPresent(key)) === true);
  };

  const announce = (task: Task, success: boolean, label: string, detail: string | null) => {
    task.state = success ? "finished" : "error";
    task.steps = detail ? [label, detail] : [label];
    task.stepIndex = task.steps.length - 1;
    if (task.id !== store.focusTask?.id) task.pillBadge = success ? "finished" : "error";
    sounds.play(success ? "finish" : "error");
    host.reveal();
    const id = task.id;
    const before = timers.get(id);
    if (before !== undefined) clearTimeout(before);
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id);
        const t = store.tasks.find((x) => x.id === id);
        if (!t || (t.state !== "finished" && t.state !== "error")) return;
        t.state = "idle";
        t.steps = [];
        t.stepIndex = 0;
        t.pillBadge = null;
        store.notify();
      }, ANNOUNCE_MS),
    );
  };

  const receive = (payload: unknown) => {
    if (store.suspended || !isRecord(payload) || typeof payload.id !== "string") return;
    const id = payload.id;
    if (!INTEGRATION_CATALOGUE.some((c) => c.id === id)) return;
    const error = typeof payload.error === "string" ? payload.error : null;
    const s = (states[id] ??= { data: {}, error: null, loaded: false, configured: true });
    if (error === null) {
      s.data = isRecord(payload.data) ? payload.data : {};
      s.loaded = true;
    }
    s.error = error;
    const event = payload.event;
    const task = store.tasks.find((t) => t.id === id);
    if (isRecord(event) && task) {
      const detail = typeof event.detail === "string" && event.detail !== "" ? event.detail : null;
      announce(task, event.success === true, typeof event.label === "string" ? event.label : "", detail);
    }
    store.notify();
  };

  // Whether the integration has something for its own card.
  const hasData = (id: string): boolean => {
    const s = states[id];
    if (!s || s.error !== null) return false;
    if (id === "integration_vercel") return count(s.data.deployments) > 0;
    if (id === "integration_resend") return count(s.data.emails) > 0;
    if (id === "integration_notion") return count(s.data.pages) > 0;
    return s.loaded;
  };

  const card = (task: Task, detail: DetailState, doc: Document): HTMLElement | null => {
    const id = task.id;
    if (id === CLAUDE_TASK || !CREDENTIALS[id]) return null;
    const s = state(id);
    if (id === "integration_github") {
      const own = githubCard(doc, states[id], detail, githubActions);
      if (own) return own;
    }
    if (id === "integration_n8n" && task.steps.length > 0 && (task.state === "finished" || task.state === "error"))
      return n8nCard(doc, task.state, task.steps, detail);
    if (hasData(id)) {
      if (id === "integration_vercel") return vercelCard(doc, s.data, detail, actions.openUrl);
      if (id === "integration_resend") return resendCard(doc, s.data);
      if (id === "integration_stripe") return stripeCard(doc, s.data);
      if (id === "integration_notion") return notionCard(doc, s.data, actions.openUrl);
      if (id === "integration_calcom") return calcomCard(doc, s.data);
    }
    // A key saved since the last check sends no event: ask again for this one.
    void checkOne(id).then((changed) => changed && store.notify());
    return statusCard(doc, {
      colour: task.color,
      name: task.name,
      error: s.error,
      configured: s.configured,
      agent: false,
      open: () => (id === "integration_n8n" ? void NativeApi.openN8n() : actions.openUrl(DASHBOARDS[id] ?? "")),
      refresh: () => void NativeApi.refreshIntegration(id),
      settings: detail.openSettings,
    });
  };

  return {
    handle(event: string, payload: unknown): void {
      if (event === "integration") receive(payload);
      else if (event === "github-alerts") github.alerts(payload);
    },
    // The integrations' "configured" flags, refreshed after a settings change.
    refreshConfigured(): void {
      const ids = Object.keys(CREDENTIALS);
      void Promise.all(ids.map((id) => checkOne(id))).then((changed) => {
        const claude = setConfigured(CLAUDE_TASK, store.settings.hooksInstalled === true);
        if (claude || changed.some(Boolean)) store.notify();
      });
    },
    card,
  };
}
export type Integrations = ReturnType<typeof mountIntegrations>;
