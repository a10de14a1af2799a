/* The three headers together, and the records that cross the interface as
 * every caller lays them out: sizes and offsets on x86-64, the same in C and
 * C++ (tools/check-headers.sh compiles this file in every mode it checks the
 * headers in). */
#include <stddef.h>

#include "pylon.h"
#include "vel.h"
#include "kocmp.h"
#include "kocmp.h" /* twice: the guard holds */

#ifdef __cplusplus
#define LAYOUT(cond) static_assert(cond, #cond)
#else
#define LAYOUT(cond) _Static_assert(cond, #cond)
#endif

LAYOUT(sizeof(DWORD) == 4 && sizeof(WORD) == 2 && sizeof(BYTE) == 1 && sizeof(BOOL) == 4);
LAYOUT(sizeof(CELFILE) == 24 && offsetof(CELFILE, dwNumDirections) == 16);
LAYOUT(sizeof(CEL) == 32 && offsetof(CEL, bControlData) == 32 && offsetof(CEL, dwControlSize) == 28);
LAYOUT(offsetof(CEL, ptHardwareCelData) == 24);
LAYOUT(sizeof(CELHARDWARE) == 48 && offsetof(CELHARDWARE, pHardwareData) == 40);
LAYOUT(sizeof(UNITINFO) == 48 && offsetof(UNITINFO, nTOU) == 4 && offsetof(UNITINFO, aszCodes) == 20);
LAYOUT(offsetof(UNITINFO, pszFileName) == 40);
LAYOUT(sizeof(CELCONTEXT) == 88 && offsetof(CELCONTEXT, dwCel) == 16 && offsetof(CELCONTEXT, dwDirection) == 20);
LAYOUT(offsetof(CELCONTEXT, dwCelsPerDir) == 28 && offsetof(CELCONTEXT, dwFlags) == 32);
LAYOUT(offsetof(CELCONTEXT, tUnitInfo) == 40);
LAYOUT(sizeof(KOPALENTRY) == 4 && sizeof(KoPalette) == KOPALETTE_SIZE);
LAYOUT(offsetof(KoPalette, bShadeTables) == 0x400 && offsetof(KoPalette, bAlphaTables) == 0x3500);
LAYOUT(offsetof(KoPalette, bColorTables) == 0x53500 && offsetof(KoPalette, bTintTables) == 0x6B627);
LAYOUT(sizeof(TILEPROJECT) == TILEPROJECT_HEADERSIZE && offsetof(TILEPROJECT, nNumTiles) == 268);
LAYOUT(sizeof(TILE) == TILE_RECORDSIZE && offsetof(TILE, bTypeFlag) == 70 && offsetof(TILE, nCompOffset) == 72);
LAYOUT(offsetof(TILE, ptCompArray) == 84 && offsetof(TILE, ptLRUCache) == 92);
LAYOUT(sizeof(TILECOMP) == TILECOMP_RECORDSIZE && offsetof(TILECOMP, ptData) == 16);
LAYOUT(sizeof(TILELIBRARY) == 8 * MAX_TILEPROJECT);
LAYOUT(sizeof(ASYNCRECORD) == 48 && offsetof(ASYNCRECORD, dwFirstDir) == 24);
LAYOUT(offsetof(ASYNCRECORD, pDecoded) == 32 && offsetof(ASYNCRECORD, dwDecodedSize) == 40);
LAYOUT(sizeof(VELSYSINFO) == 24 && offsetof(VELSYSINFO, dwTotalMemory) == 16);
LAYOUT(sizeof(PERFBUCKET) == 8);
LAYOUT(sizeof(KOCMPSPRITESTATS) == 44 && offsetof(KOCMPSPRITESTATS, dwPeakOverLimit) == 40);
LAYOUT(sizeof(KOCMPTILESTATS) == 36 && offsetof(KOCMPTILESTATS, dwPeakOverLimit) == 32);

int main(void) { return 0; }
