// Lens effect: magnifies a circle of radius 40 inside an 80 x 80 square in
// place. Per row of the square the tables hold the span of columns inside the
// circle, and per pixel the byte offset (stride included) of its source.
#include "draw/FastCmpLens.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int LENS_SIZE = 80;
constexpr int LENS_CENTRE = 40;
constexpr int LENS_RADIUS2 = 1600;

int sgnSpanStart[LENS_SIZE];
int sgnSpanEnd[LENS_SIZE];
// Native width, so that offsets stay exact for any stride.
ptrdiff_t sgnSourceOffset[LENS_SIZE][LENS_SIZE];
bool sgbLensBuilt = false;
DWORD sgdwLensStride = 0;  // the stride the tables were built for

int sISqrt(int q) {
  int r = (int)std::sqrt((double)q);
  while (r * r > q) --r;
  while ((r + 1) * (r + 1) <= q) ++r;
  return r;
}

}  // namespace

void CmpBuildLensTables(DWORD dwStride) {
  for (int r = 0; r < LENS_SIZE; ++r) {
    sgnSpanStart[r] = sgnSpanEnd[r] = 0;
    bool bInRun = false, bDone = false;
    for (int c = 0; c < LENS_SIZE; ++c) {
      int dx = c - LENS_CENTRE, dy = r - LENS_CENTRE;
      const int q = dx * dx + dy * dy;
      sgnSourceOffset[r][c] = 0;
      if (q >= LENS_RADIUS2) {
        if (bInRun && !bDone) sgnSpanEnd[r] = c, bDone = true;
        continue;
      }
      if (!bInRun) sgnSpanStart[r] = c, bInRun = true;
      const int d = sISqrt(q);
      int t = sISqrt(q * q / LENS_RADIUS2);
      if (t < d / 2) t = d / 2;
      if (d != 0) {
        dx = dx * t / d;
        dy = dy * t / d;
      }
      const int sx = std::clamp(dx + LENS_CENTRE, 0, LENS_SIZE - 1);
      const int sy = std::clamp(dy + LENS_CENTRE, 0, LENS_SIZE - 1);
      sgnSourceOffset[r][c] = (ptrdiff_t)(sy - r) * (ptrdiff_t)dwStride + (sx - c);
    }
    if (bInRun && !bDone) sgnSpanEnd[r] = LENS_SIZE;
  }
  sgbLensBuilt = true;
  sgdwLensStride = dwStride;
}

extern "C" KOCMP_API void CmpDoLensEffect(BYTE *pbSurface, DWORD dwStride) {
  // Tables built for another stride would move the wrong bytes.
  if (!sgbLensBuilt || sgdwLensStride != dwStride) CmpBuildLensTables(dwStride);
  // From the outside in, so every source byte is read before it is written:
  // rows 0..39 top down, then 79..40 bottom up; in each row the left half left
  // to right, then the right half right to left.
  auto fnRow = [&](int r) {
    BYTE *pRow = pbSurface + (ptrdiff_t)r * dwStride;
    const ptrdiff_t *pnOffset = sgnSourceOffset[r];
    const int nStart = sgnSpanStart[r], nEnd = sgnSpanEnd[r];
    for (int c = nStart; c < std::min(nEnd, LENS_CENTRE + 1); ++c) pRow[c] = pRow[c + pnOffset[c]];
    // The column nSpanEnd itself lies outside the circle (offset 0) and keeps
    // its value, so the pass starts just left of it.
    for (int c = nEnd - 1; c > std::max(LENS_CENTRE, nStart); --c) pRow[c] = pRow[c + pnOffset[c]];
  };
  for (int r = 0; r < LENS_CENTRE; ++r) fnRow(r);
  for (int r = LENS_SIZE - 1; r >= LENS_CENTRE; --r) fnRow(r);
}
