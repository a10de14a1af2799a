// Writing cel files.
#include "SpriteWrite.h"

#include <cstring>

#include "CelCheck.h"
#include "ToolExports.h"
#include "Tool.h"

DWORD SpriteWriteStored(const std::string &sPath, const CELFILE *pFile) {
  CELFILE *pStored = nullptr;
  DWORD dwSize = 0;
  CelFileSerialize(pFile, &pStored, &dwSize);
  // What the library wrote must read back as a sound file.
  std::string sError = CelCheckStored(reinterpret_cast<const BYTE *>(pStored), dwSize, nullptr);
  if (!sError.empty()) {
    CelFileFreeSerialized(pStored);
    Fail("%s: the serialized cel file is not sound: %s", sPath.c_str(), sError.c_str());
  }
  try {
    WriteWholeFile(sPath, pStored, dwSize);
  } catch (...) {
    CelFileFreeSerialized(pStored);
    throw;
  }
  CelFileFreeSerialized(pStored);
  return dwSize;
}

DWORD SpriteWriteCompressed(const std::string &sPath, const CELFILE *pFile) {
#ifdef KOCMP_HAS_KoCMPCompressCelFile
  void *pData = nullptr;
  DWORD dwSize = 0;
  ClearLibraryMessages();
  if (!KoCMPCompressCelFile(pFile, &pData, &dwSize) || !pData) {
    std::string sWhy = LastLibraryMessage();
    Fail("%s: the library could not compress the sprite%s%s", sPath.c_str(), sWhy.empty() ? "" : ": ", sWhy.c_str());
  }
  try {
    WriteWholeFile(sPath, pData, dwSize);
  } catch (...) {
    KoFree(pData, "kocmp", __LINE__, 0);
    throw;
  }
  KoFree(pData, "kocmp", __LINE__, 0);
  return dwSize;
#else
  (void)pFile;
  Fail("%s: this build of the library cannot write compressed sprites", sPath.c_str());
#endif
}

void SpriteFreeBuilt(CELFILE *pBuilt) {
  if (!pBuilt) return;
  DWORD dwSlots = pBuilt->dwNumDirections * pBuilt->dwCelsPerDirection;
  CEL **apCels = reinterpret_cast<CEL **>(reinterpret_cast<BYTE *>(pBuilt) + sizeof(CELFILE));
  for (DWORD i = 0; i < dwSlots; i++) KoFree(apCels[i], "kocmp", __LINE__, 0);
  KoFree(pBuilt, "kocmp", __LINE__, 0);
}
