// The island's own views: the overview (focused task, the other tasks as
// pills, the unread badges, the resting greeting), the small shell views and
// the two plain task views "question" and "error".
import { CLAUDE_TASK, NativeApi, type Task } from "../../engine";
import { MascotEngine } from "../../mascot";
import { translate, translatePlural } from "../../engine/i18n";
import { button, el } from "../dom";
import { glyph } from "../rail/icons";
import { waCount } from "../rail";
import { viewElement, type View, type ViewContext } from "../views";
import "./overview.css";
import { mailBadges, mailBadgeText } from "./badges";
import { batteryLook, clockText, dayPart, pickOther, readBattery, restPlacement, type Battery } from "./rest";

export const SHELL_VIEWS = ["overview", "empty", "back", "note", "settings", "searching", "result", "question", "error"] as const;

// The features' own cards for the overview's left side; without them a plain card shows the task.
export interface OverviewSeams {
  ticker?(task: Task, doc: Document): HTMLElement | null;
  card?(task: Task, detail: DetailState, doc: Document): HTMLElement | null;
  // The coding agent's error tab, for an error of a task that is not an n8n workflow.
  agentError?(doc: Document): HTMLElement | null;
}

export interface DetailState {
  detailOpen: boolean;
  openDetail(): void;
  closeDetail(): void;
  openSettings(): void;
}

const BADGE_COLOURS = { approval: "#F5A524", finished: "#22C55E", error: "#F4505E" } as const;
const BADGE_MARKS = { approval: "!", finished: "✓", error: "✕" } as const;
const REST_SUBS = ["All quiet. Enjoy the calm.", "Nothing needs you right now.", "I'll call you when something comes up."];
const REST_HELLO: Readonly<Record<string, string>> = { Morning: "Good morning, {name}", Afternoon: "Good afternoon, {name}", Night: "Good evening, {name}" };
const REST_SUBS_NAMED = ["{name}, all quiet here.", "Everything's in order, {name}.", "Take a breath, {name}."];
const REST_LOG_GAP_MS = 5000;
const MINI_PX = 24;

// Two hex digits of alpha after a "#rrggbb" colour.
const withAlpha = (colour: string, alpha: number) => (/^#[0-9a-f]{6}$/i.test(colour) ? colour + alpha.toString(16).padStart(2, "0") : colour);

function lighten(colour: string, k: number): string {
  if (!/^#[0-9a-f]{6}$/i.test(colour)) return colour;
  const c = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
  return `rgb(${c.map((v) => Math.round(Math.min(255, v + 255 * k))).join(", ")})`;
}

function whoRow(doc: Document, task: Task | null): HTMLElement {
  const row = el(doc, "div", "who-row");
  const dot = el(doc, "span", "who-dot");
  dot.style.background = task?.color ?? "#6B7079";
  const name = task?.source === "n8n" ? "n8n" : task?.id === CLAUDE_TASK || !task ? "Claude Code" : task.name;
  row.append(dot, el(doc, "span", "who-name", name));
  return row;
}

// A 24 px mascot in the task's colour, drawn once.
function miniMascot(doc: Document, colour: string): HTMLCanvasElement {
  const canvas = el(doc, "canvas", "mini-bot");
  const dpr = Math.min(2, doc.defaultView?.devicePixelRatio || 1);
  canvas.width = canvas.height = Math.round(MINI_PX * dpr);
  canvas.style.width = canvas.style.height = `${MINI_PX}px`;
  const ctx = canvas.getContext("2d");
  const rgb = /^#[0-9a-f]{6}$/i.test(colour) ? ([1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16) / 255) as [number, number, number]) : null;
  if (!ctx) return canvas;
  const m = new MascotEngine();
  m.isMini = true;
  m.reducedMotion = true;
  m.bodyColor = rgb;
  m.update(0);
  m.sideOverhang = 0;
  m.particleOverhang = 0;
  // The engine sizes the body from the width it draws in: 0.3 of it is the body's radius.
  const R = (0.4 * MINI_PX) / 1.14;
  const W = R / 0.3;
  ctx.setTransform(dpr, 0, 0, dpr, dpr * (MINI_PX / 2 - W / 2), -dpr * 0.06 * R);
  try {
    m.draw(ctx, W, MINI_PX);
  } catch {
    // without the drawing the pill keeps its label
  }
  return canvas;
}

const lastStep = (task: Task | null): string => (task && task.steps.length > 0 ? task.steps[task.steps.length - 1] : "");

export function mountOverview(ctx: ViewContext, seams: OverviewSeams = {}) {
  const { doc, store, actions } = ctx;
  const views: View[] = [];
  const simple = (name: string, build: (root: HTMLElement) => () => void): View => {
    const root = viewElement(doc, name);
    const view: View = { name, el: root, sync: build(root) };
    views.push(view);
    return view;
  };

  // ---- overview
  const ov = viewElement(doc, "overview");
  const left = el(doc, "div", "ov-card ov-left");
  const leftBody = el(doc, "div", "ov-left-body");
  const jump = el(doc, "button", "icon-btn jump");
  jump.type = "button";
  jump.append(glyph(doc, "jump", 16));
  jump.addEventListener("click", () => actions.openTarget());
  left.append(leftBody, jump);
  const right = el(doc, "div", "ov-card ov-right");
  const badges = el(doc, "div", "ov-badges");
  const rest = el(doc, "div", "ov-rest");
  const restTitle = el(doc, "div", "rest-title");
  const restClock = el(doc, "div", "rest-clock");
  const clockText_ = el(doc, "span", "rest-time");
  const dayIcon = el(doc, "span", "rest-daypart");
  restClock.append(dayIcon, clockText_);
  const battery = el(doc, "span", "rest-battery");
  const pomo = el(doc, "button", "rest-pomodoro");
  pomo.type = "button";
  const daily = el(doc, "button", "icon-btn rest-daily");
  daily.type = "button";
  daily.append(glyph(doc, "daily", 16));
  daily.addEventListener("click", () => actions.openDaily());
  const restSub = el(doc, "div", "rest-sub");
  const restRow = el(doc, "div", "rest-row");
  restRow.append(restClock, battery, pomo, daily);
  rest.append(restTitle, restRow, restSub);
  ov.append(left, right, badges, rest);

  const detail: DetailState = {
    detailOpen: false,
    openDetail: () => {
      detail.detailOpen = true;
      leftKey = "";
      store.notify();
    },
    closeDetail: () => {
      detail.detailOpen = false;
      leftKey = "";
      store.notify();
    },
    openSettings: () => actions.openSettingsWindow("integrations"),
  };

  let leftKey = "";
  let detailOf: string | null = null;
  const syncLeft = () => {
    const task = store.focusTask;
    // A card's detail view belongs to the task it was opened on.
    if ((task?.id ?? null) !== detailOf) {
      detailOf = task?.id ?? null;
      detail.detailOpen = false;
    }
    const entry = task ? store.integrations[task.id] : undefined;
    const key = JSON.stringify([task?.id, task?.state, task?.steps, entry && [entry.loaded, entry.error, entry.configured, entry.data], detail.detailOpen, translate("Open")]);
    if (key === leftKey) return;
    leftKey = key;
    jump.title = translate("Open");
    jump.setAttribute("aria-label", jump.title);
    jump.hidden = detail.detailOpen || !task;
    if (!task) {
      leftBody.replaceChildren();
      return;
    }
    const ticker = task.id === CLAUDE_TASK && (task.state !== "idle" || task.steps.length > 0);
    const own = ticker ? seams.ticker?.(task, doc) : seams.card?.(task, detail, doc);
    if (own) {
      leftBody.replaceChildren(own);
      return;
    }
    const parts: HTMLElement[] = [whoRow(doc, task)];
    if (ticker && task.steps.length > 1) parts.push(el(doc, "span", "step-count", `${Math.min(task.stepIndex + 1, task.steps.length)}/${task.steps.length}`));
    parts.push(el(doc, "div", "ov-step", lastStep(task)));
    leftBody.replaceChildren(...parts);
  };

  let pillKey = "";
  const syncPills = () => {
    const others = store.activeOtherTasks.slice(0, 4);
    const key = JSON.stringify(others.map((t) => [t.id, t.pillBadge ?? null, t.color, t.name]));
    if (key === pillKey) return;
    pillKey = key;
    ov.classList.toggle("solo", others.length === 0);
    right.replaceChildren(
      ...others.map((t) => {
        const pill = el(doc, "button", "ov-pill");
        pill.type = "button";
        pill.style.setProperty("--c", t.color);
        pill.style.borderColor = withAlpha(t.color, 0x24);
        pill.style.setProperty("--c-bg", withAlpha(t.color, 0x2e));
        pill.style.setProperty("--c-border", withAlpha(t.color, 0x8c));
        pill.style.setProperty("--c-shadow", `0 2px 10px ${withAlpha(t.color, 0x59)}`);
        pill.style.setProperty("--c-label", lighten(t.color, 0.3));
        pill.append(miniMascot(doc, t.color), el(doc, "span", "pill-label", t.id === CLAUDE_TASK ? "Claude Code" : t.name));
        if (t.pillBadge) {
          const b = el(doc, "span", `pill-badge ${t.pillBadge}`, BADGE_MARKS[t.pillBadge]);
          b.style.background = BADGE_COLOURS[t.pillBadge];
          pill.append(b);
        }
        pill.addEventListener("click", () => actions.setFocus(t.id));
        return pill;
      }),
    );
  };

  let badgeKey = "";
  const syncBadges = () => {
    const mail = mailBadges(store);
    const wa = waCount(store);
    const waReady = store.settings.whatsapp === true && store.waState?.state === "ready";
    const apps = (Array.isArray(store.messageApps) ? store.messageApps : []).filter(
      (a) => a && typeof a === "object" && Number(a.count) > 0 && !(waReady && /whatsapp/i.test(`${a.app} ${a.appId}`)),
    );
    const key = JSON.stringify([mail, wa, apps, translate("reconnect")]);
    if (key === badgeKey) return;
    badgeKey = key;
    const out: HTMLElement[] = [];
    for (const b of mail) {
      const btn = button(doc, `ov-badge mail${b.count === null ? " reconnect" : ""}`, "", () => {
        store.mailInboxShown = b.account;
        store.mailFolder = "inbox";
        store.mailOpened = null;
        actions.setView("inbox");
      });
      btn.append(glyph(doc, b.provider, 14), el(doc, "span", "", mailBadgeText(b)));
      out.push(btn);
    }
    if (wa) {
      const text = wa.vip ? `WhatsApp · ${wa.text} · ${translate("{count} important", { count: wa.vipChats })}` : `WhatsApp · ${wa.text}`;
      const btn = button(doc, `ov-badge wa${wa.vip ? " vip" : ""}`, "", () => actions.setView("whatsapp"));
      btn.append(glyph(doc, "whatsapp", 14), el(doc, "span", "", text));
      out.push(btn);
    }
    for (const a of apps) {
      const app = typeof a.app === "string" ? a.app : "";
      const btn = button(doc, "ov-badge app", "", () => void NativeApi.notifyOpen(typeof a.appId === "string" ? a.appId : ""));
      btn.title = translate("Open {app}", { app });
      if (typeof a.icon === "string" && a.icon.startsWith("data:image/")) {
        const img = el(doc, "img", "app-icon");
        img.src = a.icon;
        img.alt = "";
        btn.append(img);
      } else {
        btn.append(el(doc, "span", "app-letter", app.slice(0, 1).toUpperCase()));
      }
      btn.append(el(doc, "span", "", `${app} · ${Number(a.count)}`));
      out.push(btn);
    }
    badges.replaceChildren(...out);
  };

  // ---- the resting layout
  let wasResting = false;
  let sub: string | null = null;
  let subName: string | null = null;
  let battery_: Battery | null = null;
  let minuteTimer: ReturnType<typeof setTimeout> | null = null;
  let lastRestLog = -Infinity;
  let restKey = "";

  const pickSub = () => {
    const name = typeof store.settings.userName === "string" ? store.settings.userName.trim() : "";
    subName = name;
    const part = dayPart(new Date().getHours());
    const options = name ? [REST_HELLO[part], ...REST_SUBS_NAMED] : REST_SUBS;
    sub = pickOther(options, sub);
  };
  const readBatteryNow = async () => {
    battery_ = readBattery(await NativeApi.batteryStatus());
    restKey = "";
    store.notify();
  };
  const everyMinute = () => {
    if (minuteTimer !== null) clearTimeout(minuteTimer);
    minuteTimer = null;
    if (!(store.resting && store.mode === "expanded")) return;
    const now = new Date();
    minuteTimer = setTimeout(() => {
      restKey = "";
      void readBatteryNow();
      everyMinute();
    }, (60 - now.getSeconds()) * 1000 - now.getMilliseconds());
  };

  const pomoText = (): { glyph: string; text: string } | null => {
    const p = store.pomodoro;
    if (!p || typeof p !== "object") return null;
    const g = p.status === "running" ? "🍅" : p.status === "paused" ? "▶" : "⏸";
    if (p.status === "asking") return { glyph: g, text: translate("Break?") };
    if (p.status === "waiting") return { glyph: g, text: translate("Focus") };
    const left = p.status === "running" ? Math.max(0, Number(p.endsAt) - Date.now()) : Math.max(0, Number(p.left) || 0);
    const s = Math.ceil(left / 1000);
    return { glyph: g, text: `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}` };
  };
  pomo.addEventListener("click", () => {
    actions.blip();
    actions.setView("pomodoro");
  });

  const syncRest = () => {
    const resting = store.resting;
    ov.classList.toggle("resting", resting && store.mode === "expanded");
    rest.hidden = !resting;
    if (!resting) {
      wasResting = false;
      if (minuteTimer !== null) clearTimeout(minuteTimer);
      minuteTimer = null;
      return;
    }
    const name = typeof store.settings.userName === "string" ? store.settings.userName.trim() : "";
    if (!wasResting || name !== subName) {
      pickSub();
      if (!wasResting) {
        void readBatteryNow();
        everyMinute();
      }
    }
    wasResting = true;
    const now = new Date();
    const part = dayPart(now.getHours());
    const p = pomoText();
    const key = JSON.stringify([clockText(now), part, battery_, p, sub, name, translate("Tovel")]);
    if (key === restKey) return;
    restKey = key;
    restTitle.textContent = translate("Tovel");
    clockText_.textContent = clockText(now);
    dayIcon.replaceChildren(glyph(doc, part === "Morning" ? "sun" : part === "Afternoon" ? "sunset" : "moon", 14));
    dayIcon.title = translate(part);
    battery.hidden = battery_ === null;
    if (battery_) {
      battery.dataset.look = batteryLook(battery_);
      battery.textContent = `${Math.round(battery_.percent)}%`;
      battery.title = battery_.charging
        ? translate("Battery {percent}, charging", { percent: `${Math.round(battery_.percent)}%` })
        : translate("Battery {percent}", { percent: `${Math.round(battery_.percent)}%` });
    }
    pomo.hidden = p === null;
    pomo.textContent = p ? `${p.glyph} ${p.text}` : "";
    daily.title = translate("Daily summary");
    daily.setAttribute("aria-label", daily.title);
    restSub.textContent = sub ? translate(sub, { name }) : "";
  };

  // The greeting block beside the mascot; the width a narrower view kept is given back.
  const placeRest = () => {
    if (!store.resting) return;
    const W = ov.clientWidth;
    const B = Math.max(restTitle.scrollWidth, restRow.scrollWidth, restSub.scrollWidth);
    if (W <= 0) return;
    const { botX, textX } = restPlacement(W, B);
    rest.style.left = `${textX}px`;
    if (Math.abs(store.restBotX - botX) > 0.5) {
      store.restBotX = botX;
      store.notify();
    }
    const island = ov.closest<HTMLElement>("#island")?.clientWidth ?? 0;
    if (ov.style.width && parseFloat(ov.style.width) < island - 200 && island > 600) {
      ov.style.width = "";
      const now = performance.now();
      if (now - lastRestLog >= REST_LOG_GAP_MS) {
        lastRestLog = now;
        void NativeApi.log(`rest layout: view ${Math.round(W)}px in an island ${Math.round(island)}px, size given back`);
      }
    }
  };

  views.push({
    name: "overview",
    el: ov,
    sync() {
      syncLeft();
      syncPills();
      syncBadges();
      syncRest();
    },
    tick() {
      placeRest();
      if (store.resting && store.pomodoro?.status === "running") syncRest();
    },
    resize: placeRest,
  });

  // ---- empty
  simple("empty", (root) => {
    const title = el(doc, "div", "shell-title");
    const subline = el(doc, "div", "shell-sub");
    const ask = button(doc, "btn primary", "", () => actions.setView("prompt"));
    root.replaceChildren(title, subline, ask);
    return () => {
      title.textContent = translate("Nothing running right now.");
      subline.textContent = translate("Drop a file or window, or ask me anything.");
      ask.textContent = translate("Ask Tovel");
    };
  });

  // ---- question
  simple("question", (root) => {
    let key = "";
    return () => {
      const task = store.focusTask;
      const k = JSON.stringify([task?.id, task?.steps, translate("Claude needs an answer.")]);
      if (k === key) return;
      key = k;
      root.replaceChildren(
        whoRow(doc, task),
        el(doc, "div", "shell-title", lastStep(task) || translate("Claude needs an answer.")),
        el(doc, "div", "shell-sub", translate("Answer in your terminal — Tovel can't reply for you yet.")),
      );
    };
  });

  // ---- error
  simple("error", (root) => {
    let key = "";
    return () => {
      const task = store.focusTask;
      const n8n = task?.source === "n8n";
      // The agent's card keeps itself up to date.
      const tab = n8n ? null : (seams.agentError?.(doc) ?? null);
      if (tab) {
        key = "";
        if (root.firstChild !== tab || root.childNodes.length !== 1) root.replaceChildren(tab);
        return;
      }
      const k = JSON.stringify([n8n, task?.id, task?.steps, translate("Retry")]);
      if (k === key) return;
      key = k;
      if (!n8n) {
        root.replaceChildren(whoRow(doc, task), el(doc, "div", "shell-title", lastStep(task) || translate("No detail available.")));
        return;
      }
      const retry = button(doc, "btn primary", translate("Retry"), () => {
        store.acknowledgeError();
        actions.answered();
      });
      const open = button(doc, "btn", translate("Open in n8n"), () => {
        store.acknowledgeError();
        void NativeApi.openN8n();
      });
      const row = el(doc, "div", "shell-actions");
      row.append(retry, open);
      root.replaceChildren(
        whoRow(doc, task),
        el(doc, "div", "shell-title", translate("Workflow stopped.")),
        el(doc, "div", "shell-sub", lastStep(task) || translate("No detail available.")),
        row,
      );
    };
  });

  // ---- back
  simple("back", (root) => {
    let key = "";
    return () => {
      const s = store.awaySummary;
      const k = JSON.stringify([s, translate("While you were away")]);
      if (k === key) return;
      key = k;
      const lines: HTMLElement[] = [el(doc, "div", "shell-title", translate("While you were away"))];
      const rows: [number, string, string][] = s
        ? [
            [s.mail, "new email", "new emails"],
            [s.whatsapp, "WhatsApp message", "WhatsApp messages"],
            [s.reminders, "reminder", "reminders"],
            [s.notices, "notice", "notices"],
            [s.claude, "Claude request went to the terminal", "Claude requests went to the terminal"],
          ]
        : [];
      for (const [n, one, many] of rows) {
        if (!(n > 0)) continue;
        const line = el(doc, "div", "back-line");
        line.append(el(doc, "b", "", String(n)), doc.createTextNode(" " + translatePlural(one, many, n)));
        lines.push(line);
      }
      lines.push(
        button(doc, "btn primary", "OK", () => {
          store.awaySummary = null;
          actions.answered();
        }),
      );
      root.replaceChildren(...lines);
    };
  });

  // ---- note, searching, result
  simple("note", (root) => {
    const text = el(doc, "div", "shell-title");
    root.append(text);
    return () => {
      text.textContent = store.noteMessage ?? "";
    };
  });
  for (const [name, title] of [
    ["searching", "Tovel is searching…"],
    ["result", "Result"],
  ] as const) {
    simple(name, (root) => {
      const t = el(doc, "div", "shell-title");
      root.replaceChildren(t, el(doc, "div", "shell-sub"));
      return () => {
        t.textContent = translate(title);
      };
    });
  }

  // ---- quick settings
  simple("settings", (root) => {
    const soundRow = el(doc, "label", "qs-row");
    const soundText = el(doc, "span");
    const sw = el(doc, "button", "switch");
    sw.type = "button";
    sw.setAttribute("role", "switch");
    sw.addEventListener("click", () => {
      actions.toggleSound();
      store.notify();
    });
    soundRow.append(soundText, sw);
    const vol = el(doc, "input", "qs-volume");
    vol.type = "range";
    vol.min = "0";
    vol.max = "0.2";
    vol.step = "0.005";
    vol.addEventListener("input", () => actions.setVolume(Number(vol.value)));
    const status = el(doc, "div", "qs-status");
    const hooks = el(doc, "span", "qs-badge");
    const hooksDot = el(doc, "span", "qs-dot");
    hooks.append(hooksDot, doc.createTextNode("Claude Code"));
    const api = el(doc, "span", "qs-badge");
    const apiDot = el(doc, "span", "qs-dot");
    apiDot.style.background = "#F4505E";
    const apiText = el(doc, "span");
    api.append(apiDot, apiText);
    status.append(hooks, api);
    const link = button(doc, "qs-link", "", () => actions.openSettingsWindow("general"));
    root.replaceChildren(soundRow, vol, status, link);
    return () => {
      const on = store.settings.soundEnabled !== false;
      soundText.textContent = translate("Sound");
      sw.setAttribute("aria-checked", String(on));
      sw.classList.toggle("on", on);
      const v = Number(store.settings.soundVolume);
      if (doc.activeElement !== vol) vol.value = String(Number.isFinite(v) ? Math.min(0.2, Math.max(0, v)) : 0.1);
      vol.style.opacity = on ? "1" : "0.4";
      hooksDot.style.background = store.settings.hooksInstalled === true ? "#22C55E" : "#F4505E";
      apiText.textContent = translate("API");
      link.textContent = translate("Settings…");
    };
  });

  return {
    views,
    detail,
    // The badges, cards and texts again in a new language.
    relabel(): void {
      leftKey = pillKey = badgeKey = restKey = "";
    },
  };
}
