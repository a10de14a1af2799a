// Shared by the checkers of stored images: the one-line reason of a refusal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/KoInternal.h"

// Writes the reason (when pszWhy has room) and returns FALSE, so a checker can
// `return KoCheckFail(...)`.
BOOL KoCheckFail(char *pszWhy, size_t nWhy, const char *pszFormat, ...) __attribute__((format(printf, 3, 4)));

// The opening of every checker: clears the reason, then refuses no data, fewer
// bytes than the nHeader-byte header, or more than qwMax ("longer than
// <pszLimit>").
BOOL KoCheckImageBounds(const void *pData, size_t nBytes, size_t nHeader, uint64_t qwMax, const char *pszLimit,
                        char *pszWhy, size_t nWhy);
