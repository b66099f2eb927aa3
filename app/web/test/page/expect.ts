// The page's own expect for the shared cases: the few matchers they use, with
// vitest's meaning, failing with a readable message.
import type { Expect, Matchers } from "../cases/case";

function show(v: unknown): string {
  if (v === undefined) return "undefined";
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null;
}

// Deep equality that, as vitest's toEqual, passes over members that are undefined.
function equal(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => equal(x, b[i]));
  }
  if (!isObject(a) || !isObject(b)) return false;
  const keys = (o: Record<string, unknown>) => Object.keys(o).filter((k) => o[k] !== undefined);
  const ka = keys(a);
  const kb = keys(b);
  return ka.length === kb.length && ka.every((k) => kb.includes(k) && equal(a[k], b[k]));
}

// Every member of `expected` is in `actual`, recursively; lists match whole.
function contains(actual: unknown, expected: unknown): boolean {
  if (Array.isArray(expected)) {
    return Array.isArray(actual) && actual.length === expected.length && expected.every((x, i) => contains(actual[i], x));
  }
  if (!isObject(expected)) return Object.is(actual, expected);
  if (!isObject(actual)) return false;
  return Object.keys(expected).every((k) => contains(actual[k], expected[k]));
}

export const pageExpect: Expect = (actual, message) => {
  const make = (negated: boolean): Matchers => {
    const check = (pass: boolean, what: string) => {
      if (pass === negated) throw new Error(`${message ? `${message}: ` : ""}expected ${show(actual)} ${negated ? "not " : ""}${what}`);
    };
    const n = actual as number;
    return {
      toBe: (e) => check(Object.is(actual, e), `to be ${show(e)}`),
      toEqual: (e) => check(equal(actual, e), `to equal ${show(e)}`),
      toMatchObject: (e) => check(contains(actual, e), `to match ${show(e)}`),
      toBeCloseTo: (e, digits = 2) => check(Math.abs(e - n) < 10 ** -digits / 2, `to be close to ${e} (${digits} digits)`),
      toBeGreaterThan: (e) => check(n > e, `to be greater than ${e}`),
      toBeLessThan: (e) => check(n < e, `to be less than ${e}`),
      toHaveLength: (e) => check((actual as { length?: unknown })?.length === e, `to have length ${e}`),
      toBeUndefined: () => check(actual === undefined, "to be undefined"),
      toBeNull: () => check(actual === null, "to be null"),
      toContain: (e) => check((actual as string | unknown[]).includes(e as never), `to contain ${show(e)}`),
    };
  };
  return Object.assign(make(false), { not: make(true) });
};
