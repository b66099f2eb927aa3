// The Workshop for the shared cases, mounted on the test page over a session
// store the case drives: what the agent says and its task list; and the
// animations it runs, stopped at their start and end.
import { IslandStore } from "../../src/engine";
import { PlanAsker } from "../../src/island/agent/plan";
import { CLAUDE_TASK, SessionStore } from "../../src/island/agent/sessions";
import { WorkshopView } from "../../src/island/agent/workshop";
import type { ViewContext } from "../../src/island/views";
import "../../src/island/agent/agent.css";

export interface Pose {
  opacity: number;
  dy: number;
  scale: number;
}
export interface Motion {
  ms: number;
  from: Pose;
  to: Pose;
}

// The CSS animation of an element (or of its pseudo-element), stopped at its
// start and just before its end; null when none runs.
function motionOf(el: Element, pseudo: string | null): Motion | null {
  const running = el.getAnimations({ subtree: true }).filter((a) => {
    const effect = a.effect as KeyframeEffect | null;
    return effect?.target === el && (effect.pseudoElement ?? null) === pseudo;
  });
  if (running.length === 0) return null;
  const a = running[0];
  const ms = Number(a.effect!.getComputedTiming().endTime);
  const pose = (at: number): Pose => {
    a.pause();
    a.currentTime = at;
    const style = getComputedStyle(el, pseudo);
    const m = style.transform === "none" ? new DOMMatrixReadOnly() : new DOMMatrixReadOnly(style.transform);
    return { opacity: Number(style.opacity), dy: m.m42, scale: m.a };
  };
  const out = { ms, from: pose(0), to: pose(ms - 1) };
  a.finish();
  return out;
}

export function mountWorkshop() {
  const store = new IslandStore();
  store.settings = { ...store.settings, language: "en" };
  store.mode = "expanded";
  store.view = "claude";
  const sessions = new SessionStore();
  const ctx = { store, doc: document, actions: {}, sounds: { play: () => {} } } as unknown as ViewContext;
  const view = new WorkshopView("claude", ctx, { sessions, plan: new PlanAsker(store) });
  Object.assign(view.el.style, { position: "fixed", left: "0", top: "0", width: "760px", height: "400px" });
  view.el.classList.add("on");
  document.body.append(view.el);
  const session = sessions.ensure("s1", CLAUDE_TASK, "Claude Code", "#D97757", "/home/me/shop", Date.now());
  return {
    el: view.el,
    say(text: string) {
      sessions.say(session, text, Date.now());
      view.sync();
    },
    todos(todos: { content: string; status: string }[]) {
      sessions.toolDone(session, "TodoWrite", { todos }, Date.now());
      view.sync();
    },
    motion(selector: string, pseudo: string | null = null): Motion | null | "no element" {
      const el = view.el.querySelector(selector);
      return el ? motionOf(el, pseudo) : "no element";
    },
    // The completed tasks, each with whether its mark is being drawn.
    marked(): [string, boolean][] {
      return [...view.el.querySelectorAll(".ws-todo.completed")].map((el) => [el.textContent ?? "", motionOf(el, "::before") !== null]);
    },
    remove() {
      view.el.remove();
    },
  };
}
