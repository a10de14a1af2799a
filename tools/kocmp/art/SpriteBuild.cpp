// Building cel files from frames.
#include "SpriteBuild.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "CelCheck.h"
#include "Tool.h"

int32_t SpriteOffset(int64_t qwOffset, const std::string &sInput) {
  if (qwOffset < -SPRITE_MAX_OFFSET || qwOffset > SPRITE_MAX_OFFSET)
    Fail("%s: a cel offset of %lld is outside -%lld to %lld", sInput.c_str(), (long long)qwOffset,
         (long long)SPRITE_MAX_OFFSET, (long long)SPRITE_MAX_OFFSET);
  return (int32_t)qwOffset;
}

void SpriteFrameTrim(SpriteFrame *ptFrame) {
  int l = ptFrame->nWidth, r = -1, t = ptFrame->nHeight, b = -1;
  for (int y = 0; y < ptFrame->nHeight; y++) {
    const BYTE *pRow = ptFrame->Row(y);
    for (int x = 0; x < ptFrame->nWidth; x++)
      if (pRow[x]) l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
  }
  if (r < 0) l = r = t = b = 0;  // keeps one transparent pixel
  SpriteFrame tNew;
  tNew.nWidth = r - l + 1;
  tNew.nHeight = b - t + 1;
  tNew.nOffsetX = SpriteOffset((int64_t)ptFrame->nOffsetX + l, ptFrame->sName);
  tNew.nOffsetY = SpriteOffset((int64_t)ptFrame->nOffsetY - (ptFrame->nHeight - 1 - b), ptFrame->sName);
  tNew.sName = ptFrame->sName;
  if (ptFrame->pbView) {
    tNew.pbView = ptFrame->Row(t) + l, tNew.nViewStride = ptFrame->nViewStride;
  } else {
    for (int y = t; y <= b; y++) tNew.abPixels.insert(tNew.abPixels.end(), ptFrame->Row(y) + l, ptFrame->Row(y) + r + 1);
  }
  *ptFrame = std::move(tNew);
}

uint64_t SpriteControlBytes(const SpriteFrame &tFrame) {
  // Per line: each opaque run its bytes and a code per 127, each transparent
  // run but the last a code per 127, and the line end.
  uint64_t n = 0;
  for (int y = 0; y < tFrame.nHeight; y++) {
    const BYTE *pRow = tFrame.Row(y);
    for (int x = 0; x < tFrame.nWidth;) {
      int k = x;
      const bool bOpaque = pRow[x] != 0;
      while (k < tFrame.nWidth && (pRow[k] != 0) == bOpaque) k++;
      if (!bOpaque && k == tFrame.nWidth) break;
      n += (uint64_t)(k - x + 126) / 127 + (bOpaque ? (uint64_t)(k - x) : 0);
      x = k;
    }
    n++;
  }
  return n;
}

CELFILE *SpriteBuildCelFile(const std::vector<SpriteFrame> &atFrames, DWORD dwDirections) {
  // The stored file: 24-byte header, a 4-byte slot and a record of 32 bytes,
  // control data and 3 spare bytes a cel. Frames cut from one place of a
  // sheet are counted once.
  constexpr uint64_t qwMaxFile = 0xFFFFFFFFu;
  uint64_t qwFile = 24;
  std::map<std::tuple<const BYTE *, int, int, size_t>, uint64_t> tCounted;
  for (const SpriteFrame &t : atFrames) {
    uint64_t qwControl;
    if (t.pbView) {
      auto tKey = std::make_tuple(t.pbView, t.nWidth, t.nHeight, t.nViewStride);
      auto it = tCounted.find(tKey);
      qwControl = it != tCounted.end() ? it->second : (tCounted[tKey] = SpriteControlBytes(t));
    } else {
      qwControl = SpriteControlBytes(t);
    }
    qwFile += 4 + 32 + qwControl + 3;
    if (qwFile > qwMaxFile)
      Fail("%s: with this frame the cel file would hold more than the %llu bytes a cel file may", t.sName.c_str(),
           (unsigned long long)qwMaxFile);
  }
  DWORD hBuilder = CelCompressCreate(0, dwDirections, nullptr, FALSE);
  for (const SpriteFrame &t : atFrames)
    CelCompressAddImage(hBuilder, t.Row(0), t.pbView ? (DWORD)t.nViewStride : (DWORD)t.nWidth, (DWORD)t.nHeight,
                        (DWORD)t.nWidth, t.nOffsetX, t.nOffsetY, 0);
  CELFILE *pBuilt = nullptr;
  DWORD dwResult = CelCompressCreateCelFile(hBuilder, &pBuilt);
  CelCompressDestroy(hBuilder);
  if (dwResult != 0 || !pBuilt) Fail("the cel builder refused the images (error 0x%08x)", dwResult);
  return pBuilt;
}
