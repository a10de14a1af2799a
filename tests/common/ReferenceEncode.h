// The run-length rule of cel control data written plainly, for tests to
// compare against: maximal runs cut into pieces of 127 from the left, no skip
// run at the end of a line, bottom row first unless the line order is top-down.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> ReferenceEncode(const uint8_t *pRows, size_t nStride, uint32_t w, uint32_t h,
                                            bool bTopDown) {
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t *row = pRows + (size_t)(bTopDown ? r : h - 1 - r) * nStride;
    uint32_t x = 0;
    while (x < w) {
      uint32_t e = x;
      const bool bZero = row[x] == 0;
      while (e < w && (row[e] == 0) == bZero) ++e;
      if (bZero && e == w) break;
      for (uint32_t n; x < e; x += n) {
        n = std::min<uint32_t>(127, e - x);
        if (bZero) {
          out.push_back((uint8_t)(0x80 | n));
        } else {
          out.push_back((uint8_t)n);
          out.insert(out.end(), row + x, row + x + n);
        }
      }
    }
    out.push_back(0x80);
  }
  return out;
}

// Rows back to back; bit 0 of the cel flags gives the line order.
inline std::vector<uint8_t> ReferenceEncode(const uint8_t *pPixels, uint32_t w, uint32_t h, uint32_t dwFlags) {
  return ReferenceEncode(pPixels, w, w, h, (dwFlags & 1) != 0);
}
