// The settings page "spotify" in Chromium with the shell double: the set-up
// steps with the redirect address, the sign-in with the pasted client id (its
// failures in the user's words, in both languages), the connected account and
// disconnecting, which keeps the client id.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const CLIENT = "0123456789abcdef0123456789ABCDEF";

async function spotify(language: string, spotify: { client: string; user: string }, answers: Record<string, unknown> = {}): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, settings: { language, spotify }, answers });
  await open.page.click('.nav-item[data-page="spotify"]');
  await open.shows(spotify.user ? ".spotify-disconnect" : ".spotify-connect");
  return open;
}

const settled = (s: SettingsPage, selector: string) =>
  s.page.waitForFunction((sel) => !document.querySelector(sel)?.hasAttribute("disabled"), selector, { timeout: 5000 });

describe("settings: spotify", () => {
  test("signs in with the pasted client id, shows the account, and a disconnect keeps the client id", async () => {
    const s = await spotify("en", { client: "", user: "" }, {
      spotify_connect: async () => {
        // The native side saves the account and announces it, as spotify_connect does.
        await s.emit("settings-changed", { ...s.stored(), spotify: { client: CLIENT, user: "Ana Lima" } });
        return "Ana Lima";
      },
      spotify_disconnect: async () => {
        await s.emit("settings-changed", { ...s.stored(), spotify: { client: CLIENT, user: "" } });
        return null;
      },
    });
    expect(await texts(s.page, ".spotify-redirect")).toEqual(["http://127.0.0.1:43821/callback"]);
    expect((await texts(s.page, ".spotify-steps li")).length).toBe(3);
    await s.page.fill(".spotify-client", ` ${CLIENT} `);
    await s.page.click(".spotify-connect");
    await s.shows(".spotify-disconnect");
    expect(s.calls("spotify_connect").map((c) => c.args)).toEqual([{ clientId: ` ${CLIENT} ` }]);
    expect(await texts(s.page, ".spotify-account .setting-name")).toEqual(["Ana Lima"]);
    expect(await texts(s.page, ".spotify-notices .notice")).toEqual(["Connected as Ana Lima."]);

    await s.page.click(".spotify-disconnect");
    await s.shows(".spotify-connect");
    expect(s.calls("spotify_disconnect")).toHaveLength(1);
    expect(await s.page.inputValue(".spotify-client")).toBe(CLIENT);
    expect(await texts(s.page, ".spotify-notices .notice")).toEqual(["Spotify is disconnected. Your Client ID stays here for the next sign-in."]);
    expect(s.errors).toEqual([]);
  });

  test("a failed sign-in is said in English and Portuguese, and nothing is connected", async () => {
    const codes: [string, string, string][] = [
      ["badClient", "That is not a Client ID: it has 32 letters and digits, on your app's page in the Spotify dashboard.", "Isso não é um Client ID: ele tem 32 letras e números, na página do seu app no painel do Spotify."],
      ["portBusy", "Another sign-in is waiting on port 43821. Finish or close it and try again.", "Outro login está esperando na porta 43821. Termine ou feche esse login e tente de novo."],
      ["cancelled", "The sign-in was cancelled.", "O login foi cancelado."],
      ["timeout", "The sign-in took too long. Try again.", "O login demorou demais. Tente de novo."],
      ["notAllowed", "This account may not use your app yet: add it under “User Management” in the app's dashboard.", "Esta conta ainda não pode usar o seu app: adicione-a em “User Management” no painel do app."],
      ["api: server_error", "Spotify answered: server_error", "O Spotify respondeu: server_error"],
    ];
    for (const [language, index] of [["en", 1], ["pt-BR", 2]] as const) {
      const s = await spotify(language, { client: CLIENT, user: "" });
      expect(await s.page.inputValue(".spotify-client")).toBe(CLIENT);
      for (const code of codes) {
        s.shell.fail("spotify_connect", code[0]);
        await s.page.click(".spotify-connect");
        await settled(s, ".spotify-connect");
        expect(await texts(s.page, ".spotify-notices .notice.err")).toEqual([code[index]]);
      }
      expect(await s.page.locator(".spotify-disconnect").count()).toBe(0);
      await s.close();
      open = null;
    }
  });

  test("a disconnect the credential store refuses says why and keeps the account", async () => {
    const s = await spotify("pt-BR", { client: CLIENT, user: "Ana" });
    s.shell.fail("spotify_disconnect", "the keyring is locked");
    await s.page.click(".spotify-disconnect");
    await settled(s, ".spotify-disconnect");
    expect(await texts(s.page, ".spotify-notices .notice.err")).toEqual(["Não foi possível desconectar: the keyring is locked"]);
    expect(await texts(s.page, ".spotify-account .setting-name")).toEqual(["Ana"]);
  });
});
