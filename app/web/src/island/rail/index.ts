// The rails of round buttons beside the open island's views: which buttons
// stand where, which one is lit, the workshop ring and the WhatsApp count.
import { NativeApi, setRailRows } from "../../engine";
import { translate } from "../../engine/i18n";
import { logWhenSettled } from "../agent/dom";
import { priorityByWa } from "../notices/priority";
import type { ViewContext } from "../views";
import { glyph, svgEl } from "./icons";
import { railLayout, shownLayout, type RailId, RAIL_IDS, RAIL_NAMES } from "./layout";
import { ringLook } from "./ring";
import "./rail.css";

export { railLayout, shownLayout } from "./layout";

const RING_R = 10.4;
const RING_LENGTH = 2 * Math.PI * RING_R;

const VIEW_OF: Readonly<Partial<Record<RailId, string>>> = { home: "overview", chat: "prompt", mail: "inbox" };
const AGENT_VIEWS = new Set(["claude", "approval", "ask", "finished", "plan"]);
const WORKING = new Set(["working", "thinking", "searching"]);
const WAITING = new Set(["approval", "question"]);
const WA_ALERT = new Set(["qr", "qrExpired", "offline"]);

// Whether a button is lit for the view the island shows.
export function railLit(id: RailId, view: string, store: { droppedFile: unknown; focusTask: { source?: string; isIntegration?: boolean } | null }): boolean {
  switch (id) {
    case "home":
      return view === "overview" || view === "empty";
    case "chat":
      return view === "prompt";
    case "mail":
      return view === "inbox" || (view === "mail" && !store.droppedFile);
    case "reminders":
      return view === "reminders" || view === "reminder";
    case "claude":
      return AGENT_VIEWS.has(view) || (view === "error" && store.focusTask?.source !== "n8n");
    default:
      return view === id;
  }
}

interface WaCount {
  text: string;
  vip: boolean;
  // Chats of priority people with unread messages.
  vipChats: number;
}

// Unread chats' messages, neither muted nor archived, while WhatsApp is on and ready.
export function waCount(store: ViewContext["store"]): WaCount | null {
  if (store.settings.whatsapp !== true || store.waState?.state !== "ready") return null;
  let n = 0;
  let vipChats = 0;
  for (const chat of store.waChats) {
    if (!chat || chat.muted || chat.archived) continue;
    const unread = Number(chat.unread);
    if (!Number.isFinite(unread) || unread <= 0) continue;
    n += unread;
    if (priorityByWa(store.settings, chat.id)) vipChats++;
  }
  if (n <= 0) return null;
  return { text: n > 99 ? "99+" : String(n), vip: vipChats > 0, vipChats };
}

export function mountRail(ctx: ViewContext, now: () => number = () => Date.now()) {
  const { doc, store, actions } = ctx;
  const left = doc.createElement("nav");
  left.id = "rail-left";
  left.className = "rail";
  const right = doc.createElement("nav");
  right.id = "rail";
  right.className = "rail";

  const buttons = new Map<RailId, HTMLButtonElement>();
  const waDot = doc.createElement("span");
  waDot.className = "rail-dot";
  const waBadge = doc.createElement("span");
  waBadge.className = "rail-count";
  const agentDot = doc.createElement("span");
  agentDot.className = "rail-dot agent";
  const ringTrack = svgEl(doc, "circle");
  const ringArc = svgEl(doc, "circle");

  for (const id of RAIL_IDS) {
    const b = doc.createElement("button");
    b.type = "button";
    b.className = "rail-btn";
    b.dataset.rail = id;
    if (id === "claude") {
      const svg = svgEl(doc, "svg");
      svg.setAttribute("viewBox", "0 0 24 24");
      svg.setAttribute("width", "24");
      svg.setAttribute("height", "24");
      svg.classList.add("rail-ring");
      for (const c of [ringTrack, ringArc]) {
        c.setAttribute("cx", "12");
        c.setAttribute("cy", "12");
        c.setAttribute("r", String(RING_R));
        c.setAttribute("fill", "none");
        c.setAttribute("stroke-width", "2.2");
      }
      ringTrack.setAttribute("stroke", "currentColor");
      ringTrack.setAttribute("opacity", "0.18");
      ringArc.setAttribute("stroke-linecap", "round");
      ringArc.setAttribute("transform", "rotate(-90 12 12)");
      ringArc.setAttribute("stroke-dasharray", `0 ${RING_LENGTH}`);
      svg.append(ringTrack, ringArc);
      b.append(svg, agentDot);
    } else {
      b.append(glyph(doc, id));
    }
    if (id === "whatsapp") b.append(waDot, waBadge);
    b.addEventListener("click", () => {
      actions.blip();
      if (id === "settings") {
        actions.openSettingsWindow("general");
        return;
      }
      if (id === "mail") store.mailOpened = null;
      actions.setView(VIEW_OF[id] ?? id);
    });
    buttons.set(id, b);
  }

  let layoutKey = "";
  let lastRing = "";
  let wasOpen = false;
  const label = () => {
    for (const [id, b] of buttons) {
      if (id === "claude") continue;
      b.title = translate(RAIL_NAMES[id]);
      b.setAttribute("aria-label", b.title);
    }
    lastRing = "";
  };
  label();

  const placeButtons = (): boolean => {
    const s = store.settings;
    const key = JSON.stringify([s.railLeft, s.railRight, s.railHidden, s.newsOn, s.whatsapp]);
    if (key === layoutKey) return false;
    layoutKey = key;
    const shown = shownLayout(railLayout(s.railLeft, s.railRight, s.railHidden), s);
    left.replaceChildren(...shown.left.map((id) => buttons.get(id)!));
    right.replaceChildren(...shown.right.map((id) => buttons.get(id)!));
    setRailRows(Math.max(shown.left.length, shown.right.length));
    return true;
  };

  const syncRing = () => {
    const waits = store.pendingApproval != null || store.pendingQuestion != null || store.tasks.some((t) => WAITING.has(t.state));
    const works = store.tasks.some((t) => WORKING.has(t.state));
    const look = ringLook(store.planUsage, now(), waits ? "waits" : works ? "works" : null);
    const key = JSON.stringify([look, waits, works]);
    if (key === lastRing) return;
    lastRing = key;
    const b = buttons.get("claude")!;
    b.title = look.tooltip;
    b.setAttribute("aria-label", look.tooltip);
    ringArc.setAttribute("stroke", look.colour);
    ringArc.setAttribute("stroke-dasharray", `${(look.fill * RING_LENGTH).toFixed(2)} ${RING_LENGTH.toFixed(2)}`);
    agentDot.hidden = !(waits || works);
    agentDot.classList.toggle("waits", waits);
  };

  // The buttons sit on whole device pixels, so their thin strokes stay sharp.
  // All are measured before any moves: a measure after each move laid the page
  // out again for every button.
  const snap = () => {
    const dpr = doc.defaultView?.devicePixelRatio || 1;
    const buttons = [left, right].flatMap((rail) => [...rail.querySelectorAll<HTMLElement>(".rail-btn")]);
    for (const b of buttons) b.style.translate = "";
    const boxes = buttons.map((b) => b.getBoundingClientRect());
    buttons.forEach((b, i) => {
      const r = boxes[i];
      const dx = Math.round(r.left * dpr) / dpr - r.left;
      const dy = Math.round(r.top * dpr) / dpr - r.top;
      if (Math.abs(dx) > 0.001 || Math.abs(dy) > 0.001) b.style.translate = `${dx.toFixed(3)}px ${dy.toFixed(3)}px`;
    });
  };
  const Observer = doc.defaultView?.ResizeObserver;
  if (Observer) {
    const watch = new Observer(() => snap());
    watch.observe(left);
    watch.observe(right);
  }

  return {
    left,
    right,
    buttons,
    snap,
    // True when the layout changed (the island then animates to its new size).
    sync(): boolean {
      const changed = placeButtons();
      // Where the shown buttons sit once the island first stays open: a trace of
      // the screen, which the end-to-end tests also click by. Looked for once an opening.
      const open = store.mode === "expanded";
      if (open && !wasOpen) {
        const shown = Object.fromEntries([left, right].flatMap((rail) => [...rail.querySelectorAll<HTMLElement>(".rail-btn")]).map((b) => [b.dataset.rail!, b]));
        logWhenSettled(right, "island rail", shown, (line) => void NativeApi.log(line), true);
      }
      wasOpen = open;
      for (const [id, b] of buttons) b.classList.toggle("on", railLit(id, store.view, store));
      waDot.hidden = !WA_ALERT.has(store.waState?.state);
      const count = waCount(store);
      waBadge.hidden = count === null;
      waBadge.textContent = count?.text ?? "";
      waBadge.classList.toggle("vip", count?.vip === true);
      syncRing();
      return changed;
    },
    relabel: label,
  };
}
export type Rail = ReturnType<typeof mountRail>;
