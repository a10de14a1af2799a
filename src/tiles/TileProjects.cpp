// Tile project records: each project file loaded once by name, kept as its
// tile headers (header and tile array in one block) with its find-tile hash.
//
// What is read from a file: the 276-byte header and nNumTiles records of 96
// bytes, checked against the file's size (TileCheck.cpp) before the tile array
// is allocated. The sub-tile blocks are read and checked later by the tile cache.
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
  char szWhy[256];
  if (!TileCheckHeader(&tHeader, qwFileSize, szWhy, sizeof szWhy)) {
    ArchiveCloseFile(hFile);
    sReject(szName, szWhy);
    return nullptr;
  }
  const uint64_t qwHeaders = TILEPROJECT_HEADERSIZE + (uint64_t)tHeader.nNumTiles * TILE_RECORDSIZE;
  if (qwHeaders > MAX_TILE_HEADERS_BYTES) {
    ArchiveCloseFile(hFile);
    sReject(szName, "header and tile array above 2 GB");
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
  for (int32_t i = 0; i < ptProject->nNumTiles; ++i) {
    if (!TileCheckTile(i, &ptTiles[i], qwHeaders, qwFileSize, szWhy, sizeof szWhy)) {
      KOFREE(ptData);
      sReject(szName, szWhy);
      return nullptr;
    }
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
