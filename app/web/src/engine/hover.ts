// Button hover effects: the button squashes, follows the pointer, tilts,
// lifts, brightens or lets its icon move, with a drop of light under the cursor.
import { icon_rig, type IconRig } from "./icons";
import { currentScaleText, ensurePositioned, firstInstall, isDisabled, localPoint, reducedMotion } from "./motion";
import { clamp } from "./spring";

export const HOVER_EFFECTS = ["pouso", "magnetico", "inclinacao", "icone", "luz", "elevar", "nenhum"] as const;
export type HoverEffect = (typeof HOVER_EFFECTS)[number];
export const HOVER_STRENGTHS: Readonly<Record<string, number>> = { sutil: 0.6, medio: 1, forte: 1.5 };

let pageEffect: HoverEffect = "pouso";
let strength = 1;

const isEffect = (v: unknown): v is HoverEffect => (HOVER_EFFECTS as readonly unknown[]).includes(v);

export function apply_hover_settings(settings: Record<string, unknown> | null | undefined, doc: Document = document): void {
  pageEffect = isEffect(settings?.hoverEffect) ? settings.hoverEffect : "pouso";
  const s = settings?.hoverStrength ?? "medio";
  strength = typeof s === "string" && Object.hasOwn(HOVER_STRENGTHS, s) ? HOVER_STRENGTHS[s] : 1;
  doc.documentElement.dataset.hoverLight = settings?.hoverLight === false ? "off" : "on";
}

export function hover_settings(): { effect: HoverEffect; k: number } {
  return { effect: pageEffect, k: strength };
}

// T: small buttons move more than large ones.
export function sizeFactor(width: number, height: number, k: number): number {
  const f = clamp(30 / Math.max(width, height, 1), 0.12, 1);
  return Math.min(1.6, f * k);
}

// icon motions

interface IconMotion {
  frames: Keyframe[];
  duration: number;
  origin?: string;
}

const at = (offset: number, transform: string, extra: Keyframe = {}): Keyframe => ({ offset, transform, ...extra });
const even = (values: string[]): Keyframe[] => values.map((t, i) => at(i / (values.length - 1), t));
const back = (...mid: Keyframe[]): Keyframe[] => [at(0, "none"), ...mid, at(1, "none")];
const rot = (deg: number) => `rotate(${deg}deg)`;
const rots = (k: number, degs: number[]) => even(degs.map((d) => rot(d * k)));
const nudge = (dx: number, dy: number, k: number, ms: number): IconMotion => ({
  frames: back(at(0.4, `translate(${dx * k}px, ${dy * k}px)`), at(0.75, `translate(${-dx * k * 0.25}px, ${-dy * k * 0.25}px)`)),
  duration: ms,
});

export const ICON_KINDS = [
  "hop",
  "home",
  "mail",
  "calendar",
  "finance",
  "notes",
  "news",
  "whatsapp",
  "bell",
  "clock",
  "chat",
  "workshop",
  "gear",
  "sliders",
  "send",
  "close",
  "plus",
  "trash",
  "search",
  "upRight",
  "right",
  "left",
  "up",
  "play",
  "mic",
  "check",
  "refresh",
  "eye",
  "copy",
] as const;
export type IconKind = (typeof ICON_KINDS)[number];

export function iconMotion(kind: IconKind, k: number): IconMotion {
  switch (kind) {
    case "home":
      return {
        frames: back(at(0.3, `scale(${1 + 0.12 * k}, ${1 - 0.1 * k})`), at(0.6, `translateY(${-2 * k}px) scale(${1 - 0.06 * k}, ${1 + 0.08 * k})`)),
        duration: 520,
        origin: "50% 100%",
      };
    case "mail":
      return { frames: back(at(0.35, `scale(${1 + 0.1 * k}, ${1 - 0.18 * k})`), at(0.7, `scale(${1 - 0.04 * k}, ${1 + 0.06 * k})`)), duration: 480 };
    case "calendar":
      return { frames: back(at(0.4, `rotateX(${70 * k}deg)`), at(0.75, `rotateX(${-15 * k}deg)`)), duration: 560, origin: "50% 0%" };
    case "finance":
      return { frames: back(at(0.4, `translateX(${2 * k}px) ${rot(8 * k)}`), at(0.75, `translateX(${-0.5 * k}px) ${rot(-3 * k)}`)), duration: 480 };
    case "notes":
      return { frames: rots(k, [0, -10, 7, -3, 0]), duration: 520 };
    case "news":
      return { frames: back(at(0.4, `${rot(-6 * k)} scale(${1 + 0.08 * k})`), at(0.75, rot(3 * k))), duration: 500 };
    case "whatsapp":
      return { frames: rots(k, [0, 14, -12, 10, -6, 0]), duration: 520 };
    case "bell":
      return { frames: rots(k, [0, 16, -13, 9, -5, 0]), duration: 700, origin: "50% 12%" };
    case "clock":
      return { frames: back(at(0.25, rot(12 * k)), at(0.4, rot(12 * k)), at(0.65, rot(-10 * k))), duration: 520 };
    case "chat":
      return { frames: back(at(0.35, `scale(${1 + 0.16 * k})`), at(0.7, `scale(${1 - 0.056 * k})`)), duration: 420, origin: "25% 85%" };
    case "workshop":
      return { frames: even([0, -1, 1, -1, 0].map((x) => `translateX(${x * k}px)`)), duration: 360 };
    case "gear":
      return { frames: [at(0, rot(0)), at(1, rot(90 * k))], duration: 600 };
    case "sliders":
      return { frames: back(at(0.35, `translateX(${1.5 * k}px)`), at(0.7, `translateX(${-1.5 * k}px)`)), duration: 520 };
    case "send":
      return {
        frames: [
          at(0, "none", { opacity: 1 }),
          at(0.45, `translateY(${-4 * k}px)`, { opacity: 0 }),
          at(0.46, `translateY(${4 * k}px)`, { opacity: 0 }),
          at(1, "none", { opacity: 1 }),
        ],
        duration: 520,
      };
    case "close":
    case "plus":
      return { frames: [at(0, rot(0)), at(1, rot(Math.min(90, 90 * k)))], duration: 380 };
    case "trash":
      return { frames: rots(k, [0, -10, 8, -5, 0]), duration: 480, origin: "50% 90%" };
    case "search":
      return { frames: back(at(0.4, `${rot(-14 * k)} scale(${1 + 0.1 * k})`), at(0.75, rot(6 * k))), duration: 520 };
    case "upRight":
      return nudge(2, -2, k, 420);
    case "right":
      return nudge(2, 0, k, 380);
    case "left":
      return nudge(-2, 0, k, 380);
    case "up":
      return nudge(0, -2, k, 380);
    case "copy":
      return nudge(1, 1, k, 380);
    case "play":
      return { frames: back(at(0.35, `scale(${1 + 0.18 * k})`), at(0.7, `scale(${1 - 0.063 * k})`)), duration: 400 };
    case "mic":
      return {
        frames: back(at(0.3, `scaleY(${1 + 0.12 * k})`), at(0.6, `scaleY(${1 - 0.06 * k})`), at(0.8, `scaleY(${1 + 0.04 * k})`)),
        duration: 520,
        origin: "50% 100%",
      };
    case "check":
      return { frames: back(at(0.4, `scale(${1 + 0.2 * k}) ${rot(-8 * k)}`)), duration: 420 };
    case "refresh":
      return { frames: [at(0, rot(0)), at(1, rot(Math.min(360, 360 * k)))], duration: 620 };
    case "eye":
      return { frames: back(at(0.4, `scaleY(${Math.max(0.1, 1 - 0.9 * k)})`)), duration: 320 };
    default:
      return { frames: back(at(0.4, `translateY(${-1.5 * k}px)`), at(0.75, `translateY(${0.4 * k}px)`)), duration: 420 };
  }
}

// Names the icon factory may give in data-icon that move like another kind.
const ICON_ALIASES: Record<string, IconKind> = { microphone: "mic", pause: "play", arrow: "right", arrowRight: "right", arrowLeft: "left", arrowUp: "up" };

const WORD_KINDS: [RegExp, IconKind][] = [
  [/excluir|apagar|lixeira|remover|delete|trash/i, "trash"],
  [/enviar|send/i, "send"],
  [/microfone|falar|voz|gravar|mic|voice|record/i, "mic"],
  [/buscar|pesquisar|procurar|search/i, "search"],
  [/fechar|cancelar|close|cancel/i, "close"],
  [/tocar|pausar|play|pause/i, "play"],
  [/atualizar|recarregar|refresh|reload/i, "refresh"],
];

export function iconKindOf(icon: Element | null, button: Element): IconKind {
  const named = icon?.getAttribute("data-icon") ?? "";
  if ((ICON_KINDS as readonly string[]).includes(named)) return named as IconKind;
  if (Object.hasOwn(ICON_ALIASES, named)) return ICON_ALIASES[named];
  const words = `${button.getAttribute("title") ?? ""} ${button.getAttribute("aria-label") ?? ""}`;
  for (const [pattern, kind] of WORD_KINDS) if (pattern.test(words)) return kind;
  return "hop";
}

function iconOf(el: Element): HTMLElement | SVGElement | null {
  return el.querySelector<HTMLElement | SVGElement>("[data-icon], svg, .icon");
}

// follow (magnetic and tilt)

interface Follow {
  effect: "magnetico" | "inclinacao";
  T: number;
  cx: number;
  cy: number;
  hw: number;
  hh: number;
  tx: number;
  ty: number;
  x: number;
  y: number;
  leaving: boolean;
  liquid: boolean;
  icon: Element | null;
  anim: Animation | null;
  iconAnim: Animation | null;
}

// A constant, additive transform that is rewritten every frame.
function hold(el: Element, current: Animation | null, transform: string): Animation {
  const frames = [{ transform }, { transform }];
  if (current?.effect instanceof KeyframeEffect) {
    current.effect.setKeyframes(frames);
    return current;
  }
  return el.animate(frames, { duration: Infinity, fill: "both", composite: "add" });
}

export function install_hover_effects(
  selector: string,
  glowParent: string | null = null,
  gel: ((el: Element) => boolean) | null = null,
  doc: Document = document,
): void {
  const win = doc.defaultView!;
  if (!win.matchMedia("(hover: hover) and (pointer: fine)").matches || !firstInstall(doc, "hover")) return;
  const reduced = reducedMotion(win);
  const root = doc.documentElement;
  const running = new WeakMap<Element, Animation>();
  const follows = new Map<Element, Follow>();
  let current: HTMLElement | null = null;
  let glow: HTMLElement | null = null;
  let used: HoverEffect = "pouso";
  let gelOn = false;
  let rig: IconRig | undefined;
  let pointer = { x: 0, y: 0 };
  let moveFrame = 0;
  let followFrame = 0;

  const light = () => {
    if (!glow || !current) return;
    const p = localPoint(glow, pointer.x, pointer.y);
    glow.style.setProperty("--hx", `${p.x}px`);
    glow.style.setProperty("--hy", glow === current ? `${p.y}px` : "50%");
  };

  const aim = () => {
    const f = glow && follows.get(glow);
    if (!f || f.leaving) return;
    f.tx = clamp((pointer.x - f.cx) / f.hw, -1, 1);
    f.ty = clamp((pointer.y - f.cy) / f.hh, -1, 1);
    follow();
  };

  // Runs while an offset still moves; a resting pointer lets it stop, and
  // `aim` or `leave` starts it again.
  const follow = () => {
    if (!followFrame && follows.size) followFrame = win.requestAnimationFrame(followTick);
  };

  const followTick = () => {
    followFrame = 0;
    let moving = false;
    for (const [el, f] of follows) {
      const rate = f.leaving ? 0.16 : 0.24;
      f.x += (f.tx - f.x) * rate;
      f.y += (f.ty - f.y) * rate;
      if (f.leaving && Math.abs(f.x) < 0.004 && Math.abs(f.y) < 0.004) {
        f.anim?.cancel();
        f.iconAnim?.cancel();
        follows.delete(el);
        continue;
      }
      if (f.leaving || Math.abs(f.tx - f.x) >= 0.004 || Math.abs(f.ty - f.y) >= 0.004) moving = true;
      let move: string;
      let iconMove: string;
      if (f.effect === "magnetico") {
        const dx = f.x * 4 * f.T;
        const dy = f.y * 4 * f.T;
        const away = Math.hypot(f.x, f.y) > 0.004;
        move = `translate(${dx}px, ${dy}px)` + (f.liquid && (away || !f.leaving) ? ` scale(${1 + 0.03 * f.T})` : "");
        iconMove = `translate(${0.7 * dx}px, ${0.7 * dy}px)`;
      } else {
        const a = Math.min(1, Math.hypot(f.x, f.y));
        move = a > 0 ? `perspective(260px) rotate3d(${-f.y / a}, ${f.x / a}, 0, ${12 * f.T * a}deg)` : "none";
        iconMove = `translate(${-f.x * 1.4 * f.T}px, ${-f.y * 1.4 * f.T}px)`;
      }
      f.anim = hold(el, f.anim, move);
      if (f.icon) f.iconAnim = hold(f.icon, f.iconAnim, iconMove);
    }
    if (moving) follow();
  };

  const startFollow = (el: HTMLElement, effect: "magnetico" | "inclinacao", T: number, icon: Element | null) => {
    const r = el.getBoundingClientRect();
    const f = follows.get(el);
    const geometry = { cx: r.left + r.width / 2, cy: r.top + r.height / 2, hw: Math.max(1, r.width / 2), hh: Math.max(1, r.height / 2) };
    if (f) Object.assign(f, geometry, { effect, T, leaving: false, icon });
    else
      follows.set(el, { effect, T, ...geometry, tx: 0, ty: 0, x: 0, y: 0, leaving: false, liquid: root.dataset.liquid === "on", icon, anim: null, iconAnim: null });
    aim();
    follow();
  };

  const playIcon = (el: HTMLElement, k: number) => {
    const icon = iconOf(el);
    if (!icon) {
      const text = [...el.children].find((c) => (c.textContent ?? "").trim() !== "") ?? el;
      text.animate([{ translate: "0 0" }, { translate: `0 ${-k}px`, offset: 0.4 }, { translate: "0 0" }], {
        duration: 360,
        easing: "ease-out",
        composite: "add",
      });
      return;
    }
    rig = icon_rig(icon);
    if (rig) return rig.start();
    const motion = iconMotion(iconKindOf(icon, el), k);
    const frames = motion.origin ? motion.frames.map((f) => ({ ...f, transformOrigin: motion.origin })) : motion.frames;
    icon.animate(frames, { duration: motion.duration, easing: "ease-out" });
  };

  const enter = (el: HTMLElement) => {
    const g = (glowParent ? el.parentElement?.closest<HTMLElement>(glowParent) : null) ?? el;
    if (!g.dataset.glow) ensurePositioned(g);
    current = el;
    glow = g;
    light();
    g.dataset.glow = "on";
    running.get(g)?.cancel();
    const preview = el.closest<HTMLElement>("[data-hover-preview]")?.dataset.hoverPreview;
    used = reduced ? "luz" : isEffect(preview) ? preview : pageEffect;
    g.dataset.hfx = used;
    const k = strength;
    const r = g.getBoundingClientRect();
    const T = sizeFactor(r.width, r.height, k);
    let anim: Animation | null = null;
    let resting = 1;
    switch (used) {
      case "luz":
        anim = g.animate([{ filter: "brightness(1)" }, { filter: `brightness(${1 + 0.08 * k})` }], { duration: 180, easing: "ease-out", fill: "forwards" });
        break;
      case "elevar": {
        const alpha = root.dataset.theme === "light" ? 0.16 : 0.38;
        const shadow = `drop-shadow(0 ${3 * k}px ${5 * k}px rgba(0, 0, 0, ${alpha}))`;
        const none = "drop-shadow(0 0 0 rgba(0, 0, 0, 0))";
        let frames: Keyframe[];
        if (root.dataset.liquid === "on") {
          resting = 1 + 0.035 * k;
          frames = [
            { translate: "0 0", scale: "1", filter: "brightness(1)" },
            { translate: `0 ${-k}px`, scale: String(resting), filter: `brightness(${1 + 0.06 * k})` },
          ];
        } else if (root.dataset.style === "glass") {
          frames = [
            { translate: "0 0", filter: `brightness(1) ${none}` },
            { translate: `0 ${-1.6 * k}px`, filter: `brightness(${1 + 0.07 * k}) ${shadow}` },
          ];
        } else {
          frames = [
            { translate: "0 0", filter: none },
            { translate: `0 ${-1.6 * k}px`, filter: shadow },
          ];
        }
        anim = g.animate(frames, { duration: 220, easing: "cubic-bezier(0.2, 0.8, 0.3, 1)", fill: "forwards" });
        break;
      }
      case "icone":
        playIcon(el, k);
        break;
      case "magnetico":
      case "inclinacao":
        if (used === "magnetico" && root.dataset.liquid === "on") resting = 1 + 0.03 * T;
        startFollow(g, used, T, iconOf(el));
        break;
      case "pouso": {
        gelOn = !!gel?.(el);
        if (gelOn) {
          g.dataset.gel = "on";
          const s = 1 + 0.07 * T;
          resting = s;
          const pair = (x: number, y: number) => `${x} ${y}`;
          anim = g.animate(
            [
              { scale: "1", offset: 0 },
              { scale: pair(1 + 0.16 * T, 1 - 0.1 * T), offset: 0.18 },
              { scale: pair(s - 0.08 * T, s + 0.1 * T), offset: 0.38 },
              { scale: pair(s + 0.06 * T, s - 0.04 * T), offset: 0.56 },
              { scale: pair(s - 0.03 * T, s + 0.03 * T), offset: 0.74 },
              { scale: pair(s + 0.01 * T, s - 0.01 * T), offset: 0.88 },
              { scale: String(s), offset: 1 },
            ],
            { duration: 720, easing: "linear", fill: "forwards" },
          );
        } else {
          resting = 1 + 0.04 * T;
          anim = g.animate(
            [
              { scale: "1", offset: 0 },
              { scale: `${1 + 0.1 * T} ${1 - 0.08 * T}`, offset: 0.28 },
              { scale: `${1 - 0.04 * T} ${1 + 0.06 * T}`, offset: 0.52 },
              { scale: `${1 + 0.05 * T} ${1 + 0.02 * T}`, offset: 0.76 },
              { scale: String(resting), offset: 1 },
            ],
            { duration: 480, easing: "cubic-bezier(0.25, 0.8, 0.35, 1)", fill: "forwards" },
          );
        }
        const icon = iconOf(el);
        icon?.animate([{ translate: "0 0" }, { translate: "0 -1.5px", offset: 0.4 }, { translate: "0 0.4px", offset: 0.75 }, { translate: "0 0" }], {
          duration: 420,
          delay: 60,
          easing: "ease-out",
        });
        break;
      }
      default:
        break;
    }
    g.dataset.hoverScale = resting.toFixed(4);
    if (anim) running.set(g, anim);
    else running.delete(g);
  };

  const leave = () => {
    const g = glow;
    if (!g) return;
    current = null;
    glow = null;
    g.dataset.glow = "off";
    delete g.dataset.hoverScale;
    if (used === "icone") {
      rig?.stop();
      rig = undefined;
    }
    const f = follows.get(g);
    if (f) {
      f.leaving = true;
      f.tx = 0;
      f.ty = 0;
      follow();
      return;
    }
    const anim = running.get(g);
    if (!anim) return;
    if (used === "luz" || used === "elevar") {
      anim.onfinish = () => anim.cancel();
      anim.reverse();
      return;
    }
    if (used === "pouso") {
      const from = currentScaleText(g);
      anim.cancel();
      running.delete(g);
      const wasGel = gelOn;
      delete g.dataset.gel;
      if (reduced || from === "1") return;
      const settle = wasGel
        ? g.animate(
            [
              { scale: from, offset: 0 },
              { scale: "0.95 1.04", offset: 0.35 },
              { scale: "1.03 0.98", offset: 0.62 },
              { scale: "0.99 1.01", offset: 0.82 },
              { scale: "1", offset: 1 },
            ],
            { duration: 520, easing: "ease-out" },
          )
        : g.animate([{ scale: from, offset: 0 }, { scale: "0.985", offset: 0.6 }, { scale: "1", offset: 1 }], { duration: 260, easing: "ease-out" });
      running.set(g, settle);
    }
  };

  doc.addEventListener(
    "pointerover",
    (e) => {
      const el = e.target instanceof Element ? e.target.closest<HTMLElement>(selector) : null;
      if (el === current) return;
      if (current) leave();
      pointer = { x: e.clientX, y: e.clientY };
      if (el && !isDisabled(el)) enter(el);
    },
    { passive: true },
  );
  doc.addEventListener(
    "pointerout",
    (e) => {
      if (!current) return;
      const to = e.relatedTarget;
      if (to instanceof Node && current.contains(to)) return;
      leave();
    },
    { passive: true },
  );
  doc.addEventListener(
    "pointermove",
    (e) => {
      pointer = { x: e.clientX, y: e.clientY };
      if (moveFrame || !current) return;
      moveFrame = win.requestAnimationFrame(() => {
        moveFrame = 0;
        if (!glow) return;
        const r = glow.getBoundingClientRect();
        const outside = pointer.x < r.left - 1 || pointer.x > r.right + 1 || pointer.y < r.top - 1 || pointer.y > r.bottom + 1;
        if (outside) return leave();
        light();
        aim();
      });
    },
    { passive: true },
  );
  win.addEventListener("blur", leave);
}
