// What is playing, on the island: the media isle beside the compact island
// and the voice commands that act on the same player.
import type { ViewContext } from "../views";
import { MediaIsle } from "./isle";
import "./media.css";

export { MEDIA_VOICE } from "./voice";

export function mountMedia(ctx: ViewContext, edge: () => string) {
  const isle = new MediaIsle(ctx.doc, { store: ctx.store, edge, blip: () => ctx.actions.blip() });
  return { isle };
}
export type Media = ReturnType<typeof mountMedia>;
