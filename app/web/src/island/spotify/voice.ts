// "toca … no spotify": a search result or one of the user's own playlists
// played on their account, and what the user is told when it cannot be.
import { errorText, NativeApi } from "../../engine";
import { translate as t } from "../../engine/i18n";
import { normalise_sentence, voiceCommand } from "../../engine/voice_catalogue";
import type { VoiceAction } from "../voice/actions";

// The words of a Spotify error code, the query filled in where it is named.
export function spotifyPlayError(code: string, query: string): string {
  switch (code) {
    case "notConnected":
      return t("Connect Spotify first: Settings → Spotify.");
    case "reconnect":
    case "badClient":
      return t("Sign in to Spotify again: Settings → Spotify.");
    case "offline":
      return t("Couldn't reach Spotify. Check your internet connection.");
    case "premium":
      return t("Playing from Tovel needs Spotify Premium.");
    case "notFound":
      return t("Couldn't find “{query}” on Spotify.", { query });
    case "noDevice":
      return t("Open Spotify on one of your devices and try again.");
    case "stuck":
      return t("Spotify took the request but didn't start playing.");
    default:
      return t("Spotify couldn't play it: {error}", { error: code.replace(/^api: /, "") });
  }
}

const KINDS = ["track", "album", "artist", "playlist"];

export const SPOTIFY_VOICE_ACTIONS: Record<string, VoiceAction> = {
  "music.play": async (run) => {
    const { store } = run.hooks;
    const query = (run.slots.busca ?? "").trim();
    if (!query) return run.ask("busca", voiceCommand("music.play")?.slots?.find((s) => s.name === "busca")?.ask ?? "");
    const said = normalise_sentence(run.slots.tipo ?? "");
    const kind = KINDS.includes(said) ? said : "track";
    const mine = normalise_sentence(run.slots.minha ?? "") === "sim";
    if (!run.typed) {
      store.voice = { phase: "done", heard: store.voice?.heard ?? run.heard, message: t("Searching Spotify…"), dictating: false, from: store.voice?.from };
      store.notify();
    }
    try {
      const picked = (await NativeApi.spotifyPlay<{ name?: unknown; by?: unknown }>(query, kind, mine)) ?? {};
      const name = typeof picked.name === "string" && picked.name ? picked.name : query;
      const by = typeof picked.by === "string" ? picked.by : "";
      run.show("done", by ? t("Playing {name} by {by}.", { name, by }) : t("Playing {name}.", { name }), { speak: true });
    } catch (e) {
      run.show("error", spotifyPlayError(errorText(e), query));
    }
  },
};
