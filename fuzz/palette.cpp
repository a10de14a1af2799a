// Fuzz target over the palette file readers and the conversion: the input
// becomes a file (raw when it is exactly 768 bytes, PCX otherwise) loaded by
// PaletteInit; then the input itself, read as pixels (a few hundred or more,
// so runs of every length reach each vector kernel and its tail), is converted
// at every vector width under switches and a mask taken from the input, and
// each answer must be the plain search's.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kocmp.h"
#include "frame/Cpu.h"
#include "palette/PaletteMatch.h"

static void sQuiet(int32_t, const char *) {}

static constexpr size_t MAXPIXELS = 4096;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t nSize) {
  static int sfd = -1;
  static char sszPath[64];
  if (sfd < 0) {
    VelSetOutputSink(sQuiet);
    sfd = memfd_create("palette", 0);
    if (sfd < 0) std::abort();
    std::snprintf(sszPath, sizeof sszPath, "/proc/self/fd/%d", sfd);
  }
  if (ftruncate(sfd, 0) != 0 || pwrite(sfd, pbData, nSize, 0) != (ssize_t)nSize) std::abort();
  if (!PaletteInit(sszPath, 0, nSize ? 128 + pbData[nSize - 1] % 128 : 255)) return 0;

  const uint32_t nPixels = (uint32_t)std::min(nSize / 3, MAXPIXELS);
  const BYTE bSwitches = nSize > 1 ? pbData[nSize - 2] : 0;
  // The first pixel is the transparent colour (blue, green, red).
  PaletteSetTransparency(nSize >= 3 ? (DWORD)(pbData[0] | pbData[1] << 8 | pbData[2] << 16) : 0);
  PaletteTestBackground(bSwitches & 1);
  PaletteFixBlack(bSwitches >> 1 & 1);
  BYTE abMask[256];
  for (int i = 0; i < 256; ++i) abMask[i] = (bSwitches & 4) ? (BYTE)(pbData[(7 * i) % nSize] & 3) : 1;

  const bool bFix = bSwitches >> 1 & 1;
  std::vector<BYTE> abWant(nPixels), abGot(nPixels + 1);
  for (int32_t nLevel = 0; nLevel <= KoCpuDetectedLevel(); ++nLevel) {
    const KOCPUFORCE tLevel(nLevel);
    PaletteSetMask(abMask);  // the search is set up again at this level
    if (nLevel == 0) {
      for (uint32_t i = 0; i < nPixels; ++i) {
        BYTE b0 = pbData[3 * i], b1 = pbData[3 * i + 1], b2 = pbData[3 * i + 2];
        if (bFix && b0 <= 10 && b1 <= 10 && b2 <= 10) b0 = 4, b1 = 0, b2 = 0;
        abWant[i] = PaletteQuantizeNaive(b0, b1, b2);
      }
    }
    abGot[nPixels] = 0xEE;
    Palette24BitTo8BitImage(pbData, abGot.data(), (int32_t)nPixels, nullptr);
    if (abGot[nPixels] != 0xEE || !std::equal(abWant.begin(), abWant.end(), abGot.begin())) std::abort();
  }
  return 0;
}
