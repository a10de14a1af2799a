// Writing cel files.
#include "SpriteWrite.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "CelCheck.h"
#include "SpriteBuild.h"
#include "Tool.h"

// The serialized copy belongs to this function and is released on each way out: a failed check, a
// failed write and success. Nothing is written unless the check passes.
DWORD SpriteWriteStored(const std::string &sPath, const CELFILE *pFile) {
  CELFILE *pStored = nullptr;
  DWORD dwSize = 0;
  CelFileSerialize(pFile, &pStored, &dwSize);
  // What the library wrote must read back as a sound file.
  std::string sError = CelCheckStored(reinterpret_cast<const BYTE *>(pStored), dwSize, nullptr);
  // The buffer is released before Fail, which does not return here; the message needs only the two
  // strings.
  if (!sError.empty()) {
    CelFileFreeSerialized(pStored);
    Fail("%s: the serialized cel file is not sound: %s", sPath.c_str(), sError.c_str());
  }
  try {
    WriteWholeFile(sPath, pStored, dwSize);
  } catch (...) {
    CelFileFreeSerialized(pStored);
    throw;
  }
  CelFileFreeSerialized(pStored);
  return dwSize;
}

// The presence of a palette alone selects the reducing writer; without one the lossless writer
// refuses blocks with too many colours.
DWORD SpriteWriteCompressed(const std::string &sPath, const CELFILE *pFile, const BYTE *pbPaletteRGB,
                            const std::string &sInput) {
  BYTE *pData = nullptr;
  DWORD dwSize = 0;
  // Cleared first, so that messages from earlier library calls are not mixed with those of this
  // one.
  ClearLibraryMessages();
  DWORD dwResult = pbPaletteRGB ? KoCMPCompressCelFileEx(pFile, pbPaletteRGB, KOCMP_KCC_REDUCE, &pData, &dwSize)
                                : KoCMPCompressCelFile(pFile, &pData, &dwSize);
  // Success without data counts as a failure too. The search for a precise reason runs only now,
  // and its empty answer falls back to the general text for the code.
  if (dwResult != 0 || !pData) {
    std::string sWhy = SpriteCompressWhy(pFile, dwResult);
    Fail("%s: %s", sInput.empty() ? sPath.c_str() : sInput.c_str(),
         sWhy.empty() ? SpriteCompressError(dwResult).c_str() : sWhy.c_str());
  }
  try {
    WriteWholeFile(sPath, pData, dwSize);
  } catch (...) {
    // The data came from the library, so its own release function is used, here and after a
    // successful write.
    KoFree(pData, "kocmp", __LINE__, 0);
    throw;
  }
  KoFree(pData, "kocmp", __LINE__, 0);
  return dwSize;
}

namespace {

// A cel as pixels (rows top first) with its offsets.
SpriteFrame sCelFrame(const CELFILE *pFile, DWORD k, DWORD i) {
  CELCONTEXT tContext{};
  tContext.pCelFile = const_cast<CELFILE *>(pFile);
  // The context counts in game directions, so the file's direction k is spread over that range:
  // with 8 directions, k = 1 lands at one eighth of CELFILE_NUMGAMEDIRECTIONS.
  tContext.dwDirection = (DWORD)(k * CELFILE_NUMGAMEDIRECTIONS / pFile->dwNumDirections);
  tContext.dwCel = i;
  tContext.hCel = CelGetHandle(&tContext);
  SpriteFrame t;
  t.nWidth = (int)tContext.hCel->dwWidth, t.nHeight = (int)tContext.hCel->dwHeight;
  t.nOffsetX = tContext.hCel->nOffsetX, t.nOffsetY = tContext.hCel->nOffsetY;
  if (!t.nWidth || !t.nHeight) return t;
  t.abPixels.assign((size_t)t.nWidth * (size_t)t.nHeight, 0);
  // The drawing position cancels the cel's offsets so that it fills the buffer exactly. With
  // height 30 and offset 5 it is drawn at y 24, and 24 + 5 = 29 is the bottom row.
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
  // Each trial is a file of a single direction, so a refusal can only come from the cels passed
  // in.
  CELFILE *pBuilt = SpriteBuildCelFile(at, 1);
  BYTE *pData = nullptr;
  DWORD dwSize = 0;
  DWORD dwResult = KoCMPCompressCelFile(pBuilt, &pData, &dwSize);
  // Only the result code is wanted; compressed data from a successful trial is dropped at once.
  if (pData) KoFree(pData, "kocmp", __LINE__, 0);
  SpriteFreeBuilt(pBuilt);
  return dwResult;
}

// Only the pixels of cel i inside the box (x, y, w, h) kept, everything
// else of the direction transparent; sizes and offsets unchanged.
std::vector<SpriteFrame> sKeepOnly(const std::vector<SpriteFrame> &atCels, size_t i, int x, int y, int w, int h) {
  // Cels are blanked, not removed or cropped, because the direction's box and its 4-pixel grid
  // follow from sizes and offsets. Shrinking one would shift the grid and test other blocks than
  // the refused ones. The box may reach beyond the cel, as only existing pixels are visited.
  std::vector<SpriteFrame> at = atCels;
  for (size_t k = 0; k < at.size(); k++)
    for (int py = 0; py < at[k].nHeight; py++)
      for (int px = 0; px < at[k].nWidth; px++)
        if (k != i || px < x || px >= x + w || py < y || py >= y + h)
          at[k].abPixels[(size_t)py * (size_t)at[k].nWidth + (size_t)px] = 0;
  return at;
}

}  // namespace

// Finds the cause by repeating the compression on ever smaller parts: a direction, then one cel,
// then one grid square. The first direction that shows the same error is reported. An empty result
// means no precise reason was found, and the caller then uses SpriteCompressError.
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
    // The right and bottom edges are exclusive. A cel 20 wide at offset -10 covers -10 up to 10,
    // and one 30 high at offset 5 covers rows -25 up to 5.
    for (const SpriteFrame &f : atCels) {
      l = std::min<int64_t>(l, f.nOffsetX), r = std::max<int64_t>(r, (int64_t)f.nOffsetX + f.nWidth);
      t = std::min<int64_t>(t, (int64_t)f.nOffsetY - f.nHeight), b = std::max<int64_t>(b, f.nOffsetY);
    }
    if (dwResult == KOCMP_KCC_E_LIMIT) {
      // Partly covered grid positions count as whole. A box of 300x300 gives 75 * 75 = 5625 and
      // just passes, while 301x300 gives 76 * 75 = 5700 and is refused, though its 90300 pixels
      // are within the pixel limit.
      uint64_t w = (uint64_t)(r - l), h = (uint64_t)(b - t), g = ((w + 3) / 4) * ((h + 3) / 4);
      if (w * h > KCC_MAX_DIRECTION_PIXELS)
        return Format("direction %u: its cels span %llux%llu = %llu pixels, more than the %llu a direction may have",
                      k, (unsigned long long)w, (unsigned long long)h, (unsigned long long)(w * h),
                      (unsigned long long)KCC_MAX_DIRECTION_PIXELS);
      if (g > KCC_MAX_GRID_POSITIONS)
        return Format("direction %u: its cels span %llux%llu pixels, %llu positions of the 4-pixel grid, more than "
                      "the %llu a direction may have", k, (unsigned long long)w, (unsigned long long)h,
                      (unsigned long long)g, (unsigned long long)KCC_MAX_GRID_POSITIONS);
      // The number of blocks cannot be read from the sizes, so once both size limits hold a trial
      // compression decides.
      if (sTryDirection(atCels) == KOCMP_KCC_E_LIMIT)
        return Format("direction %u: its %u cels of %llux%llu pixels in all need more than the %llu blocks a "
                      "direction may have", k, c, (unsigned long long)w, (unsigned long long)h,
                      (unsigned long long)KCC_MAX_BLOCKS);
      continue;
    }
    if (sTryDirection(atCels) != KOCMP_KCC_E_COLORS) continue;
    for (size_t i = 0; i < atCels.size(); i++) {
      const SpriteFrame &f = atCels[i];
      // With every other cel blanked, a repeated refusal shows that this cel alone is enough to
      // cause it.
      if (sTryDirection(sKeepOnly(atCels, i, 0, 0, f.nWidth, f.nHeight)) != KOCMP_KCC_E_COLORS) continue;
      // The grid square (4 x 4, or 5 x 5 where the writer joins pieces)
      // holding the colours, in the cel's own pixels.
      int nX0 = (int)(((f.nOffsetX - l) % 4 + 4) % 4), nY0 = (int)(((int64_t)f.nOffsetY - f.nHeight - t) % 4);
      // Squares of 4 are tried over the whole cel before those of 5, so the smallest block that
      // explains the refusal is named.
      for (int nSide : {4, 5})
        for (int y = -nY0; y < f.nHeight; y += 4)
          for (int x = -nX0; x < f.nWidth; x += 4)
            if (sTryDirection(sKeepOnly(atCels, i, x, y, nSide, nSide)) == KOCMP_KCC_E_COLORS) {
              // Squares at the rim hang over the cel, so the reported range is cut to it. The
              // upper ends are exclusive, which is why the message subtracts 1.
              int x0 = std::max(x, 0), y0 = std::max(y, 0);
              int x1 = std::min(x + nSide, f.nWidth), y1 = std::min(y + nSide, f.nHeight);
              return Format("direction %u, cel %zu, the block of pixels %d,%d to %d,%d of the cel (from its top "
                            "left) has more than 4 colours; --lossy reduces them",
                            k, i, x0, y0, x1 - 1, y1 - 1);
            }
      // Reached when the cel is refused as a whole but none of its squares is when tried alone.
      return Format("direction %u, cel %zu: some block has more than 4 colours; --lossy reduces them", k, i);
    }
    return Format("direction %u: some block has more than 4 colours; --lossy reduces them", k);
  }
  return "";
}

void SpriteFreeBuilt(CELFILE *pBuilt) {
  if (!pBuilt) return;
  // The count and the slot table both live in the block released last, so the cels must go first.
  DWORD dwSlots = pBuilt->dwNumDirections * pBuilt->dwCelsPerDirection;
  CEL **apCels = reinterpret_cast<CEL **>(reinterpret_cast<BYTE *>(pBuilt) + sizeof(CELFILE));
  for (DWORD i = 0; i < dwSlots; i++) KoFree(apCels[i], "kocmp", __LINE__, 0);
  KoFree(pBuilt, "kocmp", __LINE__, 0);
}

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
