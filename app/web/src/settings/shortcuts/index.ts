// The shortcuts page: every global action with its keys and status, recording
// new keys by pressing them, and the reset. While a recording runs the
// program's own shortcuts and the solo-key watch are suspended, so the keys
// reach the page.
import { translate as t } from "../../engine/i18n";
import { listen, NativeApi } from "../../engine/native";
import {
  bindingFor,
  classifyKeyDown,
  classifyKeyUp,
  displayShortcut,
  duplicateActions,
  IN_ISLAND_SHORTCUTS,
  SHORTCUT_ACTIONS,
  SHORTCUT_LABELS,
  soloFromCodes,
  type Binding,
} from "../../engine/shortcut_keys";
import type { SettingsContext } from "../context";
import { button, chip, el, group, notice, toggle } from "../widgets";

interface ActionStatus {
  id?: unknown;
  status?: unknown;
  typed?: unknown;
}

const statusOf = (status: unknown, id: string): ActionStatus | undefined => {
  const actions = status && typeof status === "object" ? (status as { actions?: unknown }).actions : undefined;
  return Array.isArray(actions) ? actions.find((a: ActionStatus) => a && a.id === id) : undefined;
};

function statusChip(id: string, dupes: Set<string>, status: unknown): HTMLElement | null {
  if (dupes.has(id)) return chip(t("Used twice"), "warn");
  const s = statusOf(status, id);
  switch (s?.status) {
    case "inUse":
      return chip(t("In use by another app"), "warn");
    case "duplicate":
      return chip(t("Used twice"), "warn");
    case "invalid":
      return chip(t("Not a valid shortcut"), "warn");
    case "typesCharacter":
      return chip(t("Types “{char}”").replace("{char}", typeof s.typed === "string" ? s.typed : "?"), "warn");
    case "unsupported":
      return chip(t("Not available"), "plain");
    default:
      return null;
  }
}

// The modifiers an event holds, as a key cap shows them.
function heldText(e: KeyboardEvent): string {
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey) parts.push("Win");
  return parts.join("+");
}

const anyFlag = (e: KeyboardEvent) => e.ctrlKey || e.altKey || e.shiftKey || e.metaKey;

export function buildShortcuts(ctx: SettingsContext): Node[] {
  const win = window;
  let status: unknown = null;
  let recording: { id: string; stop(): void } | null = null;
  const rows = el("div", "shortcut-rows");
  const message = el("div", "shortcut-message");
  const say = (text: string) => message.replaceChildren(notice(text, "warn"));

  function put(id: string, binding: Binding): void {
    const map = ctx.settings.shortcuts && typeof ctx.settings.shortcuts === "object" ? ctx.settings.shortcuts : {};
    ctx.settings.shortcuts = { ...map, [id]: binding };
  }

  async function store(id: string, binding: Binding): Promise<void> {
    put(id, binding);
    await ctx.save();
  }

  function draw(): void {
    const map = ctx.settings.shortcuts;
    const dupes = duplicateActions(map);
    rows.replaceChildren(
      ...SHORTCUT_ACTIONS.filter((a) => a.ported).map((action) => {
        const b = bindingFor(action, map);
        const cap = el("button", "key-cap", b.keys.trim() === "" ? t("None") : displayShortcut(b.keys));
        cap.type = "button";
        cap.disabled = !b.enabled;
        cap.addEventListener("click", () => record(action.id, cap));
        const sw = toggle(b.enabled, (on) => void store(action.id, { keys: bindingFor(action, ctx.settings.shortcuts).keys, enabled: on }), t(SHORTCUT_LABELS[action.id]));
        const r = el(
          "div",
          b.enabled ? "setting shortcut" : "setting shortcut off",
          el("div", "setting-text", el("div", "setting-name", t(SHORTCUT_LABELS[action.id]))),
          el("div", "setting-control", b.enabled ? statusChip(action.id, dupes, status) : null, cap, sw),
        );
        r.dataset.action = action.id;
        return r;
      }),
    );
  }

  // Ends the recording in progress: the program's shortcuts come back before
  // any save registers the new ones.
  function end(): void {
    const r = recording;
    if (!r) return;
    recording = null;
    r.stop();
    void NativeApi.shortcutsSuspend(false);
    draw();
  }

  function record(id: string, cap: HTMLElement): void {
    end();
    message.replaceChildren();
    const idle = t("Press keys…");
    cap.textContent = idle;
    cap.classList.add("recording");
    void NativeApi.shortcutsSuspend(true);
    const down = new Set<string>();
    const modifierCodes = new Set<string>();
    let otherKey = false;
    let longest = "";
    const binding = () => bindingFor(SHORTCUT_ACTIONS.find((a) => a.id === id)!, ctx.settings.shortcuts);
    const refresh = (e: KeyboardEvent) => {
      const held = heldText(e);
      cap.textContent = held ? `${held}+…` : idle;
    };
    // The rows are drawn with the new keys, but the save comes after the
    // program's shortcuts are back.
    const finish = (keys: string | null, enabled: boolean) => {
      if (keys !== null) put(id, { keys, enabled });
      end();
      if (keys !== null) void ctx.save();
    };

    const onDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      down.add(e.code);
      const result = classifyKeyDown(e);
      if (result.kind === "pending") modifierCodes.add(e.code);
      else otherKey = true;
      switch (result.kind) {
        case "pending": {
          const held = heldText(e);
          if (held.length > longest.length) longest = held;
          refresh(e);
          return;
        }
        case "keys":
          return finish(result.keys, true);
        case "clear":
          return finish("", binding().enabled);
        case "typesCharacter":
          finish(null, false);
          return say(
            t("{keys} types “{char}” on your keyboard, so it can't be a shortcut. Pick another key.")
              .replace("{keys}", displayShortcut(result.keys))
              .replace("{char}", result.char),
          );
        case "needsModifier":
          return say(t("Hold Ctrl, Alt or the Super key with it."));
        case "unsupported":
          return say(t("That key can't be used in a shortcut."));
        case "cancel":
          return finish(null, false);
      }
    };

    const onUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const taken = classifyKeyUp(e, down.has(e.code));
      down.delete(e.code);
      if (taken) {
        say(
          t("{keys} is already used by the system or another app, so it never reaches Tovel. Pick another combination.").replace(
            "{keys}",
            displayShortcut(taken.keys),
          ),
        );
        longest = "";
        return refresh(e);
      }
      if (!anyFlag(e) && down.size === 0) {
        const keyed = otherKey;
        const solo = keyed ? null : soloFromCodes(modifierCodes);
        modifierCodes.clear();
        otherKey = false;
        if (solo) return finish(solo, true);
        // After a key the warning it brought stays: the advice is for
        // modifiers let go on their own.
        if (longest && !keyed) {
          const example = /Ctrl|Alt|Win/.test(longest) ? `${longest}+V` : "Ctrl+Alt+V";
          say(t("Now add a key with them — for example {keys}.").replace("{keys}", example));
        }
        longest = "";
      }
      refresh(e);
    };

    const onBlur = () => finish(null, false);
    win.addEventListener("keydown", onDown, true);
    win.addEventListener("keyup", onUp, true);
    win.addEventListener("blur", onBlur);
    recording = {
      id,
      stop: () => {
        win.removeEventListener("keydown", onDown, true);
        win.removeEventListener("keyup", onUp, true);
        win.removeEventListener("blur", onBlur);
        cap.classList.remove("recording");
      },
    };
  }

  draw();
  if (!ctx.offscreen) {
    void NativeApi.shortcutsStatus().then((s) => {
      status = s;
      if (!recording) draw();
    });
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen("shortcuts-status", (s) => {
      status = s;
      if (!recording) draw();
    }).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    ctx.onSettingsChanged(() => {
      if (!recording) draw();
    });
    ctx.cleanup(() => {
      gone = true;
      unlisten?.();
      end();
    });
  }

  const reset = button(t("Reset to defaults"), () => {
    end();
    ctx.settings.shortcuts = {};
    message.replaceChildren();
    void ctx.save().then(draw);
  });
  reset.classList.add("shortcut-reset");

  return [
    el(
      "p",
      "page-hint",
      t(
        "Work from any app. Click a shortcut to change it, then press the new keys — or press and let go one key on its own, like the right Shift, the left Ctrl or the right Alt, to use that key held. Esc cancels, Backspace removes it.",
      ),
    ),
    group(t("From anywhere"), rows),
    el("div", "shortcut-actions", message, reset),
    group(
      t("In the open island"),
      ...IN_ISLAND_SHORTCUTS.map(([keys, about]) => el("div", "setting", el("div", "setting-text", el("div", "setting-name", t(about))), el("div", "setting-control", el("span", "key-cap static", keys)))),
    ),
  ];
}
