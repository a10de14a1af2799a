// Run counters shared by the cel encoder and the sub-tile coder. Each counts at
// most nMax bytes from pSrc up to pEnd; *pbEndReached tells that the counted run
// reached pEnd; otherwise *pbRestSame tells that every byte after it up to pEnd
// still meets the run's condition.
#pragma once

#include "frame/KoInternal.h"

int CountSame(const BYTE *pSrc, const BYTE *pEnd, int nMax, BOOL *pbEndReached, BOOL *pbRestSame);
int CountEqual(BYTE bValue, const BYTE *pSrc, const BYTE *pEnd, int nMax, BOOL *pbEndReached, BOOL *pbRestSame);
int CountNotEqual(const BYTE *pSrc, const BYTE *pEnd, BYTE bValue, int nMax, BOOL *pbEndReached,
                  BOOL *pbRestSame);
