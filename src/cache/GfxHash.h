// Sprite nodes and the graphics hash: (unit identity, direction block) ->
// the sprite node that holds the block, 8192 buckets with front insertion.
#pragma once

#include "cache/CelDataHash.h"
#include "cache/GfxCache.h"
#include "cel/CelFile.h"

static constexpr DWORD GFXNODE_COUNTEDSIZE = 216;  // bytes a node counts against the limit
static constexpr DWORD GFXHASH_BUCKETS = 8192;

enum { DECODE_NONE = 0, DECODE_PENDING, DECODE_RUNNING, DECODE_DONE };

struct GFXNODE {
  DWORD dwTag;
  int32_t nMode;
  int32_t nClass;
  DWORD aszCodes[5];
  GFXBLOCK tGfxBlock;
  // Beyond the counted record: the block's hardware records and the decode.
  CELHARDWARE *ptHardware;
  DWORD dwFirstHandle;
  DWORD dwNumHandles;
  DWORD dwDecodeState;                  // DECODE_*, under pcs
  CELDATAHASHELEMENT *ptPinnedCelData;  // pinned while a decode is pending
  BYTE *lpbData;                        // the loaded buffer, once its load is known finished
  // Loaded, decoded and set up: the loading thread is done with the node and
  // its block, so a validation may serve it without pcs (caller's thread).
  bool bSettled;
};

struct GFXHASHELEMENT {
  DWORD dwKey;
  int32_t nClass;
  DWORD aszCodes[5];
  DWORD dwDirBlock;
  GFXNODE *ptGfxNode;
  SPRITEBLOCK *lpBlock;
  GFXHASHELEMENT *ptPrev, *ptNext;
};

struct GFXHASH {
  int32_t nElements[GFXHASH_BUCKETS];
  GFXHASHELEMENT *ptBuckets[GFXHASH_BUCKETS];
};

// Lookups and additions expect pcs held by the caller; removal takes it.
void GfxHashInit(GFXHASH *ptTable);
DWORD GfxGetDirBlock(const CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD *pdwBlockSize);
GFXHASHELEMENT *GfxHashFind(GFXHASH *ptTable, const CELCONTEXT *ptCelContext, DWORD *pdwDirBlock,
                            DWORD *pdwBlockSize, CELDATA *ptCelData);
GFXHASHELEMENT *GfxHashFindBlock(GFXHASH *ptTable, const CELCONTEXT *ptCelContext, DWORD dwDirBlock);
GFXHASHELEMENT *GfxHashAdd(HKOPOOL hPool, GFXHASH *ptTable, GFXNODE *ptGfxNode, const CELCONTEXT *ptCelContext,
                           CELDATA *ptCelData);
void GfxHashRemove(HKOPOOL hPool, GFXHASH *ptTable, GFXHASHELEMENT *ptElement);
BOOL GfxHashIsInTable(GFXHASH *ptTable, GFXHASHELEMENT *ptElement);
void GfxHashDumpStats(GFXHASH *ptTable);
void GfxHashDumpNonEmpty(GFXHASH *ptTable);
// Releases what a node holds (hardware records, data handle); no lock held.
void GfxNodeRelease(HKOPOOL hPool, GFXNODE *ptGfxNode);

// Cel records in a block lie at any byte alignment: their heads are copied.
static inline CEL CelHead(const void *p) {
  CEL t;
  memcpy(&t, p, sizeof t);
  return t;
}
static inline void CelSetHardwareHandle(void *p, DWORD dwHandle) {
  memcpy(static_cast<BYTE *>(p) + offsetof(CEL, ptHardwareCelData), &dwHandle, 4);
}
