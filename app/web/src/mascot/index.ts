// The mascot: its engine, looks and drawing.
export * from "./looks";
export * from "./engine";
export { drawMascot, drawEyeShape, eyeShapeOf, lookUpMascotFonts, lookUpMascotFontsLater, rgbText } from "./draw";
export { OUTLINE_144, outlineRadius, halfWidthAt, traceBody } from "./outline";
export * from "./shapes";
export { FrameSketch } from "./sketch";
export * from "./drivers";
export * from "./acts";
