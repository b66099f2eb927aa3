// The coding agent on the island: its views, its event handlers ("hook",
// "claude-message") and the answers the views give. Built by the agent's own
// work; until then the views are empty and requests are not shown.
import { emptyViews, type ViewContext } from "../views";

export function mountAgent(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["claude", "approval", "finished", "ask", "plan", "recap"]),
    handle(_event: string, _payload: unknown): void {},
    decide(_decision: unknown): void {},
    answerQuestion(_answers: unknown): void {},
    questionInTerminal(): void {},
    // The weekly recap: checked 8 s after boot, opened from the tray.
    recapCheck(): void {},
    recapOpen(): void {},
  };
}
export type Agent = ReturnType<typeof mountAgent>;
