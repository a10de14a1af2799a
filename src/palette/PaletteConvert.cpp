// The conversion palette and its quantizer for 24-bit data.
//
// Palette files read by PaletteInit:
//   raw: exactly 768 bytes, 256 colours of 3 bytes stored blue, green, red.
//   PCX: a 128-byte header whose byte 0 is 0x0A, byte 1 is 5 (version) and
//        byte 3 is 8 (bits per pixel); the last 769 bytes of the file are the
//        marker 0x0C followed by 256 colours of 3 bytes red, green, blue.
// 24-bit pixels are three bytes blue, green, red, the order the quantizer takes.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "frame/archive.h"
#include "palette/PaletteMatch.h"

// Palette file layouts.
static constexpr off_t PALETTE_RAWFILESIZE = 768;        // a raw palette file, exactly
static constexpr size_t PCX_HEADERSIZE = 128;
static constexpr BYTE PCX_MANUFACTURER = 0x0A;           // header byte 0
static constexpr BYTE PCX_VERSION = 5;                   // header byte 1
static constexpr BYTE PCX_BITSPERPIXEL = 8;              // header byte 3
static constexpr size_t PCX_PALETTEBLOCKSIZE = 769;      // marker and 256 x 3 bytes, at the end
static constexpr BYTE PCX_PALETTEMARKER = 0x0C;

// The fix-black rule of the image conversion.
static constexpr BYTE PALETTE_NEARBLACK = 10;            // all three bytes at most this
static constexpr BYTE PALETTE_FIXBLACK[3] = {4, 0, 0};   // quantized instead (blue, green, red)

struct CONVERSIONSTATE {
  BYTE abRed[NUMBER_PALETTE_ENTRIES];
  BYTE abGreen[NUMBER_PALETTE_ENTRIES];
  BYTE abBlue[NUMBER_PALETTE_ENTRIES];
  BOOL bLoaded;
  int32_t nFirst, nLast;          // search range
  BOOL bSquares;                  // set once PaletteInit built the squares table
  uint32_t adwSquares[512];       // d * d at index d + 256, d from -256 to 255
  DWORD dwTransparent;            // blue, green, red from the low byte
  BOOL bTest;
  BOOL bMask;
  BYTE abMask[NUMBER_PALETTE_ENTRIES];
  BOOL bFixBlack;

  // Fast search over the eligible entries; it depends on the palette, the range
  // and the mask only, and is rebuilt on first use after one of those changes.
  // The transparent colour and the test flag are applied before it is asked.
  bool bSearchStale;
  std::unique_ptr<PALETTEMATCH> ptMatch;
};

static CONVERSIONSTATE sgtConv;  // all 0 at load

static void sSearchChanged() {
  sgtConv.bSearchStale = true;
}

static void sRebuildSearch() {
  if (!sgtConv.ptMatch) sgtConv.ptMatch = std::make_unique<PALETTEMATCH>();
  BYTE abRed[256], abGreen[256], abBlue[256], abIndex[256];
  int32_t n = 0;
  for (int32_t i = sgtConv.nFirst; i <= sgtConv.nLast; ++i) {
    if (sgtConv.bMask && !sgtConv.abMask[i]) continue;
    abRed[n] = sgtConv.abRed[i];
    abGreen[n] = sgtConv.abGreen[i];
    abBlue[n] = sgtConv.abBlue[i];
    abIndex[n] = (BYTE)i;
    ++n;
  }
  PaletteMatchInit(sgtConv.ptMatch.get(), abRed, abGreen, abBlue, abIndex, n);
  sgtConv.bSearchStale = false;
}

static inline uint32_t sPixelKey(BYTE bBlue, BYTE bGreen, BYTE bRed) {
  return (uint32_t)bBlue | ((uint32_t)bGreen << 8) | ((uint32_t)bRed << 16);
}

static inline bool sIsTransparent(uint32_t dwKey) {
  return sgtConv.bTest && dwKey == (sgtConv.dwTransparent & 0xFFFFFFu);
}

// The quantizer once the search is up to date.
static inline BYTE sQuantize(BYTE bBlue, BYTE bGreen, BYTE bRed) {
  if (sIsTransparent(sPixelKey(bBlue, bGreen, bRed))) return 0;
  // Before the first PaletteInit every distance is 0 and the range is entry 0.
  if (!sgtConv.bSquares) return 0;
  return PaletteMatchFind(sgtConv.ptMatch.get(), PaletteMatchColor(bRed, bGreen, bBlue));
}

BYTE PaletteQuantizeNaive(BYTE bBlue, BYTE bGreen, BYTE bRed) {
  // Tested once: inside the loop it answers 0 at the first eligible entry, and
  // with none eligible the answer is 0 as well.
  if (sIsTransparent(sPixelKey(bBlue, bGreen, bRed))) return 0;
  uint32_t dwBest = 0x7FFFFFFFu;
  BYTE bResult = 0;
  for (int32_t i = sgtConv.nFirst; i <= sgtConv.nLast; ++i) {
    if (sgtConv.bMask && !sgtConv.abMask[i]) continue;
    const uint32_t dwDist = sgtConv.adwSquares[bBlue - sgtConv.abBlue[i] + 256] +
                            sgtConv.adwSquares[bGreen - sgtConv.abGreen[i] + 256] +
                            sgtConv.adwSquares[bRed - sgtConv.abRed[i] + 256];
    if (dwDist < dwBest) {
      dwBest = dwDist;
      bResult = (BYTE)i;
    }
  }
  return bResult;
}

// The debugger output keeps its fixed texts; the log says which file, of what
// kind and size, and why it was refused (with no sink, the log reaches standard
// error and the debugger output does not).
static void sOpenFailed(const char *pszPath, int nErrno) {
  try {
    VelDebugOutput((std::string("Unable to open ") + pszPath + "\n").c_str());
  } catch (const std::bad_alloc &) {
    VelDebugOutput("Unable to open \n");
  }
  LogMessage("PaletteInit: cannot open \"%s\" (%s)", pszPath, std::strerror(nErrno));
}

// RAII for the palette files.
struct FILECLOSER {
  void operator()(FILE *pf) const { std::fclose(pf); }
};
using FILEPTR = std::unique_ptr<FILE, FILECLOSER>;

// nSize: the file's size as PaletteInit found it, for the log line.
static BOOL sLoadPCX(const char *pszPath, long long nSize) {
  FILEPTR pf(ArchiveOpenCallerFile(pszPath));
  if (!pf) {
    sOpenFailed(pszPath, errno);
    return FALSE;
  }
  BYTE abHeader[PCX_HEADERSIZE];
  const size_t nHeader = std::fread(abHeader, 1, PCX_HEADERSIZE, pf.get());
  if (nHeader != PCX_HEADERSIZE || abHeader[0] != PCX_MANUFACTURER || abHeader[1] != PCX_VERSION ||
      abHeader[3] != PCX_BITSPERPIXEL) {
    VelDebugOutput("File is not a valid 256-color PCX file.\n");
    if (nHeader != PCX_HEADERSIZE)
      LogMessage("PaletteInit: \"%s\" refused: %lld bytes, neither a raw palette (%lld bytes) nor a PCX file "
                 "(shorter than its %zu-byte header)", pszPath, nSize, (long long)PALETTE_RAWFILESIZE, PCX_HEADERSIZE);
    else
      LogMessage("PaletteInit: \"%s\" refused: %lld bytes, neither a raw palette (%lld bytes) nor a 256-colour PCX "
                 "file (bytes 0, 1, 3 are 0x%02X 0x%02X 0x%02X, not 0x%02X 0x%02X 0x%02X)", pszPath, nSize,
                 (long long)PALETTE_RAWFILESIZE, abHeader[0], abHeader[1], abHeader[3], PCX_MANUFACTURER, PCX_VERSION,
                 PCX_BITSPERPIXEL);
    return FALSE;
  }
  BYTE abBlock[PCX_PALETTEBLOCKSIZE];
  // A file shorter than the block cannot be seeked into: the same refusal.
  const bool bRead = fseeko(pf.get(), -(off_t)PCX_PALETTEBLOCKSIZE, SEEK_END) == 0 &&
                     std::fread(abBlock, 1, PCX_PALETTEBLOCKSIZE, pf.get()) == PCX_PALETTEBLOCKSIZE;
  if (!bRead || abBlock[0] != PCX_PALETTEMARKER) {
    VelDebugOutput("Unable to extract palette from\n");
    if (!bRead)
      LogMessage("PaletteInit: \"%s\" refused: a PCX file of %lld bytes, shorter than its %zu-byte palette block",
                 pszPath, nSize, PCX_PALETTEBLOCKSIZE);
    else
      LogMessage("PaletteInit: \"%s\" refused: a PCX file of %lld bytes whose palette block (its last %zu bytes) "
                 "does not start with 0x%02X (it starts with 0x%02X)", pszPath, nSize, PCX_PALETTEBLOCKSIZE,
                 PCX_PALETTEMARKER, abBlock[0]);
    return FALSE;
  }
  for (int i = 0; i < NUMBER_PALETTE_ENTRIES; ++i) {
    sgtConv.abRed[i] = abBlock[3 * i + 1];
    sgtConv.abGreen[i] = abBlock[3 * i + 2];
    sgtConv.abBlue[i] = abBlock[3 * i + 3];
  }
  return TRUE;
}

extern "C" {

KOCMP_API BOOL PaletteInit(const char *pszPalette, int32_t PaletteStartEntry, int32_t PaletteEndEntry) {
  KOASSERT(pszPalette != NULL);
  KOASSERT(PaletteStartEntry <= PaletteEndEntry);
  KOASSERT(PaletteStartEntry >= 0);
  KOASSERT(PaletteEndEntry < NUMBER_PALETTE_ENTRIES);

  // Entry 0 is the transparent index of cel pixels: never a colour match.
  sgtConv.nFirst = 1;
  sgtConv.nLast = PaletteEndEntry;
  for (int32_t d = -256; d < 256; ++d) sgtConv.adwSquares[d + 256] = (uint32_t)(d * d);
  sgtConv.bSquares = TRUE;
  sgtConv.dwTransparent = 0;
  sSearchChanged();

  if (pszPalette[0] == '\0') {
    for (int i = 0; i < NUMBER_PALETTE_ENTRIES; ++i)
      sgtConv.abRed[i] = sgtConv.abGreen[i] = sgtConv.abBlue[i] = (BYTE)i;
    sgtConv.bLoaded = TRUE;
    return TRUE;
  }

  FILEPTR pf(ArchiveOpenCallerFile(pszPalette));
  if (!pf) {
    sOpenFailed(pszPalette, errno);
    return FALSE;
  }
  off_t nSize = -1;
  if (fseeko(pf.get(), 0, SEEK_END) == 0) nSize = ftello(pf.get());
  if (nSize == PALETTE_RAWFILESIZE) {
    BYTE abRaw[PALETTE_RAWFILESIZE];
    std::rewind(pf.get());
    const size_t nRead = std::fread(abRaw, 1, sizeof(abRaw), pf.get());
    if (nRead == sizeof(abRaw)) {
      for (int i = 0; i < NUMBER_PALETTE_ENTRIES; ++i) {
        sgtConv.abBlue[i] = abRaw[3 * i];
        sgtConv.abGreen[i] = abRaw[3 * i + 1];
        sgtConv.abRed[i] = abRaw[3 * i + 2];
      }
      sgtConv.bLoaded = TRUE;
    } else {
      LogMessage("PaletteInit: \"%s\" refused: a raw palette of %lld bytes, only %zu read", pszPalette,
                 (long long)PALETTE_RAWFILESIZE, nRead);
      sgtConv.bLoaded = FALSE;
    }
    return sgtConv.bLoaded;
  }
  pf.reset();
  sgtConv.bLoaded = sLoadPCX(pszPalette, (long long)nSize);
  return sgtConv.bLoaded;
}

// The fast search allocates its working memory as it goes; when that fails the
// plain search answers (the same index) and the fast one starts afresh later.
KOCMP_API BYTE Palette24BitTo8BitPixel(BYTE bBlue, BYTE bGreen, BYTE bRed) {
  try {
    if (sgtConv.bSearchStale) sRebuildSearch();
    return sQuantize(bBlue, bGreen, bRed);
  } catch (const std::bad_alloc &) {
    sgtConv.bSearchStale = true;
    return PaletteQuantizeNaive(bBlue, bGreen, bRed);
  }
}

// The pixel's bytes after the fix-black rule.
static inline void sFixBlack(bool bFix, BYTE *pb0, BYTE *pb1, BYTE *pb2) {
  if (bFix && *pb0 <= PALETTE_NEARBLACK && *pb1 <= PALETTE_NEARBLACK && *pb2 <= PALETTE_NEARBLACK) {
    *pb0 = PALETTE_FIXBLACK[0];
    *pb1 = PALETTE_FIXBLACK[1];
    *pb2 = PALETTE_FIXBLACK[2];
  }
}

// The built-in quantizer over a whole image, a run of neighbours at a time.
static void sConvertFast(const BYTE *pbSrc24, BYTE *pbDst8, int32_t nPixels, bool bFix) {
  if (nPixels <= 0) return;
  const DWORD dwT = sgtConv.dwTransparent;
  const PALETTEPIXELRULES tRules = {
      sgtConv.bTest ? PaletteMatchColor(dwT >> 16 & 0xFF, dwT >> 8 & 0xFF, dwT & 0xFF) : PALETTEMATCH_NOCOLOR, bFix,
      PALETTE_NEARBLACK, PaletteMatchColor(PALETTE_FIXBLACK[2], PALETTE_FIXBLACK[1], PALETTE_FIXBLACK[0])};
  PaletteMatchConvert(sgtConv.ptMatch.get(), pbSrc24, pbDst8, (uint32_t)nPixels, tRules);
}

KOCMP_API int32_t Palette24BitTo8BitImage(const BYTE *pbSrc24, BYTE *pbDst8, int32_t nPixels,
                                          PALETTEQUANTIZEFUNC pfnQuantize) {
  if (!sgtConv.bLoaded) return 0;
  const bool bFix = sgtConv.bFixBlack != 0;
  if (!pfnQuantize) {
    try {
      if (sgtConv.bSearchStale) sRebuildSearch();
      sConvertFast(pbSrc24, pbDst8, nPixels, bFix);
      return 0;
    } catch (const std::bad_alloc &) {
      // Answers already written are the plain search's too; all are redone.
      sgtConv.bSearchStale = true;
      pfnQuantize = PaletteQuantizeNaive;
    }
  }
  for (int32_t i = 0; i < nPixels; ++i, pbSrc24 += 3) {
    BYTE b0 = pbSrc24[0], b1 = pbSrc24[1], b2 = pbSrc24[2];
    sFixBlack(bFix, &b0, &b1, &b2);
    pbDst8[i] = pfnQuantize(b0, b1, b2);
  }
  return 0;
}

KOCMP_API void PaletteSetTransparency(DWORD dwColor) {
  sgtConv.dwTransparent = dwColor;
}

KOCMP_API void PaletteTestBackground(BOOL bTest) {
  sgtConv.bTest = bTest;
}

KOCMP_API void PaletteSetMask(const BYTE *pbMask) {
  std::memcpy(sgtConv.abMask, pbMask, sizeof(sgtConv.abMask));
  sgtConv.bMask = TRUE;
  sSearchChanged();
}

KOCMP_API void PaletteFixBlack(BOOL bFix) {
  sgtConv.bFixBlack = bFix;
}

}  // extern "C"
