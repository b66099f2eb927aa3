// The texts both pages show for an update check's or install's failure.
import { translate } from "./i18n";

// The message the pages show for a failure's reason.
export function updateMessage(reason: string): string {
  switch (reason) {
    case "offline":
      return translate("Couldn't reach Tovel's site. Check the internet and try again.");
    case "signature":
      return translate("The download didn't pass the signature check, so nothing was installed.");
    case "notReady":
      return translate("Automatic updates aren't set up in this version yet.");
    case "none":
      return translate("There is no update to install.");
  }
  return translate("Something went wrong: {error}", { error: reason.replace(/^install:\s*/, "") });
}

// The reason inside a failed call's error: the bridge's "Error:" taken off.
export function reasonOfError(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.replace(/^Error:\s*/, "");
}
