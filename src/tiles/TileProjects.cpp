// Tile project records: each project file loaded once by name, kept as its
// tile headers (header and tile array in one block) with its find-tile hash.
//
// What is read from a file: the 276-byte header (version 7, the offsets flag,
// ptTileArray 276, nNumTiles >= 0) and nNumTiles records of 96 bytes. Every
// tile's sub-tile block (nCompOffset, nCompSize, nCompCount) must lie after the
// tile array and inside the file and be large enough for its records; its
// cache slots (ptCompArray, ptLRUCache) must be 0. The blocks themselves are read
// later by the tile cache, which checks them again.
#include "tiles/TileInternal.h"
#include "frame/archive.h"

namespace {

// Longest accepted project name: szFileName holds 259 characters and a zero.
constexpr size_t MAX_PROJECT_NAME = 259;
// Header and tile array are read into one block of at most this many bytes.
constexpr uint64_t MAX_TILE_HEADERS_BYTES = 0x7FFFFFFF;

struct TILEPROJECTRECORD {
  char szName[260];
  TILEPROJECT *ptProject;
  HFINDTILE hFindTile;
  TILEPROJECTRECORD *ptNext;
};

TILEPROJECTRECORD *sgptRecords;   // newest first

void sReject(const char *pszName, const char *pszWhy) {
  LogMessage("Tile project \"%s\" rejected: %s", pszName, pszWhy);
}

// Checks of one tile record of a loaded file; the text of the failed check, or none.
const char *sCheckTile(const TILE *ptTile, uint64_t qwHeaders, uint64_t qwFileSize) {
  if (ptTile->ptCompArray != 0)
    return "ptTile->ptCompArray == NULL";
  if (ptTile->ptLRUCache != 0)
    return "ptTile->ptLRUCache == NULL";
  if (ptTile->nCompCount < 0 || ptTile->nCompSize < 0 || ptTile->nCompOffset < 0)
    return "negative sub-tile count, size or offset";
  if ((uint64_t)ptTile->nCompCount * TILECOMP_RECORDSIZE > (uint64_t)ptTile->nCompSize)
    return "sub-tile records larger than their block";
  if (ptTile->nCompSize != 0 && (uint64_t)ptTile->nCompOffset < qwHeaders)
    return "sub-tile block inside the tile headers";
  if ((uint64_t)ptTile->nCompOffset + (uint64_t)ptTile->nCompSize > qwFileSize)
    return "sub-tile block past the end of the file";
  return nullptr;
}

// Reads and checks the tile headers of a file; none when it is unusable.
TILEPROJECT *sLoadHeaders(const char *szName) {
  HVELFILE hFile = nullptr;
  if (!ArchiveTryOpenFile(szName, &hFile))
    return nullptr;
  DWORD dwHigh = 0;
  DWORD dwLow = FGetFileSize(hFile, &dwHigh);
  uint64_t qwFileSize = ((uint64_t)dwHigh << 32) | dwLow;

  TILEPROJECT tHeader;
  if (!ArchiveTryReadFile(hFile, &tHeader, sizeof tHeader)) {
    ArchiveCloseFile(hFile);
    sReject(szName, "shorter than its header");
    return nullptr;
  }
  const char *pszWhy = nullptr;
  uint64_t qwHeaders = TILEPROJECT_HEADERSIZE + (uint64_t)(tHeader.nNumTiles < 0 ? 0 : tHeader.nNumTiles) *
                                                    TILE_RECORDSIZE;
  if (tHeader.dwVersion != TILEPROJECT_VERSION)
    pszWhy = "ptProject->dwVersion == TILEPROJECT_VERSION";
  else if (!(tHeader.dwFlags & TILEPROJECT_FLAG_OFFSETS))
    pszWhy = "ptProject->dwFlags & TILEPROJECT_FLAG_OFFSETS";
  else if (tHeader.ptTileArray != TILEPROJECT_HEADERSIZE)
    pszWhy = "tile array not after the header";
  else if (tHeader.nNumTiles < 0)
    pszWhy = "negative tile count";
  else if (qwHeaders > qwFileSize || qwHeaders > MAX_TILE_HEADERS_BYTES)
    pszWhy = "shorter than its header and tile array";
  if (pszWhy != nullptr) {
    ArchiveCloseFile(hFile);
    sReject(szName, pszWhy);
    return nullptr;
  }

  BYTE *ptData = (BYTE *)KOALLOC(qwHeaders);
  KOASSERT(ptData);
  std::memset(ptData, 0, qwHeaders);
  std::memcpy(ptData, &tHeader, sizeof tHeader);
  BOOL bRead = qwHeaders == sizeof tHeader ||
               ArchiveTryReadFile(hFile, ptData + sizeof tHeader, (DWORD)(qwHeaders - sizeof tHeader));
  ArchiveCloseFile(hFile);
  if (!bRead) {
    KOFREE(ptData);
    sReject(szName, "shorter than its header and tile array");
    return nullptr;
  }

  TILEPROJECT *ptProject = (TILEPROJECT *)ptData;
  TILE *ptTiles = TileArray(ptProject);
  for (int32_t i = 0; i < ptProject->nNumTiles && pszWhy == nullptr; ++i)
    pszWhy = sCheckTile(&ptTiles[i], qwHeaders, qwFileSize);
  if (pszWhy != nullptr) {
    KOFREE(ptData);
    sReject(szName, pszWhy);
    return nullptr;
  }

  // Resolve: the name it was opened by, tiles linked to their project.
  std::memset(ptProject->szFileName, 0, sizeof ptProject->szFileName);
  std::memcpy(ptProject->szFileName, szName, std::strlen(szName));
  TILESIDE *ptSide = TileSideCreate(ptProject);
  if (ptSide != nullptr)
    ptSide->bNamed = TRUE;
  ptProject->dwFlags &= ~TILEPROJECT_FLAG_OFFSETS;
  ptProject->dwFlags |= TILEPROJECT_FLAG_ONEBLOCK;
  return ptProject;
}

}  // namespace

KOCMP_API TILEPROJECT *KoCMPLoadProjectRecord(HFINDTILE *phFindTile, const char *szName) {
  KOASSERT(phFindTile);
  KOASSERT(szName);
  for (TILEPROJECTRECORD *ptRecord = sgptRecords; ptRecord; ptRecord = ptRecord->ptNext) {
    if (std::strcmp(ptRecord->szName, szName) == 0) {
      *phFindTile = ptRecord->hFindTile;
      return ptRecord->ptProject;
    }
  }
  if (std::strlen(szName) > MAX_PROJECT_NAME) {
    sReject(szName, "name longer than 259 characters");
    return nullptr;
  }
  TILEPROJECT *ptProject = sLoadHeaders(szName);
  if (ptProject == nullptr)
    return nullptr;
  HFINDTILE hFindTile = FindTileBuild(ptProject);

  TILEPROJECTRECORD *ptRecord = (TILEPROJECTRECORD *)KOALLOC(sizeof(TILEPROJECTRECORD));
  KOASSERT(ptRecord);
  std::memset(ptRecord, 0, sizeof *ptRecord);
  ptRecord->ptProject = ptProject;
  ptRecord->hFindTile = hFindTile;
  std::memcpy(ptRecord->szName, szName, std::strlen(szName));
  ptRecord->ptNext = sgptRecords;
  sgptRecords = ptRecord;
  *phFindTile = hFindTile;
  return ptProject;
}

KOCMP_API HFINDTILE KoCMPGetFindTile(const char *szName) {
  if (szName == nullptr)
    return nullptr;
  for (TILEPROJECTRECORD *ptRecord = sgptRecords; ptRecord; ptRecord = ptRecord->ptNext)
    if (std::strcmp(ptRecord->szName, szName) == 0)
      return ptRecord->hFindTile;
  return nullptr;
}

KOCMP_API TILEPROJECT *KoCMPFindTileProject(void *hTile) {
  for (TILEPROJECTRECORD *ptRecord = sgptRecords; ptRecord; ptRecord = ptRecord->ptNext)
    if (TileArrayHolds(TileArray(ptRecord->ptProject), ptRecord->ptProject->nNumTiles, hTile))
      return ptRecord->ptProject;
  return nullptr;
}

KOCMP_API int32_t KoCMPIterateAllTiles(TILEVISITFUNC pfnCallback, void *pUser) {
  if (pfnCallback == nullptr)
    return 0;
  int32_t nCount = 0;
  for (TILEPROJECTRECORD *ptRecord = sgptRecords; ptRecord; ptRecord = ptRecord->ptNext) {
    TILE *ptTiles = TileArray(ptRecord->ptProject);
    for (int32_t i = 0; i < ptRecord->ptProject->nNumTiles; ++i, ++nCount)
      pfnCallback(&ptTiles[i], pUser);
  }
  return nCount;
}

KOCMP_API void KoCMPDestroyTileHeaders(void) {
  while (sgptRecords != nullptr) {
    TILEPROJECTRECORD *ptRecord = sgptRecords;
    sgptRecords = ptRecord->ptNext;
    TileProjectDestroy(ptRecord->ptProject, 0);
    FindTileDestroy(ptRecord->hFindTile);
    KOFREE(ptRecord);
  }
}
