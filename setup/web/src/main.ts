import "@fontsource/poppins/400.css";
import "@fontsource/poppins/500.css";
import "@fontsource/poppins/600.css";
import "@fontsource/poppins/700.css";
import "@fontsource/poppins/800.css";
import "@fontsource/poppins/900.css";
import "./setup.css";
import { reducedMotion } from "../../../app/web/src/engine/motion";
import { install_press_feedback } from "../../../app/web/src/engine/press";
import { setupCommands } from "./commands";
import { languageOf } from "./logic";
import { SetupPage } from "./page";
import { sayer } from "./texts";

install_press_feedback(document);
const lang = languageOf(navigator.language);
if (lang === "en") document.documentElement.lang = "en";
const root = document.getElementById("setup-root");
if (root) {
  const page = new SetupPage(root, setupCommands(window), sayer(lang), reducedMotion(window));
  void page.start().finally(() => (document.documentElement.dataset.ready = "1"));
}
