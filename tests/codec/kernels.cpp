// The decoder's two kernels (portable, and AVX2 with BMI2) give the same bytes
// and the same refusals: on generated and photo-like art, at every block phase
// and size, through every stream the writer can choose, and on damaged data.
#include <gtest/gtest.h>

#include <optional>

#include "codec/CodecInternal.h"
#include "codec/CodecTestUtil.h"

using namespace codectest;

namespace {

// The records of every direction, or nothing when the sprite is refused.
std::optional<Bytes> DecodeWith(int nKernel, const Bytes &kcc) {
  CodecForceKernel(nKernel);
  KCCSPRITE tSprite{};
  char szWhy[256];
  std::optional<Bytes> r;
  if (CodecReadImageHeader(kcc.data(), kcc.size(), &tSprite, szWhy, sizeof szWhy) &&
      tSprite.tHeader.dwNumDirections != 0) {
    const DWORD dwFirst = tSprite.dwOffsets[0];
    TBlock tBlock{};
    DWORD dwSize = 0;
    BYTE *p = static_cast<BYTE *>(Decompress(kcc.data() + dwFirst, nullptr, (DWORD)(kcc.size() - dwFirst), &tSprite,
                                             &tBlock, 0, (int)tSprite.tHeader.dwNumDirections, &dwSize, "k.kcc"));
    if (p) {
      r = Bytes(p, p + dwSize);
      KoFreePool(nullptr, p, __FILE__, __LINE__, 0);
    }
  }
  CodecForceKernel(CODEC_KERNEL_AUTO);
  return r;
}

bool HasFastKernel() {
  CodecForceKernel(CODEC_KERNEL_FAST);
  const bool f = CodecKernel() == CODEC_KERNEL_FAST;
  CodecForceKernel(CODEC_KERNEL_AUTO);
  return f;
}

// Each direction's records, in cel order.
std::vector<TCel> Records(const Bytes &out, size_t nCels) { return ParseRecords(out.data(), out.size(), nCels); }

// Photo-like cels: smooth noise over 200 colours, reduced to 4 colours a
// block by the writer, at offsets that move each frame so that every block
// phase occurs, with widths and heights from 1 to 21.
std::vector<TCel> PhotoSprite(uint32_t dirs, uint32_t frames) {
  std::vector<TCel> cels;
  for (uint32_t d = 0; d < dirs; ++d)
    for (uint32_t f = 0; f < frames; ++f) {
      const uint32_t w = 1 + (f * 7 + d * 3) % 21, h = 1 + (f * 5 + d) % 21;
      Bytes px((size_t)w * h);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const double v = std::sin((x + f) * 0.35 + d) * std::cos((y + 2 * f) * 0.27) * 0.5 + 0.5;
          const uint32_t u = (x * 13 + y * 7 + f * 3) % 11;
          px[y * w + x] = (x + y) % 9 == 4 ? 0 : (BYTE)(1 + ((uint32_t)(v * 190) + u) % 200);
        }
      cels.push_back(MakeCel(px, w, h, -(int32_t)(f % 7), (int32_t)(h + f % 5), 0));
    }
  return cels;
}

TEST(CodecKernels, SameRecordsOnVariedArtThroughEveryStream) {
  if (!HasFastKernel()) GTEST_SKIP() << "no AVX2 and BMI2 kernel on this processor";
  CODECWRITEOPTIONS aOpt[5];
  aOpt[1].fNoRepeat = true;
  aOpt[2].fNoMask = true;
  aOpt[3].fNoRaw = true;  // long runs of steps of 15
  aOpt[4].fPreferRaw = true;
  BYTE abPal[768];
  for (int i = 0; i < 768; ++i) abPal[i] = (BYTE)((i * 97 + (i / 3) * 31) & 0xFF);
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const TSprite tGen = MakeSprite({.dirs = 3,
                                     .frames = 12,
                                     .nSize = 35 + 2 * (int)seed,
                                     .emptyFrames = {4},
                                     .zeroWidthFrame = 7,
                                     .topDownFrames = {5},
                                     .seed = seed});
    const std::vector<TCel> vPhoto = PhotoSprite(2, 10 + seed);
    const Bytes kc6Photo = MakeStoredCelFile(vPhoto, 2, 10 + seed);
    for (int o = 0; o < 5; ++o) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", options " << o);
      const Written w = Write(tGen.kc6, &aOpt[o]);
      ASSERT_EQ(w.dwResult, 0u);
      const std::optional<Bytes> a = DecodeWith(CODEC_KERNEL_SCALAR, w.kcc), b = DecodeWith(CODEC_KERNEL_FAST, w.kcc);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(*a, *b);
      std::string sWhy;
      EXPECT_TRUE(SameCels(Records(*b, tGen.cels.size()), tGen.cels, &sWhy)) << sWhy;

      CODECWRITEOPTIONS tLossy = aOpt[o];
      tLossy.pbReducePalette = abPal;
      const Written p = Write(kc6Photo, &tLossy);
      ASSERT_EQ(p.dwResult, 0u);
      const std::optional<Bytes> c = DecodeWith(CODEC_KERNEL_SCALAR, p.kcc), e = DecodeWith(CODEC_KERNEL_FAST, p.kcc);
      ASSERT_TRUE(c && e);
      EXPECT_EQ(*c, *e);
      // Reduced art keeps its shape: every cel's size and offsets come back.
      const std::vector<TCel> vOut = Records(*e, vPhoto.size());
      ASSERT_EQ(vOut.size(), vPhoto.size());
      for (size_t i = 0; i < vOut.size(); ++i)
        EXPECT_TRUE(vOut[i].w == vPhoto[i].w && vOut[i].h == vPhoto[i].h && vOut[i].x == vPhoto[i].x &&
                    vOut[i].y == vPhoto[i].y)
            << "cel " << i;
    }
  }
}

// Frames of one place and size whose blocks partly change from frame to frame,
// so that rows mix repeated and coded blocks at every column, as wide as the
// repeat bits of one row allow and wider: both kernels decode them to the cels
// written, through every stream the writer can choose.
TEST(CodecKernels, FramesOfOnePlaceDecodeAlikeAndToTheirCels) {
  const bool fFast = HasFastKernel();
  for (uint32_t w : {3u, 22u, 225u, 229u}) {
    std::vector<TCel> cels;
    const uint32_t h = 9 + w % 7;
    for (uint32_t d = 0; d < 2; ++d)
      for (uint32_t f = 0; f < 6; ++f) {
        Bytes px((size_t)w * h);
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x) {
            const bool fMoving = ((x / 4 + y / 4 + d) % 3) == 0;
            // Three colours and transparency: no block needs reducing.
            const uint32_t v = fMoving ? (x * 2 + y + f * 5) % 3 : (x / 5 + y / 3 + d) % 3;
            px[y * w + x] = (x + 2 * y) % 11 == 0 ? 0 : (BYTE)(1 + v + 8 * d);
          }
        cels.push_back(MakeCel(px, w, h, -5, (int32_t)h - 2));
      }
    const Bytes kc6 = MakeStoredCelFile(cels, 2, 6);
    CODECWRITEOPTIONS aOpt[3];
    aOpt[1].fNoMask = true;
    aOpt[2].fPreferRaw = true;
    for (CODECWRITEOPTIONS &tOpt : aOpt) {
      SCOPED_TRACE(testing::Message() << "width " << w << ", options " << (&tOpt - aOpt));
      const Written k = Write(kc6, &tOpt);
      ASSERT_EQ(k.dwResult, 0u);
      const std::optional<Bytes> a = DecodeWith(CODEC_KERNEL_SCALAR, k.kcc);
      ASSERT_TRUE(a);
      std::string sWhy;
      EXPECT_TRUE(SameCels(Records(*a, cels.size()), cels, &sWhy)) << sWhy;
      if (!fFast) continue;
      const std::optional<Bytes> b = DecodeWith(CODEC_KERNEL_FAST, k.kcc);
      ASSERT_TRUE(b);
      EXPECT_EQ(*a, *b);
    }
  }
}

// Lines of long runs: skips and runs past 127 pixels (cut into pieces of 127),
// and runs that start or end on either side of each 64-pixel word edge. The
// records must be the cels' own, with both kernels alike.
TEST(CodecKernels, LongRunsAndSkipsAcrossWordEdgesDecodeToTheirCels) {
  constexpr uint32_t w = 330, h = 12;
  // Per line: transparent up to a, opaque up to b, transparent up to c, opaque to the end.
  constexpr uint32_t aEdges[h][3] = {{0, 63, 64},    {1, 64, 65},    {63, 191, 192},  {64, 128, 129},
                                     {65, 320, 321}, {0, 127, 255},  {128, 256, 257}, {0, 330, 330},
                                     {150, 151, 330}, {129, 130, 200}, {2, 300, 329},  {0, 0, 330}};
  std::vector<TCel> cels;
  for (uint32_t f = 0; f < 3; ++f) {
    Bytes px((size_t)w * h);
    for (uint32_t y = 0; y < h; ++y) {
      const uint32_t *e = aEdges[(y + f) % h];
      for (uint32_t x = 0; x < w; ++x) {
        const bool fOpaque = (x >= e[0] && x < e[1]) || x >= e[2];
        // At most three colours and transparency in any block.
        px[y * w + x] = fOpaque ? (BYTE)(1 + (x / 3 + y + f) % 3) : 0;
      }
    }
    cels.push_back(MakeCel(px, w, h, -7, (int32_t)h));
  }
  const Bytes kc6 = MakeStoredCelFile(cels, 1, 3);
  const Written k = Write(kc6);
  ASSERT_EQ(k.dwResult, 0u);
  const std::optional<Bytes> a = DecodeWith(CODEC_KERNEL_SCALAR, k.kcc);
  ASSERT_TRUE(a);
  std::string sWhy;
  EXPECT_TRUE(SameCels(Records(*a, cels.size()), cels, &sWhy)) << sWhy;
  if (!HasFastKernel()) return;
  const std::optional<Bytes> b = DecodeWith(CODEC_KERNEL_FAST, k.kcc);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
}

// Hand-built lists that the fast kernel leaves to the general path (a list
// ended by a repeated code, steps of 15 past what one look-ahead holds, a
// first step of 0) or takes at once, in 4 x 4 blocks of 0, 1 and 2 index bits.
// One cell of 8 x 4 pixels, two blocks, every colour present (code k is colour
// k), no repeat, mask or raw streams.
TEST(CodecKernels, HandBuiltListsDecodeAlikeAndAsComputed) {
  struct Case {
    const char *pszWhat;
    std::vector<int> vSteps;  // the left block's steps, then the right one's
    Bytes px;                 // rows top first
  };
  // Index bits of the left block: row r has indices (r + x) mod 4.
  constexpr uint64_t LEFT2 = 0x934E39E4;
  // Of the right block at 1 bit: rows 0x3, 0xC, 0x5, 0xA (pixel 0 lowest).
  constexpr uint64_t RIGHT1 = 0xA5C3;
  const Case aCase[] = {
      // 2, 7, 7: the list ends, entry 7 2 0 0; then 15 15 3 = 33, 0 ends: 33 0 0 0.
      {"list ends", {2, 5, 0, 15, 15, 3, 0}, {7, 2, 0, 0, 0,  0,  33, 33,  //
                                              2, 0, 0, 7, 33, 33, 0,  0,   //
                                              0, 0, 7, 2, 0,  33, 0,  33,  //
                                              0, 7, 2, 0, 33, 0,  33, 0}},
      // 15 x 15 + 1 = 226, 228, 231, 235: entry 235 231 228 226; then 0: entry 0 0 0 0, a fill.
      {"fifteens past one look-ahead",
       {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 1, 2, 3, 4, 0},
       {235, 231, 228, 226, 0, 0, 0, 0,  //
        231, 228, 226, 235, 0, 0, 0, 0,  //
        228, 226, 235, 231, 0, 0, 0, 0,  //
        226, 235, 231, 228, 0, 0, 0, 0}},
      // 13 x 15 + 2 = 197 fills the look-ahead, the next code starts past
      // it: 197, 205, 206, 207; then 3, 3: entry 3 0 0 0.
      {"a code just past the look-ahead",
       {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2, 8, 1, 1, 3, 0},
       {207, 206, 205, 197, 0, 0, 3, 3,  //
        206, 205, 197, 207, 3, 3, 0, 0,  //
        205, 197, 207, 206, 0, 3, 0, 3,  //
        197, 207, 206, 205, 3, 0, 3, 0}},
      // 1, 2, 3, 4: entry 4 3 2 1; then 9, 9: entry 9 0 0 0.
      {"whole lists", {1, 1, 1, 1, 9, 0}, {4, 3, 2, 1, 0, 0, 9, 9,  //
                                           3, 2, 1, 4, 9, 9, 0, 0,  //
                                           2, 1, 4, 3, 0, 9, 0, 9,  //
                                           1, 4, 3, 2, 9, 0, 9, 0}},
  };
  // Widths of the (zero) flags and extra-bytes fields that start the
  // streams at each bit of a byte: the look-ahead holds 57 to 64 bits.
  const std::array<int, 2> aShift[] = {{0, 0}, {1, 0}, {2, 0}, {1, 2}, {3, 0}, {1, 3}, {4, 0}, {1, 4}};
  for (const Case &c : aCase)
    for (const auto &[nFlagsCode, nExtraCode] : aShift) {
      SCOPED_TRACE(testing::Message() << c.pszWhat << ", width codes " << nFlagsCode << " " << nExtraCode);
      const TCel tWant = MakeCel(c.px, 8, 4, 0, 4);
      TDir d;
      d.decodedSize = 35 + (uint32_t)tWant.control.size();
      d.codes = {nFlagsCode, 5, 5, 0, 5, nExtraCode, 9};
      d.cells.push_back(TCell{.w = 8, .h = 4, .y = 4, .coded = (uint32_t)tWant.control.size()});
      for (bool &f : d.presence) f = true;
      for (int v : c.vSteps) d.steps.put((uint32_t)v, 4);
      const bool fRightFill = c.px[4] == 0 && c.px[5] == 0 && c.px[6] == 0 && c.px[7] == 0;
      d.pixels.put(LEFT2, 32);
      if (!fRightFill) d.pixels.put(RIGHT1, 16);
      const Bytes kcc = MakeKcc({d.build()}, 1);
      for (int nKernel : {CODEC_KERNEL_SCALAR, CODEC_KERNEL_FAST}) {
        if (nKernel == CODEC_KERNEL_FAST && !HasFastKernel()) continue;
        const std::optional<Bytes> r = DecodeWith(nKernel, kcc);
        ASSERT_TRUE(r);
        std::string sWhy;
        EXPECT_TRUE(SameCels(Records(*r, 1), {tWant}, &sWhy)) << "kernel " << nKernel << ": " << sWhy;
      }
    }
}

// Damaged copies: both kernels refuse the same ones and decode the rest alike.
TEST(CodecKernels, SameAnswersOnDamagedData) {
  if (!HasFastKernel()) GTEST_SKIP() << "no AVX2 and BMI2 kernel on this processor";
  VelSetOutputSink(QuietSink);
  BYTE abPal[768];
  for (int i = 0; i < 768; ++i) abPal[i] = (BYTE)((i * 53 + 7) & 0xFF);
  const std::vector<TCel> vPhoto = PhotoSprite(2, 6);
  CODECWRITEOPTIONS tOpt;
  tOpt.pbReducePalette = abPal;
  const Written w = Write(MakeStoredCelFile(vPhoto, 2, 6), &tOpt);
  ASSERT_EQ(w.dwResult, 0u);
  uint32_t s = 7;
  int nRefused = 0, nDecoded = 0;
  for (int t = 0; t < 400; ++t) {
    Bytes k = w.kcc;
    const int nFlips = 1 + t % 3;
    for (int i = 0; i < nFlips; ++i) {
      s = s * 1103515245u + 12345u;
      const size_t nAt = 15 + 8 + (s >> 8) % (k.size() - 23);  // past the header and direction table
      k[nAt] ^= (BYTE)(1u << ((s >> 4) & 7));
    }
    if (t % 5 == 4) k.resize(k.size() - 1 - t % 40);
    const std::optional<Bytes> a = DecodeWith(CODEC_KERNEL_SCALAR, k), b = DecodeWith(CODEC_KERNEL_FAST, k);
    ASSERT_EQ(a.has_value(), b.has_value()) << "copy " << t;
    if (a) {
      EXPECT_EQ(*a, *b) << "copy " << t;
    }
    ++(a ? nDecoded : nRefused);
  }
  // Both outcomes occur, so both are compared.
  EXPECT_GT(nRefused, 0);
  EXPECT_GT(nDecoded, 0);
  VelSetOutputSink(nullptr);
}

}  // namespace
