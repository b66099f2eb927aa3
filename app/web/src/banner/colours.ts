// The banner's colours from its query: a value is used only when it looks like a colour.
const COLOUR = /^[a-z0-9#(),.%\s-]{1,40}$/i;

export const BANNER_VARS = [
  ["base", "--base"],
  ["ink", "--ink"],
  ["dim", "--dim"],
] as const;

export function bannerColours(query: string): Record<string, string> {
  const params = new URLSearchParams(query);
  const out: Record<string, string> = {};
  for (const [key, cssVar] of BANNER_VARS) {
    const value = params.get(key);
    if (value !== null && COLOUR.test(value)) out[cssVar] = value;
  }
  return out;
}
