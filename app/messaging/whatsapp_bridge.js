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

  // The chat reader joins here; it starts once.
  let readerStarted = false;
  function startReader() {
    if (readerStarted) return;
    readerStarted = true;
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

  const modulesReady = () => typeof w.require === "function";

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

  /** @param {number} ms */
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));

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
