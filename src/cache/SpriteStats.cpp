// Statistics: pending loads and their release, the graphics hash check, the
// memory figures, the counters and the refusals said once.
#include <cstdio>
#include <vector>

#include "cache/SpriteCache.h"

// Every call raises dwRefused, but the result is true just for the first refusal of a name, so a
// caller can report it once: two refusals of one name add 2 and return true, then false. Once the
// cache's mutex exists, the caller must hold it.
bool SpriteNoteRefusalLocked(const char *pszName) {
  sgtSpriteCache.tStats.dwRefused++;
  return sgtSpriteCache.tRefused.insert(pszName).second;
}

// Takes the mutex itself, so code that already holds it must call SpriteNoteRefusalLocked instead:
// a std::mutex can't be locked twice by one thread.
bool SpriteNoteRefusal(const char *pszName) {
  // With pcs null there is no mutex to take, yet the refusal still counts.
  if (sgtSpriteCache.tGfxCache.pcs == nullptr)
    return SpriteNoteRefusalLocked(pszName);
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  return SpriteNoteRefusalLocked(pszName);
}

// The result may be null for a block without a node, so the list walks test it before use.
static GFXNODE *sNodeOfBlock(SPRITEBLOCK *ptBlock) { return static_cast<GFXNODE *>(ptBlock->lpData); }

extern "C" KOCMP_API DWORD KoCMPSpriteNumAsyncLoads(void) {
  SpriteRequireSetUp("sgtGfxCache.pcs");
  DWORD dwCount = 0;
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  for (SPRITEBLOCK *p = sgtSpriteCache.tGfxCache.ptAsyncHead; p; p = p->ptNext) {
    GFXNODE *ptGfxNode = sNodeOfBlock(p);
    // Nodes whose handle was freed by KoCMPSpriteFreeAsyncLoads load nothing.
    if (ptGfxNode && !(ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE) && ptGfxNode->tGfxBlock.lpAsyncData &&
        !AsyncDataTestLoaded(ptGfxNode->tGfxBlock.lpAsyncData))
      dwCount++;
  }
  return dwCount;
}

// Answers whether at least one load with this tag, mode and class is still pending, by the same
// test as KoCMPSpriteNumAsyncLoads, and stops at the first match.
extern "C" KOCMP_API BOOL KoCMPSpriteFindAsynchSiblings(DWORD dwTag, int32_t nMode, int32_t nClass) {
  SpriteRequireSetUp("sgtGfxCache.pcs");
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  for (SPRITEBLOCK *p = sgtSpriteCache.tGfxCache.ptAsyncHead; p; p = p->ptNext) {
    GFXNODE *ptGfxNode = sNodeOfBlock(p);
    if (ptGfxNode && !(ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE) && ptGfxNode->nClass == nClass &&
        ptGfxNode->nMode == nMode && ptGfxNode->dwTag == dwTag && ptGfxNode->tGfxBlock.lpAsyncData &&
        !AsyncDataTestLoaded(ptGfxNode->tGfxBlock.lpAsyncData))
      return 1;
  }
  return 0;
}

// Works in two passes: unfinished loads are gathered under the lock, then released one by one with
// the lock retaken briefly, so that waiting for a decode doesn't hold up other users of the mutex.
extern "C" KOCMP_API void KoCMPSpriteFreeAsyncLoads(void) {
  SpriteRequireSetUp("sgtGfxCache.pcs");
  std::vector<GFXNODE *> tNodes;
  {
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    for (SPRITEBLOCK *p = sgtSpriteCache.tGfxCache.ptAsyncHead; p; p = p->ptNext) {
      GFXNODE *ptGfxNode = sNodeOfBlock(p);
      if (ptGfxNode && ptGfxNode->tGfxBlock.lpAsyncData && !AsyncDataTestLoaded(ptGfxNode->tGfxBlock.lpAsyncData))
        tNodes.push_back(ptGfxNode);
    }
  }
  // Blocks on the asynchronous list are given back only on this thread.
  for (GFXNODE *ptGfxNode : tNodes) {
    // Kept in a local because the node's field is cleared before the handle is freed.
    HASYNC hAsyncData = ptGfxNode->tGfxBlock.lpAsyncData;
    bool bDecode;
    {
      std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
      bDecode = ptGfxNode->dwDecodeState == DECODE_PENDING || ptGfxNode->dwDecodeState == DECODE_RUNNING;
    }
    // A decode may already be under way and names the node: let it finish.
    if (bDecode)
      AsyncDataWait(hAsyncData);
    {
      std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
      // The state is read again since it may have changed during the wait. If still pending, the
      // decode is marked done and its pin dropped here; in other states the pin is left alone.
      if (ptGfxNode->dwDecodeState == DECODE_PENDING) {
        ptGfxNode->dwDecodeState = DECODE_DONE;
        SpriteUnpinLocked(ptGfxNode);
      }
      // Cleared under the lock and before AsyncDataFree, so the list walks, which test this field
      // under the same lock, can't pass a freed handle to AsyncDataTestLoaded.
      ptGfxNode->tGfxBlock.lpAsyncData = nullptr;
      ptGfxNode->lpbData = nullptr;
      ptGfxNode->bSettled = false;
    }
    AsyncDataFree(hAsyncData);
  }
}

extern "C" KOCMP_API void KoCMPVerifyGfxHashTable(void) {
  SpriteRequireSetUp("sgtGfxCache.pcs");
  int nErrors = 0;
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  // Compares each element with all others in every bucket, so a duplicate in a different bucket is
  // found too. Pairs are met in both orders: two equal elements give two reports, three give six.
  for (DWORD i = 0; i < GFXHASH_BUCKETS; i++)
    for (GFXHASHELEMENT *a = sgtSpriteCache.tGfxHash.ptBuckets[i]; a; a = a->ptNext)
      for (DWORD j = 0; j < GFXHASH_BUCKETS; j++)
        for (GFXHASHELEMENT *b = sgtSpriteCache.tGfxHash.ptBuckets[j]; b; b = b->ptNext) {
          if (a == b || a->nClass != b->nClass || a->dwDirBlock != b->dwDirBlock ||
              memcmp(a->aszCodes, b->aszCodes, sizeof a->aszCodes) != 0)
            continue;
          char aszCodes[5][4], asz[5][4];
          memcpy(aszCodes, a->aszCodes, sizeof aszCodes);
          SpriteCodeStrings(aszCodes, asz);
          char szText[128];
          snprintf(szText, sizeof szText, "[GFXHASH] there are multiple instances of '%s%s%s%s%s'!\n", asz[0],
                   asz[1], asz[2], asz[3], asz[4]);
          Trace("%s", szText);
          LogMessage("%s", szText);
          nErrors++;
        }
  if (nErrors == 0) {
    Trace("[GFXHASH] No Errors\n");
    LogMessage("[GFXHASH] No Errors\n");
  }
}

extern "C" KOCMP_API DWORD KoCMPSpriteCacheGetUsedMemory(void) {
  SpriteRequireSetUp("sgtGfxCache.pcs");
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  return sgtSpriteCache.tGfxCache.dwAllocated;
}

extern "C" KOCMP_API DWORD KoCMPSpriteCacheGetMaxMemory(void) { return sgtSpriteCache.tGfxCache.dwMaxAllocated; }

extern "C" KOCMP_API void KoCMPSpriteCacheDumpHashTableStats(void) { GfxHashDumpStats(&sgtSpriteCache.tGfxHash); }


// The caller must fill in dwSize first; on a mismatch nothing is written.
extern "C" KOCMP_API BOOL KoCMPSpriteCacheGetStats(KOCMPSPRITESTATS *ptStats) {
  KOASSERT(ptStats);
  if (ptStats->dwSize != sizeof(KOCMPSPRITESTATS))
    return FALSE;
  // A copy taken under the lock keeps the figures of one moment together.
  SPRITESTATS t;
  if (sgtSpriteCache.tGfxCache.pcs) {
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    t = sgtSpriteCache.tStats;
  } else {
    t = sgtSpriteCache.tStats;
  }
  // Memo serves are counted apart and added to both validations and hits: 10 validations, 7 hits
  // and 5 memo serves are reported as 15 and 12.
  ptStats->dwValidations = t.dwValidations + t.dwMemoServes;
  ptStats->dwHits = t.dwHits + t.dwMemoServes;
  ptStats->dwMisses = t.dwMisses;
  ptStats->dwSynchLoads = t.dwSynchLoads;
  ptStats->dwAsyncLoads = t.dwAsyncLoads;
  ptStats->dwFallbacks = t.dwFallbacks;
  ptStats->dwGivenBack = t.dwGivenBack;
  ptStats->dwRefused = t.dwRefused;
  ptStats->dwPeakUsed = t.dwPeakUsed;
  ptStats->dwPeakOverLimit = t.dwPeakOverLimit;
  return TRUE;
}
