// The glass renderer's shaders: one full-screen triangle for every pass.

export const MAX_SHAPES = 24;
export const MAX_RIPPLES = 4;

export const VERTEX = `#version 300 es
in vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }
`;

// A 13-tap Gaussian along uDir; a zero direction copies (downsampling on the way).
export const BLUR = `#version 300 es
precision highp float;
uniform sampler2D uSrc;
uniform vec2 uSize;
uniform vec2 uDir;
uniform float uW[7];
out vec4 outColor;
void main() {
  vec2 uv = gl_FragCoord.xy / uSize;
  vec3 c = texture(uSrc, uv).rgb * uW[0];
  for (int i = 1; i < 7; i++) {
    vec2 o = uDir * float(i);
    c += (texture(uSrc, uv + o).rgb + texture(uSrc, uv - o).rgb) * uW[i];
  }
  outColor = vec4(c, 1.0);
}
`;

// Shapes melted into another (a droplet joined to the island) draw their own lens: the edge
// family, bezel, depth and corner softening blend toward theirs across the bridge, and the
// rim follows the joined edge. That costs software WebGL about twice the time of every frame,
// so it is a program of its own, used only for draws with melted shapes.
const PLAIN_LENS = `// The lens at p: the shape's bezel, depth and corner radius.
void lensAt(vec2 p, int i, out float bezel, out float depth, out float radius) {
  vec4 g = uGeo[i];
  bezel = max(g.y * uDpr, 1.0) * g.x;
  depth = g.z * uDpr * g.x;
  vec4 r = uRad[i];
  vec2 q = p - (uBox[i].xy + uBox[i].zw * 0.5);
  radius = q.x < 0.0 ? (q.y < 0.0 ? r.x : r.w) : (q.y < 0.0 ? r.y : r.z);
}

float ownDist(vec2 p, int i) { return sdBox(p, uOwn[i], uRad[i]); }

// The rounded outline t of the way in: inset by t × bezel, corners growing by a quarter bezel.
float outline(vec2 p, int i, float t, float bezel) {
  vec4 b = uBox[i];
  float k = t * bezel;
  vec4 box = vec4(b.xy + k, max(b.zw - 2.0 * k, vec2(0.0)));
  return sdBox(p, box, uRad[i] + 0.25 * bezel * t);
}
`;

const MELT_LENS = `// The rim band's distance: the shape's own box with those melted into it.
float ownDist(vec2 p, int i) {
  float d = sdBox(p, uOwn[i], uRad[i]);
  if (uGlint[i].y < 0.5) return d;
  for (int j = 0; j < N; j++) {
    if (j >= uCount) break;
    if (int(uGeo[j].w) == i && j != i) d = smin(d, sdBox(p, uOwn[j], uRad[j]), uLook[j].w);
  }
  return d;
}

// The corner radius of the quarter of shape i that p lies in.
float quarterRadius(vec2 p, int i) {
  vec4 r = uRad[i];
  vec2 q = p - (uBox[i].xy + uBox[i].zw * 0.5);
  return q.x < 0.0 ? (q.y < 0.0 ? r.x : r.w) : (q.y < 0.0 ? r.y : r.z);
}

// The lens at p: the shape's bezel, depth and corner radius, each blended toward a melted
// shape's own across the bridge between them (the smooth union's own mix).
void lensAt(vec2 p, int i, out float bezel, out float depth, out float radius) {
  vec4 g = uGeo[i];
  bezel = max(g.y * uDpr, 1.0) * g.x;
  depth = g.z * uDpr * g.x;
  radius = quarterRadius(p, i);
  if (uGlint[i].y < 0.5) return;
  float a = sdBox(p, uBox[i], uRad[i]);
  for (int j = 0; j < N; j++) {
    if (j >= uCount) break;
    if (j == i || int(uGeo[j].w) != i) continue;
    float b = sdBox(p, uBox[j], uRad[j]);
    float k = uLook[j].w;
    float s = k > 0.0 ? clamp(0.5 + 0.5 * (a - b) / k, 0.0, 1.0) : (b < a ? 1.0 : 0.0);
    vec4 gj = uGeo[j];
    bezel = mix(bezel, max(gj.y * uDpr, 1.0) * gj.x, s);
    depth = mix(depth, gj.z * uDpr * gj.x, s);
    radius = mix(radius, quarterRadius(p, j), s);
    a = smin(a, b, k);
  }
}

// The rounded outline t of the way in for one shape: inset by t × bezel, corners growing by a quarter bezel.
float outlineOf(vec2 p, int i, float t, float bezel) {
  vec4 b = uBox[i];
  float k = t * bezel;
  vec4 box = vec4(b.xy + k, max(b.zw - 2.0 * k, vec2(0.0)));
  return sdBox(p, box, uRad[i] + 0.25 * bezel * t);
}

// The outline t of a shape with those melted into it, smooth-unioned as its edge is.
float outline(vec2 p, int i, float t, float bezel) {
  float d = outlineOf(p, i, t, bezel);
  if (uGlint[i].y < 0.5) return d;
  for (int j = 0; j < N; j++) {
    if (j >= uCount) break;
    if (int(uGeo[j].w) == i && j != i) d = smin(d, outlineOf(p, j, t, bezel), uLook[j].w);
  }
  return d;
}

`;

const glassSource = (melt: boolean) => `#version 300 es
precision highp float;
#define N ${MAX_SHAPES}
#define NR ${MAX_RIPPLES}
uniform sampler2D uBase;
uniform sampler2D uL1;
uniform sampler2D uL2;
uniform sampler2D uL3;
uniform vec2 uCanvas;
uniform vec4 uPic;      // the picture's place, device px
uniform float uBgra;
uniform float uDpr;
uniform int uCount;
uniform vec4 uBox[N];    // x, y, w, h (docked sides extended)
uniform vec4 uOwn[N];    // the shape's own box, docked sides extended too
uniform vec4 uRad[N];    // tl, tr, br, bl
uniform vec4 uBounds[N]; // x0, y0, x1, y1
uniform vec4 uGeo[N];    // mat, bezel, depth, join
uniform vec4 uLook[N];   // frost (css px), tint, vibrancy, melt
uniform vec4 uOpt[N];    // ior, dispersion, shadow, shadowSize
uniform vec4 uLit[N];    // rim, rimWidth, rimBack, sheen
uniform vec4 uGlint[N];  // glint, how many shapes melt into it
uniform vec4 uPress[N];  // x, y, spread, strength (device px)
uniform int uRippleCount;
uniform vec4 uRip[NR];   // x, y, age, reach (device px)
uniform int uRipShape[NR];
uniform vec4 uRipA;      // strength, size, speed, duration
uniform vec4 uRipB;      // light, shade, count
uniform vec3 uTint;
uniform float uSolid;
uniform float uContrast;
uniform float uBackdrop;
uniform vec2 uLightDir;
uniform vec3 uMouse;     // x, y, on
out vec4 outColor;

float sdBox(vec2 p, vec4 box, vec4 r) {
  vec2 h = box.zw * 0.5;
  vec2 q = p - (box.xy + h);
  float cap = min(h.x, h.y);
  float rr = q.x < 0.0 ? (q.y < 0.0 ? r.x : r.w) : (q.y < 0.0 ? r.y : r.z);
  rr = clamp(rr, 0.0, cap);
  vec2 d = abs(q) - h + rr;
  return min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - rr;
}

float smin(float a, float b, float k) {
  if (k <= 0.0) return min(a, b);
  float h = max(k - abs(a - b), 0.0) / k;
  return min(a, b) - h * h * k * 0.25;
}

float shapeDist(vec2 p, int i) {
  float d = sdBox(p, uBox[i], uRad[i]);
  // Most shapes have nothing melted into them: no loop over the others then.
  if (uGlint[i].y < 0.5) return d;
  for (int j = 0; j < N; j++) {
    if (j >= uCount) break;
    if (int(uGeo[j].w) == i && j != i) d = smin(d, sdBox(p, uBox[j], uRad[j]), uLook[j].w);
  }
  return d;
}

${melt ? MELT_LENS : PLAIN_LENS}

vec2 mirrored(vec2 uv) { return 1.0 - abs(1.0 - mod(uv, 2.0)); }

vec3 pick(vec4 c) { return uBgra > 0.5 ? c.bgr : c.rgb; }

vec3 sampleAt(vec2 p, float radius) {
  vec2 uv = mirrored((p - uPic.xy) / uPic.zw);
  if (radius <= 0.5) return pick(texture(uBase, uv));
  if (radius <= 4.0) return mix(pick(texture(uBase, uv)), pick(texture(uL1, uv)), smoothstep(0.5, 4.0, radius));
  if (radius <= 10.0) return mix(pick(texture(uL1, uv)), pick(texture(uL2, uv)), (radius - 4.0) / 6.0);
  if (radius <= 22.0) return mix(pick(texture(uL2, uv)), pick(texture(uL3, uv)), (radius - 10.0) / 12.0);
  return pick(texture(uL3, uv));
}

void main() {
  vec2 p = vec2(gl_FragCoord.x, uCanvas.y - gl_FragCoord.y);
  vec4 acc = uBackdrop > 0.5 ? vec4(sampleAt(p, 0.0), 1.0) : vec4(0.0);
  float dpr = uDpr;
  for (int i = 0; i < N; i++) {
    if (i >= uCount) break;
    vec4 geo = uGeo[i];
    float mat = geo.x;
    if (int(geo.w) >= 0 || mat <= 0.0) continue;
    vec4 bb = uBounds[i];
    if (p.x < bb.x || p.y < bb.y || p.x > bb.z || p.y > bb.w) continue;
    float d = shapeDist(p, i);
    vec4 opt = uOpt[i];
    if (d > 0.0 && opt.z > 0.0) {
      float S = max(opt.w * dpr, 1.0);
      float moved = shapeDist(p - vec2(0.0, 0.22 * S), i);
      float soft = 1.0 - smoothstep(-0.25 * S, S, moved);
      float contact = 1.0 - smoothstep(0.0, 3.0 * dpr, d);
      float a = (opt.z * soft * soft * 0.6 + opt.z * contact * 0.25) * mat;
      acc.a += a * (1.0 - acc.a);
    }
    if (d > 1.0) continue;
    float cover = clamp(0.5 - d, 0.0, 1.0) * smoothstep(0.0, 0.4, mat);
    float bezel, depth, corner;
    lensAt(p, i, bezel, depth, corner);

    // t by regula falsi (Illinois) on the outline distance.
    float t = 1.0;
    float f1 = outline(p, i, 1.0, bezel);
    if (f1 > 0.0) {
      float a0 = 0.0, b0 = 1.0;
      float fa = outline(p, i, 0.0, bezel), fb = f1;
      int side = 0;
      for (int k = 0; k < 6; k++) {
        float c = (a0 * fb - b0 * fa) / (fb - fa);
        float fc = outline(p, i, c, bezel);
        if (fc * fb > 0.0) {
          b0 = c; fb = fc;
          if (side == -1) fa *= 0.5;
          side = -1;
        } else {
          a0 = c; fa = fc;
          if (side == 1) fb *= 0.5;
          side = 1;
        }
        t = c;
      }
      t = clamp(t, 0.0, 1.0);
    }
    vec2 n = vec2(shapeDist(p + vec2(1.0, 0.0), i) - shapeDist(p - vec2(1.0, 0.0), i),
                  shapeDist(p + vec2(0.0, 1.0), i) - shapeDist(p - vec2(0.0, 1.0), i));
    n = length(n) > 1e-5 ? normalize(n) : vec2(0.0);
    float width = abs(outline(p, i, min(t + 0.02, 1.0), bezel) - outline(p, i, max(t - 0.02, 0.0), bezel)) / 0.04;
    width = clamp(width, 0.5 * bezel, 2.5 * bezel);
    float u = 1.0 - t;
    float u4 = u * u * u * u;
    float height = depth * pow(max(1.0 - u4, 0.0), 0.25);
    float slope = t >= 1.0 ? 0.0 : min(depth / width * u * u * u * pow(max(1.0 - u4, 1e-6), -0.75), 8.0);
    vec3 N3 = normalize(vec3(n * slope, 1.0));

    float ior = opt.x, disp = opt.y;
    vec3 I = vec3(0.0, 0.0, -1.0);
    float cap = 2.0 * bezel;
    float R = corner + 0.25 * bezel * t;
    vec2 off[3];
    for (int c = 0; c < 3; c++) {
      float idx = ior + 0.03 * disp * float(c - 1);
      vec3 T = refract(I, N3, 1.0 / idx);
      vec2 o = T.xy / max(-T.z, 0.25) * (height + 0.6 * depth);
      float L = length(o);
      if (L > 1e-4) {
        float x = min(L, cap) / max(R, 1.0);
        float nl = x > 0.001 ? max(R, 1.0) * (1.0 - exp(-x)) : min(L, cap);
        o = o / L * nl;
      }
      off[c] = o;
    }

    // Ripples of this shape.
    vec2 rOff = vec2(0.0);
    float rLight = 0.0;
    for (int k = 0; k < NR; k++) {
      if (k >= uRippleCount) break;
      if (uRipShape[k] != i) continue;
      vec4 rp = uRip[k];
      vec2 dv = p - rp.xy;
      float D = length(dv);
      if (D < 0.5) continue;
      float amp = uRipA.x * dpr;
      float lam = max(uRipA.y * dpr, 4.0);
      float life = max(uRipA.w, 0.05);
      float age = rp.z / life;
      if (age <= 0.0 || age >= 1.0) continue;
      float nr = clamp(floor(uRipB.z + 0.5), 1.0, 6.0);
      float x = D - (uRipA.z * dpr * rp.z + lam * (nr + 0.3));
      float v = -x / (lam * nr);
      if (v <= 0.0 || v >= 1.0) continue;
      float h = sqrt(sin(3.14159265 * v)) * smoothstep(0.0, 0.05, age) * pow(1.0 - age, 1.4)
        * (1.0 - smoothstep(0.55 * rp.w, rp.w, D)) / (1.0 + D / (12.0 * lam))
        * smoothstep(0.0, 22.0 * dpr, -d) * smoothstep(0.0, 0.9 * lam, D);
      float w = cos(6.28318531 * (x + lam * 0.5) / lam);
      rOff += dv / D * w * amp * h;
      rLight += (uRipB.x * max(w, 0.0) * max(w, 0.0) - uRipB.y * max(-w, 0.0) * max(-w, 0.0)) * h;
    }

    vec4 look = uLook[i];
    float radius = look.x;
    vec3 col = vec3(sampleAt(p + off[0] + rOff, radius).r, sampleAt(p + off[1] + rOff, radius).g, sampleAt(p + off[2] + rOff, radius).b);
    float lum = dot(col, vec3(0.2126, 0.7152, 0.0722));
    col = clamp(mix(vec3(lum), col, look.z), 0.0, 1.0);
    col = mix(col, uTint, max(look.y, uSolid));

    vec4 lit = uLit[i];
    float band = 1.0 - smoothstep(0.0, lit.y * dpr, -ownDist(p, i));
    float fl = dot(n, uLightDir);
    float rim = lit.x * (0.22 + 0.78 * pow(max(fl, 0.0), 1.6)) + lit.z * max(-fl, 0.0) * max(-fl, 0.0);
    if (uContrast > 0.5) rim = max(rim, 0.9);
    col += band * rim;
    float s = lit.w * u * u * fl;
    col += max(s, 0.0) * 0.32;
    col *= 1.0 + min(s, 0.0) * 0.28;
    if (uMouse.z > 0.5) {
      vec2 mr = p - uMouse.xy;
      float sg = 90.0 * dpr;
      col += uGlint[i].x * exp(-dot(mr, mr) / (2.0 * sg * sg)) * (0.9 * band + 0.35 * u * u);
    }
    col += rLight;
    vec4 pr = uPress[i];
    if (pr.w > 0.0) {
      float r = length(p - pr.xy);
      float g1 = 16.0 * dpr, g2 = pr.z + 24.0 * dpr;
      col += pr.w * (0.42 * exp(-(r - pr.z) * (r - pr.z) / (2.0 * g1 * g1)) + 0.1 * exp(-r * r / (2.0 * g2 * g2)));
    }
    col = clamp(col, 0.0, 1.0);
    acc = vec4(col * cover, cover) + acc * (1.0 - cover);
  }
  outColor = acc;
}
`;

export const GLASS = glassSource(false);
export const GLASS_MELT = glassSource(true);
