// The phone act: the mascot scrolls its posts, turns the phone for a video
// and chats, its own bubbles on the right.
import type { MascotEngine } from "../../engine";
import { roundedRect } from "../../shapes";
import type { ActEnv } from "../act";
import { phoneBack, phoneBody, prop, puff, set } from "../kit";
import { heart } from "../moments";
import { appear, backEase, disc, prand, rrect, smoothRange } from "../support";
import { PoolAct } from "./base";

const CHAT_FROM = 2;
const CHAT_EVERY = 1.55;
const CHATS = 15;

export class PhoneAct extends PoolAct {
  private chats = 0;
  constructor(env: ActEnv = {}) {
    super("phone", env, 60.3, 1.35);
  }
  armWindow(): [number, number] {
    return [0, 59.6];
  }
  // 0..1: the phone turned sideways.
  sideways(t = this.t): number {
    return smoothRange(t, 40, 40.6) * (1 - smoothRange(t, 55, 55.6));
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const side = this.sideways(t);
    set(this.handR, 0.55 + 0.1 * side, 0.3);
    set(this.handL, -1.3 + 0.75 * side, 0.55 - 0.25 * side);
    while (this.chats < CHATS && CHAT_FROM + this.chats * CHAT_EVERY <= t) {
      this.chats++;
      if (this.chats % 4 === 0) puff(engine, "spark", 0.7, -0.6, 1);
    }
    if (t < 25) {
      this.look(0.2, 0.28, 0.04);
      if (prand(Math.floor(t / CHAT_EVERY)) > 0.8 && t % CHAT_EVERY < 0.6) this.eye("happy");
    } else if (t < 40) {
      this.look(0.18, 0.3, 0);
      const post = Math.floor((t - 25) / 2.5);
      if (prand(post + 50) > 0.6 && (t - 25) % 2.5 > 1.4 && (t - 25) % 2.5 < 2) {
        this.eye("heart");
        this.once(`like${post}`, true, () => engine.emitAt("heart", 0.7, -0.4, 0.1, -0.7, 1.2, 0.17));
      }
    } else if (t < 55) {
      this.look(0.05, 0.25, 0);
      this.once(`note${Math.floor(t / 2.2)}`, true, () => engine.emitAt("note", 0.3, -0.3, 0.2, -0.55, 1.5, 0.16));
      if (t > 47 && t < 49) this.eye("happy");
    }
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, 59.6, 0.5, 0.5) * this.fade;
    if (k <= 0.01) return;
    const side = this.sideways(t);
    const p = side > 0 ? { x: (this.handAt("r").x + this.handAt("l").x) / 2, y: this.handAt("r").y - 0.28 } : this.held("r", -0.1, -0.35);
    const feed = t >= 25 && t < 40;
    prop(ctx, R, p.x, p.y, -0.12 + (Math.PI / 2) * side + this.inertia("r"), 0.75 * k, 1, () => {
      if (feed || side > 0.5) {
        phoneBody(ctx, R);
        ctx.save();
        roundedRect(ctx, -0.26 * R, -0.43 * R, 0.52 * R, 0.86 * R, 0.06 * R);
        ctx.clip();
        if (feed) {
          // Posts scrolling up every 2.5 s.
          const n = Math.floor((t - 25) / 2.5);
          const scroll = smoothRange((t - 25) % 2.5, 0, 0.4);
          for (let i = -1; i < 2; i++) {
            const y = (-0.38 + 0.5 * (i + 1 - scroll)) * R;
            const c = ["#F4505E", "#3B9EF5", "#34D399", "#F5B841", "#8B5CF6"][Math.floor(prand(n + i + 9) * 5)];
            rrect(ctx, -0.22 * R, y, 0.44 * R, 0.3 * R, 0.04 * R, c);
            rrect(ctx, -0.22 * R, y + 0.33 * R, 0.3 * R, 0.05 * R, 0.02 * R, "#5A6070");
          }
        } else {
          // A video, played sideways.
          const g = ctx.createLinearGradient(-0.3 * R, 0, 0.3 * R, 0);
          const h = (t * 40) % 360;
          g.addColorStop(0, `hsl(${h},70%,55%)`);
          g.addColorStop(1, `hsl(${(h + 120) % 360},70%,45%)`);
          ctx.fillStyle = g;
          ctx.beginPath();
          ctx.rect(-0.3 * R, -0.5 * R, 0.6 * R, 1 * R);
          ctx.fill();
          ctx.fillStyle = "rgba(255,255,255,0.85)";
          ctx.beginPath();
          ctx.moveTo(-0.06 * R, -0.1 * R);
          ctx.lineTo(0.1 * R, 0);
          ctx.lineTo(-0.06 * R, 0.1 * R);
          ctx.closePath();
          ctx.fill();
        }
        ctx.restore();
      } else {
        phoneBack(ctx, R);
      }
    });
    // The chat's bubbles rising over the phone, its own on the right.
    if (t >= CHAT_FROM && t < 25.5) {
      for (let i = Math.max(0, this.chats - 3); i < this.chats; i++) {
        const age = t - (CHAT_FROM + i * CHAT_EVERY);
        const mine = prand(i + 3) > 0.5;
        const a = (1 - smoothRange(age, 3.2, 4.2)) * backEase(age / 0.3) * k;
        if (a <= 0.01) continue;
        const x = (p.x + (mine ? 0.25 : -0.45)) * R;
        const y = (p.y - 0.75 - 0.22 * age) * R;
        const w = (0.36 + 0.2 * prand(i + 40)) * R;
        ctx.save();
        ctx.globalAlpha *= a;
        rrect(ctx, x - w / 2, y - 0.09 * R, w, 0.18 * R, 0.09 * R, mine ? "#8FE3A8" : "#F2F4F8");
        disc(ctx, x + (mine ? w / 2 - 0.03 * R : -w / 2 + 0.03 * R), y + 0.07 * R, 0.04 * R, mine ? "#8FE3A8" : "#F2F4F8");
        ctx.restore();
      }
    }
  }
}
