// What a typed server address means for the user's data, for the hint under
// the field only: the native side decides on its own what it sends where.
import { translate as t } from "../../engine/i18n";

export type AddressKind = "local" | "remote" | "plain" | "invalid";

const LOOPBACK = new Set(["localhost", "0.0.0.0", "::1", "::", "::ffff:127.0.0.1", "::ffff:7f00:1"]);

export function classifyAddress(typed: string): AddressKind {
  const text = typed.trim();
  if (text === "") return "local";
  let url: URL;
  try {
    url = new URL(text.includes("://") ? text : `http://${text}`);
  } catch {
    return "invalid";
  }
  if ((url.protocol !== "http:" && url.protocol !== "https:") || url.hostname === "" || url.username !== "" || url.password !== "") return "invalid";
  const host = url.hostname.replace(/^\[|\]$/g, "").toLowerCase();
  if (LOOPBACK.has(host) || host.endsWith(".localhost") || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host)) return "local";
  return url.protocol === "https:" ? "remote" : "plain";
}

export interface AddressHint {
  text: string;
  kind: "plain" | "warn" | "err";
}

// `withKey`: a key is typed or stored for the address.
export function addressHint(typed: string, withKey: boolean): AddressHint {
  switch (classifyAddress(typed)) {
    case "local":
      return { text: t("Nothing leaves your PC: the server runs on this computer."), kind: "plain" };
    case "remote":
      return { text: t("This address is another machine: what you ask is sent to it."), kind: "plain" };
    case "plain":
      return withKey
        ? { text: t("Warning: the key would be sent unencrypted (http://) to another machine. Use https://, or a server on this computer."), kind: "warn" }
        : { text: t("This address is another machine, over plain http: what you ask travels unencrypted."), kind: "plain" };
    default:
      return { text: t("Not a valid http:// or https:// address."), kind: "err" };
  }
}
