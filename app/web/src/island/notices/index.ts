// What the island tells the user about the hosted features' news, and how:
// the "wamsg" notice of the open island, the priority banner over another
// view, the WhatsApp pop-ups and the notification isle's cards, each with its
// sound, mascot act and time to stay.
import { NativeApi, pageBox, SOUND_IDS } from "../../engine";
import { translate } from "../../engine/i18n";
import type { ActId } from "../../mascot/acts";
import type { IslandController } from "../controller";
import { priorityByMail, priorityByWa, prioritySound, type PriorityPerson } from "./priority";
import "./notices.css";
import { renderBanner, type Card, type Popup } from "./surfaces";
import { mailNoticeTexts, messageText, noticeApp, type MailItem } from "./texts";

export { mailNoticeTexts, messageText } from "./texts";

const VIP_FOLD_MS = 30_000;
const BANNER_MS = 30_000;
const BATCH_MS = 120_000;
const AFTER_NOTICE_MS = 450;
const MAIL_DROP_MS = 60_000;
const MAIL_RETRY_MS = 3000;
const MAIL_CARD_MS = 4000;
const ENVELOPE_RETRY_MS = 1500;
const ENVELOPE_FOR_MS = 180_000;
const CURSOR_RECHECK_MS = 1000;
const DRAFT_MS = 15_000;
const WATER_CHEER_MS = 2600;
const MAIL_BUSY_VIEWS = new Set(["prompt", "mail", "ask"]);
const ENVELOPE_VIEWS = new Set(["overview", "empty", "inbox"]);

type Rec = Record<string, any>;
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" ? v : "");

interface Line {
  author: string;
  text: string;
}

interface Batch {
  at: number;
  count: number;
  line: Line;
  msg: Rec;
  person: PriorityPerson;
  timer: ReturnType<typeof setTimeout>;
}

export class Notices {
  waQuiet = 0;
  waQuietFrom: string[] = [];
  readonly waBatches = new Map<string, Batch>();
  waWasReady = false;
  mailNotice: { items: MailItem[]; since: number } | null = null;
  claudeNotice: number | null = null;
  private waBannerTimer: ReturnType<typeof setTimeout> | null = null;
  private waFoldTimer: ReturnType<typeof setTimeout> | null = null;
  private waShown: unknown = null;
  private mailNoticeTimer: ReturnType<typeof setTimeout> | null = null;
  private envelopeSince = 0;
  private envelopeTimer: ReturnType<typeof setTimeout> | null = null;
  private draftTimer: ReturnType<typeof setTimeout> | null = null;
  private pcScreenOn = false;
  private bannerShown: Record<string, unknown> | null = null;

  constructor(private readonly c: IslandController) {
    c.store.subscribe(() => this.noticeChanged());
    c.isles.whatsapp.onOpen = (p) => this.openPopup(p);
  }

  private get s(): Rec {
    return this.c.store.settings;
  }

  private now(): number {
    return Date.now();
  }

  // ---- the mascot

  private outOnDesktop(): boolean {
    return this.s.desktopTovel?.onDesktop === true;
  }

  private free(): boolean {
    const d = this.c.drivers;
    return !this.outOnDesktop() && !d.work.active && !this.c.geo.dragged && !d.idle.active && !d.alarm.active && !d.gift.active;
  }

  // An act when the mascot is free, else a surprised look unless it is busy with an act or a drag.
  act(name: ActId): void {
    if (this.free()) {
      this.c.drivers.idle.play(name);
      return;
    }
    const d = this.c.drivers;
    if (!d.idle.active && !d.work.active && !this.c.geo.dragged) this.c.emote("surprised", 1.2);
  }

  private later(ms: number, fn: () => void): void {
    setTimeout(fn, ms);
  }

  // ---- WhatsApp

  private notifyMode(): "island" | "popup" | "count" {
    const m = this.s.waNotifyMode;
    if (m === "island" || m === "popup" || m === "count") return m;
    return this.s.waAutoOpen === true ? "island" : "popup";
  }

  private chatOpen(chat: string): boolean {
    const open = this.c.store.waOpen;
    const id = isRec(open) ? str(open.chat) || str(open.id) : str(open);
    return this.c.isOpen && this.c.store.view === "whatsapp" && id !== "" && id === chat;
  }

  private chatMuted(m: Rec): boolean {
    if (m.muted === true) return true;
    return this.c.store.waChats.some((ch: Rec) => ch && ch.id === m.chat && ch.muted === true);
  }

  // Messages counted while another program was full screen, as one summary.
  quietSummary(holding: boolean): string | null {
    const count = this.waQuiet;
    const from = [...new Set(this.waQuietFrom)];
    this.waQuiet = 0;
    this.waQuietFrom = [];
    if (count <= 0) return null;
    if (this.notifyMode() === "popup") {
      this.c.isles.whatsapp.push({ key: "summary", kind: "summary", name: "WhatsApp", count, vip: false, from, at: this.now() });
      return null;
    }
    if (holding) return null;
    this.c.store.waNotice = { kind: "summary", count };
    return "wamsg";
  }

  // The WhatsApp events pass here first; the WhatsApp feature keeps its own data from them.
  wa(event: string, payload: unknown): void {
    const store = this.c.store;
    if (event === "wa-state" && isRec(payload)) {
      const prev = store.waState;
      const state = str(payload.state);
      const next = state === "qrExpired" && !payload.qr && isRec(prev) && prev.qr ? { ...payload, qr: prev.qr } : payload;
      this.c.whatsapp.handle(event, next);
      if (state === "ready") this.waWasReady = true;
      else if (state === "off" || payload.user === true) this.waWasReady = false;
      else if ((state === "qr" || state === "qrExpired") && this.waWasReady) {
        this.waWasReady = false;
        store.waLoggedOut = true;
        this.c.alert("whatsapp");
      }
      return;
    }
    this.c.whatsapp.handle(event, payload);
    if (event === "wa-new" && isRec(payload)) this.waNew(payload);
    else if (event === "wa-call" && isRec(payload)) this.waCall(payload);
    else if (event === "wa-call-end" && isRec(payload)) this.waCallEnd(payload);
  }

  waNew(m: Rec): void {
    const { store } = this.c;
    const chat = str(m.chat);
    const person = priorityByWa(this.s, chat) ?? (m.group === true ? priorityByWa(this.s, m.from ?? m.authorId) : null);
    if (person) {
      this.priorityMessage(m, person);
      return;
    }
    if (this.chatMuted(m) || (m.group === true && m.mentioned !== true) || this.chatOpen(chat)) return;
    if (store.focusing) {
      this.hold("WhatsApp");
      return;
    }
    if (store.fullscreenQuiet) {
      this.waQuiet++;
      this.waQuietFrom.push(str(m.author) || str(m.name));
      return;
    }
    if (store.mode === "hidden" || store.suspended) return;
    const sound = str(this.s.waSound) || "pop";
    if (sound !== "none" && (SOUND_IDS as readonly string[]).includes(sound)) this.c.sounds.play(sound);
    const line = this.line(m);
    const mode = this.notifyMode();
    if (mode === "popup") {
      this.c.isles.whatsapp.push({ key: chat, kind: "msg", chat, name: str(m.name), lines: [line], count: 1, vip: false, at: this.now() });
      return;
    }
    if (mode === "island") {
      const n = store.waNotice;
      if (this.c.isOpen && store.view === "wamsg" && n?.kind === "msg" && n.chat === chat) {
        store.waNotice = { ...n, lines: [...n.lines, line].slice(-3), count: n.count + 1 };
        store.notify();
      } else {
        store.waNotice = { kind: "msg", chat, name: str(m.name), pic: m.pic ?? null, group: m.group === true, lines: [line], count: 1, vip: false };
        store.notify();
        this.c.alert("wamsg");
      }
      this.later(AFTER_NOTICE_MS, () => this.act("waphone"));
      return;
    }
    this.act("waphone");
  }

  private line(m: Rec): Line {
    return { author: str(m.author) || str(m.name), text: messageText(m) };
  }

  private priorityMessage(m: Rec, person: PriorityPerson): void {
    const { store } = this.c;
    const chat = str(m.chat);
    if (this.chatMuted(m) || this.chatOpen(chat) || store.suspended) return;
    if (store.mode === "hidden" && !store.fullscreenQuiet) return;
    const line = this.line(m);
    const n = store.waNotice;
    if (this.c.isOpen && store.view === "wamsg" && n?.kind === "msg" && n.chat === chat) {
      store.waNotice = { ...n, lines: [...n.lines, line].slice(-3), count: n.count + 1, vip: true };
      store.notify();
      return;
    }
    const b = store.waBanner;
    if (b && b.chat === chat && this.c.isOpen && store.view !== "wamsg") {
      store.waBanner = { ...b, author: line.author, text: line.text, count: (Number(b.count) || 1) + 1, at: this.now() };
      this.bannerChanged();
      return;
    }
    if (m.group === true) {
      const batch = this.waBatches.get(chat);
      if (batch) {
        batch.count++;
        batch.line = line;
        batch.msg = m;
        return;
      }
      this.openBatch(chat, m, person, line);
    }
    this.vipShow(m, person, line, 1);
  }

  // A priority group: the first message shows at once, the rest of the 120 s only count.
  private openBatch(chat: string, m: Rec, person: PriorityPerson, line: Line): void {
    const timer = setTimeout(() => {
      const b = this.waBatches.get(chat);
      this.waBatches.delete(chat);
      if (!b || b.count <= 0) return;
      this.openBatch(chat, b.msg, b.person, b.line);
      this.waBatches.get(chat)!.count = 0;
      this.vipShow(b.msg, b.person, b.line, b.count);
    }, BATCH_MS);
    this.waBatches.set(chat, { at: this.now(), count: 0, line, msg: m, person, timer });
  }

  private vipShow(m: Rec, person: PriorityPerson, line: Line, count: number): void {
    const { store } = this.c;
    if (store.suspended) return;
    const sound = prioritySound(this.s, person);
    if (sound) this.c.sounds.play(sound, true);
    const chat = str(m.chat);
    const quietNow = store.focusing || store.fullscreenQuiet;
    const popup = this.s.priorityNotify === "popup" && !store.fullscreenQuiet;
    if (popup) {
      this.c.isles.whatsapp.push({ key: chat, kind: "msg", chat, name: str(m.name), lines: [line], count, vip: true, at: this.now() });
      if (!quietNow) this.act("urgentpeek");
      return;
    }
    if (this.c.isOpen && store.view !== "wamsg") {
      store.waBanner = { chat, name: str(m.name), pic: m.pic ?? null, group: m.group === true, author: line.author, text: line.text, count, at: this.now() };
      this.bannerChanged();
      if (!quietNow) this.act("urgentpeek");
      return;
    }
    store.waBanner = null;
    this.bannerChanged();
    store.waNotice = { kind: "msg", chat, name: str(m.name), pic: m.pic ?? null, group: m.group === true, lines: [line], count, vip: true };
    store.notify();
    this.c.alert("wamsg", true);
    if (!quietNow) this.later(AFTER_NOTICE_MS, () => this.act("urgent"));
  }

  waCall(call: Rec): void {
    const { store } = this.c;
    if (store.suspended) return;
    const person = priorityByWa(this.s, call.peer);
    if (!person && (store.focusing || store.fullscreenQuiet || store.mode === "hidden")) return;
    if (person && store.mode === "hidden" && !store.fullscreenQuiet) return;
    const mode = person ? (this.s.priorityNotify === "popup" ? "popup" : "island") : this.notifyMode();
    const sound = person ? prioritySound(this.s, person) : "approval";
    const id = str(call.id);
    const record = { id, peer: str(call.peer), name: str(call.name), pic: call.pic ?? null, video: call.video === true, vip: !!person };
    if (mode === "popup" && !store.fullscreenQuiet) {
      this.c.isles.whatsapp.push({ key: `call:${id}`, kind: "call", ...record, count: 1, at: this.now() });
      if (sound) this.c.sounds.play(sound, !!person);
      return;
    }
    store.waBanner = null;
    this.bannerChanged();
    store.waNotice = { kind: "call", ...record };
    store.notify();
    if (sound) this.c.sounds.play(sound, !!person);
    this.c.alert("wamsg", !!person);
  }

  waCallEnd(call: Rec): void {
    const { store } = this.c;
    const id = str(call.id);
    this.c.isles.whatsapp.remove(`call:${id}`);
    if (store.waNotice?.kind === "call" && store.waNotice.id === id) {
      store.waNotice = null;
      if (this.c.isOpen && store.view === "wamsg") this.c.answered();
      store.notify();
    }
  }

  private openPopup(p: Popup): void {
    if (p.kind === "msg" && p.chat) {
      this.c.store.waOpen = { chat: p.chat };
      this.c.alert("whatsapp");
    } else if (p.kind === "summary") {
      this.c.alert("whatsapp");
    }
  }

  // ---- folding

  private noticeChanged(): void {
    const n = this.c.store.waNotice;
    if (this.c.store.waBanner !== this.bannerShown) {
      this.bannerShown = this.c.store.waBanner;
      renderBanner(this.c.els.banner, this.bannerShown);
    }
    if (n === this.waShown) return;
    this.waShown = n;
    if (this.waFoldTimer !== null) clearTimeout(this.waFoldTimer);
    this.waFoldTimer = null;
    if (!n || n.kind === "call") return;
    const ms = n.kind === "mail" || n.vip === true ? VIP_FOLD_MS : Number(this.s.waCloseAfter ?? 8) * 1000;
    if (!(ms > 0)) return;
    this.foldIn(ms, n);
  }

  private foldIn(ms: number, n: unknown): void {
    this.waFoldTimer = setTimeout(() => {
      this.waFoldTimer = null;
      const { store } = this.c;
      if (store.waNotice !== n) return;
      if (this.c.wasInIsland) {
        this.foldIn(CURSOR_RECHECK_MS, n);
        return;
      }
      store.waNotice = null;
      this.waShown = null;
      // Only a notice on show closes the island's view; one left behind is simply dropped.
      if (this.c.isOpen && store.view === "wamsg") this.c.answered();
      store.notify();
    }, ms);
  }

  private bannerChanged(): void {
    const { store } = this.c;
    if (this.waBannerTimer !== null) clearTimeout(this.waBannerTimer);
    this.waBannerTimer = null;
    store.notify();
    const b = store.waBanner;
    if (!b) return;
    const check = () => {
      const cur = store.waBanner;
      if (!cur) return;
      const left = Number(cur.at) + BANNER_MS - this.now();
      if (left > 0) {
        this.waBannerTimer = setTimeout(check, left);
        return;
      }
      if (this.overBanner()) {
        cur.at = this.now() - (BANNER_MS - CURSOR_RECHECK_MS);
        this.waBannerTimer = setTimeout(check, CURSOR_RECHECK_MS);
        return;
      }
      store.waBanner = null;
      this.waBannerTimer = null;
      store.notify();
    };
    this.waBannerTimer = setTimeout(check, BANNER_MS);
  }

  private overBanner(): boolean {
    const el = this.c.els.banner;
    if (el.hidden) return false;
    const r = pageBox(el);
    const { x, y } = this.c.store.mouse;
    return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
  }

  // ---- mail

  mailInbox(snapshot: unknown): void {
    const { store } = this.c;
    if (!isRec(snapshot) || str(snapshot.account) === "") return;
    const account = snapshot.account as string;
    if (account !== "gmail" && account !== "outlook" && snapshot.status === "none") {
      delete store.mailInboxes[account];
      for (const key of Object.keys(store.mailFolderLists)) if (key.startsWith(`${account}:`)) delete store.mailFolderLists[key];
    } else {
      this.c.mail.inbox(snapshot);
    }
    const items = (Array.isArray(snapshot.items) ? snapshot.items : []).filter(isRec) as MailItem[];
    this.mergeContacts(items);
    const shown = store.mailInboxes[store.mailInboxShown];
    if (!shown || shown.status === "none") {
      const first = Object.values(store.mailInboxes).find((i) => i.status !== "none");
      store.mailInboxShown = first?.account ?? "gmail";
    }
    const fresh = new Set(Array.isArray(snapshot.fresh) ? snapshot.fresh : []);
    const news = items.filter((i) => fresh.has(i.uid)).map((i) => ({ ...i, account }));
    store.notify();
    if (news.length === 0 || this.s.mailNotify === false) return;
    const vip = news.filter((i) => priorityByMail(this.s, i.fromAddress));
    const rest = news.filter((i) => !priorityByMail(this.s, i.fromAddress));
    if (vip.length > 0) this.priorityMail(vip);
    if (rest.length === 0) return;
    if (store.focusing) {
      for (let k = 0; k < rest.length; k++) this.hold(account.startsWith("outlook") ? "Outlook" : "Gmail");
      return;
    }
    const pending = this.mailNotice ?? { items: [], since: this.now() };
    const seen = new Set(pending.items.map((i) => `${i.account}:${i.uid}`));
    const added = rest.filter((i) => !seen.has(`${i.account}:${i.uid}`));
    pending.items = [...added.sort((a, b) => (Number(b.date) || 0) - (Number(a.date) || 0)), ...pending.items];
    this.mailNotice = pending;
    this.flushMail();
  }

  private mergeContacts(items: MailItem[]): void {
    const list: Rec[] = Array.isArray(this.s.mailContacts) ? [...this.s.mailContacts] : [];
    const known = new Set(list.map((c) => str(c?.address).toLowerCase()));
    let changed = false;
    for (const i of items) {
      const address = str(i.fromAddress).trim();
      if (!address.includes("@") || known.has(address.toLowerCase())) continue;
      known.add(address.toLowerCase());
      list.push({ name: str(i.fromName), address });
      changed = true;
    }
    if (!changed) return;
    this.s.mailContacts = list;
    void NativeApi.saveSettings(this.s);
  }

  private priorityMail(items: MailItem[]): void {
    const { store } = this.c;
    if (store.suspended || (store.mode === "hidden" && !store.fullscreenQuiet)) return;
    const sorted = [...items].sort((a, b) => (Number(b.date) || 0) - (Number(a.date) || 0));
    const lead = sorted[0];
    const n = sorted.length;
    const name = n === 1 ? str(lead.fromName) || str(lead.fromAddress) : translate("{count} emails from important people", { count: n });
    const sound = prioritySound(this.s, priorityByMail(this.s, lead.fromAddress));
    if (sound) this.c.sounds.play(sound, true);
    void NativeApi.log(`mail: priority notice (${n})`);
    const subject = str(lead.subject) || translate("(no subject)");
    const uid = n === 1 ? lead.uid : null;
    if (this.c.isOpen && store.view !== "wamsg") {
      store.waBanner = { chat: `mail:${lead.account}:${lead.uid}`, name, text: n === 1 ? subject : "", count: n, at: this.now(), mail: { account: lead.account, uid } };
      this.bannerChanged();
      if (!store.focusing && !store.fullscreenQuiet) this.act("urgentpeek");
      return;
    }
    store.waNotice = { kind: "mail", account: lead.account, uid, name, subject: n === 1 ? subject : "", count: n };
    store.notify();
    this.c.alert("wamsg", true);
    this.later(AFTER_NOTICE_MS, () => this.act("urgentmail"));
  }

  flushMail(): void {
    if (this.mailNoticeTimer !== null) clearTimeout(this.mailNoticeTimer);
    this.mailNoticeTimer = null;
    const pending = this.mailNotice;
    if (!pending || pending.items.length === 0) return;
    if (this.now() - pending.since > MAIL_DROP_MS) {
      this.mailNotice = null;
      return;
    }
    const { store } = this.c;
    if (this.c.waiting || (this.c.isOpen && MAIL_BUSY_VIEWS.has(store.view))) {
      this.mailNoticeTimer = setTimeout(() => this.flushMail(), MAIL_RETRY_MS);
      return;
    }
    this.mailNotice = null;
    const { title, text } = mailNoticeTexts(pending.items);
    void NativeApi.log(`mail: notice shown (${pending.items.length})`);
    const accounts = [...new Set(pending.items.map((i) => i.account))];
    const app = noticeApp(accounts, Object.keys(store.mailInboxes), (a) => store.mailAddress(a));
    const one = pending.items.length === 1 ? pending.items[0] : null;
    this.card({
      app,
      sender: title,
      text,
      ms: MAIL_CARD_MS,
      onOpen: () => {
        store.mailInboxShown = accounts.length === 1 ? accounts[0] : pending.items[0].account;
        store.mailFolder = "inbox";
        store.mailOpened = one ? { account: one.account, uid: one.uid } : null;
        this.c.alert("inbox");
      },
    });
    this.c.sounds.play("peek");
    this.envelopeSince = this.now();
    this.tryEnvelope();
  }

  private tryEnvelope(): void {
    if (this.envelopeTimer !== null) clearTimeout(this.envelopeTimer);
    this.envelopeTimer = null;
    if (this.outOnDesktop()) return;
    const d = this.c.drivers;
    const { store } = this.c;
    const place = store.mode === "compact" || (this.c.isOpen && ENVELOPE_VIEWS.has(store.view));
    if (!d.work.active && !this.c.geo.dragged && place) {
      // An idle act under way is let to finish first.
      if (d.idle.defer(() => this.c.drivers.idle.play("envelope"))) return;
      d.idle.play("envelope");
      return;
    }
    if (this.now() - this.envelopeSince + ENVELOPE_RETRY_MS > ENVELOPE_FOR_MS) return;
    this.envelopeTimer = setTimeout(() => this.tryEnvelope(), ENVELOPE_RETRY_MS);
  }

  // ---- the notification isle

  card(card: Omit<Card, "id">): number {
    return this.c.isles.notify.push(card);
  }

  // A notice held back during a Pomodoro focus.
  hold(app: string): void {
    this.c.pomodoro.hold(app);
  }

  // A break began: what was held during the focus, in one card.
  breakBegan(): void {
    const held = this.c.pomodoro.takeHeld();
    if (held.length === 0 || this.s.notifications === false) return;
    this.card({ app: "Tovel", sender: translate("While you were focusing"), text: held.map(([app, n]) => `${app} ${n}`).join(" · "), ms: 10_000 });
  }

  // A Pomodoro phase ended: the bell, a peek at the timer and the mascot's reaction.
  pomodoroEnded(ended: "focus" | "break", setDone: boolean): void {
    const next = ended === "focus" ? "break" : "focus";
    void this.c.sounds.bell(next);
    this.c.pomodoroEnded();
    const act: ActId = ended === "break" ? "bora" : setDone ? "tomatoes" : "stretch";
    this.later(act === "bora" ? 500 : 1500, () => {
      if (this.c.isOpen && this.c.store.view === "pomodoro" && this.free()) this.c.drivers.idle.play(act);
      else this.c.emote("happy", 1.6);
    });
  }

  // The coding agent asks in its own window.
  agentAsks(text: string): void {
    const { store } = this.c;
    if (store.suspended) {
      store.awayClaude++;
      this.c.savePause();
      return;
    }
    if (this.claudeNotice !== null) this.c.isles.notify.remove(this.claudeNotice);
    this.claudeNotice = this.card({ app: "Claude", sender: translate("Claude is asking you"), text, ms: 120_000, onOpen: () => void NativeApi.openClaudeApp() });
    this.c.sounds.play("approval");
    const d = this.c.drivers;
    if (!d.idle.active && !d.work.active && !this.c.geo.dragged) this.c.emote("surprised", 1.2);
  }

  agentAnswered(): void {
    if (this.claudeNotice === null) return;
    this.c.isles.notify.remove(this.claudeNotice);
    this.claudeNotice = null;
  }

  // The ringing reminder was answered (done, later or stop).
  reminderAnswered(answer: "done" | "later" | "stop", mark: (answer: "done" | "later" | "stop") => void): void {
    const { store } = this.c;
    store.isPinned = false;
    this.c.drivers.alarm.answer(answer === "later" ? "later" : "done");
    mark(answer);
    store.reminderRinging = null;
    if (store.waterRinging != null) this.c.setView("reminder");
    else this.c.answered();
    store.notify();
  }

  // The water reminder was answered; `cheer` when the day's goal is reached.
  waterAnswered(cheer: boolean): void {
    const { store } = this.c;
    const close = () => {
      store.waterRinging = null;
      store.isPinned = this.c.waiting || store.reminderRinging != null || this.c.userPinned;
      if (this.c.isOpen && store.view === "reminder" && store.reminderRinging == null) this.c.answered();
      store.notify();
    };
    if (!cheer) {
      close();
      return;
    }
    if (store.waterRinging) store.waterRinging = { ...store.waterRinging, cheering: true };
    if (this.c.drivers.idle.playing === "water") this.c.drivers.idle.play("waterCheer");
    store.notify();
    this.later(WATER_CHEER_MS, close);
  }

  // The morning headlines are due: asked only when nothing else holds the user.
  morningFree(): boolean {
    const { store } = this.c;
    const view = this.c.isOpen ? store.view : null;
    return !this.c.ringing && !this.c.waiting && !store.focusing && view !== "voice" && view !== "dictation" && !this.c.settingsOpen;
  }

  morningHeadlines(headlines: { title?: unknown }[], openNews: () => void): void {
    if (headlines.length === 0) return;
    this.c.sounds.play("pop");
    this.card({
      app: translate("News"),
      sender: translate("Your 5 morning headlines"),
      text: str(headlines[0]?.title),
      ms: 20_000,
      actions: [{ label: translate("See"), primary: true, run: openNews }],
      onOpen: openNews,
    });
  }

  // A draft made while the island stayed quiet waits 15 s, then goes to the chat's activity.
  draftParked(draft: Rec, toChat: (text: string, draft: Rec) => void): void {
    const { store } = this.c;
    store.draftReady = draft;
    this.c.sounds.play("pop");
    if (this.draftTimer !== null) clearTimeout(this.draftTimer);
    this.draftTimer = setTimeout(() => {
      this.draftTimer = null;
      if (store.draftReady !== draft) return;
      store.draftReady = null;
      toChat(draftText(draft), draft);
      store.notify();
    }, DRAFT_MS);
    store.notify();
  }

  draftOpened(): void {
    if (this.draftTimer !== null) clearTimeout(this.draftTimer);
    this.draftTimer = null;
  }

  // The assistant starts or stops using the screen.
  pcScreen(on: boolean): void {
    const { store } = this.c;
    store.pcScreen = on;
    void NativeApi.pcHideFromCapture(on);
    const css = this.c.win.getComputedStyle(this.c.doc.documentElement);
    const query = new URLSearchParams({
      base: css.getPropertyValue("--base").trim(),
      ink: css.getPropertyValue("--ink").trim(),
      dim: css.getPropertyValue("--dim-2").trim(),
    }).toString();
    void NativeApi.pcBanner(on && !store.suspended, query);
    const idle = this.c.drivers.idle;
    if (on && !this.pcScreenOn && this.free()) idle.play("mouse");
    else if (on && !this.pcScreenOn && idle.playing !== null && this.c.drivers.work.active === false && !this.c.geo.dragged) {
      idle.interrupt();
      idle.play("mouse");
    } else if (!on && idle.playing === "mouse") idle.interrupt();
    this.pcScreenOn = on;
    store.notify();
  }

  pcWorking(on: boolean): void {
    const idle = this.c.drivers.idle;
    if (on && this.free()) idle.play("folders");
    else if (!on && idle.playing === "folders") idle.interrupt();
  }

  pcLearned(): void {
    this.later(260, () => this.free() && this.c.drivers.idle.play("learn"));
  }

  pcFinished(): void {
    this.later(520, () => this.free() && this.c.drivers.idle.play("pcdone"));
  }
}

// The chat's line for a draft that waited in vain (these texts are Portuguese only).
export function draftText(draft: Rec): string {
  if (draft.kind === "finance") return "Lançamento pronto para você conferir e salvar nas Finanças.";
  const mail = draft.kind === "mail";
  const to = str(draft.to) || str(draft.recipient);
  return `${mail ? "Email" : "Mensagem no WhatsApp"}${to ? ` para ${to}` : ""} ${mail ? "pronto" : "pronta"} para você revisar e enviar.`;
}
