// Sprite file naming: the compressed-data switch and the path of a unit's
// sprite file. Players, monsters and objects are named by their codes
// (FOLDER\code0\code1\code0..code4.KCC or .KC6); items, missiles and overlays by
// their file name.
#include <cstdarg>
#include <cstdio>

#include "cache/SpriteCache.h"

// Derives a sprite's base name and full path from a cel context and settles whether its compressed
// or plain form is used. BuildSpriteFileName picks a builder by unit type; the builder writes the
// name, writes the path if a buffer was given, and sets the context's compressed flag when that
// form is chosen. The switch below, on at start, is shared by the builders other than the item
// one, and listed exceptions stay plain even while it is on.
static DWORD sgdwCompressedData = 1;

static const char sgszExtCompressed[] = ".kcc";
static const char sgszExtPlain[] = ".kc6";

DWORD SpriteGetCompressedFlag(void) { return sgdwCompressedData; }

// Zero forces plain files whatever the setting holds. A nonzero argument keeps the value left by
// reading the setting, so it cannot turn compression on by itself.
extern "C" KOCMP_API void KoCMPSetNoCompress(BOOL bAllowCompressed) {
  PylonReadSetting("Ostravine", "CompressedData", 1, &sgdwCompressedData);
  if (bAllowCompressed == 0)
    sgdwCompressedData = 0;
  SpriteMemoNewGeneration();  // names may change
}

extern "C" KOCMP_API const char *KoCMPGetGfxFileExtension(BOOL bCompressed) {
  // Compression needs both the caller's wish and the switch; the exceptions by class are not
  // considered here.
  return (bCompressed && sgdwCompressedData) ? sgszExtCompressed : sgszExtPlain;
}

extern "C" KOCMP_API void KoCMPBuildFileName(char *pszDest, BOOL bCompressed, const char *pszFormat, va_list args) {
  // The caller's buffer holds the result: no bound is known here.
  vsprintf(pszDest, pszFormat, args);
  strcat(pszDest, KoCMPGetGfxFileExtension(bCompressed));
}

// Codes are three characters padded with spaces, and the fourth byte is ignored. A space becomes a
// terminator, so "AB " comes out as "AB".
void SpriteCodeStrings(const char aszCodes[5][4], char aszOut[5][4]) {
  for (int i = 0; i < 5; i++) {
    for (int j = 0; j < 3; j++) {
      char c = aszCodes[i][j];
      aszOut[i][j] = (c == ' ') ? '\0' : c;
    }
    aszOut[i][3] = '\0';
  }
}

// Monster classes whose sprites are never compressed, in any mode or in mode 0.
static constexpr int32_t sgnPlainMonsters[] = {242, 251, 367, 521};
static constexpr int32_t sgnPlainMonstersMode0[] = {243, 284, 544, 570};
static constexpr int32_t sgnPlainObjects[] = {342, 563};
static constexpr int32_t OVERLAY_PLAIN = 122;

// Names longer than the cel data record holds would also overrun the path
// buffer: refused before anything is formatted.
static void sCopyName(char *pszName, const char *pszFileName) {
  // The limit counts the terminator, so the longest accepted name has SPRITE_NAMESIZE - 1
  // characters.
  if (strlen(pszFileName) >= SPRITE_NAMESIZE) {
    char szText[512];
    snprintf(szText, sizeof szText, "'%.300s' file name too long! File name must be < '%i'.", pszFileName,
             (int)SPRITE_NAMESIZE);
    DisplayAssert(szText, __FILE_NAME__, __LINE__);
  }
  strcpy(pszName, pszFileName);
}

template <size_t N> static bool sIn(const int32_t (&a)[N], int32_t n) {
  for (int32_t v : a)
    if (v == n) return true;
  return false;
}

// Joins the codes without their padding: "AB ", "CD ", "EFG", "H  ", "IJ " give ABCDEFGHIJ, and a
// monster's path becomes DATA\GLOBAL\MONSTERS\AB\CD\ABCDEFGHIJ.KCC. The name needs up to 16 bytes:
// five codes of three characters and the terminator.
static void sCreateCodeFileName(CELCONTEXT *ptCelContext, char *pszPath, char *pszName) {
  UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  // Every request names its file: the base name is joined by hand.
  char *pszOut = pszName;
  for (int i = 0; i < 5; i++) {
    const char *pc = ptUnit->aszCodes[i];
    int n = 0;
    while (n < 3 && pc[n] != ' ' && pc[n] != 0) {
      pszOut[n] = pc[n];
      n++;
    }
    pszOut += n;
  }
  *pszOut = '\0';
  // A local copy, so that an exception for one sprite leaves the shared switch alone.
  DWORD bCompressed = sgdwCompressedData;
  const char *pszFolder = nullptr;
  switch (ptUnit->nTOU) {
  case UNIT_PLAYER:
    pszFolder = "DATA\\GLOBAL\\CHARS";
    break;
  case UNIT_MONSTER:
    pszFolder = "DATA\\GLOBAL\\MONSTERS";
    // Class 242 is plain in every mode, while class 243 is plain in mode 0 and follows the switch
    // in the others.
    if (sIn(sgnPlainMonsters, ptUnit->nClass) || (sIn(sgnPlainMonstersMode0, ptUnit->nClass) && ptUnit->nMode == 0))
      bCompressed = 0;
    break;
  case UNIT_OBJECT:
    if (sIn(sgnPlainObjects, ptUnit->nClass))
      bCompressed = 0;
    pszFolder = "DATA\\GLOBAL\\OBJECTS";
    break;
  default:
    DisplayHalt("Invalid Unit Type", __FILE_NAME__, __LINE__);
  }
  // The path is optional; the name and the compressed flag are produced without it.
  if (pszPath) {
    char asz[5][4];
    SpriteCodeStrings(ptUnit->aszCodes, asz);
    sprintf(pszPath, "%s\\%s\\%s\\%s%s", pszFolder, asz[0], asz[1], pszName, bCompressed ? ".KCC" : ".KC6");
  }
  if (bCompressed)
    ptCelContext->dwFlags |= CELCONTEXTFLAG_COMPRESSED;
}

static void sCreateItemFileName(CELCONTEXT *ptCelContext, char *pszPath, char *pszName) {
  KOASSERT(ptCelContext->tUnitInfo.nTOU == UNIT_ITEM);
  KOASSERT(ptCelContext->tUnitInfo.pszFileName);
  sCopyName(pszName, ptCelContext->tUnitInfo.pszFileName);
  // Only modes 3 and 4 have an item file. It is plain whatever the switch says, so the compressed
  // flag is not set.
  if (ptCelContext->tUnitInfo.nMode == 4 || ptCelContext->tUnitInfo.nMode == 3) {
    if (pszPath) sprintf(pszPath, "%s\\items\\%s.kc6", "DATA\\GLOBAL", pszName);
  } else
    DisplayHalt("[sCreateItemFileName] This should never happen.\n", __FILE_NAME__, __LINE__);
}

static void sCreateMissileFileName(CELCONTEXT *ptCelContext, char *pszPath, char *pszName) {
  KOASSERT(ptCelContext->tUnitInfo.nTOU == UNIT_MISSILE);
  KOASSERT(ptCelContext->tUnitInfo.pszFileName);
  sCopyName(pszName, ptCelContext->tUnitInfo.pszFileName);
  if (sgdwCompressedData == 0) {
    if (pszPath) sprintf(pszPath, "%s\\%s.kc6", "DATA\\GLOBAL\\MISSILES", pszName);
  } else {
    if (pszPath) sprintf(pszPath, "%s\\%s.kcc", "DATA\\GLOBAL\\MISSILES", pszName);
    ptCelContext->dwFlags |= CELCONTEXTFLAG_COMPRESSED;
  }
}

static void sCreateOverlayFileName(CELCONTEXT *ptCelContext, char *pszPath, char *pszName) {
  KOASSERT(ptCelContext->tUnitInfo.bFlags & UNITINFOFLAG_OVERLAY);
  KOASSERT(ptCelContext->tUnitInfo.nTOU == NUM_UNITTYPE);
  KOASSERT(ptCelContext->tUnitInfo.pszFileName);
  sCopyName(pszName, ptCelContext->tUnitInfo.pszFileName);
  // The one listed overlay stays plain; the rest follow the switch, as missiles do.
  if (ptCelContext->tUnitInfo.nOverlay == OVERLAY_PLAIN || sgdwCompressedData == 0) {
    if (pszPath) sprintf(pszPath, "%s\\%s.kc6", "DATA\\GLOBAL\\OVERLAYS", pszName);
  } else {
    if (pszPath) sprintf(pszPath, "%s\\%s.kcc", "DATA\\GLOBAL\\OVERLAYS", pszName);
    ptCelContext->dwFlags |= CELCONTEXTFLAG_COMPRESSED;
  }
}

// The overlay test needs both the type and the flag: NUM_UNITTYPE without the flag falls through
// to the code builder, which halts on it. pszName must be a real buffer, while pszPath may be
// null.
void BuildSpriteFileName(CELCONTEXT *ptCelContext, char *pszPath, char *pszName) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  if (ptUnit->nTOU == NUM_UNITTYPE && (ptUnit->bFlags & UNITINFOFLAG_OVERLAY))
    sCreateOverlayFileName(ptCelContext, pszPath, pszName);
  else if (ptUnit->nTOU == UNIT_ITEM)
    sCreateItemFileName(ptCelContext, pszPath, pszName);
  else if (ptUnit->nTOU == UNIT_MISSILE)
    sCreateMissileFileName(ptCelContext, pszPath, pszName);
  else
    sCreateCodeFileName(ptCelContext, pszPath, pszName);
}
