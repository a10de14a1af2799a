// The cel compression builder: images collected under a registry handle, then
// one built-form cel file (header, 8-byte cel pointers from byte 24, one
// KoAlloc record per cel: 32-byte head, control data, 3 spare bytes).
//
// An 8-bit image of a format with a create operation is encoded as it is
// added, one at a time: the builder keeps its cel record (in the image's
// pbPixels), never a raw copy, so a sprite of large mostly transparent frames
// costs what its cels cost. 24-bit images (whose cels are raw) and images of
// a format without operations keep their pixels.
//
// Images come direction by direction in normal (circular) order: with c cels
// per direction, image i is cel i mod c of normal direction i div c, and lands
// in slot CelGameDirToFileDir(g, n) * c + i mod c, g being that normal
// direction's game direction (1 for a single direction).
#include <bit>

#include "cel/CelFile.h"
#include "cel/CelRegistry.h"
#include "draw/FastCmp.h"

namespace {

constexpr DWORD CELCMP_MAXDIRECTIONS = 32;

DWORD sSlotOfImage(DWORD i, DWORD dwCelsPerDir, DWORD dwNumDirections) {
  DWORD g = dwNumDirections >= 2 ? (i / dwCelsPerDir) * CELFILE_NUMGAMEDIRECTIONS / dwNumDirections : 1;
  return CelGameDirToFileDir((int32_t)g, (int32_t)dwNumDirections) * dwCelsPerDir + i % dwCelsPerDir;
}

// A built-form record of the image's head fields and the given bytes.
CEL *sNewCel(const TCELENTRY *ptImage, const BYTE *pbBytes, size_t dwSize) {
  return NewCelRecord(ptImage->dwFlags, ptImage->dwPixelWidth, ptImage->dwPixelHeight, ptImage->nOffsetX,
                      ptImage->nOffsetY, pbBytes, dwSize);
}

// Format 0 encoding of an added image, straight from the caller's rows: the
// run-length cel record.
CEL *sEncodeRunLengthCel(const TCELENTRY *ptImage, const BYTE *pbImage, DWORD dwStride) {
  BYTE *pbCode;
  DWORD dwSize;
  EncodeImage(pbImage, dwStride, ptImage->dwPixelWidth, ptImage->dwPixelHeight, ptImage->dwFlags, &pbCode, &dwSize);
  CEL *pCel = sNewCel(ptImage, pbCode, dwSize);
  KOFREE(pbCode);
  return pCel;
}

// Format 0 create operation: run-length cels, copies of the records made
// when the images were added.
void sCreateRunLengthCels(CELLIST *pList, CELFILE *ptCelFile) {
  KOASSERT(!( pList->dwFlags & CELFILE_24BIT ));
  CEL **ppSlots = CelFilePointerSlots(ptCelFile);
  DWORD i = 0;
  for (TCELENTRY *p = ListHead(&pList->tImageList); p; p = ListNext(&pList->tImageList, p), ++i) {
    const CEL *pAdded = reinterpret_cast<const CEL *>(p->pbPixels);
    CEL *pCel = sNewCel(p, pAdded->bControlData, pAdded->dwControlSize);
    ppSlots[sSlotOfImage(i, ptCelFile->dwCelsPerDirection, ptCelFile->dwNumDirections)] = pCel;
  }
}

// 24-bit builders: the raw pixels, 3 bytes each, rows top first.
void sCreateRawCels(CELLIST *pList, CELFILE *ptCelFile) {
  CEL **ppSlots = CelFilePointerSlots(ptCelFile);
  DWORD i = 0;
  for (TCELENTRY *p = ListHead(&pList->tImageList); p; p = ListNext(&pList->tImageList, p), ++i) {
    size_t dwSize = (size_t)p->dwPixelWidth * p->dwPixelHeight * 3;
    CEL *pCel = sNewCel(p, p->pbPixels, dwSize);
    ppSlots[sSlotOfImage(i, ptCelFile->dwCelsPerDirection, ptCelFile->dwNumDirections)] = pCel;
  }
}

}  // namespace

const CELCREATEFUNC sgpfnCreateFunc[NUM_CELFORMATS] = {
    sCreateRunLengthCels,  // format 0: run-length cels
    nullptr,               // format 1: no operations
};

namespace {

// The encoding of an 8-bit image as it is added, beside each create operation.
typedef CEL *(*CELENCODEFUNC)(const TCELENTRY *ptImage, const BYTE *pbImage, DWORD dwStride);
const CELENCODEFUNC sgpfnEncodeFunc[NUM_CELFORMATS] = {
    sEncodeRunLengthCel,  // format 0
    nullptr,              // format 1: the pixels are kept
};

}  // namespace

DWORD CelCompressCreate(DWORD format, DWORD dwNumDirections, const DWORD *pdwTransparentColor, BOOL b24Bit) {
  KOASSERTMSG(std::popcount(dwNumDirections) == 1, "BITCOUNT( dwNumDirections ) == 1");
  KOASSERTMSG(dwNumDirections <= CELCMP_MAXDIRECTIONS, "dwNumDirections <= 32");
  KOASSERT(format < NUM_CELFORMATS);
  DWORD hBuilder;
  int32_t nToken;
  CELLIST *pList = RegistryNew(&hBuilder, &nToken);
  pList->dwFlags = b24Bit ? CELFILE_24BIT : 0;
  pList->format = format;
  pList->dwTransparentColor = (b24Bit && pdwTransparentColor) ? *pdwTransparentColor : 0;
  pList->nNumImages = 0;
  pList->dwNumDirections = dwNumDirections;
  RegistryUnlock(nToken);
  return hBuilder;
}

void CelCompressAddImage(DWORD hBuilder, const BYTE *pbImage, DWORD dwImageByteStride, DWORD dwPixelHeight,
                         DWORD dwPixelWidth, int32_t nOffsetX, int32_t nOffsetY, DWORD dwFlags) {
  KOASSERT(dwPixelHeight && dwPixelWidth);
  KOASSERT(dwImageByteStride >= dwPixelWidth);
  int32_t nToken;
  CELLIST *pList = RegistryLock(hBuilder, &nToken, TRUE);
  KOASSERT(pList);
  const size_t dwRowBytes = (pList->dwFlags & CELFILE_24BIT) ? (size_t)dwPixelWidth * 3 : dwPixelWidth;
  const uint64_t qwBytes = (uint64_t)dwRowBytes * dwPixelHeight;
  // The pixel count and the cel's data size are 32-bit fields.
  KOASSERT(qwBytes <= 0xFFFFFFFFu - CEL_HEADSIZE - CEL_SPARE);

  TCELENTRY *ptImage = ListNewElement(&pList->tImageList, LINKTYPE_BEFORE, (TCELENTRY *)nullptr, 0, 0);
  ++pList->nNumImages;
  ptImage->dwFlags = dwFlags;
  ptImage->dwPixelWidth = dwPixelWidth;
  ptImage->dwPixelHeight = dwPixelHeight;
  ptImage->dwPixelCount = dwPixelWidth * dwPixelHeight;
  ptImage->nOffsetX = nOffsetX;
  ptImage->nOffsetY = nOffsetY;
  const CELENCODEFUNC pfnEncode = (pList->dwFlags & CELFILE_24BIT) ? nullptr : sgpfnEncodeFunc[pList->format];
  if (pfnEncode) {
    ptImage->pbPixels = reinterpret_cast<BYTE *>(pfnEncode(ptImage, pbImage, dwImageByteStride));
  } else {
    ptImage->pbPixels = static_cast<BYTE *>(KOALLOC(qwBytes));
    for (DWORD y = 0; y < dwPixelHeight; ++y)
      std::memcpy(ptImage->pbPixels + y * dwRowBytes, pbImage + (size_t)y * dwImageByteStride, dwRowBytes);
  }
  RegistryUnlock(nToken);
}

DWORD CelCompressCreateCelFile(DWORD hBuilder, CELFILE **ppCelFile) {
  int32_t nToken;
  CELLIST *pList = RegistryLock(hBuilder, &nToken, TRUE);
  KOASSERT(pList);
  *ppCelFile = nullptr;
  if (pList->nNumImages == 0) {
    RegistryUnlock(nToken);
    return CELCMP_ERROR_NOIMAGES;
  }
  if (pList->nNumImages % pList->dwNumDirections) {
    RegistryUnlock(nToken);
    return CELCMP_ERROR_DIRECTIONS;
  }
  const bool b24Bit = (pList->dwFlags & CELFILE_24BIT) != 0;
  KOASSERTMSG(b24Bit || (pList->format < NUM_CELFORMATS && sgpfnCreateFunc[pList->format]),
              "sgpfnCreateFunc[pList->format]");

  CELFILE *ptFile = static_cast<CELFILE *>(KOALLOC(CelFileBuiltHeadSize(pList->nNumImages)));
  std::memset(ptFile, 0, CelFileBuiltHeadSize(pList->nNumImages));
  ptFile->dwVersion = CELFILE_VERSION;
  ptFile->dwFlags = pList->dwFlags;
  ptFile->format = pList->format;
  ptFile->dwNumDirections = pList->dwNumDirections;
  ptFile->dwCelsPerDirection = pList->nNumImages / pList->dwNumDirections;
  if (b24Bit) {
    sCreateRawCels(pList, ptFile);
    ptFile->dwTransparentColor = pList->dwTransparentColor;
  } else {
    sgpfnCreateFunc[pList->format](pList, ptFile);
  }
  *ppCelFile = ptFile;
  RegistryUnlock(nToken);
  return 0;
}

void CelCompressDestroy(DWORD hBuilder) {
  int32_t nToken;
  CELLIST *pList = RegistryLock(hBuilder, &nToken, TRUE);
  KOASSERT(pList);
  while (TCELENTRY *p = ListHead(&pList->tImageList)) {
    KOFREE(p->pbPixels);
    ListDeleteElement(&pList->tImageList, p);
  }
  RegistryDeleteUnlock(pList, nToken);
}
