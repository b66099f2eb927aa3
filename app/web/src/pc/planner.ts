// Turns one request into a short answer or a plan of tool steps: the facts
// of the PC, the model's look rounds in a small JSON protocol, the checks and
// repairs of the plan it sends, and the requests settled without a model.
import { errorText } from "../engine/bridge";
import { NativeApi } from "../engine/native";
import { storedSettings } from "../engine/stored_settings";
import { VOICE_COMMANDS, voiceCommand } from "../engine/voice_catalogue";
import { pcHooks } from "./hooks";
import { baseName, clip, collapse, fold, isObject, textArg, type Args } from "./text";
import { LATER_TOOLS, PcTools, tool_lines, type FileEntry } from "./tools";

export interface PcPlaces {
  profile: string;
  folders: [string, string][];
  roots: string[];
  provider: string;
  model: string;
  screen: "yes" | "no" | "try";
  cloud: boolean;
  coords: "thousandths" | "pixels";
}

export interface PlanStep {
  faz: string;
  tool: string;
  args: Args;
}

export type PlanResult = { kind: "answer"; text: string } | { kind: "plan"; summary: string; steps: PlanStep[] };

export interface PlanHooks {
  looking?: (text: string) => void;
  cancelled?: () => boolean;
}

export interface Msg {
  role: string;
  text: string;
  image?: string | null;
}

export const MAX_LOOKS = 8;
export const MAX_ROUNDS = MAX_LOOKS + 3;
export const MAX_PLAN_STEPS = 80;
const LOOK_TEXT_LIMIT = 8000;
export const CONTEXT_WAIT_MS = 5000;

const FOLDER_NAMES: Record<string, string> = {
  desktop: "Área de Trabalho",
  documents: "Documentos",
  downloads: "Downloads",
  pictures: "Imagens",
  music: "Músicas",
  videos: "Vídeos",
};

// Word edges that know accented letters.
const W = (body: string, flags = "i") => new RegExp(`(?<![\\p{L}\\p{N}])(?:${body})(?![\\p{L}\\p{N}])`, flags + "u");

// The settings the planner reads; the stored record unless the island lends its own.
export function plannerSettings(): Args {
  if (pcHooks.settings) return pcHooks.settings();
  return { pcCaps: storedSettings.value("pcCaps"), pcScreenCloud: storedSettings.value("pcScreenCloud") };
}

export const capsKey = (places: Pick<PcPlaces, "provider" | "model">) => `${places.provider}:${places.model}`;

// True when the screen may be controlled, else why not.
export function screen_availability(places: PcPlaces | null, settings: Args): true | string {
  if (!places) return "o controle da tela não está disponível agora";
  if (places.screen === "no") {
    return "a IA escolhida só usa ferramentas e não vê a tela; para isso, use um modelo Médio ou mais forte em Configurações → IA do Tovel, ou escolha Claude, Gemini ou OpenAI em Chat e IA";
  }
  const caps = isObject(settings.pcCaps) ? settings.pcCaps : {};
  if (caps[capsKey(places)] === "tools") return "o modelo escolhido não vê imagens; escolha outro em Configurações → Chat e IA";
  if (places.cloud && settings.pcScreenCloud !== true) {
    return "o usuário ainda não permitiu mandar capturas da tela para IAs online (Configurações → Ações no PC)";
  }
  return true;
}

// The first JSON object of a model's answer, fenced or not.
export function extract_json_object(text: string): Args | null {
  const fence = /```(?:json)?\s*([\s\S]*?)```/i.exec(text);
  const body = fence ? fence[1] : text;
  const start = body.indexOf("{");
  if (start < 0) return null;
  let depth = 0;
  let inString = false;
  let escaped = false;
  for (let i = start; i < body.length; i++) {
    const c = body[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c === "\\") escaped = true;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) {
      try {
        const value: unknown = JSON.parse(body.slice(start, i + 1));
        return isObject(value) ? value : null;
      } catch {
        return null;
      }
    }
  }
  return null;
}

// ---- Requests settled without the model

const WINDOW_WORDS = [
  W("(?:minimiz|maximiz|fech|restaur|traz|foca|alterna)\\p{L}*"),
  W("mud\\p{L}* para"),
  W("tras|janela|janelas|vai para"),
];

export const speaksOfWindows = (request: string) => WINDOW_WORDS.some((re) => re.test(fold(request)));

export interface WindowInfo {
  id?: number;
  title: string;
  app: string;
  minimized?: boolean;
}

const WINDOW_VERBS: readonly [RegExp, string, string][] = [
  [/^minimiz\S*\s*/, "minimize", "Minimizar"],
  [/^maximiz\S*\s*/, "maximize", "Maximizar"],
  [/^restaur\S*\s*/, "restore", "Restaurar"],
  [/^fech\S*\s*/, "close", "Fechar"],
  [/^(?:traz\S*|foca\S*|mostra\S*|tras|vai para|vai pra|muda para|muda pra|alterna para|alterna pra)(?:\s+|$)/, "focus", "Trazer para a frente"],
];

// A single window command read straight from the request, when the open windows make it plain.
export function direct_window(request: string, windows: readonly WindowInfo[]): PlanResult | null {
  let s = collapse(fold(request))
    .replace(/^tovel,?\s*/, "")
    .replace(/^por favor,?\s*/, "")
    .replace(/[.!?]+$/, "")
    .trim();
  if (/ e | depois | entao |,/.test(` ${s} `)) return null;
  const verb = WINDOW_VERBS.find(([re]) => re.test(s));
  if (!verb) return null;
  const [re, action, label] = verb;
  s = s.replace(re, "").replace(/\s*(?:pra frente|para a frente)$/, "");
  for (let i = 0; i < 6; i++) {
    const next = s.replace(/^(?:o|a|os|as|um|uma|janela|app|aplicativo|programa|do|da|de)\s+/, "");
    if (next === s) break;
    s = next;
  }
  const name = s.trim();
  if (name.length < 2) return null;
  const titles = new Set(
    windows
      .filter((w) => fold(String(w.app ?? "")).replace(/\.exe$/, "").includes(name) || fold(String(w.title ?? "")).includes(name))
      .map((w) => w.title),
  );
  if (titles.size !== 1) return null;
  const title = [...titles][0];
  const text = `${label} ${title}`;
  return { kind: "plan", summary: text, steps: [{ faz: text, tool: "window", args: { name, action } }] };
}

const YT_NAMED = /\byou\s*tube\b|\byt\b/i;
const YT_VIDEO = W("v[ií]deos?");
const YT_CHANNEL = W("cana(?:l|is)");
const SEARCH_VERBS = "procur(?:ar|a|e)|pesquis(?:ar|a|e)|busc(?:ar|a)|busque|ach(?:ar|a|e)|encontr(?:ar|a|e)";
const PLAY_VERBS =
  "abr(?:ir|e|a)|coloc(?:ar|a|e)|bot(?:ar|a|e)|p[oô]r|p[oõ]e|ponha|toc(?:ar|a)|toque|mostr(?:ar|a|e)|assistir|assista|ver|veja|entr(?:ar|a|e)|acess(?:ar|a|e)|quer(?:o|ia) (?:ver|assistir)";
const YT_VERB = W(`${SEARCH_VERBS}|${PLAY_VERBS}`);
const YT_SEARCH = W(SEARCH_VERBS);
const YT_NOT_IT = W(
  "pasta|arquivo|downloads|documentos|v[ií]deos do pc|[aá]rea de trabalho|editor|whats\\s*app|instagram|tik\\s*tok|twitch|netflix",
);
const YT_FILE = /\.(?:mp4|mkv|avi|mov|wmv|webm)\b/i;
const YT_NEW = W("mais recente|mais novo|[uú]ltim[oa]|novo v[ií]deo|v[ií]deo novo|lan[cç]amento");
const YT_FILLER = W(
  "no you\\s*tube|do you\\s*tube|pelo you\\s*tube|no yt|no navegador|pra mim|para mim|por favor|mais recente|mais novo|que saiu|que postou|que lan[cç]ou|dele|dela|agora|hoje|a[ií]",
);
const YT_QUERIES = [
  W("(?:canal|v[ií]deo|[uú]ltimo|novo|recente)\\s+(?:do|da|dos|das)\\s+([^.,!?;:]+)"),
  W("v[ií]deos?\\s+(?:de|sobre|com|ensinando)\\s+([^.,!?;:]+)"),
  W(`(?:${SEARCH_VERBS}|${PLAY_VERBS})\\s+([^.,!?;:]+?)\\s+(?:no|pelo)\\s+you\\s*tube`),
];

export interface YoutubeRequest {
  mode: "home" | "search" | "play" | "channel" | "latest";
  query: string;
}

// A request to open YouTube, a video or a channel, read from its words.
export function read_youtube(text: string): YoutubeRequest | null {
  const s = collapse(text);
  const named = YT_NAMED.test(s);
  if (!named && !YT_VIDEO.test(s) && !YT_CHANNEL.test(s)) return null;
  if (!YT_VERB.test(s)) return null;
  if (!named && (YT_NOT_IT.test(s) || YT_FILE.test(s))) return null;
  let query = "";
  for (const re of YT_QUERIES) {
    const m = re.exec(s);
    if (!m) continue;
    const filler = YT_FILLER.exec(m[1]);
    query = (filler ? m[1].slice(0, filler.index) : m[1])
      .replace(/["“”'‘’]/g, "")
      .trim()
      .replace(/^(?:o|a|os|as|um|uma)\s+/i, "")
      .trim();
    if (query) break;
  }
  if (!query) return named ? { mode: "home", query: "" } : null;
  const mode = YT_NEW.test(s) ? "latest" : YT_CHANNEL.test(s) ? "channel" : YT_SEARCH.test(s) ? "search" : "play";
  return { mode, query };
}

export function youtubeSummary({ mode, query }: YoutubeRequest): string {
  switch (mode) {
    case "home":
      return "Abrir o YouTube no navegador";
    case "search":
      return `Pesquisar “${query}” no YouTube`;
    case "play":
      return `Abrir um vídeo de “${query}” no YouTube`;
    case "channel":
      return `Abrir o canal ${query} no YouTube`;
    case "latest":
      return `Abrir o vídeo mais recente de ${query} no YouTube`;
  }
}

// ---- Context for the first message

const FOLDER_NAME = W(
  `pastas?\\s+(?:(?:chamadas?|de|do|da)\\s+)?(?:["“']([^"”']{1,60})["”']|([\\p{L}\\p{N}_.-]+))`,
  "gi",
);
const NOT_FOLDER_NAMES = new Set(
  "o a os as um uma uns umas de do da dos das em no na nos nas para pra pro por pelo pela com sem sobre e ou que nova novo todo todos toda todas".split(" "),
);

export function named_folders(request: string): string[] {
  const names: string[] = [];
  for (const m of request.matchAll(FOLDER_NAME)) {
    const name = (m[1] ?? m[2] ?? "").trim();
    if (!name || NOT_FOLDER_NAMES.has(fold(name))) continue;
    if (!names.some((n) => fold(n) === fold(name))) names.push(name);
    if (names.length === 3) break;
  }
  return names;
}

const windowLine = (w: WindowInfo) => `- ${w.title} (${w.app}${w.minimized ? ", minimizada" : ""})`;

async function folderLines(name: string): Promise<string[]> {
  const found = await NativeApi.pcFind<FileEntry[]>("~", name).catch(() => []);
  const folders = (Array.isArray(found) ? found : []).filter((e) => e.dir && e.name.toLowerCase() === name.toLowerCase()).slice(0, 2);
  const lines: string[] = [];
  for (const f of folders) {
    const entries = await NativeApi.pcList<FileEntry[]>(f.path).catch(() => []);
    const list = Array.isArray(entries) ? entries : [];
    const names = list.slice(0, 30).map((e) => (e.dir ? `${e.name}/` : e.name));
    lines.push(`- ${f.path} (${list.length} itens): ${names.join(", ")}${list.length > 30 ? ", …" : ""}`);
  }
  return lines;
}

export async function gather_context(request: string, windows: readonly WindowInfo[] | null): Promise<string> {
  const parts: string[] = [];
  if (speaksOfWindows(request)) {
    const list = windows ?? (await NativeApi.pcWindows<WindowInfo[]>().catch(() => []));
    const lines = (Array.isArray(list) ? list : []).slice(0, 25).map(windowLine);
    parts.push(['Janelas abertas agora (use o nome do app ou do título em "name"):', ...lines].join("\n"));
  }
  const folders: string[] = [];
  for (const name of named_folders(request)) folders.push(...(await folderLines(name)));
  if (folders.length) {
    parts.push(
      [
        "O que existe agora nas pastas citadas (use estes caminhos e nomes exatos; para vários arquivos parecidos, um padrão como pasta/*.log):",
        ...folders,
      ].join("\n"),
    );
  }
  return parts.join("\n\n");
}

// The context, or nothing once it has taken too long.
async function raced_context(request: string, windows: readonly WindowInfo[] | null): Promise<string> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<string>((resolve) => {
    timer = setTimeout(() => resolve(""), CONTEXT_WAIT_MS);
  });
  try {
    return await Promise.race([gather_context(request, windows).catch(() => ""), late]);
  } finally {
    clearTimeout(timer);
  }
}

// ---- Checking the plan

// An own command id, also written "tovel.id".
function ownId(name: string): string | null {
  if (voiceCommand(name)) return name;
  const m = /^tovel[.:/_-](.+)$/i.exec(name);
  return m && voiceCommand(m[1]) ? m[1] : null;
}

const TRASH_DEST = /^(?:(?:a|na|para a)\s+)?(?:lixeira|recycle bin|\$recycle\.bin|trash)$/;
const isTrash = (dest: string) => TRASH_DEST.test(fold(dest.trim())) || /[\\/]\$recycle\.bin[\\/]?$/i.test(dest.trim());

function normaliseTool(tool: string, args: Args, step: Args): { tool: string; args: Args } {
  const id = ownId(tool);
  if (id && tool !== "tovel") {
    const rest = { ...args };
    delete rest.comando;
    const campos = isObject(args.campos) ? args.campos : isObject(step.campos) ? step.campos : rest;
    return { tool: "tovel", args: { comando: id, campos } };
  }
  if (tool === "tovel" && typeof args.comando === "string") {
    return { tool, args: { ...args, comando: ownId(args.comando.trim()) ?? args.comando.trim() } };
  }
  if ((tool === "move" || tool === "copy") && typeof args.dest === "string" && isTrash(args.dest)) {
    return { tool: "trash", args: { items: args.items } };
  }
  if (tool === "later" && isObject(args.passo)) {
    const passo = args.passo;
    const inner = normaliseTool(textArg(passo, "ferramenta") || textArg(passo, "tool"), isObject(passo.args) ? passo.args : {}, passo);
    return { tool, args: { ...args, passo: { ...passo, ferramenta: inner.tool, args: inner.args } } };
  }
  if (tool === "open_app" && /^(?:o\s+)?you\s*tube$/i.test(textArg(args, "name"))) return { tool: "youtube", args: { mode: "home" } };
  return { tool, args };
}

const TYPING_WORD = [W("(?:digit|escrev|calcul|insir)\\p{L}*"), W("coloc\\p{L}* o texto")];
const CLICKING_WORD = [
  W("(?:clic|selecion|arrast|escolh|naveg)\\p{L}*"),
  W("rola|role|rolar|menu|botão|botões|aba|link|campo|marca|marcar|login"),
  W("(?:entra|entre|entrar) (?:no|na)"),
];
const hasTyping = (s: string) => TYPING_WORD.some((re) => re.test(s));
const hasClicking = (s: string) => CLICKING_WORD.some((re) => re.test(s));

const NUMBER_WORDS: Record<string, string> = {
  zero: "0", um: "1", uma: "1", dois: "2", duas: "2", tres: "3", quatro: "4", cinco: "5", seis: "6", sete: "7", oito: "8",
  nove: "9", dez: "10", onze: "11", doze: "12", cem: "100", mil: "1000",
};
const SUM = /^\(*\d+(?:[.,]\d+)?\)*(?:[+\-*/]\(*\d+(?:[.,]\d+)?\)*)+$/;

// An arithmetic expression spoken or written in a text, as a calculator takes it.
export function read_sum(text: string): string | null {
  const s = fold(text)
    .replace(W(Object.keys(NUMBER_WORDS).join("|"), "gi"), (w) => NUMBER_WORDS[w.toLowerCase()])
    .replace(W("multiplicado por|multiplicacao|multiplicar|vezes", "gi"), "*")
    .replace(W("dividido por|dividida por", "gi"), "/")
    .replace(/÷/g, "/")
    .replace(/(\d)\s*[x×]\s*(?=[\d(])/g, "$1*")
    .replace(/(\d|\))\s*[x×]\s*(?=\d)/g, "$1*");
  let best: string | null = null;
  for (const m of s.matchAll(/[\d(][\d\s+\-*/().,]*[\d)]/g)) {
    const expr = m[0].replace(/\s+/g, "").replace(/[.,]$/, "");
    if (SUM.test(expr) && (!best || expr.length > best.length)) best = expr;
  }
  return best;
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function typedText(goal: string, app: string, request: string): string | null {
  const quoted = /["“]([^"”]{1,400})["”]/.exec(goal);
  if (quoted) return quoted[1];
  const m = /(?<![\p{L}])(?:digit|escrev|insir)\p{L}*\s+(.+)$/iu.exec(request);
  if (!m) return null;
  let text = m[1].trim();
  if (app) text = text.replace(new RegExp(`\\s+(?:no|na|em)\\s+(?:o\\s+|a\\s+)?${escapeRe(app)}\\s*[.!]?$`, "i"), "");
  text = text.replace(/\s+(?:no|na|em)$/i, "").trim();
  return text || null;
}

// A screen step right after opening an app whose goal is only to type: typing into that app.
function screenToTyping(goal: string, app: string, request: string): PlanStep | null {
  if (!hasTyping(goal)) return null;
  if (/calcul/i.test(app) || /calcul/i.test(goal)) {
    const sum = read_sum(goal) ?? (hasClicking(goal) ? null : read_sum(request));
    if (sum) return { faz: `Escrever “${sum}”`, tool: "type_text", args: { text: sum, window: app } };
  }
  if (hasClicking(goal)) return null;
  const text = typedText(goal, app, request);
  return text ? { faz: `Escrever “${clip(collapse(text), 40)}”`, tool: "type_text", args: { text, window: app } } : null;
}

const CALENDAR_WORDS = W("agenda|calend[aá]rio|compromissos?|eventos?|reuni[aãõ]o|reuni[oõ]es");
const MAIL_WORDS = W("e-?mails?|caixa de entrada|inbox|gmail|outlook|correio");
const FINANCE_WORDS = W("finan[cç]as|financeiro|gastos?|saldo|contas?|banco|cart[aã]o|extrato|lan[cç]amentos?");
const NOTEPAD = /bloco de notas|notepad/i;

function commandError(id: string, request: string, ownOnly: boolean): string | null {
  const wrongOpen =
    (id === "calendar.open" && !CALENDAR_WORDS.test(request)) ||
    (id === "mail.open" && !MAIL_WORDS.test(request)) ||
    (id === "finance.open" && !FINANCE_WORDS.test(request));
  if (wrongOpen) {
    return ownOnly
      ? `O comando "${id}" não é o que foi pedido. Se o pedido é abrir um app do Windows, responda que para isso é preciso ligar as Ações no PC em Configurações.`
      : `O comando "${id}" não é o que foi pedido: para abrir um app do Windows use open_app.`;
  }
  if (id.startsWith("notes.") && NOTEPAD.test(request)) {
    return 'O "Bloco de Notas" é o app do Windows (Notepad), não as Notas do Tovel: para escrever nele use type_text com window "Bloco de Notas" e o texto pedido (sem open_app se ele já estiver aberto).';
  }
  if (!voiceCommand(id)) {
    return ownOnly
      ? `O comando "${id}" não existe: use só os da lista. Se o pedido precisar abrir apps, mexer em arquivos ou digitar em outros programas, responda dizendo que para isso é preciso ligar as Ações no PC em Configurações (e dê o resultado, se for uma conta ou pergunta).`
      : `O comando "${id}" não existe: use só os da lista do Tovel, ou as outras ferramentas.`;
  }
  return null;
}

export function check_plan(plan: unknown, screenAllowed: boolean, ownOnly: boolean, request: string): { summary: string; steps: PlanStep[] } | string {
  if (!isObject(plan)) return "O plano veio vazio.";
  const raw = Array.isArray(plan.passos) ? plan.passos : Array.isArray(plan.steps) ? plan.steps : [];
  const steps: PlanStep[] = [];
  let previous: PlanStep | null = null;
  for (const step of raw.slice(0, MAX_PLAN_STEPS)) {
    if (!isObject(step)) continue;
    const given = textArg(step, "ferramenta") || textArg(step, "tool");
    let { tool, args } = normaliseTool(given, isObject(step.args) ? step.args : {}, step);
    let faz = textArg(step, "faz") || textArg(step, "does");
    if (tool === "screen" && !ownOnly && previous?.tool === "open_app") {
      const typing = screenToTyping(textArg(args, "objetivo") || textArg(args, "goal"), textArg(previous.args, "name"), request);
      if (typing) ({ tool, args } = typing), (faz = faz || typing.faz);
    }
    const known = PcTools[tool];
    if (!known || (tool === "screen" && !screenAllowed) || (ownOnly && !known.tovel)) return `A ferramenta "${tool || given}" não existe.`;
    if (known.look) continue;
    const ids: string[] = [];
    if (tool === "tovel" && typeof args.comando === "string" && args.comando) ids.push(args.comando);
    if (tool === "later" && isObject(args.passo) && args.passo.ferramenta === "tovel" && isObject(args.passo.args)) {
      const inner = args.passo.args.comando;
      if (typeof inner === "string" && inner) ids.push(inner);
    }
    for (const id of ids) {
      const error = commandError(id, request, ownOnly);
      if (error) return error;
    }
    const kept = { faz: faz || tool, tool, args };
    steps.push(kept);
    previous = kept;
  }
  if (!steps.length) return "O plano veio sem passos.";
  const summary = textArg(plan, "resumo") || textArg(plan, "summary");
  return { summary, steps: repair(steps, request) };
}

// ---- Repairs

const sameWindow = (a: string, b: string) => {
  const x = fold(a.trim());
  const y = fold(b.trim());
  return !!x && !!y && (x === y || x.includes(y) || y.includes(x));
};

function onlyEnter(goal: string, app: string): boolean {
  const g = fold(goal);
  if (!/(?:^|[\s"“'(])(?:enter|=|igual)(?:$|[\s"”'.)!])/.test(g)) return false;
  const rest = g
    .replace(new RegExp(escapeRe(fold(app)), "g"), " ")
    .replace(/\b(?:apert\w*|pression\w*|clic\w*|tecl\w*|d\w|o|a|no|na|em|botao|sinal|de|do|da|para|pra|ver|o resultado|resultado|e|enter|igual)\b/g, " ")
    .replace(/[=."“”'!()]/g, " ");
  return rest.trim() === "";
}

const writeFaz = (text: string) => {
  const flat = collapse(text);
  return `Escrever “${flat.length > 40 ? flat.slice(0, 39) + "…" : flat}”`;
};

function mergeTyping(steps: PlanStep[]): PlanStep[] {
  const out: PlanStep[] = [];
  let lastApp = "";
  for (const original of steps) {
    let step = original;
    if (step.tool === "open_app") lastApp = textArg(step.args, "name");
    if (step.tool === "type_text" && !textArg(step.args, "window") && lastApp) step = { ...step, args: { ...step.args, window: lastApp } };
    const prev = out[out.length - 1];
    if (step.tool === "screen" && lastApp && onlyEnter(textArg(step.args, "objetivo") || textArg(step.args, "goal"), lastApp)) {
      step = { faz: step.faz, tool: "type_text", args: { text: "\n", window: lastApp } };
    }
    if (step.tool === "type_text" && prev?.tool === "type_text" && sameWindow(textArg(prev.args, "window"), textArg(step.args, "window"))) {
      const added = typeof step.args.text === "string" ? step.args.text : "";
      const text = (typeof prev.args.text === "string" ? prev.args.text : "") + added;
      out[out.length - 1] = { ...prev, args: { ...prev.args, text }, faz: /^\n+$/.test(added) ? prev.faz : writeFaz(text) };
      continue;
    }
    out.push(step);
  }
  return out;
}

const ADD_TO_OPEN = W("(?:acrescent|adicion)\\p{L}*|no fim|no final|nesse|neste|desse|deste|aberto");
const OPEN_ASKED = [W("abra|abrir|mostre|mostrar|exibir|quero ver|deixa eu ver|me mostra|coloca na tela|maximize"), W("traz\\p{L}* pra frente")];
// Whether the request asks to open or show something.
export const asksToShow = (request: string) => OPEN_ASKED.some((re) => re.test(fold(request)));
const DOC_APPS = new Set(["bloco de notas", "notepad", "wordpad", "word", "microsoft word"]);

function namedDocApp(request: string): string | null {
  const r = fold(request);
  if (/bloco de notas|notepad/.test(r)) return "Bloco de Notas";
  if (W("wordpad").test(r)) return "WordPad";
  if (W("word").test(r)) return "Word";
  return null;
}

function documents(steps: PlanStep[], request: string): PlanStep[] {
  if (ADD_TO_OPEN.test(fold(request))) {
    const app = namedDocApp(request);
    if (!app) return steps;
    return steps.map((s) =>
      s.tool === "write_file"
        ? { faz: `Acrescentar no ${app}`, tool: "type_text", args: { text: typeof s.args.text === "string" ? s.args.text : "", window: app } }
        : s,
    );
  }
  const out: PlanStep[] = [];
  for (let i = 0; i < steps.length; i++) {
    const s = steps[i];
    const next = steps[i + 1];
    const app = fold(textArg(s.args, "name"));
    if (s.tool === "open_app" && DOC_APPS.has(app) && next?.tool === "type_text" && sameWindow(textArg(next.args, "window"), textArg(s.args, "name"))) {
      const later = steps.slice(i + 2);
      const drives = later.some((x) => x.tool === "screen" || x.tool === "paste" || (x.tool === "window" && textArg(x.args, "action") !== "close"));
      if (!drives) {
        const word = app === "word" || app === "microsoft word";
        const text = (typeof next.args.text === "string" ? next.args.text : "").replace(/\n+$/, "");
        out.push({
          faz: word ? "Criar o documento do Word" : "Criar o arquivo de texto",
          tool: "write_file",
          args: { text, word, open: OPEN_ASKED.some((re) => re.test(fold(request))) },
        });
        i++;
        continue;
      }
    }
    out.push(s);
  }
  return out;
}

const DELAY =
  /\bdaqui(?: a)?\s+(\d+(?:[.,]\d+)?|um|uma|dois|duas|tres|quatro|cinco|seis|sete|oito|nove|dez|quinze|vinte|trinta|quarenta|cinquenta|meia)\s+(minutos?|min|horas?|h)\b/;
const DELAY_WORDS: Record<string, number> = {
  um: 1, uma: 1, dois: 2, duas: 2, tres: 3, quatro: 4, cinco: 5, seis: 6, sete: 7, oito: 8, nove: 9, dez: 10, quinze: 15,
  vinte: 20, trinta: 30, quarenta: 40, cinquenta: 50, meia: 0.5,
};

// Minutes of a "daqui …" in the request, or null.
export function requested_delay(request: string): number | null {
  const m = DELAY.exec(fold(request));
  if (!m) return null;
  const n = DELAY_WORDS[m[1]] ?? Number(m[1].replace(",", "."));
  return Math.round(m[2].startsWith("h") ? n * 60 : n);
}

function delay(steps: PlanStep[], request: string): PlanStep[] {
  const minutes = requested_delay(request);
  if (minutes === null || steps.some((s) => s.tool === "later")) return steps;
  return steps.map((s) =>
    LATER_TOOLS.includes(s.tool)
      ? {
          faz: /daqui/i.test(s.faz) ? s.faz : `Daqui ${minutes} min: ${s.faz}`,
          tool: "later",
          args: { minutos: minutes, passo: { ferramenta: s.tool, args: s.args, faz: s.faz } },
        }
      : s,
  );
}

function repair(steps: PlanStep[], request: string): PlanStep[] {
  return delay(documents(mergeTyping(steps), request), request);
}

// ---- Prompts

const longDate = (d: Date) => d.toLocaleDateString("pt-BR", { weekday: "long", day: "numeric", month: "long", year: "numeric" });
const clock = (d: Date) => d.toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit", hour12: false });

const HIDDEN_COMMANDS = new Set(["tovel.help", "tovel.close", "claude.newChat"]);

export function command_lines(): string {
  return VOICE_COMMANDS.filter((c) => !HIDDEN_COMMANDS.has(c.id))
    .map((c) => `- ${c.id}: "${c.say}"${c.slots?.length ? ` [${c.slots.map((s) => s.name).join(", ")}]` : ""}`)
    .join("\n");
}

const LOOK_FORM = '{"olhar": {"ferramenta": "nome", "args": {...}}}';
const PLAN_FORM = '{"plano": {"resumo": "uma frase", "passos": [{"faz": "o que o passo faz", "ferramenta": "nome", "args": {...}}]}}';
const ANSWER_FORM = '{"resposta": "texto curto"}';

function requestGuide(): string {
  return [
    "Como entender o pedido:",
    "- O pedido pode vir falado e bagunçado (repetições, correções, partes fora de ordem, o nome do Tovel no começo): entenda a intenção final.",
    "- Preencha os campos com o conteúdo final e bem escrito: um e-mail ou uma mensagem leva o texto inteiro pedido, em português correto.",
    '- Horários ("daqui 5 minutos", "às 15h", "amanhã às 9") usam later com o passo dentro.',
    "- Pessoas vão com o nome como foi dito (o Tovel acha o contato).",
    "- As respostas ao usuário são curtas e simples, sem nomes de ferramentas ou comandos.",
    "Exemplo: o pedido falado \"tovel manda um email pro João daqui cinco minutos falando que a reunião mudou pras três\" vira:",
    '{"plano": {"resumo": "Mandar um e-mail para o João daqui a 5 minutos", "passos": [{"faz": "Daqui 5 min: e-mail para o João", "ferramenta": "later", "args": {"minutos": 5, "passo": {"ferramenta": "tovel", "args": {"comando": "mail.compose", "campos": {"pessoa": "João", "assunto": "Reunião mudou de horário", "mensagem": "Oi, João! A reunião mudou para as 15h."}}}}}]}}',
    'Com tempo, o passo vai só dentro de later (não faça antes também). A ferramenta é sempre "tovel"; o comando vai em "comando".',
    "Se algo der errado, mande o plano corrigido (nunca responda que vai refazer).",
    'Comandos do Tovel (ferramenta tovel, "comando" = o id):',
    command_lines(),
  ].join("\n");
}

export function pc_prompt(places: PcPlaces | null, availability: true | string, now: Date): string {
  const folders = (places?.folders ?? []).map(([key, path]) => `- ${FOLDER_NAMES[key] ?? key}: ${path}`);
  const screen = availability === true;
  const rules = [
    "Olhe antes de planejar quando o plano depende do que existe; use caminhos completos.",
    'Um passo por ação; "faz" curto e concreto.',
    "Para organizar uma pasta inteira use organize, não muitos move.",
    'Muitos arquivos para uma pasta: um move só com todos os itens, ou um padrão como "~/pasta/*.log".',
    'Para guardar um texto (lista, anotação, carta, resumo) use write_file; "documento do Word" é word: true; open: true só quando o usuário pediu para abrir ou ver.',
    "Para acrescentar a um documento já aberto use type_text com window = o app; nada de arquivo novo.",
    '"Bloco de Notas" é o app do Windows, não as Notas do Tovel; um "anota …" sozinho vai para as Notas do Tovel (ferramenta tovel, comando "notes.add").',
    "Para escrever num app: open_app, depois type_text com window = o nome do app; nunca screen só para digitar.",
    'Para apertar um botão, marcar uma caixa, preencher um campo ou escolher um item: olhe com read_window antes e use app; "essa janela" e "aqui" querem dizer sem window (a da frente); screen só quando app não serve (um jogo, um desenho).',
    'Contas digitadas usam "*" e "/" e terminam com "\\n" (Enter).',
    "Nunca: senhas, cartões, documentos pessoais (CPF, RG); comprar, pagar ou transferir dinheiro; apagar de vez (só trash); enviar mensagens ou e-mails (a ferramenta tovel deixa rascunhos); a segurança do Windows (antivírus, firewall, registro, contas). Se pedirem, responda explicando que isso não é feito.",
    screen
      ? "Com a tela: prefira as outras ferramentas; screen só para ver e clicar (um app sem ferramenta própria, um site); abra o app ou o site antes; ponha em objetivo tudo o que for feito na tela."
      : `Você não pode controlar a tela agora: ${availability}. Sem screen, faça o que der com as outras ferramentas e diga na resposta ou no resumo o que faltou e como permitir.`,
    'Perguntas sobre informação atual (clima, notícias, placares, preços, horários, "quem é", "o que aconteceu") usam search_web; nunca responda de memória.',
    'Nem tudo é app: sites e serviços da web abrem com open_site; vídeos, canais e músicas do YouTube usam youtube (mode "latest" para o vídeo mais novo de um canal); nunca diga que sites ou vídeos não podem ser abertos.',
    "Perguntas gerais que não mudam com o tempo são respondidas curto.",
  ];
  return [
    `Você é o Tovel, um assistente que faz tarefas no PC Windows do usuário. Hoje é ${longDate(now)}, ${clock(now)}.`,
    `Pasta do usuário: ${places?.profile || "~"}`,
    "Pastas conhecidas:",
    ...folders,
    `Você só pode mexer em arquivos dentro de: ${(places?.roots ?? []).join("; ")}`,
    "Responda sempre com UM objeto JSON, num destes três formatos:",
    `1. Para olhar o PC antes de planejar: ${LOOK_FORM}`,
    `2. Para o plano: ${PLAN_FORM}`,
    `3. Para responder sem fazer nada no PC: ${ANSWER_FORM}`,
    "Ferramentas para olhar (use quantas precisar, uma por vez; o resultado volta para você):",
    tool_lines(true),
    "Ferramentas para o plano (só rodam depois que o usuário aprovar):",
    tool_lines(false, screen),
    "Regras:",
    ...rules.map((r, i) => `${i + 1}. ${r}`),
    requestGuide(),
  ].join("\n");
}

export function own_prompt(now: Date): string {
  const rules = [
    "Nunca envie nada sozinho: o e-mail abre o rascunho, o WhatsApp fica de rascunho.",
    "Só os comandos da lista.",
    "As Ações no PC estão desligadas: um pedido que precise de arquivos, de apps (até a Calculadora), de digitar em outros programas ou da tela é respondido dizendo ao usuário para ligá-las em Configurações → Ações no PC.",
    'Contas simples e perguntas são respondidas direto ("5 + 7 × 3 = 26"), também quando pedem para fazer num app, dizendo que abrir o app precisa das Ações no PC.',
    "Respostas curtas e simples, sem nomes de ferramentas ou comandos.",
    "Perguntas sobre informação atual vão num plano com search_web.",
    "O YouTube é um site e funciona com as Ações no PC desligadas (youtube); nunca diga que vídeos não podem ser abertos.",
    "Perguntas gerais são respondidas curto.",
  ];
  return [
    `Você é o Tovel, um assistente pessoal. Hoje é ${longDate(now)}, ${clock(now)}.`,
    "Responda sempre com UM objeto JSON, num destes dois formatos:",
    `1. Para o plano: ${PLAN_FORM}`,
    `2. Para responder: ${ANSWER_FORM}`,
    "Ferramentas:",
    tool_lines(false, false, true),
    requestGuide(),
    "Regras:",
    ...rules.map((r, i) => `${i + 1}. ${r}`),
  ].join("\n");
}

// ---- The planning

export function lookingText(tool: string, args: Args): string {
  switch (tool) {
    case "list_folder": {
      const folder = textArg(args, "path") || textArg(args, "root") || textArg(args, "folder");
      return `Olhando ${folder ? baseName(folder) : "a pasta"}…`;
    }
    case "find_files":
      return `Procurando "${textArg(args, "name")}"…`;
    case "list_windows":
      return "Olhando as janelas abertas…";
    case "list_apps":
      return "Procurando o app…";
    case "read_page":
      return "Lendo a página…";
    default:
      return "Olhando…";
  }
}

async function look(request: Args, looks: number, ownOnly: boolean, hooks: PlanHooks): Promise<{ name: string; text: string; counted: boolean }> {
  const name = textArg(request, "ferramenta") || textArg(request, "tool");
  if (looks >= MAX_LOOKS) return { name, text: "Chega de olhar: mande o plano ou a resposta agora, com o que já sabe.", counted: false };
  const tool = PcTools[name];
  if (!tool?.look || ownOnly) return { name, text: `"${name}" não é uma ferramenta de olhar.`, counted: false };
  const args = isObject(request.args) ? request.args : {};
  hooks.looking?.(lookingText(name, args));
  try {
    const result = await tool.run(args);
    return { name, text: typeof result === "string" ? result : JSON.stringify(result), counted: true };
  } catch (e) {
    return { name, text: `Erro: ${errorText(e)}`, counted: true };
  }
}

export async function plan_task(request: string, hooks: PlanHooks = {}, ownOnly = false): Promise<PlanResult> {
  const places = await NativeApi.pcPlaces<PcPlaces>();
  const availability = ownOnly ? "as Ações no PC estão desligadas" : screen_availability(places, plannerSettings());
  const now = new Date();
  const system = ownOnly ? own_prompt(now) : pc_prompt(places, availability, now);

  if (!/^\(Corre/m.test(request)) {
    const yt = read_youtube(request.split("\n")[0]);
    if (yt) {
      const text = youtubeSummary(yt);
      return { kind: "plan", summary: text, steps: [{ faz: text, tool: "youtube", args: yt.query ? { mode: yt.mode, query: yt.query } : { mode: yt.mode } }] };
    }
  }
  let windows: WindowInfo[] | null = null;
  if (!ownOnly && speaksOfWindows(request)) {
    const list = await NativeApi.pcWindows<WindowInfo[]>().catch(() => []);
    windows = Array.isArray(list) ? list : [];
    const direct = direct_window(request, windows);
    if (direct) return direct;
  }
  let first = request;
  if (!ownOnly) {
    const context = await raced_context(request, windows);
    if (context) first = `${request}\n\n${context}`;
  }

  const messages: Msg[] = [{ role: "user", text: first }];
  const say = (text: string) => messages.push({ role: "user", text });
  let looks = 0;
  for (let round = 0; round < MAX_ROUNDS; round++) {
    if (hooks.cancelled?.()) return { kind: "answer", text: "" };
    let reply: unknown;
    try {
      reply = await NativeApi.pcAsk<string>(system, messages, ownOnly);
    } catch (e) {
      throw new Error(errorText(e));
    }
    const answer = typeof reply === "string" ? reply : "";
    messages.push({ role: "assistant", text: answer });
    const object = extract_json_object(answer);
    if (!object) {
      if (round === 0 && answer.trim()) return { kind: "answer", text: answer.trim() };
      say("Responda só com UM objeto JSON, num dos três formatos.");
      continue;
    }
    const direct = object.resposta ?? object.answer;
    if (typeof direct === "string") return { kind: "answer", text: direct.trim() };
    const plan = object.plano ?? object.plan;
    if (plan !== undefined) {
      const checked = check_plan(plan, availability === true, ownOnly, request);
      if (typeof checked === "string") {
        say(`${checked} Mande o plano de novo, só com as ferramentas da lista.`);
        continue;
      }
      return { kind: "plan", ...checked };
    }
    const wanted = object.olhar ?? object.look;
    if (isObject(wanted)) {
      const seen = await look(wanted, looks, ownOnly, hooks);
      if (seen.counted) looks++;
      say(`Resultado de ${seen.name}:\n${seen.text.slice(0, LOOK_TEXT_LIMIT)}`);
      continue;
    }
    say("Formato não reconhecido. Use olhar, plano ou resposta.");
  }
  return { kind: "answer", text: "Não consegui montar um plano. Tente dizer de outro jeito." };
}
