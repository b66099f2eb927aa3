import { describe, expect, test } from "vitest";
import { apply_hover_settings, hover_settings, iconKindOf, iconMotion, sizeFactor } from "./hover";

// Just enough of an element for the icon lookups.
const el = (attrs: Record<string, string>) => ({ getAttribute: (name: string) => attrs[name] ?? null }) as unknown as Element;

describe("hover settings", () => {
  test.each([
    [{ hoverEffect: "magnetico", hoverStrength: "forte" }, { effect: "magnetico", k: 1.5 }, "on"],
    [{ hoverEffect: "spin", hoverStrength: "sutil", hoverLight: false }, { effect: "pouso", k: 0.6 }, "off"],
    [{ hoverStrength: "toString" }, { effect: "pouso", k: 1 }, "on"],
    [{}, { effect: "pouso", k: 1 }, "on"],
  ])("%j applies as %j with the light %s", (settings, applied, light) => {
    const doc = { documentElement: { dataset: {} as Record<string, string> } } as unknown as Document;
    apply_hover_settings(settings, doc);
    expect(hover_settings()).toEqual(applied);
    expect(doc.documentElement.dataset.hoverLight).toBe(light);
  });

  test.each([
    [24, 24, 1.5, 1.5],
    [300, 60, 1.5, 0.18],
    [24, 24, 0.6, 0.6],
    [10, 10, 1.5, 1.5],
    [0, 0, 1.5, 1.5],
    [60, 40, 1, 0.5],
  ])("T for %s × %s with k %s is %s", (w, h, k, T) => {
    expect(sizeFactor(w, h, k)).toBeCloseTo(T, 9);
  });
});

describe("icon motions", () => {
  test.each([
    [{ "data-icon": "bell" }, {}, "bell"],
    [{ "data-icon": "microphone" }, {}, "mic"],
    [{ "data-icon": "custom" }, { title: "Excluir nota" }, "trash"],
    [null, { "aria-label": "Send message" }, "send"],
    [null, { title: "Gravar áudio" }, "mic"],
    [null, { title: "CANCEL" }, "close"],
    [null, { title: "Recarregar" }, "refresh"],
    [null, { title: "Settings" }, "hop"],
  ])("icon %j in a button %j moves as %s", (icon, button, kind) => {
    expect(iconKindOf(icon && el(icon), el(button))).toBe(kind);
  });

  test("strength scales the motions within their limits", () => {
    const last = (kind: Parameters<typeof iconMotion>[0], k: number) => iconMotion(kind, k).frames.at(-1)!.transform;
    expect(last("close", 1.5)).toBe("rotate(90deg)");
    expect(last("gear", 1.5)).toBe("rotate(135deg)");
    expect(last("refresh", 0.6)).toBe("rotate(216deg)");
    expect(iconMotion("eye", 1.5).frames[1].transform).toBe("scaleY(0.1)");
    expect(iconMotion("bell", 1)).toMatchObject({ duration: 700, origin: "50% 12%" });
  });
});
