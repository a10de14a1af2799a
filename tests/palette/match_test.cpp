// The cell search behind the conversion and the palette records, at every
// processor level: hand-made ties and masks, and many colours against a plain
// search written here (least squared distance, ties to the lowest index).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/CpuLevels.h"
#include "common/TempDir.h"
#include "frame/Cpu.h"
#include "kocmp.h"
#include "palette/PaletteMatch.h"

namespace {

using RGB = std::array<BYTE, 3>;  // red, green, blue

// Loads entries as the conversion palette through a raw file (blue, green, red).
void LoadPalette(const std::vector<RGB> &rgb, int nLast) {
  std::vector<BYTE> raw(768, 0);
  for (size_t i = 0; i < rgb.size(); ++i) {
    raw[3 * i] = rgb[i][2];
    raw[3 * i + 1] = rgb[i][1];
    raw[3 * i + 2] = rgb[i][0];
  }
  int fd = -1;
  const std::string sPath = TestMakeTempFile("palette_match_", &fd);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, raw.data(), raw.size()), (ssize_t)raw.size());
  close(fd);
  const BOOL bOk = PaletteInit(sPath.c_str(), 0, nLast);
  unlink(sPath.c_str());
  ASSERT_TRUE(bOk);
}

void SetMask(const std::vector<int> &allowed) {
  BYTE abMask[256] = {};
  for (int i : allowed) abMask[i] = 1;
  PaletteSetMask(abMask);
}

std::vector<int> AllEntries() {
  std::vector<int> v(256);
  for (int i = 0; i < 256; ++i) v[i] = i;
  return v;
}

// The plain search over entries 1 to nLast that the mask allows.
BYTE Plain(const std::vector<RGB> &pal, int nLast, const std::vector<int> &allowed, const RGB &q) {
  bool abAllowed[256] = {};
  for (int i : allowed) abAllowed[i] = true;
  long best = -1;
  int result = 0;
  for (int i = 1; i <= nLast; ++i) {
    if (!abAllowed[i]) continue;
    long d = 0;
    for (int c = 0; c < 3; ++c) d += (long)(q[c] - pal[i][c]) * (q[c] - pal[i][c]);
    if (best < 0 || d < best) best = d, result = i;
  }
  return (BYTE)result;
}

// Converts colours (red, green, blue) as an image and one by one.
std::vector<BYTE> ConvertImage(const std::vector<RGB> &q) {
  std::vector<BYTE> src(3 * q.size()), dst(q.size(), 0xEE);
  for (size_t i = 0; i < q.size(); ++i) src[3 * i] = q[i][2], src[3 * i + 1] = q[i][1], src[3 * i + 2] = q[i][0];
  EXPECT_EQ(Palette24BitTo8BitImage(src.data(), dst.data(), (int32_t)q.size(), nullptr), 0);
  return dst;
}

std::vector<BYTE> ConvertPixels(const std::vector<RGB> &q) {
  std::vector<BYTE> dst(q.size());
  for (size_t i = 0; i < q.size(); ++i) dst[i] = Palette24BitTo8BitPixel(q[i][2], q[i][1], q[i][0]);
  return dst;
}

// Every test runs at each processor level this one has.
class Match : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    KOCPU_SKIP_UNLESS(GetParam());
    nBefore_ = KoCpuForceLevel(GetParam());
    PaletteTestBackground(FALSE);
    PaletteFixBlack(FALSE);
  }
  void TearDown() override { KoCpuForceLevel(nBefore_); }
  int nBefore_ = KOCPU_NUMLEVELS;
};

TEST_P(Match, HandMadeTies) {
  // Entries not named are far white (250, 250, 250) copies, never nearest to
  // the dark queries below.
  std::vector<RGB> pal(256, RGB{250, 250, 250});
  pal[1] = {100, 100, 100};
  pal[2] = {102, 100, 100};
  pal[3] = {100, 100, 100};  // a copy of entry 1
  pal[4] = {15, 0, 0};       // 4 and 5 sit either side of the cell edge at red 16
  pal[5] = {17, 0, 0};
  pal[6] = {31, 40, 0};      // 6 and 7 equally far from (32, 40, 0), only 7 in its cell
  pal[7] = {33, 40, 0};
  pal[8] = {0, 0, 200};
  pal[9] = {0, 3, 204};
  LoadPalette(pal, 255);
  const struct {
    const char *name;
    std::vector<int> allowed;
    RGB q;
    BYTE expect;
  } cases[] = {
      // (101, 100, 100): 1 and 2 at 1, 3 at 1: the lowest, 1.
      {"three at 1", AllEntries(), {101, 100, 100}, 1},
      {"exact with a copy", AllEntries(), {100, 100, 100}, 1},
      {"without 1, its copy", {2, 3, 250}, {100, 100, 100}, 3},
      {"without 1, 2 and 3 tie at 1", {2, 3}, {101, 100, 100}, 2},
      // (16, 0, 0): 4 and 5 at 1 across the cell edge.
      {"across a cell edge", AllEntries(), {16, 0, 0}, 4},
      {"without 4", {5, 6, 7, 8, 9}, {16, 0, 0}, 5},
      // (32, 40, 0): 6 at 1 in the cell below, 7 at 1 in the query's own: 6.
      {"lower index outside the cell", AllEntries(), {32, 40, 0}, 6},
      // (0, 0, 205): 8 at 25, 9 at 9 + 1 = 10: 9.
      {"nearer by distance, not index", AllEntries(), {0, 0, 205}, 9},
      // (0, 0, 202): 8 at 4, 9 at 9 + 4 = 13: 8.
      {"nearer by distance, lower index", AllEntries(), {0, 0, 202}, 8},
      // Only entry 0 allowed: the range starts at 1, so nothing is eligible.
      {"nothing eligible", {0}, {100, 100, 100}, 0},
      {"only 250", {250}, {0, 0, 0}, 250},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + KoCpuLevelName(GetParam()));
    SetMask(c.allowed);
    EXPECT_EQ(ConvertImage({c.q})[0], c.expect);
    EXPECT_EQ(ConvertPixels({c.q})[0], c.expect);
    EXPECT_EQ(Plain(pal, 255, c.allowed, c.q), c.expect);  // the reference agrees
  }
}

// Many queries of one image: every colour of a grid, shuffled, over random
// palettes with copies and clusters, under several masks and ranges.
TEST_P(Match, ManyColoursAgainstPlainSearch) {
  std::mt19937 rng(4711);
  std::vector<RGB> queries;
  for (int r = 0; r < 256; r += 5)
    for (int g = 1; g < 256; g += 4)
      for (int b = 2; b < 256; b += 4) queries.push_back({(BYTE)r, (BYTE)g, (BYTE)b});
  std::shuffle(queries.begin(), queries.end(), rng);  // 52 x 64 x 64 = 212992 distinct colours
  for (int i = 0; i < 3000; ++i) queries.push_back(queries[rng() % 1000]);  // and repeats

  std::vector<RGB> random(256), clustered(256);
  for (auto &e : random) e = {(BYTE)rng(), (BYTE)rng(), (BYTE)rng()};
  for (int i = 0; i < 256; i += 9) random[i] = random[(i * 7) % 256];  // copies
  for (int i = 0; i < 256; ++i)  // tight clusters: many candidates per cell, many ties
    clustered[i] = {(BYTE)(120 + (i % 4) * 2), (BYTE)(60 + (i / 4 % 4) * 2), (BYTE)(200 + (i / 16 % 4))};
  std::vector<int> odd, few = {3, 77, 78, 200};
  for (int i = 1; i < 256; i += 2) odd.push_back(i);

  const struct {
    const char *name;
    const std::vector<RGB> *pal;
    int last;
    std::vector<int> allowed;
  } cases[] = {
      {"random, all", &random, 255, AllEntries()},
      {"random, odd entries", &random, 255, odd},
      {"random, range 1 to 40", &random, 40, AllEntries()},
      {"random, four entries", &random, 255, few},
      {"clustered, all", &clustered, 255, AllEntries()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + KoCpuLevelName(GetParam()));
    LoadPalette(*c.pal, c.last);
    SetMask(c.allowed);
    std::vector<BYTE> want(queries.size());
    for (size_t i = 0; i < queries.size(); ++i) want[i] = Plain(*c.pal, c.last, c.allowed, queries[i]);
    const std::vector<BYTE> image = ConvertImage(queries);
    size_t nDiff = 0;
    for (size_t i = 0; i < queries.size(); ++i) nDiff += image[i] != want[i];
    EXPECT_EQ(nDiff, 0u) << "image conversion";
    // Converting again, with the cells built, answers the same.
    EXPECT_TRUE(ConvertImage(queries) == image);
    const std::vector<BYTE> pixels = ConvertPixels(std::vector<RGB>(queries.begin(), queries.begin() + 20000));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), want.begin())) << "one pixel at a time";
  }
}

TEST_P(Match, SwitchesInTheImagePath) {
  // Grey ramp over 1 to 255: the nearest entry of a grey is its level.
  ASSERT_TRUE(PaletteInit("", 1, 255));
  SetMask(AllEntries());
  PaletteSetTransparency(0x00102030);  // blue 0x30, green 0x20, red 0x10
  PaletteTestBackground(TRUE);
  PaletteFixBlack(TRUE);
  // Red, green, blue per query:
  //   (0x10, 0x20, 0x30) is transparent: 0.
  //   (10, 10, 10) is lifted to blue 4: nearest grey of (0, 0, 4) is 1.
  //   (11, 10, 10) stays: (11 + 10 + 10) / 3 = 10.3, nearest grey 10.
  //   (0x11, 0x20, 0x30) is not transparent: (17 + 32 + 48) / 3 = 32.3, grey 32.
  const std::vector<RGB> q = {{0x10, 0x20, 0x30}, {10, 10, 10}, {11, 10, 10}, {0x11, 0x20, 0x30}};
  const std::vector<BYTE> want = {0, 1, 10, 32};
  std::vector<RGB> many;
  for (int i = 0; i < 80; ++i) many.push_back(q[i < 40 ? i % 4 : i / 10 % 4]);  // mixed, then runs of ten
  const std::vector<BYTE> got = ConvertImage(many);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(got[i], want[i < 40 ? i % 4 : i / 10 % 4]) << i;
  PaletteTestBackground(FALSE);
  PaletteFixBlack(FALSE);
}

// A smooth image, where eight neighbours often share a cell, with dark and
// transparent pixels among them, converted whole and cut at every length
// up to 40 (pixels past the end must stay untouched).
TEST_P(Match, SmoothImageEveryLength) {
  std::mt19937 rng(99);
  std::vector<RGB> pal(256);
  for (auto &e : pal) e = {(BYTE)rng(), (BYTE)rng(), (BYTE)rng()};
  LoadPalette(pal, 255);
  SetMask(AllEntries());
  const RGB transparent = {60, 61, 62};
  PaletteSetTransparency(62 | 61 << 8 | 60 << 16);  // blue 62, green 61, red 60
  PaletteTestBackground(TRUE);
  PaletteFixBlack(TRUE);
  std::vector<RGB> q;
  for (int i = 0; i < 3000; ++i) q.push_back({(BYTE)(i / 12), (BYTE)(40 + i / 30), (BYTE)(200 - i / 20)});
  for (int i = 0; i < 3000; i += 37) q[i] = transparent;
  for (int i = 5; i < 3000; i += 101) q[i] = {(BYTE)(i % 11), 10, 3};  // dark: asked as blue 4
  // The rules, then the plain search.
  auto want = [&](const RGB &c) -> BYTE {
    if (c[0] <= 10 && c[1] <= 10 && c[2] <= 10) return Plain(pal, 255, AllEntries(), {0, 0, 4});
    return c == transparent ? 0 : Plain(pal, 255, AllEntries(), c);
  };
  std::vector<BYTE> src(3 * q.size());
  for (size_t i = 0; i < q.size(); ++i) src[3 * i] = q[i][2], src[3 * i + 1] = q[i][1], src[3 * i + 2] = q[i][0];
  for (size_t n : {size_t(1), size_t(2), size_t(0), q.size()}) {
    for (size_t m = n ? n : 3; m <= (n ? n : 40); ++m) {
      SCOPED_TRACE(m);
      std::vector<BYTE> dst(m + 8, 0xEE);
      Palette24BitTo8BitImage(src.data(), dst.data(), (int32_t)m, nullptr);
      for (size_t i = 0; i < m; ++i) ASSERT_EQ(dst[i], want(q[i])) << i;
      for (size_t i = m; i < m + 8; ++i) ASSERT_EQ(dst[i], 0xEE);
    }
  }
  PaletteTestBackground(FALSE);
  PaletteFixBlack(FALSE);
}

// Every width answers an image byte for byte as the scalar one and the plain
// search: runs of one cell, runs across many, the hand-made ties at every lane
// of a run, transparent and dark pixels, under masks and ranges, at lengths
// that end a run anywhere.
TEST(MatchWidths, ImagesByteForByte) {
  std::mt19937 rng(31337);
  std::vector<RGB> pal(256);
  for (auto &e : pal) e = {(BYTE)rng(), (BYTE)rng(), (BYTE)rng()};
  for (int i = 0; i < 256; i += 11) pal[i] = pal[(i * 5 + 3) % 256];  // copies: ties
  pal[40] = {100, 100, 100};
  pal[41] = {102, 100, 100};
  pal[42] = {100, 100, 100};
  pal[43] = {15, 0, 0};  // either side of the cell edge at red 16
  pal[44] = {17, 0, 0};
  const RGB ties[] = {{101, 100, 100}, {100, 100, 100}, {16, 0, 0}, {16, 1, 0}};
  std::vector<RGB> q;
  for (int i = 0; i < 4000; ++i)  // smooth: long runs in one cell
    q.push_back({(BYTE)(30 + i / 40), (BYTE)(200 - i / 25), (BYTE)(90 + (i / 7) % 30)});
  for (int i = 0; i < 3000; ++i) q.push_back({(BYTE)rng(), (BYTE)rng(), (BYTE)rng()});  // scattered
  for (int nLane = 0; nLane < 32; ++nLane)
    for (const RGB &t : ties) {
      for (int j = 0; j < 32; ++j) q.push_back(j == nLane ? t : RGB{(BYTE)(t[0] + j), t[1], (BYTE)(t[2] + 2 * j)});
    }
  const RGB transparent = {60, 61, 62};
  for (size_t i = 0; i < q.size(); i += 29) q[i] = transparent;
  for (size_t i = 3; i < q.size(); i += 53) q[i] = {(BYTE)(i % 11), (BYTE)(i % 7), 10};  // dark
  std::vector<BYTE> src(3 * q.size());
  for (size_t i = 0; i < q.size(); ++i) src[3 * i] = q[i][2], src[3 * i + 1] = q[i][1], src[3 * i + 2] = q[i][0];

  LoadPalette(pal, 255);
  PaletteSetTransparency(62 | 61 << 8 | 60 << 16);
  std::vector<int> odd;
  for (int i = 1; i < 256; i += 2) odd.push_back(i);
  const struct {
    const char *name;
    int last;
    std::vector<int> allowed;
    bool test, fix;
  } cases[] = {
      {"all, switches off", 255, AllEntries(), false, false},
      {"all, transparent and fix-black", 255, AllEntries(), true, true},
      {"odd entries", 255, odd, true, false},
      {"range 1 to 45", 45, AllEntries(), false, true},
      {"one entry", 255, {42}, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoadPalette(pal, c.last);
    PaletteSetTransparency(62 | 61 << 8 | 60 << 16);
    PaletteTestBackground(c.test);
    PaletteFixBlack(c.fix);
    auto want = [&](const RGB &p) -> BYTE {
      if (c.fix && p[0] <= 10 && p[1] <= 10 && p[2] <= 10) return Plain(pal, c.last, c.allowed, {0, 0, 4});
      return c.test && p == transparent ? 0 : Plain(pal, c.last, c.allowed, p);
    };
    for (size_t nLength : {q.size(), size_t(35), size_t(34), size_t(33), size_t(32), size_t(31), size_t(17),
                           size_t(16), size_t(15), size_t(11), size_t(10), size_t(9), size_t(8), size_t(7),
                           size_t(1)}) {
      SCOPED_TRACE(nLength);
      // The last pixels of the image, so that short lengths end at its end.
      const size_t nFirst = q.size() - nLength;
      std::vector<std::vector<BYTE>> got;
      for (int nLevel = 0; nLevel <= KoCpuDetectedLevel(); ++nLevel) {
        const KOCPUFORCE tLevel(nLevel);
        SetMask(c.allowed);  // the search is set up again at the forced level
        std::vector<BYTE> dst(nLength + 16, 0xEE);
        Palette24BitTo8BitImage(src.data() + 3 * nFirst, dst.data(), (int32_t)nLength, nullptr);
        got.push_back(dst);
      }
      SetMask(c.allowed);
      for (size_t nLevel = 1; nLevel < got.size(); ++nLevel)
        EXPECT_TRUE(got[nLevel] == got[0]) << KoCpuLevelName((int)nLevel);
      size_t nDiff = 0;
      for (size_t i = 0; i < nLength; ++i) nDiff += got[0][i] != want(q[nFirst + i]);
      EXPECT_EQ(nDiff, 0u);
      for (size_t i = nLength; i < nLength + 16; ++i) ASSERT_EQ(got[0][i], 0xEE);
    }
  }
  PaletteTestBackground(FALSE);
  PaletteFixBlack(FALSE);
}

INSTANTIATE_TEST_SUITE_P(Levels, Match, KoCpuAllLevels(), KoCpuLevelTestName);

// Palette records made at each processor level this one has against the
// record made with the plain search.
TEST(MatchRecords, EveryLevelBuildsThePlainRecord) {
  std::mt19937 rng(8);
  std::vector<KOPALENTRY> random(256), clustered(256);
  for (auto &e : random) e = {(BYTE)rng(), (BYTE)rng(), (BYTE)rng(), 0};
  for (int i = 0; i < 256; ++i) clustered[i] = {(BYTE)(100 + i % 5), (BYTE)(100 + i / 5 % 5), (BYTE)(i / 25 * 25), 0};
  void *pPlain = mmap(nullptr, KOPALETTE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pPlain, MAP_FAILED);
  KoPalette *pRef = static_cast<KoPalette *>(pPlain);
  for (const auto *pe : {&random, &clustered}) {
    std::memset(pRef, 0, KOPALETTE_SIZE);
    std::memcpy(pRef->tEntries, pe->data(), 1024);
    PaletteBuildTablesNaive(pRef);
    for (int nLevel = 0; nLevel <= KoCpuDetectedLevel(); ++nLevel) {
      SCOPED_TRACE(KoCpuLevelName(nLevel));
      const KOCPUFORCE tLevel(nLevel);
      KoPalette *p = CreateKoPalette(pe->data());
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(std::memcmp(p, pRef, KOPALETTE_SIZE), 0);
      // The add table again, from changed entries.
      std::memcpy(p->tEntries, random.data(), 1024);
      UpdateKoTransparencyTable(p, 0);
      for (int d = 0; d < 256; d += 5)
        for (int s = 0; s < 256; s += 3) {
          const int r = std::min(random[s].bRed + random[d].bRed, 255);
          const int g = std::min(random[s].bGreen + random[d].bGreen, 255);
          const int b = std::min(random[s].bBlue + random[d].bBlue, 255);
          ASSERT_EQ(p->bAddTable[256 * d + s], PaletteClosestNaive(random.data(), 256, r, g, b)) << d << " " << s;
        }
      DestroyKoPalette(p);
    }
  }
  munmap(pPlain, KOPALETTE_SIZE);
}

}  // namespace
