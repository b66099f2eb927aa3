// The shareable recap picture: 1080 × 1920 pixels on a canvas, the mascot in
// its idle pose at the top, the week's figures below and a row for each fact
// present. Project names stay out when the user hides them.
import { translate as t } from "../../../engine/i18n";
import { drawMascot, MascotEngine } from "../../../mascot";
import { formatCount, formatDuration, formatWeekRange, type Summary } from "./week";

export const PICTURE_WIDTH = 1080;
export const PICTURE_HEIGHT = 1920;
const CENTER = PICTURE_WIDTH / 2;
const FOOTER_Y = PICTURE_HEIGHT - 60 - 24;
const FAMILY = '"Poppins", system-ui, "Segoe UI Variable Text", "Segoe UI", sans-serif';
const MONO = 'ui-monospace, "Cascadia Code", Consolas, monospace';
const INK = "#F1F2F4";
const MUTED = "#8E939C";
// Scripts whose letters must stay joined or unspaced.
const UNSPACED = /[\u0590-\u08FF\u0900-\u0DFF\u1100-\u11FF\u2E80-\u9FFF\uAC00-\uD7AF\uF900-\uFAFF]/;

export interface PictureRow {
  label: string;
  value: string;
}

/** The rows under the figures, in order; the decisions row is the pair after them. */
export function pictureRows(s: Summary, hideProjects: boolean): PictureRow[] {
  const rows: PictureRow[] = [];
  if (s.topAgent) rows.push({ label: t("Top agent"), value: s.topAgent });
  if (s.topProject && !hideProjects) rows.push({ label: t("Top project"), value: s.topProject });
  if (s.busiestDay) rows.push({ label: t("Busiest day"), value: t(s.busiestDay) });
  if (s.longestSessionMinutes > 1) rows.push({ label: t("Longest session"), value: formatDuration(s.longestSessionMinutes) });
  return rows;
}

function hasDecisions(s: Summary): boolean {
  return s.permissionsAllowed + s.permissionsDenied > 0;
}

function linesShown(s: Summary): boolean {
  return s.linesAdded + s.linesRemoved > 0;
}

/** The content's height and where it starts, centred above the footer. */
export function pictureLayout(s: Summary, hideProjects: boolean): { height: number; top: number; rows: number } {
  const rows = pictureRows(s, hideProjects).length + (hasDecisions(s) ? 1 : 0);
  let height = 220 + 20 + 62 + 6 + 36 + 14 + 29 + 80 + 110 + 6 + 26 + 56 + 94;
  if (linesShown(s)) height += 58;
  if (rows > 0) height += 56 + 66 * rows + 16 * (rows - 1);
  return { height, top: Math.max(40, (FOOTER_Y - height) / 2), rows };
}

function font(ctx: CanvasRenderingContext2D, weight: number, size: number, family = FAMILY): void {
  ctx.font = `${weight} ${size}px ${family}`;
}

function spacing(ctx: CanvasRenderingContext2D, text: string, px: number): void {
  ctx.letterSpacing = UNSPACED.test(text) ? "0px" : `${px}px`;
}

// The text at `size`, made smaller (down to `least` of it) until it fits.
function fitted(ctx: CanvasRenderingContext2D, text: string, weight: number, size: number, width: number, least: number, family = FAMILY): void {
  font(ctx, weight, size, family);
  const measured = ctx.measureText(text).width;
  if (measured > width) font(ctx, weight, Math.max(size * least, (size * width) / measured), family);
}

function cut(ctx: CanvasRenderingContext2D, text: string, width: number): string {
  if (ctx.measureText(text).width <= width) return text;
  let chars = Array.from(text);
  while (chars.length > 0 && ctx.measureText(chars.join("") + "…").width > width) chars = chars.slice(0, -1);
  return chars.join("") + "…";
}

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, r);
  ctx.fill();
}

function drawRow(ctx: CanvasRenderingContext2D, left: number, right: number, y: number, row: PictureRow): void {
  font(ctx, 600, 24);
  spacing(ctx, "", 0);
  ctx.textBaseline = "middle";
  ctx.textAlign = "left";
  ctx.fillStyle = MUTED;
  ctx.fillText(row.label, left + 32, y + 33);
  const labelWidth = ctx.measureText(row.label).width;
  ctx.textAlign = "right";
  ctx.fillStyle = INK;
  ctx.fillText(cut(ctx, row.value, right - left - 64 - labelWidth - 24), right - 32, y + 33);
}

export function drawRecapPicture(ctx: CanvasRenderingContext2D, s: Summary, hideProjects: boolean): void {
  const W = PICTURE_WIDTH;
  ctx.save();
  ctx.fillStyle = "#0B0C0E";
  ctx.fillRect(0, 0, W, PICTURE_HEIGHT);
  const glow = ctx.createRadialGradient(540, 1440, 0, 540, 1440, 900);
  glow.addColorStop(0, "rgba(99,102,241,0.30)");
  glow.addColorStop(0.65, "rgba(99,102,241,0)");
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, W, PICTURE_HEIGHT);

  const { top } = pictureLayout(s, hideProjects);
  // The mascot: 320 px square in a 220 px band, raised by 2 % of its size.
  const mascot = new MascotEngine({ now: () => 0, random: () => 0.5 });
  ctx.save();
  ctx.translate(CENTER - 160, top + 110 - 160 - 0.02 * 320);
  drawMascot(mascot, ctx, 320, 320);
  ctx.restore();

  ctx.textAlign = "center";
  ctx.textBaseline = "top";
  let y = top + 240;
  font(ctx, 900, 52);
  spacing(ctx, "", 0);
  ctx.fillStyle = INK;
  ctx.fillText("Tovel", CENTER, y);

  y += 68;
  const title = t("Weekly recap");
  fitted(ctx, title, 600, 30, 960, 0.6);
  ctx.fillStyle = MUTED;
  ctx.fillText(title, CENTER, y);

  y += 50;
  font(ctx, 600, 24);
  ctx.fillStyle = "#818CF8";
  ctx.fillText(formatWeekRange(s), CENTER, y);

  y += 109;
  const total = formatDuration(s.totalMinutes);
  fitted(ctx, total, 900, 100, 960, 0.4);
  ctx.fillStyle = INK;
  ctx.fillText(total, CENTER, y);

  y += 116;
  const coding = t("TIME CODING");
  spacing(ctx, coding, 3);
  fitted(ctx, coding, 600, 22, 960, 0);
  ctx.fillStyle = MUTED;
  ctx.fillText(coding, CENTER, y);

  // The chips: sessions, files and, when any ran, commands.
  y += 82;
  const chips: [string, number][] = [
    [t("SESSIONS"), s.sessionCount],
    [t("FILES"), s.filesChanged],
  ];
  if (s.commandsRun > 0) chips.push([t("COMMANDS"), s.commandsRun]);
  const column = (W - 80) / chips.length;
  chips.forEach(([label, value], i) => {
    const x = 40 + column * i + column / 2;
    const text = formatCount(value);
    spacing(ctx, "", 0);
    fitted(ctx, text, 900, 64, column - 24, 0.5);
    ctx.fillStyle = INK;
    ctx.fillText(text, x, y);
    spacing(ctx, label, 2);
    font(ctx, 600, 18);
    ctx.fillStyle = MUTED;
    ctx.fillText(label, x, y + 72);
    if (i > 0) {
      ctx.fillStyle = "rgba(255,255,255,0.08)";
      ctx.fillRect(Math.round(40 + column * i), y + 7, 1, 80);
    }
  });
  y += 94;

  if (linesShown(s)) {
    y += 24;
    spacing(ctx, "", 0);
    font(ctx, 600, 28, MONO);
    const added = `+${formatCount(s.linesAdded)}`;
    const removed = `\u2212${formatCount(s.linesRemoved)}`;
    const a = ctx.measureText(added).width;
    const r = ctx.measureText(removed).width;
    const left = CENTER - (a + 24 + r) / 2;
    ctx.textAlign = "left";
    ctx.fillStyle = "#4ADE80";
    ctx.fillText(added, left, y);
    ctx.fillStyle = "#F87171";
    ctx.fillText(removed, left + a + 24, y);
    ctx.textAlign = "center";
    y += 34;
  }

  const rows = pictureRows(s, hideProjects);
  if (rows.length > 0 || hasDecisions(s)) {
    y += 56;
    for (const row of rows) {
      ctx.fillStyle = "rgba(255,255,255,0.05)";
      roundedRect(ctx, 60, y, W - 120, 66, 18);
      drawRow(ctx, 60, W - 60, y, row);
      y += 66 + 16;
    }
    if (hasDecisions(s)) {
      ctx.fillStyle = "rgba(255,255,255,0.05)";
      roundedRect(ctx, 60, y, W - 120, 66, 18);
      drawRow(ctx, 60, CENTER, y, { label: t("Approved"), value: formatCount(s.permissionsAllowed) });
      drawRow(ctx, CENTER, W - 60, y, { label: t("Denied"), value: formatCount(s.permissionsDenied) });
    }
  }

  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  spacing(ctx, "", 0);
  font(ctx, 600, 20, MONO);
  ctx.fillStyle = "rgba(142,147,156,0.6)";
  ctx.fillText("Tovel", CENTER, FOOTER_Y);
  ctx.restore();
}

/** A canvas holding the picture. */
export function recapPicture(s: Summary, hideProjects: boolean): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = PICTURE_WIDTH;
  canvas.height = PICTURE_HEIGHT;
  const ctx = canvas.getContext("2d");
  if (ctx) drawRecapPicture(ctx, s, hideProjects);
  return canvas;
}
