// @ts-check
// The page bridge: runs in WhatsApp Web's own page, in its top frame, before
// the page's scripts. It reports what the page shows (the connection state,
// with the pairing code read off the page's own drawing) and does what the
// program asks; nothing goes anywhere but to the program.
(() => {
  "use strict";
  const HOST = "web.whatsapp.com";
  if (location.host !== HOST || window.top !== window) return;

  const PREFIX = "tovelWa:";
  // The window's relay, in a script world of its own, passes on each text
  // dispatched on the document under this name.
  const RELAY_EVENT = "tovel-remote-message";
  const LOGOUT = /^(desconectar|sair|log ?out)$/i;

  const w = /** @type {any} */ (window);
  w.chrome = w.chrome || {};
  if (!w.chrome.webview || typeof w.chrome.webview.postMessage !== "function") {
    w.chrome.webview = {
      /** @param {string} text */
      postMessage(text) {
        document.dispatchEvent(new CustomEvent(RELAY_EVENT, { detail: text }));
      },
    };
  }

  /**
   * Every text in its well-formed form: the program's JSON reader refuses a
   * lone surrogate, and would drop the whole message.
   * @param {string} _key
   * @param {unknown} value
   */
  function whole(_key, value) {
    if (typeof value !== "string") return value;
    const s = /** @type {any} */ (value);
    if (typeof s.toWellFormed === "function") return s.toWellFormed();
    return value.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
  }

  /** @param {object} message */
  function post(message) {
    try {
      w.chrome.webview.postMessage(PREFIX + JSON.stringify(message, whole));
    } catch {
      // Not inside the program's window.
    }
  }

  /**
   * At most n UTF-16 units and "…", never splitting a surrogate pair.
   * @param {unknown} text
   * @param {number} n
   */
  function cut(text, n) {
    const s = String(text ?? "");
    if (s.length <= n) return s;
    let end = n;
    const code = s.charCodeAt(end - 1);
    if (code >= 0xd800 && code <= 0xdbff) end -= 1;
    return s.slice(0, end) + "…";
  }

  /**
   * The pairing code's modules, read off the canvas's pixels: rows of "0"
   * (light) and "1" (dark), or null when no code of a valid size scores well.
   * @param {{ width: number, height: number, data: ArrayLike<number> }} image
   * @returns {string[] | null}
   */
  function qrRows(image) {
    const { width, height, data } = image;
    /** @param {number} x @param {number} y */
    const dark = (x, y) => {
      const i = (y * width + x) * 4;
      return data[i + 3] > 128 && data[i] + data[i + 1] + data[i + 2] < 384;
    };
    let left = width, right = -1, top = height, bottom = -1;
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++)
        if (dark(x, y)) {
          if (x < left) left = x;
          if (x > right) right = x;
          if (y < top) top = y;
          if (y > bottom) bottom = y;
        }
    if (right < 0) return null;
    const size = right - left + 1;
    let run = 0;
    const line = Math.min(height - 1, top + 1);
    while (left + run < width && dark(left + run, line)) run++;
    const guess = 21 + 4 * Math.round((size / Math.max(1, run / 7) - 21) / 4);
    let best = null, bestScore = -1;
    for (let n = guess - 12; n <= guess + 12; n += 4) {
      if (n < 21 || n > 177) continue;
      const grid = [];
      for (let r = 0; r < n; r++) {
        let row = "";
        for (let c = 0; c < n; c++) {
          const x = Math.min(width - 1, Math.floor(left + ((c + 0.5) * size) / n));
          const y = Math.min(height - 1, Math.floor(top + ((r + 0.5) * size) / n));
          row += dark(x, y) ? "1" : "0";
        }
        grid.push(row);
      }
      const score = fixedScore(grid);
      if (score > bestScore) {
        bestScore = score;
        best = grid;
      }
    }
    return best && bestScore >= 0.97 ? best : null;
  }

  /**
   * The share of the code's fixed modules that match: the three finder
   * squares and the two timing lines.
   * @param {string[]} grid
   */
  function fixedScore(grid) {
    const n = grid.length;
    let match = 0, total = 0;
    /** @param {number} r @param {number} c @param {boolean} want */
    const check = (r, c, want) => {
      total++;
      if ((grid[r][c] === "1") === want) match++;
    };
    for (const [r0, c0] of [[0, 0], [0, n - 7], [n - 7, 0]])
      for (let r = 0; r < 7; r++)
        for (let c = 0; c < 7; c++) {
          const ring = r === 0 || r === 6 || c === 0 || c === 6;
          const centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
          check(r0 + r, c0 + c, ring || centre);
        }
    for (let i = 8; i <= n - 9; i++) {
      check(6, i, i % 2 === 0);
      check(i, 6, i % 2 === 0);
    }
    return total ? match / total : 0;
  }

  /** @param {HTMLCanvasElement} canvas */
  function canvasRows(canvas) {
    try {
      const context = canvas.getContext("2d");
      if (!context || !canvas.width || !canvas.height) return null;
      return qrRows(context.getImageData(0, 0, canvas.width, canvas.height));
    } catch {
      return null;  // a canvas the page may not read
    }
  }

  let paired = false;  // a code was shown in this document
  let lastTold = "";

  function look() {
    if (document.getElementById("pane-side")) return { state: "ready" };
    const area = document.querySelector("div[data-ref]");
    if (area) {
      paired = true;
      if (area.querySelector("button, [role='button']")) return { state: "qrExpired" };
      const canvas = area.querySelector("canvas");
      const rows = canvas ? canvasRows(canvas) : null;
      return rows ? { state: "qr", qr: rows } : { state: "loading" };
    }
    const bar = document.querySelector("progress");
    if (bar && paired) {
      const max = bar.max;
      return { state: "syncing", progress: max ? Math.round((bar.value / max) * 100) : 0 };
    }
    return { state: "loading" };
  }

  function tell() {
    const state = look();
    const text = JSON.stringify(state, whole);
    if (text !== lastTold) {
      lastTold = text;
      post(state);
    }
    return state.state;
  }

  function loop() {
    let state = "loading";
    try {
      state = tell();
      if (state === "ready") startReader();
    } catch {
      // The next round looks again.
    }
    setTimeout(loop, state === "ready" ? 4000 : 1000);
  }

  // The verbs of the chat reader and of media; each may throw, which the
  // program hears as "failed".
  /** @type {Record<string, (command: any) => unknown>} */
  const verbs = {};

  const modulesReady = () => store() !== null;

  /** @param {any} command */
  async function cmd(command) {
    if (!modulesReady() || !command || typeof command.do !== "string") return;
    const run = Object.prototype.hasOwnProperty.call(verbs, command.do) ? verbs[command.do] : null;
    if (!run) return;
    try {
      await run(command);
    } catch (e) {
      post({
        state: "failed",
        what: command.do,
        msg: typeof command.msg === "string" ? command.msg : "",
        error: cut(e instanceof Error ? e.message : e, 200),
      });
    }
  }

  // ---- The chat reader: WhatsApp Web's own data, not its screen ----------

  const SKIP = /(@broadcast|@newsletter)$|^status@/;
  const SKIP_TYPES = new Set([
    "e2e_notification", "notification_template", "gp2", "protocol", "ciphertext",
    "call_log", "notification", "broadcast_notification", "debug",
  ]);
  const MEDIA_TYPES = new Set(["image", "video", "ptt", "audio", "document", "sticker"]);
  const NUMBERISH = /^[\d+\s().\-]*$/;
  const URL_RE = /https?:\/\/[^\s<>"']+/g;
  const SHOW_FIRST = 90, SHOW_STEP = 50, SHOW_MAX = 400, OPEN_HISTORY = 60;
  const LIST_WAIT_MS = 350, MSGS_WAIT_MS = 120;
  const LIST_OPEN = 80, LIST_ARCHIVED = 40;
  const PIC_GAP_MS = 150, PIC_AGAIN_MS = 6 * 3600 * 1000;
  const ACKS_FIRST_MS = 15000, ACKS_EVERY_MS = 60000, ACKS_CHATS = 40, ACKS_MAX = 8, ACKS_AGE_S = 86400;
  const SAVED_MAX = 6000;
  const HISTORY_BATCHES = 6;

  /** @param {unknown} v */
  const str = (v) => (typeof v === "string" ? v : "");
  /** @param {unknown} v */
  const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  /** @param {number} ms */
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  /** @param {unknown} e */
  const messageOf = (e) => (e instanceof Error ? e.message : String(e));
  /** @param {string} text */
  const note = (text) => post({ state: "note", text: cut(text, 160) });

  /**
   * One of the page's modules, or null; a lookup that throws counts as
   * missing.
   * @param {string} name
   * @returns {any}
   */
  function mod(name) {
    try {
      return typeof w.require === "function" ? w.require(name) ?? null : null;
    } catch {
      return null;
    }
  }

  /** @type {any} */
  let S = null;
  // The modules the reader leans on, gathered once; without the chat and
  // message collections there is nothing to read.
  function store() {
    if (S) return S;
    const c = mod("WAWebCollections");
    if (!c || !c.Chat || !c.Msg) return null;
    const calls = mod("WAWebCallCollection");
    S = {
      c,
      Chat: c.Chat,
      Msg: c.Msg,
      Contact: c.Contact ?? null,
      Pic: c.ProfilePicThumb ?? null,
      Call: c.Call ?? calls?.CallCollection ?? calls ?? null,
      Reactions: c.Reactions ?? null,
      MsgInfo: c.MsgInfo ?? null,
      unread: mod("WAWebUpdateUnreadChatAction"),
      text: mod("WAWebSendTextMsgChatAction"),
      react: mod("WAWebSendReactionMsgAction"),
      load: mod("WAWebChatLoadMessages"),
      find: mod("WAWebFindChatAction"),
      wid: mod("WAWebWidFactory"),
      stream: mod("WAWebStreamModel"),
      me: mod("WAWebUserPrefsMeUser"),
    };
    return S;
  }

  /**
   * A collection's models, or none.
   * @param {any} col
   * @returns {any[]}
   */
  function all(col) {
    try {
      if (!col) return [];
      if (typeof col.getModelsArray === "function") return col.getModelsArray().slice();
      return Array.isArray(col.models) ? col.models.slice() : [];
    } catch {
      return [];
    }
  }

  /** @param {any} col @param {string} id */
  function getOf(col, id) {
    try {
      return id && col && typeof col.get === "function" ? col.get(id) ?? null : null;
    } catch {
      return null;
    }
  }

  /**
   * An id's text form: its own text, or its `_serialized`.
   * @param {any} v
   */
  function idText(v) {
    if (typeof v === "string") return v;
    if (v && typeof v === "object" && typeof v._serialized === "string") return v._serialized;
    return "";
  }
  /** @param {any} model */
  const idOf = (model) => idText(model?.id) || idText(model?.id?._serialized) || "";
  /** @param {any} key */
  function msgIdOf(key) {
    if (!key) return "";
    if (typeof key._serialized === "string") return key._serialized;
    const s = typeof key === "string" ? key : String(key);
    return s === "[object Object]" ? "" : s;
  }
  /** @param {string} id */
  const userOf = (id) => id.split("@")[0];
  /** @param {string} id */
  const isPn = (id) => id.endsWith("@c.us");
  /** @param {string} id */
  const isLid = (id) => id.endsWith("@lid");
  /** @param {string} id */
  const isGroup = (id) => id.endsWith("@g.us");
  /** @param {string} id */
  function widOf(id) {
    try {
      return S?.wid?.createWid?.(id) ?? id;
    } catch {
      return id;
    }
  }

  // ---- names ----

  /** @param {unknown} v */
  function real(v) {
    if (typeof v !== "string") return "";
    const s = v.trim();
    return s && !NUMBERISH.test(s) ? s : "";
  }
  /** @param {string} id */
  const contactOf = (id) => getOf(S?.Contact, id);

  /** @param {string} id */
  function pnOf(id) {
    if (isPn(id)) return id;
    if (!isLid(id)) return "";
    const c = contactOf(id);
    const known = idText(c?.phoneNumber) || idText(c?.pnJid);
    if (known) return known;
    try {
      return idText(mod("WAWebApiContact")?.getPhoneNumber?.(widOf(id)));
    } catch {
      return "";
    }
  }
  /** @param {string} id */
  function lidOf(id) {
    if (!isPn(id)) return "";
    try {
      return idText(mod("WAWebApiContact")?.getCurrentLid?.(widOf(id)));
    } catch {
      return "";
    }
  }
  /** @param {string} id */
  const altOf = (id) => (isPn(id) ? lidOf(id) : isLid(id) ? pnOf(id) : "");
  /** @param {string} id */
  const idsOf = (id) => (id ? [id, altOf(id)].filter(Boolean) : []);

  /** @type {Map<string, string> | null} */
  let savedByLid = null;
  // Saved names by hidden-number id, for people the page knows only that way.
  function savedMap() {
    if (savedByLid) return savedByLid;
    savedByLid = new Map();
    let read = 0;
    for (const c of all(S?.Contact)) {
      if (read >= SAVED_MAX) break;
      const name = real(c?.name);
      if (!name) continue;
      read++;
      const id = idOf(c);
      const lid = isLid(id) ? id : idText(c?.lid) || lidOf(id);
      if (lid && !savedByLid.has(lid)) savedByLid.set(lid, name);
    }
    return savedByLid;
  }

  /** @param {string} id */
  function savedName(id) {
    const pn = pnOf(id), lid = isLid(id) ? id : lidOf(id);
    for (const key of [id, pn, lid]) {
      const name = key ? real(contactOf(key)?.name) : "";
      if (name) return name;
    }
    return isLid(id) ? savedMap().get(id) ?? "" : "";
  }

  /** @param {string} digitsOrId */
  function phoneText(digitsOrId) {
    const digits = String(digitsOrId ?? "").replace(/\D/g, "");
    if (!digits) return "";
    const br = /^55(\d{2})(\d{4,5})(\d{4})$/.exec(digits);
    return br ? `+55 ${br[1]} ${br[2]}-${br[3]}` : "+" + digits;
  }
  /** @param {string} id */
  function phoneOf(id) {
    const pn = pnOf(id);
    return pn ? phoneText(userOf(pn)) : "";
  }

  /** @param {string} id */
  function personName(id) {
    if (!id) return "";
    const saved = savedName(id);
    if (saved) return cut(saved, 80);
    for (const key of [id, pnOf(id)]) {
      const c = key ? contactOf(key) : null;
      if (!c) continue;
      for (const field of ["verifiedName", "pushname", "notifyName", "displayNameLID"]) {
        const name = real(c[field]);
        if (name) return cut(name, 80);
      }
    }
    return phoneOf(id);
  }

  /** @param {any} chat */
  function nameOf(chat) {
    const id = idOf(chat);
    if (!isGroup(id)) {
      const name = personName(id);
      if (name) return name;
    }
    const title = str(chat?.formattedTitle), name = str(chat?.name);
    return cut(real(title) || real(name) || title || name || userOf(id), 80);
  }

  /** @param {any} msg */
  const authorOf = (msg) => idText(msg?.author) || idText(msg?.id?.participant);

  /** @param {any} msg */
  function senderName(msg) {
    const name = personName(authorOf(msg));
    if (name) return cut(name, 60);
    const sender = msg?.senderObj;
    return cut(real(sender?.name) || real(sender?.pushname), 60);
  }

  function meIds() {
    const ids = [];
    for (const fn of ["getMaybeMePnUser", "getMaybeMeLidUser"]) {
      try {
        const id = idText(S?.me?.[fn]?.());
        if (id) ids.push(id);
      } catch {
        // one of them may be unknown
      }
    }
    return ids;
  }

  /** @param {any} msg */
  const mentionsOf = (msg) => (Array.isArray(msg?.mentionedJidList) ? msg.mentionedJidList.map(idText).filter(Boolean) : []);

  /** @param {any} msg @param {string} text */
  function withMentions(msg, text) {
    const mentions = mentionsOf(msg);
    if (!mentions.length || !text) return text;
    const me = meIds();
    for (const id of mentions) {
      const at = "@" + userOf(id);
      if (!text.includes(at)) continue;
      text = text.split(at).join(me.includes(id) ? "@Você" : "@" + personName(id));
    }
    return text;
  }

  // ---- photos ----

  /** @type {Map<string, string>} */
  const picsFetched = new Map();
  /** @type {Map<string, number>} */
  const picsAsked = new Map();

  /** @param {string} id */
  function picOf(id) {
    const pic = getOf(S?.Pic, id);
    const url = str(pic?.imgFull) || str(pic?.img) || str(pic?.eurl);
    return url || picsFetched.get(id) || "";
  }

  let fetchingPics = false;
  // One chat at a time, and each at most every six hours: the page is hidden
  // and a burst of asks would be throttled anyway.
  /** @param {any[]} chats */
  async function fetchPics(chats) {
    if (fetchingPics || !S) return;
    fetchingPics = true;
    let found = false;
    try {
      for (const chat of chats) {
        const id = str(chat.id);
        if (!id || chat.pic) continue;
        const asked = picsAsked.get(id);
        if (asked !== undefined && Date.now() - asked < PIC_AGAIN_MS) continue;
        picsAsked.set(id, Date.now());
        try {
          const model = await S.Pic?.find?.(widOf(id));
          if (str(model?.imgFull) || str(model?.img) || str(model?.eurl)) {
            found = true;
            continue;
          }
        } catch {
          // asked of the server below
        }
        try {
          const answer = await mod("WAWebContactProfilePicThumbBridge")?.requestProfilePicFromServer?.(widOf(id));
          const url = str(answer?.eurl) || str(answer?.imgFull) || str(answer?.img) || str(answer);
          if (url) {
            picsFetched.set(id, url);
            found = true;
          }
        } catch {
          // tried again after six hours
        }
        await pause(PIC_GAP_MS);
      }
    } finally {
      fetchingPics = false;
    }
    if (found) tellChats();
  }

  // ---- chats ----

  /** @param {any} chat */
  const msgsOf = (chat) => all(chat?.msgs).filter((m) => !SKIP_TYPES.has(str(m?.type)));
  /** @param {any} chat */
  function mutedOf(chat) {
    const exp = chat?.mute && typeof chat.mute === "object" ? chat.mute.expiration : chat?.muteExpiration;
    return exp === -1 || num(exp) > Date.now() / 1000;
  }
  /** @param {any} chat */
  const loadStateOf = (chat) => chat?.msgs?.msgLoadState ?? chat?.msgLoadState ?? null;
  /** @param {any} chat */
  const noEarlier = (chat) => loadStateOf(chat)?.noEarlierMsgs === true;

  /** @param {any} msg */
  function bodyText(msg) {
    const type = str(msg?.type) || "chat";
    return withMentions(msg, type === "chat" ? str(msg?.body) : str(msg?.caption));
  }

  /** @param {any} chat */
  function chatOut(chat) {
    const id = idOf(chat);
    const group = isGroup(id);
    const msgs = msgsOf(chat);
    const lastMsg = msgs[msgs.length - 1];
    const unread = Math.max(0, num(chat.unreadCount));
    /** @type {Record<string, unknown>} */
    const out = {
      id,
      name: nameOf(chat),
      t: num(chat.t),
      unread,
      group,
      muted: mutedOf(chat),
      pinned: !!chat.pin,
      archived: !!chat.archive,
      pic: picOf(id),
      last: lastMsg
        ? {
            type: str(lastMsg.type) || "chat",
            text: cut(bodyText(lastMsg), 120),
            fromMe: lastMsg.id?.fromMe === true,
            t: num(lastMsg.t),
            author: group && lastMsg.id?.fromMe !== true ? senderName(lastMsg) : "",
            ack: num(lastMsg.ack),
          }
        : null,
      alt: group ? "" : altOf(id),
    };
    if (group && unread > 0) {
      /** @type {string[]} */
      const from = [];
      let looked = 0;
      for (let i = msgs.length - 1; i >= 0 && looked < Math.min(unread, 60) && from.length < 20; i--) {
        const m = msgs[i];
        if (m.id?.fromMe === true) continue;
        looked++;
        for (const who of idsOf(authorOf(m))) if (!from.includes(who)) from.push(who);
      }
      out.from = from;
    }
    return out;
  }

  /** @param {any} chat */
  const listable = (chat) => {
    const id = idOf(chat);
    return id !== "" && !SKIP.test(id);
  };
  /** @param {any} a @param {any} b */
  const chatOrder = (a, b) => Number(!!b.pin) - Number(!!a.pin) || num(b.t) - num(a.t);

  function orderedChats() {
    return all(S?.Chat).filter(listable).sort(chatOrder);
  }

  function chatsNow() {
    const ordered = orderedChats();
    const open = ordered.filter((c) => !c.archive).slice(0, LIST_OPEN);
    const archived = ordered.filter((c) => !!c.archive).slice(0, LIST_ARCHIVED);
    return [...open, ...archived].sort(chatOrder).map(chatOut);
  }

  let lastChats = "";
  /** @type {ReturnType<typeof setTimeout> | null} */
  let chatsTimer = null;
  function tellChats() {
    if (chatsTimer) clearTimeout(chatsTimer);
    chatsTimer = setTimeout(() => {
      chatsTimer = null;
      try {
        const chats = chatsNow();
        const text = JSON.stringify(chats, whole);
        if (text !== lastChats) {
          lastChats = text;
          post({ state: "chats", chats });
        }
        void fetchPics(chats);
      } catch (e) {
        note("chats: " + messageOf(e));
      }
    }, LIST_WAIT_MS);
  }

  /** @param {string} id */
  const chatById = (id) => (typeof id === "string" && id && !SKIP.test(id) ? getOf(S?.Chat, id) : null);

  // ---- messages ----

  let openId = "";
  let showN = SHOW_FIRST;
  let lastMsgs = "";

  /** @param {any} msg */
  function thumbOf(msg) {
    const type = str(msg?.type);
    const fits = (/** @type {string} */ s) => s.length > 100 && s.length < 120000 && !/\s/.test(s.slice(0, 50));
    if (type === "image" || type === "video") {
      const body = str(msg.body);
      if (fits(body)) return "data:image/jpeg;base64," + body;
    }
    if (type === "image" || type === "video" || type === "sticker") {
      let preview = msg.mediaData?.preview;
      try {
        if (preview && typeof preview.getBase64 === "function") preview = preview.getBase64();
      } catch {
        preview = "";
      }
      if (typeof preview === "string" && fits(preview)) return "data:image/jpeg;base64," + preview;
    }
    return "";
  }

  /**
   * What WhatsApp allows on a message: each check on its own.
   * @param {any} msg
   * @param {string[]} names
   */
  function can(msg, names) {
    const cap = mod("WAWebMsgActionCapability");
    for (const name of names) {
      try {
        if (typeof cap?.[name] === "function" && cap[name](msg)) return true;
      } catch {
        // not allowed, as far as we know
      }
    }
    return false;
  }

  /** @param {any} msg */
  function msgOut(msg) {
    const type = str(msg.type) || "chat";
    const chatId = chatIdOfMsg(msg);
    const group = isGroup(chatId);
    const fromMe = msg.id?.fromMe === true;
    const text = type === "document" ? cut(str(msg.filename) || str(msg.caption), 200) : cut(bodyText(msg), 4000);
    /** @type {Record<string, unknown>} */
    const out = {
      id: msgIdOf(msg.id),
      fromMe,
      t: num(msg.t),
      type,
      text,
      author: group && !fromMe ? senderName(msg) : "",
      authorId: group ? authorOf(msg) : "",
      ack: num(msg.ack),
    };
    const thumb = thumbOf(msg);
    if (thumb) out.thumb = thumb;
    if (type === "ptt" || type === "audio") out.seconds = Math.round(num(msg.duration) || Number(msg.duration) || 0);
    if (msg.isViewOnce === true) out.viewOnce = true;
    out.edit = can(msg, ["canEditText", "canEditCaption"]);
    out.revoke = can(msg, ["canSenderRevokeMsg", "canAdminRevokeMsg"]);
    out.del = can(msg, ["canDeleteMsg"]);
    if (msg.latestEditMsgKey || msg.latestEditSenderTimestampMs) out.edited = true;
    if (MEDIA_TYPES.has(type)) out.size = Math.max(0, num(msg.size));
    const quoted = msg.quotedMsg;
    if (quoted && typeof quoted === "object") {
      const participant = idText(msg.quotedParticipant);
      const mine = quoted.id?.fromMe === true || (participant !== "" && meIds().includes(participant));
      const qType = str(quoted.type) || "chat";
      out.quote = {
        text: cut(qType === "document" ? str(quoted.filename) || str(quoted.caption) : bodyText(quoted), 160),
        type: qType,
        fromMe: mine,
        author: mine ? "" : cut(personName(participant), 60),
        authorId: mine ? "" : cut(participant, 80),
        stanza: cut(str(msg.quotedStanzaID), 80),
      };
    }
    return out;
  }

  /**
   * The shown messages' reactions, at most eight each.
   * @param {any[]} msgs
   * @param {Record<string, unknown>[]} outs
   */
  async function withReactions(msgs, outs) {
    const reactions = S?.Reactions;
    if (!reactions || typeof reactions.find !== "function") return;
    for (let i = 0; i < msgs.length; i++) {
      if (!msgs[i].hasReaction) continue;
      try {
        const found = await reactions.find(msgs[i].id);
        const list = Array.isArray(found?.reactions) ? found.reactions : all(found?.reactions);
        const reacts = [];
        for (const r of list) {
          const e = str(r?.aggregateEmoji) || str(r?.id);
          if (!e) continue;
          const senders = Array.isArray(r?.senders) ? r.senders.length : all(r?.senders).length;
          reacts.push({ e: cut(e, 32), n: Math.max(1, senders), mine: r?.hasReactionByMe === true });
          if (reacts.length >= 8) break;
        }
        if (reacts.length) outs[i].reacts = reacts;
      } catch {
        // shown without its reactions
      }
    }
  }

  /** @param {any} msg */
  function chatIdOfMsg(msg) {
    const remote = idText(msg?.id?.remote);
    if (remote) return remote;
    const key = msgIdOf(msg?.id);
    const first = key.indexOf("_"), last = key.lastIndexOf("_");
    return first >= 0 && last > first ? key.slice(first + 1, last) : "";
  }

  async function postMsgs() {
    const id = openId;
    const chat = chatById(id);
    if (!chat) return;
    const msgs = msgsOf(chat);
    const shown = msgs.slice(-showN);
    const outs = shown.map(msgOut);
    await withReactions(shown, outs);
    if (openId !== id) return;
    const message = { state: "msgs", chat: id, msgs: outs, more: msgs.length > shown.length || !noEarlier(chat) };
    const text = JSON.stringify(message, whole);
    if (text === lastMsgs) return;
    lastMsgs = text;
    post(message);
  }

  /** @type {ReturnType<typeof setTimeout> | null} */
  let msgsTimer = null;
  function tellMsgs() {
    if (!openId) return;
    if (msgsTimer) clearTimeout(msgsTimer);
    msgsTimer = setTimeout(() => {
      msgsTimer = null;
      postMsgs().catch((e) => note("msgs: " + messageOf(e)));
    }, MSGS_WAIT_MS);
  }
  /** @param {number[]} delays */
  function repost(delays) {
    for (const d of delays) setTimeout(() => void postMsgs().catch(() => {}), d);
  }

  // A new message from someone else, in a chat that is listed and not
  // archived (archived chats stay quiet, as on the phone).
  /** @param {any} msg */
  function fresh(msg) {
    if (!msg || msg.isNewMsg !== true || msg.id?.fromMe === true) return;
    const type = str(msg.type) || "chat";
    if (SKIP_TYPES.has(type)) return;
    const chatId = chatIdOfMsg(msg);
    const chat = chatById(chatId);
    if (!chat || chat.archive) return;
    const group = isGroup(chatId);
    const author = authorOf(msg);
    const me = meIds();
    const text = type === "document" ? str(msg.filename) || str(msg.caption) : bodyText(msg);
    post({
      state: "new",
      id: msgIdOf(msg.id),
      chat: chatId,
      name: nameOf(chat),
      author: group ? senderName(msg) : nameOf(chat),
      type,
      text: cut(text, 300),
      seconds: type === "ptt" || type === "audio" ? Math.round(num(msg.duration) || Number(msg.duration) || 0) : 0,
      group,
      muted: mutedOf(chat),
      mentioned: mentionsOf(msg).some((/** @type {string} */ id) => me.includes(id)),
      pic: picOf(chatId),
      alt: group ? "" : altOf(chatId),
      authorIds: group ? idsOf(author) : [],
      thumb: type === "image" || type === "video" ? thumbOf(msg) : "",
    });
  }

  // ---- calls, emoji ----

  function watchCalls() {
    const calls = S?.Call;
    if (!calls || typeof calls.on !== "function") return;
    calls.on("add", (/** @type {any} */ call) => {
      try {
        if (!call || call.isOutgoing === true) return;
        const peer = idText(call.peerJid) || idText(call.peer);
        post({
          state: "call",
          id: str(call.id) || idText(call.id),
          peer,
          name: cut(personName(peer) || userOf(peer), 80),
          video: call.isVideo === true,
          group: call.isGroup === true,
          pic: picOf(peer),
          alt: altOf(peer),
        });
      } catch (e) {
        note("call: " + messageOf(e));
      }
    });
    calls.on("remove", (/** @type {any} */ call) => {
      post({ state: "callEnd", id: str(call?.id) || idText(call?.id) });
    });
  }

  const GRIN = "\u{1F600}";
  function emojiBase() {
    try {
      const glyph = str(mod("WAWebEmoji")?.getGlyphPath?.(GRIN, 64));
      const set = /single\/a\//.test(glyph) ? "APPLE" : "WHATSAPP";
      const path = mod("WAWebGetEmojiPathExperimental");
      const url = str(path?.getGlyphExperimentalPath?.(GRIN, set, 64));
      if (!url) throw new Error("no glyph path");
      const base = url.slice(0, url.lastIndexOf("/") + 1);
      const json = mod("WAWebEmojiJsonWaEmojiCategory");
      const ordered = mod("WAWebEmojiConst")?.ORDERED_CATEGORY_IDS;
      const ids = Array.isArray(ordered) ? ordered : json && typeof json === "object" ? Object.keys(json) : [];
      const cats = json ? ids.filter((id) => Array.isArray(json[id])).map((id) => [id, json[id]]) : [];
      post({ state: "emoji", base, cats: cats.length ? cats : null });
    } catch (e) {
      note("emoji: " + messageOf(e));
    }
  }

  // ---- receipts, reading, history ----

  let ackRun = false;
  // The hidden page learns read receipts late: the newest own messages are
  // asked about again, a few a minute.
  async function refreshAcks() {
    const info = S?.MsgInfo;
    if (ackRun || !info || typeof info.find !== "function") return;
    ackRun = true;
    try {
      const now = Date.now() / 1000;
      let asked = 0;
      for (const chat of orderedChats().filter((c) => !c.archive).slice(0, ACKS_CHATS)) {
        if (asked >= ACKS_MAX) break;
        const msgs = msgsOf(chat);
        const last = msgs[msgs.length - 1];
        const ack = num(last?.ack);
        if (!last || last.id?.fromMe !== true || (ack !== 1 && ack !== 2) || now - num(last.t) > ACKS_AGE_S) continue;
        asked++;
        try {
          info.remove?.(last.id);
          const got = await info.find(last.id);
          const count = (/** @type {any} */ v) => (Array.isArray(v) ? v.length : all(v).length);
          let next = 0;
          if (count(got?.read) > 0 && count(got?.readRemaining) === 0) next = 3;
          else if (ack <= 1 && count(got?.delivery) > 0 && count(got?.deliveryRemaining) === 0) next = 2;
          if (next > ack) {
            if (typeof last.set === "function") last.set({ ack: next });
            else last.ack = next;
          }
        } catch {
          // asked again on a later run
        }
      }
    } finally {
      ackRun = false;
    }
  }

  // Reads are sent only while the page counts as present, so it is marked
  // present around them and absent again after.
  /** @param {any} chat */
  async function seen(chat) {
    const stream = S?.stream?.Stream ?? S?.stream;
    try {
      stream?.markAvailable?.();
    } catch {
      // reads may not reach the phone
    }
    try {
      try {
        await S?.unread?.sendSeen?.(chat);
      } catch (e) {
        note("sendSeen: " + messageOf(e));
      }
      if (num(chat.unreadCount) > 0) {
        try {
          await S?.unread?.markSeen?.(chat);
        } catch (e) {
          note("markSeen: " + messageOf(e));
        }
      }
      if (num(chat.unreadCount) > 0) note("still unread after reading: " + num(chat.unreadCount));
    } finally {
      try {
        stream?.markUnavailable?.();
      } catch {
        // as before
      }
    }
  }

  /** @param {any} chat @param {number} want */
  async function loadHistory(chat, want) {
    const load = S?.load;
    if (!load) return;
    const state = loadStateOf(chat);
    if (!state || state.contextLoaded !== true) {
      try {
        await load.loadRecentMsgs?.(chat);
      } catch (e) {
        note("loadRecentMsgs: " + messageOf(e));
        return;
      }
      if (openId === idOf(chat)) tellMsgs();
    }
    for (let i = 0; i < HISTORY_BATCHES; i++) {
      const before = all(chat.msgs).length;
      if (before >= want || noEarlier(chat) || typeof load.loadEarlierMsgs !== "function") break;
      try {
        await load.loadEarlierMsgs(chat);
      } catch (e) {
        note("loadEarlierMsgs: " + messageOf(e));
        break;
      }
      if (openId === idOf(chat)) tellMsgs();
      if (all(chat.msgs).length <= before) break;
    }
  }

  /** @param {string} id */
  function msgById(id) {
    if (typeof id !== "string" || !id) return null;
    const global = getOf(S?.Msg, id);
    if (global) return global;
    const open = chatById(openId);
    const inOpen = open ? getOf(open.msgs, id) : null;
    if (inOpen) return inOpen;
    const first = id.indexOf("_"), last = id.lastIndexOf("_");
    if (first < 0 || last <= first) return null;
    const chat = getOf(S?.Chat, id.slice(first + 1, last));
    return chat ? getOf(chat.msgs, id) : null;
  }

  // ---- profiles, chat switches ----

  /** @param {string} id */
  async function aboutOf(id) {
    const ids = [id, pnOf(id)].filter((x, i, a) => x && a.indexOf(x) === i);
    const text = mod("WAWebContactTextStatusBridge");
    for (const x of ids) {
      try {
        const got = await text?.getTextStatus?.(widOf(x));
        const s = str(got?.text) || str(got);
        if (s.trim()) return cut(s.trim(), 300);
      } catch {
        // the next source
      }
    }
    const stored = str(contactOf(id)?.statusText ?? contactOf(id)?.status);
    if (stored.trim()) return cut(stored.trim(), 300);
    try {
      const got = await mod("WAWebContactStatusBridge")?.getStatus?.(widOf(pnOf(id) || id));
      return cut((str(got?.status) || str(got)).trim(), 300);
    } catch {
      return "";
    }
  }

  /** @param {string} text */
  function linksOf(text) {
    const out = [];
    for (const m of text.matchAll(URL_RE)) {
      out.push(m[0].replace(/[).,;!?]+$/, ""));
      if (out.length >= 3) break;
    }
    return out;
  }

  /** @param {any} chat @param {number} want */
  async function profileOf(chat, want) {
    if (want > 0) await loadHistory(chat, want);
    const id = idOf(chat);
    const group = isGroup(id);
    /** @type {Record<string, unknown>} */
    const out = {
      state: "profile",
      chat: id,
      name: nameOf(chat),
      pic: picOf(id),
      group,
      muted: mutedOf(chat),
      pinned: !!chat.pin,
      archived: !!chat.archive,
      ephemeral: Math.max(0, num(chat.ephemeralDuration)),
    };
    if (group) {
      const meta = chat.groupMetadata;
      out.desc = cut(str(meta?.desc), 800);
      const me = meIds();
      const people = all(meta?.participants).map((p) => {
        const pid = idOf(p);
        const mine = me.includes(pid);
        return { id: pid, name: mine ? "" : personName(pid), me: mine, admin: p?.isAdmin === true || p?.isSuperAdmin === true, pic: picOf(pid) };
      });
      people.sort((a, b) => Number(b.me) - Number(a.me) || Number(b.admin) - Number(a.admin) || a.name.localeCompare(b.name));
      out.members = people.slice(0, 400);
      out.memberCount = people.length;
    } else {
      out.phone = phoneOf(id);
      out.about = await aboutOf(id);
    }
    const media = [], docs = [], links = [], starred = [];
    const msgs = msgsOf(chat);
    for (let i = msgs.length - 1; i >= 0; i--) {
      const m = msgs[i];
      if (m.isViewOnce === true) continue;
      const type = str(m.type) || "chat";
      const mid = msgIdOf(m.id), t = num(m.t), fromMe = m.id?.fromMe === true;
      if ((type === "image" || type === "video") && media.length < 120)
        media.push({ id: mid, type, t, thumb: thumbOf(m), size: Math.max(0, num(m.size)), text: cut(str(m.caption), 200), fromMe });
      if (type === "document" && docs.length < 120)
        docs.push({ id: mid, type, t, text: cut(str(m.filename) || str(m.caption), 200), size: Math.max(0, num(m.size)), mime: cut(str(m.mimetype), 100), fromMe });
      const text = type === "chat" ? str(m.body) : str(m.caption);
      for (const url of linksOf(text)) {
        if (links.length >= 120) break;
        links.push({ id: mid, t, url: cut(url, 600), text: cut(text, 200), fromMe });
      }
      if (m.star === true && starred.length < 100) starred.push(msgOut(m));
    }
    Object.assign(out, { media, docs, links, starred, loaded: all(chat.msgs).length, more: !noEarlier(chat) });
    return out;
  }

  /** @param {any} chat @param {string} what @param {boolean} on */
  async function toggleChat(chat, what, on) {
    const cmdMod = mod("WAWebCmd");
    const Cmd = cmdMod?.Cmd ?? cmdMod;
    if (what === "mute") {
      const mute = chat.mute;
      if (mute && typeof mute.setMute === "function") {
        await mute.setMute({ expiration: on ? -1 : 0, sendDevice: true });
        return;
      }
      if (typeof Cmd?.muteChat === "function") {
        await Cmd.muteChat(chat, on ? -1 : 0);
        return;
      }
      throw new Error("noMute");
    }
    if (what === "pin") {
      if (typeof Cmd?.pinChat !== "function") throw new Error("noPin");
      await Cmd.pinChat(chat, on);
    } else if (what === "archive") {
      if (typeof Cmd?.archiveChat !== "function") throw new Error("noArchive");
      await Cmd.archiveChat(chat, on);
    }
  }

  /** @param {string} text */
  const fold = (text) => text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();

  // ---- starting ----

  let readerStarted = false;
  // Once, the first time the page is ready and its modules are there.
  function startReader() {
    if (readerStarted || !store()) return;
    readerStarted = true;
    watchCalls();
    emojiBase();
    const acks = () => {
      void refreshAcks();
      setTimeout(acks, ACKS_EVERY_MS);
    };
    setTimeout(acks, ACKS_FIRST_MS);
    /** @param {any} col @param {string} events @param {(model: any) => void} fn */
    const on = (col, events, fn) => {
      if (!col || typeof col.on !== "function") return;
      for (const e of events.split(" "))
        col.on(e, (/** @type {any} */ model) => {
          try {
            fn(model);
          } catch (err) {
            note("listener: " + messageOf(err));
          }
        });
    };
    /** @param {any} msg */
    const inOpen = (msg) => openId !== "" && chatIdOfMsg(msg) === openId;
    on(S.Chat, "add remove change:t change:unreadCount change:name change:formattedTitle change:mute change:pin change:archive", () => tellChats());
    on(S.Msg, "add", (msg) => {
      tellChats();
      if (inOpen(msg)) tellMsgs();
      fresh(msg);
    });
    on(S.Msg, "change:ack", () => tellChats());
    on(S.Msg, "remove change:ack change:type change:hasReaction change:body change:caption change:latestEditMsgKey", (msg) => {
      if (inOpen(msg)) tellMsgs();
    });
    on(S.Reactions, "add remove change reset", () => tellMsgs());
    // An empty picture model (one asked for and not found) changes nothing in
    // the list; were it posted, photo asks 150 ms apart would hold the list's
    // wait open for as long as they run.
    on(S.Pic, "add change", (pic) => {
      if (str(pic?.imgFull) || str(pic?.img) || str(pic?.eurl)) tellChats();
    });
    on(S.Contact, "add change:name change:pushname change:verifiedName change:displayNameLID", () => {
      savedByLid = null;
      tellChats();
      tellMsgs();
    });
    tellChats();
  }

  // ---- the reader's verbs ----

  /**
   * A module's function, or the error that says which is missing.
   * @param {any} m
   * @param {string} name
   * @param {string} what
   */
  function need(m, name, what) {
    if (!m || typeof m[name] !== "function") throw new Error("unavailable: " + what);
    return m[name].bind(m);
  }

  /** @param {any} command */
  function msgOrFail(command) {
    const msg = msgById(str(command.msg));
    if (!msg) throw new Error("noMsg");
    return msg;
  }

  Object.assign(verbs, {
    /** @param {any} c */
    async open(c) {
      const chat = chatById(c.chat);
      if (!chat) return;
      const id = idOf(chat);
      if (openId !== id) showN = SHOW_FIRST;
      // Always answered, even unchanged: a reloaded island asks again for the chat it shows.
      lastMsgs = "";
      openId = id;
      tellMsgs();
      if (c.read === true && num(chat.unreadCount) > 0) await seen(chat);
      await loadHistory(chat, OPEN_HISTORY);
      tellMsgs();
    },
    close() {
      openId = "";
      lastMsgs = "";
    },
    /** @param {any} c */
    async more(c) {
      showN = Math.min(SHOW_MAX, showN + SHOW_STEP);
      lastMsgs = "";
      const chat = chatById(c.chat);
      if (chat) await loadHistory(chat, showN);
      tellMsgs();
    },
    /** @param {any} c */
    async send(c) {
      const chat = chatById(c.chat);
      const text = str(c.text);
      if (!chat || !text.trim()) return;
      const send = need(S.text, "sendTextMsgToChat", "WAWebSendTextMsgChatAction");
      const quoted = typeof c.quote === "string" && c.quote ? msgById(c.quote) : null;
      await send(chat, text, quoted ? { quotedMsg: quoted } : {});
      post({ state: "sent", chat: idOf(chat), ok: true });
    },
    /** @param {any} c */
    async edit(c) {
      const msg = msgOrFail(c);
      let text = str(c.text);
      if (!text.trim()) throw new Error("empty");
      if (text.length > 65536) text = cut(text, 65536).slice(0, -1);
      await need(mod("WAWebSendMessageEditAction"), "sendMessageEdit", "WAWebSendMessageEditAction")(msg, text, {});
      repost([400, 1800]);
    },
    /** @param {any} c */
    async delete(c) {
      const msg = msgOrFail(c);
      const chat = getOf(S.Chat, chatIdOfMsg(msg));
      if (!chat) throw new Error("noChat");
      const cmdMod = mod("WAWebCmd");
      const Cmd = cmdMod?.Cmd ?? cmdMod;
      const list = { type: "message", list: [msg] };
      if (c.everyone === true) {
        if (!can(msg, ["canSenderRevokeMsg", "canAdminRevokeMsg"])) throw new Error("cantRevoke");
        await need(Cmd, "sendRevokeMsgs", "WAWebCmd")(chat, list, { clearMedia: true });
      } else {
        await need(Cmd, "sendDeleteMsgs", "WAWebCmd")(chat, list, { clearMedia: true });
      }
      repost([400, 4600, 6500]);
    },
    /** @param {any} c */
    async react(c) {
      const msg = msgOrFail(c);
      await need(S.react, "sendReactionToMsg", "WAWebSendReactionMsgAction")(msg, str(c.emoji));
      repost([500, 2000]);
    },
    /** @param {any} c */
    contacts(c) {
      const query = str(c.query).toLowerCase();
      const want = fold(query);
      const found = [];
      for (const contact of all(S.Contact)) {
        const id = idOf(contact);
        const name = real(contact?.name);
        if (contact?.isMyContact !== true || isGroup(id) || !(isPn(id) || isLid(id)) || !name) continue;
        if (want && !fold(name).includes(want)) continue;
        found.push({ id, name: cut(name, 80) });
      }
      found.sort((a, b) => a.name.localeCompare(b.name));
      post({ state: "contacts", query, contacts: found.slice(0, 30).map((f) => ({ ...f, pic: picOf(f.id) })) });
    },
    /** @param {any} c */
    async profile(c) {
      const chat = chatById(c.chat);
      if (!chat) return;
      const n = typeof c.want === "number" && Number.isFinite(c.want) ? c.want : 300;
      post(await profileOf(chat, Math.min(600, Math.max(60, Math.round(n)))));
    },
    /** @param {any} c */
    find(c) {
      const chat = chatById(c.chat);
      if (!chat) return;
      const query = cut(str(c.query), 100);
      const want = fold(query).trim();
      /** @type {Record<string, unknown>[]} */
      const msgs = [];
      if (want.length >= 2) {
        const list = msgsOf(chat);
        for (let i = list.length - 1; i >= 0 && msgs.length < 50; i--) {
          const m = list[i];
          const text = (str(m.type) || "chat") === "chat" ? str(m.body) : str(m.caption) || str(m.filename);
          if (fold(text).includes(want)) msgs.push(msgOut(m));
        }
      }
      post({ state: "found", chat: idOf(chat), query, msgs });
    },
    /** @param {any} c */
    async chatSet(c) {
      const chat = chatById(c.chat);
      if (!chat || !["mute", "pin", "archive"].includes(c.what)) return;
      await toggleChat(chat, c.what, c.on === true);
      post(await profileOf(chat, 0));
      tellChats();
    },
    /** @param {any} c */
    async seen(c) {
      const chat = chatById(c.chat);
      if (!chat) return;
      await seen(chat);
      tellChats();
    },
    /** @param {any} c */
    async reject(c) {
      for (const el of document.querySelectorAll("[aria-label], [data-icon='call-decline']")) {
        const label = (el.getAttribute("aria-label") || "").toLowerCase();
        if (!label.includes("recusar") && !label.includes("decline") && el.getAttribute("data-icon") !== "call-decline") continue;
        const target = el.closest("button, [role='button']") || el;
        if (target instanceof HTMLElement) {
          target.click();
          return;
        }
      }
      const voip = mod("WAWebVoipStackInterface");
      const stack = typeof voip?.getVoipStackInterface === "function" ? await voip.getVoipStackInterface() : voip;
      if (!stack || typeof stack.rejectCall !== "function") throw new Error("noReject");
      await stack.rejectCall(str(c.call), str(c.peer));
    },
    /** @param {any} c */
    async start(c) {
      const contact = str(c.contact);
      if (!contact) return;
      const got = await need(S.find, "findOrCreateLatestChat", "WAWebFindChatAction")(widOf(contact));
      const chat = got?.chat ?? got;
      const id = idOf(chat);
      if (id) post({ state: "started", chat: id });
    },
  });

  // ---- media: files fetched and sent inside the page ----

  const MEDIA_MAX = 26214400;
  const PREVIEW_VIDEO_MAX = 16777216;
  const PREVIEW = 360;
  const VIDEO_FRAME_MS = 15000;
  const REUPLOAD_GATHER_MS = 400, REUPLOAD_WAIT_MS = 6000;
  const SEND_WAIT_MS = 90000;
  const STICKERS_MAX = 500;

  /**
   * Base64 of bytes, through a data URL (no string of the whole file's
   * characters is built by hand).
   * @param {Blob | Uint8Array} data
   * @returns {Promise<string>}
   */
  function b64of(data) {
    const blob = data instanceof Blob ? data : new Blob([/** @type {BlobPart} */ (data)]);
    return new Promise((done, fail) => {
      const reader = new FileReader();
      reader.onload = () => {
        const url = String(reader.result ?? "");
        done(url.slice(url.indexOf(",") + 1));
      };
      reader.onerror = () => fail(new Error("read"));
      reader.readAsDataURL(blob);
    });
  }

  // WhatsApp Web's own timing record of a download, or one that records nothing.
  function downloadQpl() {
    try {
      const qpl = mod("WAWebStartMediaDownloadQpl")?.startMediaDownloadQpl?.({ entryPoint: "MediaDownload" });
      if (qpl && typeof qpl.addAnnotations === "function") return qpl;
    } catch {
      // the stand-in below
    }
    return new Proxy({}, { get: () => () => {} });
  }

  /** @param {any} m @param {string} type @param {string} mimetype */
  async function decrypted(m, type, mimetype) {
    const dm = mod("WAWebDownloadManager");
    const manager = dm?.downloadManager ?? dm;
    const download = need(manager, "downloadAndMaybeDecrypt", "WAWebDownloadManager");
    const buffer = await download({
      directPath: m.directPath,
      encFilehash: m.encFilehash,
      filehash: m.filehash,
      mediaKey: m.mediaKey,
      mediaKeyTimestamp: m.mediaKeyTimestamp,
      type,
      mimetype,
      downloadQpl: downloadQpl(),
      signal: new AbortController().signal,
    });
    if (buffer instanceof Uint8Array) return buffer;
    if (buffer instanceof ArrayBuffer) return new Uint8Array(buffer);
    if (buffer instanceof Blob) return new Uint8Array(await buffer.arrayBuffer());
    throw new Error("no bytes");
  }

  /** @param {any} msg */
  async function mediaBytes(msg) {
    if (msg.mediaData?.mediaStage !== "RESOLVED" && typeof msg.downloadMedia === "function") {
      try {
        await msg.downloadMedia({ downloadEvenIfExpensive: true, rmrReason: 1 });
      } catch (e) {
        note("downloadMedia: " + messageOf(e));
      }
    }
    return decrypted(msg, str(msg.type), str(msg.mimetype));
  }

  /** @param {any} c */
  async function fetchMedia(c) {
    const id = str(c.msg);
    const msg = msgById(id);
    const type = str(msg?.type);
    if (!msg || !MEDIA_TYPES.has(type)) {
      const open = chatById(openId);
      note(
        "media lookup: id " + cut(id.replace(/\d/g, "9"), 60) +
          ", global " + !!getOf(S.Msg, id) +
          ", open " + !!openId +
          ", in open " + !!(open && getOf(open.msgs, id)) +
          ", type " + (type || "-"),
      );
      throw new Error("noMedia");
    }
    if (num(msg.size) > MEDIA_MAX) throw new Error("tooBig");
    const bytes = await mediaBytes(msg);
    post({
      state: "media",
      msg: id,
      mime: cut(str(msg.mimetype) || "application/octet-stream", 100),
      name: cut(str(msg.filename), 200),
      data: await b64of(bytes),
    });
  }

  /**
   * One frame of a video, drawn at its own size.
   * @param {Blob} blob
   * @returns {Promise<HTMLCanvasElement>}
   */
  function videoFrame(blob) {
    return new Promise((done, fail) => {
      const url = URL.createObjectURL(blob);
      const video = document.createElement("video");
      let over = false;
      /** @param {() => void} then */
      const end = (then) => {
        if (over) return;
        over = true;
        clearTimeout(timer);
        URL.revokeObjectURL(url);
        video.removeAttribute("src");
        then();
      };
      const timer = setTimeout(() => end(() => fail(new Error("videoTimeout"))), VIDEO_FRAME_MS);
      video.muted = true;
      video.preload = "auto";
      video.onerror = () => end(() => fail(new Error("video")));
      video.onloadeddata = () => {
        const d = Number.isFinite(video.duration) && video.duration > 0 ? video.duration : 1;
        video.currentTime = Math.min(0.5, d / 2);
      };
      video.onseeked = () =>
        end(() => {
          const canvas = document.createElement("canvas");
          canvas.width = Math.max(1, video.videoWidth);
          canvas.height = Math.max(1, video.videoHeight);
          const g = canvas.getContext("2d");
          if (!g) return fail(new Error("canvas"));
          g.drawImage(video, 0, 0, canvas.width, canvas.height);
          done(canvas);
        });
      video.src = url;
    });
  }

  /** @param {any} c */
  async function previewOf(c) {
    const id = str(c.msg);
    try {
      const msg = msgById(id);
      const type = str(msg?.type);
      if (!msg || (type !== "image" && type !== "video") || msg.isViewOnce === true) throw new Error("noMedia");
      if (num(msg.size) > (type === "video" ? PREVIEW_VIDEO_MAX : MEDIA_MAX)) throw new Error("tooBig");
      const held = msg.mediaData?.mediaBlob;
      /** @type {Blob} */
      let blob;
      if (held instanceof Blob && held.size > 0) blob = held;
      else {
        const bytes = await mediaBytes(msg);
        blob = new Blob([/** @type {BlobPart} */ (bytes)], { type: str(msg.mimetype) || (type === "video" ? "video/mp4" : "image/jpeg") });
      }
      /** @type {CanvasImageSource & { width: number, height: number }} */
      const source = type === "video" ? await videoFrame(blob) : await createImageBitmap(blob);
      const k = Math.min(1, PREVIEW / Math.max(source.width, source.height));
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(source.width * k));
      canvas.height = Math.max(1, Math.round(source.height * k));
      const g = canvas.getContext("2d");
      if (!g) throw new Error("canvas");
      g.drawImage(source, 0, 0, canvas.width, canvas.height);
      const jpeg = await new Promise((done, fail) =>
        canvas.toBlob((b) => (b ? done(b) : fail(new Error("encode"))), "image/jpeg", 0.82),
      );
      post({ state: "preview", msg: id, data: await b64of(/** @type {Blob} */ (jpeg)) });
    } catch (e) {
      note("preview: " + messageOf(e));
      post({ state: "preview", msg: id, data: "" });
    }
  }

  // ---- stickers ----

  /** @type {Map<string, { sticker: any, favourite: boolean }>} */
  const stickerOf = new Map();

  /** @param {any} col @param {boolean} favourite */
  async function stickersIn(col, favourite) {
    /** @type {string[]} */
    const ids = [];
    let keys = 0, link = 0;
    if (!col) return { ids, keys, link };
    try {
      if (typeof col.loadFromCache === "function") await col.loadFromCache();
    } catch {
      // what is loaded already
    }
    for (const model of all(col)) {
      if (ids.length >= STICKERS_MAX) break;
      const sticker = model?.sticker ?? model;
      if (!sticker || (!str(sticker.filehash) && !str(sticker.directPath))) continue;
      const id = cut(str(sticker.filehash) || idText(sticker.id) || String(sticker.id ?? ""), 120);
      if (!id) continue;
      ids.push(id);
      if (str(sticker.directPath) && sticker.mediaKey) keys++;
      if (str(sticker.url) || str(sticker.deprecatedMms3Url)) link++;
      if (!stickerOf.has(id) || favourite) stickerOf.set(id, { sticker, favourite });
    }
    return { ids, keys, link };
  }

  async function stickerList() {
    const c = S.c;
    const fav = await stickersIn(c.FavoriteSticker, true);
    const recent = await stickersIn(c.RecentStickerMD ?? c.RecentSticker, false);
    const packs = c.StickerPackCollectionMD ? all(c.StickerPackCollectionMD).length : -1;
    const counts = (/** @type {{ ids: string[], keys: number, link: number }} */ x) =>
      `${x.ids.length} (keys ${x.keys}, link ${x.link})`;
    note(`stickers: favourites ${counts(fav)}, recent ${counts(recent)}, packs ${packs}`);
    const favourites = new Set(fav.ids);
    post({ state: "stickers", favorites: fav.ids, recent: recent.ids.filter((id) => !favourites.has(id)) });
  }

  /** @param {any} sticker */
  async function stickerBytes(sticker) {
    try {
      await sticker.downloadMedia?.();
    } catch {
      // its keys below
    }
    const blob = sticker.mediaBlob ?? sticker.mediaData?.mediaBlob;
    if (blob instanceof Blob && blob.size > 0) return new Uint8Array(await blob.arrayBuffer());
    if (!str(sticker.directPath) || !sticker.mediaKey) throw new Error("noKeys");
    return decrypted(sticker, "sticker", str(sticker.mimetype) || "image/webp");
  }

  /** @type {{ sticker: any, done: () => void }[]} */
  let reuploads = [];
  /** @type {ReturnType<typeof setTimeout> | null} */
  let reuploadTimer = null;
  // Stickers gone from the server are asked of the phone in one batch; each
  // then waits for the phone's upload before its retry.
  /** @param {any} sticker */
  function askReupload(sticker) {
    return new Promise((done) => {
      reuploads.push({ sticker, done: () => void setTimeout(done, REUPLOAD_WAIT_MS) });
      if (reuploadTimer) return;
      reuploadTimer = setTimeout(async () => {
        reuploadTimer = null;
        const batch = reuploads;
        reuploads = [];
        try {
          await need(mod("WAWebMediaStickerUtils"), "requestStickerReupload", "WAWebMediaStickerUtils")(
            batch.map((b) => b.sticker),
          );
        } catch (e) {
          note("sticker reupload: " + messageOf(e));
        }
        for (const b of batch) b.done();
      }, REUPLOAD_GATHER_MS);
    });
  }

  /** @param {any} c */
  async function stickerMedia(c) {
    const entry = stickerOf.get(str(c.id));
    if (!entry) throw new Error("noSticker");
    let bytes;
    try {
      bytes = await stickerBytes(entry.sticker);
    } catch (e) {
      if (e instanceof Error && e.message === "noKeys") throw e;
      await askReupload(entry.sticker);
      bytes = await stickerBytes(entry.sticker);
    }
    post({
      state: "media",
      msg: str(c.msg),
      mime: cut(str(entry.sticker.mimetype) || "image/webp", 100),
      name: "",
      data: await b64of(bytes),
    });
  }

  /** @param {any} c */
  async function sendSticker(c) {
    const chat = chatById(c.chat);
    const entry = stickerOf.get(str(c.id));
    if (!chat || !entry) throw new Error("noSticker");
    const origins = mod("WAWebWamEnumStickerSendOriginType")?.STICKER_SEND_ORIGIN_TYPE ?? {};
    const origin = entry.favourite
      ? origins.STICKER_PICKER_TAB_FAVORITES ?? 4
      : origins.STICKER_PICKER_TAB_RECENTS ?? 3;
    await need(mod("WAWebSendStickerAction"), "sendStickerToChat", "WAWebSendStickerAction")(entry.sticker, chat, origin);
    post({ state: "sent", chat: idOf(chat), ok: true });
  }

  // ---- sending a file as WhatsApp Web does: prepared, uploaded, then the message ----

  const UPLOAD_FIELDS = [
    "clientUrl", "deprecatedMms3Url", "directPath", "mediaKey", "mediaKeyTimestamp", "filehash",
    "encFilehash", "uploadhash", "size", "streamingSidecar", "firstFrameSidecar",
  ];

  /** @param {any} model */
  function plainFields(model) {
    /** @type {Record<string, unknown>} */
    const out = {};
    let source = model;
    try {
      if (model && typeof model.toJSON === "function") source = model.toJSON();
    } catch {
      source = model;
    }
    if (!source || typeof source !== "object") return out;
    for (const [key, value] of Object.entries(source)) {
      if (key === "id" || key.startsWith("_")) continue;
      if (value === null || ["string", "number", "boolean"].includes(typeof value) || Array.isArray(value) || value instanceof Uint8Array)
        out[key] = value;
    }
    return out;
  }

  /** @param {any} c */
  async function sendMedia(c) {
    let stage = "start";
    try {
      const chat = chatById(c.chat);
      if (!chat || (typeof c.data !== "string" && typeof c.dataId !== "string")) throw new Error("noChat");
      let ephemeral = {};
      try {
        ephemeral = mod("WAWebGetEphemeralFieldsMsgActionsUtils")?.getEphemeralFields?.(chat) ?? {};
      } catch {
        ephemeral = {};
      }

      stage = "prep";
      const bytes = bytesOf(c);
      const ptt = c.ptt === true, doc = c.doc === true;
      const mime = str(c.mime) || "application/octet-stream";
      const file = new File([/** @type {BlobPart} */ (bytes)], str(c.name) || "arquivo", { type: mime, lastModified: Date.now() });
      const opaqueMod = mod("WAWebMediaOpaqueData");
      const Opaque = opaqueMod?.default ?? opaqueMod;
      const opaque = await need(Opaque, "createFromData", "WAWebMediaOpaqueData")(file, mime);
      const prepMod = mod("WAWebPrepRawMedia");
      const prep = need(prepMod, "prepRawMedia", "WAWebPrepRawMedia")(opaque, { asSticker: false, asGif: false, isPtt: ptt, asDocument: doc });
      const media = await prep.waitForPrep();
      const storage = mod("WAWebMediaStorage");
      const mediaObject = need(storage, "getOrCreateMediaObject", "WAWebMediaStorage")(media.filehash);
      const mediaType = need(mod("WAWebMmsMediaTypes"), "msgToMediaType", "WAWebMmsMediaTypes")({ type: media.type, isNewsletter: false });
      if (ptt && Array.isArray(c.waveform) && c.waveform.length) media.waveform = new Uint8Array(c.waveform);
      if (typeof Opaque !== "function" || !(media.mediaBlob instanceof Opaque)) media.mediaBlob = await Opaque.createFromData(media.mediaBlob ?? file, mime);
      media.renderableUrl = media.mediaBlob?.url?.() ?? media.renderableUrl;
      mediaObject.consolidate?.(media.toJSON ? media.toJSON() : media);
      media.mediaBlob?.autorelease?.();

      stage = "upload";
      const uploaded = await need(mod("WAWebMediaMmsV4Upload"), "uploadMedia", "WAWebMediaMmsV4Upload")({ mimetype: media.mimetype ?? mime, mediaObject, mediaType });
      const entry = uploaded?.mediaEntry;
      if (!entry) throw new Error("upload");
      /** @type {Record<string, unknown>} */
      const fields = {};
      for (const key of UPLOAD_FIELDS) if (entry[key] !== undefined) fields[key] = entry[key];
      Object.assign(media, fields);

      stage = "message";
      const chatId = idOf(chat);
      const lids = chat.addressingMode === "lid" || (isGroup(chatId) && chat.groupMetadata?.isLidAddressingMode === true);
      const meLid = (() => { try { return S.me?.getMaybeMeLidUser?.(); } catch { return null; } })();
      const mePn = (() => { try { return S.me?.getMaybeMePnUser?.(); } catch { return null; } })();
      const from = lids && meLid ? meLid : mePn;
      if (!from) throw new Error("noMe");
      const keyMod = mod("WAWebMsgKey");
      const Key = keyMod?.default ?? keyMod;
      if (typeof Key !== "function" || typeof Key.newId !== "function") throw new Error("unavailable: WAWebMsgKey");
      const participant = isGroup(chatId) ? widOf(idText(from)) : undefined;
      const key = new Key({ from, to: chat.id, id: await Key.newId(), participant, selfDir: "out" });
      /** @type {Record<string, any>} */
      const message = {
        ack: 0,
        body: media.preview,
        local: true,
        self: "out",
        isNewMsg: true,
        type: "chat",
        ...ephemeral,
        ...plainFields(media),
        ...fields,
        id: key,
        from,
        to: chat.id,
        t: Math.floor(Date.now() / 1000),
      };
      if (ptt && !message.waveform && media.waveform) message.waveform = media.waveform;
      if (ptt) delete message.caption;
      else if (str(c.caption)) message.caption = str(c.caption);

      stage = "send";
      const result = need(mod("WAWebSendMsgChatAction"), "addAndSendMsgToChat", "WAWebSendMsgChatAction")(chat, message);
      const [added, sending] = Array.isArray(result) ? result : [result, null];
      await added;
      if (sending && typeof sending.then === "function") {
        const out = await Promise.race([sending, pause(SEND_WAIT_MS).then(() => "timeout")]);
        const text = str(out?.messageSendResult ?? out);
        if (text && text !== "timeout" && !/^(ok|success|sent)$/i.test(text)) throw new Error(text);
      }
      post({ state: "sent", chat: chatId, ok: true });
    } catch (e) {
      throw new Error(stage + ": " + messageOf(e));
    }
  }

  Object.assign(verbs, {
    media: fetchMedia,
    preview: previewOf,
    stickers: stickerList,
    stickerMedia,
    sendSticker,
    sendMedia,
  });

  // Files the program hands over in base64 pieces: decoded as they come, so a
  // file is never held as text and bytes at once; a send that broke off on
  // the way is forgotten after half an hour.
  const PARTS_MAX = 2800;
  const PIECES_KEPT_MS = 1800000;
  /** @type {Map<string, { list: (Uint8Array | undefined)[], at: number }>} */
  const pieces = new Map();

  /** @param {string} text */
  function fromBase64(text) {
    if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
    try {
      const binary = atob(text);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes;
    } catch {
      return null;
    }
  }

  /**
   * @param {unknown} id
   * @param {unknown} index
   * @param {unknown} count
   * @param {unknown} text
   */
  function part(id, index, count, text) {
    if (typeof id !== "string" || typeof text !== "string") return;
    if (!Number.isInteger(count) || !Number.isInteger(index)) return;
    const n = /** @type {number} */ (count), i = /** @type {number} */ (index);
    if (n <= 0 || n > PARTS_MAX || i < 0 || i >= n) return;
    let entry = pieces.get(id);
    if (!entry) {
      const now = Date.now();
      for (const [key, old] of pieces) if (now - old.at > PIECES_KEPT_MS) pieces.delete(key);
      entry = { list: new Array(n), at: now };
      pieces.set(id, entry);
    }
    if (i >= entry.list.length) return;
    const bytes = fromBase64(text);
    if (bytes) entry.list[i] = bytes;
  }

  /**
   * A file's bytes: its pieces, taken out (used once), every one there, or
   * its "data" in base64.
   * @param {any} command
   */
  function bytesOf(command) {
    if (typeof command.dataId === "string") {
      const entry = pieces.get(command.dataId);
      pieces.delete(command.dataId);
      if (!entry || entry.list.length !== command.parts) throw new Error("parts");
      let size = 0;
      for (let i = 0; i < entry.list.length; i++) {
        const piece = entry.list[i];
        if (!piece) throw new Error("parts");
        size += piece.length;
      }
      const whole = new Uint8Array(size);
      let at = 0;
      for (const piece of /** @type {Uint8Array[]} */ (entry.list)) {
        whole.set(piece, at);
        at += piece.length;
      }
      return whole;
    }
    const bytes = typeof command.data === "string" ? fromBase64(command.data) : null;
    if (!bytes) throw new Error("noBytes");
    return bytes;
  }

  function reloadQr() {
    const button = document.querySelector("div[data-ref] button, div[data-ref] [role='button']");
    if (button instanceof HTMLElement) button.click();
  }

  /** @param {string} selector */
  function byLogoutText(selector) {
    for (const el of document.querySelectorAll(selector))
      if (el instanceof HTMLElement && LOGOUT.test((el.textContent || "").trim())) return el;
    return null;
  }

  // Logs this device out the way the user would; when the page's own way
  // fails, its storage is wiped and it starts afresh.
  async function logout() {
    try {
      const icon = document.querySelector(
        "[data-icon='menu'], [data-icon='more-refreshed'], [data-icon='kebab-menu']",
      );
      if (!icon) throw new Error("no menu");
      const menu = icon.closest("button, [role='button']") || icon;
      if (!(menu instanceof HTMLElement)) throw new Error("no menu");
      menu.click();
      await pause(600);
      const item = byLogoutText("[role='menuitem'], [role='button'], li, button, div[role='application'] div");
      if (!item) throw new Error("no logout item");
      item.click();
      await pause(800);
      const confirm = byLogoutText("[role='dialog'] button, [role='dialog'] [role='button']");
      if (!confirm) throw new Error("no confirmation");
      confirm.click();
      for (let i = 0; i < 20; i++) {
        await pause(500);
        if (!document.getElementById("pane-side")) return;
      }
    } catch {
      // Wiped below.
    }
    await wipe();
  }

  async function wipe() {
    try { localStorage.clear(); } catch {}
    try { sessionStorage.clear(); } catch {}
    try {
      for (const r of await navigator.serviceWorker.getRegistrations()) await r.unregister();
    } catch {}
    try {
      for (const db of await indexedDB.databases()) if (db.name) indexedDB.deleteDatabase(db.name);
    } catch {}
    try {
      for (const key of await caches.keys()) await caches.delete(key);
    } catch {}
    location.reload();
  }

  // The program reaches cmd, part, reloadQr and logout; qrRows, post and
  // bytesOf are there for the tests (the page could dispatch on its own
  // document anyway, and the files are the ones it is to send).
  w.__tovelWa = { cmd, part, reloadQr, logout, qrRows, post, bytesOf };
  // After this task: the window's relay starts at the document's start too,
  // but in its own world, after the page's, and would miss a text posted now.
  setTimeout(() => post({ state: "hello", seen: document.visibilityState }), 0);
  setTimeout(loop, 500);
})();
