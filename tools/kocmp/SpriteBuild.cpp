// Building cel files from frames.
#include "SpriteBuild.h"

#include <algorithm>

#include "CelCheck.h"
#include "Tool.h"

// Takes 64 bits so that a sum beyond the 32-bit range is still seen and refused here, before the
// cast could change it.
int32_t SpriteOffset(int64_t qwOffset, const std::string &sInput) {
  if (qwOffset < -SPRITE_MAX_OFFSET || qwOffset > SPRITE_MAX_OFFSET)
    Fail("%s: a cel offset of %lld is outside -%lld to %lld", sInput.c_str(), (long long)qwOffset,
         (long long)SPRITE_MAX_OFFSET, (long long)SPRITE_MAX_OFFSET);
  return (int32_t)qwOffset;
}

// The bounds start inverted, so the first non-zero index sets all four, and r still at -1 means
// the frame is blank.
void SpriteFrameTrim(SpriteFrame *ptFrame) {
  int l = ptFrame->nWidth, r = -1, t = ptFrame->nHeight, b = -1;
  for (int y = 0; y < ptFrame->nHeight; y++)
    for (int x = 0; x < ptFrame->nWidth; x++)
      if (ptFrame->abPixels[(size_t)y * (size_t)ptFrame->nWidth + (size_t)x]) {
        l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
      }
  if (r < 0) l = r = t = b = 0;  // keeps one transparent pixel
  SpriteFrame tNew;
  tNew.nWidth = r - l + 1;
  tNew.nHeight = b - t + 1;
  tNew.nOffsetX = SpriteOffset((int64_t)ptFrame->nOffsetX + l, ptFrame->sName);
  // The vertical offset follows the bottom row, so only rows cut below the art change it: height
  // 10, last used row 7 and offset 5 give 5 - 2 = 3. Rows cut from the top leave it alone.
  tNew.nOffsetY = SpriteOffset((int64_t)ptFrame->nOffsetY - (ptFrame->nHeight - 1 - b), ptFrame->sName);
  tNew.sName = ptFrame->sName;
  for (int y = t; y <= b; y++) {
    auto it = ptFrame->abPixels.begin() + (ptrdiff_t)((size_t)y * (size_t)ptFrame->nWidth);
    tNew.abPixels.insert(tNew.abPixels.end(), it + l, it + r + 1);
  }
  *ptFrame = std::move(tNew);
}

// Rows are packed, so the width is also passed as the stride. The builder is destroyed before the
// result is tested, which releases it on failure as well.
CELFILE *SpriteBuildCelFile(const std::vector<SpriteFrame> &atFrames, DWORD dwDirections) {
  DWORD hBuilder = CelCompressCreate(0, dwDirections, nullptr, FALSE);
  for (const SpriteFrame &t : atFrames)
    CelCompressAddImage(hBuilder, t.abPixels.data(), (DWORD)t.nWidth, (DWORD)t.nHeight, (DWORD)t.nWidth, t.nOffsetX,
                        t.nOffsetY, 0);
  CELFILE *pBuilt = nullptr;
  DWORD dwResult = CelCompressCreateCelFile(hBuilder, &pBuilt);
  CelCompressDestroy(hBuilder);
  if (dwResult != 0 || !pBuilt) Fail("the cel builder refused the images (error 0x%08x)", dwResult);
  return pBuilt;
}
