// The reducing writer: art with more than 4 colours in a block is cut down to
// 4 per block (3 beside transparency) and then written losslessly. Checked
// against block cuts and least errors computed here from the rules, by brute
// force over the colour subsets of each block.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "codec/CodecTestUtil.h"

using namespace codectest;

namespace {

// One block of a cel: its top-left pixel and size.
struct Block {
  uint32_t x, y, w, h;
};

// Pieces of a side of nLength pixels starting nPhase pixels into a grid cell:
// the first 4 - phase long unless the side fits in 5 - phase, then 4 while
// more than 5 are left, then the rest.
std::vector<std::pair<uint32_t, uint32_t>> Pieces(uint32_t nPhase, uint32_t nLength) {
  std::vector<std::pair<uint32_t, uint32_t>> v;
  uint32_t nPos = 0;
  uint32_t n = nLength > 5 - nPhase ? 4 - nPhase : nLength;
  while (nPos < nLength) {
    v.push_back({nPos, n});
    nPos += n;
    n = nLength - nPos > 5 ? 4 : nLength - nPos;
  }
  return v;
}

// Blocks of every cel of one direction (cels bottom-up), on the grid over the
// direction image.
std::vector<std::vector<Block>> DirectionBlocks(const std::vector<TCel> &dir) {
  int64_t nLeft = INT64_MAX, nTop = INT64_MAX;
  for (const TCel &c : dir) {
    nLeft = std::min<int64_t>(nLeft, c.x);
    nTop = std::min<int64_t>(nTop, (int64_t)c.y - c.h);
  }
  std::vector<std::vector<Block>> v;
  for (const TCel &c : dir) {
    std::vector<Block> b;
    const uint32_t nPhaseX = (uint32_t)((c.x - nLeft) % 4), nPhaseY = (uint32_t)(((int64_t)c.y - c.h - nTop) % 4);
    for (auto [y, h] : Pieces(nPhaseY, c.h))
      for (auto [x, w] : Pieces(nPhaseX, c.w)) b.push_back({x, y, w, h});
    v.push_back(b);
  }
  return v;
}

int Dist(const BYTE *pbPal, BYTE a, BYTE b) {
  const int dr = pbPal[3 * a] - pbPal[3 * b], dg = pbPal[3 * a + 1] - pbPal[3 * b + 1],
            db = pbPal[3 * a + 2] - pbPal[3 * b + 2];
  return dr * dr + dg * dg + db * db;
}

// Least total error over every choice of nKeep of the block's opaque colours.
int64_t LeastError(const std::map<BYTE, int> &counts, size_t nKeep, const BYTE *pbPal) {
  std::vector<BYTE> colors;
  for (auto [c, n] : counts) colors.push_back(c);
  int64_t nBest = INT64_MAX;
  std::vector<BYTE> kept;
  auto choose = [&](auto &&self, size_t nFrom) -> void {
    if (kept.size() == nKeep) {
      int64_t e = 0;
      for (BYTE c : colors) {
        int d = INT32_MAX;
        for (BYTE k : kept) d = std::min(d, Dist(pbPal, c, k));
        e += (int64_t)d * counts.at(c);
      }
      nBest = std::min(nBest, e);
      return;
    }
    for (size_t i = nFrom; i < colors.size(); ++i) {
      kept.push_back(colors[i]);
      self(self, i + 1);
      kept.pop_back();
    }
  };
  choose(choose, 0);
  return nBest;
}

struct Palette {
  BYTE ab[256 * 3] = {};
};

Palette NoisePalette() {
  Palette p;
  uint32_t s = 12345;
  for (BYTE &b : p.ab) b = (BYTE)((s = s * 1103515245u + 12345u) >> 16);
  return p;
}

// Noisy cels: 2 directions of 4 frames at shifting offsets, colours 1..40,
// some transparency; frames 0 and 1 of each direction are the same, and one
// corner of each cel is plain two-colour art.
std::vector<TCel> NoisySprite() {
  std::vector<TCel> cels;
  uint32_t s = 99;
  for (int d = 0; d < 2; ++d) {
    for (int f = 0; f < 4; ++f) {
      if (f == 1) {
        cels.push_back(cels.back());
        continue;
      }
      const uint32_t w = 13 + (uint32_t)f, h = 11 + (uint32_t)d;
      Bytes px((size_t)w * h);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          s = s * 1103515245u + 12345u;
          const uint32_t r = (s >> 16) % 48;
          px[y * w + x] = (x < 4 && y < 4) ? (BYTE)(((x + y) & 1) ? 7 : 0) : (BYTE)(r < 8 ? 0 : r - 7);
        }
      cels.push_back(MakeCel(px, w, h, -3 + f, 5 + f % 3));
    }
  }
  return cels;
}

TEST(CodecLossy, ManyColouredSpriteIsRefusedLosslessAndReducedOnRequest) {
  const std::vector<TCel> cels = NoisySprite();
  const Bytes kc6 = MakeStoredCelFile(cels, 2, 4);
  const Palette pal = NoisePalette();
  EXPECT_EQ(WriteLossless(kc6).dwResult, (DWORD)KOCMP_KCC_E_COLORS);
  EXPECT_EQ(WriteEx(kc6, pal.ab, 0).dwResult, (DWORD)KOCMP_KCC_E_COLORS);
  const Written w = WriteEx(kc6, pal.ab, KOCMP_KCC_REDUCE);
  ASSERT_EQ(w.dwResult, 0u);
  const std::vector<TCel> out = DecodeWhole(w.kcc);
  ASSERT_EQ(out.size(), cels.size());

  int nReduced = 0;
  for (size_t d0 = 0; d0 < cels.size(); d0 += 4) {
    const std::vector<TCel> dir(cels.begin() + (long)d0, cels.begin() + (long)d0 + 4);
    const std::vector<std::vector<Block>> blocks = DirectionBlocks(dir);
    for (size_t f = 0; f < 4; ++f) {
      const TCel &src = cels[d0 + f], &dst = out[d0 + f];
      ASSERT_EQ(dst.w, src.w);
      ASSERT_EQ(dst.h, src.h);
      EXPECT_EQ(dst.x, src.x);
      EXPECT_EQ(dst.y, src.y);
      const Bytes a = CelPixels(src), b = CelPixels(dst);
      for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i] == 0, b[i] == 0) << "transparency of pixel " << i;
      for (const Block &k : blocks[f]) {
        std::map<BYTE, int> srcCounts;
        std::set<BYTE> srcColors, dstColors;
        int64_t nError = 0;
        for (uint32_t y = k.y; y < k.y + k.h; ++y)
          for (uint32_t x = k.x; x < k.x + k.w; ++x) {
            const BYTE p = a[y * src.w + x], q = b[y * src.w + x];
            srcColors.insert(p);
            dstColors.insert(q);
            if (p != 0) ++srcCounts[p];
            nError += Dist(pal.ab, p, q);
          }
        EXPECT_LE(dstColors.size(), 4u);
        if (srcColors.size() <= 4) {
          EXPECT_EQ(nError, 0) << "a block of at most 4 colours is unchanged";
        } else {
          ++nReduced;
          // Kept colours come from the whole palette: never further than the
          // best of the block's own, and each pixel takes its nearest.
          EXPECT_LE(nError, LeastError(srcCounts, srcColors.count(0) ? 3 : 4, pal.ab))
              << "cel " << d0 + f << " block at " << k.x << "," << k.y;
          for (uint32_t y = k.y; y < k.y + k.h; ++y)
            for (uint32_t x = k.x; x < k.x + k.w; ++x) {
              const BYTE p = a[y * src.w + x], q = b[y * src.w + x];
              if (p == 0) continue;
              for (BYTE r : dstColors) {
                if (r != 0) { EXPECT_LE(Dist(pal.ab, p, q), Dist(pal.ab, p, r)) << "nearest kept colour"; }
              }
            }
        }
      }
    }
    // Equal frames at the same place reduce alike.
    EXPECT_EQ(out[d0].control, out[d0 + 1].control);
  }
  EXPECT_GT(nReduced, 20);
  // The lossy call without a repeat tolerance makes the same choice.
  EXPECT_EQ(w.kcc, WriteLossy(kc6, pal.ab, KOCMP_KCC_REDUCE, 0).kcc);
}

TEST(CodecLossy, HandComputedBlocks) {
  // One 4 x 4 cel on the grid: a single block.
  Palette pal;
  auto set = [&](BYTE i, BYTE r, BYTE g, BYTE b) {
    pal.ab[3 * i] = r;
    pal.ab[3 * i + 1] = g;
    pal.ab[3 * i + 2] = b;
  };
  set(1, 0, 0, 0);
  set(2, 200, 0, 0);
  set(3, 0, 200, 0);
  set(4, 0, 0, 200);
  set(5, 0, 0, 204);  // 4 away from 4 on blue: squared distance 16
  set(6, 0, 0, 0);
  set(7, 20, 0, 0);
  set(8, 10, 0, 0);  // halfway between 6 and 7
  set(9, 90, 90, 90);
  set(10, 92, 90, 90);
  struct {
    const char *pszWhat;
    Bytes in, out;
  } const aCase[] = {
      // Five opaque colours: 5 (2 pixels) merges into 4 (4 pixels), error 32,
      // cheaper than 4 into 5 (64) or any other merge.
      {"five colours", {1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 5, 5, 1, 2, 3, 1},
       {1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 4, 4, 1, 2, 3, 1}},
      // Transparency and four opaque colours: only 3 opaque ones stay; 10
      // (2 pixels) goes into 9 (3 pixels).
      {"transparency", {0, 0, 9, 9, 9, 10, 10, 2, 2, 0, 3, 3, 3, 2, 0, 0},
       {0, 0, 9, 9, 9, 9, 9, 2, 2, 0, 3, 3, 3, 2, 0, 0}},
      // Colour 8 (one pixel) is 100 from both black and 7, and dropping it is
      // the least error. Kept colours come from the whole palette: of the
      // equal sets the first in index order keeps black as entry 1 (6 and the
      // unset entries are black too), and 8 goes to the lower index, 1.
      {"tie to the lower index", {6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 8, 2, 2, 3, 3, 3},
       {1, 1, 1, 1, 1, 7, 7, 7, 7, 7, 1, 2, 2, 3, 3, 3}},
      // Colours 1 and 6 are the same colour: merging them costs nothing, and
      // among equal sets the lowest indices stay (6 becomes 1).
      {"equal colours", {1, 6, 1, 6, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4},
       {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}},
  };
  for (const auto &c : aCase) {
    const std::vector<TCel> cels = {MakeCel(c.in, 4, 4, 0, 4)};
    const Written w = WriteEx(MakeStoredCelFile(cels, 1, 1), pal.ab, KOCMP_KCC_REDUCE);
    ASSERT_EQ(w.dwResult, 0u) << c.pszWhat;
    const std::vector<TCel> out = DecodeWhole(w.kcc);
    ASSERT_EQ(out.size(), 1u) << c.pszWhat;
    EXPECT_EQ(CelPixels(out[0]), c.out) << c.pszWhat;
    EXPECT_EQ(out[0].control, MakeCel(c.out, 4, 4, 0, 4).control) << c.pszWhat;
  }
}

// The lossy call: a reduced block's colours may be any of the palette's, and
// it is never further from the art than the best of its own colours.
TEST(CodecLossy, TheLossyCallTakesColoursFromTheWholePalette) {
  const std::vector<TCel> cels = NoisySprite();
  const Bytes kc6 = MakeStoredCelFile(cels, 2, 4);
  const Palette pal = NoisePalette();
  const Written w = WriteLossy(kc6, pal.ab, KOCMP_KCC_REDUCE, 0);
  ASSERT_EQ(w.dwResult, 0u);
  const std::vector<TCel> out = DecodeWhole(w.kcc);
  ASSERT_EQ(out.size(), cels.size());
  int nReduced = 0, nCloser = 0;
  for (size_t d0 = 0; d0 < cels.size(); d0 += 4) {
    const std::vector<TCel> dir(cels.begin() + (long)d0, cels.begin() + (long)d0 + 4);
    const std::vector<std::vector<Block>> blocks = DirectionBlocks(dir);
    for (size_t f = 0; f < 4; ++f) {
      const Bytes a = CelPixels(cels[d0 + f]), b = CelPixels(out[d0 + f]);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i] == 0, b[i] == 0) << "transparency of pixel " << i;
      for (const Block &k : blocks[f]) {
        std::map<BYTE, int> srcCounts;
        std::set<BYTE> srcColors, dstColors;
        int64_t nError = 0;
        for (uint32_t y = k.y; y < k.y + k.h; ++y)
          for (uint32_t x = k.x; x < k.x + k.w; ++x) {
            const BYTE p = a[y * cels[d0 + f].w + x], q = b[y * cels[d0 + f].w + x];
            srcColors.insert(p);
            dstColors.insert(q);
            if (p != 0) ++srcCounts[p];
            nError += Dist(pal.ab, p, q);
          }
        EXPECT_LE(dstColors.size(), 4u);
        if (srcColors.size() <= 4) {
          EXPECT_EQ(nError, 0) << "a block of at most 4 colours is unchanged";
          continue;
        }
        ++nReduced;
        const int64_t nOwn = LeastError(srcCounts, srcColors.count(0) ? 3 : 4, pal.ab);
        EXPECT_LE(nError, nOwn) << "cel " << d0 + f << " block at " << k.x << "," << k.y;
        nCloser += nError < nOwn;
      }
    }
  }
  EXPECT_GT(nReduced, 20);
  EXPECT_GT(nCloser, 0);  // the palette's other colours are used
}

TEST(CodecLossy, TheLossyCallOnHandComputedBlocks) {
  Palette pal;
  auto set = [&](BYTE i, BYTE r, BYTE g, BYTE b) {
    pal.ab[3 * i] = r;
    pal.ab[3 * i + 1] = g;
    pal.ab[3 * i + 2] = b;
  };
  set(2, 200, 0, 0);
  set(3, 0, 200, 0);
  set(4, 0, 0, 200);
  set(7, 20, 0, 0);
  set(8, 10, 0, 0);  // halfway between 1 (black, as every entry not set) and 7
  struct {
    const char *pszWhat;
    Bytes in, out;
  } const aCase[] = {
      // 1 and 7 (4 pixels each) are the closest pair: of the block's own
      // colours one would take the other, 4 x 400 = 1600; entry 8 between
      // them costs 4 x 100 + 4 x 100 = 800.
      {"a colour between two of the block's", {2, 2, 2, 3, 3, 3, 4, 4, 1, 1, 1, 1, 7, 7, 7, 7},
       {2, 2, 2, 3, 3, 3, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8}},
      // No entry lies between 4 (0, 0, 200) and 2 or 3: the best own set stays,
      // 7 (one pixel) going to 1, 400 away.
      {"no better entry", {2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 1, 1, 1, 1, 1, 7},
       {2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto &c : aCase) {
    const Bytes kc6 = MakeStoredCelFile({MakeCel(c.in, 4, 4, 0, 4)}, 1, 1);
    // Both calls make the same choice.
    for (const Written &w : {WriteLossy(kc6, pal.ab, KOCMP_KCC_REDUCE, 0), WriteEx(kc6, pal.ab, KOCMP_KCC_REDUCE)}) {
      ASSERT_EQ(w.dwResult, 0u) << c.pszWhat;
      const std::vector<TCel> out = DecodeWhole(w.kcc);
      ASSERT_EQ(out.size(), 1u) << c.pszWhat;
      EXPECT_EQ(CelPixels(out[0]), c.out) << c.pszWhat;
    }
  }
}

// Repeats within a tolerance: three frames at one place. The second changes
// one pixel of the left 4 x 4 block from 20 to 21 (squared distance 6, a mean
// of 6 / 16 a pixel) and one pixel of the right block from opaque to
// transparent; the third has 22 there, 6 from 21 but 24 from 20, so whether it
// repeats depends on what the decoder really holds after the second.
TEST(CodecLossy, RepeatsWithinTheTolerance) {
  Palette pal;
  for (int i = 1; i < 256; ++i) pal.ab[3 * i] = pal.ab[3 * i + 1] = pal.ab[3 * i + 2] = (BYTE)i;
  auto set = [&](BYTE i, BYTE r, BYTE g, BYTE b) {
    pal.ab[3 * i] = r;
    pal.ab[3 * i + 1] = g;
    pal.ab[3 * i + 2] = b;
  };
  set(20, 20, 20, 20);
  set(21, 22, 21, 21);  // 4 + 1 + 1 = 6 from 20
  set(22, 24, 22, 22);  // 6 from 21, 16 + 4 + 4 = 24 from 20
  Bytes a(8 * 4);
  for (size_t i = 0; i < a.size(); ++i) a[i] = (i % 8) < 4 ? 20 : 40;
  Bytes b = a;
  b[1] = 21;   // left block, row 0
  b[12] = 0;   // right block, row 1: transparent
  Bytes c = b;
  c[1] = 22;
  const std::vector<TCel> cels = {MakeCel(a, 8, 4, 0, 4), MakeCel(b, 8, 4, 0, 4), MakeCel(c, 8, 4, 0, 4)};
  const Bytes kc6 = MakeStoredCelFile(cels, 1, 3);
  struct {
    DWORD dwError;
    BYTE bSecond, bThird;  // pixel 1 of the second and third frames as decoded
  } const aCase[] = {
      {0, 21, 22},     // exact repeats only
      {1, 20, 22},     // the second within 16 (6), the third not (24 from the 20 decoded)
      {1000, 20, 20},  // both within
  };
  Bytes kccExact;
  for (const auto &t : aCase) {
    SCOPED_TRACE(testing::Message() << "tolerance " << t.dwError);
    const Written w = WriteLossy(kc6, pal.ab, 0, t.dwError);
    ASSERT_EQ(w.dwResult, 0u);
    EXPECT_TRUE(KoCMPCheckCompressedSprite(w.kcc.data(), w.kcc.size(), nullptr, 0));
    const std::vector<TCel> out = DecodeWhole(w.kcc);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(CelPixels(out[0]), a);
    Bytes want2 = b, want3 = c;
    want2[1] = t.bSecond;
    want3[1] = t.bThird;
    EXPECT_EQ(CelPixels(out[1]), want2) << "the transparent pixel is never repeated away";
    EXPECT_EQ(CelPixels(out[2]), want3);
    if (t.dwError == 0) kccExact = w.kcc;
    else EXPECT_LE(w.kcc.size(), kccExact.size());
  }
  // A tolerance needs a palette to measure it.
  EXPECT_EQ(WriteLossy(kc6, nullptr, 0, 1).dwResult, (DWORD)KOCMP_KCC_E_ARGS);
  // Tolerance 0 is the exact writer.
  EXPECT_EQ(kccExact, WriteLossless(kc6).kcc);
}

TEST(CodecLossy, FlagsAndArtThatNeedsNoReduction) {
  const Bytes kc6 = MakeSprite({.dirs = 2, .frames = 8, .topDownFrames = {3}}).kc6;
  const Palette pal = NoisePalette();
  const Written tLossless = WriteLossless(kc6);
  ASSERT_EQ(tLossless.dwResult, 0u);
  // Art of at most 4 colours a block: the same bytes with or without the flag.
  for (DWORD dwFlags : {0u, (DWORD)KOCMP_KCC_REDUCE}) {
    const Written w = WriteEx(kc6, pal.ab, dwFlags);
    EXPECT_EQ(w.dwResult, 0u);
    EXPECT_EQ(w.kcc, tLossless.kcc) << dwFlags;
  }
  EXPECT_EQ(WriteEx(kc6, nullptr, 0).kcc, tLossless.kcc);
  EXPECT_EQ(WriteEx(kc6, nullptr, KOCMP_KCC_REDUCE).dwResult, (DWORD)KOCMP_KCC_E_ARGS);
  const Written tUnknown = WriteEx(kc6, pal.ab, 2);
  EXPECT_EQ(tUnknown.dwResult, (DWORD)KOCMP_KCC_E_ARGS);
  EXPECT_TRUE(tUnknown.kcc.empty());
}

}  // namespace
