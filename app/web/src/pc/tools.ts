// The tools the PC-actions model may use: what the model is told about each,
// where it may be used, what asks the user first and what it runs.
import { errorText } from "../engine/bridge";
import { NativeApi } from "../engine/native";
import { voiceCommand } from "../engine/voice_catalogue";
import { pcActionsOn, pcHooks } from "./hooks";
import { baseName, collapse, fold, isObject, listArg, numberArg, textArg, type Args } from "./text";

export interface Confirmation {
  question: string;
  detail: string;
  yes: string;
  kind?: string;
}

export interface Undo {
  kind: string;
  [key: string]: unknown;
}

export interface ToolResult {
  say?: string;
  undo?: Undo[];
  made?: string;
  answered?: string;
}

export interface PcTool {
  about: string;
  look?: true;
  files?: true;
  hands?: true;
  screen?: true;
  tovel?: true;
  hidden?: () => boolean;
  risk?: (args: Args) => Promise<Confirmation | null>;
  run: (args: Args) => Promise<string | ToolResult>;
}

// A tool's failure that still carries the changes made before it, so they stay undoable.
export class ToolError extends Error {
  constructor(
    message: string,
    readonly undo: Undo[],
  ) {
    super(message);
  }
}

const DANGER_LIST = [
  "enviar", "envie", "send", "publicar", "postar", "post", "publish", "compartilhar", "share", "confirmar", "confirm",
  "excluir", "exclua", "apagar", "delete", "remover", "remove", "deletar", "instalar", "install", "desinstalar",
  "uninstall", "comprar", "buy", "pagar", "pay", "finalizar compra", "checkout", "transferir", "transfer", "assinar",
  "subscribe", "aceitar", "accept", "permitir", "allow", "formatar", "format",
];
export const DANGER_WORDS = new RegExp(`(?<![\\p{L}\\p{N}])(?:${DANGER_LIST.join("|")})(?![\\p{L}\\p{N}])`, "iu");

export const SENSITIVE_WINDOW =
  /senha|password|login|sign.?in|entrar|pagamento|payment|checkout|cart[aã]o de cr[eé]dito|credit card|banco|bank/i;

export const BULK_LIMIT = 20;

export const NO_UIA = "noUia";
const NO_UIA_END = "noUia:end";

export const LATER_TOOLS: readonly string[] = ["tovel", "open_app", "open_site", "search_web", "volume"];

// Spoken service names, matched against the folded name, and their addresses.
export const KNOWN_SITES: readonly { name: string; pattern: RegExp; url: string }[] = [
  { name: "YouTube", pattern: /^(?:you ?tube|yt)$/, url: "https://www.youtube.com/" },
  { name: "YouTube Music", pattern: /^(?:you ?tube|yt) ?music$/, url: "https://music.youtube.com/" },
  { name: "Netflix", pattern: /^netflix$/, url: "https://www.netflix.com/" },
  { name: "Prime Video", pattern: /^(?:amazon )?prime(?: video)?$/, url: "https://www.primevideo.com/" },
  { name: "Disney+", pattern: /^disney ?(?:\+|plus)?$/, url: "https://www.disneyplus.com/" },
  { name: "Max", pattern: /^(?:hbo(?: ?max)?|max)$/, url: "https://www.max.com/" },
  { name: "Globoplay", pattern: /^globo ?play$/, url: "https://globoplay.globo.com/" },
  { name: "Twitch", pattern: /^twitch$/, url: "https://www.twitch.tv/" },
  { name: "Kick", pattern: /^kick$/, url: "https://kick.com/" },
  { name: "TikTok", pattern: /^tik ?tok$/, url: "https://www.tiktok.com/" },
  { name: "Instagram", pattern: /^(?:instagram|insta)$/, url: "https://www.instagram.com/" },
  { name: "Facebook", pattern: /^(?:facebook|face)$/, url: "https://www.facebook.com/" },
  { name: "X", pattern: /^(?:twitter|x)$/, url: "https://x.com/" },
  { name: "LinkedIn", pattern: /^linked ?in$/, url: "https://www.linkedin.com/" },
  { name: "Reddit", pattern: /^reddit$/, url: "https://www.reddit.com/" },
  { name: "Pinterest", pattern: /^pinterest$/, url: "https://www.pinterest.com/" },
  { name: "Gmail", pattern: /^g ?mail$/, url: "https://mail.google.com/" },
  { name: "Google", pattern: /^google$/, url: "https://www.google.com/" },
  { name: "Google Drive", pattern: /^(?:google )?drive(?: do google)?$/, url: "https://drive.google.com/" },
  { name: "Google Docs", pattern: /^(?:google )?docs(?: do google)?$/, url: "https://docs.google.com/" },
  { name: "Google Sheets", pattern: /^(?:google )?(?:sheets|planilhas?)(?: do google)?$/, url: "https://sheets.google.com/" },
  { name: "Google Calendar", pattern: /^(?:google )?(?:calendar|agenda)(?: do google)?$/, url: "https://calendar.google.com/" },
  { name: "Google Maps", pattern: /^(?:google )?maps$/, url: "https://maps.google.com/" },
  { name: "Google Tradutor", pattern: /^(?:google )?(?:translate|tradutor)(?: do google)?$/, url: "https://translate.google.com/" },
  { name: "Outlook", pattern: /^(?:outlook|hotmail)$/, url: "https://outlook.live.com/" },
  { name: "WhatsApp", pattern: /^(?:whats ?app|zap)$/, url: "https://web.whatsapp.com/" },
  { name: "Telegram", pattern: /^telegram$/, url: "https://web.telegram.org/" },
  { name: "ChatGPT", pattern: /^chat ?gpt$/, url: "https://chatgpt.com/" },
  { name: "Claude", pattern: /^claude$/, url: "https://claude.ai/" },
  { name: "Gemini", pattern: /^gemini$/, url: "https://gemini.google.com/" },
  { name: "Canva", pattern: /^canva$/, url: "https://www.canva.com/" },
  { name: "Figma", pattern: /^figma$/, url: "https://www.figma.com/" },
  { name: "Notion", pattern: /^notion$/, url: "https://www.notion.so/" },
  { name: "Wikipedia", pattern: /^(?:wikipedia|wiki)$/, url: "https://pt.wikipedia.org/" },
  { name: "Mercado Livre", pattern: /^mercado ?livre$/, url: "https://www.mercadolivre.com.br/" },
  { name: "Amazon", pattern: /^amazon$/, url: "https://www.amazon.com.br/" },
  { name: "Shopee", pattern: /^shopee$/, url: "https://shopee.com.br/" },
  { name: "Spotify", pattern: /^spotify$/, url: "https://open.spotify.com/" },
  { name: "SoundCloud", pattern: /^sound ?cloud$/, url: "https://soundcloud.com/" },
];

const LEADING_SITE_WORDS = /^(?:site do|site da|site|os|as|no|na|o|a)\s+/;
const TRAILING_SITE_WORDS = /\s+(?:no navegador|pelo navegador|site|web)$/;
const BARE_DOMAIN = /^(?:www\.)?(?:[a-z0-9-]+\.)+(?:com|net|org|br|tv|io|ai|app|dev|me|gg|co)(?:\/\S*)?$/i;

// The folded form of a spoken service name.
export function foldSiteName(name: string): string {
  let s = collapse(fold(name).replace(/["'“”‘’.!?]/g, " "));
  for (let i = 0; i < 4; i++) {
    const next = s.replace(LEADING_SITE_WORDS, "").replace(TRAILING_SITE_WORDS, "");
    if (next === s) break;
    s = next;
  }
  return s;
}

// The web address a spoken name stands for, or null.
export function siteFor(name: string): string | null {
  const folded = foldSiteName(name);
  const known = KNOWN_SITES.find((s) => s.pattern.test(folded));
  if (known) return known.url;
  const raw = name.trim().replace(/^["'“”]+|["'“”]+$/g, "");
  if (/^https?:\/\/\S+$/i.test(raw)) return raw;
  if (BARE_DOMAIN.test(raw)) return "https://" + raw;
  return null;
}

export const googleSearch = (q: string) => `https://www.google.com/search?q=${encodeURIComponent(q)}`;
const YOUTUBE_HOME = "https://www.youtube.com/";
const youtubeResults = (q: string) => `https://www.youtube.com/results?search_query=${encodeURIComponent(q)}`;

export interface FileEntry {
  name: string;
  path: string;
  dir: boolean;
  size?: number;
  modified?: number | null;
}

function sizeText(size: number): string {
  if (size < 1024) return `${size} B`;
  if (size < 1048576) return `${Math.round(size / 1024)} KB`;
  return `${(size / 1048576).toFixed(1)} MB`;
}

// The listing text the model reads.
export function entryLines(entries: readonly FileEntry[]): string {
  if (!entries.length) return "(vazia)";
  return entries
    .map((e) => {
      if (e.dir) return `[pasta] ${e.name}`;
      const day = typeof e.modified === "number" && Number.isFinite(e.modified) ? new Date(e.modified).toISOString().slice(0, 10) : "";
      return `${e.name} · ${sizeText(Number(e.size) || 0)} · ${day}`;
    })
    .join("\n");
}

const hasWildcard = (s: string) => /[*?]/.test(s);

function wildcardRegex(pattern: string): RegExp {
  const body = pattern.replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".");
  return new RegExp(`^${body}$`, "is");
}

async function listing(path: string): Promise<FileEntry[]> {
  const entries = await NativeApi.pcList<FileEntry[]>(path);
  return Array.isArray(entries) ? entries : [];
}

async function expandOne(item: string): Promise<string[]> {
  const cut = Math.max(item.lastIndexOf("\\"), item.lastIndexOf("/"));
  const folder = cut >= 0 ? item.slice(0, cut) : "";
  const pattern = item.slice(cut + 1);
  if (!folder || hasWildcard(folder)) throw new Error(`Não sei qual pasta é "${item}".`);
  const re = wildcardRegex(pattern);
  const matches = (entries: FileEntry[]) => entries.filter((e) => !e.dir && re.test(e.name)).map((e) => e.path);
  const entries = await listing(folder);
  const here = matches(entries);
  if (here.length) return here;
  const found: string[][] = [];
  for (const sub of entries.filter((e) => e.dir).slice(0, 40)) {
    const inner = matches(await listing(sub.path).catch(() => []));
    if (inner.length) found.push(inner);
  }
  if (found.length === 1) return found[0];
  throw new Error(`Nenhum arquivo em ${baseName(folder)} combina com "${pattern}".`);
}

// The `items` list with its wildcard items replaced by the files they match.
export async function expand_items(args: Args): Promise<string[]> {
  const out: string[] = [];
  for (const item of listArg(args, "items")) {
    if (hasWildcard(item)) out.push(...(await expandOne(item)));
    else out.push(item);
  }
  return out;
}

const MONTHS = [
  "Janeiro", "Fevereiro", "Março", "Abril", "Maio", "Junho", "Julho", "Agosto", "Setembro", "Outubro", "Novembro", "Dezembro",
];

const TYPE_GROUPS: readonly [string, string][] = [
  ["Imagens", "jpg jpeg png gif webp heic heif bmp svg tif tiff raw ico"],
  ["Vídeos", "mp4 mov mkv avi wmv webm m4v 3gp"],
  ["Músicas", "mp3 wav flac m4a aac ogg opus wma"],
  ["Documentos", "pdf doc docx odt rtf txt md epub"],
  ["Planilhas", "xls xlsx xlsm csv ods"],
  ["Apresentações", "ppt pptx odp key"],
  ["Compactados", "zip rar 7z tar gz bz2 xz"],
  ["Instaladores", "exe msi msix appx"],
  ["Código", "js ts py json html css java c cpp rs go cs php sql xml yml yaml"],
];
const GROUP_OF = new Map(TYPE_GROUPS.flatMap(([group, exts]) => exts.split(" ").map((e) => [e, group] as const)));

// The folder a file goes to when a folder is organised.
export function organizeGroup(entry: FileEntry, by: string, now = Date.now()): string {
  if (by === "date") {
    const when = new Date(typeof entry.modified === "number" && Number.isFinite(entry.modified) ? entry.modified : now);
    return `${when.getFullYear()}-${String(when.getMonth() + 1).padStart(2, "0")} ${MONTHS[when.getMonth()]}`;
  }
  const dot = entry.name.lastIndexOf(".");
  const ext = dot >= 0 ? entry.name.slice(dot + 1).toLowerCase() : "";
  return GROUP_OF.get(ext) ?? "Outros";
}

const separatorOf = (path: string) => (path.includes("/") || !path.includes("\\") ? "/" : "\\");

async function organize(args: Args): Promise<ToolResult> {
  const folder = textArg(args, "folder");
  const by = textArg(args, "by") === "date" ? "date" : "type";
  const files = (await listing(folder)).filter((e) => !e.dir);
  const groups = new Map<string, string[]>();
  for (const f of files) {
    const g = organizeGroup(f, by);
    groups.set(g, [...(groups.get(g) ?? []), f.path]);
  }
  const root = folder.replace(/[\\/]+$/, "");
  const undo: Undo[] = [];
  let moved = 0;
  for (const [group, paths] of groups) {
    const dest = root + separatorOf(folder) + group;
    try {
      undo.push(...((await NativeApi.pcTransfer<Undo[]>(paths, dest, false, false)) ?? []));
      moved += paths.length;
    } catch (e) {
      const text = errorText(e);
      // A transfer that failed midway answers the records of what it did too.
      if (!text.startsWith("exists:")) throw new ToolError(text, [...undo, ...undoOf((e as { undo?: unknown }).undo)]);
      for (const p of paths) {
        try {
          undo.push(...((await NativeApi.pcTransfer<Undo[]>([p], dest, false, false)) ?? []));
          moved++;
        } catch {
          // A name already taken there: that file stays where it is.
        }
      }
    }
  }
  return { say: `${moved} arquivos em ${groups.size} pastas`, undo };
}

// The gaps of the runner's waits: a refused wait stops the task.
async function takeHands(): Promise<void> {
  if (pcHooks.takeHands && !(await pcHooks.takeHands())) throw new Error("Parado.");
}

const isNoUia = (text: string) => text.includes(NO_UIA);

// Rewrites a sum for a calculator's keys.
export function calculatorText(text: string): string {
  let s = text.trim().replace(/[x×]/g, "*").replace(/÷/g, "/").replace(/\s+/g, "").replace(/=+$/, "");
  if (!s.endsWith("\n")) s += "\n";
  return s;
}

async function typeText(args: Args): Promise<ToolResult> {
  const window = textArg(args, "window");
  let text = typeof args.text === "string" ? args.text : "";
  if (SENSITIVE_WINDOW.test(window)) throw new Error("O Tovel não escreve em telas de senha ou pagamento.");
  if (/calcul/i.test(window)) text = calculatorText(text);
  const target = window || null;
  let atEnd = false;
  try {
    await NativeApi.pcUiaType(target, text);
    return {};
  } catch (e) {
    const t = errorText(e);
    if (!isNoUia(t)) throw new Error(t);
    atEnd = t.includes(NO_UIA_END);
  }
  try {
    await NativeApi.pcPostText(text, target);
    return {};
  } catch (e) {
    const t = errorText(e);
    if (!isNoUia(t)) throw new Error(t);
    atEnd ||= t.includes(NO_UIA_END);
  }
  await takeHands();
  if (atEnd || /bloco de notas|notepad/i.test(window)) {
    await NativeApi.pcType("", target);
    if (atEnd) await NativeApi.pcKeys("ctrl+end");
    await NativeApi.pcPasteText(atEnd ? "\n" + text.replace(/^\n+/, "") : text, target);
  } else {
    await NativeApi.pcType(text, target);
  }
  return {};
}

async function openWeb(url: string): Promise<void> {
  if (pcActionsOn()) await NativeApi.pcOpenWeb(url, true);
  else await NativeApi.openUrl(url);
}

export function youtubeMode(mode: string, query: string): string {
  if (!query) return "home";
  return ["search", "play", "channel", "latest"].includes(mode) ? mode : "search";
}

async function youtube(args: Args): Promise<ToolResult> {
  const query = textArg(args, "query");
  const mode = youtubeMode(textArg(args, "mode"), query);
  let url = mode === "home" ? YOUTUBE_HOME : youtubeResults(query);
  let say = mode === "home" ? "Abri o YouTube" : `Abri a pesquisa por “${query}” no YouTube`;
  if (mode === "play" || mode === "channel" || mode === "latest") {
    try {
      const found = await NativeApi.pcYoutube<{ url?: string; title?: string }>(query, mode);
      if (found && typeof found.url === "string" && found.url) {
        url = found.url;
        if (mode === "channel") say = `Abri o canal ${query} no YouTube`;
        else if (typeof found.title === "string" && found.title.trim()) say = `Abri “${found.title.trim()}” no YouTube`;
        else say = "Abri o vídeo no YouTube";
      } else {
        say = `Não achei o vídeo direto; abri a pesquisa por “${query}” no YouTube`;
      }
    } catch {
      say = `Não achei o vídeo direto; abri a pesquisa por “${query}” no YouTube`;
    }
  }
  await openWeb(url);
  return { say };
}

// The answer shortened for the pop-up: plain words, whole sentences, 40 to 140 characters when it can.
export function shortAnswer(markdown: string): string {
  const plain = collapse(
    markdown
      .replace(/```[\s\S]*?```/g, " ")
      .replace(/`([^`]*)`/g, "$1")
      .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
      .replace(/^\s*(?:[-*+]|\d+[.)])\s+/gm, "")
      .replace(/\*\*|__|\*|~~/g, "")
      .replace(/(?<![\p{L}\p{N}])_|_(?![\p{L}\p{N}])/gu, ""),
  );
  const sentences = plain.match(/[^.!?…]+(?:[.!?…]+|$)/g)?.map((s) => s.trim()).filter(Boolean) ?? [];
  let out = "";
  for (const s of sentences) {
    if (out.length >= 40) break;
    const next = out ? `${out} ${s}` : s;
    if (next.length > 140) break;
    out = next;
  }
  if (!out) out = sentences[0] ?? plain;
  return out.length > 150 ? out.slice(0, 147) + "…" : out;
}

interface ChatReply {
  text?: string;
  searched?: boolean;
  sources?: { title?: string; url?: string }[];
}

async function searchWeb(args: Args): Promise<ToolResult> {
  const query = textArg(args, "query");
  const question = textArg(args, "ask") || query;
  if (args.browser !== true && (await NativeApi.chatCanSearch())) {
    try {
      const reply = await NativeApi.chatSend<ChatReply>(question, null);
      const text = typeof reply?.text === "string" ? reply.text.trim() : "";
      if (reply?.searched && text) {
        const sources = (reply.sources ?? []).filter((s) => s && typeof s.url === "string" && s.url);
        const links = sources.map((s) => `- [${String(s.title ?? s.url).replace(/[[\]]/g, "")}](${s.url})`);
        pcHooks.postAnswer?.(question, links.length ? `${text}\n\n**Fontes**\n${links.join("\n")}` : text);
        return { say: "Pesquisei e respondi", answered: shortAnswer(text) };
      }
    } catch (e) {
      console.warn("[tovel] search through the chat failed", errorText(e));
    }
  }
  await openWeb(googleSearch(query || question));
  return { say: "Abri a pesquisa no navegador" };
}

// The `app` tool's action word.
export function appAction(word: string): string {
  const w = fold(word.trim());
  const starts = (...p: string[]) => p.some((x) => w.startsWith(x));
  if (starts("append", "acrescent", "adicion")) return "append";
  if (starts("replace", "troc", "substitu", "preench", "escrev", "digit", "type", "fill")) return "replace";
  if (starts("uncheck", "desmarc")) return "uncheck";
  if (starts("check", "marc")) return "check";
  if (starts("select", "escolh", "selecion")) return "select";
  if (starts("expand", "abrir menu", "abre o menu")) return "expand";
  return "click";
}

async function appTool(args: Args): Promise<ToolResult> {
  const window = textArg(args, "window");
  const target = textArg(args, "target");
  const action = appAction(textArg(args, "action"));
  const text = typeof args.text === "string" ? args.text : null;
  if (SENSITIVE_WINDOW.test(window)) throw new Error("O Tovel não mexe em telas de senha ou pagamento.");
  try {
    const done = await NativeApi.pcUiaAct(window || null, target, textArg(args, "kind") || null, action, text);
    return { say: typeof done === "string" ? done : "" };
  } catch (e) {
    const t = errorText(e);
    if (!isNoUia(t)) throw new Error(t);
  }
  if (action === "append" || action === "replace") {
    await takeHands();
    if (action === "replace") {
      // Focus the field's window, then select what it holds so the typing replaces it.
      await NativeApi.pcType("", window || null);
      await NativeApi.pcKeys("ctrl+a");
    }
    await NativeApi.pcType(text ?? "", window || null);
    return {};
  }
  if (!pcHooks.screenStep) {
    throw new Error(`Não dá para usar “${target}” sem o mouse, e o controle da tela não está disponível.`);
  }
  await takeHands();
  const where = window || "da frente";
  const goal =
    action === "check" || action === "uncheck" ? `Na janela ${where}, clicar na caixa “${target}”.` : `Na janela ${where}, clicar em “${target}”.`;
  return { say: await pcHooks.screenStep(goal) };
}

const NUMBER_FIELDS = new Set(["minutos", "antes", "cada", "parcelas"]);

// An own command's fields as texts, without empty or unreadable ones.
export function cleanFields(fields: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isObject(fields)) return out;
  for (const [key, value] of Object.entries(fields)) {
    if (value === null || value === undefined || typeof value === "object") continue;
    const text = String(value).trim();
    if (!text) continue;
    if (NUMBER_FIELDS.has(key)) {
      const n = Number(text.replace(",", "."));
      if (!Number.isFinite(n) || n <= 0) continue;
    }
    out[key] = text;
  }
  return out;
}

async function tovelTool(args: Args): Promise<ToolResult> {
  const id = textArg(args, "comando");
  const request = textArg(args, "pedido");
  if (id) {
    if (!voiceCommand(id)) throw new Error(`O comando "${id}" não existe.`);
    if (!pcHooks.runOwnCommand) throw new Error("Os comandos do Tovel não estão prontos.");
    await pcHooks.runOwnCommand(id, cleanFields(args.campos), request || id);
    return {};
  }
  if (!pcHooks.understandOwn) throw new Error("Os comandos do Tovel não estão prontos.");
  if (!(await pcHooks.understandOwn(request))) throw new Error("O Tovel não entendeu esse pedido.");
  return {};
}

// Timers of the steps asked for later; they end with the page.
export const pendingLater = new Set<ReturnType<typeof setTimeout>>();

// Milliseconds until a deferred step runs, or the reason it cannot be read.
export function laterDelay(args: Args, now = new Date()): number | string {
  const m = typeof args.minutos === "string" && args.minutos.trim() ? Number(args.minutos.trim().replace(",", ".")) : args.minutos;
  if (typeof m === "number" && Number.isFinite(m) && m > 0) return Math.min(m, 1440) * 60000;
  const hora = textArg(args, "hora").toLowerCase();
  if (!hora) return "Diga em quantos minutos (minutos) ou a que horas (hora, HH:MM).";
  const read = /^(\d{1,2})(?::|h)?(\d{2})?h?$/.exec(hora);
  if (!read) return "Hora inválida.";
  const hour = Number(read[1]);
  const minute = read[2] ? Number(read[2]) : 0;
  if (hour > 23 || minute > 59) return "Hora inválida.";
  const at = new Date(now.getTime());
  at.setHours(hour, minute, 0, 0);
  if (at.getTime() <= now.getTime()) at.setDate(at.getDate() + 1);
  return at.getTime() - now.getTime();
}

const clockText = (d: Date) => d.toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit", hour12: false });

async function later(args: Args): Promise<ToolResult> {
  const step = args.passo;
  const tool = isObject(step) ? textArg(step, "ferramenta") || textArg(step, "tool") : "";
  if (!isObject(step) || !LATER_TOOLS.includes(tool)) throw new Error("Esse passo não pode ser feito mais tarde.");
  const delay = laterDelay(args);
  if (typeof delay === "string") throw new Error(delay);
  const runLater = pcHooks.runLater;
  if (!runLater) throw new Error("O agendamento não está pronto.");
  const job = { tool, args: isObject(step.args) ? step.args : {}, faz: textArg(step, "faz") || tool };
  const timer = setTimeout(() => {
    pendingLater.delete(timer);
    void Promise.resolve()
      .then(() => runLater(job))
      .catch((e) => console.warn("[tovel] a step for later failed", errorText(e)));
  }, delay);
  pendingLater.add(timer);
  return { say: `Agendado para ${clockText(new Date(Date.now() + delay))}` };
}

async function risky(items: string[], many: (n: number) => Confirmation): Promise<Confirmation | null> {
  return items.length > BULK_LIMIT ? many(items.length) : null;
}

const undoOf = (v: unknown): Undo[] => (Array.isArray(v) ? (v as Undo[]) : []);

async function openApp(args: Args): Promise<ToolResult> {
  const name = textArg(args, "name");
  try {
    const app = await NativeApi.pcOpenApp<string>(name, args.front !== false);
    return { say: `Abri ${typeof app === "string" && app ? app : name}` };
  } catch (e) {
    const t = errorText(e);
    if (!/app/i.test(t) || !name) throw new Error(t);
    const site = siteFor(name);
    await NativeApi.pcOpenWeb(site ?? googleSearch(name), args.front !== false);
    return { say: site ? `Abri ${name} no navegador` : `Não achei o app ${name}; abri a pesquisa no navegador` };
  }
}

const RECIPE_ABOUT =
  "roda uma receita que o usuário ensinou: use quando o pedido for uma delas, mesmo dito com outras palavras, em vez de montar os passos. args: {nome, lacunas?: {pessoa?, texto?, arquivo?, horario?}}. As receitas:";

const recipeLines = () => pcHooks.recipeLines?.() ?? [];

export const PcTools: Record<string, PcTool> = {
  list_folder: {
    about: "lista o que há numa pasta. args: {path}",
    look: true,
    run: async (a) => entryLines(await listing(textArg(a, "path"))),
  },
  find_files: {
    about: "procura arquivos e pastas pelo nome (parte do nome serve), dentro de uma pasta e das de dentro. args: {root, name}",
    look: true,
    run: async (a) => {
      const found = await NativeApi.pcFind<FileEntry[]>(textArg(a, "root") || "~", textArg(a, "name"));
      return entryLines(Array.isArray(found) ? found : []);
    },
  },
  list_windows: {
    about: "lista as janelas abertas (título e app). args: {}",
    look: true,
    run: async () => {
      const list = await NativeApi.pcWindows<{ title: string; app: string; minimized?: boolean }[]>();
      if (!Array.isArray(list) || !list.length) return "(nenhuma)";
      return list.map((w) => `${w.title} (${w.app}${w.minimized ? ", minimizada" : ""})`).join("\n");
    },
  },
  list_apps: {
    about: "lista os apps instalados cujo nome contém um texto. args: {filter}",
    look: true,
    run: async (a) => {
      const filter = textArg(a, "filter").toLowerCase();
      const apps = await NativeApi.pcApps<{ name: string }[]>();
      const names = (Array.isArray(apps) ? apps : [])
        .map((x) => String(x?.name ?? ""))
        .filter((n) => n.toLowerCase().includes(filter))
        .slice(0, 60);
      return names.length ? names.join("\n") : "(nenhum)";
    },
  },
  read_page: {
    about: "lê o texto de uma página da web. args: {url}",
    look: true,
    run: async (a) => {
      const text = await NativeApi.pcReadPage<string>(textArg(a, "url"));
      return typeof text === "string" && text.trim() ? text : "(sem texto)";
    },
  },
  make_folder: {
    about: "cria uma pasta. args: {path}",
    files: true,
    run: async (a) => ({ undo: undoOf(await NativeApi.pcMakeFolder(textArg(a, "path"))) }),
  },
  move: {
    about: "move arquivos ou pastas para dentro de uma pasta (criada se não existir). args: {items: [caminhos], dest}",
    files: true,
    risk: async (a) =>
      risky(await expand_items(a), (n) => ({ question: `Mover ${n} itens?`, detail: `Para ${baseName(textArg(a, "dest"))}`, yes: "Mover" })),
    run: async (a) => ({ undo: undoOf(await NativeApi.pcTransfer(await expand_items(a), textArg(a, "dest"), a.replace === true, false)) }),
  },
  copy: {
    about: "copia arquivos ou pastas para dentro de uma pasta. args: {items: [caminhos], dest}",
    files: true,
    risk: async (a) =>
      risky(await expand_items(a), (n) => ({ question: `Copiar ${n} itens?`, detail: `Para ${baseName(textArg(a, "dest"))}`, yes: "Copiar" })),
    run: async (a) => ({ undo: undoOf(await NativeApi.pcTransfer(await expand_items(a), textArg(a, "dest"), a.replace === true, true)) }),
  },
  rename: {
    about: "renomeia um arquivo ou pasta (só o nome novo, sem caminho). args: {path, name}",
    files: true,
    run: async (a) => ({ undo: undoOf(await NativeApi.pcRename(textArg(a, "path"), textArg(a, "name"), a.replace === true)) }),
  },
  trash: {
    about: "manda arquivos ou pastas para a Lixeira (nunca apaga de vez). args: {items: [caminhos]}",
    files: true,
    risk: async (a) => {
      const items = await expand_items(a);
      if (items.length === 1) return { question: `Mandar "${baseName(items[0])}" para a Lixeira?`, detail: "", yes: "Mandar" };
      const names = items.slice(0, 4).map(baseName).join(", ");
      return { question: `Mandar ${items.length} itens para a Lixeira?`, detail: items.length > 4 ? `${names}…` : names, yes: "Mandar" };
    },
    run: async (a) => ({ undo: undoOf(await NativeApi.pcTrash(await expand_items(a))) }),
  },
  organize: {
    about:
      'organiza os arquivos soltos de uma pasta em pastas por tipo (Imagens, Documentos…) ou por mês. args: {folder, by: "type"|"date"}',
    files: true,
    risk: async (a) => {
      const folder = textArg(a, "folder");
      const n = (await listing(folder)).filter((e) => !e.dir).length;
      return n > BULK_LIMIT ? { question: `Organizar ${n} arquivos?`, detail: `Em ${baseName(folder)}`, yes: "Organizar" } : null;
    },
    run: organize,
  },
  open_app: {
    about:
      "abre um app instalado pelo nome (como aparece no menu Iniciar). Sites e serviços da web (YouTube, Gmail, Instagram…) não são apps: use open_site ou youtube. args: {name}",
    run: openApp,
  },
  open_file: {
    about: "abre um arquivo ou pasta como num clique duplo. args: {path}",
    risk: async (a) => {
      const path = textArg(a, "path");
      return (await NativeApi.pcDownloaded(path)) === true
        ? { question: `Abrir "${baseName(path)}"?`, detail: "Veio da internet.", yes: "Abrir" }
        : null;
    },
    run: async (a) => {
      await NativeApi.pcOpenPath(textArg(a, "path"), a.front !== false);
      return {};
    },
  },
  window: {
    about: "mexe numa janela aberta: action focus|minimize|maximize|restore|close; name = parte do título ou do app. args: {name, action}",
    risk: async (a) =>
      textArg(a, "action") === "close"
        ? {
            question: `Fechar "${textArg(a, "name")}"?`,
            detail: "O que não estiver salvo pode ser perdido; o app ainda pode perguntar.",
            yes: "Fechar",
          }
        : null,
    run: async (a) => {
      const done = await NativeApi.pcWindow(null, textArg(a, "name"), textArg(a, "action") || "focus");
      return { say: typeof done === "string" ? done : "" };
    },
  },
  write_file: {
    about:
      "cria um arquivo com um texto (lista, anotação, carta, resumo) direto no disco, sem abrir nada nem digitar. Em Documentos se folder não vier; o nome sai do texto se name não vier; word: true faz um .docx do Word; open: true abre o arquivo depois (só se o usuário pediu para abrir). args: {text, name?, folder?, word?, open?}",
    files: true,
    run: async (a) => {
      const text = typeof a.text === "string" ? a.text : "";
      const made = await NativeApi.pcWriteFile<{ path: string; name: string; folder: string; undo: Undo[] }>(
        text,
        textArg(a, "name") || null,
        textArg(a, "folder") || null,
        a.word === true,
      );
      if (a.open === true) await NativeApi.pcOpenPath(made.path, true);
      return { say: `Criei ${made.name} em ${made.folder}`, undo: undoOf(made.undo), made: made.path };
    },
  },
  type_text: {
    about: "escreve um texto onde o cursor está, na janela dada (ou na que estava na frente). args: {text, window?}",
    run: typeText,
  },
  paste: {
    about: "cola na janela dada; com text, coloca esse texto na área de transferência antes. args: {window?, text?}",
    hands: true,
    run: async (a) => {
      if (typeof a.text === "string") await NativeApi.pcClipboard(a.text);
      await NativeApi.pcCtrl("v", textArg(a, "window") || null);
      return {};
    },
  },
  copy_text: {
    about: "coloca um texto na área de transferência. args: {text}",
    run: async (a) => {
      await NativeApi.pcClipboard(typeof a.text === "string" ? a.text : "");
      return {};
    },
  },
  open_site: {
    about: "abre um site no navegador. args: {url}",
    run: async (a) => {
      await NativeApi.pcOpenWeb(textArg(a, "url"), a.front !== false);
      return {};
    },
  },
  youtube: {
    about:
      'abre o YouTube no navegador (o YouTube é um site, nunca um app): mode "home" (o site), "search" (a pesquisa), "play" (o primeiro vídeo achado), "channel" (o canal), "latest" (o vídeo mais recente do canal). query = o nome do canal ou o assunto do vídeo. args: {mode, query?}',
    tovel: true,
    run: youtube,
  },
  search_web: {
    about:
      "pesquisa na internet: a resposta vem no pop-up e no chat (ou o Google abre no navegador, quando o usuário pede o navegador ou a IA não pesquisa). Use para o que depende de informação atual (clima, notícias, placares, preços, horários, quem é, o que aconteceu). args: {query}",
    tovel: true,
    run: searchWeb,
  },
  read_window: {
    about:
      "lê os botões, campos, caixas e itens de uma janela aberta, sem mexer em nada (window = parte do título ou do app; sem window, a janela da frente). args: {window?}",
    look: true,
    run: async (a) => String((await NativeApi.pcUiaRead(textArg(a, "window") || null)) ?? ""),
  },
  app: {
    about:
      "usa um controle de uma janela sem mexer no mouse nem tirar o foco: action click (apertar), append (acrescentar texto no fim), replace (trocar o texto), check/uncheck (caixa), select (item, aba, opção), expand (abrir menu ou lista). target = o nome como read_window mostra; kind = botão|campo|caixa|item|menu (opcional); text para append/replace. args: {window?, target, kind?, action, text?}",
    risk: async (a) => {
      const action = appAction(textArg(a, "action"));
      const target = textArg(a, "target");
      return ["click", "select", "check"].includes(action) && DANGER_WORDS.test(target)
        ? { question: `Apertar “${target}”?`, detail: "Pode enviar, apagar, comprar ou mudar algo de vez.", yes: "Apertar" }
        : null;
    },
    run: appTool,
  },
  volume: {
    about: "volume do PC: set (0–100), ou change (+/-), ou mute (true/false). args: {set?, change?, mute?}",
    run: async (a) => {
      const mute = typeof a.mute === "boolean" ? a.mute : null;
      const level = await NativeApi.pcVolume(numberArg(a, "set"), numberArg(a, "change"), mute);
      return { say: mute === true ? "Som mudo" : `Volume em ${level}%` };
    },
  },
  screenshot: {
    about: "tira um print da tela e salva em Imagens\\Screenshots. args: {}",
    run: async () => ({ say: `Salvo em ${baseName(String((await NativeApi.pcScreenshot()) ?? ""))}` }),
  },
  screen: {
    about:
      "controla o mouse e o teclado vendo a tela, para o que as outras ferramentas não fazem (clicar num botão de um app, preencher um campo, navegar num site). Lento: nunca para só digitar (use type_text). Um objetivo completo por passo. args: {objetivo}",
    screen: true,
    hands: true,
    run: async (a) => {
      if (!pcHooks.screenStep) throw new Error("O controle da tela não está pronto.");
      return { say: await pcHooks.screenStep(textArg(a, "objetivo")) };
    },
  },
  tovel: {
    about:
      "faz um dos comandos do próprio Tovel (a lista abaixo), com os campos já preenchidos: email (abre o rascunho, o usuário envia), WhatsApp (fica de rascunho para conferir), agenda, lembretes, notas, notícias, finanças, música, pomodoro. args: {comando, campos: {nome: valor}}",
    tovel: true,
    run: tovelTool,
  },
  recipe: {
    get about() {
      const lines = recipeLines();
      return lines.length ? `${RECIPE_ABOUT}\n${lines.join("\n")}` : RECIPE_ABOUT;
    },
    tovel: true,
    hidden: () => recipeLines().length === 0,
    run: async (a) => {
      throw new Error(`A receita “${textArg(a, "nome")}” não existe mais.`);
    },
  },
  later: {
    about:
      'faz um passo mais tarde: daqui a "minutos", ou na "hora" (HH:MM; amanhã se já passou). Para "daqui 5 minutos", "às 15h". O passo é {ferramenta, args} de: tovel, open_app, open_site, search_web, volume. args: {minutos? , hora?, passo}',
    tovel: true,
    run: later,
  },
};

// The prompt lines of the tools of one kind, in table order.
export function tool_lines(look: boolean, withScreen = true, ownOnly = false): string {
  return Object.entries(PcTools)
    .filter(([, t]) => !!t.look === look && (withScreen || !t.screen) && (!ownOnly || t.tovel) && !t.hidden?.())
    .map(([id, t]) => `- ${id}: ${t.about}`)
    .join("\n");
}
