// Shared helpers of every subsystem: assertions and tagged allocation.
#pragma once

#include <cstdint>
#include <cstring>

#include "kocmp.h"
#include "pylon.h"
#include "vel.h"

#ifndef __FILE_NAME__
#define __FILE_NAME__ __FILE__
#endif

// A violated precondition: the host's assertion display reports the text, the
// source base name and the line, and ends the process with status 255.
#define KOASSERT(expr) ((expr) ? (void)0 : DisplayAssert(#expr, __FILE_NAME__, __LINE__))
#define KOASSERTMSG(expr, text) ((expr) ? (void)0 : DisplayAssert(text, __FILE_NAME__, __LINE__))

#define KOALLOC(bytes) KoAlloc((DWORD)(bytes), __FILE_NAME__, __LINE__, 0)
#define KOFREE(block) KoFree((block), __FILE_NAME__, __LINE__, 0)
#define KOALLOCPOOL(pool, bytes) KoAllocPool((pool), (DWORD)(bytes), __FILE_NAME__, __LINE__, 0)
#define KOFREEPOOL(pool, block) KoFreePool((pool), (block), __FILE_NAME__, __LINE__, 0)

// Little-endian reads of file data at any alignment.
static inline uint32_t KoReadLE32(const void *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
static inline uint16_t KoReadLE16(const void *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
