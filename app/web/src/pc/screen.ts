// The screen-control loop: capture the screen, let the model pick one
// action, check it, ask before dangerous ones, do it and look again.
import { errorText } from "../engine/bridge";
import { NativeApi, type ShotRecord } from "../engine/native";
import { storedSettings } from "../engine/stored_settings";
import { pcHooks } from "./hooks";
import { capsKey, extract_json_object, plannerSettings, type Msg, type PcPlaces } from "./planner";
import { isObject, type Args } from "./text";
import { DANGER_WORDS, type Confirmation } from "./tools";

export const ACTIONS_PER_CONFIRM = 40;
export const ACTION_PAUSE_MS = 700;
export const MAX_CORRECTIONS = 6;

export interface Shot extends ShotRecord {
  png: string;
  w: number;
  h: number;
}

export type Answer = "yes" | "skip" | "stop";

export interface ScreenHooks {
  stopped: () => boolean;
  // Waits while something else needs the user; false when the task must stop.
  clear: () => boolean | Promise<boolean>;
  confirm: (question: Confirmation) => Answer | Promise<Answer>;
  moved?: () => void;
  note?: (text: string) => void;
  learned?: (canSee: boolean) => void;
}

type Point = { x: number; y: number };
export type ScreenAction =
  | ({ acao: "clicar" | "duplo_clique" | "clique_direito"; alvo?: string } & Point)
  | { acao: "digitar"; texto: string }
  | { acao: "tecla"; teclas: string }
  | ({ acao: "rolar"; quantidade: number } & Point)
  | { acao: "esperar"; segundos: number }
  | { acao: "pronto"; resumo?: string }
  | { acao: "nao_consigo"; motivo?: string };

const STOPPED = "Parado.";
const IMAGE_REFUSAL = /image|imagem|vision|multimodal|image_url|inline_?data|content.*type/i;

const numeric = (v: unknown): number => (typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN);

// The model's action as the loop can do it, or a correction for the model.
export function check_action(object: Args | null | undefined, bounds: { w: number; h: number }): ScreenAction | string {
  if (!object) return 'Responda com UM objeto JSON com "acao".';
  const acao = object.acao ?? object.action;
  const x = numeric(object.x);
  const y = numeric(object.y);
  const inside = x >= 0 && x <= bounds.w && y >= 0 && y <= bounds.h;
  switch (acao) {
    case "clicar":
    case "duplo_clique":
    case "clique_direito":
      if (!inside) return `Coordenadas fora da captura (${bounds.w}×${bounds.h}).`;
      return typeof object.alvo === "string" ? { acao, x, y, alvo: object.alvo } : { acao, x, y };
    case "digitar":
      return typeof object.texto === "string" ? { acao, texto: object.texto } : 'Falta "texto".';
    case "tecla":
      return typeof object.teclas === "string" && object.teclas.trim()
        ? { acao, teclas: object.teclas.toLowerCase().replace(/\s+/g, "") }
        : 'Falta "teclas".';
    case "rolar": {
      const amount = numeric(object.quantidade);
      if (!inside || !Number.isFinite(amount)) return "Rolar precisa de x, y e quantidade.";
      return { acao, x, y, quantidade: Math.round(amount) };
    }
    case "esperar": {
      const s = numeric(object.segundos);
      return { acao, segundos: Number.isFinite(s) ? Math.min(10, Math.max(0.5, s)) : 1 };
    }
    case "pronto":
      return typeof object.resumo === "string" ? { acao, resumo: object.resumo } : { acao };
    case "nao_consigo":
      return typeof object.motivo === "string" ? { acao, motivo: object.motivo } : { acao };
    default:
      return `Ação "${String(acao)}" não existe.`;
  }
}

const RISKY_KEYS = new Set(["alt+f4", "ctrl+w", "ctrl+q", "ctrl+enter", "ctrl+shift+delete", "shift+delete"]);

export function action_risk(action: ScreenAction): Confirmation | null {
  if ((action.acao === "clicar" || action.acao === "duplo_clique") && action.alvo && DANGER_WORDS.test(action.alvo)) {
    return { question: `Clicar em “${action.alvo}”?`, detail: "Isso pode enviar, apagar, instalar ou pagar algo.", yes: "Clicar" };
  }
  if (action.acao === "tecla" && RISKY_KEYS.has(action.teclas.toLowerCase())) {
    return { question: `Apertar ${action.teclas.toUpperCase()}?`, detail: "Isso pode fechar ou enviar algo.", yes: "Apertar" };
  }
  return null;
}

export function action_note(action: ScreenAction): string {
  switch (action.acao) {
    case "clicar":
      return action.alvo ? `Clicando em ${action.alvo}` : "Clicando";
    case "duplo_clique":
      return action.alvo ? `Abrindo ${action.alvo}` : "Clique duplo";
    case "clique_direito":
      return action.alvo ? `Menu de ${action.alvo}` : "Clique direito";
    case "digitar":
      return `Escrevendo “${action.texto.length > 30 ? action.texto.slice(0, 30) + "…" : action.texto}”`;
    case "tecla":
      return `Apertando ${action.teclas.toUpperCase()}`;
    case "rolar":
      return action.quantidade < 0 ? "Rolando para baixo" : "Rolando para cima";
    case "esperar":
      return "Esperando a tela";
    case "pronto":
      return "Pronto";
    case "nao_consigo":
      return "Não consegui";
  }
}

export function screen_prompt(goal: string, capture: { w: number; h: number }, thousandths: boolean): string {
  const frame = thousandths
    ? "coordenadas relativas de 0 a 1000 nos dois eixos, a partir do canto superior esquerdo"
    : `${capture.w}×${capture.h} px, coordenadas a partir do canto superior esquerdo`;
  const [x, y] = thousandths ? [500, 500] : [Math.round(capture.w / 2), Math.round(capture.h / 2)];
  return [
    `Você controla o mouse e o teclado de um PC Windows para cumprir este objetivo: ${goal}`,
    "",
    `A cada vez você recebe uma captura da tela (${frame}). O Tovel (o assistente) não aparece nela.`,
    "Responda SEMPRE com UM objeto JSON, uma ação por vez:",
    `{"acao": "clicar", "x": ${x}, "y": ${y}, "alvo": "texto do que é clicado"} (existem também "duplo_clique" e "clique_direito", com os mesmos campos)`,
    '{"acao": "digitar", "texto": "o texto"} (escreve onde o cursor está)',
    '{"acao": "tecla", "teclas": "ctrl+s"} (enter, tab, esc, setas, f1 a f12, ctrl/alt/shift/win + tecla)',
    `{"acao": "rolar", "x": ${x}, "y": ${y}, "quantidade": -3} (negativo desce)`,
    '{"acao": "esperar", "segundos": 2}',
    '{"acao": "pronto", "resumo": "o que foi feito"}',
    '{"acao": "nao_consigo", "motivo": "por que não dá"}',
    "Regras:",
    '1. Mire no centro do elemento. Sempre diga em "alvo" o texto que aparece nele.',
    "2. Confira na captura seguinte se a ação funcionou antes de seguir.",
    "3. Nunca digite senhas, números de cartão ou documentos (CPF, RG); nunca compre, pague ou transfira dinheiro; não mexa na segurança do Windows. Se o objetivo pedir isso, responda nao_consigo.",
    "4. Enviar, publicar, apagar ou instalar só quando o objetivo pedir; o usuário vai confirmar antes.",
    "5. Quando o objetivo estiver cumprido, responda pronto.",
  ].join("\n");
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const fail = (text: string): never => {
  throw new Error(text);
};

const RESUME: Confirmation = {
  question: "Continuar?",
  detail: "Você mexeu no mouse ou no teclado, então eu parei.",
  yes: "Continuar",
  kind: "resume",
};

// An input command's failure ends the run with that command's text.
async function input(call: () => Promise<unknown>): Promise<void> {
  try {
    await call();
  } catch (e) {
    fail(errorText(e));
  }
}

async function act(action: ScreenAction, shot: Shot, thousandths: boolean): Promise<void> {
  const point = (p: Point) =>
    thousandths ? { x: Math.round((p.x / 1000) * shot.w), y: Math.round((p.y / 1000) * shot.h) } : { x: p.x, y: p.y };
  switch (action.acao) {
    case "clicar":
    case "duplo_clique":
    case "clique_direito": {
      const { x, y } = point(action);
      return input(() => NativeApi.pcClick(x, y, shot, action.acao === "clique_direito" ? "right" : "left", action.acao === "duplo_clique"));
    }
    case "digitar":
      return input(() => NativeApi.pcType(action.texto, null, true));
    case "tecla":
      return input(() => NativeApi.pcKeys(action.teclas));
    case "rolar": {
      const { x, y } = point(action);
      return input(() => NativeApi.pcScroll(x, y, shot, action.quantidade));
    }
    case "esperar":
      return pause(action.segundos * 1000);
    default:
      return;
  }
}

// Runs one goal on the screen; the summary when done, else a failure with its text.
export async function run_screen_goal(
  goal: string,
  hooks: ScreenHooks,
  extract: (text: string) => Args | null = extract_json_object,
  thousandths = false,
): Promise<string> {
  await NativeApi.pcInputMark();
  let actions = 0;
  let corrections = 0;
  let answered = false;
  const messages: Msg[] = [];
  const say = (text: string) => messages.push({ role: "user", text });
  const ask = async (question: Confirmation) => (await hooks.confirm(question)) === "yes" || fail(STOPPED);

  // Each turn acts, corrects the model (at most six times) or waits on the user.
  for (;;) {
    if (hooks.stopped() || !(await hooks.clear())) fail(STOPPED);
    if (actions >= ACTIONS_PER_CONFIRM) {
      await ask({ question: "Continuar?", detail: `Já foram ${actions} ações na tela.`, yes: "Continuar", kind: "limit" });
      actions = 0;
      await NativeApi.pcInputMark();
    }
    if (await NativeApi.pcUserInput()) {
      await ask(RESUME);
      await NativeApi.pcInputMark();
    }
    let shot: Shot | null = null;
    try {
      shot = await NativeApi.pcShot<Shot | null>();
    } catch (e) {
      fail(errorText(e));
    }
    if (!isObject(shot) || typeof shot.png !== "string" || !shot.png) fail("Não deu para ver a tela.");
    const capture = shot as Shot;
    hooks.moved?.();

    for (const m of messages) delete m.image;
    messages.push({ role: "user", text: messages.length ? "Captura atual:" : `Objetivo: ${goal}\n\nCaptura atual:`, image: capture.png });
    let answer: string;
    try {
      const reply = await NativeApi.pcAsk<string>(screen_prompt(goal, capture, thousandths), messages, false);
      answer = typeof reply === "string" ? reply : "";
    } catch (e) {
      const text = errorText(e);
      if (!answered && IMAGE_REFUSAL.test(text)) {
        hooks.learned?.(false);
        fail("Esta IA não consegue ver a tela. Escolha outra em Chat e IA (Claude, Gemini ou OpenAI veem).");
      }
      return fail(text);
    }
    if (!answered) {
      answered = true;
      hooks.learned?.(true);
    }
    messages.push({ role: "assistant", text: answer });

    const action = check_action(extract(answer), thousandths ? { w: 1000, h: 1000 } : { w: capture.w, h: capture.h });
    if (typeof action === "string") {
      say(action);
      if (++corrections > MAX_CORRECTIONS) fail("A IA não está respondendo como devia.");
      continue;
    }
    if (action.acao === "pronto") return action.resumo || "Feito na tela.";
    if (action.acao === "nao_consigo") return fail(action.motivo || "Não consegui fazer isso na tela.");

    const risk = action_risk(action);
    if (risk) {
      const reply = await hooks.confirm({ ...risk, kind: "risk" });
      if (reply === "skip") {
        say("O usuário não deixou essa ação. Tente outro caminho ou responda nao_consigo.");
        await NativeApi.pcInputMark();
        continue;
      }
      if (reply !== "yes") fail(STOPPED);
      await NativeApi.pcInputMark();
    }
    if (await NativeApi.pcUserInput()) {
      await ask(RESUME);
      await NativeApi.pcInputMark();
      say("A tela pode ter mudado; olhe de novo.");
      continue;
    }
    const note = action_note(action);
    hooks.note?.(note);
    await act(action, capture, thousandths);
    actions++;
    say(`Feito: ${note}.`);
    await pause(ACTION_PAUSE_MS);
  }
}

// Remembers whether the chosen model takes screen captures; saves only a change.
export async function learn_caps(places: Pick<PcPlaces, "provider" | "model"> | null, canSee: boolean): Promise<boolean> {
  if (!places) return false;
  // Without the island's record, only a save the stored record can narrow to pcCaps is safe.
  if (!pcHooks.settings && storedSettings.changedKeys({}) === null) return false;
  const settings = plannerSettings();
  const caps = isObject(settings.pcCaps) ? settings.pcCaps : {};
  const key = capsKey(places);
  const value = canSee ? "screen" : "tools";
  if (caps[key] === value) return false;
  return (await NativeApi.saveSettings({ ...settings, pcCaps: { ...caps, [key]: value } })) === null;
}
