// The island's chat view for the shared cases, mounted on the test page with
// hooks the case drives: the answers to questions, the streamed pieces, and
// dictation replies of the native shape.
import { IslandStore } from "../../src/engine";
import { mountChat, type ChatReply } from "../../src/island/chat";
import type { ViewContext } from "../../src/island/views";

export function mountChatView(listenReply: unknown) {
  const store = new IslandStore();
  store.settings = { ...store.settings, language: "pt-BR", chatProvider: "ollama", chatModels: { ollama: "qwen3:8b" }, ollamaUrl: "http://127.0.0.1:11434" };
  store.view = "prompt";
  store.mode = "expanded";
  const answers: ((r: ChatReply) => void)[] = [];
  const deltas: ((text: string) => void)[] = [];
  const ctx = { store, actions: { setView: () => {} }, doc: document, sounds: { play: () => {} } } as unknown as ViewContext;
  const chat = mountChat(ctx, {
    native: { load: async () => ({}), save: async () => null, reset: async () => null, resume: async () => null },
    send: () => new Promise<ChatReply>((ok) => answers.push(ok)),
    cancel: async () => null,
    onDelta: (handler) => void deltas.push(handler),
    listen: async () => listenReply,
    title: async () => null,
    secretPresent: async () => false,
    aiReady: async () => false,
    saveSettings: async () => null,
  });
  const view = chat.views[0];
  Object.assign(view.el.style, { position: "fixed", left: "0", top: "0", width: "640px", height: "420px", display: "flex" });
  view.el.classList.add("on");
  document.body.append(view.el);
  view.reveal?.();
  const settle = () => new Promise((r) => setTimeout(r, 20));
  const sync = async () => {
    await settle();
    view.sync();
  };
  return {
    el: view.el,
    field: view.el.querySelector<HTMLTextAreaElement>(".chat-field")!,
    async ask(text: string) {
      const field = view.el.querySelector<HTMLTextAreaElement>(".chat-field")!;
      field.value = text;
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await sync();
    },
    async delta(text: string) {
      for (const d of deltas) d(text);
      await sync();
    },
    async answer(text: string) {
      answers.shift()?.({ text, searched: false, sources: [] });
      await sync();
    },
    async dictate() {
      view.el.querySelector<HTMLButtonElement>(".chat-mic")!.click();
      await sync();
    },
  };
}
