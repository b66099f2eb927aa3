// The PC tasks' stand-in: the runner, its planner and tools, the task view and
// the ring load after the island's first frame (ahead of their first use, when
// the views load in idle time), so their script is neither fetched nor run
// before it. Until then nothing runs: a request waits for the module, and what
// asks about a task hears that there is none.
import type { Pc, PcHost } from "./index";
import { lazyView, type ViewContext } from "../views";

type ChatPcTasks = Parameters<Pc["historyToChat"]>[0];

export function mountPcLater(ctx: ViewContext, host: PcHost) {
  let real: Pc | null = null;
  let loading: Promise<Pc> | null = null;
  let settle: (pc: Pc) => void = () => {};
  const loaded = new Promise<Pc>((resolve) => (settle = resolve));
  // Where the ring goes once it exists; hidden, as the ring is without a task.
  const ringHolder = ctx.doc.createElement("div");
  ringHolder.hidden = true;
  const load = (): Promise<Pc> =>
    (loading ??= import("./index").then(
      (m) => {
        if (!real) {
          real = m.mountPc(ctx, host);
          ringHolder.replaceWith(real.ring.el);
        }
        settle(real);
        return real;
      },
      (e: unknown) => {
        // Asked again on the next use.
        loading = null;
        throw e;
      },
    ));
  const use = (fn: (pc: Pc) => unknown) => void load().then(fn, () => undefined);
  const view = lazyView(ctx, "pc", () => load().then((p) => p.views[0]));

  return {
    views: [view],
    ring: {
      get el(): HTMLElement {
        return real?.ring.el ?? ringHolder;
      },
    },
    runner: {
      get busy(): boolean {
        return real?.runner.busy ?? false;
      },
      ask: (text: string, quiet = false): Promise<void> => load().then((p) => p.runner.ask(text, quiet)),
      undo: (taskId?: string): Promise<string | null> => load().then((p) => p.runner.undo(taskId)),
      stop: () => real?.runner.stop(),
      teacher: {
        factsFor: (text: string): string => real?.runner.teacher.factsFor(text) ?? "",
        phrases: (): string[] => real?.runner.teacher.phrases() ?? [],
      },
    },
    open: () => use((p) => p.open()),
    // A request typed or spoken elsewhere; true when it is a task for the PC.
    offer: (text: string, quiet: boolean): boolean => real?.offer(text, quiet) ?? false,
    // The same, waiting for the module when it has not come yet.
    offerSoon: (text: string, quiet: boolean): boolean | Promise<boolean> => real?.offer(text, quiet) ?? load().then((p) => p.offer(text, quiet)),
    answer: (yes: boolean): boolean => real?.answer(yes) ?? false,
    sync: (rightDock: boolean) => real?.sync(rightDock),
    // The finished tasks reach the chat once the module has come, not before the first frame.
    historyToChat: (chat: ChatPcTasks): Promise<void> => loaded.then((p) => p.historyToChat(chat)),
    teachTest: (id: string) => use((p) => p.teachTest(id)),
    teachRedo: (request: unknown): Promise<void> => load().then((p) => p.teachRedo(request)),
  };
}
