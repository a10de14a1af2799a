// Item palette shifts. Each colour class has a file under the data root,
// "Data\Global\Items\Palette\<class>.dat", whose first 5376 bytes are the
// class's 21 colour tables of 256 bytes back to back, transform 0 first.
#include "palette/PalShift.h"

#include <cstdio>

#include "frame/archive.h"

static constexpr DWORD PALSHIFT_TABLESIZE = 256;
static constexpr DWORD PALSHIFT_CLASSSIZE = NUM_ITRANSFORMS * PALSHIFT_TABLESIZE;  // bytes read from a file
static constexpr char PALSHIFT_PATHPREFIX[] = "Data\\Global\\Items\\Palette\\";
static constexpr char PALSHIFT_PATHSUFFIX[] = ".dat";
static constexpr size_t PALSHIFT_MAXPATH = 260;

static const char *const sgapszClassNames[NUM_ICLASSES] = {
    nullptr,         // 0: no file, no tables
    "grey",          // 1
    "grey2",         // 2
    "gold",          // 3: loaded, never handed out
    "brown",         // 4: loaded, never handed out
    "greybrown",     // 5
    "invgrey",       // 6
    "invgrey2",      // 7
    "invgreybrown",  // 8
};

// Classes without tables for the draw calls.
static constexpr bool sgabClassHidden[NUM_ICLASSES] = {true, false, false, true, true, false, false, false, false};

static BYTE sgbTransforms[NUM_ICLASSES][NUM_ITRANSFORMS][PALSHIFT_TABLESIZE];
static int32_t sgnAct = 1;

static constexpr int32_t PALSHIFT_FIRSTACT = 1;
static constexpr int32_t PALSHIFT_LASTACT = 5;

// A class file that is missing, cannot be opened (a folder, say) or is short
// leaves the class's tables zero with the warning, whose text is only "0": a
// log line naming the file and its reason comes before it (the archive layer
// writes it for all but a missing file). None ends the process.
static void sLoadClass(DWORD eClass) {
  char szPath[PALSHIFT_MAXPATH];
  std::snprintf(szPath, sizeof(szPath), "%s%s%s", PALSHIFT_PATHPREFIX, sgapszClassNames[eClass], PALSHIFT_PATHSUFFIX);
  HVELFILE hFile = nullptr;
  BOOL bLoaded = FALSE;
  if (ArchiveOpenFileOrLog(szPath, &hFile)) {
    bLoaded = ArchiveTryReadFile(hFile, sgbTransforms[eClass], PALSHIFT_CLASSSIZE);
    ArchiveCloseFile(hFile);
  } else if (VelGetLastError() == 2) {
    LogMessage("Palette shift file %s not found: the tables of class %u (%s) are zero", szPath, eClass,
               sgapszClassNames[eClass]);
  }
  if (!bLoaded) {
    DisplayWarning("0", __FILE_NAME__, __LINE__);
    std::memset(sgbTransforms[eClass], 0, PALSHIFT_CLASSSIZE);
  }
}

int32_t PalShiftGetAct() {
  return sgnAct;
}

extern "C" {

KOCMP_API void KoCMPPalShiftInit(void) {
  for (DWORD eClass = 1; eClass < NUM_ICLASSES; ++eClass) sLoadClass(eClass);
}

KOCMP_API const BYTE *KoCMPPalShiftGetTransform(DWORD eClass, DWORD eTransform) {
  KOASSERT(eClass < NUM_ICLASSES && eTransform < NUM_ITRANSFORMS);
  if (sgabClassHidden[eClass]) return nullptr;
  return sgbTransforms[eClass][eTransform];
}

KOCMP_API void KoCMPPalShiftSetAct(int32_t nAct) {
  if (nAct >= PALSHIFT_FIRSTACT && nAct <= PALSHIFT_LASTACT) sgnAct = nAct;
}

}  // extern "C"
