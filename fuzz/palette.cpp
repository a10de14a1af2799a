// Fuzz target over the palette file readers: the input becomes a file (raw
// when it is exactly 768 bytes, PCX otherwise) loaded by PaletteInit, then a
// few pixels are converted through the palette read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kocmp.h"

static void sQuiet(int32_t, const char *) {}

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
  if (PaletteInit(sszPath, 0, 255)) {
    const BYTE abSrc[12] = {0, 0, 0, 255, 255, 255, 10, 200, 30, 128, 64, 32};
    BYTE abDst[4];
    Palette24BitTo8BitImage(abSrc, abDst, 4, nullptr);
  }
  return 0;
}
