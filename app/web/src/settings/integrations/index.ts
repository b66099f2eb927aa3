// The settings page "integrations": which services show as pills on the
// island (at most four), and their keys, stored in the credential store and
// never shown again.
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import { MAX_ACTIVE_INTEGRATIONS } from "../../engine/store";
import type { SettingsContext } from "../context";
import { button, chip, el, footnote, group, input, storedMarker, toggle } from "../widgets";
import "./integrations.css";

interface Field {
  key: string;
  label: string;
  example: string;
  secret: boolean;
}

interface Service {
  id: string;
  name: string;
  colour: string;
  fields: Field[];
  keyPage: string;
  where: string;
}

export const SERVICES: readonly Service[] = [
  {
    id: "integration_stripe",
    name: "Stripe",
    colour: "#0570DE",
    fields: [{ key: "stripe-api-key", label: "Secret key", example: "sk_live_…", secret: true }],
    keyPage: "https://dashboard.stripe.com/apikeys",
    where: "In Stripe's dashboard, open Developers → API keys and reveal the secret key (or create a restricted one that may read balance and charges).",
  },
  {
    id: "integration_github",
    name: "GitHub",
    colour: "#F4505E",
    fields: [{ key: "github-token", label: "Token", example: "ghp_…", secret: true }],
    keyPage: "https://github.com/settings/tokens",
    where: "Create a personal access token that may read your repositories and pull requests.",
  },
  {
    id: "integration_vercel",
    name: "Vercel",
    colour: "#7C5CFF",
    fields: [{ key: "vercel-token", label: "Token", example: "24 letters and digits", secret: true }],
    keyPage: "https://vercel.com/account/tokens",
    where: "In your Vercel account settings, create a token under Tokens.",
  },
  {
    id: "integration_n8n",
    name: "n8n",
    colour: "#F29B38",
    fields: [
      { key: "n8n-url", label: "Instance URL", example: "https://n8n.example.com", secret: false },
      { key: "n8n-api-key", label: "API key", example: "eyJhbGciOi…", secret: true },
    ],
    keyPage: "https://docs.n8n.io/api/authentication/",
    where: "In your n8n, open Settings → n8n API and create an API key; the address is the one you open n8n at.",
  },
  {
    id: "integration_resend",
    name: "Resend",
    colour: "#22C55E",
    fields: [{ key: "resend-api-key", label: "API key", example: "re_…", secret: true }],
    keyPage: "https://resend.com/api-keys",
    where: "In Resend, open API Keys and create a key with full access (sending-only keys cannot list e-mails).",
  },
  {
    id: "integration_notion",
    name: "Notion",
    colour: "#8C8C8C",
    fields: [{ key: "notion-api-key", label: "Integration token", example: "ntn_…", secret: true }],
    keyPage: "https://www.notion.so/profile/integrations",
    where: "Create an internal integration, copy its token, and share the pages Tovel should see with it.",
  },
  {
    id: "integration_calcom",
    name: "Cal.com",
    colour: "#C9956A",
    fields: [{ key: "calcom-api-key", label: "API key", example: "cal_live_…", secret: true }],
    keyPage: "https://app.cal.com/settings/developer/api-keys",
    where: "In Cal.com, open Settings → Developer → API keys and create a key.",
  },
];

const active = (ctx: SettingsContext): string[] =>
  Array.isArray(ctx.settings.activeIntegrations) ? ctx.settings.activeIntegrations.filter((x: unknown): x is string => typeof x === "string") : [];

export function buildIntegrations(ctx: SettingsContext): HTMLElement[] {
  const on = active(ctx);
  const full = on.length >= MAX_ACTIVE_INTEGRATIONS;
  const stored = new Map<string, boolean>();
  const updaters: (() => void)[] = [];

  const cards = SERVICES.map((s) => {
    const isOn = on.includes(s.id);
    const sw = toggle(
      isOn,
      async (next) => {
        const now = active(ctx);
        ctx.settings.activeIntegrations = next ? (now.includes(s.id) ? now : [...now, s.id]) : now.filter((id) => id !== s.id);
        await ctx.save();
        ctx.refresh();
      },
      s.name,
    );
    sw.classList.add("ig-switch");
    sw.dataset.id = s.id;
    if (!isOn && full) sw.disabled = true;

    const keyChip = el("span", "ig-chip");
    const head = el("div", "ig-row-head");
    const colour = el("i", "ig-colour");
    colour.style.background = s.colour;
    head.append(colour, el("span", "ig-row-name", s.name), keyChip, sw);

    const fields = s.fields.map((f) => {
      const box = input("", t(f.example), f.secret ? "password" : "text");
      box.classList.add("ig-field");
      box.dataset.key = f.key;
      box.setAttribute("aria-label", t(f.label));
      const state = el("i", "dot off ig-state");
      const save = button(
        t("Save"),
        async () => {
          save.disabled = true;
          try {
            await NativeApi.secretSet(f.key, box.value.trim());
            stored.set(f.key, box.value.trim() !== "");
            box.value = "";
            refresh();
          } catch {
            state.className = "dot warn ig-state";
          } finally {
            save.disabled = false;
          }
        },
        "ig-save",
      );
      const line = el("div", "ig-field-row", el("label", "ig-field-label", t(f.label)), box, save, state);
      const update = () => {
        const has = stored.get(f.key) === true;
        box.placeholder = has ? storedMarker("••••••••") : t(f.example);
        state.className = `dot ${has ? "on" : "off"} ig-state`;
      };
      return { line, update };
    });

    const guide = el(
      "div",
      "ig-guide",
      el("p", "ig-intro", t("Tovel reads {name} with a key of your own, kept in this computer's credential store.", { name: s.name })),
      el(
        "ol",
        "ig-steps",
        el("li", "", t(s.where), " ", button(t("Open {name}", { name: s.name }), () => void NativeApi.openUrl(s.keyPage), "ig-open")),
        el("li", "", t("Paste it here and save:")),
      ),
    );
    const body = el("div", "ig-body");
    const card = el("div", "ig-service", head, body);
    card.dataset.id = s.id;

    const refreshRow = () => {
      for (const f of fields) f.update();
      const all = s.fields.every((f) => stored.get(f.key) === true);
      keyChip.replaceChildren(chip(all ? t("Key saved") : t("No key"), all ? "ok" : "off"));
      if (all) body.replaceChildren(...fields.map((f) => f.line));
      else {
        const steps = guide.querySelector(".ig-steps li:last-child")!;
        steps.replaceChildren(t("Paste it here and save:"), ...fields.map((f) => f.line));
        body.replaceChildren(guide);
      }
    };
    updaters.push(refreshRow);
    return card;
  });

  const refresh = () => {
    for (const u of updaters) u();
  };
  refresh();
  for (const s of SERVICES)
    for (const f of s.fields)
      void NativeApi.secretPresent(f.key).then((has) => {
        stored.set(f.key, has === true);
        refresh();
      });

  const note = footnote(t("Up to {max} integrations show as pills on the island: {count} of {max} in use.", { max: MAX_ACTIVE_INTEGRATIONS, count: on.length }));
  note.classList.add("ig-limit");
  return [group(t("Pills on the island"), note, ...cards)];
}
