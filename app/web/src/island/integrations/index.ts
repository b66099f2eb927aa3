// The service integrations' handlers ("integration", "github-alerts").
import type { ViewContext } from "../views";

export function mountIntegrations(_ctx: ViewContext) {
  return {
    handle(_event: string, _payload: unknown): void {},
    // The integrations' "configured" flags, refreshed after a settings change.
    refreshConfigured(): void {},
  };
}
export type Integrations = ReturnType<typeof mountIntegrations>;
