// The internals script injected into the program's own pages.
#include "core/json.h"
#include "shell/gtk/gtk_shell.h"

namespace tovel::shell {

namespace {

// window.__TOVEL_INTERNALS__ = { label, invoke(cmd, args) -> Promise,
//   invokeRaw(cmd, bytes, headers) -> Promise, listen(event, cb, target) -> unlisten,
//   sharedBuffer(id) -> Promise }.
// Commands travel through the "tovel" message handler (with the invoke key);
// raw bodies as a POST on the program's own scheme, whose binary answers
// resolve as an ArrayBuffer; a shared buffer's bytes as a GET there, with the
// key, answered once as a binary body. The shell delivers events
// through __deliver, which applies the listener rule: no target takes every
// emit of the name, a target takes emits to that label and emits to all.
constexpr std::string_view kScript = R"JS((() => {
  if (location.protocol !== "tovel:" || location.host !== "localhost" || window.__TOVEL_INTERNALS__) return;
  const key = @KEY@, label = @LABEL@;
  const channel = window.webkit.messageHandlers.tovel;
  const listeners = new Map();
  let next = 1;
  const parse = (text) => (text === undefined || text === null || text === "" ? null : JSON.parse(text));
  const api = {
    label,
    invoke(cmd, args) {
      // Arguments travel as JSON text, so their members keep their order.
      const text = JSON.stringify(args === undefined ? {} : args);
      return channel.postMessage({ key, cmd: String(cmd), args: text }).then(parse);
    },
    async invokeRaw(cmd, bytes, headers) {
      const h = new Headers(headers || {});
      h.set("Tovel-Invoke-Key", key);
      const r = await fetch("tovel://localhost/__tovel__/invoke/" + encodeURIComponent(String(cmd)),
                            { method: "POST", body: bytes, headers: h });
      if (r.ok && (r.headers.get("Content-Type") || "").startsWith("application/octet-stream")) return r.arrayBuffer();
      const text = await r.text();
      if (!r.ok) throw new Error(text);
      return parse(text);
    },
    async sharedBuffer(id) {
      const r = await fetch("tovel://localhost/__tovel__/buffer/" + encodeURIComponent(String(id)),
                            { headers: { "Tovel-Invoke-Key": key }, cache: "no-store" });
      if (!r.ok) throw new Error(await r.text());
      return r.arrayBuffer();
    },
    listen(event, cb, target) {
      const id = next++;
      listeners.set(id, { event: String(event), cb, target: target == null ? null : String(target) });
      return () => { listeners.delete(id); };
    },
  };
  Object.defineProperty(api, "__deliver", {
    value(event, target, payload) {
      for (const l of Array.from(listeners.values())) {
        if (l.event !== event || (l.target !== null && target !== null && l.target !== target)) continue;
        try { l.cb(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, "__TOVEL_INTERNALS__", { value: Object.freeze(api) });
})();)JS";

void replace(std::string& text, std::string_view what, const std::string& with) {
    size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

std::string internals_script(std::string_view label, std::string_view invoke_key) {
    std::string script(kScript);
    replace(script, "@KEY@", core::Json(std::string(invoke_key)).dump());
    replace(script, "@LABEL@", core::Json(std::string(label)).dump(-1, ' ', false, core::Json::error_handler_t::replace));
    return script;
}

}  // namespace tovel::shell
