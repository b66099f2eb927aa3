// The shared engine of the pages: the native interface and the page toolkit.
import "@fontsource/poppins/400.css";
import "@fontsource/poppins/500.css";
import "@fontsource/poppins/600.css";
import "@fontsource/poppins/700.css";
import "@fontsource/poppins/800.css";
import "@fontsource/poppins/900.css";
import "./engine.css";

export * from "./bridge";
export * from "./native";
export * from "./page_errors";
export * from "./spring";
export * from "./layout";
export * from "./store";
export * from "./theme";
export * from "./icons";
export * from "./hover";
export * from "./sound";
export * from "./motion";
export * from "./press";
export * from "./wheel";
export * from "./scrollbars";
export * from "./pills";
export * from "./viewport";
export * from "./marks";
export * from "./webview";
