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
  // Always measures 256 entries, so the list must be a full palette; shorter lists are tested on
  // GetClosestColor directly.
  for (int i = 0; i < 256; ++i) {
    long long dr = e[i].bRed - r, dg = e[i].bGreen - g, db = e[i].bBlue - b;
    long long dist = dr * dr + dg * dg + db * db;
    // A negative best means nothing has been measured yet, so entry 0 is taken first. The strict
    // comparison keeps the lowest index on equal distances, which the library must match byte for
    // byte.
    if (best < 0 || dist < best) {
      best = dist;
      bestIndex = i;
    }
  }
  return bestIndex;
}

// The record's bytes for every table but those made through HSL forms (the
// bright table and colour tables 0 to 110, checked entry by entry below);
// *pChecked marks the bytes given.
std::vector<BYTE> RefRecord(const Entries &e, std::vector<bool> *pChecked) {
  // Starts as zeros, and some tables are never written below: colour tables 98 and 114 to 127, and
  // tint table 0. They stay marked as checked, so the library has to leave zeros there too.
  std::vector<BYTE> rec(KOPALETTE_SIZE, 0);
  std::vector<bool> &checked = *pChecked;
  checked.assign(KOPALETTE_SIZE, true);
  for (int i = 0; i < 256; ++i) checked[0x3400 + i] = false;
  for (int k = 0; k <= 110; ++k)
    for (int i = 0; i < 256; ++i) checked[0x53500 + 256 * k + i] = k == 98;  // 98 holds zeros
  // 1024 bytes are 256 entries of four bytes. The fourth byte of each entry is copied and compared
  // as well.
  std::memcpy(rec.data(), e.data(), 1024);
  auto at = [&](size_t off) { return rec.data() + off; };
  auto R = [&](int i) { return (int)e[i].bRed; };
  auto G = [&](int i) { return (int)e[i].bGreen; };
  auto B = [&](int i) { return (int)e[i].bBlue; };

  // Multiplies before dividing, and the division truncates. Level 200 at k = 15 gives 200 * 16 /
  // 32 = 100, and k = 31 gives the colour itself.
  for (int k = 0; k < 32; ++k)
    for (int i = 0; i < 256; ++i)
      at(0x400)[256 * k + i] = RefClosest(e, R(i) * (k + 1) / 32, G(i) * (k + 1) / 32, B(i) * (k + 1) / 32);
  // Moves each component towards 255 by (k + 1) sixteenths of what is left. Level 100 at k = 7
  // gives 100 + 155 * 8 / 16 = 177, and k = 15 gives white for every entry.
  for (int k = 0; k < 16; ++k)
    for (int i = 0; i < 256; ++i)
      at(0x2400)[256 * k + i] = RefClosest(e, R(i) + (255 - R(i)) * (k + 1) / 16,
                                           G(i) + (255 - G(i)) * (k + 1) / 16, B(i) + (255 - B(i)) * (k + 1) / 16);
  const int weights[3] = {191, 127, 63};
  for (int k = 0; k < 3; ++k)
    for (int d = 0; d < 256; ++d)
      for (int s = 0; s < 256; ++s) {
        // The row is the surface colour d and the column the source s. The weights add up to 255,
        // not 256: source 200 over surface 100 at weight 127 gives (25400 + 12800) / 255 = 149.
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
      // The source's largest component serves as its own weight, so black leaves the surface as it
      // is. Source (200, 0, 0) on surface (100, 100, 100) has A = 200: red is (40000 + 5500) / 255
      // = 178, green and blue are 5500 / 255 = 21.
      int A = std::max(R(s), std::max(G(s), B(s)));
      at(0x5B500)[256 * d + s] = RefClosest(e, (R(s) * A + R(d) * (255 - A)) / 255,
                                            (G(s) * A + G(d) * (255 - A)) / 255, (B(s) * A + B(d) * (255 - A)) / 255);
    }
  for (int i = 0; i < 256; ++i)
    for (int k = 111; k <= 113; ++k) {
      // The length of the colour taken as a vector, truncated. It can reach 441 for white, hence
      // the clamp; each of the three tables then puts it on a single channel and leaves the other
      // two at 0.
      int v = (int)std::sqrt((double)(R(i) * R(i) + G(i) * G(i) + B(i) * B(i)));
      if (v > 255) v = 255;  // the library's choice for lengths above 255
      at(0x53500)[256 * k + i] = RefClosest(e, k == 111 ? v : 0, k == 112 ? v : 0, k == 113 ? v : 0);
    }
  // Subtracts a truncated third, which is not the same as taking two thirds: 200 - 66 = 134, while
  // 200 * 2 / 3 would be 133.
  for (int i = 0; i < 256; ++i) at(0x6B500)[i] = RefClosest(e, R(i) - R(i) / 3, G(i) - G(i) / 3, B(i) - B(i) / 3);
  const BYTE tints[13][3] = {{255, 255, 255}, {255, 77, 77},  {0, 255, 0},   {105, 105, 255}, {199, 179, 119},
                             {105, 105, 105}, {0, 0, 0},      {208, 194, 125}, {255, 168, 0},  {255, 255, 100},
                             {0, 128, 0},     {174, 0, 255},  {0, 200, 0}};
  // 13 tints of three bytes are 39 bytes, which is why the tint tables start at the odd offset
  // 0x6B627.
  std::memcpy(at(0x6B600), tints, 39);
  // Starts at 1 because the table of the first tint, white, stays zeros. Only the red component of
  // the entry is scaled, for all three channels, so an entry's green and blue have no influence
  // here.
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
  // Values in a braced list are evaluated left to right, so a seed gives the same palette on each
  // run. The fourth byte is random too, which lets the record comparison notice if it is not
  // copied.
  for (auto &c : e) c = {(BYTE)rng(), (BYTE)rng(), (BYTE)rng(), (BYTE)rng()};
  return e;
}

Entries DuplicatesPalette() {
  Entries e = RandomPalette(7);
  // Copies come from entries 0 to 36, which this loop never overwrites.
  for (int i = 128; i < 256; ++i) e[i] = e[i % 37];  // many repeated colours, later copies never chosen
  // Set after the copying, so entries 153, 190 and 227 keep the colour entry 5 had before, while 5
  // and 200 become a pair of whites.
  e[5] = e[200] = {255, 255, 255, 0};
  return e;
}

Entries NearIdenticalPalette() {
  // Colours one step apart around a few centres: many ties and near-ties.
  std::mt19937 rng(99);
  Entries e(256);
  for (int i = 0; i < 256; ++i) {
    int cr = 60 + 100 * (i % 3), cg = 128, cb = 30 + 90 * (i % 4 == 0);
    // The remainder is cast to int before 1 is subtracted, because the generator's result is
    // unsigned; the offset is then -1, 0 or 1.
    e[i] = {(BYTE)(cr + (int)(rng() % 3) - 1), (BYTE)(cg + (int)(rng() % 3) - 1),
            (BYTE)(cb + (int)(rng() % 3) - 1), 0};
  }
  return e;
}

// Hands the record back through DestroyKoPalette even when a failed ASSERT leaves the test early.
struct PaletteDeleter {
  void operator()(KoPalette *p) const { DestroyKoPalette(p); }
};
using PalettePtr = std::unique_ptr<KoPalette, PaletteDeleter>;

// Offsets callers rely on.
static_assert(sizeof(KoPalette) == 443175);
// Each table begins where the previous one ends: 0x400 + 32 * 256 = 0x2400, then 16 * 256 more is
// 0x3400. After the last, 0x6B627 + 13 * 256 = 443175, the size asserted above, so there is no
// padding anywhere.
static_assert(offsetof(KoPalette, bShadeTables) == 0x400 && offsetof(KoPalette, bLightTables) == 0x2400);
static_assert(offsetof(KoPalette, bBrightTable) == 0x3400 && offsetof(KoPalette, bAlphaTables) == 0x3500);
static_assert(offsetof(KoPalette, bAddTable) == 0x33500 && offsetof(KoPalette, bMultiplyTable) == 0x43500);
static_assert(offsetof(KoPalette, bColorTables) == 0x53500 && offsetof(KoPalette, bGlowTable) == 0x5B500);
static_assert(offsetof(KoPalette, bDimTable) == 0x6B500 && offsetof(KoPalette, bTintColors) == 0x6B600);
static_assert(offsetof(KoPalette, bTintTables) == 0x6B627);

void ExpectRecordsEqual(const KoPalette *p, const std::vector<BYTE> &ref, const std::vector<bool> &checked) {
  const BYTE *pb = reinterpret_cast<const BYTE *>(p);
  // The counter is incremented inside the condition, so nFirst is set at the first difference
  // only, and a wrong table yields one message instead of thousands.
  size_t nDiff = 0, nFirst = 0;
  for (size_t i = 0; i < KOPALETTE_SIZE; ++i)
    if (checked[i] && pb[i] != ref[i] && nDiff++ == 0) nFirst = i;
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
    std::vector<bool> checked;
    const std::vector<BYTE> ref = RefRecord(c.e, &checked);
    ExpectRecordsEqual(p.get(), ref, checked);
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
  // These two lines fix which operand is the row: swapping source and surface would exchange 127
  // and 128.
  EXPECT_EQ(p->bAlphaTables[1][256 * 0 + 255], 127);  // source weighed 127
  EXPECT_EQ(p->bAlphaTables[1][256 * 255 + 0], 128);  // surface weighed 128
  EXPECT_EQ(p->bAlphaTables[0][256 * 0 + 255], 191);
  EXPECT_EQ(p->bGlowTable[256 * 255 + 0], 255);       // A = 0: all surface
  EXPECT_EQ(p->bGlowTable[256 * 0 + 128], 64);        // 128 * 128 / 255
  EXPECT_EQ(p->bColorTables[72][200], 100);           // half the luminance
  // For a query with one channel v and the others 0, grey x is at (v - x)^2 + 2x^2, which is least
  // at x = v / 3: 173 / 3 = 57.7 and 255 / 3 = 85.
  EXPECT_EQ(p->bColorTables[111][100], 58);           // length 173 on red: grey 58 nearest
  EXPECT_EQ(p->bColorTables[112][200], 85);           // length 255 (clamped) on green: grey 85 nearest
  EXPECT_EQ(p->bBrightTable[0], 0);                   // luminance 0 stays 0
  EXPECT_EQ(p->bTintTables[5][200], 82);              // 200 * 105 / 255
  EXPECT_EQ(p->bTintColors[3], 255);
  EXPECT_EQ(p->bTintColors[4], 77);
  // Tables that must hold zeros, not matches. On this ramp a tint table built for white would hold
  // i at entry i, so the last check can tell the two apart.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(p->bColorTables[98][i], 0);
    EXPECT_EQ(p->bColorTables[127][i], 0);
    EXPECT_EQ(p->bTintTables[0][i], 0);
  }
}

// Colour tables made through HSL forms, entry by entry. Every result below is
// itself an entry of this palette (distance 0), so the closest is that entry;
// the entries not listed are copies of black, entry 0.
TEST(KoPalette, HueTablesByHand) {
  Entries e(256, KOPALENTRY{0, 0, 0, 0});
  // The expect values below are positions in this list, so its order matters; a new colour belongs
  // at the end and must not lie nearer to the bright result of red than (216, 140, 140) does.
  const KOPALENTRY listed[] = {
      {0, 0, 0, 0},       {255, 0, 0, 0},     {0, 255, 0, 0},     {0, 0, 255, 0},     {255, 63, 0, 0},
      {152, 50, 50, 0},   {216, 140, 140, 0}, {63, 63, 63, 0},    {148, 148, 148, 0}, {255, 127, 0, 0},
      {0, 255, 255, 0},   {100, 100, 100, 0}, {151, 151, 151, 0},
  };
  std::copy(std::begin(listed), std::end(listed), e.begin());
  PalettePtr p(CreateKoPalette(e.data()));
  ASSERT_NE(p, nullptr);
  // Red (255, 0, 0): max 1, min 0, lum 0.5, sat 1 / (1 + 0) = 1, hue (0 - 0) / 1 x 60 = 0.
  // Green (0, 255, 0): the same but hue (2 + 0) x 60 = 120.
  // With sat 1 and lum 0.5: m2 = 0.5 x 2 = 1, m1 = 0.
  const struct {
    // The table number is the colour table, the other two are palette indexes. Tables 1, 8 and 16
    // turn the hue by 15, 120 and 240 degrees, 15 per table; 100 and 105 set it to 30 and 180.
    int table, entry, expect;
    const char *why;
  } cases[] = {
      {0, 1, 1, "hue 0: V(120) = m2, V(0) = m1 + 0, V(240) = m1: (255, 0, 0)"},
      {1, 1, 4, "hue 15: V(135) = 1, V(15) = 15 / 60 = 0.25 -> 63.75 -> 63, V(255) = 0: (255, 63, 0)"},
      {8, 1, 2, "hue 120: V(240) = m1, V(120) = m2, V(0) = m1: (0, 255, 0)"},
      {16, 1, 3, "hue 240: V(360) = m1 (not above 360, not below 240), V(240) = m1, V(120) = m2: (0, 0, 255)"},
      {8, 2, 3, "green, hue 240: blue"},
      {16, 2, 1, "green, hue 360 (not above 360, kept): V(480 - 360) = m2, V(360) = m1, V(240) = m1: red"},
      // Sat 0.5, lum 0.5 - 0.10000000149011612 = 0.39999999850988388:
      // m2 = 1.5 lum = 0.59999999776 -> 152.99999943 -> 152; m1 = 2 lum - m2 = 0.19999999925 -> 50.9999998 -> 50.
      {24, 1, 5, "hue 0: (m2, m1, m1) = (152, 50, 50)"},
      // Sat 0.5, lum 0.5 + 0.20000000298023224 = 0.70000000298: m2 = lum + 0.5 - lum / 2 = 0.85000000149
      // -> 216.75000038 -> 216; m1 = 2 lum - m2 = 0.55000000447 -> 140.2500011 -> 140.
      {48, 1, 6, "hue 0: (m2, m1, m1) = (216, 140, 140)"},
      {72, 1, 7, "sat 0, lum 0.5 / 2 = 0.25: 63.75 -> 63 on each"},
      // (0.5 + 0.20000000298023224) / 1.2000000476837158 = 0.58333331 -> 148.7499947 -> 148.
      {73, 1, 8, "sat 0: 148 on each"},
      {80, 1, 1, "hue 0 is not between 45 and 315: unchanged"},
      {82, 2, 3, "green's hue 120 is: 120 + 120 = 240, blue"},
      {99, 2, 1, "hue set to 0, sat 1: green becomes red"},
      {100, 1, 9, "hue 30, sat 1: V(150) = 1, V(30) = 30 / 60 = 0.5 -> 127.5 -> 127, V(270) = 0: (255, 127, 0)"},
      {105, 1, 10, "hue 180: V(300) = m1, V(180) = m1 + (240 - 180) / 60 = 1, V(60) = m2: (0, 255, 255)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(p->bColorTables[c.table][c.entry], c.expect) << "table " << c.table << " entry " << c.entry << ": " << c.why;
  // Bright: grey 100 has sat 0 and lum 100 / 255 = 0.39215686; + 0.20000000298 = 0.59215686573
  // -> 151.00000076 -> 151 on each. Black has lum 0, which stays 0.
  EXPECT_EQ(p->bBrightTable[11], 12);
  EXPECT_EQ(p->bBrightTable[0], 0);
  // Red's lum 0.5 + 0.2 stays below 1: (0.7, sat 1) gives m2 = 0.7 + 1 - 0.7 = 1 (255, or 254
  // should the sum round below 1), m1 = 0.40000000596 -> 102: (255, 102, 102). The nearest
  // listed entry is (216, 140, 140) at 39^2 + 38^2 + 38^2 = 4409 (4332 from 254); the next,
  // (255, 127, 0), is at 25^2 + 102^2 = 11029.
  EXPECT_EQ(p->bBrightTable[1], 6);
}

TEST(KoPalette, TableProperties) {
  Entries e = RandomPalette(4242);  // 256 distinct colours
  // Ten greys at indexes 0, 4 to 36, with levels 0, 24 to 216, for the hue checks at the end.
  for (int i = 0; i < 40; i += 4) e[i] = {(BYTE)(i * 6), (BYTE)(i * 6), (BYTE)(i * 6), 0};  // greys
  PalettePtr p(CreateKoPalette(e.data()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p->tEntries, e.data(), 1024), 0);
  const BYTE white = GetClosestColor(e.data(), 256, 255, 255, 255);
  EXPECT_EQ(p->bShadeTables[0][GetClosestColor(e.data(), 256, 255, 255, 255)],
            GetClosestColor(e.data(), 256, 7, 7, 7));
  bool bAsymmetric = false;
  for (int i = 0; i < 256; ++i) {
    // The last shade scales by 32 / 32, so every colour asks for itself. The answer is i only
    // while no colour occurs twice; otherwise the lower copy would win.
    EXPECT_EQ(p->bShadeTables[31][i], i);
    EXPECT_EQ(p->bLightTables[15][i], white);
    for (int j = 0; j < 256; ++j) {
      EXPECT_EQ(p->bAddTable[256 * i + j], p->bAddTable[256 * j + i]);
      EXPECT_EQ(p->bMultiplyTable[256 * i + j], p->bMultiplyTable[256 * j + i]);
      // Weights 127 and 128 differ, so at least one pair of entries should give another index when
      // swapped, unlike in the add and multiply tables.
      bAsymmetric |= p->bAlphaTables[1][256 * i + j] != p->bAlphaTables[1][256 * j + i];
    }
  }
  EXPECT_TRUE(bAsymmetric);
  for (int i = 0; i < 40; i += 4) {
    // A grey has saturation 0, so turning its hue must not change it. The expected index is looked
    // up, not assumed to be i, which also holds should an equal colour sit at a lower index.
    const BYTE self = GetClosestColor(e.data(), 256, e[i].bRed, e[i].bGreen, e[i].bBlue);
    for (int k = 0; k < 24; ++k) EXPECT_EQ(p->bColorTables[k][i], self) << "table " << k;
    for (int k = 74; k < 98; ++k) EXPECT_EQ(p->bColorTables[k][i], self) << "table " << k;
  }
}

TEST(KoPalette, UpdateTransparencyTableRebuildsAddOnly) {
  Entries e = RandomPalette(5), changed = RandomPalette(6);
  PalettePtr p(CreateKoPalette(e.data()));
  ASSERT_NE(p, nullptr);
  // Taken before the update, as the untouched tables can only be compared with their earlier
  // bytes.
  std::vector<BYTE> before(reinterpret_cast<BYTE *>(p.get()), reinterpret_cast<BYTE *>(p.get()) + KOPALETTE_SIZE);
  std::memcpy(p->tEntries, changed.data(), 1024);
  // The reference add table is computed without the second argument, so an arbitrary value here
  // must have no effect on the result.
  UpdateKoTransparencyTable(p.get(), 0xDEADBEEF);
  std::vector<bool> checked;
  std::vector<BYTE> refChanged = RefRecord(changed, &checked);
  EXPECT_EQ(std::memcmp(p->bAddTable, refChanged.data() + 0x33500, 65536), 0);
  // This range and the next lie on either side of the add table and together cover every other
  // table.
  EXPECT_EQ(std::memcmp(p->bShadeTables, before.data() + 0x400, 0x33500 - 0x400), 0);
  EXPECT_EQ(std::memcmp(p->bMultiplyTable, before.data() + 0x43500, KOPALETTE_SIZE - 0x43500), 0);
}

TEST(KoPalette, DestroyNullIsIgnored) {
  // There is nothing to assert: the test passes if the call returns.
  DestroyKoPalette(nullptr);
}

TEST(KoPaletteDeath, CreateNeedsEntries) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CreateKoPalette(nullptr), ::testing::ExitedWithCode(255), "pPal");
  // Left unset, since the check on the entries ends the child process first.
  DWORD dwSize;
  EXPECT_EXIT(CreateKoPaletteByteStream(nullptr, &dwSize), ::testing::ExitedWithCode(255), "pPal");
}

TEST(ClosestColor, TiesEmptyAndFurthest) {
  Entries e = RandomPalette(1);
  e[3] = e[7] = {10, 10, 10, 0};
  // Moves other dark colours away in red, so that no entry before 3 can also be (10, 10, 10).
  // Comparing addresses works because c is a reference into the vector.
  for (auto &c : e)
    if (&c != &e[3] && &c != &e[7] && c.bRed < 40 && c.bGreen < 40 && c.bBlue < 40) c.bRed = 200;
  EXPECT_EQ(GetClosestColor(e.data(), 256, 10, 10, 10), 3);
  // With no entries to measure, both searches answer 0.
  EXPECT_EQ(GetClosestColor(e.data(), 0, 10, 10, 10), 0);
  EXPECT_EQ(GetFurthestColor(e.data(), 0, 10, 10, 10), 0);

  Entries same(256, KOPALENTRY{50, 60, 70, 0});
  EXPECT_EQ(GetFurthestColor(same.data(), 256, 0, 0, 0), 0);
  EXPECT_EQ(GetFurthestColor(same.data(), 256, 50, 60, 70), 0);  // every distance 0
  EXPECT_EQ(GetClosestColor(same.data(), 256, 0, 0, 0), 0);

  const KOPALENTRY three[3] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {255, 255, 255, 0}};
  EXPECT_EQ(GetFurthestColor(three, 3, 0, 0, 0), 1);  // tie between 1 and 2
  // Black is at 3 * 200^2 = 120000, white at 3 * 55^2 = 9075.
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
  // 625 against 900: the clamped query gives the opposite answer to the line above.
  EXPECT_EQ(GetClosestColor(b, 2, 0, 0, 0), 0);
  const KOPALENTRY c[2] = {{0, 0, 0, 0}, {200, 0, 255, 0}};
  EXPECT_EQ(GetFurthestColor(c, 2, 300, 0, 0), 0);  // 90000 against 75025
  // 65025 against 55^2 + 255^2 = 68050.
  EXPECT_EQ(GetFurthestColor(c, 2, 255, 0, 0), 1);
  const KOPALENTRY d[2] = {{255, 0, 0, 0}, {55, 0, 255, 0}};
  EXPECT_EQ(GetFurthestColor(d, 2, -20, 0, 0), 0);  // 75625 against 70650
  // 65025 against 55^2 + 255^2 = 68050, so a query clamped to 0 would pick the other entry.
  EXPECT_EQ(GetFurthestColor(d, 2, 0, 0, 0), 1);
}

TEST(ClosestColor, DistancesAreUnsigned32Bit) {
  // 65536^2 is 2^32 and wraps to 0; 65281^2 = 4261608961 does not wrap.
  const KOPALENTRY e[2] = {{0, 0, 0, 0}, {255, 0, 0, 0}};
  // Entry 0 wins with its wrapped distance 0 although it is really the further one; the next line
  // is the same effect seen from the other side.
  EXPECT_EQ(GetClosestColor(e, 2, 65536, 0, 0), 0);
  EXPECT_EQ(GetFurthestColor(e, 2, 65536, 0, 0), 1);
  // 2 x 33000^2 = 2178000000 is above 2^31, 2 x 32745^2 = 2144470050 below:
  // compared signed, the first would look negative and win.
  const KOPALENTRY f[2] = {{0, 0, 0, 0}, {255, 255, 0, 0}};
  EXPECT_EQ(GetClosestColor(f, 2, 33000, 33000, 0), 1);
  // Read as signed, 2178000000 would be -2116967296 and entry 1 would be called the furthest.
  EXPECT_EQ(GetFurthestColor(f, 2, 33000, 33000, 0), 0);
}

}  // namespace
