// The assistant's PC tasks: the runner, the task view and its ring, the
// stop key's event, and the teaching hooks of the settings page.
import { emitTo } from "../../engine/native";
import { registerPcHooks } from "../../pc/hooks";
import type { ViewContext } from "../views";
import { isPcRequest, loadHistory, PcTaskRunner, taskMarkdown, type RunnerDeps, type RunnerHost } from "./runner";
import { PcRing, PcView, type CardAction } from "./view";
import "./pc.css";

const CHAT_TASKS = 50;

export type PcHost = Omit<RunnerHost, "state">;

export function mountPc(ctx: ViewContext, host: PcHost, deps: Partial<RunnerDeps> = {}) {
  const store = ctx.store;
  const runner = new PcTaskRunner({ ...host, state: store }, deps);
  registerPcHooks(runner.hooks());
  const act = (action: CardAction) => {
    const phase = store.pc?.phase;
    switch (action) {
      case "run":
        return void runner.run();
      case "stop":
        return runner.stop();
      case "yes":
        return runner.answer("yes");
      case "skip":
        return runner.answer("skip");
      case "no":
        return runner.answer("stop");
      case "undo":
        return void runner.undo();
      case "teachTest":
        return void runner.teacher.teachSave(true);
      case "teachSave":
        return void runner.teacher.teachSave(false);
      case "teachFix":
        return runner.teacher.teachFix();
      case "teachMe":
        return runner.teacher.teachMe();
      case "fixRecipe":
        return runner.teacher.fixRecipe();
      case "learnCorrection":
        return void runner.teacher.learnCorrection();
      case "settings":
        runner.cancel();
        return ctx.actions.openSettingsWindow("pc");
      case "cancel":
      case "ok":
        if (phase === "running" || phase === "confirm") return runner.stop();
        return runner.cancel();
    }
  };
  const view = new PcView(ctx, { act, ask: (text) => void runner.ask(text), actionsOn: () => host.pcActionsOn() });
  const ring = new PcRing(ctx.doc);

  return {
    views: [view],
    runner,
    ring,
    open(): void {
      runner.open();
      setTimeout(() => view.focus(), 120);
    },
    // A request typed or spoken elsewhere; true when it is a task for the PC.
    offer(text: string, quiet: boolean): boolean {
      if (!isPcRequest(text) && !runner.teacher.wants(text)) return false;
      void runner.ask(text, quiet);
      return true;
    },
    // An answer said aloud to the card's question or plan.
    answer(yes: boolean): boolean {
      const phase = store.pc?.phase;
      if (phase === "confirm") runner.answer(yes ? "yes" : "stop");
      else if (phase === "plan") {
        if (yes) void runner.run();
        else runner.cancel();
      } else return false;
      return true;
    },
    sync(rightDock: boolean): void {
      ring.sync(store.pc, rightDock);
    },
    // The newest 50 finished tasks into the chat's activity log, oldest first.
    async historyToChat(chat: { pcTasks(entries: { taskId: string; content: string; at: number; canUndo: boolean; undone: boolean }[]): void }): Promise<void> {
      const list = (await loadHistory(Date.now())).slice(0, CHAT_TASKS).reverse();
      if (!list.length) return;
      chat.pcTasks(
        list.map((e) => ({
          taskId: e.id,
          content: taskMarkdown(e.summary, Array.isArray(e.steps) ? e.steps : []),
          at: e.at,
          canUndo: Array.isArray(e.undo) && e.undo.length > 0,
          undone: e.undone === true,
        })),
      );
    },
    // The recipe "Testar" asked for, once the settings window has closed.
    teachTest(id: string): void {
      void runner.teacher.testRecipe(id);
    },
    // "Refazer" of a recipe's step; the settings window hears how it went.
    async teachRedo(request: unknown): Promise<void> {
      if (!request || typeof request !== "object") return;
      const { id, index, words } = request as Record<string, unknown>;
      if (typeof id !== "string") return;
      const n = typeof index === "number" ? index : -1;
      let error: string | null;
      try {
        error = await runner.teacher.redoStep(id, n, typeof words === "string" ? words : "");
      } catch (e) {
        error = e instanceof Error ? e.message : String(e);
      }
      await emitTo("settings", "teach-redo-done", { id, index, error });
    },
  };
}
export type Pc = ReturnType<typeof mountPc>;
