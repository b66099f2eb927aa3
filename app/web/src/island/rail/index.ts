// The rails of buttons beside the open island's views. Their buttons come
// with the rail work; until then they are empty columns.

export function mountRail(doc: Document) {
  const left = doc.createElement("nav");
  left.id = "rail-left";
  left.className = "rail";
  const right = doc.createElement("nav");
  right.id = "rail";
  right.className = "rail";
  return {
    left,
    right,
    // True when the layout changed (the island then animates to its new size).
    sync(): boolean {
      return false;
    },
  };
}
export type Rail = ReturnType<typeof mountRail>;
