// The island and settings test pages: each page as users get it, with the checks at hand.
import * as checks from "./island-checks";

(window as unknown as { islandChecks: typeof checks }).islandChecks = checks;
