// The lens effect written plainly from its rules, for the lens tests: each
// pixel's source worked out on its own, applied in the effect's order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kocmp.h"

namespace lensref {

inline int ISqrt(int q) {
  int r = 0;
  while ((r + 1) * (r + 1) <= q) ++r;
  return r;
}

inline bool Inside(int r, int c) { return (c - 40) * (c - 40) + (r - 40) * (r - 40) < 1600; }

// Source (row, column) of an inside pixel.
inline void Source(int r, int c, int *sr, int *sc) {
  int dx = c - 40, dy = r - 40;
  const int q = dx * dx + dy * dy, d = ISqrt(q);
  int t = ISqrt(q * q / 1600);
  if (t < d / 2) t = d / 2;
  if (d) dx = dx * t / d, dy = dy * t / d;
  *sc = std::min(std::max(dx + 40, 0), 79);
  *sr = std::min(std::max(dy + 40, 0), 79);
}

// The effect in its order: rows 0..39 then 79..40; left half rightward, right
// half leftward, each over the row's inside span.
inline void RefLens(std::vector<BYTE> &buf, size_t origin, size_t stride) {
  auto row = [&](int r) {
    int start = -1, end = -1;
    for (int c = 0; c < 80; ++c)
      if (Inside(r, c)) {
        if (start < 0) start = c;
        end = c + 1;
      }
    if (start < 0) return;
    auto put = [&](int c) {
      int sr, sc;
      Source(r, c, &sr, &sc);
      buf[origin + r * stride + c] = buf[origin + sr * stride + sc];
    };
    for (int c = start; c < std::min(end, 41); ++c) put(c);
    for (int c = end - 1; c > std::max(40, start); --c) put(c);
  };
  for (int r = 0; r < 40; ++r) row(r);
  for (int r = 79; r >= 40; --r) row(r);
}

}  // namespace lensref
