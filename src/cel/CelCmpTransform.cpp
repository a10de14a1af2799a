// Cel file transforms between the storage forms, versions and colour depths.
//
// Stored version 6 file: 24-byte header, 32-bit slot offsets from the block
// start, then per slot a record of 32-byte head, dwControlSize bytes, 3 spare
// bytes and dwDataSize bytes of hardware data (ptHardwareCelData = its offset).
// A normalized file is the same block with its slots still offsets and each
// ptHardwareCelData a hardware-record handle; a built file has 8-byte cel
// pointers from byte 24.
//
// Version 5 file: header words version (0), flags (4: 0x1 stored, 0x4 24-bit),
// directions (16), cels per direction (20), slot offsets from byte 52; cel
// words flags (4), width (12), height (16), x (20), y (24), hardware data
// length (28) and offset (32), control size (36), control data from byte 40.
#include "cel/CelFile.h"
#include "draw/FastCmp.h"


// Defined with the leak records (CelHardware.cpp).
DWORD CelHardwareCreateBlock(DWORD dwCels, const char *pszSourceFile, int32_t nLine, const char *pszArchive);

namespace {

constexpr DWORD OLD_HEADSIZE = 52;
constexpr DWORD OLD_CELHEADSIZE = 40;
// Old flag 0x1 (stored) is the same bit as CELFILE_SERIALIZED and is checked as such.
constexpr DWORD OLD_FLAG_CONVERTED = 0x2;
// Belongs to the version 5 flag word only. CelFileConvertOldToNew translates it to CELFILE_24BIT
// instead of copying the old flags across.
constexpr DWORD OLD_FLAG_24BIT = 0x4;

// The stored record size of a cel.
uint64_t sStoredCelSize(const CEL &tHead) {
  // The cast on the first term makes the whole sum 64-bit, so large control and data sizes cannot
  // wrap before CelFileSerialize checks the total. With 10 control bytes and no hardware data a
  // record takes 32 + 10 + 3 = 45 bytes.
  return (uint64_t)CEL_HEADSIZE + tHead.dwControlSize + CEL_SPARE + tHead.dwDataSize;
}

// One version 5 cel head, unpacked from its byte positions. It owns nothing: pbControl points into
// the old file, so a value is usable only while that file's block lives.
struct OLDCEL {
  DWORD dwFlags, dwWidth, dwHeight;
  int32_t nOffsetX, nOffsetY;
  DWORD dwDataSize, dwDataOffset, dwControlSize;
  const BYTE *pbControl;
};

OLDCEL sReadOldCel(const BYTE *pbFile, DWORD dwSlot) {
  // Slot offsets count from the start of the file, not from the end of the slot table. Slot 3 has
  // its offset at byte 52 + 4 * 3 = 64.
  const BYTE *p = pbFile + KoReadLE32(pbFile + OLD_HEADSIZE + 4 * (size_t)dwSlot);
  return OLDCEL{KoReadLE32(p + 4),           KoReadLE32(p + 12),          KoReadLE32(p + 16),
                (int32_t)KoReadLE32(p + 20), (int32_t)KoReadLE32(p + 24), KoReadLE32(p + 28),
                KoReadLE32(p + 32),          KoReadLE32(p + 36),          p + OLD_CELHEADSIZE};
}

}  // namespace

// Works in place: the block stays where it is and *ppNormalized receives the same address as
// pFile, so there is one block to free, not two. An nSpecVersion of -1 asks for CELFILE_VERSION;
// other values must equal the file's own version.
void CelFileNormalize(CELFILE *pFile, CELFILE **ppNormalized, const char *pszSourceFile, int32_t nLine,
                      int32_t nSpecVersion, const char *pszArchive) {
  KOASSERT(pFile != NULL);
  KOASSERT(pFile->dwFlags & CELFILE_SERIALIZED);
  if (nSpecVersion == -1)
    KOASSERT(pFile->dwVersion == CELFILE_VERSION);
  else
    KOASSERT(pFile->dwVersion == (DWORD)nSpecVersion);
  if (pFile->dwFlags & CELFILE_NORMALIZED) return;
  pFile->dwFlags |= CELFILE_NORMALIZED;
  // The slots stay offsets: they are resolved on access.
  const DWORD dwSlots = CelFileNumSlots(pFile);
  // CelHardwareCreateBlock asserts a count above zero, so a file without cels gets no record
  // block. CelFileFreeHardware treats that case separately too.
  if (dwSlots) {
    const DWORD dwFirst = CelHardwareCreateBlock(dwSlots, pszSourceFile, nLine, pszArchive);
    // Replaces the stored data offset with a handle. The run must be consecutive and start at slot
    // 0, because CelFileFreeHardware takes slot 0's handle as the first of the run and its record
    // as the block to free. If dwFirst is 101, slot 3 gets 104.
    for (DWORD i = 0; i < dwSlots; ++i) CelFileGetSlot(pFile, i)->ptHardwareCelData = dwFirst + i;
  }
  *ppNormalized = pFile;
}

BOOL CelFileNormalizeEx(CELFILE *pFile, size_t nBytes, CELFILE **ppNormalized, const char *pszSourceFile,
                        int32_t nLine, int32_t nSpecVersion, const char *pszArchive) {
  KOASSERT(pFile != NULL);
  char szWhy[256];
  // Runs ahead of CelFileNormalize, which only asserts on its input and then follows the slot
  // offsets. On a FALSE return *ppNormalized is not written and the block remains the caller's to
  // release.
  if (!KoCMPCheckCelFile(pFile, nBytes, szWhy, sizeof szWhy)) {
    LogMessage("Cel file \"%s\" rejected: %s", pszArchive ? pszArchive : "", szWhy);
    return FALSE;
  }
  if (nSpecVersion != -1 && pFile->dwVersion != (DWORD)nSpecVersion) {
    LogMessage("Cel file \"%s\" rejected: dwVersion %u, expected %d", pszArchive ? pszArchive : "",
               pFile->dwVersion, nSpecVersion);
    return FALSE;
  }
  CelFileNormalize(pFile, ppNormalized, pszSourceFile, nLine, nSpecVersion, pszArchive);
  return TRUE;
}

// Makes two passes over the slots: the first adds up the record sizes, the second writes the
// records one after another behind the offset table. Both passes must count the same parts, or the
// copies would run past the block. The source is left unchanged, and the result is released with
// CelFileFreeSerialized.
BOOL CelFileSerialize(const CELFILE *pFile, CELFILE **ppSerialized, DWORD *pdwSize) {
  KOASSERT(CelFileIsBuilt(pFile) || (pFile->dwFlags & CELFILE_NORMALIZED));
  const bool bNormalized = (pFile->dwFlags & CELFILE_NORMALIZED) != 0;
  const DWORD dwSlots = CelFileNumSlots(pFile);
  uint64_t qwSize = CELFILE_HEADSIZE + 4 * (uint64_t)dwSlots;
  for (DWORD i = 0; i < dwSlots; ++i) qwSize += sStoredCelSize(*CelFileGetSlot(pFile, i));
  // Once this holds, the 32-bit offsets computed below cannot wrap.
  KOASSERT(qwSize <= CELFILE_MAXBYTES);

  BYTE *pbOut = static_cast<BYTE *>(KOALLOC(qwSize));
  CELFILE *ptOut = reinterpret_cast<CELFILE *>(pbOut);
  *ptOut = *pFile;
  ptOut->dwFlags = (ptOut->dwFlags & ~CELFILE_NORMALIZED) | CELFILE_SERIALIZED;
  DWORD *pdwSlots = CelFileOffsetSlots(ptOut);
  // The first record follows the offset table directly. With 2 slots it starts at 24 + 4 * 2 = 32,
  // and if it takes 45 bytes the second starts at 77.
  DWORD dwOffset = CELFILE_HEADSIZE + 4 * dwSlots;
  for (DWORD i = 0; i < dwSlots; ++i) {
    const CEL *pCel = CelFileGetSlot(pFile, i);
    const CEL &tHead = *pCel;
    pdwSlots[i] = dwOffset;
    const DWORD dwRecord = CEL_HEADSIZE + tHead.dwControlSize + CEL_SPARE;
    std::memcpy(pbOut + dwOffset, pCel, dwRecord);
    const DWORD dwData = dwOffset + dwRecord;
    // Only a normalized file has handles in this field, so a built file's value is not looked up
    // and its hardware data comes out as zeros.
    const CELHARDWARE *ptRecord = bNormalized ? CelHardwareHandleResolve(tHead.ptHardwareCelData) : nullptr;
    // Hardware data that no record points at is written as zeros.
    if (ptRecord && ptRecord->pHardwareData)
      std::memcpy(pbOut + dwData, ptRecord->pHardwareData, tHead.dwDataSize);
    else
      std::memset(pbOut + dwData, 0, tHead.dwDataSize);
    // Has to follow the copy of the record, which brought the source's handle along. In the stored
    // form the field holds the data's offset from the block start.
    reinterpret_cast<CEL *>(pbOut + dwOffset)->ptHardwareCelData = dwData;
    dwOffset = dwData + tHead.dwDataSize;
  }
  *ppSerialized = ptOut;
  *pdwSize = (DWORD)qwSize;
  return 1;
}

void CelFileFreeSerialized(CELFILE *pSerializedFile) {
  KOASSERT(pSerializedFile);
  KOFREE(pSerializedFile);
}

void CelFileFree(CELFILE *pCelFile) {
  KOASSERT(pCelFile);
  // A built file is left untouched here, since its cels are separate blocks; CelFileFreeBuilt
  // releases it.
  if (!(pCelFile->dwFlags & (CELFILE_SERIALIZED | CELFILE_NORMALIZED))) return;
  // Must come before the block is freed, because the handles that lead to the hardware records are
  // read from the cels inside it.
  if (pCelFile->dwFlags & CELFILE_NORMALIZED) CelFileFreeHardware(pCelFile);
  KOFREE(pCelFile);
}

// A built file is its head block (header and pointer slots) and one block per
// cel, all from KoAlloc; an empty slot is skipped.
void CelFileFreeBuilt(CELFILE *pBuilt) {
  if (!pBuilt) return;
  KOASSERT(CelFileIsBuilt(pBuilt));
  CEL **ppSlots = CelFilePointerSlots(pBuilt);
  const DWORD dwSlots = CelFileNumSlots(pBuilt);
  // The cels go first, as the slot table that points to them lies in the head block freed next.
  for (DWORD i = 0; i < dwSlots; ++i) KOFREE(ppSlots[i]);
  KOFREE(pBuilt);
}

// The old file is read where it lies; only its flag 0x2 is set, so it is then
// fit only for CelFileFreeSerialized.
void CelFileConvertOldToNew(CELFILE *pOldFile, CELFILE **ppNewFile, DWORD *pdwSize) {
  KOASSERT(pOldFile->dwFlags & CELFILE_SERIALIZED);
  KOASSERT(pOldFile->dwVersion == ( CELFILE_VERSION - 1 ));
  const BYTE *pbOld = reinterpret_cast<const BYTE *>(pOldFile);
  // Both versions keep the version, flags, direction count and cels per direction at the same byte
  // positions, so these header fields can be read through CELFILE. The slots and cels differ and
  // go through sReadOldCel.
  const DWORD dwNumDirections = pOldFile->dwNumDirections;
  const DWORD dwCelsPerDirection = pOldFile->dwCelsPerDirection;
  const uint64_t qwSlots = (uint64_t)dwNumDirections * dwCelsPerDirection;
  // Bounds the 64-bit product before it is narrowed to the DWORD loop count. The full size, with
  // header and records, is checked separately below.
  KOASSERT(qwSlots <= CELFILE_MAXBYTES / 4);
  const DWORD dwSlots = (DWORD)qwSlots;
  pOldFile->dwFlags |= OLD_FLAG_CONVERTED;

  uint64_t qwSize = CELFILE_HEADSIZE + 4 * qwSlots;
  for (DWORD i = 0; i < dwSlots; ++i) {
    const OLDCEL tCel = sReadOldCel(pbOld, i);
    qwSize += (uint64_t)CEL_HEADSIZE + tCel.dwControlSize + CEL_SPARE + tCel.dwDataSize;
  }
  KOASSERT(qwSize <= CELFILE_MAXBYTES);

  BYTE *pbOut = static_cast<BYTE *>(KOALLOC(qwSize));
  CELFILE *ptOut = reinterpret_cast<CELFILE *>(pbOut);
  ptOut->dwVersion = CELFILE_VERSION;
  // The flags are built afresh, so the converted mark just set on the old file does not reach the
  // new one.
  ptOut->dwFlags = CELFILE_SERIALIZED | ((pOldFile->dwFlags & OLD_FLAG_24BIT) ? CELFILE_24BIT : 0);
  ptOut->format = 0;
  ptOut->dwTransparentColor = 0;
  ptOut->dwNumDirections = dwNumDirections;
  ptOut->dwCelsPerDirection = dwCelsPerDirection;
  DWORD *pdwSlots = CelFileOffsetSlots(ptOut);
  DWORD dwOffset = CELFILE_HEADSIZE + 4 * dwSlots;
  for (DWORD i = 0; i < dwSlots; ++i) {
    const OLDCEL tOld = sReadOldCel(pbOld, i);
    pdwSlots[i] = dwOffset;
    const DWORD dwData = dwOffset + CEL_HEADSIZE + tOld.dwControlSize + CEL_SPARE;
    // The initializers follow the order of the CEL head fields. A cel without hardware data gets
    // offset 0 here, whereas CelFileSerialize writes the position where the data would be.
    const CEL tHead = {tOld.dwFlags,    tOld.dwWidth,    tOld.dwHeight,
                       tOld.nOffsetX,   tOld.nOffsetY,   tOld.dwDataSize,
                       tOld.dwDataSize ? dwData : 0, tOld.dwControlSize};
    BYTE *pbCel = pbOut + dwOffset;
    std::memcpy(pbCel, &tHead, CEL_HEADSIZE);
    std::memcpy(pbCel + CEL_HEADSIZE, tOld.pbControl, tOld.dwControlSize);
    std::memset(pbCel + CEL_HEADSIZE + tOld.dwControlSize, 0, CEL_SPARE);
    // The old data offset counts from the file start, unlike the control data, which sits right
    // behind its cel head.
    if (tOld.dwDataSize) std::memcpy(pbOut + dwData, pbOld + tOld.dwDataOffset, tOld.dwDataSize);
    dwOffset = dwData + tOld.dwDataSize;
  }
  *ppNewFile = ptOut;
  *pdwSize = (DWORD)qwSize;
}

namespace {

// Format 0: 24-bit cels to 8-bit run-length cels through the caller's quantizer.
void sConvert24To8(CELFILE *pSrc, CELFILE *ptTarget8, PALETTEQUANTIZEFUNC pfnQuantize, DWORD dwTransparentColor) {
  KOASSERT(pSrc->dwFlags & CELFILE_24BIT);
  // The key's lowest byte is compared with a pixel's first byte, so key 0x302010 matches the bytes
  // 0x10, 0x20, 0x30. The top byte of the key is ignored.
  const BYTE bKey0 = (BYTE)dwTransparentColor, bKey1 = (BYTE)(dwTransparentColor >> 8),
             bKey2 = (BYTE)(dwTransparentColor >> 16);
  const DWORD dwSlots = CelFileNumSlots(pSrc);
  CEL **ppTarget = CelFilePointerSlots(ptTarget8);
  for (DWORD i = 0; i < dwSlots; ++i) {
    const CEL *pCel = CelFileGetSlot(pSrc, i);
    const size_t nPixels = (size_t)pCel->dwWidth * pCel->dwHeight;
    BYTE *pbImage = static_cast<BYTE *>(KOALLOC(nPixels));
    const BYTE *pbRgb = pCel->bControlData;
    for (size_t n = 0; n < nPixels; ++n, pbRgb += 3) {
      if (pbRgb[0] == bKey0 && pbRgb[1] == bKey1 && pbRgb[2] == bKey2) {
        pbImage[n] = 0;
      } else {
        const BYTE bTemp = pfnQuantize(pbRgb[0], pbRgb[1], pbRgb[2]);
        // Index 0 is kept for transparent pixels, so the quantizer must never return it for a
        // visible colour.
        KOASSERT(bTemp);
        pbImage[n] = bTemp;
      }
    }
    BYTE *pbCode;
    DWORD dwSize;
    EncodeImage(pbImage, pCel->dwWidth, pCel->dwHeight, pCel->dwFlags, &pbCode, &dwSize);
    KOFREE(pbImage);

    // The new record holds its own copy of the code, which is why pbCode can be freed straight
    // after.
    ppTarget[i] = NewCelRecord(pCel->dwFlags, pCel->dwWidth, pCel->dwHeight, pCel->nOffsetX, pCel->nOffsetY, pbCode,
                               dwSize);
    KOFREE(pbCode);
  }
}

}  // namespace

// Indexed by CELFILE::format. CelFileConvert24To8 checks for a null entry before it calls through
// the table.
const CELCONVERTFUNC sgpfnConvert24To8Func[NUM_CELFORMATS] = {
    sConvert24To8,  // format 0: run-length
    nullptr,        // format 1: no operations
};

BOOL CelFileConvertOldToNewEx(CELFILE *pOldFile, size_t nBytes, CELFILE **ppNewFile, DWORD *pdwSize) {
  KOASSERT(pOldFile != NULL);
  char szWhy[256];
  if (!CelCheckOldFile(pOldFile, nBytes, szWhy, sizeof szWhy)) {
    LogMessage("Version 5 cel file rejected: %s", szWhy);
    return FALSE;
  }
  CelFileConvertOldToNew(pOldFile, ppNewFile, pdwSize);
  return TRUE;
}

BOOL CelFileConvert24To8(const CELFILE *pFile, CELFILE **ppNewFile, PALETTEQUANTIZEFUNC pfnQuantize,
                         DWORD dwTransparentColor) {
  KOASSERT(pFile->dwFlags & CELFILE_24BIT);
  KOASSERTMSG(pFile->format < NUM_CELFORMATS && sgpfnConvert24To8Func[pFile->format],
              "sgpfnConvert24To8Func[pFile->format]");
  const DWORD dwSlots = CelFileNumSlots(pFile);
  KOASSERT((uint64_t)CelFileBuiltHeadSize(dwSlots) <= CELFILE_MAXBYTES);
  CELFILE *ptNew = static_cast<CELFILE *>(KOALLOC(CelFileBuiltHeadSize(dwSlots)));
  // Clears the transparent colour and leaves the pointer slots null until the converter fills
  // them.
  std::memset(ptNew, 0, CelFileBuiltHeadSize(dwSlots));
  ptNew->dwVersion = CELFILE_VERSION;
  // With both storage flags cleared, CelFileIsBuilt holds and CelFileGetSlot reads the slots as
  // 8-byte pointers. The result must therefore be released with CelFileFreeBuilt.
  ptNew->dwFlags = pFile->dwFlags & ~(CELFILE_SERIALIZED | CELFILE_NORMALIZED | CELFILE_24BIT);
  ptNew->format = 0;
  ptNew->dwNumDirections = pFile->dwNumDirections;
  ptNew->dwCelsPerDirection = pFile->dwCelsPerDirection;
  sgpfnConvert24To8Func[pFile->format](const_cast<CELFILE *>(pFile), ptNew, pfnQuantize, dwTransparentColor);
  *ppNewFile = ptNew;
  return 1;
}

void CelFileTransform(CELFILE *pCelFile, const BYTE *pbTable) {
  KOASSERT(pCelFile);
  KOASSERT(!( pCelFile->dwFlags & CELFILE_24BIT ));
  KOASSERTMSG(pCelFile->format < NUM_CELFORMATS && sgpfnTransformFunc[pCelFile->format],
              "sgpfnTransformFunc[pCelFile->format]");
  const DWORD dwSlots = CelFileNumSlots(pCelFile);
  // Each cel is handed over in place, so the caller's file itself is changed and no new one is
  // made.
  for (DWORD i = 0; i < dwSlots; ++i) sgpfnTransformFunc[pCelFile->format](CelFileGetSlot(pCelFile, i), pbTable);
}

// Calls pfnVisit once per pixel that is not the transparent colour, so a colour used by 50 pixels
// is reported 50 times. Slots are taken in file direction order, not game direction order.
void CelFileIteratePixels(const CELFILE *pFile, PIXELVISITFUNC pfnVisit) {
  KOASSERT(pFile->dwFlags & CELFILE_24BIT);
  // Pixels are assembled from three bytes and have a zero top byte, so a key with bits set there
  // could never match without the mask.
  const DWORD dwKey = pFile->dwTransparentColor & 0xFFFFFF;
  for (DWORD d = 0; d < pFile->dwNumDirections; ++d) {
    for (DWORD c = 0; c < pFile->dwCelsPerDirection; ++c) {
      const CEL *pCel = CelFileGetSlot(pFile, d * pFile->dwCelsPerDirection + c);
      const CEL &tHead = *pCel;
      const BYTE *p = reinterpret_cast<const BYTE *>(pCel) + CEL_HEADSIZE;
      const size_t nPixels = (size_t)tHead.dwWidth * tHead.dwHeight;
      for (size_t n = 0; n < nPixels; ++n, p += 3) {
        const DWORD dwColor = p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16;
        if (dwColor != dwKey) pfnVisit(dwColor);
      }
    }
  }
}

void CelFileHalve(CELFILE *hFile, DWORD dwUnused) {
  (void)dwUnused;
  KOASSERT(hFile);
}
