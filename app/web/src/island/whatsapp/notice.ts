// The "wamsg" view: the notice of a new message, a ringing call or the
// messages counted while another program was full screen.
import { NativeApi, type IslandStore } from "../../engine";
import { getCatalogLanguage, translate as t, translatePlural } from "../../engine/i18n";
import { button, el } from "../dom";
import { viewElement, type Actions, type View } from "../views";
import { openChat } from "./view";

type Rec = Record<string, any>;
const str = (v: unknown) => (typeof v === "string" ? v : "");

export function noticeView(doc: Document, store: IslandStore, actions: Actions): View {
  const root = viewElement(doc, "wamsg");
  let drawn = "";

  const openWhatsApp = (chat: string) => {
    actions.answered();
    if (chat) openChat(store, chat);
    actions.setView("whatsapp");
  };

  const sync = () => {
    const n: Rec | null = store.waNotice && typeof store.waNotice === "object" ? store.waNotice : null;
    const key = JSON.stringify([n, getCatalogLanguage()]);
    if (key === drawn) return;
    drawn = key;
    root.replaceChildren();
    if (!n) return;
    const card = el(doc, "div", `wa-notice${n.vip === true ? " vip" : ""}`);
    card.dataset.kind = str(n.kind);
    const words = el(doc, "div", "wa-notice-words");
    const buttons = el(doc, "div", "wa-card-buttons");
    if (n.kind === "call") {
      words.append(el(doc, "div", "wa-card-title", str(n.name)), el(doc, "div", "wa-card-text", n.video === true ? t("Video call on WhatsApp") : t("Voice call on WhatsApp")));
      buttons.append(
        button(doc, "btn wa-decline", t("Decline"), () => {
          void NativeApi.waAsk({ do: "reject", call: str(n.id), peer: str(n.peer) }).catch(() => {});
          store.waNotice = null;
          actions.answered();
        }),
      );
    } else if (n.kind === "summary") {
      const count = Math.max(0, Math.floor(Number(n.count) || 0));
      words.append(el(doc, "div", "wa-card-title", translatePlural("{count} new WhatsApp message", "{count} new WhatsApp messages", count)));
      buttons.append(button(doc, "btn primary wa-open", t("Open WhatsApp"), () => openWhatsApp("")));
    } else {
      const title = Number(n.count) > 1 ? `${str(n.name)} (${Math.floor(Number(n.count))})` : str(n.name);
      words.append(el(doc, "div", "wa-card-title", title));
      for (const line of Array.isArray(n.lines) ? n.lines.slice(-3) : []) {
        const author = str(line?.author);
        const row = el(doc, "div", "wa-card-text wa-notice-line");
        if (n.group === true && author) row.append(el(doc, "b", "", `${author}: `));
        row.append(doc.createTextNode(str(line?.text)));
        words.append(row);
      }
      buttons.append(button(doc, "btn primary wa-open", t("Open chat"), () => openWhatsApp(str(n.chat))));
    }
    words.append(buttons);
    card.append(words);
    root.append(card);
  };

  return { name: "wamsg", el: root, sync };
}
