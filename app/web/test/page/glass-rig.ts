// The island's glass hand-over on the test page, without the island page: a
// stand-in island and mini isle, a host whose state the cases set, a native
// side that records each list and gives the case's answer, and frames that
// the case steps with its own times.
import { LiquidGlass } from "../../src/engine/liquid";
import { setViewport } from "../../src/engine/viewport";
import { IslandGlass, type GlassShape } from "../../src/island/glass";
import type { Rect } from "../../src/island/geometry_types";

export interface RigState {
  mode: string;
  island: Rect;
  radii: string;
  isle: Rect | null;
  settingsOpen: boolean;
  filePicking: boolean;
  // What set_glass_under answers; a rejection stands for a failed call.
  answer: unknown;
}

export interface Rig {
  glass: IslandGlass;
  liquid: LiquidGlass;
  state: RigState;
  island: HTMLElement;
  isle: HTMLElement;
  card: HTMLElement;
  calls: { at: number; shapes: GlassShape[] }[];
  now: number;
  // Steps n frames of 16 ms, letting the answers arrive after each.
  frames(n: number): Promise<void>;
  marks(): Record<string, string | null>;
}

export function glassRig(style: { liquid?: boolean; fitted?: [number, number, number, number] } = {}): Rig {
  const doc = document;
  if (style.fitted) setViewport(...style.fitted);
  doc.documentElement.dataset.style = "glass";
  if (style.liquid) doc.documentElement.dataset.liquid = "on";
  else delete doc.documentElement.dataset.liquid;
  const make = (id: string) => {
    const el = doc.createElement("div");
    el.id = id;
    el.style.position = "fixed";
    doc.body.append(el);
    return el;
  };
  const island = make("glass-island");
  const isle = make("glass-isle");
  const card = doc.createElement("div");
  card.className = "glass-card";
  card.style.position = "absolute";
  island.append(card);
  const state: RigState = {
    mode: "expanded",
    island: { x: 100, y: 0, w: 600, h: 300 },
    radii: "0px 0px 22px 22px",
    isle: null,
    settingsOpen: false,
    filePicking: false,
    answer: true,
  };
  const place = () => {
    const r = state.island;
    Object.assign(island.style, { left: `${r.x}px`, top: `${r.y}px`, width: `${r.w}px`, height: `${r.h}px`, borderRadius: state.radii });
  };
  const rig: Rig = {
    state,
    island,
    isle,
    card,
    calls: [],
    now: 1000,
    liquid: new LiquidGlass(),
    glass: null as unknown as IslandGlass,
    async frames(n) {
      for (let i = 0; i < n; i++) {
        rig.now += 16;
        place();
        rig.glass.frame(rig.now);
        for (let k = 0; k < 5; k++) await Promise.resolve();
      }
    },
    marks: () => ({ island: island.getAttribute("data-blur"), isle: isle.getAttribute("data-blur") }),
  };
  rig.glass = new IslandGlass({
    doc,
    island,
    mode: () => state.mode,
    settingsOpen: () => state.settingsOpen,
    filePicking: () => state.filePicking,
    islandRect: () => ({ ...state.island }),
    dragMatrix: () => [1, 0, 0, 1, 0, 0],
    ahead: () => null,
    collapsed: () => false,
    isles: () => [{ el: isle, hitRect: () => state.isle }],
    cornerElements: () => [card],
    openView: () => "overview",
    animating: () => false,
    liquid: rig.liquid,
    send: async (shapes) => {
      rig.calls.push({ at: rig.now, shapes });
      return state.answer;
    },
    markDirty: () => {},
  });
  return rig;
}
