// Sprite cache core: the one record that owns the sprite cache's parts (the
// sprite block cache of nodes, GfxCache.h; the graphics hash, GfxHash.h; the
// cel data cache and its hash, CelDataHash.h; the memo, SpriteMemo.h), its
// counters, and what its sources share: naming, requests and loads
// (SpriteRequest.cpp), serving and fallbacks (SpriteServe.cpp), cel checks and
// hardware records (SpriteCheck.cpp), statistics (SpriteStats.cpp).
//
// Callers: every sprite-cache export but KoCMPSpriteCacheGetUsedMemory and
// KoCMPSpriteCacheGetMaxMemory runs with the caller's lock held (one call at a
// time, from any thread): "the caller's thread" below is whichever thread holds
// it. A cel handed out outside a frame lasts until the next such call from any
// thread; one handed out inside a frame lasts until KoCMPSpriteCacheEndFrame,
// and may be drawn without the lock meanwhile (its block is held: never given
// back, its cels never written).
//
// Threads: the loading thread runs decode callbacks only. It grows the counted
// size of the block it decodes, protects that block meanwhile, sets its node's
// flags and decode state and unpins its cel data record; it never gives a
// block back, so lists, hash tables and cel data change on the caller's thread
// alone. One lock (tGfxCache.pcs) guards the sprite block cache lists and
// counters, every protection count, the graphics hash table, the node flags and
// decode states, the pin counts of cel data records, and the refusal counter,
// the refused names and the peaks. The release callbacks, pool returns,
// AsyncDataFree and loads run outside it.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

#include "cache/CelDataHash.h"
#include "cache/GfxCache.h"
#include "cache/GfxHash.h"
#include "cache/SpriteMemo.h"

// ---- file naming ----------------------------------------------------------
static constexpr DWORD SPRITE_PATHSIZE = 260;
static constexpr DWORD SPRITE_NAMESIZE = 32;
// Writes the sprite's relative path and base name (260-byte buffers) and sets
// CELCONTEXTFLAG_COMPRESSED when the compressed file is chosen. A path of NULL
// makes only the base name (the cheap part, enough for lookups).
void BuildSpriteFileName(CELCONTEXT *ptCelContext, char *pszPath, char *pszName);
// Traces each bucket's entry count, then the largest and the total (both hash tables).
void HashTraceBucketStats(const int32_t *pnElements, DWORD dwBuckets);
// The five codes as the file-name builder cuts them (3 bytes, a space ends one).
void SpriteCodeStrings(const char aszCodes[5][4], char aszOut[5][4]);
DWORD SpriteGetCompressedFlag(void);
inline void SpriteEnsurePath(CELCONTEXT *ptCelContext, char *pszPath) {
  if (pszPath[0] == '\0') {
    char szName[SPRITE_PATHSIZE] = {0};
    BuildSpriteFileName(ptCelContext, pszPath, szName);
  }
}

// ---- the cache record ------------------------------------------------------------

// Counters since KoCMPSpriteCacheInit (kept through the teardown for a last
// look). Those the loading thread changes (refusals, peaks) under pcs.
struct SPRITESTATS {
  DWORD dwValidations;  // validations past the memo; dwMemoServes adds the repeats
  DWORD dwMemoServes;   // exact repeats served by the memo (hits too)
  DWORD dwHits;
  DWORD dwMisses;
  DWORD dwSynchLoads;
  DWORD dwAsyncLoads;
  DWORD dwFallbacks;
  DWORD dwGivenBack;
  DWORD dwRefused;
  DWORD dwPeakUsed;
  DWORD dwPeakOverLimit;
};

// What every validation reads comes first, side by side: the counters, the two
// caches' heads and the memo's generation.
struct SPRITECACHE {
  HKOPOOL hPool;                // the caller's pool, for everything the cache holds
  BOOL bLowMemory;              // players do not preload their second block
  DWORD dwCelDataRecords = CELDATA_NUMBLOCKS;  // cel data records of the next set-up
  SPRITESTATS tStats;
  GFXCACHE tGfxCache;           // sprite nodes
  LRUCACHE tCelDataCache;
  SPRITEMEMOTABLE tMemo;
  GFXHASH tGfxHash;
  CELDATAHASH tCelDataHash;
  DWORD adwCelOffsets[OFFSET_ARRAYSIZE];  // a stored file's cel table while its header is read
  std::unordered_set<std::string> tRefused;  // base names refused since set-up, each said once
};

extern SPRITECACHE sgtSpriteCache;

// ---- shared by the sources ------------------------------------------------------

static constexpr DWORD SPRITE_MAXCELSIZE = 256;

// Bytes of a cel record in a block: head, control data, spare bytes, hardware data.
inline size_t SpriteCelBytes(const CEL *ptCel) {
  CEL t = CelHead(ptCel);
  return CEL_HEADSIZE + CEL_SPARE + (size_t)t.dwDataSize + t.dwControlSize;
}

// Why the cels of a block are refused; the messages are in one table.
enum SPRITEFAILURE {
  SPRITEFAIL_NONE,
  SPRITEFAIL_OFFSET,       // a record past the block's data
  SPRITEFAIL_WIDTH,        // wider than 256
  SPRITEFAIL_HEIGHT,       // taller than 256
  SPRITEFAIL_DATASIZE,     // 65536 bytes of hardware data or more
  SPRITEFAIL_CONTROLSIZE,  // 65536 bytes of control data or more
  SPRITEFAIL_OFFSETS,      // directions not back to back, or a cel with flags
  SPRITEFAIL_CONTROLDATA,  // control data that drawing cannot trust
  SPRITEFAIL_COUNT
};
const char *SpriteFailureText(SPRITEFAILURE eFailure);
// The hardware set-up check of one cel with dwAvail bytes from its head on.
SPRITEFAILURE SpriteCheckCel(const CEL *ptCel, size_t dwAvail);

// Core (SpriteCache.cpp). Messages: one log line of a format and one string;
// an assertion whose text names the file; a block that cannot fit the limit.
void SpriteReport(const char *pszFormat, const char *pszArg);
[[noreturn]] void SpriteAssertFileFailed(const char *pszFormat, const char *pszName, int nLine);
inline void SpriteAssertFile(bool bOk, const char *pszFormat, const char *pszName, int nLine) {
  if (!bOk) [[unlikely]]
    SpriteAssertFileFailed(pszFormat, pszName, nLine);
}
void SpriteReportTooLarge(const char *pszKey, const char *pszName, uint64_t qwBytes);
// A call before set-up (or after the teardown) says so before the assertion it
// meets (inline: every validation past the memo asks).
[[noreturn]] void SpriteNotSetUp(const char *pszAssertion);
inline void SpriteRequireSetUp(const char *pszAssertion) {
  if (sgtSpriteCache.tGfxCache.pcs == nullptr) [[unlikely]]
    SpriteNotSetUp(pszAssertion);
}
// Drops a node's pin of its cel data record; pcs held.
void SpriteUnpinLocked(GFXNODE *ptGfxNode);

// Requests and loads (SpriteRequest.cpp).
BOOL SpriteRequestNew(CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwDirBlock, DWORD dwBlockSize,
                      const char *pszPath);
// Loads a block on this thread and hands out its cel. With bMayFail the
// allocation gives up instead of waiting. *pptHeld receives the block, still
// protected, when the caller asks to keep it.
BOOL SpriteSynchLoad(CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwDirBlock, DWORD dwBlockSize,
                     const char *pszPath, SPRITEBLOCK **pptHeld = nullptr, BOOL bMayFail = FALSE);
// Loads the second block of a two-block sprite once the first is in. The
// context is handed back as the validation left it.
void SpritePreloadDirBlock(CELCONTEXT *ptCelContext, DWORD dwDirBlock, DWORD dwBlockSize, CELDATA *ptCelData,
                           const char *pszPath, BOOL bAsyncPreload);

// Cel checks and hardware records (SpriteCheck.cpp). The set-up checks every
// cel of the block once, then gives each its hardware record; false (said in
// the log) when the block is damaged; pcs held.
bool SpriteInitHardware(CELDATA *ptCelData, CELCONTEXT *ptCelContext, GFXNODE *ptGfxNode);
// Drops the shadow line indexes of a node's cels, before their handles go.
void SpriteForgetShadowIndexes(DWORD dwFirstHandle, DWORD dwCount);
// The context's cel in a loaded node (its cels checked at the set-up), or NULL.
CEL *SpriteGetCel(CELCONTEXT *ptCelContext, GFXNODE *ptGfxNode);
// The size check of a cel taken from a caller's cel file or just loaded.
void SpriteCheckCelSize(CELCONTEXT *ptCelContext);

// Serving and fallbacks (SpriteServe.cpp).
// What a request or a validation looks its sprite up with.
struct SPRITELOOKUP {
  char szPath[SPRITE_PATHSIZE];  // made when a load needs it
  char szName[SPRITE_PATHSIZE];
  SPRITEMEMOREF tMemo;
  CELDATA *ptCelData;  // the record of the context's file
};
// FALSE when the context holds its own cel file (its cel taken from there),
// else the record of its file found. The memo may have been looked at (tFound).
bool SpriteOpenLookup(CELCONTEXT *ptCelContext, SPRITELOOKUP *ptLookup, SPRITEMEMOREF tFound);
// Finds the context's entry with pcs held in tLock. Nodes whose data handle
// was freed by KoCMPSpriteFreeAsyncLoads are given back and count as absent.
GFXHASHELEMENT *SpriteFindLive(std::unique_lock<std::mutex> &tLock, CELCONTEXT *ptCelContext, CELDATA *ptCelData,
                               DWORD *pdwDirBlock, DWORD *pdwBlockSize, const SPRITEMEMOREF *ptMemo = nullptr);
// Takes pcs for a request or a validation, having first given back what
// background decodes pushed above the limit since the last call.
std::unique_lock<std::mutex> SpriteLockTrimmed(void);
// The fallback serves a direction of the second block from the first; it
// exists for files of exactly two blocks.
bool SpriteHasTwoBlocks(CELDATA *ptCelData, DWORD dwBlockSize);
void SpriteDirectionFallback(CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwBlockSize);
// Whether validation may load the second block of a two-block sprite.
bool SpritePreloadAllowed(const UNITINFO *ptUnit);
// pcs held: a node served from now on without pcs.
void SpriteMarkSettled(GFXNODE *ptGfxNode);
// The entry the memo holds for the context when a validation would do no more
// than serve it, or NULL.
GFXHASHELEMENT *SpriteSettledEntry(CELCONTEXT *ptCelContext, CELDATA *ptCelData, const SPRITEMEMOREF *ptMemo);

// Statistics (SpriteStats.cpp). A refusal of the file of this base name:
// counted; true the first time since set-up (the caller logs then, and only
// then). The first takes pcs, the second expects it held.
bool SpriteNoteRefusal(const char *pszName);
bool SpriteNoteRefusalLocked(const char *pszName);
