import { NativeApi, SoundPlayer, emitTo, forward_page_errors, insideShell, listen } from "../engine";
import { MascotEngine } from "../mascot";
import { CompanionPage } from "./page";

if (insideShell()) forward_page_errors("desktop", (line) => NativeApi.log(line));

const canvas = document.getElementById("tovel");
if (canvas instanceof HTMLCanvasElement) {
  const page = new CompanionPage(canvas, {
    engine: new MascotEngine(),
    sound: new SoundPlayer(),
    info: () => NativeApi.desktopInfo(),
    setAsleep: (asleep) => NativeApi.desktopSetAsleep(asleep),
    dragBegin: () => NativeApi.desktopDragBegin(),
    listen: (event, handler) => listen(event, handler),
    emitTo: (label, event) => emitTo(label, event),
    now: () => performance.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    requestFrame: (fn) => requestAnimationFrame(fn),
    devicePixelRatio: window.devicePixelRatio,
  });
  void page.start().finally(() => (document.documentElement.dataset.ready = "1"));
}
