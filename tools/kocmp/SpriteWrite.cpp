// Writing cel files.
#include "SpriteWrite.h"

#include <cstring>

#include "CelCheck.h"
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

DWORD SpriteWriteCompressed(const std::string &sPath, const CELFILE *pFile, const BYTE *pbPaletteRGB) {
  BYTE *pData = nullptr;
  DWORD dwSize = 0;
  ClearLibraryMessages();
  DWORD dwResult = pbPaletteRGB ? KoCMPCompressCelFileEx(pFile, pbPaletteRGB, KOCMP_KCC_REDUCE, &pData, &dwSize)
                                : KoCMPCompressCelFile(pFile, &pData, &dwSize);
  if (dwResult != 0 || !pData) Fail("%s: %s", sPath.c_str(), SpriteCompressError(dwResult).c_str());
  try {
    WriteWholeFile(sPath, pData, dwSize);
  } catch (...) {
    KoFree(pData, "kocmp", __LINE__, 0);
    throw;
  }
  KoFree(pData, "kocmp", __LINE__, 0);
  return dwSize;
}

void SpriteFreeBuilt(CELFILE *pBuilt) {
  if (!pBuilt) return;
  DWORD dwSlots = pBuilt->dwNumDirections * pBuilt->dwCelsPerDirection;
  CEL **apCels = reinterpret_cast<CEL **>(reinterpret_cast<BYTE *>(pBuilt) + sizeof(CELFILE));
  for (DWORD i = 0; i < dwSlots; i++) KoFree(apCels[i], "kocmp", __LINE__, 0);
  KoFree(pBuilt, "kocmp", __LINE__, 0);
}

std::string SpriteCompressError(DWORD dwResult) {
  switch (dwResult) {
    case KOCMP_KCC_E_FILE: return "not an 8-bit run-length cel file of at most 32 directions of 256 cels";
    case KOCMP_KCC_E_CELDATA: return "a cel has hardware data or control data not in canonical form";
    case KOCMP_KCC_E_COLORS:
      return "some block of a cel has more than 4 colours (the compressed format keeps at most 4 colours, "
             "transparency included, in each block of at most 5 x 5 pixels on a 4-pixel grid; "
             "--lossy reduces them)";
    case KOCMP_KCC_E_ARGS: return "the library's writer was called with a flag it does not know or without a palette";
    case KOCMP_KCC_E_LIMIT: return "a direction passes the decoder's limits (image size, blocks, sizes)";
    default: return Format("the library could not compress the sprite (error 0x%08x)", dwResult);
  }
}
