// The settings page "spotify": the user's own app's client id, the sign-in
// through the browser on the fixed redirect address, the connected account
// and disconnecting. The refresh token never reaches the page.
import { errorText } from "../../engine/bridge";
import { translate as t } from "../../engine/i18n";
import { NativeApi } from "../../engine/native";
import type { SettingsContext } from "../context";
import { block, button, el, footnote, formRow, group, input, notice, row, type NoticeKind } from "../widgets";
import "./spotify.css";

export const SPOTIFY_REDIRECT = "http://127.0.0.1:43821/callback";

const text = (v: unknown) => (typeof v === "string" ? v : "");

// What the page says for a failed sign-in.
export function spotifyConnectError(error: string): string {
  switch (error) {
    case "badClient":
      return t("That is not a Client ID: it has 32 letters and digits, on your app's page in the Spotify dashboard.");
    case "portBusy":
      return t("Another sign-in is waiting on port 43821. Finish or close it and try again.");
    case "cancelled":
      return t("The sign-in was cancelled.");
    case "timeout":
      return t("The sign-in took too long. Try again.");
    case "offline":
      return t("Couldn't reach Spotify. Check your internet connection.");
    case "reconnect":
      return t("Spotify didn't accept the sign-in. Try again.");
    case "notAllowed":
      return t("This account may not use your app yet: add it under “User Management” in the app's dashboard.");
    default:
      return t("Spotify answered: {error}", { error: error.replace(/^api: /, "") });
  }
}

// A notice that outlives the redraw a change of the settings brings.
const CARRIED_MS = 8000;
let carried: { text: string; kind: NoticeKind; until: number } | null = null;
const carry = (text: string, kind: NoticeKind) => (carried = { text, kind, until: Date.now() + CARRIED_MS });

function signInForm(ctx: SettingsContext, notices: HTMLElement, label: string): HTMLElement[] {
  const client = input(text(ctx.settings.spotify?.client), "0123456789abcdef0123456789abcdef");
  client.classList.add("spotify-client");
  client.spellcheck = false;
  const signIn = button(
    label,
    async () => {
      signIn.disabled = true;
      carried = null;
      notices.replaceChildren(notice(t("Waiting for you to sign in to Spotify…")));
      try {
        const user = text(await NativeApi.spotifyConnect<string>(client.value));
        carry(t("Connected as {user}.", { user }), "ok");
        // The native side saved the account and announces it; the page shows it at once.
        ctx.settings.spotify = { client: client.value.trim(), user };
        ctx.refresh();
      } catch (e) {
        notices.replaceChildren(notice(spotifyConnectError(errorText(e)), "err"));
      } finally {
        signIn.disabled = false;
      }
    },
    "spotify-connect",
  );
  client.addEventListener("keydown", (e) => {
    if (e.key === "Enter") signIn.click();
  });
  return [formRow(t("Client ID"), client), row("", null, signIn)];
}

export function buildSpotify(ctx: SettingsContext): HTMLElement[] {
  const user = text(ctx.settings.spotify?.user);
  const top = el("div", "spotify-notices");
  const notices = el("div", "spotify-notices");
  if (carried && Date.now() < carried.until) top.append(notice(carried.text, carried.kind));
  else carried = null;
  if (user) {
    const disconnect = button(
      t("Disconnect"),
      async () => {
        disconnect.disabled = true;
        try {
          await NativeApi.spotifyDisconnect();
          carry(t("Spotify is disconnected. Your Client ID stays here for the next sign-in."), "plain");
          ctx.settings.spotify = { client: text(ctx.settings.spotify?.client), user: "" };
          ctx.refresh();
        } catch (e) {
          top.replaceChildren(notice(t("Could not disconnect: {error}", { error: errorText(e) }), "err"));
          disconnect.disabled = false;
        }
      },
      "spotify-disconnect",
    );
    const status = row(user, t("Spotify account. Say “toca … no spotify” to play."), disconnect);
    status.classList.add("spotify-account");
    return [group(t("Account"), status, top)];
  }
  const redirect = el("code", "spotify-redirect", SPOTIFY_REDIRECT);
  return [
    group(t("Account"), footnote(t("Spotify is not connected yet.")), top),
    group(
      t("Connect Spotify"),
      block(
        footnote(t("Tovel plays through an app of your own in Spotify's developer dashboard. Playing needs Spotify Premium.")),
        el(
          "ol",
          "spotify-steps",
          el("li", "", t("At developer.spotify.com open the Dashboard and create an app.")),
          el("li", "", t("Add this Redirect URI to the app and save:"), " ", redirect),
          el("li", "", t("Tick “Web API”, then copy the app's Client ID and paste it below.")),
        ),
        ...signInForm(ctx, notices, t("Sign in")),
        notices,
      ),
    ),
  ];
}
