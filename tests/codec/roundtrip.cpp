// The writer, checked through the decoder: generated sprites come back cel for
// cel, byte for byte, whatever streams the writer chooses; cels the format
// cannot hold are refused with their error code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codec/Codec.h"
#include "codec/CodecTestUtil.h"
#include "common/TempDir.h"

using namespace codectest;

namespace {

// The sprite cache's road: the header from a file under the data root, then
// blocks of nPerBlock directions, each from exactly its own bytes.
std::vector<TCel> DecodeFromFile(const Bytes &kcc, int nPerBlock) {
  // Made once, removed when the process ends.
  static const struct Root {
    std::string s = TestMakeTempDir("codec_rt");
    Root() { VelSetDataRoot(s.c_str()); }
    ~Root() {
      std::error_code ec;
      std::filesystem::remove_all(s, ec);
    }
  } tRoot;
  const std::string &sRoot = tRoot.s;
  std::ofstream(sRoot + "/sprite.kcc", std::ios::binary).write((const char *)kcc.data(), (std::streamsize)kcc.size());
  KCCSPRITE tCel{};
  if (!ReadHeader("SPRITE.KCC", &tCel)) return {};
  std::vector<TCel> v;
  const int nDirs = (int)tCel.tHeader.dwNumDirections;
  for (int d0 = 0; d0 < nDirs; d0 += nPerBlock) {
    const int n = std::min(nPerBlock, nDirs - d0);
    const Decoded r = DecodeBlock(kcc, tCel.dwOffsets[d0], tCel.dwOffsets[d0 + n], &tCel, d0, n, "sprite.kcc");
    if (!r.fOk) return {};
    for (const std::vector<TCel> &dir : r.vDirs) v.insert(v.end(), dir.begin(), dir.end());
  }
  return v;
}

void ExpectRoundTrip(const std::vector<TCel> &cels, const Bytes &kcc, const char *pszWhat) {
  std::string sWhy;
  EXPECT_TRUE(SameCels(DecodeWhole(kcc), cels, &sWhy)) << pszWhat << ": " << sWhy;
  EXPECT_TRUE(SameCels(DecodeFromFile(kcc, 3), cels, &sWhy)) << pszWhat << " (file, blocks of 3): " << sWhy;
}

// compressionFlags of direction 0 (bits 32 and 33 of its data).
uint32_t FirstDirectionFlags(const Bytes &kcc) { return kcc[Rd32(&kcc[15]) + 4] & 3u; }

TEST(CodecRoundTrip, GeneratedSpritesOf1To32Directions) {
  struct {
    uint32_t dirs, frames;
  } const aCase[] = {{1, 16}, {8, 24}, {16, 16}, {32, 32}};
  for (const auto &c : aCase) {
    const auto [cels, kc6] = MakeSprite({.dirs = c.dirs,
                                         .frames = c.frames,
                                         .emptyFrames = {3, 4},  // two empty cells in a row, between others
                                         .zeroWidthFrame = 9,
                                         .topDownFrames = {5, 11},
                                         .seed = c.dirs});
    const Written w = Write(kc6);
    ASSERT_EQ(w.dwResult, 0u) << c.dirs;
    ExpectRoundTrip(cels, w.kcc, ("dirs " + std::to_string(c.dirs)).c_str());
    EXPECT_EQ(FirstDirectionFlags(w.kcc) & 2u, 2u) << "repeats used";
    EXPECT_LT(w.kcc.size(), kc6.size()) << c.dirs;
  }
}

TEST(CodecRoundTrip, EveryStreamChoiceDecodesToTheSameCels) {
  const auto [cels, kc6] = MakeSprite({.dirs = 4, .frames = 20, .emptyFrames = {7}, .topDownFrames = {2}});
  std::vector<DWORD> vdwExtra(cels.size());
  for (size_t i = 0; i < vdwExtra.size(); ++i) vdwExtra[i] = (i % 3 == 1) ? (DWORD)(i % 7 + 1) : 0;

  const Written tDefault = Write(kc6);
  ASSERT_EQ(tDefault.dwResult, 0u);
  struct {
    const char *pszWhat;
    CODECWRITEOPTIONS tOpt;
  } const aCase[] = {
      {"no repeats", {.fNoRepeat = true}},
      {"no masks", {.fNoMask = true}},
      {"steps only", {.fNoRaw = true}},
      {"raw wherever allowed", {.fPreferRaw = true}},
      {"nothing but full colour lists", {.fNoRepeat = true, .fNoMask = true, .fNoRaw = true}},
      {"extra bytes", {.pdwExtraBytes = vdwExtra.data()}},
  };
  for (const auto &c : aCase) {
    const Written w = Write(kc6, &c.tOpt);
    ASSERT_EQ(w.dwResult, 0u) << c.pszWhat;
    ExpectRoundTrip(cels, w.kcc, c.pszWhat);
    if (c.tOpt.fNoRepeat || c.tOpt.fNoMask) {
      EXPECT_LT(tDefault.kcc.size(), w.kcc.size()) << c.pszWhat;
    }
  }
  EXPECT_EQ(FirstDirectionFlags(Write(kc6, &aCase[3].tOpt).kcc), 3u);  // raw and repeats present
}

// Blocks at every place in a cell: cells of many widths and heights at each
// column and row phase of the 4-pixel grid (set by a 1 x 1 cel at the image's
// top-left), each shown twice in a row so that repeated blocks meet edge
// blocks too; pixels of 1, 2 or 4 colours, so that every block fits the format.
TEST(CodecRoundTrip, CellsAtEveryGridPhase) {
  const uint32_t aw[] = {1, 2, 3, 4, 5, 6, 7, 9, 13};
  const uint32_t ah[] = {1, 3, 4, 5, 6, 10};
  const Bytes aPalette[3] = {{7}, {0, 3}, {0, 3, 9, 200}};
  const uint32_t nPer = 1 + 2 * (uint32_t)(std::size(aw) * std::size(ah));
  std::vector<TCel> cels;
  uint32_t seed = 1;
  for (int py = 0; py < 4; ++py)
    for (int px = 0; px < 4; ++px) {
      cels.push_back(MakeCel({5}, 1, 1, 0, 1));  // top-left of the image at 0, 0
      int n = 0;
      for (uint32_t w : aw)
        for (uint32_t h : ah) {
          const Bytes &pal = aPalette[n++ % 3];
          Bytes px8(w * h);
          for (BYTE &b : px8) {
            seed = seed * 1103515245u + 12345u;
            b = pal[(seed >> 16) % pal.size()];
          }
          const TCel c = MakeCel(px8, w, h, px, py + (int32_t)h);  // bottom-up: top = y - h
          cels.push_back(c);
          cels.push_back(c);
        }
    }
  const Bytes kc6 = MakeStoredCelFile(cels, 16, nPer);
  for (const CODECWRITEOPTIONS &tOpt : {CODECWRITEOPTIONS{}, CODECWRITEOPTIONS{.fNoRepeat = true}}) {
    const Written w = Write(kc6, &tOpt);
    ASSERT_EQ(w.dwResult, 0u);
    ExpectRoundTrip(cels, w.kcc, tOpt.fNoRepeat ? "no repeats" : "repeats");
  }
}

TEST(CodecRoundTrip, BuiltFormInputAndEmptyDirections) {
  const auto [cels, rec] = MakeSprite({.dirs = 2, .frames = 4});
  // Built form: header and native pointers to separate records.
  std::vector<Bytes> vRecords;
  Bytes head(24 + 8 * cels.size());
  const uint32_t h[6] = {CELFILE_VERSION, 0, 0, 0, 2, 4};
  std::memcpy(head.data(), h, 24);
  for (size_t i = 0; i < cels.size(); ++i) {
    const uint32_t off = Rd32(&rec[24 + 4 * i]);
    vRecords.emplace_back(rec.begin() + off, rec.begin() + off + 35 + cels[i].control.size());
  }
  for (size_t i = 0; i < cels.size(); ++i) {
    const void *p = vRecords[i].data();
    std::memcpy(head.data() + 24 + 8 * i, &p, 8);
  }
  const Written w = Write(head);
  ASSERT_EQ(w.dwResult, 0u);
  ExpectRoundTrip(cels, w.kcc, "built form");

  // Every cel empty: no colour, no block, records only.
  const std::vector<TCel> empty(6, MakeCel({}, 0, 0, 3, 4));
  const Written we = Write(MakeStoredCelFile(empty, 2, 3));
  ASSERT_EQ(we.dwResult, 0u);
  ExpectRoundTrip(empty, we.kcc, "empty");
}

TEST(CodecRoundTrip, CelsTheFormatCannotHoldAreRefused) {
  // Five colours in one 5-pixel-wide block; six in a 6-wide row are cut 4 + 2.
  EXPECT_EQ(Write(MakeStoredCelFile({MakeCel({1, 2, 3, 4, 5}, 5, 1, 0, 1)}, 1, 1)).dwResult,
            (DWORD)KOCMP_KCC_E_COLORS);
  const std::vector<TCel> six = {MakeCel({1, 2, 3, 4, 5, 6}, 6, 1, 0, 1)};
  const Written w6 = Write(MakeStoredCelFile(six, 1, 1));
  ASSERT_EQ(w6.dwResult, 0u);
  ExpectRoundTrip(six, w6.kcc, "six colours");
  // The same five colours at image column 3 are cut 1 + 4 (the image starts at
  // the leftmost cel, here one 3 columns further left).
  const std::vector<TCel> shifted = {MakeCel({9}, 1, 1, -3, 1), MakeCel({1, 2, 3, 4, 5}, 5, 1, 0, 1)};
  const Written ws = Write(MakeStoredCelFile(shifted, 1, 2));
  ASSERT_EQ(ws.dwResult, 0u);
  ExpectRoundTrip(shifted, ws.kcc, "shifted");

  auto withRecordWord = [](std::vector<TCel> cels, int nWord, uint32_t v) {
    Bytes f = MakeStoredCelFile(cels, 1, (uint32_t)cels.size());
    std::memcpy(&f[Rd32(&f[24]) + 4 * nWord], &v, 4);
    return f;
  };
  const std::vector<TCel> one = {MakeCel({7, 7, 0, 7}, 2, 2, 0, 2)};
  EXPECT_EQ(Write(withRecordWord(one, 5, 4)).dwResult, (DWORD)KOCMP_KCC_E_CELDATA);  // hardware data
  TCel bad = one[0];
  bad.control = {0x02, 7, 7, 0x81, 0x80, 0x01, 7, 0x80};  // a skip run before a line end
  EXPECT_EQ(Write(MakeStoredCelFile({bad}, 1, 1)).dwResult, (DWORD)KOCMP_KCC_E_CELDATA);
  bad.control = {0x02, 7, 7};  // too short
  EXPECT_EQ(Write(MakeStoredCelFile({bad}, 1, 1)).dwResult, (DWORD)KOCMP_KCC_E_CELDATA);

  auto withHeaderWord = [&](int nWord, uint32_t v) {
    Bytes f = MakeStoredCelFile(one, 1, 1);
    std::memcpy(&f[4 * nWord], &v, 4);
    return f;
  };
  EXPECT_EQ(Write(withHeaderWord(0, 5)).dwResult, (DWORD)KOCMP_KCC_E_FILE);
  EXPECT_EQ(Write(withHeaderWord(1, CELFILE_SERIALIZED | CELFILE_24BIT)).dwResult, (DWORD)KOCMP_KCC_E_FILE);
  EXPECT_EQ(Write(withHeaderWord(2, 1)).dwResult, (DWORD)KOCMP_KCC_E_FILE);
  std::vector<TCel> many(257, MakeCel({1}, 1, 1, 0, 1));
  EXPECT_EQ(Write(MakeStoredCelFile(many, 1, 257)).dwResult, (DWORD)KOCMP_KCC_E_FILE);
  many.resize(33);
  EXPECT_EQ(Write(MakeStoredCelFile(many, 33, 1)).dwResult, (DWORD)KOCMP_KCC_E_FILE);
  // Cels far apart make a direction image beyond the grid's 5625 cells.
  EXPECT_EQ(Write(MakeStoredCelFile({MakeCel({1}, 1, 1, 0, 1), MakeCel({1}, 1, 1, 400, 400)}, 1, 2)).dwResult,
            (DWORD)KOCMP_KCC_E_LIMIT);
}

}  // namespace
