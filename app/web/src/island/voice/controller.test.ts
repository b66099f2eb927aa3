// The voice controller against a scripted native side and a fake clock.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { IslandStore } from "../../engine";
import { setAppLanguage } from "../../engine/i18n";
import type { Actions } from "../views";
import type { VoiceHooks } from "./actions";
import { spokenReminder, VOICE_ACTIONS, type VoiceAction } from "./actions";
import { VoiceController, type VoiceState } from "./controller";

let shell: ShellDouble;
let uninstall: () => void;
// The answers of voice_listen, one per call, settled by the test.
let listens: { args: Record<string, unknown>; ok(v: unknown): void; no(e: string): void }[];

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 0, 1, 9, 5) });
  setAppLanguage("en");
  shell = new ShellDouble();
  uninstall = shell.install();
  listens = [];
  shell.on("voice_listen", (args) => new Promise((ok, no) => listens.push({ args, ok, no: (e) => no(new Error(e)) })));
  shell.answer("voice_stop", null);
  shell.answer("open_claude_app", true);
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

function setup(open = true) {
  const store = new IslandStore();
  store.mode = open ? "expanded" : "compact";
  store.view = "overview";
  const log: string[] = [];
  const sounds: string[] = [];
  const notices: { sender: string; text: string; ms: number }[] = [];
  const drafts: string[] = [];
  const actions = {
    setView: (v: string) => {
      store.mode = "expanded";
      store.view = v;
      log.push(`view:${v}`);
    },
    collapse: () => {
      store.mode = "compact";
      log.push("collapse");
    },
    openDaily: () => log.push("daily"),
  } as unknown as Actions;
  const hooks: VoiceHooks = {
    store,
    actions,
    isOpen: () => store.mode === "expanded",
    play: (s) => sounds.push(s),
    notice: (c) => notices.push({ sender: c.sender, text: c.text, ms: c.ms }),
    speak: (text) => log.push(`speak:${text}`),
    hush: () => {},
    chatSay: (text) => log.push(`chat:${text}`),
    askChat: (text) => log.push(`ask:${text}`),
    newChat: () => log.push("newChat"),
    openRecap: () => log.push("recap"),
    setTheme: (theme) => log.push(`theme:${theme}`),
    setSound: (on) => log.push(`sound:${on}`),
    pcTask: () => false,
    pcRun: () => false,
    pcAnswer: () => false,
    taughtPhrases: () => [],
    priorityPhrases: () => [],
    prioritySentence: () => null,
    resolvePerson: (n) => n,
    waDraft: (from, text) => (drafts.push(`${from}:${text}`), false),
    calendar: {
      openAt: (day) => log.push(`calendar:${day}`),
      editDraft: (form) => log.push(`draft:${JSON.stringify(form)}`),
      load: async (force) => void log.push(`load:${force}`),
    },
    finance: { load: async (force) => void log.push(`finance:${force}`), write: async () => true },
    notes: {
      addLine: async (text, note) => (log.push(`note:${note}:${text}`), { id: "n", tab: "Geral", title: note || "Notas", blocks: [], changed: 0, docId: "", modified: 0, dirty: true }),
      create: async (title) => (log.push(`create:${title}`), { id: "n", tab: "Geral", title, blocks: [], changed: 0, docId: "", modified: 0, dirty: true }),
      open: async () => null,
    },
    news: { enabled: () => false } as unknown as VoiceHooks["news"],
    // Each Pomodoro action answers its own text; the status opens the view and answers none.
    pomodoro: Object.fromEntries(
      ["start", "pause", "resume", "skip", "stop", "status"].map((op) => [`pomodoro.${op}`, () => (log.push(`pomodoro:${op}`), op === "status" ? null : `Pomodoro ${op}.`)]),
    ),
    // A reminder is made when a time was said (a clock slot, minutes or a digit in the words).
    reminders: {
      fromVoice: (slots, text) => {
        log.push(`remind:${JSON.stringify(slots)}:${text}`);
        const made = slots.time !== undefined || slots.minutes !== undefined || /\d/.test(text);
        return made ? { said: `Anotado: ${slots.title}.`, ask: null, reminder: { id: "r1" } } : { said: "Não entendi para quando.", ask: "Para quando?", reminder: null };
      },
      remove: (id) => void log.push(`remove:${id}`),
      listForVoice: () => (log.push("reminders"), "Um lembrete: 15:00 Dentista."),
    },
  };
  const voice = new VoiceController(hooks);
  const state = () => store.voice as VoiceState | null;
  const settle = () => vi.advanceTimersByTimeAsync(0);
  // A press held for `ms`, then released, with the listen's call made.
  const hold = async (ms = 600, kind: "command" | "dictate" = "command") => {
    voice.press(kind);
    await settle();
    await vi.advanceTimersByTimeAsync(ms);
    voice.release();
    await settle();
  };
  return { store, voice, state, log, sounds, notices, drafts, settle, hold };
}

const offline = (text: string) => ({ text, offline: true, understood: null });
const understood = (text: string, comando: string, slots: Record<string, string> = {}) => ({ text, offline: false, understood: { texto: text, comando, slots } });

describe("the key", () => {
  it("a tap under 150 ms stops the listen and goes back without a word", async () => {
    const s = setup();
    await s.hold(149);
    expect(shell.calls.map((c) => c.command)).toEqual(["voice_listen", "voice_stop"]);
    expect(s.state()).toBeNull();
    expect(s.store.view).toBe("overview");
    listens[0].no("noSpeech");
    await s.settle();
    expect(s.state()).toBeNull();
    expect(s.sounds).not.toContain("error");
  });

  it("a hold of 150 ms is a listen: the key's release stops the recording and ticks", async () => {
    const s = setup();
    await s.hold(150);
    expect(s.state()?.phase).toBe("listening");
    expect(s.sounds).toEqual(["peek", "tick"]);
    expect(listens[0].args).toMatchObject({ language: "pt-BR", held: true, dictation: false });
    expect((listens[0].args.commands as string[]).slice(0, 3)).toEqual(["abre o email", "Tovel abre o email", "Ei Tovel abre o email"]);
  });

  it.each([
    ["pressed again while thinking", (v: VoiceController) => (v.thinking(), v.press("command"))],
    ["cancelled", (v: VoiceController) => v.cancel()],
  ])("a reply that comes after the user %s is ignored", async (_name, after) => {
    const s = setup();
    await s.hold();
    after(s.voice);
    await s.settle();
    listens[0].ok(offline("fecha"));
    await s.settle();
    expect(s.log).not.toContain("collapse");
    if (listens[1]) {
      listens[1].ok(offline("tema escuro"));
      await s.settle();
      expect(s.log).toContain("theme:dark");
    }
  });
});

describe("busy", () => {
  it.each([
    [15, null],
    [16, "Already listening."],
  ])("%i busy answers in a row: %s", async (busy, shown) => {
    const s = setup();
    let calls = 0;
    shell.on("voice_listen", () => {
      calls++;
      if (calls <= busy) throw new Error("busy");
      return offline("tema claro");
    });
    s.voice.press("command");
    await vi.advanceTimersByTimeAsync(150 * 16);
    expect(calls).toBe(Math.min(busy + 1, 16));
    if (shown) expect(s.state()).toMatchObject({ phase: "error", message: shown });
    else expect(s.log).toContain("theme:light");
  });
});

describe("a question pending", () => {
  // "abre a aba" without a tab: asked "Qual aba?".
  async function asked() {
    const s = setup();
    await s.hold();
    listens[0].ok(understood("abre a aba", "tovel.openTab"));
    await s.settle();
    expect(s.state()).toMatchObject({ phase: "asking", question: "Qual aba?" });
    expect(s.voice.waiting).toMatchObject({ kind: "answer", slot: "aba", id: "tovel.openTab" });
    return s;
  }

  it("the next listen offers the confirmation words and tells the model what it waits for", async () => {
    const s = await asked();
    await s.hold();
    expect(listens[1].args.commands).toContain("Ei Tovel cancela");
    expect((listens[1].args.understand as { instruction: string }).instruction).toContain('Tovel has just asked the user "Qual aba?" to fill the slot "aba"');
  });

  it('"cancela" drops it with "Tudo bem, cancelei."', async () => {
    setAppLanguage("pt-BR");
    const s = await asked();
    await s.hold();
    listens[1].ok(offline("cancela"));
    await s.settle();
    expect(s.state()).toMatchObject({ phase: "done", message: "Tudo bem, cancelei." });
    expect(s.voice.waiting).toBeNull();
  });

  it('"noSpeech" asks the question again instead of an error', async () => {
    const s = await asked();
    await s.hold();
    listens[1].no("noSpeech");
    await s.settle();
    expect(s.state()).toMatchObject({ phase: "asking", question: "Qual aba?" });
    expect(s.sounds).not.toContain("error");
  });

  it("an answer that is no command fills the slot", async () => {
    const s = await asked();
    await s.hold();
    listens[1].ok(understood("as notícias", "nenhum"));
    await s.settle();
    expect(s.store.view).toBe("news");
    expect(s.voice.waiting).toBeNull();
  });

  it("expires after 20 seconds and the voice view goes back", async () => {
    const s = await asked();
    await vi.advanceTimersByTimeAsync(19_999);
    expect(s.voice.waiting).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(s.voice.waiting).toBeNull();
    expect(s.state()).toBeNull();
    expect(s.store.view).toBe("overview");
  });
});

describe("outcomes", () => {
  // A row taken out for one case, put back after it.
  const taken: [string, VoiceAction][] = [];
  const withoutRow = (id: string) => {
    taken.push([id, VOICE_ACTIONS[id]]);
    delete VOICE_ACTIONS[id];
  };
  afterEach(() => {
    for (const [id, action] of taken.splice(0)) VOICE_ACTIONS[id] = action;
  });

  it.each([
    ["a listen error", (l: (typeof listens)[0]) => l.no("mic"), "error", /^No microphone available\./, 5200],
    ["a model failure keeps its own text", (l: (typeof listens)[0]) => l.no("gemini: API key missing. Open settings."), "error", /^API key missing\. Open settings\.$/, 5200],
    ["another failure", (l: (typeof listens)[0]) => l.no("api: boom"), "error", /^Speech recognition failed \(boom\)\.$/, 5200],
    ["a command without its feature", (l: (typeof listens)[0]) => (withoutRow("priority.list"), l.ok(offline("quem são as pessoas importantes"))), "unknown", /^I didn't recognise that command\.$/, 15_000],
    ["a done command", (l: (typeof listens)[0]) => l.ok(offline("desliga os sons")), "done", /^Sounds off\.$/, 2600],
  ])("%s shows its phase and stays its time", async (_name, answer, phase, message, ms) => {
    const s = setup();
    await s.hold();
    answer(listens[0]);
    await s.settle();
    expect(s.state()?.phase).toBe(phase);
    expect(s.state()?.message).toMatch(message);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(s.state()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(s.state()).toBeNull();
  });

  it("offers the closest commands for what was not recognised", async () => {
    const s = setup();
    await s.hold();
    listens[0].ok(understood("marca uma reunião com o João", "nenhum"));
    await s.settle();
    expect(s.state()?.suggestions?.[0]).toBe("cria um evento {título} {dia} às {hora}");
  });

  it("a reply for a view no longer showing is dropped", async () => {
    const s = setup();
    await s.hold();
    s.store.view = "inbox";
    listens[0].ok(offline("desliga os sons"));
    await s.settle();
    expect(s.log).not.toContain("sound:false");
  });
});

describe("dictation", () => {
  it("goes to the dictation view and reaches send_to_claude, then says so", async () => {
    const s = setup();
    shell.answer("send_to_claude", null);
    await s.hold(900, "dictate");
    expect(listens[0].args).toMatchObject({ dictation: true, commands: [], understand: null, held: true });
    listens[0].ok({ text: " refatora o parser ", offline: false, understood: null });
    await s.settle();
    expect(s.store.view).toBe("dictation");
    expect(s.store.dictationDraft).toBe("refatora o parser");
    expect(await s.voice.sendDictation("refatora o parser")).toBe(true);
    expect(shell.calls.filter((c) => c.command === "send_to_claude").map((c) => c.args)).toEqual([{ text: "refatora o parser" }]);
    expect(s.notices).toEqual([{ sender: "Sent to Claude", text: "Your prompt is in the open conversation.", ms: 3500 }]);
    expect(s.log.at(-1)).toBe("collapse");
    expect(s.store.dictationDraft).toBe("");
    expect(s.sounds.at(-1)).toBe("finish");
  });

  it.each([
    ["noClaude", "The Claude app isn't open. Open it, then send again."],
    ["focus", "The system wouldn't bring Claude up. Try again."],
    ["typing", "I couldn't type into Claude. Click its message box once and try again."],
  ])("%s keeps the draft and says why", async (code, text) => {
    const s = setup();
    shell.fail("send_to_claude", code);
    s.store.dictationDraft = "oi";
    expect(await s.voice.sendDictation("oi")).toBe(false);
    expect(s.notices).toEqual([{ sender: "Didn't reach Claude", text, ms: 6000 }]);
    expect(s.store.dictationDraft).toBe("oi");
    expect(s.sounds).toEqual(["error"]);
  });
});

describe("typed in the chat", () => {
  it.each([
    ["an exact phrase", "Tovel, tema escuro", null, true, ["theme:dark", "chat:Dark theme."]],
    ["a plain question never reaches the model", "qual a capital da França?", null, false, []],
    ["a command the model finds", "põe o tema escuro por favor", { texto: "", comando: "tovel.theme", slots: { tema: "escuro" } }, true, ["theme:dark", "chat:Dark theme."]],
    ["the model finding none", "mostra uma coisa", { texto: "", comando: "nenhum" }, false, []],
    ["the model failing", "mostra uma coisa", new Error("ai: down"), false, []],
    ["a question for the chat itself", "mostra uma coisa", { texto: "", comando: "claude.ask", slots: { texto: "x" } }, false, []],
  ])("%s", async (_name, sentence, answer, taken, log) => {
    const s = setup();
    shell.on("voice_understand", () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    expect(await s.voice.typed(sentence, true)).toBe(taken);
    expect(s.log).toEqual(log);
    expect(shell.calls.some((c) => c.command === "voice_understand")).toBe(answer !== null);
  });

  it("asks a missing detail in the chat and takes the next sentence as its value", async () => {
    const s = setup();
    shell.answer("voice_understand", { texto: "", comando: "tovel.openTab", slots: {} });
    expect(await s.voice.typed("abre uma aba", true)).toBe(true);
    expect(s.log).toEqual(["chat:Qual aba?"]);
    expect(await s.voice.typed("notícias", true)).toBe(true);
    expect(s.store.view).toBe("news");
    expect(shell.calls.filter((c) => c.command === "voice_understand")).toHaveLength(1);
  });
});

describe("the compact island", () => {
  it("listens quietly and opens the voice view for the outcome, then folds back", async () => {
    const s = setup(false);
    await s.hold();
    expect(s.store.voiceQuiet).toBe(true);
    expect(s.log).toEqual([]);
    listens[0].ok(offline("liga os sons"));
    await s.settle();
    expect(s.log).toEqual(["sound:true", "view:voice"]);
    expect(s.state()?.message).toBe("Sounds on.");
    await vi.advanceTimersByTimeAsync(2600);
    expect(s.log.at(-1)).toBe("collapse");
  });
});

describe("mail", () => {
  const DAY = 24 * 3600 * 1000;
  // Connected accounts by id with their inbox's unread count and items.
  function withMail(accounts: Record<string, { address: string; total?: number; items?: unknown[] }>) {
    const s = setup();
    const extra: { id: string; address: string }[] = [];
    const record: Record<string, unknown> = { gmail: "", outlook: "", extra };
    for (const [id, a] of Object.entries(accounts)) {
      if (id.includes("-")) extra.push({ id, address: a.address });
      else record[id] = a.address;
      s.store.mailInboxes[id] = { account: id, folder: "inbox", status: "ok", items: a.items ?? [], total: a.total ?? 0, fresh: [] };
    }
    s.store.settings = { ...s.store.settings, mailAccounts: record };
    return s;
  }
  const said = async (s: ReturnType<typeof setup>, sentence: string) => {
    await s.hold();
    listens.at(-1)!.ok(offline(sentence));
    await s.settle();
  };

  it.each([
    ["the Gmail account with the most unread mail", "abre o gmail", "gmail-2", null],
    ["the inbox as it was when no kind is named", "abre o email", "gmail", null],
    ["a kind without accounts", "abre o outlook", "gmail", "Outlook isn't connected."],
  ])("opening mail: %s", async (_name, sentence, shown, error) => {
    const s = withMail({ gmail: { address: "a@x.test", total: 1 }, "gmail-2": { address: "b@x.test", total: 4 }, "gmail-3": { address: "c@x.test", total: 4 } });
    s.store.mailFolder = "spam";
    await said(s, sentence);
    expect(s.store.mailInboxShown).toBe(shown);
    if (error) {
      expect(s.state()).toMatchObject({ phase: "error", message: error });
      expect(s.store.view).not.toBe("inbox");
    } else {
      expect(s.store.view).toBe("inbox");
      expect(s.store.mailFolder).toBe("inbox");
      expect(s.state()).toBeNull();
    }
  });

  it.each([
    ["no account", {}, "en", "error", "Connect an email first: Settings → Connections → Email."],
    ["nothing unread", { gmail: { address: "a@x.test" } }, "en", "done", "No unread email."],
    ["one account", { gmail: { address: "a@x.test", total: 3 } }, "en", "done", "3 unread emails."],
    ["each account", { gmail: { address: "a@x.test", total: 1 }, "outlook-2": { address: "o@x.test", total: 0 } }, "en", "done", "a@x.test: 1 unread email. o@x.test: 0 unread emails."],
    ["in Portuguese", { gmail: { address: "a@x.test", total: 1 }, outlook: { address: "o@x.test", total: 2 } }, "pt-BR", "done", "a@x.test: 1 não lido. o@x.test: 2 não lidos."],
  ] as const)("unread mail: %s", async (_name, accounts, language, phase, message) => {
    setAppLanguage(language);
    const s = withMail(accounts);
    await said(s, "quantos emails não lidos eu tenho");
    expect(s.state()).toMatchObject({ phase, message });
    expect(s.log.includes(`speak:${message}`)).toBe(phase === "done");
  });

  it("the week's mail goes to the chat, newest first, with the unread ones marked", async () => {
    const now = Date.now();
    const s = withMail({
      gmail: {
        address: "a@x.test",
        items: [
          { fromName: "Ana", fromAddress: "ana@x.test", subject: "Old", date: now - 8 * DAY, unread: true },
          { fromName: "", fromAddress: "bo@x.test", subject: "Invoice", date: now - DAY, unread: true },
        ],
      },
      outlook: { address: "o@x.test", items: [{ fromName: "Caio", fromAddress: "c@x.test", subject: "Lunch", date: now - 1000, unread: false }] },
    });
    await said(s, "resume meus emails");
    expect(s.log.filter((l) => l.startsWith("ask:"))).toEqual(["ask:Sum up my emails of the last seven days, the important ones first:\n- Caio: Lunch\n- bo@x.test: Invoice [unread]"]);
    expect(s.state()).toBeNull();
  });

  it("the newest mail of every inbox opens in the inbox view, read", async () => {
    const now = Date.now();
    const s = withMail({
      gmail: { address: "a@x.test", total: 1, items: [{ account: "gmail", uid: 3, subject: "Old", date: now - DAY, unread: false }] },
      "outlook-2": { address: "o@x.test", total: 2, items: [{ account: "outlook-2", uid: 7, subject: "New", date: now - 1000, unread: true }] },
    });
    shell.answer("mail_open", { account: "outlook-2", uid: 7, subject: "New" });
    await said(s, "abre o último email");
    expect(shell.calls.filter((c) => c.command === "mail_open").map((c) => c.args)).toEqual([{ account: "outlook-2", folder: "inbox", uid: 7 }]);
    expect(s.store.view).toBe("inbox");
    expect(s.store.mailInboxShown).toBe("outlook-2");
    expect(s.store.mailOpened).toMatchObject({ uid: 7, subject: "New" });
    expect(s.store.mailInboxes["outlook-2"].total).toBe(1);
  });

  it("no mail to open says so", async () => {
    const s = withMail({ gmail: { address: "a@x.test" } });
    await said(s, "abre o último email");
    expect(s.state()).toMatchObject({ phase: "error", message: "There are no emails in the inbox." });
  });

  it.each([
    ["no account", {}, "error", "Connect an email first: Settings → Connections → Email."],
    ["nothing unread", { gmail: { address: "a@x.test" } }, "done", "No unread email."],
  ] as const)("marking all read: %s", async (_name, accounts, phase, message) => {
    const s = withMail(accounts);
    await said(s, "marca todos como lidos");
    expect(s.state()).toMatchObject({ phase, message });
    expect(shell.calls.some((c) => c.command === "mail_mark_all_read")).toBe(false);
  });

  it("marking all read asks first, then marks every inbox that has unread mail", async () => {
    setAppLanguage("pt-BR");
    const s = withMail({
      gmail: { address: "a@x.test", total: 2, items: [{ account: "gmail", uid: 4, unread: true }] },
      outlook: { address: "o@x.test", total: 0 },
      "outlook-2": { address: "p@x.test", total: 1 },
    });
    shell.answer("mail_mark_all_read", 1);
    await said(s, "marca todos como lidos");
    expect(s.state()).toMatchObject({ phase: "confirm", question: "Marcar os 3 emails não lidos como lidos?", confirmLabel: "Marcar" });
    expect(shell.calls.some((c) => c.command === "mail_mark_all_read")).toBe(false);
    s.voice.confirmNow();
    await s.settle();
    expect(shell.calls.filter((c) => c.command === "mail_mark_all_read").map((c) => c.args)).toEqual([
      { account: "gmail", folder: "inbox" },
      { account: "outlook-2", folder: "inbox" },
    ]);
    expect(s.state()).toMatchObject({ phase: "done", message: "Pronto, todos lidos." });
    expect(s.store.mailInboxes.gmail).toMatchObject({ total: 0, items: [{ unread: false }] });
    expect(s.log.some((l) => l.startsWith("speak:"))).toBe(false);
  });

  it("marking all read that the server refuses says so", async () => {
    setAppLanguage("pt-BR");
    const s = withMail({ gmail: { address: "a@x.test", total: 1 } });
    shell.fail("mail_mark_all_read", "offline");
    await said(s, "marca todos como lidos");
    expect(s.state()).toMatchObject({ phase: "confirm", question: "Marcar 1 email como lido?" });
    s.voice.confirmNow();
    await s.settle();
    expect(s.state()).toMatchObject({ phase: "error", message: "O servidor de email não respondeu. Tente de novo." });
    expect(s.store.mailInboxes.gmail.total).toBe(1);
  });

  it("a week without mail says so instead of asking the chat", async () => {
    const s = withMail({ gmail: { address: "a@x.test" } });
    await said(s, "resume meus emails");
    expect(s.state()).toMatchObject({ phase: "error", message: "There are no emails from the last seven days." });
    expect(s.log.some((l) => l.startsWith("ask:"))).toBe(false);
  });
});

describe("a confirmation", () => {
  const ran: string[] = [];
  const readAll = VOICE_ACTIONS["mail.readAll"];
  beforeEach(() => {
    ran.length = 0;
    VOICE_ACTIONS["mail.readAll"] = (run) =>
      run.confirmFirst({ question: "Marcar os 3 emails não lidos como lidos?", label: "Marcar", run: () => void ran.push("marked") });
  });
  afterEach(() => {
    VOICE_ACTIONS["mail.readAll"] = readAll;
  });

  it("spoken: shows the question and runs on a confirmation word", async () => {
    const s = setup();
    await s.hold();
    listens[0].ok(offline("marca todos como lidos"));
    await s.settle();
    expect(s.state()).toMatchObject({ phase: "confirm", question: "Marcar os 3 emails não lidos como lidos?", confirmLabel: "Marcar", editable: false });
    await s.hold();
    expect(listens[1].args.commands).toContain("pode mandar ver");
    listens[1].ok(offline("Tovel, confirma"));
    await s.settle();
    expect(ran).toEqual(["marked"]);
    expect(s.voice.waiting).toBeNull();
  });

  it("typed: asks in the chat and takes a yes word, and a no word cancels", async () => {
    setAppLanguage("pt-BR");
    const s = setup();
    expect(await s.voice.typed("marca todos os emails como lidos", true)).toBe(true);
    expect(s.log).toEqual(["chat:**Marcar os 3 emails não lidos como lidos?**\n\nResponda **sim** para marcar, ou **não** para cancelar."]);
    expect(await s.voice.typed("Sim!", true)).toBe(true);
    expect(ran).toEqual(["marked"]);
    await s.voice.typed("marca todos como lidos", true);
    expect(await s.voice.typed("não", true)).toBe(true);
    expect(s.log.at(-1)).toBe("chat:Tudo bem, cancelei.");
    expect(ran).toEqual(["marked"]);
  });
});

describe("calendar commands", () => {
  const calendars = [
    { id: "shared", name: "Família", color: "#33B679", writable: false },
    { id: "me", name: "Ana", color: "#039BE5", writable: true },
  ];
  function withCalendar(connected = true, writable = true) {
    const s = setup();
    s.store.settings = { ...s.store.settings, calendarAccount: connected ? "ana@x.test" : "" };
    s.store.agenda = { email: "ana@x.test", defaultCalendar: "shared", calendars: writable ? calendars : calendars.slice(0, 1), events: [] };
    s.store.agendaStatus = "ok";
    return s;
  }
  const say = async (s: ReturnType<typeof setup>, comando: string, slots: Record<string, string>) => {
    await s.hold();
    listens.at(-1)!.ok(understood("…", comando, slots));
    await s.settle();
  };
  const DENTIST = { titulo: "Dentista", data: "2026-01-02", hora: "15:00", local: "Clínica" };

  it("a spoken event is confirmed, created in the first writable calendar and shown at its day", async () => {
    shell.answer("calendar_create", { calendarId: "me", id: "e1", start: 0, end: 0 });
    const s = withCalendar();
    await say(s, "calendar.create", DENTIST);
    expect(s.log).toContain("load:false");
    expect(s.state()).toMatchObject({ phase: "confirm", question: "Dentista", details: ["Friday 2 January · 15:00 – 16:00", "Clínica", "Ana"], confirmLabel: "Create", editable: true });
    expect(shell.calls.some((c) => c.command === "calendar_create")).toBe(false);
    s.voice.confirmNow();
    await s.settle();
    const start = new Date(2026, 0, 2, 15).getTime();
    expect(shell.calls.filter((c) => c.command === "calendar_create").map((c) => c.args.event)).toEqual([
      { calendarId: "me", title: "Dentista", allDay: false, start, startDay: "", end: start + 3_600_000, endDay: "", location: "Clínica", description: "", colorId: "" },
    ]);
    expect(s.state()).toMatchObject({ phase: "done", message: "Event created for Friday 2 January." });
    expect(s.log).toContain("load:true");
    await vi.advanceTimersByTimeAsync(1399);
    expect(s.log).not.toContain("calendar:2026-01-02");
    await vi.advanceTimersByTimeAsync(1);
    expect(s.log).toContain("calendar:2026-01-02");
  });

  it("Edit opens the calendar's form with the spoken event instead", async () => {
    const s = withCalendar();
    await say(s, "calendar.create", { titulo: "Férias", data: "2026-01-02", diaTodo: "sim" });
    expect(s.state()).toMatchObject({ question: "Férias", details: ["Friday 2 January · All day", "Ana"] });
    s.voice.editNow();
    expect(s.log.filter((l) => l.startsWith("draft:")).map((l) => JSON.parse(l.slice(6)))).toEqual([
      { calendarId: "me", title: "Férias", location: "", description: "", colorId: "", allDay: true, startDate: "2026-01-02", startTime: "09:00", endDate: "2026-01-02", endTime: "10:00" },
    ]);
  });

  it.each([
    ["not connected", false, true, null, "Connect Google Calendar first: Settings → Connections → Calendar."],
    ["no writable calendar", true, false, null, "No calendar takes new events."],
    ["the script refusing it", true, true, "api: Exception: no", "Google Calendar didn't take the event. Try again or create it in the Calendar tab."],
  ] as const)("creating: %s", async (_name, connected, writable, failure, message) => {
    if (failure) shell.fail("calendar_create", failure);
    const s = withCalendar(connected, writable);
    await say(s, "calendar.create", DENTIST);
    if (failure) {
      s.voice.confirmNow();
      await s.settle();
    }
    expect(s.state()).toMatchObject({ phase: "error", message });
  });

  it("an unreadable day is asked again, in the user's language", async () => {
    setAppLanguage("pt-BR");
    const s = withCalendar();
    await say(s, "calendar.day", { data: "semana que vem" });
    expect(s.state()).toMatchObject({ phase: "asking", question: "Não entendi o dia." });
    await say(s, "calendar.create", { ...DENTIST, hora: "de tarde" });
    expect(s.state()).toMatchObject({ phase: "asking", question: "Que horas?" });
  });

  it("a day opens the calendar there; open and daily open the tab and the summary", async () => {
    const s = withCalendar();
    await say(s, "calendar.day", { data: "2026-01-20" });
    await say(s, "calendar.open", {});
    expect(s.log).toEqual(expect.arrayContaining(["calendar:2026-01-20", "view:calendar"]));
    expect(s.state()).toBeNull();
  });
});

describe("WhatsApp", () => {
  const CHATS = [
    { id: "ana@c.us", name: "Ana Silva", unread: 2, group: false, archived: false },
    { id: "fam@g.us", name: "Família", unread: 0, group: true, archived: false },
    { id: "old@c.us", name: "Ana Velha", unread: 0, group: false, archived: true },
  ];
  function withChats(state = "ready") {
    const s = setup();
    s.store.settings = { ...s.store.settings, whatsapp: true };
    s.store.waState = { state };
    s.store.waChats = CHATS;
    shell.answer("wa_ask", null);
    return s;
  }
  const heard = async (s: ReturnType<typeof setup>, comando: string, slots: Record<string, string>) => {
    await s.hold();
    listens.at(-1)!.ok(understood("…", comando, slots));
    await s.settle();
  };

  it.each([
    ["not connected", "qr", "whatsapp.send", { pessoa: "ana", mensagem: "oi" }, "Turn on and connect WhatsApp first: Settings → WhatsApp."],
    ["a name that is no chat", "ready", "whatsapp.read", { pessoa: "Zeca" }, "I couldn't find “Zeca” in your WhatsApp chats."],
  ])("%s", async (_name, state, comando, slots, message) => {
    const s = withChats(state);
    await heard(s, comando, slots);
    expect(s.state()).toMatchObject({ phase: "error", message });
    expect(shell.calls.filter((c) => c.command === "wa_ask")).toEqual([]);
  });

  it("a draft opens the chat a part of the name finds, with the message in its field", async () => {
    const s = withChats();
    await heard(s, "whatsapp.send", { pessoa: "a ana", mensagem: " chego às 8 " });
    expect(s.store.view).toBe("whatsapp");
    expect(s.store.waOpen).toEqual({ chat: "ana@c.us" });
    expect(shell.calls.filter((c) => c.command === "wa_ask").map((c) => c.args)).toEqual([{ cmd: { do: "open", chat: "ana@c.us", read: true } }]);
    expect(s.drafts).toEqual(["whatsapp:chego às 8"]);
    expect(s.state()).toBeNull();
  });

  it("reads the unread messages aloud once the page sends them, or says why not", async () => {
    const s = withChats();
    await heard(s, "whatsapp.read", { pessoa: "ana silva" });
    expect(s.store.waOpen).toEqual({ chat: "ana@c.us" });
    s.store.waMsgs = {
      chat: "ana@c.us",
      msgs: [
        { fromMe: false, type: "chat", text: "velha" },
        { fromMe: false, type: "chat", text: "Oi!" },
        { fromMe: true, type: "chat", text: "meu" },
        { fromMe: false, type: "image", text: "" },
      ],
    };
    s.store.notify();
    await s.settle();
    const read = "Ana Silva: Oi! 📷 Photo";
    expect(s.state()).toMatchObject({ phase: "done", message: read });
    expect(s.log).toContain(`speak:${read}`);

    await vi.advanceTimersByTimeAsync(6000);
    await heard(s, "whatsapp.read", { pessoa: "família" });
    expect(s.state()).toMatchObject({ phase: "done", message: "No new messages from Família." });

    await vi.advanceTimersByTimeAsync(6000);
    s.store.waChats = CHATS.map((c) => (c.id === "fam@g.us" ? { ...c, unread: 1 } : c));
    await heard(s, "whatsapp.read", { pessoa: "família" });
    await vi.advanceTimersByTimeAsync(8000);
    expect(s.state()).toMatchObject({ phase: "error", message: "WhatsApp didn't send the messages of Família." });
  });
});

describe("reminders, the Pomodoro and the message counts", () => {
  // WhatsApp ready with two unread chats that count (a muted and an archived one do not), and the
  // notification listener's rows: its WhatsApp row is left out while WhatsApp itself is ready.
  function withMessages(change: (s: ReturnType<typeof setup>) => void = () => {}) {
    const s = setup();
    s.store.settings = { ...s.store.settings, whatsapp: true };
    s.store.waState = { state: "ready" };
    s.store.waChats = [
      { id: "ana@c.us", name: "Ana Silva", unread: 2 },
      { id: "fam@g.us", name: "Família", unread: 1 },
      { id: "mute@c.us", name: "Calado", unread: 4, muted: true },
      { id: "old@c.us", name: "Antigo", unread: 3, archived: true },
      { id: "read@c.us", name: "Lido", unread: 0 },
    ];
    s.store.messageApps = [
      { app: "Microsoft Teams", appId: "teams", count: 7, senders: ["A", "B", "C", "D", "E", "F", "G"] },
      { app: "Telegram", appId: "tg", count: 1, senders: ["Bia", "Bia"] },
      { app: "WhatsApp", appId: "5319275A.WhatsAppDesktop", count: 9, senders: ["X"] },
      { app: "Slack", appId: "slack", count: 0, senders: [] },
    ];
    change(s);
    return s;
  }
  const heard = async (s: ReturnType<typeof setup>, text: string, comando: string, slots: Record<string, string> = {}) => {
    await s.hold();
    listens.at(-1)!.ok(understood(text, comando, slots));
    await s.settle();
  };
  const spoken = (s: ReturnType<typeof setup>) => s.log.filter((l) => l.startsWith("speak:"));

  it.each([
    ["reminder.add", { titulo: "Dentista", hora: "15:00" }, 'remind:{"title":"Dentista","time":"15:00"}:…', "Anotado: Dentista.", false],
    ["reminder.list", {}, "reminders", "Um lembrete: 15:00 Dentista.", true],
    ["pomodoro.start", {}, "pomodoro:start", "Pomodoro start.", false],
    ["pomodoro.pause", {}, "pomodoro:pause", "Pomodoro pause.", false],
    ["pomodoro.resume", {}, "pomodoro:resume", "Pomodoro resume.", false],
    ["pomodoro.skip", {}, "pomodoro:skip", "Pomodoro skip.", false],
    ["pomodoro.stop", {}, "pomodoro:stop", "Pomodoro stop.", false],
    ["pomodoro.status", {}, "pomodoro:status", null, false],
    ["messages.count", {}, null, "WhatsApp: 3 unread messages. Microsoft Teams: 7 unread messages. Telegram: 1 unread message.", true],
    ["messages.senders", {}, null, "WhatsApp: Ana Silva and Família. Microsoft Teams: A, B, C, D, E, and 2 more. Telegram: Bia.", true],
  ])("%s reaches its feature and answers", async (comando, slots, reached, message, speaks) => {
    const s = withMessages();
    await heard(s, "…", comando, slots);
    if (reached) expect(s.log).toContain(reached);
    if (message === null) {
      // Nothing to say: the voice view lets go of the island for the view the action opened.
      expect(s.state()).toBeNull();
    } else {
      expect(s.state()).toMatchObject({ phase: "done", message });
      expect(spoken(s)).toEqual(speaks ? [`speak:${message}`] : []);
    }
    expect(s.state()?.undo !== undefined).toBe(comando === "reminder.add");
  });

  it("a reminder without a time asks for when, takes the answer, and its undo removes it", async () => {
    setAppLanguage("pt-BR");
    const s = setup();
    await heard(s, "me lembra de ligar pro João", "reminder.add", { titulo: "Ligar pro João" });
    expect(s.state()).toMatchObject({ phase: "asking", question: "Para quando?" });
    expect(s.voice.waiting).toMatchObject({ kind: "answer", id: "reminder.add", slot: "hora" });
    expect(s.log.some((l) => l.startsWith("remind:"))).toBe(false);

    await heard(s, "daqui a 20 minutos", "nenhum");
    expect(s.log).toContain('remind:{"title":"Ligar pro João"}:daqui a 20 minutos');
    expect(s.state()).toMatchObject({ phase: "done", message: "Anotado: Ligar pro João." });
    s.state()!.undo!();
    expect(s.log).toContain("remove:r1");

    // A time the reminders cannot read says so, with nothing to undo.
    await vi.advanceTimersByTimeAsync(3000);
    await heard(s, "me lembra do lixo de manhãzinha", "reminder.add", { titulo: "Lixo", hora: "de manhãzinha" });
    expect(s.state()).toMatchObject({ phase: "error", message: "Não entendi para quando." });
    expect(s.state()?.undo).toBeUndefined();
  });

  it.each([
    ["notifications off", "messages.count", {}, (s: ReturnType<typeof setup>) => (s.store.settings.notifications = false), "error", "Turn on notifications in Settings so I can see the messages."],
    ["notifications off still counts WhatsApp itself", "messages.count", { app: "o WhatsApp" }, (s: ReturnType<typeof setup>) => (s.store.settings.notifications = false), "done", "WhatsApp: 3 unread messages."],
    ["notifications off and WhatsApp not ready", "messages.senders", { app: "whatsapp" }, (s: ReturnType<typeof setup>) => ((s.store.settings.notifications = false), (s.store.waState = { state: "qr" })), "error", "Turn on notifications in Settings so I can see the messages."],
    ["an app named by a part of its name", "messages.count", { app: "teams" }, () => {}, "done", "Microsoft Teams: 7 unread messages."],
    ["an app with nothing unread", "messages.count", { app: "no slack" }, () => {}, "done", "No unread messages in Slack."],
    ["an app not known", "messages.senders", { app: "signal" }, () => {}, "done", "No unread messages in Signal."],
    ["WhatsApp not ready counts its notifications", "messages.count", { app: "whatsapp" }, (s: ReturnType<typeof setup>) => (s.store.waState = { state: "qr" }), "done", "WhatsApp: 9 unread messages."],
    ["nothing unread anywhere", "messages.senders", {}, (s: ReturnType<typeof setup>) => ((s.store.waChats = []), (s.store.messageApps = [])), "done", "No unread messages."],
  ])("messages: %s", async (_name, comando, slots, change, phase, message) => {
    const s = withMessages(change);
    await heard(s, "…", comando, slots);
    expect(s.state()).toMatchObject({ phase, message });
  });

  it("messages are said in the user's language", async () => {
    setAppLanguage("pt-BR");
    const s = withMessages((s) => (s.store.messageApps = s.store.messageApps.slice(0, 1)));
    await heard(s, "…", "messages.senders");
    expect(s.state()?.message).toBe("WhatsApp: Ana Silva e Família. Microsoft Teams: A, B, C, D, E e mais 2.");
    await vi.advanceTimersByTimeAsync(5000);
    await heard(s, "…", "messages.count", { app: "whatsapp" });
    expect(s.state()?.message).toBe("WhatsApp: 3 mensagens não lidas.");
  });
});

describe("a reminder's spoken slots", () => {
  it.each([
    [{ titulo: "Água", minutos: "20" }, { title: "Água", minutes: 20 }],
    [{ hora: "15:00", ate: "18:30", antes: "10" }, { time: "15:00", until: "18:30", early: 10 }],
    [{ hora: "15h", ate: "2026-01-02" }, {}],
    [{ cada: "2 horas" }, { every: 120 }],
    [{ cada: "a cada 30 minutos" }, { every: 30 }],
    [{ cada: "meia hora" }, { every: 30 }],
    [{ cada: "de hora em hora" }, { every: 60 }],
    [{ minutos: "vinte e cinco minutos", antes: "1h30" }, { minutes: 25, early: 90 }],
    [{ cada: "todo dia" }, {}],
  ])("%j reads as %j", (slots, read) => {
    expect(JSON.parse(JSON.stringify(spokenReminder(slots)))).toEqual(read);
  });
});
