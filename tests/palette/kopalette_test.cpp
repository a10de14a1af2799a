// Palette records: whole records against a reference built plainly from the
// table rules, and the colour-matching edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "kocmp.h"

namespace {

using Entries = std::vector<KOPALENTRY>;

// ---- reference, written from the table rules ------------------------------

int RefClosest(const Entries &e, int r, int g, int b) {
  // 64-bit distances: every query of a record lies in 0 to 255.
  long long best = -1;
  int bestIndex = 0;
  for (int i = 0; i < 256; ++i) {
    long long dr = e[i].bRed - r, dg = e[i].bGreen - g, db = e[i].bBlue - b;
    long long dist = dr * dr + dg * dg + db * db;
    if (best < 0 || dist < best) {
      best = dist;
      bestIndex = i;
    }
  }
  return bestIndex;
}

struct RefHSL {
  double h, s, l;
};

RefHSL RefToHSL(const KOPALENTRY &c) {
  double r = c.bRed / 255.0, g = c.bGreen / 255.0, b = c.bBlue / 255.0;
  double mx = r, mn = r;
  if (g > mx) mx = g;
  if (b > mx) mx = b;
  if (g < mn) mn = g;
  if (b < mn) mn = b;
  RefHSL t{0, 0, (mx + mn) / 2};
  if (mx == mn) return t;
  double d = mx - mn;
  t.s = t.l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  if (r == mx)
    t.h = (g - b) / d;
  else if (g == mx)
    t.h = 2 + (b - r) / d;
  else
    t.h = 4 + (r - g) / d;
  t.h *= 60;
  if (t.h < 0) t.h += 360;
  return t;
}

double RefV(double m1, double m2, double h) {
  if (h > 360) h -= 360;
  if (h < 0) h += 360;
  if (h < 60) return m1 + (m2 - m1) * h / 60;
  if (h < 180) return m2;
  if (h < 240) return m1 + (m2 - m1) * (240 - h) / 60;
  return m1;
}

int RefFromHSL(const Entries &e, RefHSL t) {
  int r, g, b;
  if (t.s == 0) {
    r = g = b = (int)(t.l * 255);
  } else {
    double m2 = t.l <= 0.5 ? t.l * (1 + t.s) : t.l + t.s - t.l * t.s;
    double m1 = 2 * t.l - m2;
    r = (int)(255 * RefV(m1, m2, t.h + 120));
    g = (int)(255 * RefV(m1, m2, t.h));
    b = (int)(255 * RefV(m1, m2, t.h - 120));
  }
  return RefClosest(e, r, g, b);
}

double RefHue(double h, double by) {
  h += by;
  return h > 360 ? h - 360 : h;
}

std::vector<BYTE> RefRecord(const Entries &e) {
  std::vector<BYTE> rec(KOPALETTE_SIZE, 0);
  std::memcpy(rec.data(), e.data(), 1024);
  auto at = [&](size_t off) { return rec.data() + off; };
  auto R = [&](int i) { return (int)e[i].bRed; };
  auto G = [&](int i) { return (int)e[i].bGreen; };
  auto B = [&](int i) { return (int)e[i].bBlue; };
  const double tenth = 0.10000000149011612, fifth = 0.20000000298023224, sixFifths = 1.2000000476837158;

  for (int k = 0; k < 32; ++k)
    for (int i = 0; i < 256; ++i)
      at(0x400)[256 * k + i] = RefClosest(e, R(i) * (k + 1) / 32, G(i) * (k + 1) / 32, B(i) * (k + 1) / 32);
  for (int k = 0; k < 16; ++k)
    for (int i = 0; i < 256; ++i)
      at(0x2400)[256 * k + i] = RefClosest(e, R(i) + (255 - R(i)) * (k + 1) / 16,
                                           G(i) + (255 - G(i)) * (k + 1) / 16, B(i) + (255 - B(i)) * (k + 1) / 16);
  for (int i = 0; i < 256; ++i) {
    RefHSL t = RefToHSL(e[i]);
    if (t.l != 0) t.l = std::min(t.l + fifth, 1.0);
    at(0x3400)[i] = RefFromHSL(e, t);
  }
  const int weights[3] = {191, 127, 63};
  for (int k = 0; k < 3; ++k)
    for (int d = 0; d < 256; ++d)
      for (int s = 0; s < 256; ++s) {
        int a = weights[k];
        at(0x3500 + 65536 * k)[256 * d + s] =
            RefClosest(e, (R(s) * a + R(d) * (255 - a)) / 255, (G(s) * a + G(d) * (255 - a)) / 255,
                       (B(s) * a + B(d) * (255 - a)) / 255);
      }
  for (int d = 0; d < 256; ++d)
    for (int s = 0; s < 256; ++s) {
      at(0x33500)[256 * d + s] =
          RefClosest(e, std::min(R(s) + R(d), 255), std::min(G(s) + G(d), 255), std::min(B(s) + B(d), 255));
      at(0x43500)[256 * d + s] = RefClosest(e, R(s) * R(d) / 255, G(s) * G(d) / 255, B(s) * B(d) / 255);
      int A = std::max(R(s), std::max(G(s), B(s)));
      at(0x5B500)[256 * d + s] = RefClosest(e, (R(s) * A + R(d) * (255 - A)) / 255,
                                            (G(s) * A + G(d) * (255 - A)) / 255, (B(s) * A + B(d) * (255 - A)) / 255);
    }
  for (int i = 0; i < 256; ++i) {
    RefHSL t0 = RefToHSL(e[i]);
    for (int k = 0; k < 128; ++k) {
      RefHSL t = t0;
      BYTE &out = at(0x53500)[256 * k + i];
      if (k <= 23) {
        t.h = RefHue(t.h, 15 * k);
      } else if (k <= 47) {
        t.h = RefHue(t.h, 15 * (k - 24));
        t.s = 0.5;
        t.l = std::max(t.l - tenth, 0.0);
      } else if (k <= 71) {
        t.h = RefHue(t.h, 15 * (k - 48));
        t.s = 0.5;
        t.l = std::min(t.l + fifth, 1.0);
      } else if (k == 72) {
        t.s = 0;
        t.l = t.l / 2;
      } else if (k == 73) {
        t.s = 0;
        t.l = (t.l + fifth) / sixFifths;
      } else if (k <= 97) {
        if (t.h > 45 && t.h < 315) t.h = RefHue(t.h, 15 * (k - 74));
      } else if (k >= 99 && k <= 110) {
        t.h = 30 * (k - 99);
        t.s = 1;
      } else if (k >= 111 && k <= 113) {
        int v = (int)std::sqrt((double)(R(i) * R(i) + G(i) * G(i) + B(i) * B(i)));
        if (v > 255) v = 255;  // the library's choice for lengths above 255
        out = RefClosest(e, k == 111 ? v : 0, k == 112 ? v : 0, k == 113 ? v : 0);
        continue;
      } else {
        continue;  // 98, 114 to 127 hold zeros
      }
      out = RefFromHSL(e, t);
    }
  }
  for (int i = 0; i < 256; ++i) at(0x6B500)[i] = RefClosest(e, R(i) - R(i) / 3, G(i) - G(i) / 3, B(i) - B(i) / 3);
  const BYTE tints[13][3] = {{255, 255, 255}, {255, 77, 77},  {0, 255, 0},   {105, 105, 255}, {199, 179, 119},
                             {105, 105, 105}, {0, 0, 0},      {208, 194, 125}, {255, 168, 0},  {255, 255, 100},
                             {0, 128, 0},     {174, 0, 255},  {0, 200, 0}};
  std::memcpy(at(0x6B600), tints, 39);
  for (int k = 1; k < 13; ++k)
    for (int i = 0; i < 256; ++i)
      at(0x6B627)[256 * k + i] =
          RefClosest(e, R(i) * tints[k][0] / 255, R(i) * tints[k][1] / 255, R(i) * tints[k][2] / 255);
  return rec;
}

// ---- palettes ---------------------------------------------------------------

Entries GreyRamp() {
  Entries e(256);
  for (int i = 0; i < 256; ++i) e[i] = {(BYTE)i, (BYTE)i, (BYTE)i, 0};
  return e;
}

Entries RandomPalette(uint32_t seed) {
  std::mt19937 rng(seed);
  Entries e(256);
  for (auto &c : e) c = {(BYTE)rng(), (BYTE)rng(), (BYTE)rng(), (BYTE)rng()};
  return e;
}

Entries DuplicatesPalette() {
  Entries e = RandomPalette(7);
  for (int i = 128; i < 256; ++i) e[i] = e[i % 37];  // many repeated colours, later copies never chosen
  e[5] = e[200] = {255, 255, 255, 0};
  return e;
}

Entries NearIdenticalPalette() {
  // Colours one step apart around a few centres: many ties and near-ties.
  std::mt19937 rng(99);
  Entries e(256);
  for (int i = 0; i < 256; ++i) {
    int cr = 60 + 100 * (i % 3), cg = 128, cb = 30 + 90 * (i % 4 == 0);
    e[i] = {(BYTE)(cr + (int)(rng() % 3) - 1), (BYTE)(cg + (int)(rng() % 3) - 1),
            (BYTE)(cb + (int)(rng() % 3) - 1), 0};
  }
  return e;
}

struct PaletteDeleter {
  void operator()(KoPalette *p) const { DestroyKoPalette(p); }
};
using PalettePtr = std::unique_ptr<KoPalette, PaletteDeleter>;

// Offsets callers rely on.
static_assert(sizeof(KoPalette) == 443175);
static_assert(offsetof(KoPalette, bShadeTables) == 0x400 && offsetof(KoPalette, bLightTables) == 0x2400);
static_assert(offsetof(KoPalette, bBrightTable) == 0x3400 && offsetof(KoPalette, bAlphaTables) == 0x3500);
static_assert(offsetof(KoPalette, bAddTable) == 0x33500 && offsetof(KoPalette, bMultiplyTable) == 0x43500);
static_assert(offsetof(KoPalette, bColorTables) == 0x53500 && offsetof(KoPalette, bGlowTable) == 0x5B500);
static_assert(offsetof(KoPalette, bDimTable) == 0x6B500 && offsetof(KoPalette, bTintColors) == 0x6B600);
static_assert(offsetof(KoPalette, bTintTables) == 0x6B627);

void ExpectRecordsEqual(const KoPalette *p, const std::vector<BYTE> &ref) {
  const BYTE *pb = reinterpret_cast<const BYTE *>(p);
  size_t nDiff = 0, nFirst = 0;
  for (size_t i = 0; i < KOPALETTE_SIZE; ++i)
    if (pb[i] != ref[i] && nDiff++ == 0) nFirst = i;
  EXPECT_EQ(nDiff, 0u) << "first difference at offset 0x" << std::hex << nFirst << ": " << std::dec
                       << (int)pb[nFirst] << " instead of " << (int)ref[nFirst];
}

// ---- tests --------------------------------------------------------------------

TEST(KoPalette, WholeRecordsMatchReference) {
  const struct {
    const char *name;
    Entries e;
  } cases[] = {{"grey ramp", GreyRamp()},
               {"random", RandomPalette(12345)},
               {"duplicates", DuplicatesPalette()},
               {"near-identical", NearIdenticalPalette()}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DWORD dwSize = 0;
    PalettePtr p(CreateKoPaletteByteStream(c.e.data(), &dwSize));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dwSize, 443175u);
    ExpectRecordsEqual(p.get(), RefRecord(c.e));
  }
}

TEST(KoPalette, GreyRampTablesByHand) {
  Entries e = GreyRamp();
  PalettePtr p(CreateKoPalette(e.data()));
  ASSERT_NE(p, nullptr);
  // Every query on a grey ramp is itself grey, so the index is the grey level.
  EXPECT_EQ(p->bShadeTables[0][255], 7);          // 255 / 32
  EXPECT_EQ(p->bShadeTables[15][100], 50);        // 100 * 16 / 32
  EXPECT_EQ(p->bLightTables[7][0], 127);          // 255 * 8 / 16
  EXPECT_EQ(p->bDimTable[200], 134);              // 200 - 66
  EXPECT_EQ(p->bAddTable[256 * 100 + 200], 255);  // clamped
  EXPECT_EQ(p->bAddTable[256 * 100 + 20], 120);
  EXPECT_EQ(p->bMultiplyTable[256 * 128 + 128], 64);  // 16384 / 255
  EXPECT_EQ(p->bAlphaTables[1][256 * 0 + 255], 127);  // source weighed 127
  EXPECT_EQ(p->bAlphaTables[1][256 * 255 + 0], 128);  // surface weighed 128
  EXPECT_EQ(p->bAlphaTables[0][256 * 0 + 255], 191);
  EXPECT_EQ(p->bGlowTable[256 * 255 + 0], 255);       // A = 0: all surface
  EXPECT_EQ(p->bGlowTable[256 * 0 + 128], 64);        // 128 * 128 / 255
  EXPECT_EQ(p->bColorTables[72][200], 100);           // half the luminance
  EXPECT_EQ(p->bColorTables[111][100], 58);           // length 173 on red: grey 58 nearest
  EXPECT_EQ(p->bColorTables[112][200], 85);           // length 255 (clamped) on green: grey 85 nearest
  EXPECT_EQ(p->bBrightTable[0], 0);                   // luminance 0 stays 0
  EXPECT_EQ(p->bTintTables[5][200], 82);              // 200 * 105 / 255
  EXPECT_EQ(p->bTintColors[3], 255);
  EXPECT_EQ(p->bTintColors[4], 77);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(p->bColorTables[98][i], 0);
    EXPECT_EQ(p->bColorTables[127][i], 0);
    EXPECT_EQ(p->bTintTables[0][i], 0);
  }
}

TEST(KoPalette, TableProperties) {
  Entries e = RandomPalette(4242);  // 256 distinct colours
  for (int i = 0; i < 40; i += 4) e[i] = {(BYTE)(i * 6), (BYTE)(i * 6), (BYTE)(i * 6), 0};  // greys
  PalettePtr p(CreateKoPalette(e.data()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p->tEntries, e.data(), 1024), 0);
  const BYTE white = GetClosestColor(e.data(), 256, 255, 255, 255);
  EXPECT_EQ(p->bShadeTables[0][GetClosestColor(e.data(), 256, 255, 255, 255)],
            GetClosestColor(e.data(), 256, 7, 7, 7));
  bool bAsymmetric = false;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(p->bShadeTables[31][i], i);
    EXPECT_EQ(p->bLightTables[15][i], white);
    for (int j = 0; j < 256; ++j) {
      EXPECT_EQ(p->bAddTable[256 * i + j], p->bAddTable[256 * j + i]);
      EXPECT_EQ(p->bMultiplyTable[256 * i + j], p->bMultiplyTable[256 * j + i]);
      bAsymmetric |= p->bAlphaTables[1][256 * i + j] != p->bAlphaTables[1][256 * j + i];
    }
  }
  EXPECT_TRUE(bAsymmetric);
  for (int i = 0; i < 40; i += 4) {
    const BYTE self = GetClosestColor(e.data(), 256, e[i].bRed, e[i].bGreen, e[i].bBlue);
    for (int k = 0; k < 24; ++k) EXPECT_EQ(p->bColorTables[k][i], self) << "table " << k;
    for (int k = 74; k < 98; ++k) EXPECT_EQ(p->bColorTables[k][i], self) << "table " << k;
  }
}

TEST(KoPalette, UpdateTransparencyTableRebuildsAddOnly) {
  Entries e = RandomPalette(5), changed = RandomPalette(6);
  PalettePtr p(CreateKoPalette(e.data()));
  ASSERT_NE(p, nullptr);
  std::vector<BYTE> before(reinterpret_cast<BYTE *>(p.get()), reinterpret_cast<BYTE *>(p.get()) + KOPALETTE_SIZE);
  std::memcpy(p->tEntries, changed.data(), 1024);
  UpdateKoTransparencyTable(p.get(), 0xDEADBEEF);
  std::vector<BYTE> refChanged = RefRecord(changed);
  EXPECT_EQ(std::memcmp(p->bAddTable, refChanged.data() + 0x33500, 65536), 0);
  EXPECT_EQ(std::memcmp(p->bShadeTables, before.data() + 0x400, 0x33500 - 0x400), 0);
  EXPECT_EQ(std::memcmp(p->bMultiplyTable, before.data() + 0x43500, KOPALETTE_SIZE - 0x43500), 0);
}

TEST(KoPalette, DestroyNullIsIgnored) {
  DestroyKoPalette(nullptr);
}

TEST(KoPaletteDeath, CreateNeedsEntries) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CreateKoPalette(nullptr), ::testing::ExitedWithCode(255), "pPal");
  DWORD dwSize;
  EXPECT_EXIT(CreateKoPaletteByteStream(nullptr, &dwSize), ::testing::ExitedWithCode(255), "pPal");
}

TEST(ClosestColor, TiesEmptyAndFurthest) {
  Entries e = RandomPalette(1);
  e[3] = e[7] = {10, 10, 10, 0};
  for (auto &c : e)
    if (&c != &e[3] && &c != &e[7] && c.bRed < 40 && c.bGreen < 40 && c.bBlue < 40) c.bRed = 200;
  EXPECT_EQ(GetClosestColor(e.data(), 256, 10, 10, 10), 3);
  EXPECT_EQ(GetClosestColor(e.data(), 0, 10, 10, 10), 0);
  EXPECT_EQ(GetFurthestColor(e.data(), 0, 10, 10, 10), 0);

  Entries same(256, KOPALENTRY{50, 60, 70, 0});
  EXPECT_EQ(GetFurthestColor(same.data(), 256, 0, 0, 0), 0);
  EXPECT_EQ(GetFurthestColor(same.data(), 256, 50, 60, 70), 0);  // every distance 0
  EXPECT_EQ(GetClosestColor(same.data(), 256, 0, 0, 0), 0);

  const KOPALENTRY three[3] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {255, 255, 255, 0}};
  EXPECT_EQ(GetFurthestColor(three, 3, 0, 0, 0), 1);  // tie between 1 and 2
  EXPECT_EQ(GetFurthestColor(three, 3, 200, 200, 200), 0);
}

TEST(ClosestColor, ComponentsMeasuredAsGiven) {
  // Each pair of entries is chosen so that clamping the query into 0 to 255
  // would give the other answer.
  const KOPALENTRY a[2] = {{230, 0, 0, 0}, {255, 30, 0, 0}};
  EXPECT_EQ(GetClosestColor(a, 2, 300, 0, 0), 1);  // 2925 against 4900
  EXPECT_EQ(GetClosestColor(a, 2, 255, 0, 0), 0);  // 900 against 625
  const KOPALENTRY b[2] = {{25, 0, 0, 0}, {0, 30, 0, 0}};
  EXPECT_EQ(GetClosestColor(b, 2, -20, 0, 0), 1);  // 2025 against 1300
  EXPECT_EQ(GetClosestColor(b, 2, 0, 0, 0), 0);
  const KOPALENTRY c[2] = {{0, 0, 0, 0}, {200, 0, 255, 0}};
  EXPECT_EQ(GetFurthestColor(c, 2, 300, 0, 0), 0);  // 90000 against 75025
  EXPECT_EQ(GetFurthestColor(c, 2, 255, 0, 0), 1);
  const KOPALENTRY d[2] = {{255, 0, 0, 0}, {55, 0, 255, 0}};
  EXPECT_EQ(GetFurthestColor(d, 2, -20, 0, 0), 0);  // 75625 against 70650
  EXPECT_EQ(GetFurthestColor(d, 2, 0, 0, 0), 1);
}

TEST(ClosestColor, DistancesAreUnsigned32Bit) {
  // 65536^2 is 2^32 and wraps to 0; 65281^2 = 4261608961 does not wrap.
  const KOPALENTRY e[2] = {{0, 0, 0, 0}, {255, 0, 0, 0}};
  EXPECT_EQ(GetClosestColor(e, 2, 65536, 0, 0), 0);
  EXPECT_EQ(GetFurthestColor(e, 2, 65536, 0, 0), 1);
  // 2 x 33000^2 = 2178000000 is above 2^31, 2 x 32745^2 = 2144470050 below:
  // compared signed, the first would look negative and win.
  const KOPALENTRY f[2] = {{0, 0, 0, 0}, {255, 255, 0, 0}};
  EXPECT_EQ(GetClosestColor(f, 2, 33000, 33000, 0), 1);
  EXPECT_EQ(GetFurthestColor(f, 2, 33000, 33000, 0), 0);
}

}  // namespace
