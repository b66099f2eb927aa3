// The local AI page: the download with its progress, cancel and removal, the
// catalogue's models once it is installed, the chat's provider, and how long
// it stays loaded and how hard it works. Redrawn from every "ai-status".
import { errorText } from "../../engine/bridge";
import { getAppLanguage, translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import type { SettingsContext } from "../context";
import { button, chip, el, footnote, group, notice, row, seg, select, type ChipKind } from "../widgets";

export interface AiStatus {
  supported?: unknown;
  ready?: unknown;
  downloading?: unknown;
  phase?: unknown;
  done?: unknown;
  total?: unknown;
  error?: unknown;
  running?: unknown;
  loading?: unknown;
  bytes?: unknown;
  need?: unknown;
  partial?: unknown;
  metered?: unknown;
  enoughMemory?: unknown;
  memory?: unknown;
  device?: unknown;
  cannotDownload?: unknown;
}

interface ModelInfo {
  id?: unknown;
  label?: unknown;
  tier?: unknown;
  size?: unknown;
  ramGb?: unknown;
  vramGb?: unknown;
  screen?: unknown;
  downloaded?: unknown;
  partial?: unknown;
  downloading?: unknown;
  fit?: unknown;
  chosen?: unknown;
}

const DEFAULT_MODEL = "gemma4-e2b";
const KEEP_MINUTES = [1, 5, 30, 0] as const;

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");
const record = <T>(v: unknown): T | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as T) : null);

export function gb(bytes: unknown): string {
  const n = new Intl.NumberFormat(getAppLanguage(), { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return `${n.format(num(bytes) / 1_073_741_824)} GB`;
}

// The catalogue knows "Light" as the theme's name; this one is a share of the processor.
function inSense(english: string, key: string): string {
  const shown = t(key);
  return shown === key ? english : shown;
}

export function statusText(s: AiStatus): string {
  if (s.downloading === true) return t("Downloading");
  if (s.ready === true) return s.loading === true ? t("Loading…") : s.running === true ? t("In memory") : t("Ready");
  return t("Not downloaded");
}

const statusKind = (s: AiStatus): ChipKind => (s.ready === true ? "ok" : s.downloading === true ? "plain" : "off");

// What the page script keeps between statuses: the last `ready` and
// `downloading` heard, and the built page's render step.
const known: { ready: boolean | null; downloading: boolean; render: ((s: AiStatus) => void) | null } = {
  ready: null,
  downloading: false,
  render: null,
};

// A change of `ready` or `downloading` rebuilds the pages that show it; any
// other status only redraws the panel.
export function heardAiStatus(payload: unknown, redraw: (...ids: string[]) => void): void {
  const s = record<AiStatus>(payload);
  if (!s) return;
  const ready = s.ready === true;
  const downloading = s.downloading === true;
  if ((known.ready !== null && known.ready !== ready) || downloading !== known.downloading) redraw("ai", "chat", "overview");
  else known.render?.(s);
  known.ready = ready;
  known.downloading = downloading;
}

// The model row's chip, bar, info line, buttons and notices, drawn from each status.
function downloadPanel(first: AiStatus) {
  const statusChip = chip("");
  const info = el("div", "ai-info setting-about");
  const fill = el("div", "ai-bar-fill");
  const bar = el("div", "ai-bar", fill);
  bar.setAttribute("role", "progressbar");
  bar.setAttribute("aria-valuemin", "0");
  bar.setAttribute("aria-valuemax", "100");
  const notices = el("div", "ai-notices");
  let last = first;
  let meteredConfirm = false;

  const fail = (e: unknown) => notices.replaceChildren(notice(errorText(e), "err"));
  const main = button("", () => {
    if (last.metered === true && !meteredConfirm) {
      meteredConfirm = true;
      render(last);
      return;
    }
    meteredConfirm = false;
    render(last);
    NativeApi.aiDownload().catch(fail);
  }, "main-btn ai-main");
  const cancel = button(t("Cancel"), () => void NativeApi.aiCancel(), "ai-cancel");
  const remove = button(t("Remove"), () => void NativeApi.aiRemove().catch(fail), "ai-remove");

  function render(s: AiStatus): void {
    last = s;
    const ready = s.ready === true;
    const downloading = s.downloading === true;
    const enough = s.enoughMemory === true;
    // This build has nothing to download from: said once, with no button to try again.
    const cannot = ready ? "" : str(s.cannotDownload);
    statusChip.textContent = statusText(s);
    statusChip.className = `chip ${statusKind(s)} ai-status`;

    bar.hidden = !downloading;
    const total = num(s.total);
    const share = total === 0 ? 0 : Math.min(100, (num(s.done) / total) * 100);
    fill.style.width = `${share}%`;
    bar.setAttribute("aria-valuenow", String(Math.round(share)));

    if (downloading) {
      info.textContent =
        s.phase === "verify" ? t("Checking the download…") : s.phase === "extract" ? t("Unpacking…") : t("{done} of {total}", { done: gb(s.done), total: gb(s.total) });
    } else if (ready) info.textContent = t("It takes {size} on the disk.", { size: gb(s.bytes) });
    else if (enough && cannot === "") info.textContent = t("It downloads once, about {size}, and stays on this PC.", { size: gb(s.need) });
    else info.textContent = "";

    main.hidden = ready || downloading || !enough || cannot !== "";
    main.textContent = meteredConfirm
      ? t("Download anyway")
      : s.partial === true
        ? t("Continue the download ({size} to go)", { size: gb(s.need) })
        : t("Download Tovel's AI ({size})", { size: gb(s.need) });
    cancel.hidden = !downloading;
    remove.hidden = !ready || downloading;

    notices.replaceChildren();
    if (!enough && !ready) notices.append(notice(t("Tovel's AI needs a PC with 8 GB of memory or more, and this one has {size}. The AIs with a key, in Chat & AI, keep working.", { size: gb(s.memory) }), "plain"));
    else if (cannot !== "") notices.append(notice(cannot, "plain"));
    else if (meteredConfirm && !downloading)
      notices.append(notice(t("This connection is metered (a phone's hotspot or a data plan). Download {size} anyway?", { size: gb(s.need) }), "warn"));
    // Once the default model is in place, this is another model's download.
    else if (typeof s.error === "string" && s.error !== "" && !downloading) notices.append(notice(s.error, "err"));
  }

  render(first);
  return {
    render,
    nodes: [
      row(t("Model"), t("Gemma 4 E2B, by Google. Chosen for this PC in a test: fast, light and good in Portuguese."), statusChip),
      el("div", "block ai-progress", info, bar, el("div", "ai-actions", main, cancel, remove), notices),
    ],
  };
}

const TIERS: Readonly<Record<string, string>> = { leve: "Leve", medio: "Médio", forte: "Forte", muito_forte: "Muito forte" };
const FITS: Readonly<Record<string, readonly [string, ChipKind]>> = {
  good: ["Roda bem", "ok"],
  slow: ["Roda devagar", "warn"],
  no: ["Não roda neste PC", "off"],
};

// The models list speaks Portuguese in both languages.
function modelRow(m: ModelInfo, act: (text: string, action: () => Promise<unknown>) => HTMLElement, ctx: SettingsContext): HTMLElement {
  const id = str(m.id);
  const tier = str(m.tier);
  const plain = new Intl.NumberFormat(getAppLanguage());
  const [fitText, fitKind] = FITS[str(m.fit)] ?? FITS.slow;
  const does = m.screen === true ? "Chat, ferramentas e controle da tela." : "Chat e ferramentas; ouve os comandos de voz. Não vê a tela.";
  const needs = `Precisa de ${plain.format(num(m.ramGb))} GB de memória; roda bem com placa de vídeo de ${plain.format(num(m.vramGb))} GB. Download: ${gb(m.size)}.`;
  const controls: HTMLElement[] = [chip(fitText, fitKind)];
  if (m.downloading === true) controls.push(chip("Baixando…"));
  else if (m.downloaded === true) {
    if (m.chosen === true) controls.push(chip("Em uso", "ok"));
    else
      controls.push(
        act("Usar", async () => {
          ctx.settings.aiModel = id;
          await ctx.save();
        }),
      );
    if (id !== DEFAULT_MODEL) controls.push(act("Remover", () => NativeApi.aiRemoveModel(id)));
  } else if (m.fit !== "no") controls.push(act(m.partial === true ? "Continuar" : "Baixar", () => NativeApi.aiDownloadModel(id)));
  const r = row(`${TIERS[tier] ?? tier} · ${str(m.label)}`, `${does} ${needs}`, ...controls);
  r.dataset.model = id;
  return r;
}

async function modelsGroup(ctx: SettingsContext): Promise<HTMLElement> {
  const rows = el("div", "ai-models");
  const notices = el("div", "ai-model-notices");
  // After a list button the rows are drawn again in place, so its failure stays in sight.
  const draw = async () => {
    const answer = await NativeApi.aiModels<unknown>();
    const list = Array.isArray(answer) ? answer.map((m) => record<ModelInfo>(m)).filter((m): m is ModelInfo => m !== null) : [];
    rows.replaceChildren(...list.map((m) => modelRow(m, act, ctx)));
  };
  const act = (text: string, action: () => Promise<unknown>) => {
    const b = button(text, () => {
      b.disabled = true;
      notices.replaceChildren();
      void action()
        .catch((e) => notices.replaceChildren(notice(errorText(e), "err")))
        .finally(() => void draw());
    });
    return b;
  };
  await draw();
  return group(
    "Modelos",
    rows,
    footnote("O modelo em uso responde o chat e as ações no PC. O Gemma continua ouvindo os comandos de voz. Um modelo fica na memória por vez: ao trocar, o outro é fechado."),
    notices,
  );
}

function chatGroup(ctx: SettingsContext): HTMLElement {
  const inChat = ctx.settings.chatProvider === "tovel";
  const b = button(inChat ? t("Answering the chat") : t("Use in the chat"), async () => {
    ctx.settings.chatProvider = "tovel";
    await ctx.save();
    ctx.refresh("ai", "chat");
  }, "ai-use-chat");
  b.disabled = inChat;
  return group(t("In the chat"), row(t("Tovel (on your PC)"), t("Who answers when you chat with Tovel. A key saved for another AI doesn't take its place."), b));
}

function usageGroup(ctx: SettingsContext, s: AiStatus): HTMLElement {
  const stored = ctx.settings.aiKeepMinutes;
  const keep = typeof stored === "number" ? stored : 5;
  const keepText = (n: number) => (n === 0 ? t("Always loaded") : `${n} min`);
  const minutes = select(
    KEEP_MINUTES.map((n) => [String(n), keepText(n)] as const),
    String(keep),
    (value) => {
      ctx.settings.aiKeepMinutes = Number(value);
      void ctx.save();
    },
  );
  minutes.classList.add("ai-keep");
  const perf = typeof ctx.settings.aiPerformance === "string" ? ctx.settings.aiPerformance : "balanced";
  const performance = seg(
    [
      ["light", inSense("Light", "Light (processor share)")],
      ["balanced", t("Balanced")],
      ["max", t("Maximum")],
    ] as const,
    perf as "light" | "balanced" | "max",
    (value) => {
      ctx.settings.aiPerformance = value;
      void ctx.save();
    },
    t("Performance"),
  );
  const device = str(s.device);
  return group(
    t("How it uses the PC"),
    row(t("Memory"), t("How long it stays loaded after its last answer. Closed, it takes nothing; the next answer then waits a few seconds while it loads."), minutes),
    row(t("Performance"), t("How much of the processor it may use while it answers. It always gives way to your other programs."), performance),
    row(t("Runs on"), t("A separate graphics card when there is one, else the one built in, else the processor."), chip(device || t("Known once it starts"), "plain")),
  );
}

export async function buildAi(ctx: SettingsContext): Promise<Node[]> {
  const about = group(null, el("p", "ai-about", t("A small AI that runs on this PC: no key, no cost, and what you ask never leaves your computer. It answers the chat, understands your voice commands and sums up the news.")));
  const status = record<AiStatus>(await NativeApi.aiStatus());
  if (!status || status.supported === false) return [about, notice(t("For now, Tovel's AI doesn't run on this computer."), "plain")];
  if (!ctx.offscreen) known.ready = status.ready === true;
  const panel = downloadPanel(status);
  if (!ctx.offscreen) {
    known.render = panel.render;
    ctx.cleanup(() => {
      if (known.render === panel.render) known.render = null;
    });
  }
  // Offscreen builds feed the search only; the list would run the video probe.
  const models = status.ready === true && !ctx.offscreen ? [await modelsGroup(ctx)] : [];
  return [about, group(null, ...panel.nodes), ...models, chatGroup(ctx), usageGroup(ctx, status)];
}
