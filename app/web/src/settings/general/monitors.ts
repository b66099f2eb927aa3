// Which option of the display list a stored `screen` value chooses. Keys are
// "position|name|size"; a display that moved or was renamed is still found.
export interface MonitorOption {
  key: string;
  label: string;
}

export function chosenScreen(stored: unknown, monitors: readonly MonitorOption[], fixed: readonly string[] = ["primary", "cursor"]): string {
  const value = typeof stored === "string" ? stored : "";
  const parts = value.split("|");
  const position = parts[0];
  const name = parts[1] ?? "";
  const exact = monitors.find((m) => m.key === value);
  if (exact) return exact.key;
  if (value.startsWith("at:")) {
    const samePlace = monitors.find((m) => m.key.split("|")[0] === position);
    if (samePlace) return samePlace.key;
  }
  if (name !== "") {
    const sameName = monitors.find((m) => m.key.split("|")[1] === name);
    if (sameName) return sameName.key;
  }
  return fixed.includes(value) || monitors.some((m) => m.key === value) ? value : "primary";
}

// The monitors of a `list_monitors` answer that have a key and a label.
export function monitorOptions(answer: unknown): MonitorOption[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((m): m is MonitorOption => !!m && typeof m.key === "string" && m.key !== "" && typeof m.label === "string");
}
