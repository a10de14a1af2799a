// The .kcc checker on whole images: sound ones pass, each damaged or hostile
// one fails with the one-line reason naming its field and value; and a file
// claiming huge decoded sizes costs no more memory than its cells can fill.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "codec/CodecTestUtil.h"
#include "common/LittleEndian.h"

using namespace codectest;

namespace {

// The checker on an exactly sized copy, so that the address sanitizer sees any
// read past the image.
std::pair<bool, std::string> Check(const Bytes &f) {
  std::unique_ptr<BYTE[]> p(new BYTE[f.size() + 1]);
  if (!f.empty()) std::memcpy(p.get(), f.data(), f.size());
  char szWhy[256] = "untouched";
  const BOOL b = KoCMPCheckCompressedSprite(p.get(), f.size(), szWhy, sizeof szWhy);
  return {b != FALSE, szWhy};
}

Bytes Cut(Bytes f, size_t n) {
  f.resize(n);
  return f;
}

// One direction of one 1 x 1 cel: the 44-byte direction at offset 19, 63 bytes.
Bytes OnePixelFile() { return MakeKcc({OnePixel().build()}, 1); }

TEST(CodecCheck, SoundAndDamagedImages) {
  VelSetOutputSink(QuietSink);
  struct {
    const char *pszWhat;
    Bytes f;
    const char *pszWhy;  // "" for a sound image
  } const aCase[] = {
      {"one direction", OnePixelFile(), ""},
      {"three directions", MakeKcc({OnePixel().build(), OnePixel().build(), OnePixel().build()}, 1), ""},
      {"no directions", Bytes{0x74, 6, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"empty", Bytes{}, "size == 0, shorter than the 15-byte header"},
      {"short header", Cut(OnePixelFile(), 14),
       "size == 14, shorter than the 15-byte header"},
      {"signature", [] { Bytes f = OnePixelFile(); f[0] = 0x75; return f; }(), "signature == 0x75, not 0x74"},
      {"33 directions", [] { Bytes f = OnePixelFile(); f[2] = 33; return f; }(),
       "header.spriteDirections == 33 (rejected as header.spriteDirections > 32)"},
      {"short direction table", Cut(OnePixelFile(), 17),
       "size == 17, shorter than the table of spriteDirections == 1 offsets"},
      {"offset inside the table", [] { Bytes f = OnePixelFile(); Put32(f, 15, 18); return f; }(),
       "dwOffsets[0] == 18, inside the header and direction table of 19 bytes"},
      {"offsets not rising",
       [] { Bytes f = MakeKcc({OnePixel().build(), OnePixel().build()}, 1); Put32(f, 19, 23); return f; }(),
       "dwOffsets[0] == 23, not below the next offset == 23"},
      {"offset at the end", [] { Bytes f = OnePixelFile(); Put32(f, 15, 63); return f; }(),
       "dwOffsets[0] == 63, not below the size == 63"},
      {"257 cels a direction", [] { Bytes f = OnePixelFile(); Put32(f, 3, 257); return f; }(),
       "sprite.cellsPerDirection == 257 (rejected as sprite.cellsPerDirection > LOCAL_MAX_CELLS)"},
      {"257 cels and no direction", Bytes{0x74, 6, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "sprite.cellsPerDirection == 257 (rejected as sprite.cellsPerDirection > LOCAL_MAX_CELLS)"},
      {"decodedSize claim",
       [] { TDir d = OnePixel(); d.decodedSize = 0xFFFFFFFFu; return MakeKcc({d.build()}, 1); }(),
       "dir == 0   decodedSize == 4294967295   records == 38 (rejected as decodedSize != records of the cells)"},
      {"codedBytes past the cell's worst case",
       [] { TDir d = OnePixel(); d.cells[0].coded = 4; d.decodedSize = 39; return MakeKcc({d.build()}, 1); }(),
       "dir == 0   cell == 0   codedBytes == 4   width == 1   height == 1 (rejected as codedBytes > height + 2 * "
       "width * height)"},
      {"gap between directions",
       [] { Bytes a = OnePixel().build(); a.push_back(0); return MakeKcc({a, OnePixel().build()}, 1); }(),
       "dir == 1   offset == 45   end == 44 (rejected as previous direction end != direction offset)"},
      {"no colour present",
       [] { TDir d = OnePixel(); d.presence[5] = false; return MakeKcc({d.build()}, 1); }(),
       "dir == 0   code == 0   colorCount == 0 (rejected as code >= colorCount)"},
      // A transparent pixel encodes to the line end alone.
      {"control data shorter than codedBytes",
       [] { TDir d = OnePixel(); d.presence[5] = false; d.presence[0] = true; return MakeKcc({d.build()}, 1); }(),
       "dir == 0   cell == 0   codedBytes == 3, but its control data takes 1 bytes"},
      // 345 bits of head before the colour steps: 43 bytes end inside the presence field.
      {"direction cut", Cut(OnePixelFile(), 62),
       "dir == 0   nDataBytes == 43 (rejected as bit cursor past the end of the data)"},
  };
  for (const auto &c : aCase) {
    const auto [fSound, sWhy] = Check(c.f);
    EXPECT_EQ(fSound, c.pszWhy[0] == 0) << c.pszWhat;
    EXPECT_EQ(sWhy, c.pszWhy) << c.pszWhat;
  }
}

TEST(CodecCheck, ReasonFitsTheCallersBuffer) {
  Bytes f = OnePixelFile();
  f[0] = 0x75;
  char sz[8] = "xxxxxxx";
  EXPECT_FALSE(KoCMPCheckCompressedSprite(f.data(), f.size(), sz, sizeof sz));
  EXPECT_STREQ(sz, "signatu");
  EXPECT_FALSE(KoCMPCheckCompressedSprite(f.data(), f.size(), nullptr, 0));
  EXPECT_FALSE(KoCMPCheckCompressedSprite(nullptr, 0, sz, sizeof sz));
  EXPECT_TRUE(KoCMPCheckCompressedSprite(OnePixelFile().data(), 63, nullptr, 0));
}

// Every truncation of a sound image with several cels is refused, and every
// image the checker passes decodes.
TEST(CodecCheck, AgreesWithTheDecoder) {
  VelSetOutputSink(QuietSink);
  const Written w = WriteLossless(MakeSprite({.dirs = 2, .frames = 5, .nSize = 12}).kc6);
  ASSERT_EQ(w.dwResult, 0u);
  const Bytes &f = w.kcc;
  EXPECT_TRUE(Check(f).first);
  for (size_t n = 0; n < f.size(); ++n) EXPECT_FALSE(Check(Bytes(f.begin(), f.begin() + n)).first) << n;
  for (size_t i = 0; i < f.size(); ++i) {
    Bytes g = f;
    g[i] ^= 0x21;
    if (!Check(g).first) continue;
    CELFILE *pFile = nullptr;
    DWORD dwSize = 0;
    EXPECT_EQ(KoCMPDecompressToCelFile(g.data(), (DWORD)g.size(), &pFile, &dwSize), 0u) << "byte " << i;
    if (pFile) KoFree(pFile, __FILE__, __LINE__, 0);
  }
}

// A sound sprite whose second cel is empty and w wide: decodable, and a stored
// cel file when w is at most CELFILE_MAXSIDE; past it the conversion refuses
// it, naming the side, instead of handing out a file its checker refuses.
TEST(CodecCheck, CelsPastTheStoredSideAreRefusedAsAStoredFile) {
  StartCapture();
  const struct {
    uint32_t w;
    DWORD dwResult;
  } atCases[] = {{8192, 0}, {8193, KOCMP_KCC_E_LIMIT}};
  for (const auto &c : atCases) {
    TDir d = OnePixel();
    d.codes[1] = 8;  // 14-bit widths
    d.cells.push_back(TCell{.w = c.w, .h = 0, .coded = 0});
    d.decodedSize = (35 + 3) + (35 + 0);
    const Bytes f = MakeKcc({d.build()}, 2);
    EXPECT_TRUE(Check(f).first) << c.w;
    CELFILE *pFile = nullptr;
    DWORD dwSize = 0;
    EXPECT_EQ(KoCMPDecompressToCelFile(f.data(), (DWORD)f.size(), &pFile, &dwSize), c.dwResult) << c.w;
    if (c.dwResult == 0) {
      ASSERT_NE(pFile, nullptr);
      char szWhy[256] = "";
      EXPECT_TRUE(KoCMPCheckCelFile(pFile, dwSize, szWhy, sizeof szWhy)) << szWhy;
      KoFree(pFile, __FILE__, __LINE__, 0);
    } else {
      EXPECT_EQ(pFile, nullptr);
      EXPECT_EQ(dwSize, 0u);
      EXPECT_TRUE(LogHas("Compressed sprite <memory> decodes to cels a stored cel file cannot hold: slot 1: dwWidth 8193"));
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Address space the process holds now, in bytes.
size_t AddressSpace() {
  size_t nPages = 0;
  if (FILE *pf = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(pf, "%zu", &nPages) != 1) nPages = 0;
    std::fclose(pf);
  }
  return nPages * 4096;
}

// In a child: decodes and checks f with 256 MiB of address space above what
// the process holds; exits 0 when both refuse it.
[[noreturn]] void DecodeUnderLimit(const Bytes &f) {
  VelSetOutputSink(QuietSink);
  const size_t nLimit = AddressSpace() + (256u << 20);
  const rlimit tLimit{nLimit, nLimit};
  if (setrlimit(RLIMIT_AS, &tLimit) != 0) std::_Exit(3);
  CELFILE *pFile = nullptr;
  DWORD dwSize = 0;
  if (KoCMPDecompressToCelFile(f.data(), (DWORD)f.size(), &pFile, &dwSize) != KOCMP_KCC_E_CORRUPT) std::_Exit(1);
  if (KoCMPCheckCompressedSprite(f.data(), f.size(), nullptr, 0)) std::_Exit(2);
  std::_Exit(0);
}

// 32 directions of one 1 x 1 cel, each claiming 51,848,960 decoded bytes (the
// most a direction of 256 cels could take): 1.66 GB in all from a 1,551-byte
// file. With 256 MiB of address space above what the process holds, the
// decode, the checker and the header reader must each refuse it and return.
TEST(CodecCheck, HugeDecodedSizeClaimsStayUnderAnAddressSpaceLimit) {
  if (SANITIZED) GTEST_SKIP() << "the address sanitizer reserves terabytes of address space";
  TDir d = OnePixel();
  d.decodedSize = 256u * (35u + 22500u + 2u * 16u * 5625u);
  const std::vector<Bytes> vDirs(32, d.build());
  const Bytes f = MakeKcc(vDirs, 1);
  EXPECT_EXIT(DecodeUnderLimit(f), ::testing::ExitedWithCode(0), "");
}

}  // namespace
