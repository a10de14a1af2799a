// Tile projects normalized in place by the library from checked bytes.
#include "TileLoad.h"

#include <cstring>

#include "TileCheck.h"
#include "Tool.h"

// Turns the bytes of a tile project into a library project in memory: they are checked first,
// copied into a block from KoAlloc, and that copy is normalized in place, so on success ptProject
// holds it until the destructor.
TileProjectLoad::TileProjectLoad(const std::string &sName, const std::vector<BYTE> &abData) {
  std::string sError = TileCheckProject(abData.data(), abData.size(), nullptr);
  if (!sError.empty()) Fail("%s: %s", sName.c_str(), sError.c_str());
  void *pCopy = KoAlloc((DWORD)abData.size(), "kocmp", __LINE__, 0);
  memcpy(pCopy, abData.data(), abData.size());
  ClearLibraryMessages();
  TileProjectNormalize(pCopy, &ptProject, BaseName(sName).c_str());
  if (!ptProject) {
    // Without a project the copy still has to be freed here: a constructor that fails gets no
    // destructor call.
    KoFree(pCopy, "kocmp", __LINE__, 0);
    std::string sWhy = LastLibraryMessage();
    Fail("%s: the library refused the tile project%s%s", sName.c_str(), sWhy.empty() ? "" : ": ", sWhy.c_str());
  }
}

TileProjectLoad::TileProjectLoad(const std::string &sPath) : TileProjectLoad(sPath, ReadWholeFile(sPath)) {}

TileProjectLoad::~TileProjectLoad() {
  if (ptProject) TileProjectDestroy(ptProject, FALSE);
}

TILE *TileProjectLoad::Tile(int32_t nIndex) const {
  return reinterpret_cast<TILE *>(reinterpret_cast<BYTE *>(ptProject) + TILEPROJECT_HEADERSIZE) + nIndex;
}
