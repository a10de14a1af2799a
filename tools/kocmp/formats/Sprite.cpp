// Loading sprites: stored cel files are checked here, then copied into host
// memory and normalized by the library; compressed sprites are decoded by the
// library's codec, which rejects damaged files itself.
#include "Sprite.h"

#include <cstring>

#include "Tool.h"

// The sprite owns its normalized cel file. pFile is null when nothing was loaded.
LoadedSprite::~LoadedSprite() {
  if (!pFile) return;
  CelFileFree(pFile);
}

// The bytes are checked before the library sees them, and the code after the check relies on Fail
// not returning. The library gets its own KoAlloc copy, so abData stays unchanged. The caller owns
// the result.
CELFILE *SpriteNormalizeStored(const std::string &sPath, const std::vector<BYTE> &abData, CelFileSummary *ptSummary) {
  std::string sError = CelCheckStored(abData.data(), abData.size(), ptSummary);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  CELFILE *pStored = static_cast<CELFILE *>(KoAlloc((DWORD)abData.size(), "kocmp", __LINE__, 0));
  memcpy(pStored, abData.data(), abData.size());
  CELFILE *pNormalized = nullptr;
  CelFileNormalize(pStored, &pNormalized, "kocmp", __LINE__, -1, sPath.c_str());
  return pNormalized;
}

void SpriteLoad(const std::string &sPath, LoadedSprite *ptSprite) { SpriteLoadBytes(sPath, ReadWholeFile(sPath), ptSprite); }

// Each sprite kind is first brought to stored cel file bytes, then goes through
// SpriteNormalizeStored, which also fills tSummary. ptSprite should not hold a sprite yet, because
// pFile is overwritten without being freed.
void SpriteLoadBytes(const std::string &sPath, const std::vector<BYTE> &abData, LoadedSprite *ptSprite) {
  ptSprite->sPath = sPath;
  ptSprite->eKind = DetectFileKind(sPath, abData);
  switch (ptSprite->eKind) {
    case FILEKIND_KC6:
      ptSprite->pFile = SpriteNormalizeStored(sPath, abData, &ptSprite->tSummary);
      break;
    case FILEKIND_KC6V5: {
      std::string sError = CelCheckVersion5(abData.data(), abData.size());
      if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
      CELFILE *pOld = static_cast<CELFILE *>(KoAlloc((DWORD)abData.size(), "kocmp", __LINE__, 0));
      memcpy(pOld, abData.data(), abData.size());
      CELFILE *pNew = nullptr;
      DWORD dwSize = 0;
      CelFileConvertOldToNew(pOld, &pNew, &dwSize);
      CelFileFreeSerialized(pOld);
      // Copied before pNew is freed. The converted bytes are then checked again like those of any
      // stored file.
      std::vector<BYTE> abNew((const BYTE *)pNew, (const BYTE *)pNew + dwSize);
      CelFileFreeSerialized(pNew);
      ptSprite->pFile = SpriteNormalizeStored(sPath, abNew, &ptSprite->tSummary);
      break;
    }
    case FILEKIND_KCC: {
      std::string sError = KccReadHeader(abData.data(), abData.size(), &ptSprite->tKccHeader);
      if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
CELFILE *pStored = nullptr;
      DWORD dwSize = 0;
      // Clears older messages, so that LastLibraryMessage below can only report on this decode.
      ClearLibraryMessages();
      DWORD dwResult = KoCMPDecompressToCelFile(abData.data(), (DWORD)abData.size(), &pStored, &dwSize);
      if (dwResult != 0 || !pStored) {
        std::string sWhy = LastLibraryMessage();
        // Both formats take the same three strings; the second is ": " only when the library gave
        // a reason.
        Fail(dwResult == KOCMP_KCC_E_LIMIT ? "%s: its cels do not fit a stored cel file%s%s"
                                           : "%s: not a decodable compressed sprite%s%s",
             sPath.c_str(), sWhy.empty() ? "" : ": ", sWhy.c_str());
      }
      std::vector<BYTE> abStored(reinterpret_cast<BYTE *>(pStored), reinterpret_cast<BYTE *>(pStored) + dwSize);
      // The decoder's block is released with KoFree, unlike the converted file above, which goes
      // through CelFileFreeSerialized.
      KoFree(pStored, "kocmp", __LINE__, 0);
      ptSprite->pFile = SpriteNormalizeStored(sPath, abStored, &ptSprite->tSummary);
      break;
    }
    default:
      Fail("%s: not a sprite (a .kc6 or .kcc file is needed)", sPath.c_str());
  }
  // Taken from the normalized file, so these counts are the ones SpriteGetCel works with.
  ptSprite->dwNumDirections = CelFileGetNumDirections(ptSprite->pFile);
  ptSprite->dwCelsPerDirection = CelFileGetCelsPerDirection(ptSprite->pFile);
}

// Spreads the sprite's own directions evenly over the game's. Multiplying first matters in integer
// arithmetic: for direction 2 of 8, dividing first would give 0 instead of a quarter of the way
// round. dwNumDirections must not be 0.
int32_t SpriteGameDirection(DWORD dwNormalDirection, DWORD dwNumDirections) {
  return (int32_t)(dwNormalDirection * CELFILE_NUMGAMEDIRECTIONS / dwNumDirections);
}

// Takes the sprite's own direction number and converts it, since the context is given a game
// direction. The sprite must be loaded, as its direction count is the divisor.
CEL *SpriteGetCel(LoadedSprite &tSprite, DWORD dwNormalDirection, DWORD dwFrame) {
  CELCONTEXT tContext{};
  tContext.pCelFile = tSprite.pFile;
  tContext.dwDirection = (DWORD)SpriteGameDirection(dwNormalDirection, tSprite.dwNumDirections);
  tContext.dwCel = dwFrame;
  return CelGetHandle(&tContext);
}
