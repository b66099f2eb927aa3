// The island's side of voice input: a held voice key starts a listen, its
// reply becomes one catalogue command (asking for a missing detail or a
// confirmation first when needed) or a dictation, and the outcome is shown
// in the voice view, spoken, or written into the chat for typed commands.
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import {
  build_understand,
  command_phrases,
  command_suggestions,
  looks_like_command,
  message_after_saying,
  news_quick_rule,
  next_missing_slot,
  normalise_sentence,
  note_quick_rule,
  read_understood,
  recogniser_phrases,
  voiceCommand,
  type Slots,
  type WaitingState,
} from "../../engine/voice_catalogue";
import { VOICE_ACTIONS, type ActionRun, type VoiceHooks } from "./actions";
import { LevelMeter } from "./meter";
import { dictationFailureText, listenErrorText } from "./texts";

export type VoiceKind = "command" | "dictate";
export type VoicePhase = "listening" | "thinking" | "asking" | "confirm" | "done" | "error" | "unknown" | "help";

export interface VoiceState {
  phase: VoicePhase;
  heard: string;
  message: string;
  question?: string;
  details?: string[];
  confirmLabel?: string;
  editable?: boolean;
  suggestions?: string[];
  dictating: boolean;
  from: string;
  waiting?: "answer" | "confirm";
  undo?: () => void;
}

export const TAP_MS = 150;
export const BUSY_RETRIES = 15;
export const BUSY_WAIT_MS = 150;
export const QUESTION_MS = 20_000;
export const UNKNOWN_MS = 15_000;
export const DONE_MS = 2600;
export const SPOKEN_MS = 4400;
export const ERROR_MS = 5200;

const YES = new Set(["sim", "s", "pode", "ok", "isso", "claro", "pode sim", "sim pode", "confirmo", "beleza", "manda", "pode mandar", "pode criar", "pode marcar", "confirma", "confirmar"]);
const NO = new Set(["nao", "n", "nao quero", "cancela", "cancelar", "deixa", "deixa pra la", "esquece"]);
const MESSAGE_SLOTS = new Set(["whatsapp.send", "mail.compose", "mail.reply"]);

interface Reply {
  text?: unknown;
  offline?: unknown;
  understood?: unknown;
}

interface Confirm {
  question: string;
  details?: string[];
  label: string;
  edit?: () => void;
  run: () => void | Promise<void>;
}

type Command = { id: string | null; slots: Slots };

const errorCode = (e: unknown) => (e instanceof Error ? e.message : String(e));
const withoutSaying = (text: string) => text.replace(/^\s*(?:dizendo|falando)(?![\p{L}\p{N}_])[\s,:]*/iu, "").trim();

export class VoiceController {
  readonly meter = new LevelMeter();
  listening = false;
  token = 0;
  mode: VoiceKind = "command";
  heldSince: number | null = null;
  released = false;
  waiting: WaitingState | null = null;
  typing = false;
  private confirm: Confirm | null = null;
  private waitingInChat = false;
  private from = "overview";
  private wasOpen = false;
  private dictationFrom = "";
  private closeTimer: ReturnType<typeof setTimeout> | null = null;
  private expiryTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly hooks: VoiceHooks) {}

  private get store() {
    return this.hooks.store;
  }

  private now(): number {
    return Date.now();
  }

  get state(): VoiceState | null {
    return this.store.voice as VoiceState | null;
  }

  private setState(next: VoiceState | null): void {
    this.store.voice = next;
    this.store.notify();
    // Nothing draws the compact island's voice pill yet: an outcome of a quiet listen opens the voice view.
    if (next && next.phase !== "listening" && next.phase !== "thinking" && this.store.voiceQuiet && !this.hooks.isOpen()) {
      this.store.voiceQuiet = false;
      this.hooks.actions.setView("voice");
    }
  }

  private patch(part: Partial<VoiceState>): void {
    if (this.state) this.setState({ ...this.state, ...part });
  }

  // ---- events of the native side

  level(peak: unknown): void {
    if (this.listening && typeof peak === "number") this.meter.level(peak, this.now());
  }

  thinking(): void {
    if (this.listening && this.state?.phase === "listening") this.patch({ phase: "thinking" });
  }

  partial(text: unknown): void {
    if (this.listening && this.state?.phase === "listening" && typeof text === "string") this.patch({ heard: text });
  }

  // ---- the key

  press(mode: VoiceKind): void {
    if (this.listening) {
      if (this.state?.phase !== "thinking") {
        this.heldSince = -Infinity;
        return;
      }
      this.token++;
      this.listening = false;
    }
    this.mode = mode;
    if (this.waiting && !this.showing()) this.dropQuestion();
    this.wasOpen = this.hooks.isOpen();
    const view = this.store.view;
    this.from = this.wasOpen && view !== "voice" && view !== "dictation" ? view : this.state?.from ?? "overview";
    this.heldSince = this.now();
    this.released = false;
    this.hooks.hush();
    void this.listen();
  }

  release(): void {
    if (this.heldSince === null || !this.listening) return;
    if (this.now() - this.heldSince < TAP_MS) {
      this.token++;
      this.listening = false;
      this.heldSince = null;
      void NativeApi.voiceStop();
      this.goBack();
      return;
    }
    this.released = true;
    void NativeApi.voiceStop();
    this.hooks.play("tick");
  }

  cancel(): void {
    this.dropQuestion();
    this.clearTimers();
    this.hooks.hush();
    if (this.listening) {
      this.token++;
      this.listening = false;
      void NativeApi.voiceStop();
    }
    if (this.state) this.setState(null);
    this.store.voiceQuiet = false;
  }

  // ---- one listen

  private async listen(): Promise<void> {
    this.clearTimers();
    const token = ++this.token;
    this.listening = true;
    this.meter.reset(this.now());
    const dictation = this.mode === "dictate";
    const waiting = dictation ? null : this.waiting;
    this.dictationFrom = this.from;
    const quiet = !dictation && this.store.mode === "compact";
    this.store.voiceQuiet = quiet;
    const question = waiting ? (waiting.kind === "answer" ? waiting.question : waiting.summary) : undefined;
    this.setState({ phase: "listening", heard: "", message: "", question, dictating: dictation, from: this.from, waiting: waiting?.kind });
    if (!quiet) this.hooks.actions.setView("voice");
    this.hooks.play("peek");

    const phrases = dictation ? [] : [...recogniser_phrases(waiting !== null), ...this.hooks.taughtPhrases(), ...(waiting ? [] : this.hooks.priorityPhrases())];
    const understand = dictation ? null : build_understand(new Date(this.now()), waiting);
    const language = this.store.settings.language;
    for (let attempt = 0; ; attempt++) {
      let reply: Reply;
      try {
        reply = (await NativeApi.voiceListen(language, true, phrases, dictation, understand)) as Reply;
      } catch (e) {
        if (token !== this.token) return;
        const code = errorCode(e);
        if (code === "busy" && attempt < BUSY_RETRIES) {
          await new Promise((r) => setTimeout(r, BUSY_WAIT_MS));
          if (token !== this.token) return;
          if (this.released) {
            this.listening = false;
            this.goBack();
            return;
          }
          continue;
        }
        this.listening = false;
        if (code === "noSpeech" && waiting) {
          this.askAgain();
          return;
        }
        this.hooks.play("error");
        this.show("error", "", listenErrorText(code));
        return;
      }
      if (token !== this.token) return;
      this.listening = false;
      this.heldSince = null;
      const text = typeof reply?.text === "string" ? reply.text.trim() : "";
      if (dictation) this.typePrompt(text);
      else await this.act(reply, text);
      return;
    }
  }

  // Voice view or its compact form still showing this listen's outcome.
  private showing(): boolean {
    if (!this.state) return false;
    if (this.hooks.isOpen()) return this.store.view === "voice";
    return this.store.voiceQuiet;
  }

  // ---- a dictation

  typePrompt(text: string): void {
    if (this.hooks.waDraft(this.dictationFrom, text)) {
      this.setState(null);
      return;
    }
    this.store.dictationDraft = text;
    this.store.dictationRev++;
    this.setState(null);
    this.hooks.actions.setView("dictation");
  }

  async sendDictation(text: string): Promise<boolean> {
    try {
      await NativeApi.sendToClaude(text);
    } catch (e) {
      this.hooks.play("error");
      this.hooks.notice({ app: "Claude", sender: t("Didn't reach Claude"), text: dictationFailureText(errorCode(e)), ms: 6000 });
      return false;
    }
    this.store.dictationDraft = "";
    this.store.dictationRev++;
    this.setState(null);
    this.store.view = this.store.defaultView;
    this.hooks.actions.collapse();
    this.hooks.play("finish");
    this.hooks.notice({
      app: "Claude",
      sender: t("Sent to Claude"),
      text: t("Your prompt is in the open conversation."),
      ms: 3500,
      onOpen: () => void NativeApi.openClaudeApp(),
    });
    return true;
  }

  cancelDictation(): void {
    this.store.dictationDraft = "";
    this.store.dictationRev++;
    this.hooks.actions.setView(this.dictationFrom || this.store.defaultView);
  }

  // ---- a spoken command

  private async act(reply: Reply, heard: string): Promise<void> {
    if (!this.showing()) return;
    const offline = reply?.offline === true;
    if (!this.waiting && this.hooks.pcTask(heard, !offline)) return;
    let command: Command;
    let text = heard;
    if (offline) {
      command = command_phrases(heard) ?? { id: null, slots: {} };
    } else {
      const understood = read_understood(reply?.understood ?? null);
      command = understood;
      if (understood.text) text = understood.text;
    }
    if (!this.waiting && !command.id) command = this.hooks.prioritySentence(text) ?? command;
    this.patch({ heard: text });
    await this.handle(command, text, false);
  }

  // A sentence from the chat; true when it was taken as a command.
  async typed(sentence: string, fromField: boolean): Promise<boolean> {
    if (this.waiting && !this.waitingInChat) this.dropQuestion();
    if (fromField && !this.waiting && this.hooks.pcTask(sentence, true)) return true;
    const said = normalise_sentence(sentence);
    const waiting = this.waiting;
    let command: Command | null = null;
    if (waiting?.kind === "confirm" && this.confirm) {
      if (said === "editar" && this.confirm.edit) {
        const edit = this.confirm.edit;
        this.dropQuestion();
        edit();
        return true;
      }
      if (YES.has(said)) command = { id: "confirm", slots: {} };
    }
    if (!command && waiting && NO.has(said)) command = { id: "cancel", slots: {} };
    if (!command && waiting?.kind === "answer" && !command_phrases(sentence)) {
      command = { id: waiting.id, slots: { [waiting.slot]: withoutSaying(sentence) } };
    }
    command ??= command_phrases(sentence);
    if (!command && !waiting) command = this.hooks.prioritySentence(sentence);
    if (!command && !waiting) {
      const note = note_quick_rule(sentence);
      command = note ? { id: "notes.add", slots: note } : news_quick_rule(sentence);
    }
    if (!command && (waiting || looks_like_command(sentence))) {
      try {
        const understood = read_understood(await NativeApi.voiceUnderstand(sentence, build_understand(new Date(this.now()), waiting)));
        command = understood;
        if (understood.id === "mail.compose" && !understood.slots.mensagem) {
          const message = message_after_saying(sentence);
          if (message) command = { id: understood.id, slots: { ...understood.slots, mensagem: message } };
        }
      } catch {
        command = null;
      }
    }
    if (!command?.id || command.id === "claude.ask") return false;
    if (command.id === "confirm" && waiting?.kind !== "confirm") return false;
    if (command.id === "cancel" && !waiting) return false;
    this.typing = true;
    try {
      await this.handle(command, sentence, true);
    } finally {
      this.typing = false;
    }
    return true;
  }

  private async handle(command: Command, heard: string, typed: boolean): Promise<void> {
    const waiting = this.waiting;
    let { id, slots } = command;
    if (id === "cancel") {
      if (waiting) {
        this.dropQuestion();
        this.show("done", heard, t("All right, cancelled."));
      } else if (!this.hooks.pcAnswer(false)) this.unknown(heard);
      return;
    }
    if (id === "confirm") {
      if (waiting?.kind === "confirm" && this.confirm) {
        const run = this.confirm.run;
        this.dropQuestion();
        await run();
      } else if (!this.hooks.pcAnswer(true)) this.unknown(heard);
      return;
    }
    if (waiting?.kind === "answer" && (!id || (id === waiting.id && !slots[waiting.slot]))) {
      const value = withoutSaying(heard);
      if (value) {
        slots = { ...slots, [waiting.slot]: value };
        id = waiting.id;
      }
    }
    if (!id) {
      if (waiting?.kind === "answer") this.ask(waiting.id, waiting.slot, waiting.question, waiting.slots, t("I didn't understand the answer."));
      else if (typed || !this.hooks.pcRun(heard)) this.unknown(heard);
      return;
    }
    const entry = voiceCommand(id);
    if (!entry) {
      this.unknown(heard);
      return;
    }
    if (slots.pessoa) slots = { ...slots, pessoa: this.hooks.resolvePerson(slots.pessoa) };
    if (waiting?.kind === "answer" && waiting.id === id) slots = { ...waiting.slots, ...slots };
    if (MESSAGE_SLOTS.has(id) && slots.mensagem) slots = { ...slots, mensagem: withoutSaying(slots.mensagem).replace(/^que(?![\p{L}\p{N}_])\s*/iu, "") };
    this.dropQuestion();
    const missing = next_missing_slot(entry, slots);
    if (missing?.ask) {
      this.ask(id, missing.name, missing.ask, slots);
      return;
    }
    if (id === "reminder.add" && !slots.hora && !slots.minutos) {
      this.ask(id, "hora", t("For when?"), slots);
      return;
    }
    const action = VOICE_ACTIONS[id];
    if (!action) {
      this.unknown(heard);
      return;
    }
    await action(this.run(id, slots, heard, typed));
  }

  private run(id: string, slots: Slots, heard: string, typed: boolean): ActionRun {
    return {
      id,
      slots,
      heard,
      typed,
      hooks: this.hooks,
      show: (phase, message, options = {}) => this.show(phase, heard, message, options.speak === true, options.undo),
      ask: (slot, question) => this.ask(id, slot, question, slots),
      confirmFirst: (c) => this.confirmFirst(heard, c),
      unknown: () => this.unknown(heard),
      help: () => this.help(heard),
    };
  }

  // ---- questions

  private ask(id: string, slot: string, question: string, slots: Slots, message = ""): void {
    this.waiting = { kind: "answer", question, slot, id, slots };
    this.waitingInChat = this.typing;
    if (this.typing) {
      this.hooks.chatSay(message ? `${message} ${question}` : question);
    } else {
      this.setState({ ...this.base(), phase: "asking", message, question, waiting: "answer" });
      this.hooks.play("pop");
    }
    this.expireQuestion();
  }

  private askAgain(): void {
    const w = this.waiting;
    if (!w) return;
    if (w.kind === "answer") this.ask(w.id, w.slot, w.question, w.slots);
    else if (this.confirm) this.confirmFirst(this.state?.heard ?? "", this.confirm);
  }

  private confirmFirst(heard: string, c: Confirm): void {
    this.confirm = c;
    this.waiting = { kind: "confirm", summary: c.question };
    this.waitingInChat = this.typing;
    if (this.typing) {
      const details = (c.details ?? []).map((d) => `\n- ${d}`).join("");
      const label = c.label.toLowerCase();
      const reply = c.edit
        ? t("Answer **yes** to {label}, **edit** to change it first, or **no** to cancel.", { label })
        : t("Answer **yes** to {label}, or **no** to cancel.", { label });
      this.hooks.chatSay(`**${c.question}**${details}\n\n${reply}`);
    } else {
      this.setState({ ...this.base(), phase: "confirm", heard, message: "", question: c.question, details: c.details ?? [], confirmLabel: c.label, editable: !!c.edit, waiting: "confirm" });
      this.hooks.play("pop");
    }
    this.expireQuestion();
  }

  // Pressed in the confirm view.
  confirmNow(): void {
    void this.handle({ id: "confirm", slots: {} }, "", false);
  }

  editNow(): void {
    const edit = this.confirm?.edit;
    this.dropQuestion();
    this.setState(null);
    edit?.();
  }

  private expireQuestion(): void {
    if (this.expiryTimer) clearTimeout(this.expiryTimer);
    const waiting = this.waiting;
    this.expiryTimer = setTimeout(() => {
      if (this.waiting !== waiting) return;
      this.dropQuestion();
      if (!this.listening && this.state && (this.state.phase === "asking" || this.state.phase === "confirm")) this.close();
    }, QUESTION_MS);
  }

  private dropQuestion(): void {
    this.waiting = null;
    this.confirm = null;
    this.waitingInChat = false;
    if (this.expiryTimer) clearTimeout(this.expiryTimer);
    this.expiryTimer = null;
  }

  // ---- outcomes

  private base(): VoiceState {
    return { phase: "done", heard: this.state?.heard ?? "", message: "", dictating: false, from: this.from };
  }

  show(phase: "done" | "error", heard: string, message: string, spoken = false, undo?: () => void): void {
    if (this.typing) {
      this.hooks.chatSay(message);
      return;
    }
    this.setState({ ...this.base(), phase, heard: heard || (this.state?.heard ?? ""), message, undo });
    if (phase === "done") {
      this.hooks.play("finish");
      const s = this.store.settings;
      if (spoken && s.voiceReplies !== false && s.soundEnabled !== false) this.hooks.speak(message, typeof s.voiceName === "string" ? s.voiceName : null);
    }
    this.closeAfter(phase === "error" ? ERROR_MS : spoken ? SPOKEN_MS : DONE_MS);
  }

  private unknown(heard: string): void {
    const suggestions = command_suggestions(heard).map((c) => c.say);
    if (this.typing) {
      this.hooks.chatSay(t("I didn't recognise that command."));
      return;
    }
    this.setState({ ...this.base(), phase: "unknown", heard, message: t("I didn't recognise that command."), suggestions });
    this.hooks.play("error");
    this.closeAfter(UNKNOWN_MS);
  }

  private help(heard: string): void {
    this.setState({ ...this.base(), phase: "help", heard, message: t("Things you can say:") });
    this.closeAfter(UNKNOWN_MS);
  }

  private closeAfter(ms: number): void {
    if (this.closeTimer) clearTimeout(this.closeTimer);
    const token = this.token;
    this.closeTimer = setTimeout(() => {
      this.closeTimer = null;
      if (this.waiting || this.listening || token !== this.token) return;
      this.close();
    }, ms);
  }

  private close(): void {
    if (!this.state) return;
    this.goBack();
  }

  // Back to where the listen began: the view before, or the compact island.
  private goBack(): void {
    const from = this.state?.from ?? this.from;
    this.setState(null);
    this.store.voiceQuiet = false;
    if (!this.hooks.isOpen() || this.store.view !== "voice") return;
    if (this.wasOpen) this.hooks.actions.setView(from);
    else this.hooks.actions.collapse();
  }

  private clearTimers(): void {
    if (this.closeTimer) clearTimeout(this.closeTimer);
    this.closeTimer = null;
  }
}
