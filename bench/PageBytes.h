// Page-aligned buffers of the benchmarks, so that no buffer's speed depends
// on where the heap put it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "vel.h"

constexpr size_t PAGE = 4096;

struct PageBytes {
  std::unique_ptr<BYTE, decltype(&std::free)> p{nullptr, &std::free};
  size_t n = 0;
  explicit PageBytes(size_t nBytes) : n(nBytes) {
    p.reset(static_cast<BYTE *>(std::aligned_alloc(PAGE, (nBytes + PAGE - 1) / PAGE * PAGE)));
    std::memset(p.get(), 0, n);
  }
  BYTE *data() const { return p.get(); }
};
