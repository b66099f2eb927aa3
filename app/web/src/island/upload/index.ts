// Files dropped on the island: the drop zone, the copy into the inbox and the
// choice of what to do with the file. While a drop sequence runs on the open
// island its animated scene is drawn on the upload layer's canvas; the plain
// views carry the same steps otherwise.
import { NativeApi } from "../../engine";
import { translate } from "../../engine/i18n";
import { viewElement, type View, type ViewContext } from "../views";
import { fileKind, type PrinterScene } from "../../mascot";
import { MASCOT, UploadCanvas, type Choice } from "./scene";

// Scene time, in seconds.
export const TIMELINE = {
  drop: 1.95,
  catchEnd: 2.37,
  progressStart: 3.25,
  leave: 0.9,
  jam: 1.8,
  entry: 1.55,
} as const;
export const LEAVE_GRACE_MS = 350;
export const NOTE_MS = 2400;
const SHEETS = [0.3, 0.6333, 0.9667];
const UPLOAD_VIEW_NAMES = new Set(["upload", "uploading", "choose"]);

export interface DropEvent {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
}
export interface DroppedFile {
  name: string;
  path: string;
  size?: number;
}

// What the view needs beyond the store; the island's own facilities, or their
// stand-ins where the feature is not built yet.
export interface UploadHooks {
  ingest(path: string): Promise<DroppedFile>;
  log(line: string): void;
  play(sound: string): void;
  // Opens the island on a view (the controller's alert).
  alert(view: string): void;
  now(): number;
  // The open island shows an open WhatsApp chat / WhatsApp is on and ready.
  whatsappChatOpen(): boolean;
  whatsappReady(): boolean;
  // The mail composer with the file attached.
  composeMail(file: DroppedFile): void;
  // The island is open.
  isOpen(): boolean;
  // The mascot's printer act with this frame's scene; null ends it.
  printer(scene: PrinterScene | null): void;
  reducedMotion(): boolean;
}

const easeOut = (u: number) => 1 - (1 - u) ** 3;
const easeIn = (u: number) => u ** 3;
const easeInOut = (u: number) => (u < 0.5 ? 4 * u ** 3 : 1 - (-2 * u + 2) ** 3 / 2);
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

// The copy's shown progress at scene time n for a copy lasting `duration` seconds.
export function progressAt(n: number, duration: number): number {
  const x = clamp01((n - TIMELINE.progressStart) / duration);
  if (x < 0.4) return 0.6 * easeOut(x / 0.4);
  if (x < 0.85) return 0.6 + 0.32 * easeInOut((x - 0.4) / 0.45);
  return 0.92 + 0.08 * easeIn((x - 0.85) / 0.15);
}

// The last segment of a path, at "/" or "\".
export function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] || translate("file");
}

// One drop sequence per page: the zone, the drop, a jam, the leaving.
export class UploadSequence {
  isActive = false;
  session = 0;
  dropWall: number | null = null;
  jamWall: number | null = null;
  jamProgress = 0;
  leaveWall: number | null = null;
  // When the scene began to leave for a choice.
  leavingWall: number | null = null;
  entryWall = 0;
  cursor = { x: 0, y: 0 };
  duration = 2.4;

  enter(now: number, x = 0, y = 0): void {
    this.session++;
    this.isActive = true;
    this.entryWall = now;
    this.dropWall = this.jamWall = this.leaveWall = this.leavingWall = null;
    this.cursor = { x, y };
  }
  drop(now: number, duration: number): void {
    if (!this.isActive) this.enter(now);
    this.dropWall = now;
    this.duration = duration;
  }
  // Scene time: from 1.55 on entering the zone; before the drop it stops just short of it.
  sceneTime(now: number): number {
    if (this.dropWall == null) return Math.min(TIMELINE.entry + (now - this.entryWall) / 1000, TIMELINE.drop - 1e-3);
    return TIMELINE.drop + (now - this.dropWall) / 1000;
  }
  progress(now: number): number {
    if (this.jamWall != null) return this.jamProgress;
    return progressAt(this.sceneTime(now), this.duration);
  }
  jam(now: number): void {
    this.jamProgress = this.progress(now);
    this.jamWall = now;
  }
  end(): void {
    this.isActive = false;
    this.dropWall = this.jamWall = this.leaveWall = this.leavingWall = null;
  }
}

function defaultHooks(ctx: ViewContext): UploadHooks {
  return {
    ingest: (path) => NativeApi.ingestFile(path) as Promise<DroppedFile>,
    log: (line) => void NativeApi.log(line),
    play: (sound) => ctx.sounds.play(sound),
    alert: (view) => ctx.actions.alert(view),
    now: () => performance.now(),
    whatsappChatOpen: () => false,
    whatsappReady: () => false,
    composeMail: () => {},
    isOpen: () => ctx.store.mode === "expanded",
    printer: () => {},
    reducedMotion: () => false,
  };
}

// The drop event of either source: "island-drag" {type, paths}, or one of the web view's own drag events.
function dropEvent(event: string, payload: unknown): DropEvent | null {
  if (event === "island-drag") {
    const p = payload as Partial<DropEvent> | null;
    if (!p || !["enter", "over", "leave", "drop"].includes(p.type as string)) return null;
    return { type: p.type as DropEvent["type"], paths: Array.isArray(p.paths) ? p.paths.map(String) : [] };
  }
  const types: Record<string, DropEvent["type"]> = { dragenter: "enter", dragover: "over", dragleave: "leave", drop: "drop" };
  const type = types[event];
  if (!type) return null;
  const e = payload as DragEvent | null;
  if (!e?.dataTransfer || !Array.from(e.dataTransfer.types ?? []).includes("Files")) return null;
  if (type === "over" || type === "drop") e.preventDefault?.();
  return { type, paths: [] };
}

export function mountUpload(ctx: ViewContext, given: Partial<UploadHooks> = {}) {
  const hooks: UploadHooks = { ...defaultHooks(ctx), ...given };
  const { store, doc } = ctx;
  const seq = new UploadSequence();
  let returnTo: string | null = null;
  let leaveTimer: ReturnType<typeof setTimeout> | null = null;
  let waDropping = false;
  let sheets = 0;
  let approved = false;
  // The native copy's own progress ("ingest-progress") while it runs: the
  // shown progress never passes it, and the choice waits for it.
  let copying: { path: string; fraction: number | null } | null = null;
  const shownProgress = (now: number) => {
    const p = seq.progress(now);
    return copying?.fraction != null ? Math.min(p, copying.fraction) : p;
  };
  const copyHolds = () => copying?.fraction != null && copying.fraction < 1;

  const setView = (view: string) => ctx.actions.setView(view);
  const cancelLeave = () => {
    if (leaveTimer) clearTimeout(leaveTimer);
    leaveTimer = null;
  };

  function enter(): void {
    cancelLeave();
    if (store.fileDragOver) return;
    if (store.view !== "upload") returnTo = hooks.isOpen() ? store.view : null;
    store.fileDragOver = true;
    seq.enter(hooks.now(), seq.cursor.x, seq.cursor.y);
    hooks.alert("upload");
  }

  function leave(): void {
    if (!store.fileDragOver) return;
    store.fileDragOver = false;
    seq.leaveWall = hooks.now();
    cancelLeave();
    leaveTimer = setTimeout(() => {
      leaveTimer = null;
      if (store.fileDragOver || store.view !== "upload") return;
      if (returnTo) setView(returnTo);
      else ctx.actions.collapse();
    }, LEAVE_GRACE_MS);
  }

  function jam(message: string): void {
    const session = seq.session;
    const running = seq.isActive;
    if (running) seq.jam(hooks.now());
    hooks.play("error");
    const shown = () => {
      if (running && (seq.session !== session || !seq.isActive)) return;
      seq.end();
      store.noteMessage = message.replace(/^Error: /, "");
      setView("note");
      setTimeout(() => {
        if (store.view === "note") setView(store.defaultView);
      }, NOTE_MS);
    };
    if (running) setTimeout(shown, TIMELINE.jam * 1000);
    else shown();
  }

  function swallow(path: string): void {
    const name = fileName(path);
    store.droppedFile = { name, path } as DroppedFile as typeof store.droppedFile;
    store.promptContext = { kind: "file", name, path };
    seq.drop(hooks.now(), store.uploadDuration);
    sheets = 0;
    approved = false;
    hooks.play("tick");
    store.uploadProgress = 0;
    setView("uploading");
    const session = seq.session;
    const mine = { path, fraction: null as number | null };
    copying = mine;
    const done = () => {
      if (copying === mine) copying = null;
    };
    hooks.ingest(path).then(
      (copy) => {
        done();
        store.droppedFile = { name: copy.name, path: copy.path, size: copy.size } as typeof store.droppedFile;
        store.promptContext = { kind: "file", name: copy.name, path: copy.path };
      },
      (err: unknown) => {
        done();
        if (seq.session !== session && seq.isActive) return;
        jam(err instanceof Error ? err.message : String(err));
      },
    );
  }

  function drop(paths: string[]): void {
    cancelLeave();
    store.fileDragOver = false;
    if (paths.length === 0) return setView(store.defaultView);
    swallow(paths[0]);
  }

  function whatsappDrop(e: DropEvent): void {
    if (e.type === "enter" || e.type === "over") {
      waDropping = true;
      store.waDropOver = true;
    } else if (e.type === "leave") {
      waDropping = false;
      store.waDropOver = false;
    } else {
      waDropping = false;
      store.waDropOver = false;
      if (!hooks.whatsappChatOpen()) return;
      store.waStaged = [...store.waStaged, ...e.paths.map((path) => ({ name: fileName(path), path }))];
      // The chat stays on screen: it redraws with the staged files only when told.
      store.notify();
      hooks.play("tick");
    }
  }

  // Per frame after a drop, until the choice.
  function frame(now: number): void {
    if (!seq.isActive || seq.dropWall == null || seq.jamWall != null) return;
    const t = (now - seq.dropWall) / 1000;
    const p = shownProgress(now);
    store.uploadProgress = p;
    const reached = SHEETS.filter((s) => p >= s).length;
    while (sheets < reached) {
      sheets++;
      if (sheets < 3) hooks.play("tick");
    }
    if (copyHolds()) return;
    if (!approved && t >= 1.3 + seq.duration) {
      approved = true;
      hooks.play("approve");
    }
    if (t >= 1.3 + seq.duration + 1 && store.view === "uploading") setView("choose");
  }

  // What to do with the file: the scene leaves first (0.9 s) when it is shown.
  function choose(action: Choice): void {
    if (!hooks.isOpen()) return;
    if (!scene.active || !seq.isActive) return act(action);
    if (seq.leavingWall != null) return;
    seq.leavingWall = hooks.now();
    const session = seq.session;
    setTimeout(() => {
      if (seq.session !== session || !seq.isActive || !hooks.isOpen()) return;
      seq.end();
      act(action);
      sceneFrame(hooks.now());
    }, TIMELINE.leave * 1000);
  }

  function act(action: Choice): void {
    const file = store.droppedFile as DroppedFile | null;
    if (action === "ask") {
      store.promptContext = file ? { kind: "file", name: file.name, path: file.path } : null;
      setView("prompt");
    } else if (action === "email") {
      if (file) hooks.composeMail(file);
    } else if (action === "whatsapp") {
      if (file && hooks.whatsappReady()) {
        store.waStaged = [...store.waStaged, { name: file.name, path: file.path }];
        setView("whatsapp");
      }
    } else {
      setView(store.defaultView);
    }
  }

  // --- the scene
  const scene = new UploadCanvas(doc, choose);
  let printing = false;
  const sceneRunning = () => seq.isActive && hooks.isOpen() && UPLOAD_VIEW_NAMES.has(store.view);
  function sceneFrame(now: number): void {
    const running = sceneRunning();
    for (const v of [uploadEl, uploadingEl, chooseEl]) v.style.visibility = running ? "hidden" : "";
    if (!running) {
      if (printing) hooks.printer(null);
      printing = false;
      return scene.hide();
    }
    const clip = doc.getElementById("island-clip");
    const n = seq.sceneTime(now);
    const over = store.fileDragOver && seq.dropWall == null;
    const at = store.mouseInIsland as { x: number; y: number } | null;
    scene.draw(clip?.clientWidth ?? 0, clip?.clientHeight ?? 0, {
      n,
      duration: seq.duration,
      jammed: seq.jamWall != null,
      leaving: seq.leavingWall == null ? null : (now - seq.leavingWall) / 1000,
      progress: seq.dropWall == null ? 0 : shownProgress(now),
      name: (store.droppedFile as DroppedFile | null)?.name ?? "",
      cursor: over && at ? { x: at.x - scene.offset.x, y: at.y - scene.offset.y } : null,
      whatsappReady: hooks.whatsappReady(),
      clock: now / 1000,
    });
    // The mascot's cursor is in its own radii from its centre.
    const name = (store.droppedFile as DroppedFile | null)?.name ?? "";
    const cursor = over && at ? { x: (at.x - scene.offset.x - MASCOT.x) / MASCOT.r, y: (at.y - scene.offset.y - MASCOT.y) / MASCOT.r } : null;
    printing = true;
    hooks.printer({
      t: n,
      drop: seq.dropWall == null ? null : TIMELINE.drop,
      flyEnd: TIMELINE.catchEnd,
      progStart: TIMELINE.progressStart,
      progEnd: TIMELINE.progressStart + seq.duration,
      progress: seq.dropWall == null ? 0 : shownProgress(now),
      cursor,
      leave: seq.leavingWall == null ? -1 : (now - seq.leavingWall) / 1000,
      jam: seq.jamWall == null ? -1 : (now - seq.jamWall) / 1000,
      kind: fileKind(name),
      calm: hooks.reducedMotion(),
    });
  }

  // --- the plain views
  const uploadEl = viewElement(doc, "upload");
  uploadEl.innerHTML = `<div class="upload-drop"><div class="upload-drop-text"></div><div class="upload-chips"></div></div>`;
  const uploadingEl = viewElement(doc, "uploading");
  uploadingEl.innerHTML = `<div class="upload-row"><span class="upload-name"></span><span class="upload-pct"></span></div><div class="upload-bar"><div class="upload-fill"></div></div>`;
  const chooseEl = viewElement(doc, "choose");
  chooseEl.innerHTML = `<div class="upload-ready"><span class="upload-file"></span><span class="upload-suffix"></span></div><div class="upload-what"></div><div class="upload-buttons"><button class="upload-ask"></button><button class="upload-cancel"></button></div>`;
  chooseEl.querySelector<HTMLElement>(".upload-file")!.style.fontWeight = "700";
  chooseEl.querySelector<HTMLButtonElement>(".upload-ask")!.addEventListener("click", () => choose("ask"));
  chooseEl.querySelector<HTMLButtonElement>(".upload-cancel")!.addEventListener("click", () => choose("cancel"));

  const text = (el: HTMLElement, sel: string, value: string) => {
    const node = el.querySelector<HTMLElement>(sel)!;
    if (node.textContent !== value) node.textContent = value;
  };
  const views: View[] = [
    {
      name: "upload",
      el: uploadEl,
      sync() {
        text(uploadEl, ".upload-drop-text", translate("Drop your files here"));
        const chips = ["PDF", "Images", "Code", "Docs"].map((c) => translate(c)).join(" · ");
        text(uploadEl, ".upload-chips", chips);
        uploadEl.querySelector(".upload-drop")!.classList.toggle("over", store.fileDragOver);
      },
      tick: (_dt, now) => sceneFrame(now),
      animating: sceneRunning,
    },
    {
      name: "uploading",
      el: uploadingEl,
      sync() {
        const name = (store.droppedFile as DroppedFile | null)?.name ?? "";
        const done = store.uploadProgress >= 0.999;
        text(uploadingEl, ".upload-name", done ? `\u2713  ${name}` : translate("Uploading {name}", { name }));
        text(uploadingEl, ".upload-pct", `${Math.round(store.uploadProgress * 100)}%`);
        uploadingEl.classList.toggle("done", done);
        uploadingEl.querySelector<HTMLElement>(".upload-fill")!.style.width = `${526 * store.uploadProgress}px`;
      },
      tick: (_dt, now) => {
        frame(now);
        sceneFrame(now);
      },
      animating: () => sceneRunning() || (seq.isActive && seq.dropWall != null),
    },
    {
      name: "choose",
      el: chooseEl,
      sync() {
        text(chooseEl, ".upload-file", (store.droppedFile as DroppedFile | null)?.name ?? "");
        text(chooseEl, ".upload-suffix", translate(" is ready."));
        text(chooseEl, ".upload-what", translate("What do you want to do with it?"));
        text(chooseEl, ".upload-ask", translate("Ask a question"));
        text(chooseEl, ".upload-cancel", translate("Cancel"));
      },
      tick: (_dt, now) => sceneFrame(now),
      animating: sceneRunning,
    },
  ];

  return {
    views,
    sequence: seq,
    // True while a drop sequence runs.
    get active() {
      return seq.isActive;
    },
    animating: () => seq.isActive && ((seq.dropWall != null && seq.jamWall == null) || seq.leavingWall != null),
    end(): void {
      seq.end();
      sceneFrame(hooks.now());
    },
    // "ingest-progress" {path, copied, total} of the copy under way.
    copyProgress(payload: unknown): void {
      const p = payload as { path?: unknown; copied?: unknown; total?: unknown } | null;
      if (!copying || !p || p.path !== copying.path) return;
      const copied = Number(p.copied), total = Number(p.total);
      if (!Number.isFinite(copied) || !Number.isFinite(total) || total <= 0) return;
      copying.fraction = clamp01(copied / total);
    },
    // "island-drag" and the web view's drag-and-drop events.
    handle(event: string, payload: unknown): void {
      const e = dropEvent(event, payload);
      if (!e) return;
      if (e.type !== "over") hooks.log(`drag ${e.type} ${e.paths.length} file(s)`);
      const toWhatsapp =
        waDropping ||
        (e.type !== "leave" && !store.fileDragOver && store.view !== "upload" && hooks.isOpen() && store.view === "whatsapp" && hooks.whatsappChatOpen());
      if (toWhatsapp) return whatsappDrop(e);
      if (e.type === "enter" || e.type === "over") enter();
      else if (e.type === "leave") leave();
      else drop(e.paths);
    },
    // Where the mascot stands while the scene is drawn, in the island; none otherwise.
    mascotSpot(): { cx: number; cy: number; diameter: number } | null {
      if (!scene.active) return null;
      return { cx: scene.offset.x + MASCOT.x, cy: scene.offset.y + MASCOT.y, diameter: 2 * MASCOT.r };
    },
    // The texts and buttons the scene drew last, on the page.
    drawnParts: () => scene.drawnParts(),
    // The cursor during a sequence before the drop.
    pointer(x: number, y: number): void {
      seq.cursor = { x, y };
    },
    frame,
    choose,
  };
}
export type Upload = ReturnType<typeof mountUpload>;
