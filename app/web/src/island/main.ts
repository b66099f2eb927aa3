// The island page: the window "island" draws the island and its panels.
import { forward_page_errors, insideShell, NativeApi } from "../engine";
import { boot, startAsking } from "./boot";
import "./island.css";

if (insideShell()) forward_page_errors("island", (line) => NativeApi.log(line));
// The questions leave once this task ends: the island is built in the next
// one (a message to itself, which no paused page clock holds back) while the
// answers travel.
const start = startAsking();
const next = new MessageChannel();
next.port1.onmessage = () => {
  next.port1.close();
  void boot(document, start);
};
next.port2.postMessage(null);
