// @ts-check
// A stand-in of WhatsApp Web's page modules behind `window.require`, for the
// page bridge's tests: collections with add, remove and change events, the
// contacts, the profile-picture bridge, what a message allows, and the
// download, preparation, upload and send modules, which record what they
// receive. Shaped from how those modules are documented to be used (names and
// fields only). Any module can be left out (`leaveOut`) before the bridge
// first looks, to see the smaller answers.
(() => {
  "use strict";
  const w = /** @type {any} */ (window);

  /** @param {unknown} v */
  const idText = (v) =>
    typeof v === "string" ? v : v && typeof v === "object" && typeof (/** @type {any} */ (v)._serialized) === "string" ? /** @type {any} */ (v)._serialized : "";

  /** @param {string} id */
  function wid(id) {
    const [user, server] = id.split("@");
    return { _serialized: id, user, server, toString: () => id };
  }

  class Emitter {
    constructor() {
      /** @type {Map<string, Function[]>} */
      Object.defineProperty(this, "_on", { value: new Map(), enumerable: false });
    }
    /** @param {string} event @param {Function} fn */
    on(event, fn) {
      const self = /** @type {any} */ (this);
      const list = self._on.get(event) ?? [];
      list.push(fn);
      self._on.set(event, list);
    }
    /** @param {string} event @param {Function} fn */
    off(event, fn) {
      const self = /** @type {any} */ (this);
      self._on.set(event, (self._on.get(event) ?? []).filter((/** @type {Function} */ f) => f !== fn));
    }
    /** @param {string} event @param {...unknown} args */
    emit(event, ...args) {
      for (const fn of [...((/** @type {any} */ (this))._on.get(event) ?? [])]) fn(...args);
    }
  }

  class Model extends Emitter {
    /** @param {Record<string, unknown>} attrs */
    constructor(attrs) {
      super();
      Object.defineProperty(this, "collections", { value: [], enumerable: false });
      Object.assign(this, attrs);
    }
    /** @param {Record<string, unknown>} attrs */
    set(attrs) {
      const self = /** @type {any} */ (this);
      let changed = false;
      for (const [key, value] of Object.entries(attrs)) {
        if (self[key] === value) continue;
        self[key] = value;
        changed = true;
        this.emit("change:" + key, this, value);
        for (const c of self.collections) c.emit("change:" + key, this, value);
      }
      if (changed) {
        this.emit("change", this);
        for (const c of self.collections) c.emit("change", this);
      }
    }
    toJSON() {
      /** @type {Record<string, unknown>} */
      const out = {};
      for (const [k, v] of Object.entries(this)) if (typeof v !== "function") out[k] = v;
      return out;
    }
  }

  class Collection extends Emitter {
    constructor() {
      super();
      /** @type {any[]} */
      this._list = [];
      /** @type {Map<string, any>} */
      this._by = new Map();
    }
    get length() {
      return this._list.length;
    }
    get models() {
      return this._list.slice();
    }
    getModelsArray() {
      return this._list.slice();
    }
    /** @param {unknown} id */
    get(id) {
      return this._by.get(idText(id));
    }
    /** @param {any} model @param {{ at?: number }} [where] */
    add(model, where) {
      const key = idText(model.id);
      if (this._by.has(key)) return this._by.get(key);
      if (where && where.at === 0) this._list.unshift(model);
      else this._list.push(model);
      this._by.set(key, model);
      if (model.collections) model.collections.push(this);
      this.emit("add", model, this);
      return model;
    }
    /** @param {any} model */
    remove(model) {
      const key = idText(model?.id);
      const found = this._by.get(key);
      if (!found) return;
      this._by.delete(key);
      this._list = this._list.filter((m) => m !== found);
      if (found.collections) found.collections.splice(found.collections.indexOf(this), 1);
      this.emit("remove", found, this);
    }
  }

  // What a module received, with models and ids written as their ids.
  /** @param {unknown} v @param {number} [depth] @returns {unknown} */
  function describe(v, depth = 0) {
    if (v === null || v === undefined || ["string", "number", "boolean"].includes(typeof v)) return v;
    if (typeof v === "function") return "function";
    if (v instanceof Uint8Array) return { bytes: v.length };
    if (v instanceof ArrayBuffer) return { bytes: v.byteLength };
    if (v instanceof Blob) return { blob: v.size, type: v.type, name: v instanceof File ? v.name : undefined };
    if (v instanceof AbortSignal) return "signal";
    const id = idText(v);
    if (id) return id;
    if (v instanceof Model && idText(/** @type {any} */ (v).id)) return idText(/** @type {any} */ (v).id);
    if (Array.isArray(v)) return depth > 3 ? "array" : v.map((x) => describe(x, depth + 1));
    if (depth > 3) return "object";
    /** @type {Record<string, unknown>} */
    const out = {};
    for (const [k, x] of Object.entries(/** @type {object} */ (v))) out[k] = describe(x, depth + 1);
    return out;
  }

  /** @type {{ fn: string, args: unknown[], at: number }[]} */
  const calls = [];
  /** @param {string} fn @param {unknown[]} args */
  const record = (fn, args) => calls.push({ fn, args: args.map((a) => describe(a)), at: Date.now() });

  const Chat = new Collection();
  const Msg = new Collection();
  const Contact = new Collection();
  const ProfilePicThumb = new Collection();
  const Call = new Collection();
  const Reactions = new Collection();
  const MsgInfo = new Collection();
  const FavoriteSticker = new Collection();
  const RecentStickerMD = new Collection();
  const StickerPackCollectionMD = new Collection();

  const options = {
    me: { pn: "5511900000000@c.us", lid: "900000000@lid" },
    // sendSeen and markSeen leave the chat unread
    unreadSticks: false,
    failRecent: "",
    failEarlier: "",
    iphone: false,
    noUploadEntry: false,
    sendResult: "OK",
    /** @type {Set<string>} directPaths whose download fails until a re-upload */
    gone: new Set(),
    /** @type {Record<string, string>} */
    lidToPn: {},
    /** @type {Record<string, string>} */
    serverPics: {},
    /** @type {Record<string, string>} */
    statuses: {},
    /** @type {Record<string, any>} receipts by message id */
    receipts: {},
  };
  /** @type {Map<string, Uint8Array | Blob>} files by directPath */
  const files = new Map();

  class Mute extends Model {
    /** @param {any} chat */
    constructor(chat, expiration = 0) {
      super({ expiration });
      Object.defineProperty(this, "chat", { value: chat, enumerable: false });
    }
    /** @param {{ expiration: number, sendDevice?: boolean }} how */
    async setMute(how) {
      record("Mute.setMute", [/** @type {any} */ (this).chat, how]);
      this.set({ expiration: how.expiration });
      const c = /** @type {any} */ (this).chat;
      c.set({ muteExpiration: how.expiration });
      for (const col of c.collections) col.emit("change:mute", c, this);
    }
  }

  let seq = 0;
  /** @param {Record<string, any>} attrs */
  function chat(attrs) {
    const id = String(attrs.id);
    const msgs = new Collection();
    Object.assign(msgs, { msgLoadState: { noEarlierMsgs: attrs.noEarlier ?? true, contextLoaded: attrs.contextLoaded ?? true } });
    const model = new Model({
      t: 0,
      unreadCount: 0,
      pin: 0,
      archive: false,
      ...attrs,
      id: wid(id),
      msgs,
    });
    const self = /** @type {any} */ (model);
    self.mute = new Mute(model, typeof attrs.mute === "number" ? attrs.mute : 0);
    Object.defineProperty(model, "older", { value: [], enumerable: false, writable: true });
    delete self.noEarlier;
    delete self.contextLoaded;
    if (id.endsWith("@g.us") && attrs.participants) {
      const participants = new Collection();
      for (const p of attrs.participants) participants.add(new Model({ ...p, id: wid(p.id) }));
      self.groupMetadata = { desc: attrs.desc ?? "", participants };
      delete self.participants;
      delete self.desc;
    }
    return Chat.add(model);
  }

  /** @param {string} chatId @param {Record<string, any>} attrs @returns {any} */
  function makeMsg(chatId, attrs) {
    const fromMe = attrs.fromMe === true;
    const kid = attrs.key ?? `M${++seq}`;
    const participant = attrs.author ? wid(attrs.author) : undefined;
    const key = { _serialized: `${fromMe}_${chatId}_${kid}${participant ? "_" + attrs.author : ""}`, fromMe, remote: wid(chatId), id: kid, participant };
    const m = new Model({ type: "chat", body: "", t: Math.floor(Date.now() / 1000), ack: fromMe ? 1 : 0, isNewMsg: false, ...attrs, id: key });
    const self = /** @type {any} */ (m);
    delete self.fromMe;
    delete self.key;
    if (attrs.author) self.author = wid(attrs.author);
    if (Array.isArray(attrs.mentionedJidList)) self.mentionedJidList = attrs.mentionedJidList.map(wid);
    if (typeof attrs.quotedParticipant === "string") self.quotedParticipant = wid(attrs.quotedParticipant);
    return m;
  }

  // A message arrives in a chat (and in the global list, whose "add" the page fires).
  /** @param {string} chatId @param {Record<string, any>} attrs */
  function msg(chatId, attrs = {}) {
    const c = Chat.get(chatId);
    const m = makeMsg(chatId, attrs);
    if (c) c.msgs.add(m);
    Msg.add(m);
    return m;
  }

  // Older messages the page has not loaded yet: loadEarlierMsgs brings them, 50 a time.
  /** @param {string} chatId @param {Record<string, any>[]} list */
  function older(chatId, list) {
    const c = Chat.get(chatId);
    c.older = list.map((a) => makeMsg(chatId, a));
    c.msgs.msgLoadState.noEarlierMsgs = c.older.length === 0;
  }

  /** @param {Record<string, any>} attrs */
  function contact(attrs) {
    const extra = {};
    if (attrs.phoneNumber) Object.assign(extra, { phoneNumber: wid(attrs.phoneNumber) });
    return Contact.add(new Model({ isMyContact: true, ...attrs, ...extra, id: wid(String(attrs.id)) }));
  }

  /** @param {string} id @param {Record<string, any>} attrs */
  function pic(id, attrs) {
    const found = ProfilePicThumb.get(id);
    if (found) found.set(attrs);
    else ProfilePicThumb.add(new Model({ ...attrs, id: wid(id) }));
  }

  /** @param {Record<string, any>} attrs */
  const call = (attrs) => Call.add(new Model({ isOutgoing: false, isVideo: false, isGroup: false, ...attrs, peerJid: wid(attrs.peer) }));
  /** @param {string} id */
  const endCall = (id) => Call.remove({ id });

  // Reactions of a message: [{e, senders: [...ids], mine}].
  /** @param {string} msgId @param {{ e: string, senders: string[], mine?: boolean }[]} list */
  function react(msgId, list) {
    const reactions = list.map((r) => ({ aggregateEmoji: r.e, senders: r.senders.map(wid), hasReactionByMe: r.mine === true }));
    const found = Reactions.get(msgId);
    if (found) found.set({ reactions });
    else Reactions.add(new Model({ id: msgId, reactions }));
    Msg.get(msgId)?.set({ hasReaction: reactions.length > 0 });
  }
  Object.assign(Reactions, {
    /** @param {unknown} key */
    async find(key) {
      record("Reactions.find", [key]);
      return Reactions.get(idText(key)) ?? null;
    },
  });
  Object.assign(ProfilePicThumb, {
    /** @param {unknown} id */
    async find(id) {
      record("ProfilePicThumb.find", [id]);
      const found = ProfilePicThumb.get(idText(id));
      if (found) return found;
      return ProfilePicThumb.add(new Model({ id: wid(idText(id)) }));
    },
  });
  Object.assign(MsgInfo, {
    /** @param {unknown} key */
    remove(key) {
      record("MsgInfo.remove", [key]);
    },
    /** @param {unknown} key */
    async find(key) {
      record("MsgInfo.find", [key]);
      return options.receipts[idText(key)] ?? { read: [], readRemaining: ["x"], delivery: [], deliveryRemaining: ["x"] };
    },
  });

  /** @param {Collection} col @param {Record<string, any>} attrs */
  function sticker(col, attrs) {
    const s = new Model({ mimetype: "image/webp", ...attrs, id: attrs.id ?? `S${++seq}` });
    Object.assign(s, {
      async downloadMedia() {
        record("Sticker.downloadMedia", [s]);
      },
    });
    return col.add(new Model({ id: `row-${++seq}`, sticker: s }));
  }
  for (const col of [FavoriteSticker, RecentStickerMD])
    Object.assign(col, {
      async loadFromCache() {
        record(col === FavoriteSticker ? "FavoriteSticker.loadFromCache" : "RecentStickerMD.loadFromCache", []);
      },
    });

  class OpaqueData {
    /** @param {Blob} blob @param {string} type */
    constructor(blob, type) {
      this.blob = blob;
      this.type = type;
    }
    /** @param {Blob} blob @param {string} type */
    static async createFromData(blob, type) {
      record("OpaqueData.createFromData", [blob, type]);
      return new OpaqueData(blob, type);
    }
    url() {
      return "blob:opaque";
    }
    autorelease() {
      record("OpaqueData.autorelease", []);
    }
  }

  class MsgKey {
    /** @param {{ from: unknown, to: unknown, id: string, participant?: unknown, selfDir: string }} parts */
    constructor(parts) {
      record("MsgKey", [parts]);
      this.fromMe = parts.selfDir === "out";
      this.remote = parts.to;
      this.id = parts.id;
      this.participant = parts.participant;
      this._serialized = `${this.fromMe}_${idText(parts.to)}_${parts.id}`;
    }
    static async newId() {
      return `NEW${++seq}`;
    }
  }

  const Stream = {
    available: false,
    markAvailable() {
      record("Stream.markAvailable", []);
      Stream.available = true;
    },
    markUnavailable() {
      record("Stream.markUnavailable", []);
      Stream.available = false;
    },
  };

  /** @type {Record<string, any>} */
  const modules = {
    WAWebCollections: { Chat, Msg, Contact, ProfilePicThumb, Call, Reactions, MsgInfo, FavoriteSticker, RecentStickerMD, StickerPackCollectionMD },
    WAWebUpdateUnreadChatAction: {
      /** @param {any} c */
      async sendSeen(c) {
        record("sendSeen", [c, Stream.available]);
        if (!options.unreadSticks && Stream.available) c.set({ unreadCount: 0 });
      },
      /** @param {any} c */
      async markSeen(c) {
        record("markSeen", [c, Stream.available]);
        if (!options.unreadSticks) c.set({ unreadCount: 0 });
      },
    },
    WAWebSendTextMsgChatAction: {
      /** @param {any} c @param {string} text @param {any} opts */
      async sendTextMsgToChat(c, text, opts) {
        record("sendTextMsgToChat", [c, text, opts]);
        msg(idText(c.id), { fromMe: true, body: text, isNewMsg: true, quotedMsg: opts?.quotedMsg });
      },
    },
    WAWebSendReactionMsgAction: {
      /** @param {any} m @param {string} emoji */
      async sendReactionToMsg(m, emoji) {
        record("sendReactionToMsg", [m, emoji]);
      },
    },
    WAWebChatLoadMessages: {
      /** @param {any} c */
      async loadRecentMsgs(c) {
        record("loadRecentMsgs", [c]);
        if (options.failRecent) throw new Error(options.failRecent);
        c.msgs.msgLoadState.contextLoaded = true;
      },
      /** @param {any} c */
      async loadEarlierMsgs(c) {
        record("loadEarlierMsgs", [c]);
        if (options.failEarlier) throw new Error(options.failEarlier);
        const batch = c.older.splice(Math.max(0, c.older.length - 50));
        for (const m of batch.reverse()) {
          c.msgs.add(m, { at: 0 });
          Msg.add(m);
        }
        c.msgs.msgLoadState.noEarlierMsgs = c.older.length === 0;
        return batch;
      },
    },
    WAWebFindChatAction: {
      /** @param {unknown} who */
      async findOrCreateLatestChat(who) {
        record("findOrCreateLatestChat", [who]);
        const id = idText(who);
        return { chat: Chat.get(id) ?? chat({ id, t: Math.floor(Date.now() / 1000) }), created: !Chat.get(id) };
      },
    },
    WAWebWidFactory: { createWid: wid },
    WAWebStreamModel: { Stream },
    WAWebUserPrefsMeUser: {
      getMaybeMePnUser: () => (options.me.pn ? wid(options.me.pn) : null),
      getMaybeMeLidUser: () => (options.me.lid ? wid(options.me.lid) : null),
    },
    WAWebApiContact: {
      /** @param {unknown} lid */
      getPhoneNumber: (lid) => (options.lidToPn[idText(lid)] ? wid(options.lidToPn[idText(lid)]) : null),
      /** @param {unknown} pn */
      getCurrentLid(pn) {
        const found = Object.entries(options.lidToPn).find(([, p]) => p === idText(pn));
        return found ? wid(found[0]) : null;
      },
    },
    WAWebContactProfilePicThumbBridge: {
      /** @param {unknown} who */
      async requestProfilePicFromServer(who) {
        record("requestProfilePicFromServer", [who]);
        const url = options.serverPics[idText(who)];
        return url ? { eurl: url } : null;
      },
    },
    WAWebMsgActionCapability: {
      /** @param {any} m */
      canEditText: (m) => m.id.fromMe === true && m.type === "chat",
      /** @param {any} m */
      canEditCaption: (m) => m.id.fromMe === true && typeof m.caption === "string",
      /** @param {any} m */
      canSenderRevokeMsg: (m) => m.id.fromMe === true && m.noRevoke !== true,
      canAdminRevokeMsg: () => false,
      canDeleteMsg: () => true,
    },
    WAWebGetEmojiPathExperimental: {
      /** @param {string} e @param {string} set @param {number} size */
      getGlyphExperimentalPath: (e, set, size) => `https://web.whatsapp.com/emoji/v1/${size}/${set === "APPLE" ? "single/a" : "w"}/${e.codePointAt(0)?.toString(16)}.png`,
    },
    WAWebEmoji: {
      /** @param {string} e @param {number} size */
      getGlyphPath: (e, size) => `/emoji/v1/${size}/${options.iphone ? "single/a" : "w"}/${e.codePointAt(0)?.toString(16)}.png`,
    },
    WAWebEmojiJsonWaEmojiCategory: { SMILEYS_PEOPLE: ["\u{1F600}", "\u{1F603}"], ANIMALS_NATURE: ["\u{1F436}"], FLAGS: "none" },
    WAWebEmojiConst: { ORDERED_CATEGORY_IDS: ["SMILEYS_PEOPLE", "ANIMALS_NATURE", "FLAGS"] },
    WAWebContactTextStatusBridge: {
      /** @param {unknown} who */
      async getTextStatus(who) {
        record("getTextStatus", [who]);
        return options.statuses[idText(who)] ? { text: options.statuses[idText(who)] } : null;
      },
    },
    WAWebContactStatusBridge: {
      /** @param {unknown} who */
      async getStatus(who) {
        record("getStatus", [who]);
        return { status: "" };
      },
    },
    WAWebCmd: {
      Cmd: {
        /** @param {any} c @param {boolean} on */
        async pinChat(c, on) {
          record("pinChat", [c, on]);
          c.set({ pin: on ? Math.floor(Date.now() / 1000) : 0 });
        },
        /** @param {any} c @param {boolean} on */
        async archiveChat(c, on) {
          record("archiveChat", [c, on]);
          c.set({ archive: on });
        },
        /** @param {any} c @param {{ list: any[] }} which @param {unknown} how */
        async sendRevokeMsgs(c, which, how) {
          record("sendRevokeMsgs", [c, which, how]);
          for (const m of which.list) m.set({ type: "revoked", body: "" });
        },
        /** @param {any} c @param {{ list: any[] }} which @param {unknown} how */
        async sendDeleteMsgs(c, which, how) {
          record("sendDeleteMsgs", [c, which, how]);
          for (const m of which.list) {
            c.msgs.remove(m);
            Msg.remove(m);
          }
        },
      },
    },
    WAWebSendMessageEditAction: {
      /** @param {any} m @param {string} text @param {unknown} opts */
      async sendMessageEdit(m, text, opts) {
        record("sendMessageEdit", [m, text, opts]);
        m.set({ body: text, latestEditMsgKey: { id: "edit" } });
      },
    },
    WAWebVoipStackInterface: {
      async getVoipStackInterface() {
        return {
          /** @param {string} id @param {string} peer */
          async rejectCall(id, peer) {
            record("rejectCall", [id, peer]);
          },
        };
      },
    },
    WAWebDownloadManager: {
      downloadManager: {
        /** @param {Record<string, any>} args */
        async downloadAndMaybeDecrypt(args) {
          record("downloadAndMaybeDecrypt", [args]);
          const path = String(args.directPath);
          if (options.gone.has(path)) throw new Error("media gone");
          const file = files.get(path);
          if (!file) throw new Error("not on the server");
          return file instanceof Blob ? await file.arrayBuffer() : file.slice().buffer;
        },
      },
    },
    WAWebStartMediaDownloadQpl: {
      /** @param {{ entryPoint: string }} how */
      startMediaDownloadQpl(how) {
        record("startMediaDownloadQpl", [how]);
        return { addAnnotations() {}, addPoint() {}, end() {} };
      },
    },
    WAWebMediaStickerUtils: {
      /** @param {any[]} list */
      async requestStickerReupload(list) {
        record("requestStickerReupload", [list.map((s) => s.filehash)]);
        for (const s of list) options.gone.delete(String(s.directPath));
      },
    },
    WAWebWamEnumStickerSendOriginType: { STICKER_SEND_ORIGIN_TYPE: { STICKER_PICKER_TAB_FAVORITES: 14, STICKER_PICKER_TAB_RECENTS: 13 } },
    WAWebSendStickerAction: {
      /** @param {any} s @param {any} c @param {number} origin */
      async sendStickerToChat(s, c, origin) {
        record("sendStickerToChat", [s.filehash, c, origin]);
      },
    },
    WAWebMediaOpaqueData: { default: OpaqueData },
    WAWebPrepRawMedia: {
      /** @param {OpaqueData} opaque @param {Record<string, boolean>} how */
      prepRawMedia(opaque, how) {
        record("prepRawMedia", [opaque.blob, how]);
        return {
          async waitForPrep() {
            const type = how.isPtt ? "ptt" : how.asDocument ? "document" : opaque.type.split("/")[0];
            return new Model({
              id: "prepared-media-model",
              type,
              mimetype: opaque.type,
              filehash: `hash-${opaque.blob.size}`,
              size: opaque.blob.size,
              filename: opaque.blob instanceof File ? opaque.blob.name : "",
              preview: "PREVIEW",
              mediaBlob: opaque.blob,
              duration: how.isPtt ? 3 : undefined,
            });
          },
        };
      },
    },
    WAWebMediaStorage: {
      /** @param {string} hash */
      getOrCreateMediaObject(hash) {
        return {
          /** @param {unknown} data */
          consolidate(data) {
            record("consolidate", [hash, data]);
          },
        };
      },
    },
    WAWebMmsMediaTypes: {
      /** @param {{ type: string }} what */
      msgToMediaType: (what) => what.type,
    },
    WAWebMediaMmsV4Upload: {
      /** @param {Record<string, unknown>} what */
      async uploadMedia(what) {
        record("uploadMedia", [what]);
        if (options.noUploadEntry) return {};
        return {
          mediaEntry: {
            clientUrl: "https://mmg.whatsapp.test/up",
            deprecatedMms3Url: "https://mmg.whatsapp.test/old",
            directPath: "/v/up/1",
            mediaKey: "S0VZ",
            mediaKeyTimestamp: 1700000000,
            filehash: "FH",
            encFilehash: "EFH",
            uploadhash: "UH",
            size: 1234,
            streamingSidecar: "SS",
            firstFrameSidecar: "FF",
            handle: "not for the message",
          },
        };
      },
    },
    WAWebMsgKey: { default: MsgKey },
    WAWebSendMsgChatAction: {
      /** @param {any} c @param {Record<string, unknown>} message */
      addAndSendMsgToChat(c, message) {
        record("addAndSendMsgToChat", [c, message]);
        return [Promise.resolve(), Promise.resolve({ messageSendResult: options.sendResult })];
      },
    },
    WAWebGetEphemeralFieldsMsgActionsUtils: {
      /** @param {any} c */
      getEphemeralFields: (c) => ({ ephemeralDuration: c.ephemeralDuration ?? 0 }),
    },
  };

  w.require = (/** @type {string} */ name) => {
    if (!Object.prototype.hasOwnProperty.call(modules, name)) throw new Error(`Requiring unknown module "${name}"`);
    return modules[name];
  };

  w.__waFake = {
    modules,
    calls,
    options,
    files,
    Model,
    Collection,
    wid,
    chat,
    msg,
    older,
    contact,
    pic,
    call,
    endCall,
    react,
    sticker,
    /** @param {string} name */
    leaveOut(name) {
      if (name.includes(".")) {
        const [m, key] = name.split(".");
        delete modules[m][key];
      } else delete modules[name];
    },
    // The chat list drawn: the bridge's state becomes "ready".
    ready() {
      if (document.getElementById("pane-side")) return;
      const pane = document.createElement("div");
      pane.id = "pane-side";
      (document.body ?? document.documentElement).append(pane);
    },
  };
})();
