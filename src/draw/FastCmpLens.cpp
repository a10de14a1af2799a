// Lens effect: magnifies a circle of radius 40 inside an 80 x 80 square in
// place. Per row of the square a table holds the span of columns inside the
// circle, and per pixel the row and column (within the square) of its source.
// That table does not depend on the surface. For speed, the byte offsets of
// the sources for a stride are kept as well, in tables that are published
// once and never changed, so calls with different strides may run at the
// same time on different threads.
#include <algorithm>
#include <atomic>
#include <new>

#include "frame/KoInternal.h"

namespace {

constexpr int LENS_SIZE = 80;
constexpr int LENS_CENTRE = 40;
constexpr int LENS_RADIUS2 = 1600;
// Strides with their own offset table; calls with further strides take the
// slower path through the stride-free table.
constexpr int LENS_STRIDES = 8;

struct LENSTABLE {
  int nSpanStart[LENS_SIZE];  // first column inside the circle (0 for none)
  int nSpanEnd[LENS_SIZE];    // the column after the inside run (0 for none)
  BYTE bSourceRow[LENS_SIZE][LENS_SIZE];
  BYTE bSourceCol[LENS_SIZE][LENS_SIZE];
};

struct LENSOFFSETS {
  DWORD dwStride;
  ptrdiff_t nSourceOffset[LENS_SIZE][LENS_SIZE];  // from the pixel to its source
};

constexpr int sISqrt(int q) {
  int r = 0;
  while ((r + 1) * (r + 1) <= q) ++r;
  return r;
}

// Outside the circle a pixel is its own source.
constexpr LENSTABLE sBuildLensTable() {
  LENSTABLE t{};
  for (int r = 0; r < LENS_SIZE; ++r) {
    bool bInRun = false, bDone = false;
    for (int c = 0; c < LENS_SIZE; ++c) {
      int dx = c - LENS_CENTRE, dy = r - LENS_CENTRE;
      const int q = dx * dx + dy * dy;
      t.bSourceRow[r][c] = (BYTE)r;
      t.bSourceCol[r][c] = (BYTE)c;
      if (q >= LENS_RADIUS2) {
        if (bInRun && !bDone) t.nSpanEnd[r] = c, bDone = true;
        continue;
      }
      if (!bInRun) t.nSpanStart[r] = c, bInRun = true;
      const int d = sISqrt(q);
      int n = sISqrt(q * q / LENS_RADIUS2);
      if (n < d / 2) n = d / 2;
      if (d != 0) {
        dx = dx * n / d;
        dy = dy * n / d;
      }
      t.bSourceCol[r][c] = (BYTE)std::clamp(dx + LENS_CENTRE, 0, LENS_SIZE - 1);
      t.bSourceRow[r][c] = (BYTE)std::clamp(dy + LENS_CENTRE, 0, LENS_SIZE - 1);
    }
    if (bInRun && !bDone) t.nSpanEnd[r] = LENS_SIZE;
  }
  return t;
}

constexpr LENSTABLE sgtLens = sBuildLensTable();

// Filled in order, each slot once; a published table lives to the end of the
// process.
std::atomic<const LENSOFFSETS *> sgaptOffsets[LENS_STRIDES];

// The offset table of dwStride, published on first use; none when every slot
// holds another stride or there is no memory.
const LENSOFFSETS *sOffsetsFor(DWORD dwStride) {
  for (std::atomic<const LENSOFFSETS *> &tSlot : sgaptOffsets) {
    const LENSOFFSETS *ptOffsets = tSlot.load(std::memory_order_acquire);
    if (ptOffsets == nullptr) {
      LENSOFFSETS *ptNew = new (std::nothrow) LENSOFFSETS;
      if (ptNew == nullptr) return nullptr;
      ptNew->dwStride = dwStride;
      for (int r = 0; r < LENS_SIZE; ++r)
        for (int c = 0; c < LENS_SIZE; ++c)
          ptNew->nSourceOffset[r][c] =
              (ptrdiff_t)(sgtLens.bSourceRow[r][c] - r) * (ptrdiff_t)dwStride + (sgtLens.bSourceCol[r][c] - c);
      if (tSlot.compare_exchange_strong(ptOffsets, ptNew, std::memory_order_acq_rel, std::memory_order_acquire))
        return ptNew;
      delete ptNew;  // another call filled the slot first: ptOffsets is its table
    }
    if (ptOffsets->dwStride == dwStride) return ptOffsets;
  }
  return nullptr;
}

// Both paths visit the rows from the outside in, so every source byte is read
// before it is written: rows 0..39 top down, then 79..40 bottom up; in each
// row the left half left to right, then the right half right to left. The
// column nSpanEnd itself lies outside the circle and keeps its value, so the
// second pass starts just left of it.
template <class PUT>
inline void sApply(PUT fnPut) {
  auto fnRow = [&](int r) {
    const int nStart = sgtLens.nSpanStart[r], nEnd = sgtLens.nSpanEnd[r];
    for (int c = nStart; c < std::min(nEnd, LENS_CENTRE + 1); ++c) fnPut(r, c);
    for (int c = nEnd - 1; c > std::max(LENS_CENTRE, nStart); --c) fnPut(r, c);
  };
  for (int r = 0; r < LENS_CENTRE; ++r) fnRow(r);
  for (int r = LENS_SIZE - 1; r >= LENS_CENTRE; --r) fnRow(r);
}

}  // namespace

extern "C" KOCMP_API void CmpDoLensEffect(BYTE *pbSurface, DWORD dwStride) {
  if (const LENSOFFSETS *ptOffsets = sOffsetsFor(dwStride)) {
    sApply([&](int r, int c) {
      BYTE *pb = pbSurface + (ptrdiff_t)r * dwStride + c;
      *pb = pb[ptOffsets->nSourceOffset[r][c]];
    });
    return;
  }
  BYTE *apbRow[LENS_SIZE];
  for (int r = 0; r < LENS_SIZE; ++r) apbRow[r] = pbSurface + (ptrdiff_t)r * dwStride;
  sApply([&](int r, int c) { apbRow[r][c] = apbRow[sgtLens.bSourceRow[r][c]][sgtLens.bSourceCol[r][c]]; });
}
