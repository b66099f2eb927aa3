// The island page: the window "island" draws the island and its panels.
import { forward_page_errors, insideShell, NativeApi } from "../engine";
import { boot } from "./boot";
import "./island.css";

if (insideShell()) forward_page_errors("island", (line) => NativeApi.log(line));
void boot();
