// Quantizing through the library's conversion palette.
#include "Quantize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

#include "Tool.h"

namespace {

// What QuantizerInit loaded, for the entry 0 count and the PSNR.
struct QuantizerState {
  bool bLoaded = false;
  std::string sPath;
  BYTE abEntries[256 * 4];
  uint64_t qwEntryZeroPixels = 0;
};
QuantizerState sgtQuantizer;

}  // namespace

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
  sgtQuantizer.bLoaded = true;
  sgtQuantizer.sPath = tPalette.sPath;
  memcpy(sgtQuantizer.abEntries, tPalette.abEntries, sizeof sgtQuantizer.abEntries);
  sgtQuantizer.qwEntryZeroPixels = 0;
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
  const BYTE *pbZero = sgtQuantizer.abEntries;
  for (size_t i = 0; i < nPixels; i++) {
    const BYTE *p = &abRgba[4 * i];
    if (p[3] == 0)
      abOut[i] = 0;
    else if (p[0] == pbZero[0] && p[1] == pbZero[1] && p[2] == pbZero[2])
      sgtQuantizer.qwEntryZeroPixels++;
  }
  return abOut;
}

void QuantizeNoteBgr(const BYTE *pbBgr, size_t nPixels, DWORD dwTransparent) {
  const BYTE *pbZero = sgtQuantizer.abEntries;
  BYTE abClear[3] = {(BYTE)dwTransparent, (BYTE)(dwTransparent >> 8), (BYTE)(dwTransparent >> 16)};
  for (size_t i = 0; i < nPixels; i++) {
    const BYTE *p = pbBgr + 3 * i;
    if (p[2] == pbZero[0] && p[1] == pbZero[1] && p[0] == pbZero[2] && memcmp(p, abClear, 3) != 0)
      sgtQuantizer.qwEntryZeroPixels++;
  }
}

uint64_t QuantizeWarnEntryZero() {
  uint64_t qw = sgtQuantizer.qwEntryZeroPixels;
  sgtQuantizer.qwEntryZeroPixels = 0;
  if (!qw || !sgtQuantizer.bLoaded) return qw;
  const BYTE *p = sgtQuantizer.abEntries;
  BYTE bNearest = Palette24BitTo8BitPixel(p[2], p[1], p[0]);
  const BYTE *q = sgtQuantizer.abEntries + 4 * bNearest;
  Warn("%s: entry 0 holds %02x%02x%02x (red %u, green %u, blue %u), a colour of the art, but entry 0 is the "
       "transparent index: %llu pixel%s of that colour went to entry %u (%02x%02x%02x), the nearest other entry",
       sgtQuantizer.sPath.c_str(), p[0], p[1], p[2], p[0], p[1], p[2], (unsigned long long)qw, qw == 1 ? "" : "s",
       bNearest, q[0], q[1], q[2]);
  return qw;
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

void FitSample::Add(const BYTE *pbRgba) {
  if (nSeen++ % nStride) return;
  abRgba.insert(abRgba.end(), pbRgba, pbRgba + 4);
  if (abRgba.size() / 4 < QUANTIZE_FIT_SAMPLE) return;
  // Full: every other pixel kept, and from now on every other one taken.
  size_t n = 0;
  for (size_t i = 0; i < abRgba.size() / 4; i += 2, n++) memmove(&abRgba[4 * n], &abRgba[4 * i], 4);
  abRgba.resize(4 * n);
  nStride *= 2;
}

std::vector<BYTE> PaletteRgb(const PaletteFile &tPalette) {
  std::vector<BYTE> ab;
  for (int i = 0; i < 256; i++) ab.insert(ab.end(), tPalette.abEntries + 4 * i, tPalette.abEntries + 4 * i + 3);
  return ab;
}

double QuantizeCheckFit(const std::vector<BYTE> &abSampleRgba, const PaletteFile &tPalette) {
  QuantizerInit(tPalette);
  const double dPsnr = QuantizePsnr({&abSampleRgba}, nullptr);
  if (dPsnr >= QUANTIZE_WARN_PSNR) return dPsnr;
  PaletteFile tSwapped = tPalette;
  for (int i = 0; i < 256; i++) std::swap(tSwapped.abEntries[4 * i], tSwapped.abEntries[4 * i + 2]);
  QuantizerInit(tSwapped);
  const double dSwapped = QuantizePsnr({&abSampleRgba}, nullptr);
  QuantizerInit(tPalette);
  std::string sHint;
  // Much better: by at least this many dB.
  constexpr double dMuchBetter = 6.0;
  if (dSwapped >= dPsnr + dMuchBetter) {
    const bool bRaw = tPalette.eKind == PALETTEKIND_RAW || tPalette.eKind == PALETTEKIND_RAWRGB;
    sHint = Format("; with red and blue swapped it measures %s", std::isinf(dSwapped) ? "exact" : Format("%.2f dB", dSwapped).c_str());
    if (bRaw) sHint += gtToolOptions.bRawRgb ? ": leave --rgb out (the file is blue, green, red)"
                                             : ": try --rgb (the file is red, green, blue)";
  }
  Warn("%s: the art measures %.2f dB PSNR through this palette, below %.0f dB: is it the art's palette?%s",
       tPalette.sPath.c_str(), dPsnr, QUANTIZE_WARN_PSNR, sHint.c_str());
  return dPsnr;
}

// ---- palettes made from art ------------------------------------------------------

namespace {

constexpr int MAKE_MAX_PASSES = 16;
// Refinement stops once a pass lowers the squared error by less than this part.
constexpr double MAKE_MIN_GAIN = 0.005;
constexpr uint32_t COLOR_SPACE = 1u << 24;

uint32_t sPack(int r, int g, int b) { return (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b; }

struct HistColor {
  BYTE ab[3];  // red, green, blue
  uint32_t dwCount;
};

// A box of median cut: colours [nBegin, nEnd) of the list.
struct Box {
  size_t nBegin, nEnd;
  double dError;  // weighted squared distance to the box's mean
  int nAxis;      // axis of the largest spread
  double adMean[3];
};

Box sMeasure(const std::vector<HistColor> &at, size_t nBegin, size_t nEnd) {
  Box t{nBegin, nEnd, 0, 0, {0, 0, 0}};
  double dW = 0, adS[3] = {0, 0, 0}, adQ[3] = {0, 0, 0};
  for (size_t i = nBegin; i < nEnd; i++) {
    double w = at[i].dwCount;
    dW += w;
    for (int c = 0; c < 3; c++) adS[c] += w * at[i].ab[c], adQ[c] += w * at[i].ab[c] * at[i].ab[c];
  }
  double dBest = -1;
  for (int c = 0; c < 3; c++) {
    t.adMean[c] = adS[c] / dW;
    double dVar = adQ[c] - adS[c] * adS[c] / dW;
    t.dError += dVar;
    if (dVar > dBest) dBest = dVar, t.nAxis = c;
  }
  if (nEnd - nBegin < 2) t.dError = 0;
  return t;
}

// Splits a box at the weighted median of its widest axis.
void sSplit(std::vector<HistColor> &at, const Box &t, Box *ptA, Box *ptB) {
  int c = t.nAxis;
  std::sort(at.begin() + (ptrdiff_t)t.nBegin, at.begin() + (ptrdiff_t)t.nEnd,
            [c](const HistColor &x, const HistColor &y) { return x.ab[c] < y.ab[c]; });
  double dTotal = 0;
  for (size_t i = t.nBegin; i < t.nEnd; i++) dTotal += at[i].dwCount;
  double dSum = 0;
  size_t nSplit = t.nBegin + 1;
  for (size_t i = t.nBegin; i < t.nEnd - 1; i++) {
    dSum += at[i].dwCount;
    nSplit = i + 1;
    if (dSum >= dTotal / 2) break;
  }
  *ptA = sMeasure(at, t.nBegin, nSplit);
  *ptB = sMeasure(at, nSplit, t.nEnd);
}

BYTE sRound(double d) { return (BYTE)std::clamp((int)std::lround(d), 0, 255); }

// Median cut: the box of the largest error is split until there are nBoxes or
// no box can be split.
std::vector<Box> sMedianCut(std::vector<HistColor> &atColors, size_t nBoxes) {
  std::vector<Box> atBoxes = {sMeasure(atColors, 0, atColors.size())};
  while (atBoxes.size() < nBoxes) {
    size_t nWorst = 0;
    for (size_t i = 1; i < atBoxes.size(); i++)
      if (atBoxes[i].dError > atBoxes[nWorst].dError) nWorst = i;
    if (atBoxes[nWorst].dError <= 0) break;
    Box tA, tB;
    sSplit(atColors, atBoxes[nWorst], &tA, &tB);
    atBoxes[nWorst] = tA;
    atBoxes.push_back(tB);
  }
  return atBoxes;
}

// k-means: each colour to its nearest entry (1 to nEntries-1, the library's
// search), each free entry [nFirstFree, nEntries) to the mean of its colours,
// until none moves; the passes made.
int sKMeans(const std::vector<HistColor> &atColors, BYTE *abEntries, int nFirstFree, int nEntries) {
  const KOPALENTRY *ptSearch = reinterpret_cast<const KOPALENTRY *>(abEntries) + 1;
  std::vector<double> adSum((size_t)nEntries * 4);
  double dLastError = INFINITY;
  int nPasses = 0;
  for (int nPass = 0; nPass < MAKE_MAX_PASSES; nPass++) {
    std::fill(adSum.begin(), adSum.end(), 0.0);
    double dError = 0;
    for (const HistColor &t : atColors) {
      size_t j = 1 + (size_t)GetClosestColor(ptSearch, nEntries - 1, t.ab[0], t.ab[1], t.ab[2]);
      double w = t.dwCount;
      for (int c = 0; c < 3; c++) {
        double d = (double)t.ab[c] - abEntries[4 * j + (size_t)c];
        dError += w * d * d;
        adSum[4 * j + (size_t)c] += w * t.ab[c];
      }
      adSum[4 * j + 3] += w;
    }
    nPasses = nPass + 1;
    // The error of this pass's assignment: moving the means only lowers it further.
    if (dLastError - dError < MAKE_MIN_GAIN * dLastError) break;
    dLastError = dError;
    bool bMoved = false;
    for (int j = nFirstFree; j < nEntries; j++) {
      double w = adSum[4 * (size_t)j + 3];
      if (w == 0) continue;  // no colour chose it: it stays where median cut put it
      for (int c = 0; c < 3; c++) {
        BYTE b = sRound(adSum[4 * (size_t)j + (size_t)c] / w);
        bMoved = bMoved || b != abEntries[4 * j + c];
        abEntries[4 * j + c] = b;
      }
    }
    if (!bMoved) break;
  }
  return nPasses;
}

}  // namespace

PaletteMakeResult PaletteMake(const std::vector<const std::vector<BYTE> *> &apRgba, const std::vector<BYTE> &abKeep) {
  PaletteMakeResult tResult{};
  std::vector<uint32_t> adwCount(COLOR_SPACE, 0);
  for (const std::vector<BYTE> *pab : apRgba)
    for (size_t i = 0; i + 3 < pab->size(); i += 4)
      if ((*pab)[i + 3]) {
        uint32_t &dw = adwCount[sPack((*pab)[i], (*pab)[i + 1], (*pab)[i + 2])];
        if (dw != UINT32_MAX) dw++;
        tResult.qwPixels++;
      }
  if (!tResult.qwPixels) Fail("the art has no opaque pixel to take colours from");

  // Kept colours first, each once, at entries 1 on.
  std::vector<bool> abInPalette(COLOR_SPACE, false);
  int nEntries = 1;
  for (size_t i = 0; i + 2 < abKeep.size(); i += 3) {
    uint32_t dw = sPack(abKeep[i], abKeep[i + 1], abKeep[i + 2]);
    if (abInPalette[dw]) continue;
    if (nEntries == 256) Fail("--keep: more than 255 colours to keep (entry 0 is the transparent index)");
    abInPalette[dw] = true;
    memcpy(&tResult.abEntries[4 * nEntries], &abKeep[i], 3);
    nEntries++;
  }
  tResult.nKept = nEntries - 1;

  std::vector<HistColor> atColors;
  for (uint32_t dw = 0; dw < COLOR_SPACE; dw++)
    if (adwCount[dw]) atColors.push_back(HistColor{{(BYTE)(dw >> 16), (BYTE)(dw >> 8), (BYTE)dw}, adwCount[dw]});
  tResult.nDistinct = atColors.size();
  size_t nFree = 256 - (size_t)nEntries;
  size_t nNew = 0;
  for (const HistColor &t : atColors) nNew += !abInPalette[sPack(t.ab[0], t.ab[1], t.ab[2])];

  if (nNew <= nFree) {
    // Every colour fits: the palette is exact.
    for (const HistColor &t : atColors) {
      uint32_t dw = sPack(t.ab[0], t.ab[1], t.ab[2]);
      if (abInPalette[dw]) continue;
      abInPalette[dw] = true;
      memcpy(&tResult.abEntries[4 * nEntries++], t.ab, 3);
    }
  } else {
    // Median cut, then k-means of the free entries.
    std::vector<Box> atBoxes = sMedianCut(atColors, nFree);
    int nFirstFree = nEntries;
    for (const Box &t : atBoxes) {
      BYTE *p = &tResult.abEntries[4 * nEntries++];
      for (int c = 0; c < 3; c++) p[c] = sRound(t.adMean[c]);
    }
    tResult.nIterations = sKMeans(atColors, tResult.abEntries, nFirstFree, nEntries);
    for (int k = 1; k < nEntries; k++)
      abInPalette[sPack(tResult.abEntries[4 * k], tResult.abEntries[4 * k + 1], tResult.abEntries[4 * k + 2])] = true;
  }
  // Unused entries repeat entry 1: a later equal entry is never chosen.
  for (int k = nEntries; k < 256; k++) memcpy(&tResult.abEntries[4 * k], &tResult.abEntries[4], 3);
  // Entry 0: a colour neither of the art nor of the palette, magenta if free.
  uint32_t dwZero = sPack(255, 0, 255);
  for (uint32_t dw = 1; (adwCount[dwZero] || abInPalette[dwZero]) && dw < COLOR_SPACE; dw++)
    dwZero = (sPack(255, 0, 255) + dw) % COLOR_SPACE;
  tResult.abEntries[0] = (BYTE)(dwZero >> 16), tResult.abEntries[1] = (BYTE)(dwZero >> 8), tResult.abEntries[2] = (BYTE)dwZero;
  for (int k = 0; k < 256; k++) tResult.abEntries[4 * k + 3] = 0;
  return tResult;
}

namespace {

// Median cut then k-means of the colours into the free compact entries
// [nFirstFree, nEntries) of abEntries, entries 1..nFirstFree-1 fixed; the passes made.
int sRefine(std::vector<HistColor> &atColors, BYTE *abEntries, int nFirstFree, int nEntries) {
  const size_t nFree = (size_t)(nEntries - nFirstFree);
  std::vector<Box> atBoxes = sMedianCut(atColors, nFree);
  int k = nFirstFree;
  for (const Box &t : atBoxes) {
    if (k >= nEntries) break;
    for (int c = 0; c < 3; c++) abEntries[4 * k + c] = sRound(t.adMean[c]);
    k++;
  }
  for (; k < nEntries; k++) memcpy(&abEntries[4 * k], &abEntries[4 * nFirstFree], 3);
  return sKMeans(atColors, abEntries, nFirstFree, nEntries);
}

}  // namespace

PaletteKeepResult PaletteMakeKeeping(const std::vector<const std::vector<BYTE> *> &apRgba, const PaletteKeep &tKeep) {
  PaletteKeepResult tOut{};
  PaletteMakeResult &r = tOut.tMade;
  std::map<uint32_t, uint32_t> tCount;
  for (const std::vector<BYTE> *pab : apRgba)
    for (size_t i = 0; i + 3 < pab->size(); i += 4)
      if ((*pab)[i + 3]) {
        uint32_t &dw = tCount[sPack((*pab)[i], (*pab)[i + 1], (*pab)[i + 2])];
        if (dw != UINT32_MAX) dw++;
        r.qwPixels++;
      }
  if (!r.qwPixels) Fail("the art has no opaque pixel to take colours from");
  std::vector<HistColor> atColors;
  for (const auto &t : tCount) atColors.push_back(HistColor{{(BYTE)(t.first >> 16), (BYTE)(t.first >> 8), (BYTE)t.first}, t.second});
  r.nDistinct = atColors.size();
  const BYTE *pbOld = tKeep.abOld;
  auto fnColour = [](const BYTE *p) { return sPack(p[0], p[1], p[2]); };
  // The entries the art uses through OLD, and those whose very colour it holds.
  bool abNear[256] = {}, abExact[256] = {};
  std::map<uint32_t, int> tFirst;  // colour -> its first entry of 1..255 in OLD
  for (int k = 255; k >= 1; k--) tFirst[fnColour(pbOld + 4 * k)] = k;
  const KOPALENTRY *ptOld = reinterpret_cast<const KOPALENTRY *>(pbOld) + 1;
  for (const HistColor &t : atColors) {
    abNear[1 + GetClosestColor(ptOld, 255, t.ab[0], t.ab[1], t.ab[2])] = true;
    auto it = tFirst.find(sPack(t.ab[0], t.ab[1], t.ab[2]));
    if (it != tFirst.end()) abExact[it->second] = true;
  }
  memcpy(r.abEntries, pbOld, sizeof r.abEntries);
  // Colours of the art no fixed entry holds, with fixed = used (abUse) or reserved.
  auto fnNew = [&](const bool *abUse, std::vector<HistColor> *patNew, std::vector<int> *panFree) {
    std::map<uint32_t, bool> tHeld;
    patNew->clear(), panFree->clear();
    for (int k = 1; k < 256; k++) {
      if (abUse[k] || tKeep.abReserved[k]) tHeld[fnColour(pbOld + 4 * k)] = true;
      else panFree->push_back(k);
    }
    for (const HistColor &t : atColors)
      if (!tHeld.count(sPack(t.ab[0], t.ab[1], t.ab[2]))) patNew->push_back(t);
  };
  std::vector<HistColor> atNew;
  std::vector<int> anFree;
  const bool *abUse = abNear;
  fnNew(abNear, &atNew, &anFree);
  if (atNew.size() > anFree.size()) {
    fnNew(abExact, &atNew, &anFree);
    if (atNew.size() <= anFree.size()) abUse = abExact;
    else fnNew(abNear, &atNew, &anFree);
  }
  for (int k = 1; k < 256; k++) r.nKept += abUse[k] || tKeep.abReserved[k];
  if (atNew.size() <= anFree.size()) {
    for (size_t i = 0; i < atNew.size(); i++) memcpy(&r.abEntries[4 * anFree[i]], atNew[i].ab, 3);
  } else {
    // Compact: the fixed entries first, then the free ones, searched together.
    std::vector<int> anFixed;
    for (int k = 1; k < 256; k++)
      if (abUse[k] || tKeep.abReserved[k]) anFixed.push_back(k);
    BYTE abCompact[256 * 4] = {};
    int nEntries = 1;
    for (int k : anFixed) memcpy(&abCompact[4 * nEntries++], pbOld + 4 * k, 3);
    const int nFirstFree = nEntries;
    nEntries += (int)anFree.size();
    r.nIterations = sRefine(atNew, abCompact, nFirstFree, nEntries);
    for (size_t i = 0; i < anFree.size(); i++) memcpy(&r.abEntries[4 * anFree[i]], &abCompact[4 * (nFirstFree + (int)i)], 3);
  }
  // Entry 0: OLD's unless reserved away from that rule, or a colour of the art or of another entry.
  std::map<uint32_t, bool> tTaken;
  for (int k = 1; k < 256; k++) tTaken[fnColour(r.abEntries + 4 * k)] = true;
  uint32_t dwZero = fnColour(pbOld);
  if (!tKeep.abReserved[0] && (tCount.count(dwZero) || tTaken.count(dwZero))) {
    dwZero = sPack(255, 0, 255);
    for (uint32_t dw = 1; (tCount.count(dwZero) || tTaken.count(dwZero)) && dw < COLOR_SPACE; dw++)
      dwZero = (sPack(255, 0, 255) + dw) % COLOR_SPACE;
  }
  r.abEntries[0] = (BYTE)(dwZero >> 16), r.abEntries[1] = (BYTE)(dwZero >> 8), r.abEntries[2] = (BYTE)dwZero;
  for (int k = 0; k < 256; k++) {
    r.abEntries[4 * k + 3] = 0;
    tOut.nChanged += memcmp(&r.abEntries[4 * k], pbOld + 4 * k, 3) != 0;
  }
  return tOut;
}

double QuantizePsnr(const std::vector<const std::vector<BYTE> *> &apRgba, uint64_t *pqwPixels) {
  if (!sgtQuantizer.bLoaded) Fail("no palette loaded to measure with");
  double dSquares = 0;
  uint64_t qwPixels = 0;
  for (const std::vector<BYTE> *pab : apRgba) {
    std::vector<BYTE> abIndices = QuantizeRgba(*pab);
    for (size_t i = 0; i < abIndices.size(); i++) {
      if (!(*pab)[4 * i + 3]) continue;
      const BYTE *q = &sgtQuantizer.abEntries[4 * abIndices[i]];
      for (int c = 0; c < 3; c++) {
        double d = (double)(*pab)[4 * i + (size_t)c] - q[c];
        dSquares += d * d;
      }
      qwPixels++;
    }
  }
  sgtQuantizer.qwEntryZeroPixels = 0;
  if (pqwPixels) *pqwPixels = qwPixels;
  if (!qwPixels || dSquares == 0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 * 3.0 * (double)qwPixels / dSquares);
}
