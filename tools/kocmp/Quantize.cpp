// Quantizing through the library's conversion palette.
#include "Quantize.h"

#include <cstdlib>
#include <unistd.h>

#include "Tool.h"

void QuantizerInit(const PaletteFile &tPalette) {
  // The conversion palette reads files only: it is handed the colours as
  // read here, as a raw file of a private temporary name, whatever the kind of
  // the user's file (and so never opens that file a second time).
  BYTE abRaw[PALETTE_RAW_BYTES];
  for (int i = 0; i < 256; i++) {
    abRaw[3 * i + 0] = tPalette.abEntries[4 * i + 2];
    abRaw[3 * i + 1] = tPalette.abEntries[4 * i + 1];
    abRaw[3 * i + 2] = tPalette.abEntries[4 * i + 0];
  }
  const char *pszTmp = getenv("TMPDIR");
  std::string sTemp = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/kocmp-palette-XXXXXX";
  int fd = mkstemp(sTemp.data());
  if (fd < 0) Fail("cannot create a temporary palette file in %s", sTemp.c_str());
  bool bOk = write(fd, abRaw, sizeof abRaw) == (ssize_t)sizeof abRaw;
  bOk = close(fd) == 0 && bOk;
  bOk = bOk && PaletteInit(sTemp.c_str(), 1, 255);
  unlink(sTemp.c_str());
  if (!bOk) Fail("%s: the library could not load the palette", tPalette.sPath.c_str());
}

std::vector<BYTE> QuantizeRgba(const std::vector<BYTE> &abRgba) {
  size_t nPixels = abRgba.size() / 4;
  std::vector<BYTE> abBgr(nPixels * 3), abOut(nPixels);
  for (size_t i = 0; i < nPixels; i++) {
    abBgr[3 * i + 0] = abRgba[4 * i + 2];
    abBgr[3 * i + 1] = abRgba[4 * i + 1];
    abBgr[3 * i + 2] = abRgba[4 * i + 0];
  }
  if (nPixels) Palette24BitTo8BitImage(abBgr.data(), abOut.data(), (int32_t)nPixels, nullptr);
  for (size_t i = 0; i < nPixels; i++)
    if (abRgba[4 * i + 3] == 0) abOut[i] = 0;
  return abOut;
}

std::vector<BYTE> ImageIndices(const PngImage &tImage, bool bQuantizerReady, const std::string &sPath) {
  if (tImage.bIndexed) return tImage.abPixels;
  if (!bQuantizerReady) Fail("%s: a true-colour image needs --palette to be quantized", sPath.c_str());
  return QuantizeRgba(tImage.abPixels);
}

std::vector<BYTE> ImageBgr(const PngImage &tImage, const PaletteFile *ptPalette, DWORD dwTransparent) {
  size_t nPixels = (size_t)tImage.nWidth * (size_t)tImage.nHeight;
  std::vector<BYTE> abBgr(nPixels * 3);
  for (size_t i = 0; i < nPixels; i++) {
    BYTE r, g, b, a;
    if (tImage.bIndexed) {
      BYTE bIndex = tImage.abPixels[i];
      // An indexed image's own palette gives its colours; index 0 is transparent.
      const BYTE *p = ptPalette ? &ptPalette->abEntries[4 * bIndex] : &tImage.abPalette[4 * bIndex];
      r = p[0], g = p[1], b = p[2], a = bIndex == 0 ? 0 : 255;
    } else {
      r = tImage.abPixels[4 * i], g = tImage.abPixels[4 * i + 1], b = tImage.abPixels[4 * i + 2];
      a = tImage.abPixels[4 * i + 3];
    }
    if (a == 0) {
      b = (BYTE)dwTransparent, g = (BYTE)(dwTransparent >> 8), r = (BYTE)(dwTransparent >> 16);
    }
    abBgr[3 * i + 0] = b, abBgr[3 * i + 1] = g, abBgr[3 * i + 2] = r;
  }
  return abBgr;
}
