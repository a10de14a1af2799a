// Writing cel files.
#include "SpriteWrite.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "CelCheck.h"
#include "SpriteBuild.h"
#include "Tool.h"

// Turns in-memory cel files into bytes on disk, either serialized or compressed by the library,
// and measures what compression kept. Serialized bytes are checked before they are written or
// returned. When the compressor refuses a sprite, the cause is found by decoding the cels to
// pixels, rebuilding ever smaller parts of them as cel files and compressing those until the same
// error returns. The same decoding feeds the fidelity figures, which compare a result with its
// source and are then formatted as text or JSON. Buffers handed out by the library have to be
// freed here, on the error paths too.
DWORD SpriteWriteStored(const std::string &sPath, const CELFILE *pFile) {
  CELFILE *pStored = nullptr;
  DWORD dwSize = 0;
  CelFileSerialize(pFile, &pStored, &dwSize);
  // What the library wrote must read back as a sound file.
  std::string sError = CelCheckStored(reinterpret_cast<const BYTE *>(pStored), dwSize, nullptr);
  // The message is built from sError, not from the buffer, so the buffer can go first; it has to,
  // because Fail ends the function.
  if (!sError.empty()) {
    CelFileFreeSerialized(pStored);
    Fail("%s: the serialized cel file is not sound: %s", sPath.c_str(), sError.c_str());
  }
  try {
    WriteWholeFile(sPath, pStored, dwSize);
  } catch (...) {
    // The stored buffer has no owner that would free it during unwinding, so a failed write frees
    // it by hand and passes the error on.
    CelFileFreeSerialized(pStored);
    throw;
  }
  CelFileFreeSerialized(pStored);
  return dwSize;
}

std::vector<BYTE> SpriteSerializeStored(const std::string &sName, const CELFILE *pFile) {
  CELFILE *pStored = nullptr;
  DWORD dwSize = 0;
  CelFileSerialize(pFile, &pStored, &dwSize);
  std::string sError = CelCheckStored(reinterpret_cast<const BYTE *>(pStored), dwSize, nullptr);
  // Copied out before the check's answer is looked at, so that one free serves both the good and
  // the failing path.
  std::vector<BYTE> ab(reinterpret_cast<const BYTE *>(pStored), reinterpret_cast<const BYTE *>(pStored) + dwSize);
  CelFileFreeSerialized(pStored);
  if (!sError.empty()) Fail("%s: the serialized cel file is not sound: %s", sName.c_str(), sError.c_str());
  return ab;
}

DWORD SpriteWriteCompressed(const std::string &sPath, const CELFILE *pFile, const BYTE *pbPaletteRGB,
                            const std::string &sInput, std::vector<BYTE> *pabWritten, long nRepeatTolerance) {
  BYTE *pData = nullptr;
  DWORD dwSize = 0;
  ClearLibraryMessages();
  // The palette decides between lossy and lossless, and the tolerance between the two lossy
  // writers. With a palette, a tolerance of 0 or more takes the Lossy call and -1 the Ex call;
  // without a palette the tolerance is ignored and the lossless writer runs.
  DWORD dwResult =
      pbPaletteRGB && nRepeatTolerance >= 0
          ? KoCMPCompressCelFileLossy(pFile, pbPaletteRGB, KOCMP_KCC_REDUCE, (DWORD)nRepeatTolerance, &pData, &dwSize)
      : pbPaletteRGB ? KoCMPCompressCelFileEx(pFile, pbPaletteRGB, KOCMP_KCC_REDUCE, &pData, &dwSize)
                     : KoCMPCompressCelFile(pFile, &pData, &dwSize);
  if (dwResult != 0 || !pData) {
    // The detailed reason comes back empty for errors it does not analyse, for a file that is not
    // normalized, or when the refusal cannot be reproduced; the general text for the code is used
    // then.
    std::string sWhy = SpriteCompressWhy(pFile, dwResult);
    Fail("%s: %s", sInput.empty() ? sPath.c_str() : sInput.c_str(),
         sWhy.empty() ? SpriteCompressError(dwResult).c_str() : sWhy.c_str());
  }
  try {
    WriteWholeFile(sPath, pData, dwSize);
  } catch (...) {
    KoFree(pData, "kocmp", __LINE__, 0);
    throw;
  }
  // Filled only after the write succeeded, so on a failure the caller's vector keeps what it held.
  if (pabWritten) pabWritten->assign(pData, pData + dwSize);
  KoFree(pData, "kocmp", __LINE__, 0);
  return dwSize;
}

namespace {

// A cel as pixels (rows top first) with its offsets.
SpriteFrame sCelFrame(const CELFILE *pFile, DWORD k, DWORD i) {
  CELCONTEXT tContext{};
  tContext.pCelFile = const_cast<CELFILE *>(pFile);
  // k counts the file's own directions, while the context takes a direction on the game's full
  // circle. With a quarter as many directions as the game has, k = 1 becomes game direction 4.
  tContext.dwDirection = (DWORD)(k * CELFILE_NUMGAMEDIRECTIONS / pFile->dwNumDirections);
  tContext.dwCel = i;
  tContext.hCel = CelGetHandle(&tContext);
  SpriteFrame t;
  t.nWidth = (int)tContext.hCel->dwWidth, t.nHeight = (int)tContext.hCel->dwHeight;
  t.nOffsetX = tContext.hCel->nOffsetX, t.nOffsetY = tContext.hCel->nOffsetY;
  // An empty cel keeps its offsets but has no pixel buffer, so whoever uses the frame must test
  // its size before touching abPixels.
  if (!t.nWidth || !t.nHeight) return t;
  t.abPixels.assign((size_t)t.nWidth * (size_t)t.nHeight, 0);
  // Places the origin so that the offsets cancel out and the cel exactly fills its buffer. With
  // height 10 and nOffsetY 3 the origin row is 6, and the cel's bottom row lands on 6 + 3 = 9, the
  // last one.
  CelDraw(&tContext, -t.nOffsetX, t.nHeight - 1 - t.nOffsetY, 0, t.nWidth, t.abPixels.data(), t.nHeight,
          (DWORD)t.nWidth, nullptr, nullptr, nullptr);
  return t;
}

// The lossless writer's answer for one direction of these cels.
DWORD sTryDirection(const std::vector<SpriteFrame> &atCels) {
  std::vector<SpriteFrame> at;
  for (const SpriteFrame &t : atCels) {
    at.push_back(t);
    // The builder takes no empty image: a 1 x 1 transparent cel in its place.
    if (!t.nWidth || !t.nHeight) at.back().nWidth = at.back().nHeight = 1, at.back().abPixels.assign(1, 0);
  }
  // Built as a file of one direction, so the answer depends on these cels alone and not on the
  // rest of the sprite.
  CELFILE *pBuilt = SpriteBuildCelFile(at, 1);
  BYTE *pData = nullptr;
  DWORD dwSize = 0;
  DWORD dwResult = KoCMPCompressCelFile(pBuilt, &pData, &dwSize);
  // Only the result code matters; the compressed bytes of a successful try are thrown away.
  if (pData) KoFree(pData, "kocmp", __LINE__, 0);
  SpriteFreeBuilt(pBuilt);
  return dwResult;
}

// Only the pixels of cel i inside the box (x, y, w, h) kept, everything
// else of the direction transparent; sizes and offsets unchanged.
std::vector<SpriteFrame> sKeepOnly(const std::vector<SpriteFrame> &atCels, size_t i, int x, int y, int w, int h) {
  // Works on a copy with every size and offset kept. The direction's box therefore stays the same
  // and the remaining pixels fall on the same grid squares as in the full sprite. The box may
  // reach past the cel's edges, which the comparisons below tolerate.
  std::vector<SpriteFrame> at = atCels;
  for (size_t k = 0; k < at.size(); k++)
    for (int py = 0; py < at[k].nHeight; py++)
      for (int px = 0; px < at[k].nWidth; px++)
        if (k != i || px < x || px >= x + w || py < y || py >= y + h)
          at[k].abPixels[(size_t)py * (size_t)at[k].nWidth + (size_t)px] = 0;
  return at;
}

}  // namespace

// Narrows the refusal down from direction to cel to grid square, compressing again at each step.
// That is many compressor runs, which is acceptable because SpriteWriteCompressed comes here only
// after a refusal.
std::string SpriteCompressWhy(const CELFILE *pFile, DWORD dwResult) {
  if (dwResult != KOCMP_KCC_E_COLORS && dwResult != KOCMP_KCC_E_LIMIT) return "";
  if (!(pFile->dwFlags & CELFILE_NORMALIZED)) return "";
  const DWORD n = pFile->dwNumDirections, c = pFile->dwCelsPerDirection;
  for (DWORD k = 0; k < n; k++) {
    std::vector<SpriteFrame> atCels;
    for (DWORD i = 0; i < c; i++) atCels.push_back(sCelFrame(pFile, k, i));
    // The direction image: the box of its cels, rows counted from each
    // cel's offset less its height.
    int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
    for (const SpriteFrame &f : atCels) {
      // The right edge is exclusive, and the top is one above the first row, so both differences
      // are plain sizes. A cel with nOffsetY 3 and height 10 spans -7 to 3, which gives 10 rows.
      l = std::min<int64_t>(l, f.nOffsetX), r = std::max<int64_t>(r, (int64_t)f.nOffsetX + f.nWidth);
      t = std::min<int64_t>(t, (int64_t)f.nOffsetY - f.nHeight), b = std::max<int64_t>(b, f.nOffsetY);
    }
    if (dwResult == KOCMP_KCC_E_LIMIT) {
      // Sides are rounded up to whole 4-pixel squares: 10 x 6 pixels take 3 x 2 = 6 positions. A
      // box of more than 120000 pixels needs at least 7500 positions and so breaks the grid limit
      // as well; testing pixels first decides which message appears.
      uint64_t w = (uint64_t)(r - l), h = (uint64_t)(b - t), g = ((w + 3) / 4) * ((h + 3) / 4);
      if (w * h > KCC_MAX_DIRECTION_PIXELS)
        return Format("direction %u: its cels span %llux%llu = %llu pixels, more than the %llu a direction may have",
                      k, (unsigned long long)w, (unsigned long long)h, (unsigned long long)(w * h),
                      (unsigned long long)KCC_MAX_DIRECTION_PIXELS);
      if (g > KCC_MAX_GRID_POSITIONS)
        return Format("direction %u: its cels span %llux%llu pixels, %llu positions of the 4-pixel grid, more than "
                      "the %llu a direction may have", k, (unsigned long long)w, (unsigned long long)h,
                      (unsigned long long)g, (unsigned long long)KCC_MAX_GRID_POSITIONS);
      // Both sizes are within bounds here, so if the direction is still refused on its own, the
      // block count is named as the cause.
      if (sTryDirection(atCels) == KOCMP_KCC_E_LIMIT)
        return Format("direction %u: its %u cels of %llux%llu pixels in all need more than the %llu blocks a "
                      "direction may have", k, c, (unsigned long long)w, (unsigned long long)h,
                      (unsigned long long)KCC_MAX_BLOCKS);
      continue;
    }
    if (sTryDirection(atCels) != KOCMP_KCC_E_COLORS) continue;
    for (size_t i = 0; i < atCels.size(); i++) {
      const SpriteFrame &f = atCels[i];
      // Tests this cel with all others cleared, and skips it if it passes alone. The search below
      // then tries every 4 x 4 square of the cel before any 5 x 5 one, so the smaller square is
      // reported where both would fail.
      if (sTryDirection(sKeepOnly(atCels, i, 0, 0, f.nWidth, f.nHeight)) != KOCMP_KCC_E_COLORS) continue;
      // The grid square (4 x 4, or 5 x 5 where the writer joins pieces)
      // holding the colours, in the cel's own pixels.
      int nX0 = (int)(((f.nOffsetX - l) % 4 + 4) % 4), nY0 = (int)(((int64_t)f.nOffsetY - f.nHeight - t) % 4);
      for (int nSide : {4, 5})
        for (int y = -nY0; y < f.nHeight; y += 4)
          for (int x = -nX0; x < f.nWidth; x += 4)
            if (sTryDirection(sKeepOnly(atCels, i, x, y, nSide, nSide)) == KOCMP_KCC_E_COLORS) {
              // Squares start on the direction's grid, not on the cel's corner, and can begin at a
              // negative position. With nX0 = 3 the first one starts at x = -3 and covers only
              // column 0 of the cel, so it is clipped to 0 and 1 and printed as 0 to 0, ends
              // inclusive.
              int x0 = std::max(x, 0), y0 = std::max(y, 0);
              int x1 = std::min(x + nSide, f.nWidth), y1 = std::min(y + nSide, f.nHeight);
              return Format("direction %u, cel %zu, the block of pixels %d,%d to %d,%d of the cel (from its top "
                            "left) has more than 4 colours; --lossy reduces them",
                            k, i, x0, y0, x1 - 1, y1 - 1);
            }
      // The cel fails as a whole but no single square of it does, so only the cel can be named.
      return Format("direction %u, cel %zu: some block has more than 4 colours; --lossy reduces them", k, i);
    }
    // The direction fails although none of its cels does so alone, so only the direction can be
    // named.
    return Format("direction %u: some block has more than 4 colours; --lossy reduces them", k);
  }
  return "";
}

double FidelityFigures::Psnr() const {
  // Guards the division below and the logarithm of 0 pixels. For scale, one cleared pixel among
  // 100 opaque ones, the rest exact, gives a ratio of 100, which is 20 dB.
  if (!qwOpaque || dSquares == 0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 * 3.0 * (double)qwOpaque / dSquares);
}

double FidelityFigures::ExactShare() const { return qwOpaque ? (double)qwExact / (double)qwOpaque : 1.0; }

SpriteFidelity SpriteMeasureFidelity(const CELFILE *pSource, const CELFILE *pResult, const BYTE *pbPaletteRGB) {
  const DWORD n = pSource->dwNumDirections, c = pSource->dwCelsPerDirection;
  // The loops index both files with the source's counts, so this must hold before any cel is
  // decoded.
  if (pResult->dwNumDirections != n || pResult->dwCelsPerDirection != c)
    Fail("%u directions x %u cels against a source of %u x %u: not the same sprite", pResult->dwNumDirections,
         pResult->dwCelsPerDirection, n, c);
  SpriteFidelity t;
  t.atDirections.resize(n);
  for (DWORD k = 0; k < n; k++) {
    FidelityFigures &d = t.atDirections[k];
    for (DWORD i = 0; i < c; i++) {
      const SpriteFrame s = sCelFrame(pSource, k, i), r = sCelFrame(pResult, k, i);
      // The result's pixel at the source's (x, y), both counted from their top-left.
      const int64_t dx = (int64_t)s.nOffsetX - r.nOffsetX;
      // Compares the two top edges, since cels may differ in size. If both have nOffsetY 0 and the
      // source is 10 high but the result 8, dy is -2: source row 2 meets result row 0, and rows 0
      // and 1 have no counterpart and count as transparent.
      const int64_t dy = ((int64_t)s.nOffsetY - s.nHeight) - ((int64_t)r.nOffsetY - r.nHeight);
      for (int y = 0; y < s.nHeight; y++)
        for (int x = 0; x < s.nWidth; x++) {
          const BYTE a = s.abPixels[(size_t)y * (size_t)s.nWidth + (size_t)x];
          // Only the source's opaque pixels are judged, so a pixel that is opaque in the result
          // alone changes no figure.
          if (!a) continue;
          const int64_t rx = x + dx, ry = y + dy;
          const BYTE b = rx >= 0 && ry >= 0 && rx < r.nWidth && ry < r.nHeight
                             ? r.abPixels[(size_t)ry * (size_t)r.nWidth + (size_t)rx]
                             : 0;
          d.qwOpaque++;
          if (a == b) {
            d.qwExact++;
            continue;
          }
          for (int ch = 0; ch < 3; ch++) {
            // Index 0 means transparent, so its palette entry is not read as a colour; the full
            // 255 is charged in each channel instead.
            const double e = b ? (double)pbPaletteRGB[3 * a + ch] - pbPaletteRGB[3 * b + ch] : 255.0;
            d.dSquares += e * e;
          }
        }
    }
    // Adds up the raw counts and squares, not the finished dB values, so directions weigh in the
    // total by their opaque pixels.
    t.tTotal.qwOpaque += d.qwOpaque, t.tTotal.qwExact += d.qwExact, t.tTotal.dSquares += d.dSquares;
  }
  return t;
}

namespace {

std::string sFigures(const FidelityFigures &f) {
  const double dPsnr = f.Psnr();
  if (std::isinf(dPsnr)) return Format("exact, all %llu opaque pixels kept", (unsigned long long)f.qwOpaque);
  // Rounded down: 100.0% only when every pixel was kept.
  return Format("%.2f dB PSNR, %.1f%% of %llu opaque pixels kept exactly", dPsnr, std::floor(1000.0 * f.ExactShare()) / 10.0,
                (unsigned long long)f.qwOpaque);
}

std::string sFiguresJson(const FidelityFigures &f) {
  const double dPsnr = f.Psnr();
  // JSON has no infinity, so null stands for it. The temporary string behind c_str() lives until
  // the whole Format call is done.
  return Format("{\"psnr\":%s,\"exact\":%.6f,\"opaque\":%llu}", std::isinf(dPsnr) ? "null" : Format("%.4f", dPsnr).c_str(),
                f.ExactShare(), (unsigned long long)f.qwOpaque);
}

}  // namespace

std::string SpriteFidelityText(const SpriteFidelity &tFidelity, const std::string &sIndent) {
  std::string s;
  for (size_t k = 0; k < tFidelity.atDirections.size(); k++)
    s += Format("%sdirection %zu: %s\n", sIndent.c_str(), k, sFigures(tFidelity.atDirections[k]).c_str());
  s += Format("%sin all: %s\n", sIndent.c_str(), sFigures(tFidelity.tTotal).c_str());
  return s;
}

std::string SpriteFidelityJson(const SpriteFidelity &tFidelity) {
  std::string s = "{\"directions\":[";
  for (size_t k = 0; k < tFidelity.atDirections.size(); k++) {
    if (k) s += ",";
    s += sFiguresJson(tFidelity.atDirections[k]);
  }
  return Format("%s],\"total\":%s}", s.c_str(), sFiguresJson(tFidelity.tTotal).c_str());
}

void SpriteFreeBuilt(CELFILE *pBuilt) { CelFileFreeBuilt(pBuilt); }

std::string SpriteCompressError(DWORD dwResult) {
  switch (dwResult) {
    case KOCMP_KCC_E_FILE: return "not an 8-bit run-length cel file of at most 32 directions of 256 cels";
    case KOCMP_KCC_E_CELDATA: return "a cel has hardware data or control data not in canonical form";
    case KOCMP_KCC_E_COLORS:
      return "some block of a cel has more than 4 colours (the compressed format keeps at most 4 colours, "
             "transparency included, in each block of at most 5 x 5 pixels on a 4-pixel grid; "
             "--lossy reduces them)";
    case KOCMP_KCC_E_ARGS: return "the library's writer was called with a flag it does not know or without a palette";
    case KOCMP_KCC_E_LIMIT: return "a direction passes the decoder's limits (image size, blocks, sizes)";
    default: return Format("the library could not compress the sprite (error 0x%08x)", dwResult);
  }
}
