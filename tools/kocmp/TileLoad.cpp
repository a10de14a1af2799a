// Loading tile projects by name under a data root set to the file's folder.
#include "TileLoad.h"

#include "TileCheck.h"
#include "Tool.h"

// Checks a tile project file and then has the library load it. The data root must be set before
// the load, because the library receives only the base name. Old messages are cleared first, so a
// refusal is not explained by an earlier one.
TileProjectLoad::TileProjectLoad(const std::string &sPath) {
  std::vector<BYTE> abData = ReadWholeFile(sPath);
  std::string sError = TileCheckProject(abData.data(), abData.size(), nullptr);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  VelSetDataRoot(DirName(sPath).c_str());
  ClearLibraryMessages();
  ptProject = KoCMPLoadProjectRecord(&hFindTile, BaseName(sPath).c_str());
  if (!ptProject) {
    std::string sWhy = LastLibraryMessage();
    Fail("%s: the library refused the tile project%s%s", sPath.c_str(), sWhy.empty() ? "" : ": ", sWhy.c_str());
  }
}

TileProjectLoad::~TileProjectLoad() { KoCMPDestroyTileHeaders(); }

TILE *TileProjectLoad::Tile(int32_t nIndex) const {
  // The caller must keep nIndex below the project's tile count.
  return reinterpret_cast<TILE *>(reinterpret_cast<BYTE *>(ptProject) + TILEPROJECT_HEADERSIZE) + nIndex;
}

TileCacheScope::TileCacheScope(DWORD dwMaxBytes) : hPool(KoPoolCreate("kocmp tiles")) {
  KoCMPTileCacheInit(hPool, dwMaxBytes);
}

// The cache goes before the pool it was given.
TileCacheScope::~TileCacheScope() {
  KoCMPTileCacheDestroy(TRUE);
  KoPoolDestroy(hPool);
}
