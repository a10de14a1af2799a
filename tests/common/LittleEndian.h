// Little-endian words written into and read from the byte images the tests
// build and damage by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline void Put16(std::vector<uint8_t> &v, size_t nAt, uint16_t w) {
  v[nAt] = (uint8_t)w;
  v[nAt + 1] = (uint8_t)(w >> 8);
}
inline void Put32(std::vector<uint8_t> &v, size_t nAt, uint32_t dw) {
  for (int i = 0; i < 4; ++i) v[nAt + i] = (uint8_t)(dw >> (8 * i));
}
inline uint32_t Get32(const std::vector<uint8_t> &v, size_t nAt) {
  return v[nAt] | (uint32_t)v[nAt + 1] << 8 | (uint32_t)v[nAt + 2] << 16 | (uint32_t)v[nAt + 3] << 24;
}
