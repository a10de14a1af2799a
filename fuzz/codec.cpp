// libFuzzer target: the checker and the whole-image decode on the input (they
// must agree), the .kcc header reader on it as a file under a temporary data
// root, then the decoder on every direction alone and on all of them at once,
// each from exactly its own bytes, with each of the decoder's kernels (which
// must give the same answer, byte for byte). Decoded sizes are not capped here: the
// run's -malloc_limit_mb and -rss_limit_mb catch a file that makes the decoder
// reserve more than its cells can fill.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <stdio.h>
#include <unistd.h>

#include "codec/Codec.h"
#include "common/TempDir.h"
#include "codec/CodecInternal.h"
#include "frame/Cpu.h"
#include "kocmp.h"

namespace {

void sQuiet(int32_t, const char *) {}

const std::string &sDataRoot() {
  static const std::string s = [] {
    std::string sDir = TestMakeTempDir("fuzz_codec");
    return sDir.empty() ? std::string("/tmp") : sDir;
  }();
  return s;
}

void sDecode(const uint8_t *pFile, size_t nSize, KCCSPRITE *ptCel, int nFirst, int nCount) {
  const DWORD dwFrom = ptCel->dwOffsets[nFirst], dwTo = ptCel->dwOffsets[nFirst + nCount];
  if (dwTo > nSize || dwFrom >= dwTo) return;
  const size_t n = dwTo - dwFrom;
  std::unique_ptr<BYTE[]> pChunk(new BYTE[n]);
  std::memcpy(pChunk.get(), pFile + dwFrom, n);
  void *ap[2] = {nullptr, nullptr};
  int32_t aanOffsets[2][KCC_OFFSETS] = {};
  DWORD adwSize[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const KOCPUFORCE tLevel(k == 0 ? KOCPU_PORTABLE : KOCPU_NUMLEVELS);
    ap[k] = CodecDecompress(pChunk.get(), nullptr, (DWORD)n, &ptCel->tHeader, ptCel->dwOffsets, aanOffsets[k], nFirst,
                            nCount, &adwSize[k], "fuzz.kcc");
  }
  if ((ap[0] == nullptr) != (ap[1] == nullptr)) abort();
  if (ap[0] && (adwSize[0] != adwSize[1] || std::memcmp(ap[0], ap[1], adwSize[0]) != 0 ||
                std::memcmp(aanOffsets[0] + nFirst, aanOffsets[1] + nFirst, sizeof(int32_t) * nCount) != 0))
    abort();
  for (void *p : ap)
    if (p) KoFreePool(nullptr, p, __FILE__, __LINE__, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  static const bool fSetUp = [] {
    VelSetOutputSink(sQuiet);
    VelSetDataRoot(sDataRoot().c_str());
    CodecLockInit();
    return true;
  }();
  (void)fSetUp;
  {
    std::unique_ptr<BYTE[]> pCopy(new BYTE[nSize ? nSize : 1]);
    if (nSize) std::memcpy(pCopy.get(), pData, nSize);
    const bool fSound = KoCMPCheckCompressedSprite(pCopy.get(), nSize, nullptr, 0) != FALSE;
    CELFILE *pFile = nullptr;
    DWORD dwSize = 0;
    // Decodable: made into a stored file, or refused only as one.
    const bool fDecoded = KoCMPDecompressToCelFile(pCopy.get(), (DWORD)nSize, &pFile, &dwSize) != KOCMP_KCC_E_CORRUPT;
    if (pFile) KoFree(pFile, __FILE__, __LINE__, 0);
    if (fSound != fDecoded) abort();
  }
  const std::string sPath = sDataRoot() + "/f.kcc";
  FILE *pf = fopen(sPath.c_str(), "wb");
  if (!pf) return 0;
  fwrite(pData, 1, nSize, pf);
  fclose(pf);

  KCCSPRITE tCel{};
  if (!CodecReadHeader("f.kcc", &tCel.tHeader, tCel.dwOffsets)) return 0;
  const int nDirs = (int)tCel.tHeader.dwNumDirections;
  for (int d = 0; d < nDirs; ++d) sDecode(pData, nSize, &tCel, d, 1);
  if (nDirs > 1) sDecode(pData, nSize, &tCel, 0, nDirs);
  return 0;
}
