// Cel file internals shared by the cel, draw, codec, cache and tool code.
//
// Layout (all little-endian 32-bit words):
//   header  24 bytes: version, flags, format, transparent colour, directions,
//           cels per direction
//   slots   directions * cels per direction; slot = file dir * cels + cel
//           stored/normalized: DWORD offset from the block start
//           built form:        CEL * (8 bytes each, from byte 24)
//   record  32-byte head, control data, 3 spare bytes, [hardware data]
#pragma once

#include "frame/KoInternal.h"

static constexpr DWORD CEL_HEADSIZE = 32;
static constexpr DWORD CEL_SPARE = 3;
static constexpr DWORD CELFILE_HEADSIZE = 24;

static inline DWORD CelFileNumSlots(const CELFILE *pFile) {
  return pFile->dwNumDirections * pFile->dwCelsPerDirection;
}
static inline bool CelFileIsBuilt(const CELFILE *pFile) {
  return (pFile->dwFlags & (CELFILE_SERIALIZED | CELFILE_NORMALIZED)) == 0;
}
static inline DWORD *CelFileOffsetSlots(CELFILE *pFile) {
  return reinterpret_cast<DWORD *>(reinterpret_cast<BYTE *>(pFile) + CELFILE_HEADSIZE);
}
static inline CEL **CelFilePointerSlots(CELFILE *pFile) {
  return reinterpret_cast<CEL **>(reinterpret_cast<BYTE *>(pFile) + CELFILE_HEADSIZE);
}
// The cel in a slot, for a file in any form (stored and normalized resolve the
// offset against the block).
static inline CEL *CelFileGetSlot(const CELFILE *pFile, DWORD dwSlot) {
  CELFILE *p = const_cast<CELFILE *>(pFile);
  if (CelFileIsBuilt(p)) return CelFilePointerSlots(p)[dwSlot];
  return reinterpret_cast<CEL *>(reinterpret_cast<BYTE *>(p) + CelFileOffsetSlots(p)[dwSlot]);
}
// Bytes of a built-form header and slot table.
static inline size_t CelFileBuiltHeadSize(DWORD dwSlots) { return CELFILE_HEADSIZE + 8 * (size_t)dwSlots; }

// A new cel record in built form (KoAlloc): the given head fields, no hardware
// data, dwControlSize bytes copied from pbControl, 3 cleared spare bytes.
CEL *NewCelRecord(DWORD dwFlags, DWORD dwWidth, DWORD dwHeight, int32_t nOffsetX, int32_t nOffsetY,
                  const BYTE *pbControl, size_t dwControlSize);

// The per-format operations on builders and whole files, indexed by
// CELFILE::format (format 1 has none); those on one cel are in draw/FastCmp.h.
struct CELLIST;
typedef void (*CELCREATEFUNC)(CELLIST *ptBuilder, CELFILE *ptCelFile);
typedef void (*CELCONVERTFUNC)(CELFILE *ptSource24, CELFILE *ptTarget8, PALETTEQUANTIZEFUNC pfnQuantize,
                               DWORD dwTransparentColor);
extern const CELCREATEFUNC sgpfnCreateFunc[NUM_CELFORMATS];           // CelCmpBuild.cpp
extern const CELCONVERTFUNC sgpfnConvert24To8Func[NUM_CELFORMATS];  // CelCmpTransform.cpp

// ---- checks of stored data (CelCheck.cpp) --------------------------------------
// Limits of what a stored file may hold: the direction mappings take at most 64
// directions, and cel sides and anchors stay far inside 32-bit draw arithmetic.
static constexpr DWORD CELCHECK_MAX_DIRECTIONS = 64;
static constexpr DWORD CELCHECK_MAX_SIDE = CELFILE_MAXSIDE;
static constexpr int32_t CELCHECK_MAX_OFFSET = 32768;
static constexpr uint64_t CELFILE_MAXBYTES = 0xFFFFFFFFu;
// Each returns TRUE, or FALSE with a one-line reason in pszWhy (may be NULL).
// One stored record of slot dwSlot at pbRecord with nAvail bytes after it, of a
// file with flags dwFileFlags and format: head, pixel data, spare bytes and
// hardware data inside nAvail, size and anchor in range, pixel data sound.
// *pnRecordSize (may be NULL) receives the record's stored size.
BOOL CelCheckRecord(DWORD dwSlot, const BYTE *pbRecord, size_t nAvail, DWORD dwFileFlags, DWORD format,
                    size_t *pnRecordSize, char *pszWhy, size_t nWhy);
// A stored version 5 file, as CelFileConvertOldToNew reads it.
BOOL CelCheckOldFile(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy);

// Hardware-record handles. A cel's ptHardwareCelData holds a 32-bit handle in
// normalized files and cached sprites. Handles are issued in runs: a run of
// dwCount records starting at pRecords (CELHARDWARE each) gets the handles
// first .. first + dwCount - 1. The table is guarded by a lock, since the
// sprite cache issues and releases handles on the loading thread too.
DWORD CelHardwareHandleAlloc(CELHARDWARE *pRecords, DWORD dwCount);  // first handle, never 0
void CelHardwareHandleFree(DWORD dwFirst, DWORD dwCount);
CELHARDWARE *CelHardwareHandleResolve(DWORD dwHandle);                // NULL for 0 or unknown
