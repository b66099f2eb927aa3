// The PC pages' logic within reach of the page tests on the island test page.
import { registerPcHooks } from "../../src/pc/hooks";
import { plan_task } from "../../src/pc/planner";
import { run_screen_goal } from "../../src/pc/screen";
import { PcTools } from "../../src/pc/tools";
import { enrich_request, match_recipe, readFacts, readRecipes } from "../../src/island/pc/teach";

(window as unknown as { pcPages: unknown }).pcPages = { plan_task, run_screen_goal, PcTools, registerPcHooks, match_recipe, enrich_request, readRecipes, readFacts };
