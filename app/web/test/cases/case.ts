// Page cases shared by the two engines: each runs against a Driver, which
// playwright gives in Chromium and the test page's own runner gives in WebKit.
// Functions handed to evaluate and $eval run inside the page, so they may use
// nothing from their surroundings but their argument (playwright sends their
// text).

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Driver {
  evaluate<R, A = undefined>(fn: (arg: A) => R | Promise<R>, arg?: A): Promise<R>;
  $eval<R, A = undefined>(selector: string, fn: (el: Element, arg: A) => R | Promise<R>, arg?: A): Promise<R>;
  $$eval<R>(selector: string, fn: (els: Element[]) => R): Promise<R>;
  box(selector: string): Promise<Box>;
  mouse: {
    move(x: number, y: number): Promise<void>;
    down(): Promise<void>;
    up(): Promise<void>;
    click(x: number, y: number): Promise<void>;
  };
  // Only for cases opened with a clock: timers and frames move only when told.
  clock: { runFor(ms: number): Promise<void> };
  // Waits for a condition in the page, failing after the timeout.
  waitFor(condition: () => boolean, timeoutMs: number): Promise<void>;
}

// How the page is opened for a case.
export interface PageOptions {
  // Fake timers and animation frames, paused once the page is ready.
  clock?: boolean;
  reducedMotion?: boolean;
  // A touch-only device: no hover, a coarse pointer.
  touch?: boolean;
  // The hover effect the page installs (default "pouso").
  hover?: string;
}

// The matchers the cases use; vitest's expect has them, and so has the page's own.
export interface Matchers {
  toBe(expected: unknown): void;
  toEqual(expected: unknown): void;
  toMatchObject(expected: object): void;
  toBeCloseTo(expected: number, digits?: number): void;
  toBeGreaterThan(n: number): void;
  toBeLessThan(n: number): void;
  toHaveLength(n: number): void;
  toBeUndefined(): void;
  toBeNull(): void;
  toContain(item: unknown): void;
}
export type Expect = (actual: unknown, message?: string) => Matchers & { not: Matchers };

export interface PageCase {
  name: string;
  options?: PageOptions;
  run(d: Driver, expect: Expect): Promise<void>;
}

// One case per row of a table, named from the row as vitest's test.each does with %s.
export function eachCase<Row extends unknown[]>(
  rows: Row[],
  name: string,
  options: PageOptions | ((...row: Row) => PageOptions),
  run: (d: Driver, expect: Expect, ...row: Row) => Promise<void>,
): PageCase[] {
  return rows.map((row) => {
    let i = 0;
    return {
      name: name.replace(/%[sij]/g, (f) => {
        const v = row[i++];
        return f === "%j" ? JSON.stringify(v) : f === "%i" ? String(Math.trunc(Number(v))) : String(v);
      }),
      options: typeof options === "function" ? options(...row) : options,
      run: (d, expect) => run(d, expect, ...row),
    };
  });
}

// The centre of an element, and the pointer moved onto it.
export async function centre(d: Driver, selector: string): Promise<{ x: number; y: number }> {
  const box = await d.box(selector);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

export async function pointAt(d: Driver, selector: string): Promise<void> {
  const { x, y } = await centre(d, selector);
  await d.mouse.move(x, y);
}
