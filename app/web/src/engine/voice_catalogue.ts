// What the pages derive from the voice command catalogue: the exact phrases
// understood without a model, the offline recogniser's phrase list, the
// understanding request for the models and the reading of their answer,
// suggestions, and the quick rules for typed sentences.
import {
  CANCEL_WORDS,
  CONFIRM_WORDS,
  SCHEMA_SLOTS,
  VOICE_COMMANDS,
  type CommandSlot,
  type Phrase,
  type VoiceCommand,
} from "./voice_catalogue_data";

export * from "./voice_catalogue_data";

export type Slots = Record<string, string>;

export type WaitingState =
  | { kind: "answer"; question: string; slot: string; id: string; slots: Slots }
  | { kind: "confirm"; summary: string };

export interface Understand {
  instruction: string;
  schema: unknown;
  localInstruction: string;
  localSchema: unknown;
}

export interface Understood {
  id: string | null;
  slots: Slots;
  text: string;
}

const BY_ID = new Map(VOICE_COMMANDS.map((c) => [c.id, c]));

export function voiceCommand(id: string): VoiceCommand | undefined {
  return BY_ID.get(id);
}

const phraseText = (p: Phrase) => (typeof p === "string" ? p : p.text);
const phraseSlots = (p: Phrase): Slots => (typeof p === "string" ? {} : { ...p.slots });

export function normalise_sentence(sentence: string): string {
  return sentence
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9@.\-\s]/g, " ")
    .split(/\s+/)
    .map((w) => w.replace(/^[.-]+|[.-]+$/g, ""))
    .filter((w) => w !== "")
    .join(" ");
}

export function strip_wake_word(sentence: string): string {
  return sentence.replace(/^\s*(?:(?:ei|oi|ok|hey|hi)[\s,]+)?tovel(?![\p{L}\p{N}_])[\s,.:!-]*/iu, "").trim();
}

let phraseTable: Map<string, { id: string; slots: Slots }> | null = null;

function phrases(): Map<string, { id: string; slots: Slots }> {
  if (phraseTable) return phraseTable;
  const table = new Map<string, { id: string; slots: Slots }>();
  for (const command of VOICE_COMMANDS) {
    for (const p of command.phrases ?? []) table.set(normalise_sentence(phraseText(p)), { id: command.id, slots: phraseSlots(p) });
  }
  for (const word of CONFIRM_WORDS) table.set(normalise_sentence(word), { id: "confirm", slots: {} });
  for (const word of CANCEL_WORDS) table.set(normalise_sentence(word), { id: "cancel", slots: {} });
  phraseTable = table;
  return table;
}

// The command an exact phrase means, with the phrase's fixed slots; null for any other sentence.
export function command_phrases(sentence: string): { id: string; slots: Slots } | null {
  const hit = phrases().get(normalise_sentence(strip_wake_word(sentence)));
  return hit ? { id: hit.id, slots: { ...hit.slots } } : null;
}

export function recogniser_phrases(waiting: boolean): string[] {
  const texts = VOICE_COMMANDS.flatMap((c) => (c.phrases ?? []).map(phraseText));
  if (waiting) texts.push(...CONFIRM_WORDS, ...CANCEL_WORDS);
  return texts.flatMap((t) => [t, `Tovel ${t}`, `Ei Tovel ${t}`]);
}

const WEEKDAYS = ["domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado"];
const two = (n: number) => String(n).padStart(2, "0");
const isoDate = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

function commandLine(c: VoiceCommand): string {
  const slots = c.slots?.length ? ` Slots: ${c.slots.map((s) => `${s.name} (${s.hint})`).join("; ")}.` : "";
  return `- ${c.id}: "${c.say}" — ${c.does}${slots}`;
}

function waitingLine(waiting: WaitingState): string {
  if (waiting.kind === "answer") {
    return `Tovel has just asked the user "${waiting.question}" to fill the slot "${waiting.slot}" of the command ${waiting.id} (known so far: ${JSON.stringify(waiting.slots)}). The sentence is most likely the answer: return comando "${waiting.id}" with the slots this answer gives. If the user gives up ("cancela", "deixa pra lá"), return "cancel". Only if they clearly ask for another command instead, return that one.`;
  }
  return `Tovel is waiting for the user to confirm: ${waiting.summary}. If the sentence confirms it ("confirma", "pode", "sim"), return "confirm"; if it cancels it ("cancela", "não"), return "cancel"; otherwise treat it as a new command.`;
}

const LINE_INTRO = "You understand voice commands spoken in Brazilian Portuguese to Tovel, a desktop assistant.";
const LINE_TEXTO = '"texto": write down exactly what was said, in Brazilian Portuguese, with normal punctuation. Empty if there is no speech.';
const LINE_COMANDO =
  '"comando": the one command from the list below that the sentence asks for, by its id. If none clearly fits, "nenhum". Never pick a command the user did not ask for: a question or request that is not one of these commands is "nenhum". The user\'s name for the assistant ("Tovel") at the start is not part of the command.';
const LINE_SLOTS = '"slots": only that command\'s slots, with what was actually said. Leave out what was not said; never invent a value.';
const LINE_FORMATS =
  'Formats: dates are YYYY-MM-DD — "hoje", "amanhã", "depois de amanhã", a weekday (the next one to come; today counts only if "hoje" is said) or "dia 25" (this month, or the next if it is past). Times are HH:MM in 24 h: "três da tarde" is 15:00, "meio-dia" 12:00, "oito e meia da noite" 20:30; an hour with no period of the day is between 07:00 and 19:59 ("às duas" is 14:00, "às nove" 09:00).';

function schemaFor(withText: boolean): unknown {
  const slots = Object.fromEntries(SCHEMA_SLOTS.map((name) => [name, { type: "STRING" }]));
  const properties: Record<string, unknown> = {};
  if (withText) properties.texto = { type: "STRING" };
  properties.comando = { type: "STRING", enum: [...VOICE_COMMANDS.map((c) => c.id), "confirm", "cancel", "nenhum"] };
  properties.slots = { type: "OBJECT", properties: slots };
  return { type: "OBJECT", properties, required: withText ? ["texto", "comando"] : ["comando"] };
}

export function build_understand(now: Date, waiting: WaitingState | null): Understand {
  const weekday = WEEKDAYS[now.getDay()];
  const today = `Today is ${weekday}, ${isoDate(now)}; the local time is ${two(now.getHours())}:${two(now.getMinutes())}.`;
  const commands = VOICE_COMMANDS.map(commandLine);
  const wait = waiting ? [waitingLine(waiting)] : [];
  const labels = ["hoje", "amanhã", "depois de amanhã"];
  const dates = Array.from({ length: 8 }, (_, i) => {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + i);
    const name = WEEKDAYS[d.getDay()];
    return i < 3 ? `${labels[i]} = ${isoDate(d)} (${name})` : `${name} = ${isoDate(d)}`;
  });
  const instruction = [LINE_INTRO, today, `1. ${LINE_TEXTO}`, `2. ${LINE_COMANDO}`, `3. ${LINE_SLOTS}`, LINE_FORMATS, "Commands:", ...commands, ...wait];
  // Everything that changes between calls comes after the command lines, so the local server reuses its cached prompt.
  const local = [LINE_INTRO, `1. ${LINE_COMANDO}`, `2. ${LINE_SLOTS}`, LINE_FORMATS, "Commands:", ...commands, ...wait, today, `Dates: ${dates.join("; ")}.`];
  return { instruction: instruction.join("\n"), schema: schemaFor(true), localInstruction: local.join("\n"), localSchema: schemaFor(false) };
}

const EMPTY_VALUES = new Set(["null", "none", "nenhum", "nenhuma"]);

export function read_understood(answer: unknown): Understood {
  const a = typeof answer === "object" && answer !== null && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
  const text = typeof a.texto === "string" ? a.texto.trim() : "";
  const comando = typeof a.comando === "string" ? a.comando : "";
  if (comando === "confirm" || comando === "cancel") return { id: comando, slots: {}, text };
  const command = BY_ID.get(comando);
  if (!command) return { id: null, slots: {}, text };
  const given = typeof a.slots === "object" && a.slots !== null && !Array.isArray(a.slots) ? (a.slots as Record<string, unknown>) : {};
  const slots: Slots = {};
  for (const { name } of command.slots ?? []) {
    const v = given[name];
    if (typeof v !== "string") continue;
    const value = v.trim();
    if (value !== "" && !EMPTY_VALUES.has(value.toLowerCase())) slots[name] = value;
  }
  return { id: command.id, slots, text };
}

const ALL_DAY = new Set(["sim", "yes", "true", "1"]);

export function next_missing_slot(command: VoiceCommand, slots: Slots): CommandSlot | null {
  const allDay = ALL_DAY.has((slots.diaTodo ?? "").trim().toLowerCase());
  for (const slot of command.slots ?? []) {
    if (!slot.ask || (slots[slot.name] ?? "") !== "") continue;
    if (command.id === "calendar.create" && slot.name === "hora" && allDay) continue;
    return slot;
  }
  return null;
}

const STOP_WORDS = new Set(
  "o a os as um uma de do da dos das e eu meu meus minha pra para que no na em me se esse essa tovel ei qual quais quanto quantos quantas como onde quem esta sao tem".split(" "),
);

const KEYWORDS: Readonly<Record<string, readonly string[]>> = {
  "calendar.create": ["reuniao", "compromisso", "evento", "consulta", "agendar", "agenda", "marcar"],
  "calendar.day": ["compromissos", "programacao"],
  "reminder.add": ["lembrete", "lembra", "lembrar", "lembre", "avisa", "avise"],
  "reminder.list": ["lembretes"],
  "notes.add": ["anota", "anote", "anotar", "nota", "lista", "coloca", "adiciona"],
  "notes.create": ["nota", "notas", "cria", "nova"],
  "notes.read": ["lista", "nota", "falta"],
  "news.today": ["noticias", "noticia", "manchetes", "jornal", "acontecendo"],
  "news.topic": ["noticias", "noticia", "sobre"],
  "news.read": ["le", "leia", "primeira", "noticia"],
  "news.summarize": ["resume", "resumo", "resuma", "noticia"],
  "news.follow": ["acompanha", "acompanhar", "seguir", "noticias"],
  "news.unfollow": ["parar", "acompanhar", "seguir"],
  "mail.compose": ["email", "mensagem", "manda", "mandar", "envia", "enviar", "escreve"],
  "mail.reply": ["responde", "responder", "resposta"],
  "finance.balance": ["saldo", "dinheiro", "conta", "banco"],
  "finance.bill": ["fatura", "cartao", "credito"],
  "finance.spending": ["gastos", "despesas", "quanto"],
  "finance.add": ["gastei", "comprei", "paguei", "recebi", "ganhei", "lancar", "anotar", "pix", "transferi", "passei"],
  "finance.payBill": ["paguei", "fatura", "pagar"],
  "music.play": ["toca", "tocar", "ouvir", "musica", "spotify", "playlist"],
  "messages.count": ["whatsapp", "telegram", "mensagens"],
  "claude.ask": ["pergunta", "perguntar", "claude", "chat"],
  "pomodoro.start": ["foco", "focar", "concentrar", "pomodoro"],
};

function words(text: string): string[] {
  return normalise_sentence(text)
    .split(" ")
    .filter((w) => w.length > 1 && !STOP_WORDS.has(w));
}

const wordsMatch = (a: string, b: string) => a === b || (a.length >= 4 && b.length >= 4 && a.slice(0, 4) === b.slice(0, 4));

function textScore(text: string, said: readonly string[]): number {
  const own = words(text);
  if (own.length === 0) return 0;
  const hits = own.filter((w) => said.some((s) => wordsMatch(w, s))).length;
  return hits / Math.sqrt(own.length);
}

export function command_suggestions(sentence: string, count = 3): VoiceCommand[] {
  const said = words(sentence);
  if (said.length === 0) return [];
  const scored = VOICE_COMMANDS.map((command, order) => {
    const texts = [command.say.replace(/\{[^}]*\}/g, " "), ...(command.phrases ?? []).map(phraseText)];
    const best = Math.max(...texts.map((t) => textScore(t, said)));
    const keys = (KEYWORDS[command.id] ?? []).filter((k) => said.includes(k)).length;
    return { command, order, score: best + 1.2 * keys };
  });
  return scored
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.order - b.order)
    .slice(0, count)
    .map((s) => s.command);
}

export function view_suggestions(view: string, count = 3): VoiceCommand[] {
  const on = VOICE_COMMANDS.filter((c) => c.tabs?.includes(view));
  return (on.length > 0 ? on : VOICE_COMMANDS.filter((c) => c.tabs?.includes("overview"))).slice(0, count);
}

const TRIGGERS = new Set(
  (
    "toca toque tocar coloca coloque colocar bota bote poe ponha play pausa pause pausar pula pule proxima anterior volume aumenta abaixa diminui " +
    "silencia spotify musica playlist album marca marque marcar agenda agende agendar cria crie criar adiciona adicione lembrete compromisso evento " +
    "reuniao envia envie enviar manda mande mandar escreve escreva responde responda email e-mail emails lidos abre abra abrir mostra mostre fecha " +
    "recolhe tema sons fatura saldo gastei gastos pomodoro foco whatsapp mensagens comprei recebi ganhei paguei lanca lancar anota anotar pix " +
    "transferi caiu nota notas lista anotacao anotacoes anote lembra lembre lembrar lembretes avisa avise daqui noticias noticia manchetes jornal " +
    "acompanha acompanhar resume resuma"
  ).split(" "),
);

export function looks_like_command(sentence: string): boolean {
  return normalise_sentence(strip_wake_word(sentence))
    .split(" ")
    .some((w) => TRIGGERS.has(w));
}

export function message_after_saying(sentence: string): string {
  const m = /(?<![\p{L}\p{N}_])(?:dizendo|falando|avisando|contando|perguntando|pedindo|escrevendo)(?![\p{L}\p{N}_])/iu.exec(sentence);
  if (!m) return "";
  return sentence
    .slice(m.index + m[0].length)
    .replace(/^\s*que(?![\p{L}\p{N}_])/iu, "")
    .trim();
}

const NOTE_ADDRESS = /^\s*(?:(?:ei|oi|ok)[\s,]+)?tovel(?![\p{L}\p{N}_])[\s,.:!-]*/iu;
const NOTE_IN_TAB = /^(?:anota|anote|anotar|escreve|escreva)\s+(?:na|em)\s+aba\s+(.+?)\s*[:,–-]\s*(.+)$/isu;
const NOTE_IN_NOTE =
  /^(?:anota|anote|anotar|coloca|coloque|adiciona|adicione|bota|bote|poe|põe|ponha|inclui|inclua)\s+(.+?)\s+(?:na|no)\s+((?:(?:minha|meu)\s+)?(?:lista|nota|bloco).*)$/isu;

export function note_quick_rule(sentence: string): Slots | null {
  const s = sentence.replace(NOTE_ADDRESS, "").replace(/[.!]+\s*$/u, "").trim();
  const tab = NOTE_IN_TAB.exec(s);
  if (tab) {
    const [aba, texto] = [tab[1].trim(), tab[2].trim()];
    return aba && texto ? { aba, texto } : null;
  }
  const note = NOTE_IN_NOTE.exec(s);
  if (note) {
    const [texto, nota] = [note[1].trim(), note[2].trim()];
    return texto && nota ? { texto, nota } : null;
  }
  return null;
}

const NEWS_ADDRESS = /^\s*(?:(?:ei|oi)[\s,]+)?tovel(?![\p{L}\p{N}_])[\s,]*/iu;
const NEWS = "not[ií]cias";
const OF = "(?:sobre|de|do|da|dos|das)";
const NEWS_UNFOLLOW = new RegExp(`^(?:para|pare|parar)\\s+de\\s+(?:acompanhar|seguir)\\s+(?:(?:as\\s+)?${NEWS}\\s+)?(?:${OF}\\s+)?(.+)$`, "isu");
const NEWS_FOLLOW = new RegExp(`^(?:acompanha|acompanhe|acompanhar|segue|siga|seguir)\\s+(?:as\\s+)?${NEWS}\\s+${OF}\\s+(.+)$`, "isu");
const NEWS_TOPIC = new RegExp(
  `^(?:(?:me\\s+mostra|mostre|abre|abra|lê|le|leia|quais\\s+as|quais\\s+são\\s+as|tem)\\s+)?(?:as\\s+)?(?:últimas\\s+)?${NEWS}\\s+${OF}\\s+(.+)$`,
  "isu",
);

export function news_quick_rule(sentence: string): { id: string; slots: Slots } | null {
  const s = sentence.replace(NEWS_ADDRESS, "").replace(/[?.!]+\s*$/u, "").trim();
  const rules: [RegExp, string][] = [
    [NEWS_UNFOLLOW, "news.unfollow"],
    [NEWS_FOLLOW, "news.follow"],
    [NEWS_TOPIC, "news.topic"],
  ];
  for (const [rule, id] of rules) {
    const m = rule.exec(s);
    if (!m) continue;
    const topico = m[1].trim();
    if (topico === "" || (id === "news.topic" && topico.toLowerCase() === "hoje")) return null;
    return { id, slots: { topico } };
  }
  return null;
}
