// Damaged .kcc data never harms the process: every truncation of a valid file
// and single-byte damage anywhere are rejected or decode to well-formed
// records, reading only the bytes given (exactly sized blocks, so the address
// sanitizer sees any stray read).
#include <gtest/gtest.h>

#include <memory>

#include "codec/Codec.h"
#include "codec/CodecTestUtil.h"

using namespace codectest;

namespace {

Bytes ValidFile() {
  const TSprite t = MakeSprite({.dirs = 2, .frames = 6, .nSize = 14, .emptyFrames = {2}, .topDownFrames = {4}});
  std::vector<DWORD> vdwExtra(t.cels.size(), 2);
  const CODECWRITEOPTIONS tOpt{.pdwExtraBytes = vdwExtra.data()};
  const Written w = Write(t.kc6, &tOpt);
  EXPECT_EQ(w.dwResult, 0u);
  return w.kcc;
}

// Decodes the whole image from an exactly sized copy; the cel count when it
// decodes, -1 when it is rejected.
int DecodeExact(const uint8_t *p, size_t n) {
  std::unique_ptr<BYTE[]> pCopy(new BYTE[n ? n : 1]);
  std::memcpy(pCopy.get(), p, n);
  CELFILE *pFile = nullptr;
  DWORD dwSize = 0;
  if (KoCMPDecompressToCelFile(pCopy.get(), (DWORD)n, &pFile, &dwSize) != 0) {
    EXPECT_EQ(pFile, nullptr);
    return -1;
  }
  const int nCels = (int)CelsOfStoredFile(reinterpret_cast<const uint8_t *>(pFile), dwSize).size();
  EXPECT_EQ((DWORD)nCels, pFile->dwNumDirections * pFile->dwCelsPerDirection);
  KoFree(pFile, __FILE__, __LINE__, 0);
  return nCels;
}

TEST(CodecDamage, EveryTruncationIsRejected) {
  VelSetOutputSink(QuietSink);
  const Bytes f = ValidFile();
  ASSERT_EQ(DecodeExact(f.data(), f.size()), 12);
  for (size_t n = 0; n < f.size(); ++n) EXPECT_EQ(DecodeExact(f.data(), n), -1) << "length " << n;

  // Each direction alone, cut at every length, straight into the decoder.
  KCCSPRITE tCel{};
  tCel.tHeader.dwNumDirections = 2;
  tCel.tHeader.dwCelsPerDirection = 6;
  tCel.dwOffsets[0] = Rd32(&f[15]);
  tCel.dwOffsets[1] = Rd32(&f[19]);
  tCel.dwOffsets[2] = (DWORD)f.size();
  for (int d = 0; d < 2; ++d) {
    const size_t nLen = tCel.dwOffsets[d + 1] - tCel.dwOffsets[d];
    for (size_t n = 0; n < nLen; ++n) {
      std::unique_ptr<BYTE[]> pChunk(new BYTE[n ? n : 1]);
      std::memcpy(pChunk.get(), f.data() + tCel.dwOffsets[d], n);
      TBlock tBlock{};
      DWORD dwSize = 7;
      EXPECT_EQ(Decompress(pChunk.get(), nullptr, (DWORD)n, &tCel, &tBlock, d, 1, &dwSize, "cut.kcc"), nullptr)
          << "direction " << d << " length " << n;
      EXPECT_EQ(dwSize, 0u);
    }
  }
  VelSetOutputSink(nullptr);
}

TEST(CodecDamage, DamagedBytesNeverHarmTheProcess) {
  VelSetOutputSink(QuietSink);
  const Bytes f = ValidFile();
  int nRejected = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    for (uint8_t bXor : {0x01, 0x10, 0x80, 0xFF}) {
      Bytes g = f;
      g[i] ^= bXor;
      nRejected += DecodeExact(g.data(), g.size()) < 0;
    }
  }
  EXPECT_GT(nRejected, 0);
  // Random bytes after a valid header and table.
  uint32_t dwSeed = 12345;
  for (int k = 0; k < 2000; ++k) {
    Bytes g(f.begin(), f.begin() + 23);
    const size_t n = 4 + (dwSeed % 300);
    for (size_t i = 0; i < n; ++i) {
      dwSeed = dwSeed * 1103515245u + 12345u;
      g.push_back((uint8_t)(dwSeed >> 16));
    }
    const uint32_t dwSecond = 23 + (uint32_t)(n / 2);
    std::memcpy(&g[19], &dwSecond, 4);
    // Plausible decoded sizes, so that the streams get read.
    const uint32_t dwDecoded0 = dwSeed % 3000, dwDecoded1 = (dwSeed >> 8) % 3000;
    std::memcpy(&g[23], &dwDecoded0, 4);
    std::memcpy(&g[dwSecond], &dwDecoded1, 4);
    DecodeExact(g.data(), g.size());
  }
  VelSetOutputSink(nullptr);
}

}  // namespace
