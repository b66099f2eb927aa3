// The liquid glass renderer and its numbers.
export * from "./tokens";
export * from "./renderer";
export { MAX_SHAPES, MAX_RIPPLES } from "./shaders";
