// The demo's sample art, drawn procedurally with palette indices.
#include "DemoArt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Draws the demo's sprites and tiles from formulas, so the same arguments give the same art.
// Sprites are painted back to front as palette indices on a Canvas, where later shapes cover
// earlier ones, then reduced to four colours per block and turned into a SpriteFrame. Tiles choose
// colours by the same indices but write them through the palette into 24-bit images. DemoRamp and
// DemoGrey tie both paths to the layout that DemoMakePalette fills in.
constexpr double PI = 3.14159265358979323846;

struct RampBase {
  int r, g, b;
};
// Base colours of the ramps, in DEMORAMP order.
constexpr RampBase sgatRamps[NUM_RAMPS] = {
    {70, 150, 50},  {140, 100, 60}, {115, 120, 135}, {225, 170, 130}, {205, 40, 40},
    {50, 85, 205},  {225, 185, 40}, {145, 60, 185},  {60, 195, 205},  {235, 125, 30},
    {40, 95, 50},   {225, 220, 205}, {160, 70, 50},  {40, 145, 125},  {235, 120, 185},
};

// A small 8-bit canvas; (nOriginX, nOriginY) is the sprite's origin in it.
struct Canvas {
  // Every pixel starts as 0, the transparent index.
  Canvas(int w, int h, int ox, int oy) : nW(w), nH(h), nOriginX(ox), nOriginY(oy), ab((size_t)w * (size_t)h, 0) {}
  int nW, nH, nOriginX, nOriginY;
  std::vector<BYTE> ab;
  BYTE Get(int x, int y) const { return (x < 0 || y < 0 || x >= nW || y >= nH) ? 0 : ab[(size_t)y * (size_t)nW + (size_t)x]; }
  // Drops pixels outside the canvas, so shapes may overhang its edges without clipping of their
  // own.
  void Put(int x, int y, BYTE c) {
    if (x >= 0 && y >= 0 && x < nW && y < nH) ab[(size_t)y * (size_t)nW + (size_t)x] = c;
  }
  // A shaded ellipse: light from the upper left, in four bands of the ramp.
  void Ellipse(double cx, double cy, double rx, double ry, int nRamp, int nBase = 4) {
    for (int y = (int)std::floor(cy - ry); y <= (int)std::ceil(cy + ry); y++)
      for (int x = (int)std::floor(cx - rx); x <= (int)std::ceil(cx + rx); x++) {
        // Measures from the pixel's centre in units of the radii. Pixels with d above 1 are
        // skipped, which keeps the square root below real.
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry, d = dx * dx + dy * dy;
        if (d > 1) continue;
        // Treats the ellipse as a dome: nz is its height here and l the dot product of the surface
        // normal with the light. At the centre l is 0.62, which gives band 2 and, with the default
        // base, shade 4 + 6 = 10.
        double nz = std::sqrt(1 - d), l = (-0.5 * dx - 0.6 * dy + 0.62 * nz);
        int nBand = l > 0.75 ? 3 : l > 0.45 ? 2 : l > 0.1 ? 1 : 0;
        Put(x, y, DemoRamp(nRamp, nBase + 3 * nBand));
      }
  }
  void Line(double x0, double y0, double x1, double y1, double w, BYTE c) {
    // The added 1 keeps n above 0 when both ends coincide, so the division below holds. It also
    // keeps steps under a pixel, which leaves no gaps.
    int n = (int)std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
    for (int i = 0; i <= n; i++) {
      double t = (double)i / n, x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
      // Both ends of the brush are included, so a stroke at whole coordinates is w + 1 pixels
      // thick: width 2 at y = 10 covers rows 9 to 11.
      for (int yy = (int)std::floor(y - w / 2); yy <= (int)std::floor(y + w / 2); yy++)
        for (int xx = (int)std::floor(x - w / 2); xx <= (int)std::floor(x + w / 2); xx++) Put(xx, yy, c);
    }
  }
  // Dark outline around every opaque shape.
  void Outline(BYTE c) {
    // Neighbours are read from a copy; otherwise fresh outline pixels would count as shape and the
    // outline would spread.
    std::vector<BYTE> abOld = ab;
    for (int y = 0; y < nH; y++)
      for (int x = 0; x < nW; x++) {
        if (abOld[(size_t)y * (size_t)nW + (size_t)x]) continue;
        auto at = [&](int xx, int yy) {
          return xx >= 0 && yy >= 0 && xx < nW && yy < nH && abOld[(size_t)yy * (size_t)nW + (size_t)xx];
        };
        // Only the four direct neighbours count, so corners are not filled in diagonally.
        if (at(x - 1, y) || at(x + 1, y) || at(x, y - 1) || at(x, y + 1)) Put(x, y, c);
      }
  }
  SpriteFrame Frame() const {
    SpriteFrame t;
    t.nWidth = nW, t.nHeight = nH;
    t.nOffsetX = -nOriginX;
    // Distance from the origin row down to the bottom row: for the hero 84 - 1 - 80 = 3.
    t.nOffsetY = nH - 1 - nOriginY;
    t.abPixels = ab;
    return t;
  }
};

// At most four colours in each 4 x 4 block: the rarer colours take the closest
// of the four most frequent (by palette distance; transparency only for
// transparency).
void sLimitBlockColours(Canvas &tCanvas) {
  BYTE abEntries[1024];
  DemoMakePalette(abEntries);
  for (int by = 0; by < tCanvas.nH; by += 4)
    for (int bx = 0; bx < tCanvas.nW; bx += 4) {
      int anCount[256] = {};
      for (int y = by; y < by + 4; y++)
        for (int x = bx; x < bx + 4; x++) anCount[tCanvas.Get(x, y)]++;
      std::vector<int> anUsed;
      for (int i = 0; i < 256; i++)
        if (anCount[i]) anUsed.push_back(i);
      if (anUsed.size() <= 4) continue;
      // The list starts in index order and the sort is stable, so of two equally frequent colours
      // the lower index is kept.
      std::stable_sort(anUsed.begin(), anUsed.end(), [&](int a, int b) { return anCount[a] > anCount[b]; });
      anUsed.resize(4);
      for (int y = by; y < by + 4; y++)
        for (int x = bx; x < bx + 4; x++) {
          BYTE c = tCanvas.Get(x, y);
          if (std::find(anUsed.begin(), anUsed.end(), c) != anUsed.end()) continue;
          int nBest = -1;
          long nBestD = 1L << 40;
          for (int k : anUsed) {
            if ((k == 0) != (c == 0) && nBest >= 0) continue;
            long dr = abEntries[4 * k] - abEntries[4 * c], dg = abEntries[4 * k + 1] - abEntries[4 * c + 1],
                 db = abEntries[4 * k + 2] - abEntries[4 * c + 2];
            // The largest colour distance is 3 * 255 * 255 = 195075, so the penalty for mixing
            // opaque and transparent outweighs any difference in colour.
            long d = dr * dr + dg * dg + db * db + (((k == 0) != (c == 0)) ? (1L << 30) : 0);
            if (d < nBestD) nBestD = d, nBest = k;
          }
          tCanvas.Put(x, y, (BYTE)nBest);
        }
    }
}

// The outline comes first because it adds a colour, which can push a block past four.
SpriteFrame sFinish(Canvas &tCanvas) {
  tCanvas.Outline(DemoGrey(1));
  sLimitBlockColours(tCanvas);
  return tCanvas.Frame();
}

// Mixes two numbers into a repeatable pseudo-random value for textures. Unsigned overflow wraps
// and is part of the mixing.
uint32_t sHash(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0xC2B2AE3Du;
  return h ^ (h >> 13);
}

// Direction d of nDirections as the way a creature faces, (fx, fy), and the
// way across it, (px, py), both on the ground seen at half height.
struct Facing {
  double fx, fy, px, py;
};
// Direction 0 faces down the screen, (0, 0.5), with (1, 0) across it. A quarter of the way round,
// the figure faces right, (1, 0).
Facing sFacing(int d, int nDirections) {
  double phi = 2 * PI * d / nDirections;
  return {std::sin(phi), std::cos(phi) * 0.5, std::cos(phi), -std::sin(phi) * 0.5};
}

}  // namespace

// Ramps start at index 16: RAMP_RED, number 4, covers 80 to 95, and the last ramp ends at 255.
// Shades are clamped but nRamp is not, so it must be below NUM_RAMPS.
BYTE DemoRamp(int nRamp, int nShade) { return (BYTE)(16 + 16 * nRamp + std::clamp(nShade, 0, 15)); }
// The lower limit of 1 keeps a dark grey from becoming the transparent index 0.
BYTE DemoGrey(int nShade) { return (BYTE)std::clamp(nShade, 1, 15); }

void DemoMakePalette(BYTE abEntries[256 * 4]) {
  memset(abEntries, 0, 256 * 4);
  for (int i = 1; i < 16; i++) abEntries[4 * i] = abEntries[4 * i + 1] = abEntries[4 * i + 2] = (BYTE)(16 * i);
  for (int r = 0; r < NUM_RAMPS; r++)
    for (int s = 0; s < 16; s++) {
      const RampBase &t = sgatRamps[r];
      int c[3] = {t.r, t.g, t.b};
      BYTE *p = &abEntries[4 * DemoRamp(r, s)];
      for (int k = 0; k < 3; k++) {
        // Shades rise from 18% of the base colour to the base itself at 11, then move towards
        // white. A red channel of 205 gives 37 at shade 0, 205 at 11 and 245 at 15.
        double v = s <= 11 ? c[k] * (0.18 + 0.82 * s / 11.0) : c[k] + (255 - c[k]) * (s - 11) / 5.0;
        p[k] = (BYTE)std::clamp((int)std::lround(v), 1, 255);
      }
    }
}

std::vector<SpriteFrame> DemoHeroFrames(int nDirections, int nFrames) {
  std::vector<SpriteFrame> at;
  for (int d = 0; d < nDirections; d++)
    for (int f = 0; f < nFrames; f++) {
      Canvas c(56, 84, 28, 80);
      const auto [fx, fy, px, py] = sFacing(d, nDirections);
      // One walk cycle spans nFrames. The body is highest, by 2 pixels, when swing is 0 and the
      // legs pass each other, which happens twice per cycle.
      double w = 2 * PI * f / nFrames, swing = std::sin(w), bob = std::fabs(std::cos(w)) * 2;
      double cx = 28, hipY = 58 - bob;
      // The small margin makes sideways directions, where fy is zero apart from rounding, count as
      // facing the viewer.
      bool bAway = fy < -0.05;
      // Legs: the one further from the viewer first.
      for (int nSide : {bAway ? 1 : -1, bAway ? -1 : 1}) {
        double hx = cx + nSide * px * 5, hy = hipY + nSide * py * 4;
        // The sign of nSide puts the legs in opposite phase, each reaching up to 8 pixels along
        // the facing direction.
        double s = swing * nSide * 8;
        c.Line(hx, hy, hx + fx * s, 78 + nSide * py * 3 + fy * s, 4, DemoRamp(RAMP_DIRT, 4 + (nSide > 0 ? 3 : 0)));
      }
      auto sword = [&, fx = fx, fy = fy, px = px, py = py]() {  // bindings by name: clang 14 captures no binding
        double hx = cx + px * 10, hy = 46 - bob + py * 6;
        c.Line(hx, hy, hx + fx * 16 + px * 2, hy - 14 + fy * 16, 2, DemoRamp(RAMP_BONE, 12));
        c.Line(hx - px * 3, hy - 2, hx + px * 3, hy - 2, 2, DemoRamp(RAMP_GOLD, 9));
      };
      // Facing away, the sword is painted before the body, which then covers part of it. Otherwise
      // it is painted last, on top.
      if (bAway) sword();
      c.Ellipse(cx, 45 - bob, 10, 14, RAMP_BLUE);
      c.Line(cx - 9, 52 - bob, cx + 9, 52 - bob, 2, DemoRamp(RAMP_DIRT, 3));  // belt
      // Arms swing against the legs.
      for (int nSide : {-1, 1}) {
        double ax = cx + nSide * px * 10 + (nSide > 0 ? 0 : 0), ay = 38 - bob + nSide * py * 6;
        c.Line(ax, ay, ax - fx * swing * nSide * 5, ay + 12, 3, DemoRamp(RAMP_SKIN, 7));
      }
      double hx = cx + fx * 2, hy = 25 - bob;
      c.Ellipse(hx, hy, 7, 7, RAMP_SKIN);
      // Hair: a cap, covering the face when the hero looks away.
      for (int y = (int)(hy - 8); y <= (int)(hy + 7); y++)
        for (int x = (int)(hx - 8); x <= (int)(hx + 8); x++) {
          double dx = (x + 0.5 - hx) / 7, dy = (y + 0.5 - hy) / 7;
          if (dx * dx + dy * dy > 1) continue;
          // fy is already halved for the view, so the factor 2 restores it. The result is positive
          // on the face side of the head.
          double fwd = dx * fx + dy * fy * 2;
          // Hair takes the crown in every direction. Seen from behind it also takes most of the
          // rest, and from the front only a rim at the back.
          if (dy < -0.35 || (bAway && fwd < 0.4) || (!bAway && fwd < -0.55))
            c.Put(x, y, DemoRamp(RAMP_DIRT, dy < -0.6 ? 9 : 6));
        }
      if (!bAway)
        for (int nSide : {-1, 1}) c.Put((int)std::lround(hx + fx * 4 + nSide * px * 3), (int)std::lround(hy + 1 + fy * 2), DemoGrey(1));
      if (!bAway) sword();
      at.push_back(sFinish(c));
    }
  return at;
}

std::vector<SpriteFrame> DemoSlimeFrames(int nDirections, int nFrames) {
  std::vector<SpriteFrame> at;
  for (int d = 0; d < nDirections; d++)
    for (int f = 0; f < nFrames; f++) {
      Canvas c(48, 40, 24, 36);
      const auto [fx, fy, px, py] = sFacing(d, nDirections);
      // sq widens the body by as much as it lowers it, so rx + ry stays 27. lift is above 0 for
      // only half the cycle; the slime rests on the ground for the remainder.
      double w = 2 * PI * f / nFrames, sq = 2.5 * std::sin(w), lift = std::max(0.0, 5 * std::sin(w + PI / 2));
      // Places the bottom of the body at 37 - lift whatever the squash: frame 0 has ry 12 and lift
      // 5, so cy is 20 and the bottom 32.
      double rx = 15 + sq, ry = 12 - sq, cy = 37 - ry - lift;
      c.Ellipse(24, cy, rx, ry, RAMP_TEAL);
      // Recolours only pixels already painted, which darkens the underside without changing the
      // silhouette.
      for (int y = (int)(cy + ry * 0.45); y < 40; y++)
        for (int x = 0; x < 48; x++)
          if (c.Get(x, y) && y > cy + ry * 0.55) c.Put(x, y, DemoRamp(RAMP_TEAL, 3));
      if (fy > -0.2)
        for (int nSide : {-1, 1}) {
          double ex = 24 + fx * 7 + nSide * px * 5, ey = cy - 2 + fy * 6 + nSide * py * 4;
          // Base 12 leaves room for little shading: the bands above the darkest are clamped to 15.
          c.Ellipse(ex, ey, 2.6, 2.6, RAMP_BONE, 12);
          c.Put((int)std::lround(ex + fx), (int)std::lround(ey + fy), DemoGrey(1));
        }
      at.push_back(sFinish(c));
    }
  return at;
}

std::vector<SpriteFrame> DemoAuraFrames(int nFrames) {
  std::vector<SpriteFrame> at;
  for (int f = 0; f < nFrames; f++) {
    Canvas c(64, 32, 32, 24);
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 64; x++) {
        double dx = (x + 0.5 - 32) / 27, dy = (y + 0.5 - 20) / 11, r = std::sqrt(dx * dx + dy * dy);
        // Keeps a ring between 0.72 and 1 of the ellipse's radii.
        if (r > 1 || r < 0.72) continue;
        // The phase makes one full turn over nFrames, so the last frame leads back into the first.
        // The 3 in the next line gives three bright arcs.
        double a = std::atan2(dy, dx) + 2 * PI * f / nFrames;
        int nShade = 10 + (int)(2.5 + 2.5 * std::sin(3 * a));
        c.Put(x, y, DemoRamp(RAMP_CYAN, nShade));
      }
    // Skips sFinish and so gets no dark outline, but the four-colour limit still has to be
    // applied.
    sLimitBlockColours(c);
    at.push_back(c.Frame());
  }
  return at;
}

std::vector<SpriteFrame> DemoBrazierFrames(int nFrames) {
  std::vector<SpriteFrame> at;
  for (int f = 0; f < nFrames; f++) {
    Canvas c(32, 56, 16, 52);
    for (int y = 38; y < 53; y++) c.Line(12, y, 20, y, 1, DemoRamp(RAMP_STONE, y < 44 ? 8 : 5));
    c.Line(8, 52, 24, 52, 2, DemoRamp(RAMP_STONE, 4));
    c.Ellipse(16, 35, 12, 5, RAMP_STONE, 3);
    for (int y = 6; y < 34; y++) {
      // t runs from near 0 at the bowl to 1 at the tip, so the sideways wobble grows with height
      // while the width below shrinks to nothing.
      double t = (34.0 - y) / 28.0, wob = std::sin(y * 0.7 + f * 1.9) * 1.5 * t;
      double half = 9 * std::pow(1 - t, 0.6) * (1 + 0.12 * std::sin(f * 2.3 + y));
      for (int x = 0; x < 32; x++) {
        double dx = std::fabs(x + 0.5 - 16 - wob);
        if (dx > half) continue;
        // The minimum of 0.5 avoids a division by zero at the tip, where half is 0.
        double k = dx / std::max(half, 0.5);
        BYTE b = k > 0.7 ? DemoRamp(RAMP_ORANGE, 9) : k > 0.35 ? DemoRamp(RAMP_GOLD, 12) : DemoRamp(RAMP_BONE, 15);
        c.Put(x, y, b);
      }
    }
    at.push_back(sFinish(c));
  }
  return at;
}

std::vector<SpriteFrame> DemoPotionFrames() {
  Canvas c(16, 24, 8, 22);
  // The body goes first so that neck, stopper and highlight lie over it.
  c.Ellipse(8, 15.5, 6.5, 6.5, RAMP_RED);
  for (int y = 4; y < 10; y++) c.Line(6, y, 9, y, 1, DemoRamp(RAMP_CYAN, 13));
  c.Line(6, 3, 9, 3, 1, DemoRamp(RAMP_DIRT, 7));
  c.Put(6, 13, DemoRamp(RAMP_BONE, 15));
  return {sFinish(c)};
}

std::vector<BYTE> DemoPalShift(int nClass) {
  std::vector<BYTE> ab(21 * 256);
  // From class 6 on the target shades run backwards, light for dark.
  bool bInvert = nClass >= 6;
  for (int t = 0; t < 21; t++) {
    BYTE *p = &ab[(size_t)t * 256];
    for (int i = 0; i < 256; i++) p[i] = (BYTE)i;
    // Table 0 stays the identity and leaves the colours alone.
    if (t == 0) continue;
    // Class 0, transform 1 gives (4 + 1) % 15 = 5, blue. Class 6, transform 1 gives 11, bone,
    // where red index 80 maps to 207. A multiple of 15 leads back to the red ramp.
    int nTarget = (RAMP_RED + t * (nClass + 1)) % NUM_RAMPS;
    for (int s = 0; s < 16; s++) p[DemoRamp(RAMP_RED, s)] = DemoRamp(nTarget, bInvert ? 15 - s : s);
  }
  return ab;
}

namespace {

// The palette stores red first and the image blue first, so the channels swap. The position is not
// checked; callers stay inside the image.
void sPutBgr(std::vector<BYTE> &ab, int nWidth, int x, int y, const BYTE abEntries[1024], BYTE bIndex) {
  BYTE *p = &ab[((size_t)y * (size_t)nWidth + (size_t)x) * 3];
  p[0] = abEntries[4 * bIndex + 2], p[1] = abEntries[4 * bIndex + 1], p[2] = abEntries[4 * bIndex];
}

TileSource sFloor(int nStyle, int nSequence, int nRarity, const BYTE abEntries[1024], DWORD dwTransparent) {
  TileSource t;
  t.bFloor = true;
  t.nType = 0, t.nStyle = nStyle, t.nSequence = nSequence, t.nRarity = nRarity;
  t.nWidth = TILEBUILD_FLOOR_WIDTH, t.nHeight = 80;
  t.sName = "floor";
  t.abBgr.resize((size_t)t.nWidth * (size_t)t.nHeight * 3);
  // Fills the whole image first, so whatever is not painted later stays transparent. The low byte
  // of dwTransparent lands in the blue byte: 0x112233 is stored as 33, 22, 11.
  for (size_t i = 0; i < t.abBgr.size(); i += 3)
    t.abBgr[i] = (BYTE)dwTransparent, t.abBgr[i + 1] = (BYTE)(dwTransparent >> 8), t.abBgr[i + 2] = (BYTE)(dwTransparent >> 16);
  for (int y = 0; y < t.nHeight; y++)
    for (int x = 0; x < t.nWidth; x++) {
      // Keeps the diamond centred on (80, 40). In row 0 only columns 79 and 80 pass.
      if (std::fabs(x + 0.5 - 80) / 80 + std::fabs(y + 0.5 - 40) / 40 > 1) continue;
      // x / 2 makes the grains two pixels wide; sequence and style shift the pattern so that tiles
      // differ.
      uint32_t h = sHash((uint32_t)(x / 2 + 1000 * nSequence), (uint32_t)(y + 77 * nStyle));
      BYTE b;
      if (nStyle == 0) {  // grass, with flowers in the rarer sequences
        int nShade = (nSequence == 1 ? 4 : 6) + (int)(h % 3);
        b = DemoRamp(nSequence == 2 ? RAMP_FOREST : RAMP_GRASS, nShade);
        if (nSequence >= 1 && h % 97 == 0) b = DemoRamp(nSequence == 1 ? RAMP_GOLD : RAMP_PINK, 11);
      } else if (nStyle == 1) {  // flagstones along the grid's axes
        // The 200 keeps v positive across the diamond, as fmod and the unsigned cast below need.
        double u = x / 2.0 + y, v = -x / 2.0 + y + 200;
        bool bMortar = std::fmod(u, 20.0) < 1.6 || std::fmod(v, 20.0) < 1.6;
        // Hashes the stone's grid cell instead of the pixel, so each stone has one shade.
        uint32_t hs = sHash((uint32_t)(u / 20), (uint32_t)(v / 20));
        b = bMortar ? DemoGrey(5) : DemoRamp(RAMP_STONE, 7 + (int)(hs % 3));
      } else {  // dirt with pebbles
        b = DemoRamp(RAMP_DIRT, 5 + (int)(h % 3));
        if (h % 53 == 0) b = DemoRamp(RAMP_STONE, 10);
      }
      sPutBgr(t.abBgr, t.nWidth, x, y, abEntries, b);
    }
  return t;
}

// A brick wall standing on one back edge of a floor tile: bRight false for the
// edge from the left corner to the top corner, true for top to right.
TileSource sWall(bool bRight, const BYTE abEntries[1024], DWORD dwTransparent) {
  TileSource t;
  t.bFloor = false;
  t.nType = bRight ? 2 : 1, t.nStyle = 0, t.nSequence = 0, t.nRarity = 1;
  t.nWidth = DEMO_WALL_IMAGE_W, t.nHeight = DEMO_WALL_IMAGE_H;
  t.sName = "wall";
  t.abBgr.resize((size_t)t.nWidth * (size_t)t.nHeight * 3);
  for (size_t i = 0; i < t.abBgr.size(); i += 3)
    t.abBgr[i] = (BYTE)dwTransparent, t.abBgr[i + 1] = (BYTE)(dwTransparent >> 8), t.abBgr[i + 2] = (BYTE)(dwTransparent >> 16);
  int nImageX0 = bRight ? DEMO_RIGHTWALL_X : DEMO_LEFTWALL_X;
  for (int ix = 0; ix < t.nWidth; ix++) {
    int x = ix + nImageX0;  // tile-space column
    // The image is 96 columns wide but the wall only 80. The left wall fills image columns 0 to
    // 79, the right one 16 to 95.
    if (bRight ? (x < 80 || x >= 160) : (x >= 80)) continue;
    // The edge climbs half a pixel per column towards the top corner: the left wall's foot is at
    // 40 for x = 0 and nears 0 at x = 80.
    double yBottom = bRight ? (x - 80) / 2.0 : 40 - x / 2.0;  // floor edge, tile space
    for (int iy = 0; iy < t.nHeight; iy++) {
      double y = iy + DEMO_WALL_Y + 0.5;
      if (y >= yBottom || y < yBottom - DEMO_WALL_HEIGHT) continue;
      double v = yBottom - y;  // height above the floor
      // Courses are 8 pixels high, and odd ones shift by 8, half of a 16-pixel brick, so the
      // upright joints alternate.
      int nRow = (int)(v / 8), nOffset = (nRow % 2) * 8;
      bool bMortar = std::fmod(v, 8.0) < 1.2 || (x + nOffset) % 16 == 0;
      BYTE b;
      // Tested before the mortar, so the top 5 pixels form an unbroken stone cap.
      if (v > DEMO_WALL_HEIGHT - 5)
        b = DemoRamp(RAMP_STONE, 11);
      else if (bMortar)
        b = DemoGrey(bRight ? 8 : 6);
      else
        b = DemoRamp(RAMP_BRICK, (bRight ? 8 : 6) + (int)(sHash((uint32_t)nRow, (uint32_t)((x + nOffset) / 16)) % 3));
      sPutBgr(t.abBgr, t.nWidth, ix, iy, abEntries, b);
    }
  }
  return t;
}

}  // namespace

// abEntries must follow DemoMakePalette's layout, because the tiles pick their colours by ramp
// index.
std::vector<TileSource> DemoTiles(const BYTE abEntries[256 * 4], DWORD dwTransparent) {
  return {sFloor(0, 0, 8, abEntries, dwTransparent), sFloor(0, 1, 2, abEntries, dwTransparent),
          sFloor(0, 2, 3, abEntries, dwTransparent), sFloor(1, 0, 1, abEntries, dwTransparent),
          sFloor(2, 0, 1, abEntries, dwTransparent), sWall(false, abEntries, dwTransparent),
          sWall(true, abEntries, dwTransparent)};
}
