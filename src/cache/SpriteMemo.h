// Sprite memo: a two-way set-associative table from a context's unit
// description to the cel data record its file name leads to, the sprite block
// last found for it, and the cel the last validation handed out from that
// block, so that a repeated request or validation finds all of them without
// naming the file, and an exact repeat does no more than the two touches. An
// entry is good while the generation it was made in holds: every removal from
// either hash (and every change of the compressed-data setting, which changes
// names) starts a new one.
//
// A slot is one cache line: the description's bytes as the context holds them,
// the record and the block as indexes into their caches' block tables (whose
// users are the hash entries), and the cel with its cels per direction.
#pragma once

#include <atomic>

#include "cache/GfxHash.h"

// Two slots a set, a power of two of sets: 16 slots a cel data record of the
// set-up (4 MiB for the default 4096 records), at most 2^22 slots.
static constexpr DWORD SPRITEMEMO_SLOTSPERRECORD = 16;
static constexpr int SPRITEMEMO_MAXSETBITS = 21;
static constexpr WORD SPRITEMEMO_NOBLOCK = 0xFFFF;
static_assert(GFXCACHE_NUMBLOCKS < SPRITEMEMO_NOBLOCK, "a sprite block index fits a slot");

// bBits: the two context flags at their own values, so that they are tested
// and set without shifts.
static constexpr BYTE SPRITEMEMO_COMPRESSED = CELCONTEXTFLAG_COMPRESSED;    // the file-name builder sets it
static constexpr BYTE SPRITEMEMO_ONEDIRBLOCK = CELCONTEXTFLAG_ONEDIRBLOCK;  // the context asked for it
static constexpr BYTE SPRITEMEMO_NAMEDBYFILE = 0x80;  // the record's base name is the context's pszFileName

// The unit description from nTOU to the last code, as a context lays it out.
static constexpr size_t SPRITEMEMO_KEYOFFSET = offsetof(CELCONTEXT, tUnitInfo) + offsetof(UNITINFO, nTOU);
static constexpr size_t SPRITEMEMO_KEYSIZE = offsetof(UNITINFO, pszFileName) - offsetof(UNITINFO, nTOU);
static_assert(SPRITEMEMO_KEYSIZE == 36, "nTOU, nClass, nMode, nOverlay and five codes");
static_assert(offsetof(CELCONTEXT, dwDirection) == offsetof(CELCONTEXT, dwCel) + 4, "cel and direction side by side");

// A served cel: its address in the low 48 bits, the cels per direction above.
static constexpr int SPRITEMEMO_CELBITS = 48;

struct SPRITEMEMO {
  BYTE abKey[SPRITEMEMO_KEYSIZE];
  BYTE bUnitFlags;
  BYTE bBits;
  WORD wSpriteBlock;   // the block last found for the unit, or SPRITEMEMO_NOBLOCK
  DWORD dwGeneration;  // 0: empty
  DWORD dwCelData;     // the record's block
  uint64_t qwCelDir;   // dwCel and dwDirection of the served cel
  uint64_t qwServed;   // 0: none served from wSpriteBlock
};
static_assert(sizeof(SPRITEMEMO) == 64, "one cache line a slot");

extern SPRITEMEMO sgatSpriteMemoNoSlots[4];
static constexpr int SPRITEMEMO_NOSLOTSSHIFT = 63;

// The table and what makes its entries stale (a member of the cache record).
struct SPRITEMEMOTABLE {
  DWORD dwGeneration = 1;  // of the entries that hold; 0 never does
  // Decode failures mark records missing, possibly on the loading thread; the
  // caller's thread starts a new generation when it sees the count move.
  std::atomic<DWORD> dwMissingMarks;
  DWORD dwMissingSeen;
  // 2 << (64 - nSetShift) slots, 64-byte aligned, from SpriteMemoInit; before
  // it and after SpriteMemoDestroy two sets never written (a validation looks
  // in the memo before it asks whether the cache is set up).
  SPRITEMEMO *ptSlots = sgatSpriteMemoNoSlots;
  int nSetShift = SPRITEMEMO_NOSLOTSSHIFT;
  void *pAllocated = nullptr;  // the block ptSlots lies in, or NULL
};

// The slot a request or validation looked at (NULL: not looked yet), and
// whether it held (or now holds) the context's cel data entry.
struct SPRITEMEMOREF {
  void *pSlot = nullptr;
  bool bHit = false;
};
// Every removal from either hash table, and every change of the names files
// get, makes all memo entries stale. Caller's thread only, as are all below
// but SpriteMemoNoteMissing.
void SpriteMemoNewGeneration(void);
// Sizes the table for dwRecords cel data records (at set-up) and makes every
// entry stale; SpriteMemoDestroy gives the table back (at tear-down).
void SpriteMemoInit(DWORD dwRecords);
void SpriteMemoDestroy(void);
// A record in use was marked missing (a failed decode, on any thread): no cel
// is served from the memo until the caller's thread has started a new
// generation.
void SpriteMemoNoteMissing(void);
// The cel data entry remembered for the context's unit, or NULL; sets the
// context flags the file-name builder would. Looks the unit up unless
// SpriteMemoServe has.
CELDATAHASHELEMENT *SpriteMemoFindCelData(CELCONTEXT *ptCelContext, SPRITEMEMOREF *ptRef);
void SpriteMemoStoreCelData(const CELCONTEXT *ptCelContext, SPRITEMEMOREF *ptRef, CELDATAHASHELEMENT *ptElement);
// The graphics hash entry the memo holds for the context's block, or NULL.
GFXHASHELEMENT *SpriteMemoPeekGfx(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, CELDATA *ptCelData,
                                  DWORD *pdwDirBlock, DWORD *pdwBlockSize);
// GfxHashFind through the memo (ptRef may be NULL); pcs held.
GFXHASHELEMENT *SpriteMemoFindGfx(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, CELDATA *ptCelData,
                                  DWORD *pdwDirBlock, DWORD *pdwBlockSize);
// Remembers the cel a validation has just handed out from the block, when
// that validation did no more than touch the record and the block and take
// the cel (a settled block, nothing to give back, nothing to preload).
void SpriteMemoStoreServed(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, const SPRITEBLOCK *ptBlock);
